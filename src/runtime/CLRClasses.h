// .NET-style helpers that the rest of the system builds on: text encodings,
// string builders, byte and memory helpers, the growable memory stream, the
// cancellation token and the plain exception classes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/NXFunctions.h"
#include "runtime/NXTypes.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

// The kinds of failure that the protocol, HTTP and security code raise.
OMBRIX_DECLARE_EXCEPTION(ArgumentException, Exception);
OMBRIX_DECLARE_EXCEPTION(NotSupportedException, Exception);
OMBRIX_DECLARE_EXCEPTION(InvalidOperationException, Exception);
OMBRIX_DECLARE_EXCEPTION(InvalidDataException, Exception);
OMBRIX_DECLARE_EXCEPTION(JSONException, Exception);
OMBRIX_DECLARE_EXCEPTION(OperationCanceledException, Exception);

using ExceptionArray = std::vector<std::unique_ptr<Exception>>;

// The failures of several operations at once, in their order; the message is
// their messages joined by CR LF.
class AggregateException : public Exception {
public:
  using Exception::Exception;
  AggregateException() = default;
  explicit AggregateException(ExceptionArray exceptions);
  AggregateException(const AggregateException& other);
  AggregateException& operator=(const AggregateException& other);
  AggregateException(AggregateException&&) = default;
  AggregateException& operator=(AggregateException&&) = default;
  ~AggregateException() override = default;
  const char* ClassName() const noexcept override { return "AggregateException"; }
  Exception* Clone() const override { return new AggregateException(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
  const ExceptionArray& InnerExceptions() const { return FInnerExceptions; }

private:
  ExceptionArray FInnerExceptions;
};

class TCodePageConverter;

// ---- text encodings ----
//
// Conversions between byte arrays and the two string kinds. 8-bit strings
// given to and returned by the encodings hold UTF-8. CharIndex is a 1-based
// position in a string; ByteIndex and Index are 0-based byte offsets; counts
// below 1 produce nothing. Operations that write into a caller's array raise
// "Invalid buffer length" when it is too short, leaving it unchanged. The
// shared objects live from InitEncodings to FiniEncodings; nobody frees them.
class Encoding {
public:
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  bool IsSingleByte() const { return FIsSingleByte; }

  TBytes GetBytes(const AnsiString& s) const;
  int32_t GetBytes(const AnsiString& s, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const;
  TBytes GetBytes(const WideString& s) const;
  int32_t GetBytes(const WideString& s, int32_t charIndex, int32_t charCount, TBytes& bytes,
                   int32_t byteIndex) const;
  AnsiString GetAnsiString(const TBytes& bytes) const;
  AnsiString GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const;
  WideString GetWideString(const TBytes& bytes) const;
  WideString GetWideString(const TBytes& bytes, int32_t index, int32_t count) const;
  virtual int32_t GetMaxByteCount(int32_t charCount) const { return charCount; }
  virtual int32_t GetMaxCharCount(int32_t byteCount) const { return byteCount; }

  AnsiString GetString(const TBytes& bytes) const { return GetAnsiString(bytes); }
  AnsiString GetString(const TBytes& bytes, int32_t index, int32_t count) const {
    return GetAnsiString(bytes, index, count);
  }

  static Encoding* Default();
  static Encoding* UTF8();
  static Encoding* ASCII();
  static Encoding* ANSI();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  // The encoding of a code page; cached, never freed by the caller. Raises
  // NotSupportedException for a code page the platform cannot convert.
  static Encoding* GetEncoding(uint32_t codePage);
  static TBytes Convert(const Encoding* source, const Encoding* destination, const TBytes& bytes);
  static TBytes Convert(const Encoding* source, const Encoding* destination, const TBytes& bytes,
                        int32_t index, int32_t count);

protected:
  Encoding() = default;
  // The two conversions each encoding supplies; the calls above slice,
  // check and copy around them.
  virtual AnsiString Encode(std::u16string_view text) const = 0;
  virtual WideString Decode(std::string_view bytes) const = 0;
  bool FIsSingleByte = false;
  // The byte form is UTF-8 itself: 8-bit strings go in and out unchanged
  // (bytes that are not UTF-8 included), and positions in them count bytes.
  bool FKeepsUtf8 = false;
};

class ANSIEncoding : public Encoding {
public:
  ANSIEncoding();
  static const TCodePageConverter& GetAnsiEncoding();

protected:
  AnsiString Encode(std::u16string_view text) const override;
  WideString Decode(std::string_view bytes) const override;
};

class ASCIIEncoding : public ANSIEncoding {
public:
  ASCIIEncoding() { FIsSingleByte = true; }
};

class UnicodeEncoding : public Encoding {
public:
  UnicodeEncoding() = default;
  int32_t GetMaxByteCount(int32_t charCount) const override { return 2 * charCount; }
  int32_t GetMaxCharCount(int32_t byteCount) const override { return byteCount / 2; }

protected:
  AnsiString Encode(std::u16string_view text) const override;
  WideString Decode(std::string_view bytes) const override;
};

class BigEndianUnicodeEncoding : public UnicodeEncoding {
public:
  BigEndianUnicodeEncoding() = default;

protected:
  AnsiString Encode(std::u16string_view text) const override;
  WideString Decode(std::string_view bytes) const override;
};

class UTF8Encoding : public Encoding {
public:
  UTF8Encoding() { FKeepsUtf8 = true; }
  int32_t GetMaxByteCount(int32_t charCount) const override { return 3 * charCount; }

protected:
  AnsiString Encode(std::u16string_view text) const override;
  WideString Decode(std::string_view bytes) const override;
};

class CodePageEncoding : public Encoding {
public:
  explicit CodePageEncoding(uint32_t codePage);
  ~CodePageEncoding() override;
  uint32_t CodePage() const { return FCodePage; }
  const TCodePageConverter& Converter() const { return *FConverter; }

protected:
  AnsiString Encode(std::u16string_view text) const override;
  WideString Decode(std::string_view bytes) const override;

private:
  uint32_t FCodePage;
  std::unique_ptr<TCodePageConverter> FConverter;
};

// Module start and end of the encodings: the shared objects and the cache.
void InitEncodings();
void FiniEncodings();

// ---- string builders ----
//
// Growable text buffers. Counts and indexes are in characters of the
// builder's kind (bytes, or UTF-16 code units). Ranges outside the text or
// the source are clamped to what exists; nothing outside is read or written.
// Allocator whose elements made without a value are left uninitialised:
// a buffer grown for bytes that are written at once is never zero-filled.
template <class T>
struct TNoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TNoInitAllocator<U>;
  };
  TNoInitAllocator() = default;
  template <class U>
  TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class C>
class TStringBuilderT {
public:
  using TString = std::basic_string<C>;
  explicit TStringBuilderT(int32_t capacity = 16);
  TStringBuilderT(const TString& value, int32_t capacity);

  int32_t ActualLength() const { return FActualLength; }
  int32_t Capacity() const { return static_cast<int32_t>(FBuffer.size()); }
  void SetActualLength(int32_t newLength);
  C GetChar(int32_t index) const {
    return (index < 0 || index >= FActualLength) ? C(0) : FBuffer[static_cast<size_t>(index)];
  }
  void Append(const TString& value);
  void Append(const TString& value, int32_t start, int32_t count);
  // The two appends every other one comes to: inline, the growth not.
  void Append(const C* value, int32_t count) {
    if (!value || count <= 0) return;
    if (Capacity() - FActualLength < count) Grow(count);
    std::memcpy(FBuffer.data() + FActualLength, value, static_cast<size_t>(count) * sizeof(C));
    FActualLength += count;
  }
  void Append(C value) {
    if (Capacity() == FActualLength) Grow(1);
    FBuffer[static_cast<size_t>(FActualLength++)] = value;
  }
  void Append(C value, int32_t repeatCount);
  void Append(const TStringBuilderT* value);
  // Room for n characters past the length, written in place from the
  // pointer given (valid until the next growth); Written then sets the
  // length to where the writing ended (a pointer into that room).
  C* Room(int32_t n) {
    if (Capacity() - FActualLength < n) Grow(n);
    return FBuffer.data() + FActualLength;
  }
  void Written(const C* end) { FActualLength = static_cast<int32_t>(end - FBuffer.data()); }
  void Insert(int32_t index, const TString& value);
  void Replace(const TString& oldValue, const TString& newValue);
  TString ToString() const { return TString(FBuffer.data(), static_cast<size_t>(FActualLength)); }
  // The characters in place; valid until the next growth.
  C* Data() { return FBuffer.data(); }

private:
  void Grow(int32_t n);
  std::vector<C, TNoInitAllocator<C>> FBuffer;
  int32_t FActualLength = 0;
};

class AnsiStringBuilder : public TStringBuilderT<char> {
public:
  using TStringBuilderT<char>::TStringBuilderT;
  using TStringBuilderT<char>::Append;
  // Count bytes of the array from offset, as characters.
  void Append(const TBytes& value, int32_t offset, int32_t count);
};

class WideStringBuilder : public TStringBuilderT<char16_t> {
public:
  using TStringBuilderT<char16_t>::TStringBuilderT;
};

extern template class TStringBuilderT<char>;
extern template class TStringBuilderT<char16_t>;

// ---- byte helpers (no range checks: callers pass valid ranges) ----

class BitConverter {
public:
  static TBytes GetBytes(uint16_t v) { return Raw(&v, sizeof v); }
  static TBytes GetBytes(uint32_t v) { return Raw(&v, sizeof v); }
  static TBytes GetBytes(int64_t v) { return Raw(&v, sizeof v); }
  static TBytes GetBytes(double v) { return Raw(&v, sizeof v); }
  static TBytes GetBytes(float v) { return Raw(&v, sizeof v); }
  static int64_t DoubleToInt64Bits(double v) { return Load<int64_t>(&v); }
  static double Int64BitsToDouble(int64_t v) { return Load<double>(&v); }
  static int16_t ToInt16(const TBytes& b, int32_t i) { return Load<int16_t>(b.data() + i); }
  static uint16_t ToUInt16(const TBytes& b, int32_t i) { return Load<uint16_t>(b.data() + i); }
  static int32_t ToInt32(const TBytes& b, int32_t i) { return Load<int32_t>(b.data() + i); }
  static uint32_t ToUInt32(const TBytes& b, int32_t i) { return Load<uint32_t>(b.data() + i); }
  static int64_t ToInt64(const TBytes& b, int32_t i) { return Load<int64_t>(b.data() + i); }
  static float ToSingle(const TBytes& b, int32_t i) { return Load<float>(b.data() + i); }
  static double ToDouble(const TBytes& b, int32_t i) { return Load<double>(b.data() + i); }
  static uint16_t ToUInt16(const char* p, int32_t i) { return Load<uint16_t>(p + i); }
  static int32_t ToInt32(const char* p, int32_t i) { return Load<int32_t>(p + i); }
  static int64_t ToInt64(const char* p, int32_t i) { return Load<int64_t>(p + i); }
  static double ToDouble(const char* p, int32_t i) { return Load<double>(p + i); }
  static constexpr bool IsLittleEndian() { return true; }

private:
  static TBytes Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return TBytes(b, b + n);
  }
  template <class T>
  static T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

// A reference-counted object whose count Marshal can change.
class IUnknownObject {
public:
  virtual ~IUnknownObject() = default;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
};

class Marshal {
public:
  static void* AllocHGlobal(size_t size);
  static void* ReAllocHGlobal(void* p, size_t size);
  static void FreeHGlobal(void* p) { std::free(p); }
  static void FreeCoTaskMem(void*) {}

#define OMBRIX_MARSHAL_RW(Name, T)                                                         \
  static T Read##Name(const void* p) { return Load<T>(p); }                                \
  static T Read##Name(const void* p, int32_t ofs) { return Load<T>(Off(p, ofs)); }         \
  static void Write##Name(void* p, T v) { std::memcpy(p, &v, sizeof v); }                  \
  static void Write##Name(void* p, int32_t ofs, T v) { std::memcpy(Off(p, ofs), &v, sizeof v); }
  OMBRIX_MARSHAL_RW(Int8, int8_t)
  OMBRIX_MARSHAL_RW(Byte, uint8_t)
  OMBRIX_MARSHAL_RW(Int16, int16_t)
  OMBRIX_MARSHAL_RW(UInt16, uint16_t)
  OMBRIX_MARSHAL_RW(Int32, int32_t)
  OMBRIX_MARSHAL_RW(UInt32, uint32_t)
  OMBRIX_MARSHAL_RW(Int64, int64_t)
  OMBRIX_MARSHAL_RW(UInt64, uint64_t)
  OMBRIX_MARSHAL_RW(NativeInt, intptr_t)
  OMBRIX_MARSHAL_RW(NativeUInt, uintptr_t)
  OMBRIX_MARSHAL_RW(IntPtr, void*)
  OMBRIX_MARSHAL_RW(Double, double)
#undef OMBRIX_MARSHAL_RW

  static AnsiString PtrToStringAnsi(const void* p);
  static AnsiString PtrToStringAnsi(const void* p, int32_t len);
  static WideString PtrToStringUni(const void* p);
  static WideString PtrToStringUni(const void* p, int32_t len);
  // The address of the string's own first character (of a shared empty text
  // when s is empty); nothing is copied. Never pass it to FreeHGlobal.
  static const char* StringToHGlobalAnsi(const AnsiString& s) { return s.c_str(); }
  static const char16_t* StringToHGlobalUni(const WideString& s) { return s.c_str(); }
  static void Copy(const TBytes& source, int32_t startIndex, void* destination, int32_t length);
  static void Copy(const void* source, TBytes& destination, int32_t startIndex, int32_t length);
  static IUnknownObject* GetIUnknownForObject(IUnknownObject* obj);
  static int32_t AddRef(IUnknownObject* p) { return p->AddRef(); }
  static int32_t Release(IUnknownObject* p) { return p->Release(); }

private:
  static const void* Off(const void* p, int32_t o) { return static_cast<const uint8_t*>(p) + o; }
  static void* Off(void* p, int32_t o) { return static_cast<uint8_t*>(p) + o; }
  template <class T>
  static T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

class Buffer {
public:
  // Copies count bytes between arrays at byte offsets; overlap is allowed.
  // The element type of either array does not matter (32-bit word arrays and
  // byte arrays).
  template <class S, class D>
  static void BlockCopy(const std::vector<S>& src, int32_t srcOffset, std::vector<D>& dst, int32_t dstOffset,
                        int32_t count) {
    static_assert(sizeof(S) == 1 || sizeof(S) == 4, "byte or 32-bit word arrays");
    static_assert(sizeof(D) == 1 || sizeof(D) == 4, "byte or 32-bit word arrays");
    if (count <= 0) return;
    std::memmove(reinterpret_cast<uint8_t*>(dst.data()) + dstOffset,
                 reinterpret_cast<const uint8_t*>(src.data()) + srcOffset, static_cast<size_t>(count));
  }
  static uint8_t GetByte(const void* p, int32_t index) { return static_cast<const uint8_t*>(p)[index]; }
  static void SetByte(void* p, int32_t index, uint8_t value) { static_cast<uint8_t*>(p)[index] = value; }
};

// ---- memory stream ----

// A growable byte buffer: the packet layer receives into it or composes in
// it. Length is the number of valid bytes; the buffer's size is the capacity.
class MemoryStream {
public:
  explicit MemoryStream(int32_t capacity = 0);
  void Close();
  int32_t Position() const { return FPosition; }
  int32_t Length() const { return FLength; }
  int32_t Capacity() const { return static_cast<int32_t>(FBuffer.size()); }
  void SetLength(int32_t value);
  void SetPosition(int32_t value);
  int32_t Read(TBytes& buffer, int32_t offset, int32_t count);
  int32_t Read(void* buffer, int32_t offset, int32_t count);
  // The byte at Position (Position advances). Raises InvalidDataException at
  // or past Length or at a negative Position; nothing outside is touched.
  uint8_t ReadByte();
  void Write(const TBytes& buffer, int32_t offset, int32_t count);
  void Write(const void* buffer, int32_t offset, int32_t count);
  void WriteByte(uint8_t value);
  // origin 0: from the beginning; 1: from the position; 2: Length - offset.
  // The result is clamped to 0..Length; Seek never grows the stream.
  int32_t Seek(int32_t offset, int16_t origin);
  uint8_t* GetBuffer() { return FBuffer.data(); }
  // The first Position bytes.
  TBytes ToArray() const;

private:
  TBytes FBuffer;
  int32_t FPosition = 0;
  int32_t FLength = 0;
};

// ---- cancellation token ----

enum class TQbCancellationTokenState : uint8_t { ctsInited, ctsNotifying, ctsCanceled };

// Lets one thread cancel work that another runs: the worker registers
// callbacks, polls or waits with Delay; the canceller calls Cancel.
// Destroying the token wakes a thread waiting in Delay and waits until that
// thread has left the token.
class TQbCancellationToken {
public:
  TQbCancellationToken() = default;
  ~TQbCancellationToken();
  TQbCancellationToken(const TQbCancellationToken&) = delete;
  TQbCancellationToken& operator=(const TQbCancellationToken&) = delete;

  void ReInit();
  bool CanBeCanceled() const { return true; }
  // Runs every registered callback once; a second Cancel does nothing. Raises
  // AggregateException with the callbacks' failures after all have run.
  void Cancel();
  bool IsCancellationRequested() const;
  TQbCancellationTokenState State() const;
  void ThrowIfCancellationRequested() const;
  // Waits at most ms milliseconds; raises OperationCanceledException when
  // the token is or gets canceled.
  void Delay(uint32_t milliseconds);
  // A callback registered after Cancel runs at once on this thread.
  void Register(const TMethod& callback);
  void Unregister(const TMethod& callback);
  // The number of threads waiting in Delay now.
  int WaiterCount() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FEventCond;
  std::condition_variable FLeaveCond;
  TQbCancellationTokenState FState = TQbCancellationTokenState::ctsInited;
  bool FEventSignalled = false;
  bool FDestroying = false;
  int FWaiters = 0;
  TMethodArray FCallbacks;
};

}  // namespace ombrix
