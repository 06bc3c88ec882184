// The MySQL dialect of the table-driven SQL lexer: MySQL keywords and clause
// order, strings in single or double quotes (backslash escapes while the
// session's sql_mode allows them, doubled quotes), identifiers in backticks
// (doubled backticks, no escapes), "#" and "-- " line comments, and
// executable comments ("/*! ... */", "/*!50100 ... */", "/*M! ... */") whose
// contents are read as SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/NXParser.h"

namespace ombrix {

// Keyword codes the MySQL lexer adds to the SQL keyword list.
constexpr int lxMyALTER = 1000, lxMyCHARSET = 1001, lxMyCOLUMNS = 1002, lxMyCREATE = 1003,
              lxMyCROSS = 1004, lxMyDELIMITER = 1005, lxMyDESCRIBE = 1006,
              lxMyDISTINCTROW = 1007, lxMyENGINES = 1008, lxMyEXPLAIN = 1009,
              lxMyFORCE = 1010, lxMyFUNCTION = 1011, lxMyHANDLER = 1012, lxMyIGNORE = 1013,
              lxMyNATURAL = 1014, lxMyPRIVILEGES = 1015, lxMyPROCEDURE = 1016,
              lxMyPROCESSLIST = 1017, lxMyREPLACE = 1018, lxMySHOW = 1019,
              lxMySLAVE = 1020, lxMySTATUS = 1021, lxMySTRAIGHT_JOIN = 1022,
              lxMyTRIGGER = 1023, lxMyUSE = 1024, lxMyLOOP = 1025, lxMyREPEAT = 1026,
              lxMyWHILE = 1027, lxMyUSING = 1028;
// Symbol codes of the parameter markers.
constexpr int lxMyColon = 16, lxMyQuestion = 21;

class TMyParser : public TSQLParser {
public:
  explicit TMyParser(const AnsiString& text, bool backslashEscapes = true);
  TMyParser(TStream* stream, int64_t count, const Encoding* encoding);

  // Lexers that read backslash escapes in strings (the server's default
  // sql_mode), and lexers for a session under NO_BACKSLASH_ESCAPES. A
  // command picks the one that matches its connection's current state.
  static TSQLParserClass ClassInfo();
  static TSQLParserClass NoBackslashClassInfo();
  static TSQLParserClass ClassInfo(bool backslashEscapes) {
    return backslashEscapes ? ClassInfo() : NoBackslashClassInfo();
  }
  // The lexer of a session in both modes: under ANSI_QUOTES double quotes
  // make quoted names (TMyUniParser), else strings.
  static TSQLParserClass ClassInfo(bool backslashEscapes, bool ansiQuotes);
  static TParserClass ParserClassInfo();

  // Backslash escapes in quoted strings; set before reading (ToBegin keeps
  // it). Identifiers never have escapes.
  bool BackslashEscapes = true;

  void InitParser() override;
  void ToBegin() override;
  // Letters, digits (after the first), "_", "$" and bytes 128 and above:
  // "#" is a comment, never part of a name.
  bool IsAlpha(char ch) const override;
  bool IsStringQuote(char ch) const override;
  bool IsIdentQuote(char ch) const override;
  // "#", or two dashes followed by a blank or control character (or by the
  // end of the text), as the server reads them.
  bool IsInlineComment(char ch, int pos) override;
  // Line comments (up to the LF that ends them for the server) and the
  // opening and closing marks of an executable comment.
  int SpecialCommentLength(int pos) override;

protected:
  // From just after an opening quote to the closing one: a doubled quote is
  // part of the token, a backslash escapes the next character in strings
  // while BackslashEscapes is set; line breaks are counted.
  void ToRightQuote(char quote) override;

private:
  // Opening (true) and closing (false) marks of executable comments seen,
  // by absolute position, so that Back and ToBegin scan them again alike.
  struct TCommentMark {
    int64_t Pos;
    bool Open;
  };
  std::vector<TCommentMark> FMarks;
};

// For servers that quote identifiers in double quotes (ANSI_QUOTES): only
// single quotes make strings; a name in double quotes, as one in backquotes,
// ends at its closing quote whatever comes before it (a doubled quote is
// its only escape).
class TMyUniParser : public TMyParser {
public:
  explicit TMyUniParser(const AnsiString& text, bool backslashEscapes = true);
  static TSQLParserClass ClassInfo();
  static TSQLParserClass NoBackslashClassInfo();
  bool IsStringQuote(char ch) const override;
  bool IsIdentQuote(char ch) const override;
};

// The MySQL keyword list (the SQL keywords and the MySQL ones, sorted) and
// the MySQL clause order; built by InitMyParser (after InitNXParser), freed
// by FiniMyParser. Calls nest.
void InitMyParser();
void FiniMyParser();
const TLexemList* MySQLKeywordLexems();
const TClauseList* MySQLClauses();

}  // namespace ombrix
