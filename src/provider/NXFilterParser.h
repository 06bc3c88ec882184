// The lexer of filter and constraint expressions: the table-driven lexer
// with the expression language's symbol and keyword lists, string literals
// in which two single quotes stand for one, and a bracket mode for field
// names that hold blanks or quotes. InitNXFilterParser installs it as the
// record store's expression lexer.
#pragma once

#include <memory>

#include "provider/NXParser.h"
#include "runtime/MemDataExpr.h"

namespace ombrix {

class TBoolParser : public TParser, public TFilterLexer {
public:
  explicit TBoolParser(const AnsiString& text);

  bool IsStringQuote(char ch) const override;

  // TFilterLexer
  void ToBegin() override { TParser::ToBegin(); }
  int GetNext(AnsiString& lexeme) override { return TParser::GetNext(lexeme); }
  bool GetSkipBlanks() const override { return SkipBlanks; }
  void SetSkipBlanks(bool value) override { SkipBlanks = value; }
  // A bracketed name keeps its words as written (no keyword upper-casing).
  void SetBracketMode(bool value) override {
    FBracketMode = value;
    UpperCaseKeywords = !value;
  }
  char GetDecimalSeparator() const override { return DecimalSeparator; }
  void SetDecimalSeparator(char value) override { DecimalSeparator = value; }

protected:
  void ToRightQuote(char quote) override;

private:
  bool FBracketMode = false;
};

// Builds the two lexeme lists and installs the lexer; run by InitNXParser.
void InitNXFilterParser();
void FiniNXFilterParser();
const TLexemList* FilterSymbolLexems();
const TLexemList* FilterKeywordLexems();

}  // namespace ombrix
