// Memory and string utilities on the record store's and the converters' hot
// paths: raw copies, NUL-terminated UTF-16 helpers, trimming of fixed-width
// fields, locale collation, hexadecimal conversion, byte-order reversal and
// the pass-through helpers that keep one calling pattern for handles and
// boxed values. No state, no locks; ranges are the caller's to get right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// ---- memory and byte arrays ----
inline void CopyBuffer(const void* source, void* dest, int32_t count) {
  if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}
// count bytes of the characters of s (count <= the string's size in bytes).
void CopyBufferAnsi(const AnsiString& s, void* dest, int32_t count);
void CopyBufferUni(const WideString& s, void* dest, int32_t count);
TBytes BytesOf(const void* p, int32_t len);
inline void FillChar(void* p, int32_t count, uint8_t value) {
  if (count > 0) std::memset(p, value, static_cast<size_t>(count));
}
TBytes DynArrayCreate(const TBytes& source);
// The characters up to the first NUL (all when there is none) as bytes.
TBytes DynArrayCreate(const std::vector<char>& source);
void ArrayCopy(const TBytes& source, int32_t sourceIndex, TBytes& dest, int32_t destIndex, int32_t count);

// ---- pass-through helpers ----
inline void* AllocGCHandle(void* obj, bool /*pinned*/ = false) { return obj; }
inline void* GetGCHandleTarget(void* handle) { return handle; }
inline void* GetAddrOfPinnedObject(void* handle) { return handle; }
inline void FreeGCHandle(void* /*handle*/) {}
inline void FreeString(const void* /*p*/) {}
template <class T>
inline void PtrToOrdinal(const void* /*p*/, T& /*value*/) {}
template <class T>
inline T& AllocOrdinal(T& value) { return value; }
template <class T>
inline T& OrdinalToPtr(T& value) { return value; }
inline void FreeOrdinal(void* /*p*/) {}
// A new 8-byte block whatever size is asked; free it with FreeValueBuffer.
void* AllocValueBuffer(int32_t size);
void FreeValueBuffer(void* p);

// ---- NUL-terminated UTF-16 text ----
char16_t* StrCopyW(char16_t* dest, const char16_t* source);
// Copies until a NUL or maxLen units, then writes a NUL (dest holds maxLen + 1).
char16_t* StrLCopyW(char16_t* dest, const char16_t* source, int32_t maxLen);
int32_t StrLenW(const char16_t* p);

// ---- trimming of fixed-width fields (blank and NUL are trimmed) ----
// Writes a NUL after the last significant byte of the first len bytes (the
// buffer holds len + 1) and returns the number of bytes before it.
int32_t StrTrim(char* p, int32_t len);
// The bytes up to the last significant one; len -1: up to the first NUL.
AnsiString StrTrimmed(const char* p, int32_t len);
int32_t StrTrimW(char16_t* p, int32_t len);
WideString StrTrimmedW(const char16_t* p, int32_t len);

// ---- locale collation (negative, 0 or positive) ----
int32_t AnsiStrCompWS(const WideString& s1, const WideString& s2);
int32_t AnsiStrICompWS(const WideString& s1, const WideString& s2);
int32_t AnsiStrLCompWS(const WideString& s1, const WideString& s2, int32_t maxLen);
int32_t AnsiStrLICompWS(const WideString& s1, const WideString& s2, int32_t maxLen);
int32_t AnsiStrCompS(const char* p1, const char* p2);
int32_t AnsiStrICompS(const char* p1, const char* p2);
int32_t AnsiCompareStrS(const AnsiString& s1, const AnsiString& s2);
int32_t AnsiCompareTextS(const AnsiString& s1, const AnsiString& s2);
// The form AnsiCompareTextS compares: the text as wide characters in the
// locale's upper case. Texts with equal keys compare equal.
std::wstring AnsiTextKeyS(const AnsiString& s);

// ---- hexadecimal ----
// 2 * count upper-case digits, no NUL.
void BinToHexA(const uint8_t* data, char* text, int32_t count);
void BinToHexW(const uint8_t* data, char16_t* text, int32_t count);
// Converts up to count character pairs; stops at the first pair with a
// character outside "0".."f" and returns the number of bytes written, which
// callers compare with the count they expect.
int32_t HexToBinA(const char* text, uint8_t* data, int32_t count);
int32_t HexToBinW(const char16_t* text, uint8_t* data, int32_t count);

// ---- byte order ----
inline uint16_t Reverse2(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Reverse4(uint32_t v) { return __builtin_bswap32(v); }
inline int64_t Reverse8(int64_t v) { return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v))); }

}  // namespace ombrix
