// Reading and writing the values of catalog result records in place: texts
// and 16- or 32-bit integers held in the record itself (or, for texts, in the
// string heap), without going through Variants. Each writer leaves the
// record as TData::PutFieldAsVariant leaves it for the same value.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/MemData.h"
#include "runtime/MemDataMemory.h"
#include "runtime/NXUnaligned.h"

namespace ombrix::catalogrows {

// A text column held in the record or in the string heap.
inline bool IsPlainText(const TFieldDesc& field) {
  const uint16_t type = field.DataType();
  return (type == dtAStr || type == dtExtAStr) && !field.HasParent() && field.HasValueLen();
}

// A 16- or 32-bit integer column held in the record.
inline bool IsPlainInteger(const TFieldDesc* field) {
  return field && (field->DataType() == dtInt16 || field->DataType() == dtInt32) && !field->HasParent() &&
         !field->HasValueLen();
}

// A plain text column's value as it stands in the record (no copy), trailing
// blanks and NULs dropped where the record set trims such columns, as
// GetFieldAsVariant reads it; false for NULL.
inline bool RecordText(TData& data, const TFieldDesc& field, void* row, std::string_view& text) {
  text = std::string_view();
  if (data.GetNull(field, row)) return false;
  const char* p = field.DataType() == dtExtAStr
                      ? static_cast<const char*>(GetUnalignedPtr(BytePtr(row, field.DataOffset)))
                      : reinterpret_cast<const char*>(BytePtr(row, field.DataOffset));
  if (!p) return true;
  size_t len = GetUnaligned<uint16_t>(BytePtr(row, field.Offset));
  if (field.Fixed ? data.TrimFixedChar : data.TrimVarChar)
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\0')) --len;
  text = std::string_view(p, len);
  return true;
}

// A plain integer column's value; false for NULL.
inline bool RecordInteger(TData& data, const TFieldDesc& field, void* row, int32_t& value) {
  if (data.GetNull(field, row)) return false;
  const uint8_t* p = BytePtr(row, field.DataOffset);
  value = field.DataType() == dtInt16 ? GetUnaligned<int16_t>(p) : GetUnaligned<int32_t>(p);
  return true;
}

// Writes a plain integer column (a 16-bit column takes the value cut to 16
// bits), or NULL.
inline void PutRecordInteger(TData& data, const TFieldDesc& field, void* row, const std::optional<int32_t>& value) {
  if (value) {
    uint8_t* p = BytePtr(row, field.DataOffset);
    if (field.DataType() == dtInt16)
      PutUnaligned<uint16_t>(p, static_cast<uint16_t>(*value));
    else
      PutUnaligned<int32_t>(p, *value);
  }
  data.SetNull(field, row, !value);
  data.SetChanged(field, row, true);
}

// Writes a plain text column (cut to the column's length), or NULL.
inline void PutRecordText(TData& data, const TFieldDesc& field, void* row, const std::optional<std::string_view>& text) {
  if (text) {
    const size_t n = std::min<size_t>(text->size(), field.Length);
    void* dataBuf = BytePtr(row, field.DataOffset);
    if (field.DataType() == dtAStr) {
      if (n) std::memcpy(dataBuf, text->data(), n);
      *BytePtr(dataBuf, static_cast<std::ptrdiff_t>(n)) = 0;
    } else {
      TStringHeap& heap = data.StringHeap();
      char* buf = heap.AllocStr(text->data(), static_cast<int32_t>(n));
      void* old = GetUnalignedPtr(dataBuf);
      if (old && !heap.Empty()) heap.DisposeBuf(old);
      PutUnalignedPtr(dataBuf, buf);
    }
    PutUnaligned<uint16_t>(BytePtr(row, field.Offset), static_cast<uint16_t>(n));
  }
  data.SetNull(field, row, !text);
  data.SetChanged(field, row, true);
}

// Empties a plain text column that nothing reads any more: NULL, its
// string-heap text freed at once.
inline void DropRecordText(TData& data, const TFieldDesc& field, void* row) {
  if (field.DataType() == dtExtAStr) {
    void* dataBuf = BytePtr(row, field.DataOffset);
    void* old = GetUnalignedPtr(dataBuf);
    TStringHeap& heap = data.StringHeap();
    if (old && !heap.Empty()) heap.DisposeBuf(old);
    PutUnalignedPtr(dataBuf, nullptr);
  }
  PutUnaligned<uint16_t>(BytePtr(row, field.Offset), 0);
  data.SetNull(field, row, true);
}

}  // namespace ombrix::catalogrows
