// Entry point shared by the libFuzzer target odbc_sql_text_fuzz and the
// replay test ODBCSQLTextFuzzReplay (label odbc): application SQL text through
// the ODBC escape translation with the MySQL rewrites, the marker search and
// the rebuild of a {call} escape. The only refusal is a procedure name with
// an empty part. Properties: every marker offset points at a "?" of the
// result; a text without braces and brackets comes back trimmed only, unless
// it is a CALL statement with markers in its argument list, which is rebuilt
// as the call escape with as many markers; the translation is the same
// twice; every statement of a complete {call} rebuild has as many markers as
// parameter numbers. A failed property throws std::logic_error.
//
// Input: one flag byte (bit 0: backslash escapes off; bits 1-3: directions
// of the call parameters), then the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "odbc/api/ODBC_SQLText.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "runtime/MemData.h"

namespace ombrix::fuzz {

namespace sqltext {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("ODBC SQL text property: " + what);
}

inline bool IsRefusal(const Exception& e) {
  return std::string(e.what()).rfind("Invalid procedure name", 0) == 0;
}

}  // namespace sqltext

inline void FuzzODBCSQLText(const uint8_t* data, size_t size) {
  using namespace sqltext;
  if (size == 0) return;
  const uint8_t flags = data[0];
  const bool backslash = (flags & 1) == 0;
  const AnsiString text(reinterpret_cast<const char*>(data + 1), size - 1);

  TODBCMySQLMacros macros;
  macros.BackslashEscapes = backslash;
  macros.ServerMajorVersion = [] { return 10; };
  macros.ServerCharset = [] { return AnsiString("utf8mb4"); };
  const TSQLTextContext context = MySQLSQLTextContext(&macros, backslash);

  TPreparedSQLText first;
  try {
    first = PrepareSQLText(text, context);
  } catch (const Exception& e) {
    if (!IsRefusal(e)) throw;
    return;
  }
  for (size_t at : first.Markers)
    Require(at < first.Text.size() && first.Text[at] == '?', "marker offset is no '?'");
  if (text.find('{') == AnsiString::npos && text.find('[') == AnsiString::npos) {
    const AnsiString trimmed = SQLTextTrim(text);
    if (first.Call.IsCallEscape) {
      // A CALL statement with markers in its argument list runs as the call
      // escape does: rebuilt, with every marker kept.
      Require(SQLTextUpper(trimmed.substr(0, 4)) == "CALL", "a text without escapes became a call");
      Require(FindParameterMarkers(trimmed, backslash).size() == first.Markers.size(),
              "a native call lost or gained markers");
    } else {
      Require(first.Text == trimmed, "text without escapes changed");
    }
  }
  const TPreparedSQLText again = PrepareSQLText(text, context);
  Require(again.Text == first.Text && again.Markers == first.Markers, "translation not repeatable");

  if (!first.Call.IsCallEscape) return;
  // Parameters for every marker of the counted text, directions from the
  // flag bits; names left to the placeholders.
  std::vector<TCallParamInfo> params(first.Markers.size());
  for (size_t k = 0; k < params.size(); ++k) {
    params[k].Direction = static_cast<TParamDirection>(((flags >> 1) + k) % 5);
    params[k].DataType = (k & 1) ? dtInt32 : dtDate;
  }
  TMySQLCallRewrite r;
  try {
    r = BuildMySQLCallWithOutParams(first.Call, params,
                                    [backslash](const AnsiString& v) { return QuoteSQLLiteral(v, backslash); },
                                    MySQLTextParserClass(backslash));
  } catch (const Exception& e) {
    if (!IsRefusal(e)) throw;
    return;
  }
  if (!r.Complete) return;
  for (const TCallStatement& s : r.Statements)
    Require(FindParameterMarkers(s.SQL, backslash).size() == s.ParamNumbers.size(),
            "markers and parameters of a call statement differ: " + s.SQL);
}

}  // namespace ombrix::fuzz
