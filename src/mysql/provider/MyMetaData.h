// Metadata of a MySQL connection: tables, columns, procedures and their
// parameters, indexes and their columns, constraints and their columns, and
// databases. On 5.0 and later servers most kinds are one information_schema
// query whose rows are answered as they come; indexes, databases and the
// kinds of older servers run SHOW statements whose rows are copied into the
// framework's fixed layouts. Every restriction value reaches the SQL as an
// escaped string literal or, in SHOW statements, as a quoted identifier.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "provider/NXMetaData.h"

namespace ombrix {

class TMySQLConnection;
class TMySQLRecordSet;

inline constexpr const char* SRestrictionMustBeSet = "%s restriction must be set";

class TMySQLMetaData : public TNXMetaData {
public:
  static const TNXMetaDataClass* ClassRef();

  // A comma-separated type list as SQL string literals joined by ", "
  // (upper-cased, sorted, without duplicates and empty items).
  AnsiString GetTypesForSQL(const AnsiString& list);

protected:
  std::unique_ptr<TNXRecordSet> CreateRecordSet() override;
  TData* GetTables(const TStrings& restrictions) override;
  TData* GetColumns(const TStrings& restrictions) override;
  TData* GetProcedures(const TStrings& restrictions) override;
  TData* GetProcedureParameters(const TStrings& restrictions) override;
  TData* GetIndexes(const TStrings& restrictions) override;
  TData* GetIndexColumns(const TStrings& restrictions) override;
  TData* GetConstraints(const TStrings& restrictions) override;
  TData* GetConstraintColumns(const TStrings& restrictions) override;
  TData* GetDatabases(const TStrings& restrictions) override;

  virtual void CopyTablesData(const AnsiString& schema);
  virtual void CopyColumnsData(const AnsiString& schema, const AnsiString& table);
  virtual void CopyIndexesData(const AnsiString& schema);
  virtual void CopyIndexColumnsData(const AnsiString& schema);
  void CopyDatabasesData();

private:
  TMySQLRecordSet& RecordSet();
  TMySQLConnection& Connection();
  // The restriction value, trimmed; empty when missing.
  static AnsiString Restriction(const TStrings& restrictions, const char* name);
  // Appends "column = 'value'" (the value as an unquoted identifier, written
  // as an escaped literal) when the value is not empty.
  void AddCondition(AnsiString& where, const AnsiString& column, const AnsiString& value);
  AnsiString Literal(const AnsiString& value);
  // The name without identifier quotes.
  AnsiString Unquoted(const AnsiString& value);
  // The schema of copied rows: the restriction without quotes, or the
  // current database.
  AnsiString SchemaOf(const AnsiString& restriction);
  // Opens the query on the record set and answers it.
  TData* OpenQuery(const AnsiString& sql);
  TData* QueryWithCondition(const AnsiString& head, const AnsiString& where,
                            const AnsiString& tail);
  // Runs a SHOW statement, opens the result store in the layout the
  // first operation creates, lets the copy operation fill it, then closes the
  // record set and answers the store at its first row.
  TData* ShowAndCopy(const AnsiString& sql, const std::function<void()>& createFields,
                     const std::function<void()>& copy);
  TData* EmptyLayout(const std::function<void()>& createFields);
  // One result row per source row: the row is initialised, filled by the
  // operation (given the source record and its 0-based number) and appended.
  void ForEachSourceRow(const std::function<void(void* rec, int32_t rowNo)>& fill);
  // A value of the source row by 1-based column (NULL beyond the columns).
  Variant SourceValue(void* rec, int32_t column);

  TMySQLRecordSet* FRecordSet = nullptr;
};

}  // namespace ombrix
