// Entry point shared by the libFuzzer target sql_parser_fuzz and the replay
// test SqlParserFuzzReplay (label provider): arbitrary text through the
// lexer (from a string and from a stream read in short pieces) and through
// the clause routines. The only refusal is the lexer's "unknown symbol"
// error. Properties: every token but the last consumes text (no hang), and
// the stream gives the tokens the string gives. A failed property throws
// std::logic_error.
//
// Input: one flag byte, then the text; a zero byte in the text separates the
// statement from the condition / ORDER BY list given to the clause routines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "provider/NXParser.h"
#include "runtime/NXClasses.h"

namespace ombrix::fuzz {

namespace sqlparser {

// A stream over bytes that gives at most Chunk bytes a read.
class ChunkStream : public TBytesStream {
public:
  ChunkStream(TBytes bytes, int32_t chunk) : TBytesStream(std::move(bytes)), FChunk(chunk) {}
  int32_t Read(void* buffer, int32_t count) override {
    return TBytesStream::Read(buffer, std::min(count, FChunk));
  }

private:
  int32_t FChunk;
};

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("sql parser property: " + what);
}

inline bool IsLexerRefusal(const Exception& e) {
  return std::string(e.what()).rfind("Parser: The unknown symbol", 0) == 0;
}

inline std::string Clip(const AnsiString& s) { return s.size() > 60 ? s.substr(0, 60) + "..." : s; }

using Tokens = std::vector<std::pair<int, AnsiString>>;

// All tokens; false when the lexer refused the text.
inline bool ReadTokens(TParser& p, size_t textLength, Tokens& out) {
  AnsiString lexem;
  try {
    for (;;) {
      int code = p.GetNext(lexem);
      out.emplace_back(code, lexem);
      if (code == tokEnd) return true;
      Require(out.size() <= textLength + 1, "lexer does not advance");
      if ((out.size() & 7) == 0) {
        // Back and forth must give the same token again.
        p.Back();
        int again = p.GetNext(lexem);
        Require(again == code, "token after Back differs");
      }
    }
  } catch (const Exception& e) {
    if (!IsLexerRefusal(e)) throw;
    return false;
  }
}

inline void Configure(TParser& p, uint8_t flags) {
  p.SkipComments = flags & 0x04;
  p.KeepQuotes = flags & 0x08;
  p.CountLinesInQuotes = flags & 0x10;
  p.AltQuoteStrings = flags & 0x20;
  p.DollarQuoteStrings = flags & 0x40;
  p.SkipBlanks = !(flags & 0x80);
}

template <class Fn>
inline void Clause(Fn&& fn) {
  try {
    (void)fn();
  } catch (const Exception& e) {
    if (!IsLexerRefusal(e)) throw;
  }
}

}  // namespace sqlparser

inline void FuzzSqlParser(const uint8_t* data, size_t size) {
  using namespace sqlparser;
  if (size == 0) return;
  const uint8_t flags = data[0];
  const AnsiString text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The plain lexer and the SQL lexer from a string.
  {
    TParser p(text);
    Configure(p, flags);
    Tokens t;
    ReadTokens(p, text.size(), t);
  }
  TSQLParser textParser(text);
  Configure(textParser, flags);
  Tokens fromText;
  const bool textOk = ReadTokens(textParser, text.size(), fromText);

  // The same text from a stream read in short pieces; with flags 01xxxx11
  // moved behind blanks so that its tokens straddle the parser's block boundary.
  const int32_t chunk = 1 + (flags & 0x03) * 5;
  const size_t padding = (flags & 0xC3) == 0x43 ? ParserBlockSize - 7 : 0;
  TBytes bytes(padding + text.size(), ' ');
  if (!text.empty()) std::memcpy(bytes.data() + padding, text.data(), text.size());
  ChunkStream stream(bytes, chunk);
  TSQLParser streamParser(&stream, -1, nullptr);
  Configure(streamParser, flags);
  Tokens fromStream;
  const bool streamOk = ReadTokens(streamParser, bytes.size(), fromStream);
  Require(textOk == streamOk, "stream and string lexers disagree on refusing");
  if (textOk) {
    Require(fromText.size() == fromStream.size(), "stream gives a different number of tokens");
    // The end token carries the blanks before it, the padding included
    // when nothing else precedes it.
    if (padding > 0 && fromStream.back().second.size() >= padding)
      fromStream.back().second.erase(0, padding);
    for (size_t i = 0; i < fromText.size(); ++i)
      Require(fromText[i] == fromStream[i],
              "token " + std::to_string(i) + " differs: " + std::to_string(fromText[i].first) + " [" +
                  Clip(fromText[i].second) + "] " + std::to_string(fromStream[i].first) + " [" +
                  Clip(fromStream[i].second) + "]");
  }

  // The clause routines over the outermost SELECT.
  const size_t zero = text.find('\0');
  const AnsiString sql = text.substr(0, zero);
  const AnsiString extra = zero == AnsiString::npos ? AnsiString("a = 1") : text.substr(zero + 1);
  const TSQLParserClass cls = TSQLParser::ClassInfo();
  const bool omit = flags & 0x04;
  Clause([&] { return _GetWhere(sql, cls, omit, "&"); });
  Clause([&] { return _GetFrom(sql, cls, omit, "&"); });
  Clause([&] { return _GetOrderBy(sql, cls); });
  Clause([&] { return _AddWhere(sql, extra, cls, omit, "&"); });
  Clause([&] { return _ReplaceWhere(sql, extra, cls, omit, "&"); });
  Clause([&] { return _SetOrderBy(sql, extra, cls); });
}

}  // namespace ombrix::fuzz
