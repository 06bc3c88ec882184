// Identifier rules of an SQL dialect (quoting, case, qualified names) and the
// small model of the tables and select items that a SELECT names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/NXParser.h"

namespace ombrix {

// The case in which a dialect stores unquoted identifiers.
enum class TIdentCase : uint8_t { icUpper = 0, icLower = 1, icMixed = 2, icMixedCaseSensitive = 3 };

// The parts of a qualified object name (rightmost part first).
struct TSQLObjectInfo {
  AnsiString Name;
  AnsiString Schema;
  AnsiString Catalog;
  AnsiString DBLink;
  AnsiString Synonym;
  bool Flag = false;
};

class TNXTablesInfo;
class TNXTableInfo;

struct TTableInfoClassRec {
  const char* ClassName;
  std::unique_ptr<TNXTableInfo> (*Create)(TNXTablesInfo* owner);
};
using TTableInfoClass = const TTableInfoClassRec*;

// One table of a FROM clause.
class TNXTableInfo {
public:
  explicit TNXTableInfo(TNXTablesInfo* owner);
  virtual ~TNXTableInfo();
  static TTableInfoClass ClassInfo();

  virtual AnsiString GetTableNameFull() const;
  virtual void SetTableNameFull(const AnsiString& value);

  TNXTablesInfo* GetOwner() const { return FOwner; }
  int GetIndex() const { return FIndex; }
  const AnsiString& GetTableName() const { return FTableName; }
  void SetTableName(const AnsiString& value);
  const AnsiString& GetTableAlias() const { return FTableAlias; }
  void SetTableAlias(const AnsiString& value);
  // The table as the server names it for the result's columns: its own
  // name and its database, each one identifier as it is (dots and quotes
  // are part of the name); empty when the result does not say.
  const AnsiString& GetOriginName() const { return FOriginName; }
  const AnsiString& GetOriginDatabase() const { return FOriginDatabase; }
  void SetOrigin(const AnsiString& database, const AnsiString& name) {
    FOriginDatabase = database;
    FOriginName = name;
  }

private:
  friend class TNXTablesInfo;
  TNXTablesInfo* FOwner;
  int FIndex = -1;
  AnsiString FTableName;
  AnsiString FTableAlias;
  AnsiString FOriginDatabase;
  AnsiString FOriginName;
};

// The tables of a statement, with lookups by name and by alias.
class TNXTablesInfo {
public:
  explicit TNXTablesInfo(TTableInfoClass tableInfoClass = nullptr);
  virtual ~TNXTablesInfo();
  TNXTablesInfo(const TNXTablesInfo&) = delete;
  TNXTablesInfo& operator=(const TNXTablesInfo&) = delete;

  virtual void BeginUpdate();
  virtual void EndUpdate();

  TNXTableInfo* Add();
  void Clear();
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TNXTableInfo* GetItem(int index) const;
  // Puts an item at an index and hands back the one it replaces (the
  // indexes are not rebuilt). An index out of range gives the item back.
  std::unique_ptr<TNXTableInfo> SetItem(int index, std::unique_ptr<TNXTableInfo> item);
  int IndexOf(const TNXTableInfo* item) const;
  int IndexByName(const AnsiString& name) const;
  int IndexByAlias(const AnsiString& alias) const;
  TNXTableInfo* FindByName(const AnsiString& name) const;
  TNXTableInfo* FindByNameAndAlias(const AnsiString& name, const AnsiString& alias,
                                   bool exactAlias) const;
  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  TTableInfoClass GetTableInfoClass() const { return FTableInfoClass; }

  void TableNameChanged();
  void TableAliasChanged();

private:
  using TIndex = std::vector<std::pair<AnsiString, TNXTableInfo*>>;
  bool SameText(const AnsiString& a, const AnsiString& b) const;
  AnsiString IndexKey(const AnsiString& s) const;
  void RebuildIndex(TIndex& index, bool byAlias);
  int LookUp(const TIndex& index, const AnsiString& key, bool byAlias) const;

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TNXTableInfo>> FItems;
  int FUpdateCount = 0;
  TTableInfoClass FTableInfoClass;
  TIndex FNameIndex;
  TIndex FAliasIndex;
};

// One item of a select list.
struct TNXColumnInfo {
  AnsiString Name;
  AnsiString Table;
  int TableIndex = -1;
  AnsiString Expr;
  AnsiString Alias;
  bool Used = false;
};

class TNXColumnsInfo {
public:
  int Add(std::unique_ptr<TNXColumnInfo> item);
  int Count() const { return static_cast<int>(FItems.size()); }
  TNXColumnInfo* GetItem(int index) const;
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TNXColumnInfo>> FItems;
};

// The identifier rules of one dialect.
class TSQLInfo {
public:
  explicit TSQLInfo(TSQLParserClass parserClass);
  virtual ~TSQLInfo();

  virtual void ParseExtColumnName(TSQLParser& parser, int& code, AnsiString& lexem) const;
  virtual bool FirstCharQuotesNeed(char ch, TIdentCase identCase) const;
  virtual bool NextCharQuotesNeed(char ch, TIdentCase identCase) const;
  virtual bool HasAsLexem() const;
  virtual bool HasOnlyLexem() const;
  virtual void ParseExtTableInfo(TSQLParser& parser, int& code, AnsiString& lexem,
                                 AnsiString& tableName) const;
  virtual char LeftQuote() const;
  virtual char RightQuote() const;
  virtual TIdentCase IdentCase() const;
  virtual bool ParamQuoteAllowed() const;
  virtual char ProcedureOverloadSeparator() const;
  // statementType: the command's parsed statement kind.
  virtual bool IsCursorSQLType(int statementType) const;
  virtual bool DetectReturningSQLType() const;
  virtual AnsiString Quote(const AnsiString& value, char left, char right) const;
  virtual AnsiString Unquote(const AnsiString& value) const;
  virtual bool IsQuoted(const AnsiString& value) const;
  virtual bool QuotesNeeded(const AnsiString& value) const;
  virtual AnsiString NormalizeName(const AnsiString& value, bool quoteNames = false,
                                   bool unQuoteNames = false) const;
  virtual AnsiString NormalizeName(const AnsiString& value, char left, char right,
                                   bool quoteNames, bool unQuoteNames) const;
  virtual void SplitObjectName(const AnsiString& name, TSQLObjectInfo& info) const;
  virtual void ParseTablesInfo(const AnsiString& sql, TNXTablesInfo& tables) const;
  virtual void ParseColumnsInfo(const AnsiString& sql, TNXColumnsInfo& columns) const;
  virtual AnsiString NamesFromList(const std::vector<AnsiString>& list, bool normalizeNames = false,
                                   const AnsiString& delimiter = ";") const;
  virtual void NamesToList(const AnsiString& value, std::vector<AnsiString>& list,
                           bool normalizeNames = true) const;

  AnsiString Quote(const AnsiString& value) const;
  AnsiString QuoteIfNeed(const AnsiString& value) const;
  // The name as one quoted identifier, whatever it holds: enclosed in the
  // dialect's quotes with every right quote doubled (a name that looks
  // quoted is enclosed again, a dot stays inside). Every name the driver
  // writes into SQL of its own goes through here.
  AnsiString Identifier(const AnsiString& name) const;
  // A table as SQL: the database (when one is given) and the table, each
  // part one identifier.
  AnsiString TableIdentifier(const AnsiString& database, const AnsiString& table) const;
  static AnsiString ToStringConst(const AnsiString& value);

  // True when the value is one quoted identifier: it starts with left, ends
  // with right, and every right quote inside is doubled.
  static bool IsProperlyQuoted(const AnsiString& value, char left, char right);
  // The inner text of a properly quoted identifier with doubled right
  // quotes made single; any other value unchanged.
  static AnsiString UnquoteWith(const AnsiString& value, char left, char right);

  TSQLParserClass GetParserClass() const { return FParserClass; }

protected:
  void ParseTableList(TSQLParser& parser, int& code, AnsiString& lexem, bool inBrackets,
                      TNXTablesInfo& tables) const;

  TSQLParserClass FParserClass;
};

// Case mapping of UTF-8 text (Latin, Greek and Cyrillic letters).
AnsiString SQLInfoUpperCase(const AnsiString& s);
AnsiString SQLInfoLowerCase(const AnsiString& s);

}  // namespace ombrix
