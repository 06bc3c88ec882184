/*
 * Supplies the lexer for filter expressions and the two lexeme lists it works from.
 * InitNXFilterParser builds the lists and registers a factory, and the lexers made afterwards
 * borrow those shared lists instead of copying them. Init must therefore run before a lexer is
 * constructed, and no lexer may still be in use when FiniNXFilterParser deletes the lists.
 */
#include "provider/NXFilterParser.h"

namespace ombrix {

// GetNext hands TParser's codes through unchanged, so both sets of constants must keep equal
// values.
static_assert(lcEnd == tokEnd && lcSymbol == tokSymbol && lcIdent == tokIdent && lcNumber == tokNumber &&
                  lcString == tokString && lcBlank == tokBlank,
              "the expression parser reads the lexer's token classes");

namespace {

struct TFilterTables {
  TLexemList* Symbols = nullptr;
  TLexemList* Keywords = nullptr;
};

TFilterTables& Tables() {
  static TFilterTables tables;
  return tables;
}

std::unique_ptr<TFilterLexer> CreateBoolParser(const AnsiString& text) {
  return std::make_unique<TBoolParser>(text);
}

}  // namespace

void InitNXFilterParser() {
  TFilterTables& t = Tables();
  if (!t.Symbols) {
    auto symbols = std::make_unique<TLexemList>(std::initializer_list<std::pair<const char*, int>>{
        {"=", lcEqual}, {">", lcMore}, {"<", lcLess}, {">=", lcMoreEqual}, {"<=", lcLessEqual},
        {"<>", lcNoEqual}, {"(", lcLeftParen}, {")", lcRightParen}, {"-", lcMinus}, {"+", lcPlus},
        {"*", lcMul}, {"/", lcDiv}, {"[", lcLeftBracket}, {"]", lcRightBracket}});
    auto keywords = std::make_unique<TLexemList>(std::initializer_list<std::pair<const char*, int>>{
        {"AND", lcAND}, {"FALSE", lcFALSE}, {"IS", lcIS}, {"LIKE", lcLIKE}, {"NOT", lcNOT},
        {"NULL", lcNULL}, {"OR", lcOR}, {"TRUE", lcTRUE}, {"IN", lcIN}, {"LOWER", lcLOWER},
        {"UPPER", lcUPPER}, {"BETWEEN", lcBETWEEN}, {"YEAR", lcYEAR}, {"MONTH", lcMONTH},
        {"DAY", lcDAY}, {"HOUR", lcHOUR}, {"MINUTE", lcMINUTE}, {"SECOND", lcSECOND},
        {"GETDATE", lcGETDATE}, {"DATE", lcDATE}, {"TIME", lcTIME}, {"TRIM", lcTRIM},
        {"TRIMLEFT", lcTRIMLEFT}, {"TRIMRIGHT", lcTRIMRIGHT}});
    // Ownership moves to the table only after both lists exist; if building one throws, Symbols
    // stays null and a later call starts afresh.
    t.Symbols = symbols.release();
    t.Keywords = keywords.release();
  }
  SetFilterLexerFactory(&CreateBoolParser);
}

void FiniNXFilterParser() {
  TFilterTables& t = Tables();
  // A factory installed by someone else in the meantime is left in place.
  if (GetFilterLexerFactory() == &CreateBoolParser) SetFilterLexerFactory(nullptr);
  delete t.Symbols;
  delete t.Keywords;
  t = TFilterTables{};
}

const TLexemList* FilterSymbolLexems() { return Tables().Symbols; }
const TLexemList* FilterKeywordLexems() { return Tables().Keywords; }

TBoolParser::TBoolParser(const AnsiString& text) : TParser(text) {
  if (!FilterSymbolLexems()) throw Exception("The filter lexer tables are not initialised (InitNXParser)");
  SymbolLexems = FilterSymbolLexems();
  KeywordLexems = FilterKeywordLexems();
  SkipComments = true;
}

// In bracket mode a quote is an ordinary character of the name.
bool TBoolParser::IsStringQuote(char ch) const { return !FBracketMode && TParser::IsStringQuote(ch); }

void TBoolParser::ToRightQuote(char quote) {
  // Two single quotes stand for one, whatever the quote of the literal.
  while (FPos <= FTextEnd) {
    const char ch = GetChar(FPos);
    // In 'it''s' the inner pair is stepped over and the scan stops on the last quote.
    if (ch == '\'' && FPos < FTextEnd && GetChar(FPos + 1) == '\'') {
      FPos += 2;
      continue;
    }
    if (ch == quote) return;
    ++FPos;
  }
}

}  // namespace ombrix
