// Bulk loading of rows cell by cell, the simple loader that sends each row
// through a prepared INSERT, and the base of a server-event alerter.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/NXAccess.h"

namespace ombrix {

// Loader property: after each loaded row every row value is reset to NULL.
constexpr int32_t prClearRowValues = 95;

class TNXLoaderColumn {
public:
  TNXLoaderColumn() = default;
  virtual ~TNXLoaderColumn() = default;
  virtual void UpdateDataType(uint16_t code) { DataType = code; }

  int32_t ActualFieldNo = -1;
  AnsiString Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Size = 0;
  int32_t ByteSize = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
};

class TNXLoaderColumns {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TNXLoaderColumn* GetColumn(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void SetColumn(int32_t index, std::unique_ptr<TNXLoaderColumn> column) {
    FItems.at(static_cast<size_t>(index)) = std::move(column);
  }
  TNXLoaderColumn* Add(std::unique_ptr<TNXLoaderColumn> column) {
    FItems.push_back(std::move(column));
    return FItems.back().get();
  }
  void Clear() { FItems.clear(); }
  // Names compare without regard to letter case; -1 when none.
  int32_t GetColumnIndexByName(const AnsiString& name) const;
  TNXLoaderColumn* FindColumnByName(const AnsiString& name) const;
  // A missing name raises "Invalid column name".
  TNXLoaderColumn* GetColumnByName(const AnsiString& name) const;

private:
  std::vector<std::unique_ptr<TNXLoaderColumn>> FItems;
};

class TNXLoader {
public:
  TNXLoader() = default;
  virtual ~TNXLoader() = default;
  TNXLoader(const TNXLoader&) = delete;
  TNXLoader& operator=(const TNXLoader&) = delete;

  virtual void SetConnection(TNXConnection* value) { FConnection = value; }
  virtual void SetTransaction(TNXTransaction* value) { FTransaction = value; }
  virtual void FillColumn(TNXLoaderColumn& column, const TFieldDesc& field);
  virtual bool SetProp(int32_t id, const Variant& value);
  virtual bool GetProp(int32_t id, Variant& value);
  virtual std::unique_ptr<TNXLoaderColumn> CreateColumn() const {
    return std::make_unique<TNXLoaderColumn>();
  }
  virtual void Prepare();
  virtual void Prepare(int32_t rowCount);
  virtual void Reset();
  virtual void DoLoad() {}
  virtual void Finish() {}
  // Row is 1-based: the first value after Reset is for row 1, each later one
  // for the current row or the next.
  virtual void PutColumnData(int32_t col, int32_t row, const Variant& value);

  void CheckTableName() const;
  // The columns of the target table as a SELECT reports them.
  void CreateColumns();
  void CheckColumnsInfo();
  void DiscardRow();

  TNXConnection* GetConnection() const { return FConnection; }
  TNXTransaction* GetTransaction() const { return FTransaction; }
  AnsiString TableName;
  TNXLoaderColumns& Columns() { return FColumns; }
  int32_t GetLastPutRow() const { return FLastPutRow; }
  int32_t GetRowsLoaded() const { return FRowsLoaded; }
  bool SkipReadOnlyFields = true;
  bool GetHoldsObjectRefs() const { return FHoldsObjectRefs; }
  bool QuoteNames = false;
  bool ClearRowValues = true;

protected:
  virtual void DoPrepare() {}
  virtual void DoPutColumnData(int32_t /*col*/, int32_t /*row*/, const Variant& /*value*/) {}
  virtual bool IsPutColumnDataAllowed() { return true; }
  void DoAddObjectRef(const Variant& value);
  void DoReleaseObjectRef(const Variant& value);
  AnsiString TableSelectSQL();

  TNXConnection* FConnection = nullptr;
  TNXTransaction* FTransaction = nullptr;
  TNXLoaderColumns FColumns;
  int32_t FLastPutRow = -1;
  int32_t FRowsLoaded = 0;
  bool FHoldsObjectRefs = false;
};

// Loads through a prepared INSERT with one marker per column.
class TNXSimpleLoader : public TNXLoader {
public:
  // Takes the provider's command (which the loader owns).
  explicit TNXSimpleLoader(std::unique_ptr<TNXCommand> command);
  ~TNXSimpleLoader() override;

  void Reset() override;
  void DoLoad() override;
  void Finish() override;
  void PutColumnData(int32_t col, int32_t row, const Variant& value) override;
  TNXCommand* GetCommand() const { return FCommand.get(); }

protected:
  void DoPrepare() override;
  void DoPutColumnData(int32_t col, int32_t row, const Variant& value) override;
  bool IsPutColumnDataAllowed() override;
  virtual void DoLoadRow();

  std::unique_ptr<TNXCommand> FCommand;
};

// The class reference of a provider's loader.
class TNXLoaderClass {
public:
  virtual ~TNXLoaderClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TNXLoader> Create() const = 0;
};

class TNXAlerter {
public:
  TNXAlerter() = default;
  virtual ~TNXAlerter() = default;
  virtual void SetConnection(TNXConnection* value) { FConnection = value; }
  virtual void SetTransaction(TNXTransaction* value) { FTransaction = value; }
  virtual bool SetProp(int32_t id, const Variant& value);
  virtual bool GetProp(int32_t id, Variant& value);
  virtual void SendEvent(const AnsiString& event, const AnsiString& message) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() { return FActive; }

  std::vector<AnsiString> Events;

protected:
  TNXConnection* FConnection = nullptr;
  TNXTransaction* FTransaction = nullptr;
  bool FActive = false;
};

}  // namespace ombrix
