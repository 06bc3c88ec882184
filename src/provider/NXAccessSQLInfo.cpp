/*
 * Finds the tables and result columns of a SELECT statement and holds the quoting and case rules
 * for SQL identifiers. TSQLInfo creates a parser through the class it was given, walks the tokens
 * and appends what it finds to a TNXTablesInfo or TNXColumnsInfo, which own their items. Table and
 * column names and aliases pass through NormalizeName on the way, which applies IdentCase and the
 * quote characters. The table list keeps two sorted indexes, by name and by alias, which the item
 * setters rebuild through their owner. Between BeginUpdate and EndUpdate those indexes are not
 * used and lookups scan the list instead.
 */
#include "provider/NXAccessSQLInfo.h"

#include <algorithm>

#include "runtime/NXUtf8.h"

namespace ombrix {

namespace {

[[noreturn]] void AccessAssert(int line) {
  throw Exception(Format("Assertion failure (NXAccess, line %d)", {line}));
}
// Must stay a macro so that __LINE__ gives the line of the check itself; the do/while form makes
// it one statement, usable in an unbraced if.
#define NXACCESS_ASSERT(cond) \
  do {                        \
    if (!(cond)) AccessAssert(__LINE__); \
  } while (0)

// Maps by fixed offsets within Latin-1, Greek and Cyrillic; other code points come back unchanged.
// 0xF7 is the division sign and sits among the letters, so it is left out. 0xFF has its capital
// outside the block, at 0x178.
int UpperCp(int cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 0x20;
  // Final sigma shares its capital with the ordinary sigma, so upper-casing makes the two equal.
  // The way back is not symmetric: LowerCp turns 0x3A3 into 0x3C3, never into 0x3C2.
  if (cp == 0x3C2) return 0x3A3;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  return cp;
}

// Counterpart of UpperCp. It leaves out 0xD7, the multiplication sign, and 0x3A2, which is
// unassigned. For example 0x410 becomes 0x430, while 0x401 lies in the other Cyrillic row and
// becomes 0x451.
int LowerCp(int cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 0x20;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  return cp;
}

// Maps the case of each UTF-8 character; bytes that are not a well-formed
// character (U+FFFD maps to itself) are copied unchanged.
AnsiString MapCase(const AnsiString& s, int (*map)(int)) {
  AnsiString out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    int32_t len;
    const char32_t cp = DecodeUtf8(bytes, n, i, len);
    if (cp == 0xFFFD)
      out.append(s, static_cast<size_t>(i), static_cast<size_t>(len));
    else
      AppendUtf8(out, static_cast<char32_t>(map(static_cast<int>(cp))));
    i += len;
  }
  return out;
}

inline bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }

// The parsing methods accept these codes beside tokIdent, so that a keyword can also serve as a
// table name, column name or alias.
bool IsKeywordCode(int code) { return code > 28; }

// Returns with code on the matching right bracket, not behind it, or on tokEnd if the text stops
// first. Callers therefore test for tokEnd and then read the next token themselves. For "(a (b) c)
// x", depth goes 1, 2, 1, 0 and x is still unread.
void SkipBrackets(TSQLParser& parser, int& code, AnsiString& lexem) {
  // One "(" has been read.
  int depth = 1;
  while (depth > 0) {
    code = parser.GetNext(lexem);
    if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen)
      --depth;
    else if (code == tokEnd)
      return;
  }
}

}  // namespace

AnsiString SQLInfoUpperCase(const AnsiString& s) { return MapCase(s, &UpperCp); }
AnsiString SQLInfoLowerCase(const AnsiString& s) { return MapCase(s, &LowerCp); }

// ---------------------------------------------------------------- tables

namespace {
std::unique_ptr<TNXTableInfo> CreateTableInfo(TNXTablesInfo* owner) {
  return std::make_unique<TNXTableInfo>(owner);
}
// A class record pairs a name with a factory. The list creates its items through such a record, so
// passing a different one to the constructor changes the type of the items; a null record selects
// this one.
const TTableInfoClassRec kTableInfoClass{"TNXTableInfo", &CreateTableInfo};
}  // namespace

TNXTableInfo::TNXTableInfo(TNXTablesInfo* owner) : FOwner(owner) {}
TNXTableInfo::~TNXTableInfo() = default;
TTableInfoClass TNXTableInfo::ClassInfo() { return &kTableInfoClass; }

AnsiString TNXTableInfo::GetTableNameFull() const { return FTableName; }
void TNXTableInfo::SetTableNameFull(const AnsiString&) {}

// Each change rebuilds the owner's whole name index, because the index holds copies of the keys.
// Wrap bulk changes in BeginUpdate and EndUpdate to sort once at the end instead.
void TNXTableInfo::SetTableName(const AnsiString& value) {
  FTableName = value;
  if (FOwner) FOwner->TableNameChanged();
}

void TNXTableInfo::SetTableAlias(const AnsiString& value) {
  FTableAlias = value;
  if (FOwner) FOwner->TableAliasChanged();
}

TNXTablesInfo::TNXTablesInfo(TTableInfoClass tableInfoClass)
    : FTableInfoClass(tableInfoClass ? tableInfoClass : TNXTableInfo::ClassInfo()) {}

TNXTablesInfo::~TNXTablesInfo() = default;

// Calls may be nested. While the counter is above zero, RebuildIndex leaves the indexes empty and
// LookUp compares the items one by one, so searches still work.
void TNXTablesInfo::BeginUpdate() { ++FUpdateCount; }

// Only the call that brings the counter to zero fills the indexes; for an inner call RebuildIndex
// returns early. A surplus call leaves the counter at zero and merely rebuilds.
void TNXTablesInfo::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  TableNameChanged();
  TableAliasChanged();
}

// The list owns the new item and the returned pointer is only borrowed; Clear ends its life. The
// indexes are not touched here, so outside an update the item can be looked up by name or alias
// only after the matching setter, or another rebuild, has run.
TNXTableInfo* TNXTablesInfo::Add() {
  std::unique_ptr<TNXTableInfo> item = FTableInfoClass->Create(this);
  item->FOwner = this;
  item->FIndex = GetCount();
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

void TNXTablesInfo::Clear() {
  FItems.clear();
  // The indexes hold raw pointers to the items just destroyed, so both must be emptied along with
  // the list.
  TableNameChanged();
  TableAliasChanged();
}

TNXTableInfo* TNXTablesInfo::GetItem(int index) const {
  if (index < 0 || index >= GetCount())
    throw Exception(Format("List index (%d) out of bounds", {index}));
  return FItems[static_cast<size_t>(index)].get();
}

std::unique_ptr<TNXTableInfo> TNXTablesInfo::SetItem(int index, std::unique_ptr<TNXTableInfo> item) {
  if (index < 0 || index >= GetCount()) return item;
  std::swap(FItems[static_cast<size_t>(index)], item);
  return item;
}

int TNXTablesInfo::IndexOf(const TNXTableInfo* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

bool TNXTablesInfo::SameText(const AnsiString& a, const AnsiString& b) const {
  if (FCaseSensitive) return a == b;
  return SQLInfoUpperCase(a) == SQLInfoUpperCase(b);
}

// Has to fold case exactly as SameText does, or the indexed search and the linear one would give
// different answers.
AnsiString TNXTablesInfo::IndexKey(const AnsiString& s) const {
  return FCaseSensitive ? s : SQLInfoUpperCase(s);
}

void TNXTablesInfo::RebuildIndex(TIndex& index, bool byAlias) {
  index.clear();
  if (FUpdateCount > 0) return;
  for (const auto& item : FItems)
    index.emplace_back(IndexKey(byAlias ? item->FTableAlias : item->FTableName), item.get());
  // A stable sort keeps items with equal keys in list order. LookUp then finds the earliest of
  // several duplicates, just as its linear scan does.
  std::stable_sort(index.begin(), index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void TNXTablesInfo::TableNameChanged() { RebuildIndex(FNameIndex, false); }
void TNXTablesInfo::TableAliasChanged() { RebuildIndex(FAliasIndex, true); }

// Returns the position in the list, or -1. Among duplicates the first in the list wins on both
// paths.
int TNXTablesInfo::LookUp(const TIndex& index, const AnsiString& key, bool byAlias) const {
  if (FUpdateCount > 0) {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (SameText(byAlias ? FItems[i]->FTableAlias : FItems[i]->FTableName, key))
        return static_cast<int>(i);
    return -1;
  }
  AnsiString k = IndexKey(key);
  auto it = std::lower_bound(index.begin(), index.end(), k,
                             [](const auto& e, const AnsiString& v) { return e.first < v; });
  // lower_bound gives the first entry not less than the key, which may be a different name or the
  // end, so equality still has to be checked.
  if (it == index.end() || it->first != k) return -1;
  return it->second->FIndex;
}

int TNXTablesInfo::IndexByName(const AnsiString& name) const { return LookUp(FNameIndex, name, false); }

int TNXTablesInfo::IndexByAlias(const AnsiString& alias) const {
  return LookUp(FAliasIndex, alias, true);
}

TNXTableInfo* TNXTablesInfo::FindByName(const AnsiString& name) const {
  int i = IndexByName(name);
  return i >= 0 && i < GetCount() ? FItems[static_cast<size_t>(i)].get() : nullptr;
}

// Scans the items directly, so it does not depend on the indexes and works during an update. With
// exactAlias false, an item without an alias matches whatever alias is asked for: a stored "emp"
// with no alias is found for "emp" and "e". A stored "emp" with alias "e" is not found for "emp"
// and an empty alias.
TNXTableInfo* TNXTablesInfo::FindByNameAndAlias(const AnsiString& name, const AnsiString& alias,
                                                bool exactAlias) const {
  for (const auto& item : FItems) {
    if (!SameText(item->FTableName, name)) continue;
    if (SameText(item->FTableAlias, alias) || (!exactAlias && item->FTableAlias.empty()))
      return item.get();
  }
  return nullptr;
}

// The stored keys were made under the old setting, upper-cased or as written, so both indexes must
// be rebuilt.
void TNXTablesInfo::SetCaseSensitive(bool value) {
  FCaseSensitive = value;
  TableNameChanged();
  TableAliasChanged();
}

int TNXColumnsInfo::Add(std::unique_ptr<TNXColumnInfo> item) {
  FItems.push_back(std::move(item));
  return Count() - 1;
}

TNXColumnInfo* TNXColumnsInfo::GetItem(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(Format("List index (%d) out of bounds", {index}));
  return FItems[static_cast<size_t>(index)].get();
}

// ---------------------------------------------------------------- TSQLInfo

TSQLInfo::TSQLInfo(TSQLParserClass parserClass) : FParserClass(parserClass) {}
TSQLInfo::~TSQLInfo() = default;

// Does nothing here. ParseColumnsInfo calls it after the name parts and before it looks for an
// alias, passing code and lexem by reference so that extra tokens could be consumed at that point.
void TSQLInfo::ParseExtColumnName(TSQLParser&, int&, AnsiString&) const {}

// Tells whether a character rules out an unquoted identifier. With icUpper only A to Z pass, with
// icLower only a to z, otherwise both; digits, underscores and bytes above ASCII need quotes in
// first place.
bool TSQLInfo::FirstCharQuotesNeed(char ch, TIdentCase identCase) const {
  switch (identCase) {
    case TIdentCase::icUpper:
      return !IsUpperAscii(ch);
    case TIdentCase::icLower:
      return !IsLowerAscii(ch);
    default:
      return !(IsUpperAscii(ch) || IsLowerAscii(ch));
  }
}

// After the first character, digits, "_" and "$" are allowed as well: "a2" can stay bare, "2a"
// cannot.
bool TSQLInfo::NextCharQuotesNeed(char ch, TIdentCase identCase) const {
  if (IsDigitAscii(ch) || ch == '_' || ch == '$') return false;
  return FirstCharQuotesNeed(ch, identCase);
}

bool TSQLInfo::HasAsLexem() const { return true; }
bool TSQLInfo::HasOnlyLexem() const { return false; }
// Does nothing here. ParseTableList calls it between the table name and the alias, with the name
// by reference so that it could be extended.
void TSQLInfo::ParseExtTableInfo(TSQLParser&, int&, AnsiString&, AnsiString&) const {}
char TSQLInfo::LeftQuote() const { return '"'; }
char TSQLInfo::RightQuote() const { return '"'; }
TIdentCase TSQLInfo::IdentCase() const { return TIdentCase::icMixed; }
bool TSQLInfo::ParamQuoteAllowed() const { return true; }
char TSQLInfo::ProcedureOverloadSeparator() const { return ':'; }
bool TSQLInfo::IsCursorSQLType(int) const { return false; }
bool TSQLInfo::DetectReturningSQLType() const { return false; }

// True only if the whole value is a single quoted identifier. "a""b" in its quotes passes, since
// the inner quote is doubled; "a"b" fails on the lone one. In "a"" the inner quote could pair only
// with the closing one, so it fails too. An empty pair of quotes passes.
bool TSQLInfo::IsProperlyQuoted(const AnsiString& value, char left, char right) {
  if (value.size() < 2 || value.front() != left || value.back() != right) return false;
  const size_t last = value.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    if (value[i] != right) continue;
    // A right quote inside must be doubled; the pair may not use the
    // closing quote itself.
    if (i + 1 >= last || value[i + 1] != right) return false;
    ++i;
  }
  return true;
}

AnsiString TSQLInfo::UnquoteWith(const AnsiString& value, char left, char right) {
  if (!IsProperlyQuoted(value, left, right)) return value;
  AnsiString r;
  r.reserve(value.size());
  const size_t last = value.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    r.push_back(value[i]);
    // Drops the second quote of a doubled pair. IsProperlyQuoted has already made sure that a
    // right quote here is followed by another one.
    if (value[i] == right) ++i;
  }
  return r;
}

AnsiString TSQLInfo::Quote(const AnsiString& value, char left, char right) const {
  // Only a value that already is one quoted identifier stays as it is;
  // anything else is enclosed, its right quotes doubled, so that no name can
  // end the identifier early.
  if (IsProperlyQuoted(value, left, right)) return value;
  AnsiString r;
  r.reserve(value.size() + 2);
  r.push_back(left);
  for (char c : value) {
    r.push_back(c);
    if (c == right) r.push_back(right);
  }
  r.push_back(right);
  return r;
}

AnsiString TSQLInfo::Quote(const AnsiString& value) const {
  return Quote(value, LeftQuote(), RightQuote());
}

// Unlike Quote, treats the name as raw text and encloses it even if it already has quotes. The
// value "a" with its quotes stays the same in Quote but becomes """a""" here.
AnsiString TSQLInfo::Identifier(const AnsiString& name) const {
  const char left = LeftQuote(), right = RightQuote();
  AnsiString r;
  r.reserve(name.size() + 2);
  r.push_back(left);
  for (char c : name) {
    r.push_back(c);
    if (c == right) r.push_back(right);
  }
  r.push_back(right);
  return r;
}

AnsiString TSQLInfo::TableIdentifier(const AnsiString& database, const AnsiString& table) const {
  return database.empty() ? Identifier(table) : Identifier(database) + "." + Identifier(table);
}

AnsiString TSQLInfo::Unquote(const AnsiString& value) const {
  return UnquoteWith(value, LeftQuote(), RightQuote());
}

bool TSQLInfo::IsQuoted(const AnsiString& value) const {
  return IsProperlyQuoted(value, LeftQuote(), RightQuote());
}

bool TSQLInfo::QuotesNeeded(const AnsiString& value) const {
  if (value.empty()) return false;
  const TIdentCase identCase = IdentCase();
  if (FirstCharQuotesNeed(value[0], identCase)) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (NextCharQuotesNeed(value[i], identCase)) return true;
  return false;
}

// A value that is already quoted counts as needing quotes because of its first character, but
// Quote then returns it unchanged, so nothing is quoted twice.
AnsiString TSQLInfo::QuoteIfNeed(const AnsiString& value) const {
  return QuotesNeeded(value) ? Quote(value) : value;
}

// Doubles each apostrophe inside, so it's becomes 'it''s'. An empty value gives ''.
AnsiString TSQLInfo::ToStringConst(const AnsiString& value) {
  AnsiString r = "'";
  for (char c : value) {
    r.push_back(c);
    if (c == '\'') r.push_back('\'');
  }
  r.push_back('\'');
  return r;
}

AnsiString TSQLInfo::NormalizeName(const AnsiString& value, bool quoteNames,
                                   bool unQuoteNames) const {
  return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuoteNames);
}

// Works on each dotted part by recursion. With both flags false, an unquoted part gets the case of
// IdentCase and is quoted only if needed, while a quoted part keeps its quotes and case.
// unQuoteNames alone strips the quotes; quoteNames alone quotes each non-empty part without
// changing case. With both set, quotes are removed and put back only where needed.
AnsiString TSQLInfo::NormalizeName(const AnsiString& value, char left, char right, bool quoteNames,
                                   bool unQuoteNames) const {
  if (value.empty()) return AnsiString();
  // The dot between the first part and the rest: behind the closing quote of
  // a quoted first part (doubled quotes inside do not close it), else the
  // first dot.
  size_t from = 0;
  if (value.front() == left) {
    size_t i = 1;
    while (i < value.size()) {
      if (value[i] == right) {
        if (i + 1 < value.size() && value[i + 1] == right) {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    // A quote that is never closed moves the search to the end of the text, so no dot is found and
    // the value is handled as one part. With "a.b".c the search starts behind the closing quote
    // and splits off c, not b.
    from = i < value.size() ? i + 1 : value.size();
  }
  size_t dot = value.find('.', from);
  if (dot != AnsiString::npos)
    return NormalizeName(value.substr(0, dot), left, right, quoteNames, unQuoteNames) + "." +
           NormalizeName(value.substr(dot + 1), left, right, quoteNames, unQuoteNames);

  AnsiString part = value;
  const bool quoted = IsProperlyQuoted(part, left, right);
  // Quoted text is case sensitive, so only bare parts are folded. This must come before
  // QuotesNeeded, which judges the folded text: under icUpper, emp becomes EMP and then needs no
  // quotes.
  if (!quoteNames && !quoted) {
    if (IdentCase() == TIdentCase::icUpper)
      part = SQLInfoUpperCase(part);
    else if (IdentCase() == TIdentCase::icLower)
      part = SQLInfoLowerCase(part);
  }
  if (!unQuoteNames && (quoteNames || QuotesNeeded(part))) return Quote(part, left, right);
  part = UnquoteWith(part, left, right);
  if (quoteNames && QuotesNeeded(part)) part = Quote(part, left, right);
  return part;
}

// Reads from the right, because the last part is the object name and the leading ones are
// optional. For cat.sch."a.b" it stores "a.b" as Name, sch as Schema and cat as Catalog; the dot
// inside quotes does not split, and the quotes stay in the pieces. A part further left than the
// catalog is not stored.
void TSQLInfo::SplitObjectName(const AnsiString& name, TSQLObjectInfo& info) const {
  info.Name.clear();
  info.Schema.clear();
  info.Catalog.clear();
  info.DBLink.clear();
  const char left = LeftQuote(), right = RightQuote();
  bool inQuotes = false;
  int part = 0;
  size_t partEnd = name.size();
  auto take = [&](size_t begin) {
    AnsiString piece = name.substr(begin, partEnd - begin);
    if (part == 0)
      info.Name = piece;
    else if (part == 1)
      info.Schema = piece;
    else if (part == 2)
      info.Catalog = piece;
    ++part;
  };
  for (size_t k = name.size(); k-- > 0;) {
    char c = name[k];
    if (!inQuotes && c == right) {
      inQuotes = true;
    } else if (inQuotes && c == left) {
      inQuotes = false;
    } else if (!inQuotes && c == '.') {
      // take reads partEnd by reference, so it must run before partEnd moves on to this dot.
      take(k + 1);
      partEnd = k;
    }
  }
  // The leftmost part has no dot before it and is taken here; for a plain name this is the only
  // call.
  take(0);
}

// On entry code and lexem hold the first token not yet handled. On return code is tokEnd, a right
// bracket or, outside brackets, a clause word, which the caller still has to deal with. Inside
// brackets clause words do not end the list; only the closing bracket or the end of the text does.
void TSQLInfo::ParseTableList(TSQLParser& parser, int& code, AnsiString& lexem, bool inBrackets,
                              TNXTablesInfo& tables) const {
  while (code != tokEnd && code != lxRightParen && (inBrackets || !parser.IsClauseLexem(code))) {
    if (parser.IsJoinLexem(code) || code == lxComma) {
      code = parser.GetNext(lexem);
      continue;
    }
    if (code == lxLeftParen) {
      code = parser.GetNext(lexem);
      if (code == lxSELECT || code == lxWITH) {
        // A subquery is passed over whole, so its tables are not collected. The alias behind it is
        // then skipped by the loop at the end.
        SkipBrackets(parser, code, lexem);
        if (code == tokEnd) return;
        code = parser.GetNext(lexem);
      } else {
        // Brackets without a subquery group a join, as in (a JOIN b ON a.x = b.x), so its tables
        // go into the same list. The recursive call stops on the closing bracket, which is stepped
        // over here.
        ParseTableList(parser, code, lexem, true, tables);
        if (code == lxRightParen) code = parser.GetNext(lexem);
      }
    } else {
      if (HasOnlyLexem() && code == tokIdent && SQLInfoUpperCase(lexem) == "ONLY")
        code = parser.GetNext(lexem);
      AnsiString name;
      while (code == tokIdent || IsKeywordCode(code)) {
        name += lexem;
        code = parser.GetNext(lexem);
        if (code != lxPoint) break;
        name += ".";
        code = parser.GetNext(lexem);
      }
      if (HasAsLexem() && code == lxAS) code = parser.GetNext(lexem);
      ParseExtTableInfo(parser, code, lexem, name);
      AnsiString alias;
      // A keyword may be an alias too, but not one that continues the join or starts the next
      // clause; otherwise that word would be consumed and the reference would not end there.
      if (code == tokIdent || (IsKeywordCode(code) && !parser.IsJoinLexem(code) && code != lxON &&
                               !parser.IsClauseLexem(code))) {
        alias = lexem;
        code = parser.GetNext(lexem);
      }
      // A name directly followed by a bracket is a call such as f(1), not a table, so it is not
      // recorded. The duplicate check keeps a table that is listed again with the same alias from
      // being added twice.
      if (code != lxLeftParen && !name.empty()) {
        AnsiString n = NormalizeName(name, false, false);
        AnsiString a = NormalizeName(alias, false, false);
        if (!tables.FindByNameAndAlias(n, a, false)) {
          TNXTableInfo* info = tables.Add();
          info->SetTableName(n);
          info->SetTableAlias(a);
        }
      }
    }
    // The rest of the reference: up to the next join word or comma, or to
    // the end of the list.
    for (;;) {
      if (code == tokEnd || code == lxRightParen) return;
      if (!inBrackets && parser.IsClauseLexem(code)) return;
      if (parser.IsJoinLexem(code) || code == lxComma) {
        code = parser.GetNext(lexem);
        break;
      }
      if (code == lxLeftParen) {
        // Skipping the group whole keeps commas inside it from looking like list separators, as in
        // ON f(a, b) = c. SkipBrackets stops on the right bracket, so the GetNext below must move
        // past it, or the loop would take it for the end of this list.
        SkipBrackets(parser, code, lexem);
        if (code == tokEnd) return;
      }
      code = parser.GetNext(lexem);
    }
  }
}

// Appends to the list without clearing it first. If no SELECT or no FROM is reached, nothing is
// added.
void TSQLInfo::ParseTablesInfo(const AnsiString& sql, TNXTablesInfo& tables) const {
  NXACCESS_ASSERT(FParserClass != nullptr);
  std::unique_ptr<TSQLParser> parser = FParserClass->Create(sql);
  parser->SkipComments = true;
  tables.BeginUpdate();
  try {
    int code = parser->ToLexem({lxWITH, lxSELECT});
    if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
    if (code == lxSELECT && parser->ToLexem(lxFROM, true) == lxFROM) {
      AnsiString lexem;
      code = parser->GetNext(lexem);
      ParseTableList(*parser, code, lexem, false, tables);
    }
  } catch (...) {
    // EndUpdate has to run on failure as well, or the counter would stay raised and the list would
    // never use its indexes again.
    tables.EndUpdate();
    throw;
  }
  tables.EndUpdate();
}

// Reads the select list item by item and appends one entry for each. A plain column fills Name and
// Table, anything more complex fills Expr. Like ParseTablesInfo, it does not clear the list.
void TSQLInfo::ParseColumnsInfo(const AnsiString& sql, TNXColumnsInfo& columns) const {
  NXACCESS_ASSERT(FParserClass != nullptr);
  std::unique_ptr<TSQLParser> parser = FParserClass->Create(sql);
  TSQLParser& p = *parser;
  p.SkipComments = true;
  // The quotes must survive in lexem, because NormalizeName uses them to tell a quoted name, whose
  // case is kept, from a bare one.
  p.KeepQuotes = true;
  int code = p.ToLexem({lxWITH, lxSELECT});
  // Steps back over the SELECT just read, so that the next search finds it again. After WITH there
  // is nothing to put back and that search goes on to the SELECT.
  if (code != lxWITH) p.Back();
  if (p.ToLexem(lxSELECT, true) != lxSELECT) return;

  auto isName = [](int c) { return c == tokIdent || c == 10 || (IsKeywordCode(c) && c != lxFROM); };
  int depth = 0;
  AnsiString lexem;
  code = p.GetNext(lexem);
  for (;;) {
    if (p.IsSelectModifier(code)) code = p.GetNext(lexem);
    AnsiString name, table, expr, alias;
    bool isExpr = false;
    int prev = 0;
    if (isName(code)) {
      name = lexem;
      prev = code;
      code = p.GetNext(lexem);
      int dots = 0;
      while (code == lxPoint && dots < 3) {
        int next = p.GetNext(lexem);
        if (!isName(next)) {
          // A dot not followed by a name part belongs to an expression.
          name += ".";
          prev = lxPoint;
          code = next;
          break;
        }
        // Everything before the last part becomes the table: for s.t.c, table goes from s to s.t
        // and name ends as c.
        table = table.empty() ? name : table + "." + name;
        name = lexem;
        prev = next;
        ++dots;
        code = p.GetNext(lexem);
      }
      ParseExtColumnName(p, code, lexem);
      if (code == lxAS) {
        code = p.GetNext(lexem);
        if (code != tokEnd) {
          alias = lexem;
          prev = code;
          code = p.GetNext(lexem);
        }
      } else if (code == tokIdent || (IsKeywordCode(code) && code != lxFROM)) {
        alias = lexem;
        prev = code;
        code = p.GetNext(lexem);
      }
    }
    // Holds a word that follows an operand and may turn out to be the alias. Another token in the
    // same item moves it into expr; if the item ends first, it is the alias. For count(*) cnt,
    // expr becomes count(*) and cnt stays pending.
    AnsiString pending;
    auto flush = [&] {
      expr += pending;
      pending.clear();
    };
    // A comma or FROM ends the item only outside brackets, so f(a, b) remains one column.
    while (code != tokEnd && !(depth == 0 && (code == lxComma || code == lxFROM))) {
      // Reaching this loop means that the item is more than a column with an alias, so the name
      // read so far becomes the start of the expression.
      if (!isExpr) {
        isExpr = true;
        expr = table.empty() ? name : table + "." + name;
        alias.clear();
      }
      if (code == lxLeftParen)
        ++depth;
      else if (code == lxRightParen)
        --depth;
      if (depth > 0 || code == lxRightParen) {
        // A parenthesised group enters the text whole.
        flush();
        expr += lexem;
      } else if (code == lxAS) {
        // skipped
      } else if ((code == tokIdent || IsKeywordCode(code)) &&
                 (prev == tokIdent || prev == tokNumber || prev == tokString ||
                  IsKeywordCode(prev) || prev == lxRightParen)) {
        flush();
        pending = lexem;
      } else {
        flush();
        expr += lexem;
      }
      prev = code;
      code = p.GetNext(lexem);
    }
    if (isExpr) alias = pending;
    // A lone word can also be a function or constant without arguments; the parser decides, and it
    // is then stored as an expression rather than a column name.
    if (!isExpr && table.empty() && p.IsFunctionOrConst(name)) {
      isExpr = true;
      expr = name;
    }
    if (isExpr ? !expr.empty() : !name.empty()) {
      auto info = std::make_unique<TNXColumnInfo>();
      if (isExpr) {
        info->Expr = expr;
      } else {
        info->Name = NormalizeName(name, false, true);
        info->Table = NormalizeName(table, false, true);
      }
      // No table is looked up here, so the index starts as "none".
      info->TableIndex = -1;
      info->Alias = NormalizeName(alias, false, true);
      columns.Add(std::move(info));
    }
    if (code != lxComma) break;
    code = p.GetNext(lexem);
  }
}

// Quotes are kept or added where a name needs them, whereas NamesToList strips them when it
// normalizes.
AnsiString TSQLInfo::NamesFromList(const std::vector<AnsiString>& list, bool normalizeNames,
                                   const AnsiString& delimiter) const {
  AnsiString r;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) r += delimiter;
    r += normalizeNames ? NormalizeName(list[i], false, false) : list[i];
  }
  return r;
}

void TSQLInfo::NamesToList(const AnsiString& value, std::vector<AnsiString>& list,
                           bool normalizeNames) const {
  list.clear();
  AnsiString s = TrimBlanks(value);
  size_t start = 0;
  // Runs one step past the last character so that the final piece is closed as well. Both "," and
  // ";" separate, and blank pieces are dropped: "a; b,,c" gives a, b and c.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != ',' && s[i] != ';') continue;
    AnsiString piece = TrimBlanks(s.substr(start, i - start));
    if (normalizeNames) piece = NormalizeName(piece, false, true);
    if (!piece.empty()) list.push_back(piece);
    start = i + 1;
  }
}

}  // namespace ombrix
