// General functions: text and character-set helpers, the conversions between
// the locale's 8-bit text, UTF-8 and UTF-16, hashing, pointer arithmetic,
// events, threads, class-membership tests and the module's own path.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class Encoding;

OMBRIX_DECLARE_EXCEPTION(EArgumentException, Exception);
OMBRIX_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
// A failed internal consistency check; the message names the module and line.
OMBRIX_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// Raises EAssertionFailed "Assertion failure (<module>, line <line>)".
[[noreturn]] void AssertionFailed(const char* module, int line);

using TSysCharSet = std::bitset<256>;
TSysCharSet MakeCharSet(std::string_view chars);

// ---- strings ----
AnsiString LeftStr(const AnsiString& s, int32_t n);
WideString LeftStr(const WideString& s, int32_t n);
AnsiString RightStr(const AnsiString& s, int32_t n);
WideString RightStr(const WideString& s, int32_t n);
// 1-based position of subStr in s at or after offset; 0 when none.
int32_t PosEx(const AnsiString& subStr, const AnsiString& s, int32_t offset = 1);
int32_t PosEx(const WideString& subStr, const WideString& s, int32_t offset = 1);
AnsiString AnsiDequotedStr(const AnsiString& s, char quote);
WideString AnsiDequotedStr(const WideString& s, char16_t quote);
int32_t IndexStr(const AnsiString& s, const std::vector<AnsiString>& values);
int32_t IndexStr(const WideString& s, const std::vector<WideString>& values);
void AssignStrings(const TStringList& source, TStringList& dest);
AnsiString StringOfChar(char ch, int32_t count);
WideString StringOfChar(char16_t ch, int32_t count);
inline bool CharInSet(char ch, const TSysCharSet& set) { return set.test(static_cast<uint8_t>(ch)); }
std::vector<AnsiString> SplitString(const AnsiString& s, const AnsiString& delimiters);
std::vector<WideString> SplitString(const WideString& s, const WideString& delimiters);
AnsiString ExtractFirstWord(AnsiString& s, const AnsiString& separator);
WideString ExtractFirstWord(WideString& s, const WideString& separator);
AnsiString GetFirstWord(const AnsiString& s, const AnsiString& separator);
WideString GetFirstWord(const WideString& s, const WideString& separator);
// A valid signed 64-bit integer text: optional sign, then digits only.
bool IsNumeric(const AnsiString& s);
bool IsNumeric(const WideString& s);
inline int32_t LengthA(const AnsiString& s) { return static_cast<int32_t>(s.size()); }
void SetLengthA(AnsiString& s, int32_t len);
// The 1-based index after the character at index, honouring the lead bytes of
// a multi-byte default code page.
int32_t NextCharIndex(const AnsiString& s, int32_t index);
// The code of the 8-bit character at the 1-based index.
int32_t ConvertToUTF32(const AnsiString& s, int32_t index, int32_t& charLength);

// ---- encodings ----
// The code page of a locale identifier ("en_US", "ru_RU.UTF-8", "zh_TW").
uint32_t LocaleCodePage(const AnsiString& localeId);
// The encoding of the environment locale's code page, made once.
Encoding* DetectAnsiEncoding();
AnsiString AnsiToUTF8(const AnsiString& s);
AnsiString UTF8ToAnsi(const AnsiString& s);
inline AnsiString UTF8Encode(std::u16string_view ws) { return WideToUtf8(ws); }
inline WideString UTF8Decode(std::string_view s) { return Utf8ToWide(s); }
// Converts sourceChars UTF-16 units into at most maxDestBytes bytes including a
// terminating 0; a character that does not fit whole is not written. Returns
// the bytes written including the terminator (dest nullptr: the bytes needed).
int32_t UnicodeToUTF8(char* dest, int32_t maxDestBytes, const char16_t* source, int32_t sourceChars);
// The same without a terminator: the room is used to the last byte; a last
// character that does not fit becomes "?" when one byte is left.
int32_t UnicodeToUTF8WoT(char* dest, int32_t maxDestBytes, const char16_t* source, int32_t sourceChars);
// UTF-8 bytes to at most maxDestChars UTF-16 units, no terminator; a character
// that does not fit whole is left out. dest nullptr: the units needed.
int32_t UTF8ToUnicodeWoT(char16_t* dest, int32_t maxDestChars, const char* source, int32_t sourceBytes);
int32_t DetectUTF8LastChar(const uint8_t* buf, int32_t len);
// Bytes at the end of buf that belong to an unfinished UTF-8 sequence.
int32_t DetectUTF8LastBrockenChar(const uint8_t* buf, int32_t len);
void ConvertBigEndianBuffer(void* buf, int32_t count);
void ConvertBigEndianBuffer(const void* source, void* dest, int32_t count);

// ---- hashing, pointers, bytes ----
int32_t BobJenkinsHash(const void* data, int32_t len, int32_t initData);
int32_t BobJenkinsHashStr(const AnsiString& s, int32_t initData);
int32_t BobJenkinsHashAStr(const AnsiString& s, int32_t initData);
int32_t BobJenkinsHashWStr(const WideString& s, int32_t initData);
inline void* PtrOffset(void* p, intptr_t offset) { return static_cast<uint8_t*>(p) + offset; }
inline const void* PtrOffset(const void* p, intptr_t offset) { return static_cast<const uint8_t*>(p) + offset; }
inline intptr_t PtrSubstract(const void* p1, const void* p2) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(p1) - reinterpret_cast<uintptr_t>(p2));
}
int32_t PtrCompare(const void* p1, const void* p2);
int32_t PtrCompare(const void* p1, int32_t offset1, const void* p2, int32_t offset2);
int32_t PtrCompare(const void* p1, int64_t offset1, const void* p2, int64_t offset2);
inline uint32_t SwapCardinal(uint32_t v) { return __builtin_bswap32(v); }
bool ByteInSet(uint8_t b, const TBytes& bytes);
int32_t GetMaxDevider(int32_t value, int32_t limit);

// The error code of the last failed socket call of this thread.
int32_t GetSocketError();

// ---- events and threads ----
std::unique_ptr<TEvent> CreateEvent(bool initialState);
using TThreadID = pid_t;
TThreadID GetCurrentThreadId();
bool IsMainThread();
bool IsThread(TThreadID threadId);

// A method reference: the code and the object it runs on; two references are
// equal when both are the same.
struct TMethod {
  void (*Code)(void* data) = nullptr;
  void* Data = nullptr;

  void operator()() const { Code(Data); }
  explicit operator bool() const { return Code != nullptr; }
  // The method m of obj: TMethod::Of<&TWorker::Cancel>(worker).
  template <auto M, class C>
  static TMethod Of(C* obj) {
    return TMethod{&Thunk<M, C>, obj};
  }

private:
  template <auto M, class C>
  static void Thunk(void* data) {
    (static_cast<C*>(data)->*M)();
  }
};
using TMethodArray = std::vector<TMethod>;
inline bool CompareMethods(const TMethod& m1, const TMethod& m2) {
  return m1.Code == m2.Code && m1.Data == m2.Data;
}

// A driver has no main loop: "main-thread synchronisation" runs the call on
// the calling thread, which waits for it as the platform's form would.
class TFakeThread {
public:
  static void Synchronize(const std::function<void()>& method);
};
void SynchronizeWithMainThread(const std::function<void()>& proc);
void SynchronizeWithMainThread(const TMethod& method);

// ---- class-membership tests ----
// The record of a class in a hierarchy whose instances answer ClassType():
// its exact name and its parent (nullptr at the root). A hierarchy's own
// metaclass struct may derive from it.
struct TClassRef {
  const char* Name;
  const TClassRef* Parent;
};
class TClassObject {
public:
  virtual ~TClassObject() = default;
  virtual const TClassRef* ClassType() const = 0;
};
bool GetIsClass(const TClassObject* obj, const TClassRef* cls);
bool GetIsClassByName(const TClassObject* obj, const TClassRef* cls);
bool GetIsClassByName(const TClassObject* obj, std::string_view className);
// The membership test that other modules call; set at module start.
using TIsClassFunc = bool (*)(const TClassObject* obj, const TClassRef* cls);
extern TIsClassFunc IsClass;

// The file name and the directory (with a trailing "/") of the module that
// holds this code; empty when the loader does not know it.
AnsiString DetectLibraryName();
AnsiString DetectLibraryPath();

// Module start and end (called by the runtime start-up in order).
void InitNXFunctions();
void FiniNXFunctions();

}  // namespace ombrix
