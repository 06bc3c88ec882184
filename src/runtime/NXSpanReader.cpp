/*
 * Slices, copies and checks the variable-length parts of a byte cursor and decides which exception
 * a bad input ends in. Every failure goes through Raise, which climbs the FParent links to the
 * outermost reader, and that reader's Fail picks the exception class.
 */
#include "runtime/NXSpanReader.h"

#include "runtime/CLRClasses.h"

namespace ombrix {

TSpanReader TSpanReader::Sub(size_t n) {
  const uint8_t* p = Take(n);
  TSpanReader sub(p, n, FContext);
  sub.FParent = this;
  return sub;
}

AnsiString TSpanReader::NulTerminated(size_t maxLen) {
  const size_t left = Remaining();
  // One byte more than maxLen is searched, so that a text of full length may still have its NUL:
  // maxLen 4 with 10 bytes left gives a window of 5. Comparing first keeps maxLen + 1 from
  // wrapping.
  const size_t window = maxLen < left ? maxLen + 1 : left;
  const void* nul = window ? std::memchr(FData + FPos, 0, window) : nullptr;
  if (!nul) {
    if (window > maxLen)
      Raise(Format("%s: text longer than %u bytes", {FContext, static_cast<unsigned long long>(maxLen)}));
    Raise(Format("%s truncated: no NUL terminator in the %u bytes left",
                 {FContext, static_cast<unsigned long long>(left)}));
  }
  const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (FData + FPos));
  AnsiString s(reinterpret_cast<const char*>(FData + FPos), len);
  FPos += len + 1;
  return s;
}

TBytes TSpanReader::Rest() {
  TBytes out(FData + FPos, FData + FSize);
  FPos = FSize;
  return out;
}

void TSpanReader::ExpectEnd(const char* what) {
  if (FPos != FSize)
    Raise(Format("%s: %u unexpected bytes after the end",
                 {what ? what : FContext, static_cast<unsigned long long>(FSize - FPos)}));
}

void TSpanReader::Raise(const AnsiString& what) {
  // Sub returns a plain TSpanReader, so without this step a nested failure would bypass the
  // parent's override of Fail.
  if (FParent)
    FParent->Raise(what);
  Fail(what);
  // An override of Fail must not return; if one does, fail all the same.
  throw InvalidDataException(what);
}

void TSpanReader::Fail(const AnsiString& what) { throw InvalidDataException(what); }

void TSpanReader::FailShort(size_t n) {
  Raise(Format("%s truncated: need %u bytes, %u left",
               {FContext, static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(FSize - FPos)}));
}

}  // namespace ombrix
