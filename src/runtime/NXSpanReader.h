// The one checked reader for bytes that come from outside the process
// (packets, rows, DER, records, key files, HTTP). Every read checks what is
// left before touching memory; a short read calls Fail, which throws
// InvalidDataException unless a subsystem's reader throws its own exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/NXSysUtils.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

class TSpanReader {
public:
  // `context` names the data in failure messages ("TLS record", "row").
  // It must outlive the reader (normally a string literal).
  TSpanReader(const uint8_t* data, size_t size, const char* context = "data") noexcept
      : FData(data), FSize(data ? size : 0), FContext(context ? context : "data") {}
  explicit TSpanReader(const TBytes& bytes, const char* context = "data") noexcept
      : TSpanReader(bytes.data(), bytes.size(), context) {}
  // A reader over a temporary array would outlive its bytes.
  explicit TSpanReader(TBytes&& bytes, const char* context = "data") = delete;
  TSpanReader(const TSpanReader&) = default;
  TSpanReader& operator=(const TSpanReader&) = default;
  virtual ~TSpanReader() = default;

  size_t Position() const noexcept { return FPos; }
  size_t Size() const noexcept { return FSize; }
  size_t Remaining() const noexcept { return FSize - FPos; }
  bool AtEnd() const noexcept { return FPos == FSize; }
  const char* Context() const noexcept { return FContext; }
  // The unread bytes, without consuming them.
  const uint8_t* Current() const noexcept { return FData + FPos; }

  uint8_t U8() {
    Need(1);
    return FData[FPos++];
  }
  uint16_t U16LE() { return LoadLE<uint16_t>(Take(2)); }
  uint32_t U24LE() {
    const uint8_t* p = Take(3);
    return LoadLE<uint16_t>(p) | (static_cast<uint32_t>(p[2]) << 16);
  }
  uint32_t U32LE() { return LoadLE<uint32_t>(Take(4)); }
  uint64_t U64LE() { return LoadLE<uint64_t>(Take(8)); }
  uint16_t U16BE() { return LoadBE<uint16_t>(Take(2)); }
  uint32_t U32BE() { return LoadBE<uint32_t>(Take(4)); }
  uint64_t U64BE() { return LoadBE<uint64_t>(Take(8)); }

  // The next n bytes in place (valid as long as the underlying data); advances.
  const uint8_t* Bytes(size_t n) { return Take(n); }
  // A copy of the next n bytes; advances.
  TBytes Copy(size_t n) {
    const uint8_t* p = Take(n);
    return TBytes(p, p + n);
  }
  void Skip(size_t n) { Take(n); }
  // A reader over the next n bytes, for a nested structure; advances past them.
  // Its failures go to this reader's Fail, so this reader must outlive it.
  TSpanReader Sub(size_t n);
  // Bytes up to a NUL terminator, which is consumed but not returned. The text
  // may hold at most maxLen bytes before the NUL; a missing NUL fails.
  AnsiString NulTerminated(size_t maxLen);
  // All unread bytes; the reader is then at its end.
  TBytes Rest();
  // Fails when bytes are left over after a complete structure.
  void ExpectEnd(const char* what = nullptr);

  // Raises the failure for `what` through Fail; never returns even when an
  // override of Fail does.
  [[noreturn]] void Raise(const AnsiString& what);

protected:
  // Called with a precise message for every failure. The default throws
  // InvalidDataException; subsystems override it to throw their own class.
  [[noreturn]] virtual void Fail(const AnsiString& what);

private:
  void Need(size_t n) {
    if (n > FSize - FPos) FailShort(n);
  }
  const uint8_t* Take(size_t n) {
    Need(n);
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
  }
  [[noreturn]] void FailShort(size_t n);

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  const char* FContext;
  TSpanReader* FParent = nullptr;
};

}  // namespace ombrix
