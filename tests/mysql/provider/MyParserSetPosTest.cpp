// Moving the read position of the MySQL lexer: forward over text that is
// not to be read as tokens, and back to read tokens again, with executable
// comments still recognised by their marks.
#include <gtest/gtest.h>

#include "mysql/provider/MyParser.h"

namespace ombrix {
namespace {

AnsiString Rest(TParser& p) {
  AnsiString out, lexem;
  for (int guard = 0; guard < 100; ++guard) {
    const int code = p.GetNext(lexem);
    if (code == tokEnd) break;
    out += lexem + "|";
  }
  return out;
}

TEST(MyParser, SetPosMovesTheNextScan) {
  const AnsiString text = "/*!50100 a `x */ ? */ b 'c'";
  TMyParser p(text);
  p.SkipBlanks = true;
  p.KeepQuotes = true;
  const AnsiString all = Rest(p);
  EXPECT_EQ(all, "/*!50100|a|`x */ ? */ b 'c'|");

  // Over the quoted name's opening backquote: the rest reads as SQL inside
  // the executable comment, which the first "*/" closes; the second is two
  // symbols.
  p.ToBegin();
  AnsiString lexem;
  EXPECT_EQ(p.GetNext(lexem), tokComment);
  EXPECT_EQ(p.GetNext(lexem), tokIdent);
  p.SetPos(12);
  EXPECT_EQ(p.CurrPos(), 12);
  EXPECT_EQ(Rest(p), "x|*/|?|*|/|b|'c'|");

  // Back to the start: the same tokens as the first time.
  p.SetPos(0);
  EXPECT_EQ(Rest(p), all);
  // Past the end: the end of the text.
  p.SetPos(1000);
  EXPECT_EQ(p.CurrPos(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(p.GetNext(lexem), tokEnd);
  p.SetPos(-5);
  EXPECT_EQ(p.CurrPos(), 0);
}

}  // namespace
}  // namespace ombrix
