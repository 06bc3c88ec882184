// Entry point shared by the libFuzzer target catalog_text_fuzz and the replay
// test CatalogTextFuzzReplay (label catalog): the server's catalog answers
// read as text: a column's type text (as SHOW COLUMNS and
// INFORMATION_SCHEMA give it, for servers before 5 and later), and a stored
// routine's definition split into its parameter list and return type, whose
// parameters are then described as a call would describe them. Properties:
// nothing but the lexer's and the provider's own refusals raises; a size and a digit count
// are never negative. A failed property throws std::logic_error.
//
// Input: one flag byte (bit 0: the text is a routine definition, else a
// column type; bit 1: a server before 5), then the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyParser.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"

namespace ombrix::fuzz {

namespace catalogtext {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("catalog text property: " + what);
}

}  // namespace catalogtext

inline void FuzzCatalogText(const uint8_t* data, size_t size) {
  using namespace catalogtext;
  if (size == 0) return;
  const uint8_t flags = data[0];
  const AnsiString text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((flags & 1) == 0) {
    uint32_t length = 0;
    int32_t decimals = 0;
    AnsiString name;
    (void)TODBCMySQLMetaData::ParseMySQLColumnType(text, length, decimals, name, flags & 2 ? 4 : 10);
    Require(decimals >= -1, "a negative digit count");
    return;
  }
  TMySQLCommand command;
  try {
    AnsiString params, returns;
    SplitRoutineDefinition(text, TMyParser::ClassInfo(), params, returns);
    TParamInfos infos;
    command.DescribeParams(params, false, infos, &command.Params());
    if (!returns.empty()) command.DescribeParams(returns, true, infos, &command.Params());
  } catch (const Exception&) {
    // A definition the lexer or the provider refuses, with its own message.
  }
  for (int32_t i = 0; i < command.Params().Count(); ++i)
    Require(command.Params().GetItems(i)->GetSize() >= 0, "a parameter of negative size");
}

}  // namespace ombrix::fuzz
