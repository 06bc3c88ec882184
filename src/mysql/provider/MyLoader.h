// The MySQL bulk loader: rows handed over column by column become multi-row
// INSERT (INSERT IGNORE, REPLACE, optionally DELAYED) statements of literal
// values, each sent when it is full (about 160 KB) or holds the configured
// number of rows; the table can be locked for the whole load.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/NXLoader.h"
#include "runtime/CLRClasses.h"

namespace ombrix {

class TMySQLConnection;

// Loader property ids.
constexpr int32_t prLoaderLockTables = 1024;
constexpr int32_t prLoaderDelayed = 1025;
constexpr int32_t prLoaderRowsPerStatement = 1026;
constexpr int32_t prLoaderOnDuplicate = 1027;

// What a row whose key exists already does.
enum class _TMyDuplicateKeys : uint8_t { _dkNone = 0, _dkIgnore = 1, _dkReplace = 2 };

class TMySQLLoader : public TNXLoader {
public:
  // The size at which a statement is sent when no row count is set.
  static constexpr int32_t kStatementLimit = 163840;

  TMySQLLoader();
  ~TMySQLLoader() override;

  static const TNXLoaderClass* ClassRef();

  void SetConnection(TNXConnection* value) override;
  // Booleans are loaded as the integers 0 and 1.
  void FillColumn(TNXLoaderColumn& column, const TFieldDesc& field) override;
  bool SetProp(int32_t id, const Variant& value) override;
  bool GetProp(int32_t id, Variant& value) override;
  void Prepare() override;
  void Reset() override;
  void DoLoad() override;
  void Finish() override;
  void PutColumnData(int32_t col, int32_t row, const Variant& value) override;

  bool LockTables = false;
  bool Delayed = false;
  // Rows per statement; below 1 the size limit decides.
  int32_t RowsPerStatement = 0;
  _TMyDuplicateKeys DuplicateKeys = _TMyDuplicateKeys::_dkNone;

protected:
  bool IsPutColumnDataAllowed() override { return !FHead.empty(); }
  void DoPutColumnData(int32_t col, int32_t row, const Variant& value) override;

  // The statement text back to the head alone.
  void Clear();
  // Sends the statement when it holds rows.
  void Flush();
  // Sends one statement (its bytes) on the connection's session.
  virtual void ExecSQL(const AnsiString& sql);
  // The literals of the current row, joined by ", ".
  void CalculateRowBuffer();
  void AppendRowBufferToBuffer();

private:
  TMySQLConnection* FMyConnection = nullptr;
  AnsiString FHead;
  int32_t FHeadLength = 0;
  AnsiStringBuilder FText{kStatementLimit};
  AnsiStringBuilder FRowText{1000};
  std::vector<Variant> FRowValues;
  // The table as written into the statements.
  AnsiString FTable;
  bool FLocked = false;
};

}  // namespace ombrix
