/*
 * Pins down the client error texts at three levels: the table lookup by code, the folding of
 * multi-line transport text into one line, and the message an exception builds from its code,
 * arguments and detail. The tests share no state, and the last two each walk a local table of
 * inputs and expected results.
 */
#include <gtest/gtest.h>

#include "mysql/client/MySqlErrors.h"

namespace ombrix {
namespace {

TEST(MySqlErrors, TableCoversTheClientRange) {
  EXPECT_EQ(GetError(2000), "Unknown MySQL error");
  EXPECT_EQ(GetError(2013), "Lost connection to MySQL server during query");
  EXPECT_EQ(GetError(2027), "Malformed packet");
  EXPECT_EQ(GetError(2047), "Invalid connection handle");
  // Catches a gap anywhere in the inclusive range; the streamed code tells which entry is empty.
  for (int code = 2000; code <= 2047; ++code) EXPECT_FALSE(GetError(code).empty()) << code;
  // Codes just outside either end give an empty string.
  EXPECT_EQ(GetError(1999), "");
  EXPECT_EQ(GetError(2048), "");
  // Arguments fill the text in order, so 9 lands in the server slot and 10 in the client slot.
  EXPECT_EQ(GetError(2007, {9, 10}), "Protocol mismatch. Server Version = 9 Client Version = 10");
}

TEST(MySqlErrors, TransportTextsOnOneLine) {
  struct Case {
    const char* Text;
    const char* Line;
  };
  // The decimal code moves into parentheses and its hex form is dropped: "111($6F)" becomes
  // "(111)". A break after a colon becomes a space, other breaks become "; ", and a trailing one
  // vanishes.
  const Case cases[] = {
      {"Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)",
       "Cannot connect to server on host '127.0.0.1': Connection refused (111)"},
      {"Unknown host 'nowhere.invalid'.\r\nSocket Error Code: -2($FFFFFFFE)", "Unknown host 'nowhere.invalid' (-2)"},
      {"Socket error.\r\nSocket Error Code = 104($68)", "Socket error (104)"},
      {"Cannot connect to server on host 'h': Connection timed out",
       "Cannot connect to server on host 'h': Connection timed out"},
      {"SSH: open failed\nConnection refused\n", "SSH: open failed; Connection refused"},
      // The host and port tried follow the code.
      {"Cannot connect to server on host 'h':\r\nConnection refused.\r\nSocket Error Code: 111($6F)\r\n"
       "tried h port 9 (the database server)",
       "Cannot connect to server on host 'h': Connection refused (111); tried h port 9 (the database server)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLineTransportText(c.Text), c.Line) << c.Text;
}

TEST(MySqlErrors, MessageRules) {
  struct Case {
    EMySqlException E;
    const char* Message;
    int32_t Code;
    bool Server;
  };
  // With 2046 the detail follows a fixed text, but with 2003 it replaces the filled-in text. Codes
  // outside the table show the detail alone, and a text without a code reports 0.
  const Case cases[] = {
      {EMySqlException(2046, AnsiString("Can't create SSL connection")),
       "Wrong or unknown protocol: Can't create SSL connection", 2046, false},
      {EMySqlException(2003, {"db.example", 10061}, AnsiString()),
       "Can't connect to MySQL server on 'db.example' (10061)", 2003, false},
      {EMySqlException(2003, {"db.example", 10061}, AnsiString("Connection refused")),
       "Connection refused", 2003, false},
      {EMySqlException(1045, AnsiString("Access denied"), true), "Access denied", 1045, true},
      {EMySqlException(1999, AnsiString("odd")), "odd", 1999, false},
      {EMySqlException(2048, AnsiString("odder")), "odder", 2048, false},
      {EMySqlException(2013), "Lost connection to MySQL server during query", 2013, false},
      {EMySqlException("Unsupported auth method: x"), "Unsupported auth method: x", 0, false},
  };
  for (const auto& c : cases) {
    // Compares characters; EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(c.E.what(), c.Message);
    EXPECT_EQ(c.E.ErrorCode(), c.Code);
    EXPECT_EQ(c.E.ServerError(), c.Server);
  }
  // Index 3 is the 1045 server case, so reordering the table breaks the checks below.
  std::unique_ptr<Exception> copy(cases[3].E.Clone());
  EXPECT_STREQ(copy->ClassName(), "EMySqlException");
  // The reference cast throws if the clone lost its derived type.
  EXPECT_EQ(dynamic_cast<EMySqlException&>(*copy).ErrorCode(), 1045);
}

}  // namespace
}  // namespace ombrix
