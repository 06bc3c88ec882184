// Entry point shared by the libFuzzer target http_response_fuzz and the
// replay test HttpResponseFuzzReplay (label http): arbitrary bytes as what a
// server answers, read by the HTTP response through a connection (status
// line, header block, body by length, chunked with extensions and trailers,
// or to the end), delivered in receives whose sizes the input picks.
//
// Input: one option byte (bits 0-5: the size of each receive, 0 meaning all
// at once; bit 6: read the body in pieces of 7 bytes instead of whole; bit
// 7: skip the body instead of reading it), then the bytes. Broken invariants
// trap; refusals are exceptions of the library's classes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "http/QbHttp.h"
#include "http/QbSecureConnection.h"
#include "runtime/CLRClasses.h"

namespace ombrix::fuzz {

namespace httpresponse {

// The input as a transport, in receives of at most `piece` bytes.
class TInputVio : public TNXVio {
public:
  TInputVio(const uint8_t* data, size_t size, size_t piece) : FData(data), FSize(size), FPiece(piece) {}
  void Connect() override { TryConnect(); }
  bool GetConnected() override { return true; }
  bool WaitForData(int32_t) override { return FPos < FSize; }
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override {
    size_t n = std::min(FSize - FPos, static_cast<size_t>(count));
    if (FPiece > 0) n = std::min(n, FPiece);
    if (n == 0) return 0;
    std::memcpy(buffer.data() + offset, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteNoWait(const TBytes&, int32_t, int32_t count) override { return count; }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPiece;
  size_t FPos = 0;
};

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace httpresponse

inline void FuzzHttpResponse(const uint8_t* data, size_t size) {
  using namespace httpresponse;
  if (size == 0) return;
  const uint8_t opt = data[0];
  const size_t piece = opt & 0x3F;
  auto* connection = new TQbSecureConnection();
  TQbSecureConnectionParameters parameters;
  connection->InitVio(parameters, std::make_unique<TInputVio>(data + 1, size - 1, piece));
  connection->Connect(nullptr);
  auto response = std::make_unique<TQbHttpWebResponse>();
  response->SetConnection(connection);  // the response releases it
  try {
    response->RetrieveHeaders(nullptr);
    const int32_t status = response->StatusNumber();
    Check(status >= 0 && status <= 999);
    if (opt & 0x80) {
      response->SkipAll();
    } else if (opt & 0x40) {
      TBytes buffer(7);
      int64_t total = 0;
      for (int32_t n; (n = response->ReadBuffer(buffer, 0, 7)) > 0;) {
        Check(n <= 7);
        total += n;
      }
      Check(total <= static_cast<int64_t>(size));
    } else {
      const TBytes body = response->ReadAsBytes();
      Check(body.size() <= size);
      // A body of known length never goes past it.
      if (!response->Chunked() && response->ContentLength() >= 0)
        Check(static_cast<int64_t>(body.size()) <= response->ContentLength());
    }
  } catch (const Exception&) {
    // Refused: an exception of the library's classes.
  }
}

}  // namespace ombrix::fuzz
