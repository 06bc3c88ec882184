// Entry point shared by the libFuzzer target http_text_fuzz and the replay
// test HttpTextFuzzReplay (label http): arbitrary bytes as a URL, as an
// authentication challenge or flat JSON object, as header text, as a version,
// as text to form-encode, and as what a server sends to the buffered web
// handler's line reader, delivered in receives whose sizes the input picks.
//
// Input: one option byte (bits 0-2: what the rest is; bits 3-7: the size of
// each receive for the line reader, 0 meaning all at once), then the bytes.
// Broken invariants trap; the only refusals are the documented exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/NXHttp.h"
#include "runtime/CLRClasses.h"

namespace ombrix::fuzz {

namespace http {

// Hands the input to the handler in receives of at most `piece` bytes.
class TInputHandler : public TNXWebHandler {
public:
  TInputHandler(const uint8_t* data, size_t size, size_t piece) : FData(data), FSize(size), FPiece(piece) {}

protected:
  int32_t DirectWrite(const TBytes&, int32_t, int32_t count) override { return count; }
  bool IsValid() override { return true; }
  [[noreturn]] void RaiseLastError() override { throw SocketException("end of input"); }
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override {
    size_t n = std::min(FSize - FPos, static_cast<size_t>(count));
    if (FPiece > 0) n = std::min(n, FPiece);
    if (n == 0) return 0;
    std::memcpy(buffer.data() + offset, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPiece;
  size_t FPos = 0;
};

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace http

inline void FuzzHttpText(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t opt = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (opt & 7) {
    case 0: {
      AnsiString scheme, user, password, host, port, path, resource, parameters, query, fragment;
      TQbHttpParser::ParseURL(text, scheme, user, password, host, port, path, resource, parameters, query,
                              fragment);
      // Nothing is invented or lost: every piece but the path comes from the URL.
      http::Check(!path.empty());
      http::Check(scheme.size() + user.size() + password.size() + host.size() + port.size() + path.size() +
                      resource.size() + parameters.size() + query.size() + fragment.size() <=
                  text.size() + 1);
      http::Check(port.empty() || port[0] == ':');
      break;
    }
    case 1: {
      const auto list = TQbHttpParser::ParseJSONArray(text);
      for (int32_t i = 0; i < list->GetCount(); ++i) http::Check(!list->GetKey(i).empty());
      break;
    }
    case 2: {
      TQbWebResponseHeaderCollection headers;
      headers.SetText(text);
      // One entry per line, and its text form has one line per entry.
      TQbWebResponseHeaderCollection second;
      second.SetText(headers.GetText());
      http::Check(second.GetCount() == headers.GetCount());
      AnsiString name, value;
      TQbHttpParser::ParseKeyValue(text, name, value);
      const auto tokens = TQbHttpParser::ParseTokens(text, ',');
      http::Check(TQbHttpParser::WordsCount(text, ',') >= static_cast<int32_t>(tokens.size()));
      break;
    }
    case 3: {
      TQbVersion version;
      try {
        version.Parse(text);
        TQbVersion again;
        again.Parse(version.ToString());
        http::Check(again.IsEqual(version));
      } catch (const EConvertError&) {
      }
      break;
    }
    case 4: {
      const AnsiString encoded = WWWUrlEncode(text, (opt & 8) ? Encoding::GetEncoding(1252) : nullptr);
      http::Check(encoded.find_first_of("&#; ") == AnsiString::npos);
      break;
    }
    default: {
      http::TInputHandler handler(data + 1, size - 1, opt >> 3);
      size_t consumed = 0;
      try {
        for (;;) {
          const AnsiString line = handler.ReadLine(Encoding::ANSI(), nullptr);
          (void)line;
          consumed = static_cast<size_t>(handler.ReadPosition());
        }
      } catch (const SocketException&) {
      }
      http::Check(handler.Unread() >= 0 && consumed <= size - 1);
      break;
    }
  }
}

}  // namespace ombrix::fuzz
