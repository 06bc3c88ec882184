// The record set's field descriptor: the store's descriptor plus the
// server's type, the data-type mapping, the table the field comes from and
// what the ODBC layer binds to it.
#pragma once

#include <cstdint>

#include "provider/NXAccess.h"
#include "runtime/MemData.h"

namespace ombrix {

class TNXFieldDesc : public TFieldDesc {
public:
  explicit TNXFieldDesc(TRecordSetClass recordSetClass);

  static const TFieldDescClass& NXClass();
  const TFieldDescClass* ClassType() const override { return &NXClass(); }

  // The mapped length and type when a converter maps the field.
  int32_t GetMapLength() const override;
  uint16_t GetMapDataType() const override;
  // Copies the inherited fields and the type and mapping fields of another
  // TNXFieldDesc (anything else is a consistency failure).
  void Assign(const TFieldDesc& source) override;

  // Data fields only: with value set, read-only unless the field comes from
  // the updating table; with value clear, writable, and no longer required
  // unless it comes from the updating table.
  void SetFieldReadOnly(bool value, const TNXTableInfo* updatingTable);
  // The actual name quoted as the dialect needs it (always with quoteNames);
  // cached per flag.
  AnsiString ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames);

  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  bool IsSmartFetchKey = false;
  bool IsPrefetched = false;
  TNXMapRule* MapRule = nullptr;
  int32_t MapLength = -1;
  int32_t MapScale = -1;
  bool MapHasValueLen = false;
  TOnDemandConverter* MapConverter = nullptr;
  TEncryptionMethod Encryptor;
  int32_t EncryptIndicatorPos = -1;
  bool Ignored = false;
  // The application's buffers of this column (set by the ODBC layer before
  // each block fetch, and for the first piece of a single value). The
  // element of row r of the block is BoundData + r * BoundDataStride; its
  // 64-bit length or indicator is at BoundIndicator + r *
  // BoundIndicatorStride (strides 0 for a single element). BoundDataType
  // is the element's form as a data type code (0: unknown) and
  // BoundDataLength its capacity in bytes (for text and bytes). A record set
  // that fetches into bound buffers writes the value and its octet length
  // (the full length when the element is too small, -1 for NULL) itself,
  // and keeps the value in the record as well; it clears BoundData and
  // BoundIndicator of the fields it cannot write that way, whose values the
  // caller moves from the record.
  void* BoundData = nullptr;
  void* BoundIndicator = nullptr;
  int32_t BoundDataStride = 0;
  int32_t BoundIndicatorStride = 0;
  uint16_t BoundDataType = 0;
  int64_t BoundDataLength = 0;
  // Set by the record set when a value of the column held bytes its
  // character set could not decode (they became U+FFFD): values read from
  // then on that hold U+FFFD are reported as changed.
  mutable bool TextReplaced = false;
  bool National = false;
  TNXTableInfo* TableInfo = nullptr;
  AnsiString ActualNameQuotedCache[2];
  AnsiString Expression;
  bool Nullable = true;
};

}  // namespace ombrix
