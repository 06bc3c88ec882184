/*
 * Implements text encodings, string builders, raw memory helpers, a memory stream and a
 * cancellation token. Encoding's public calls cut out a range, run the virtual Encode or Decode
 * and copy the result, with UTF-16 as the meeting point between two encodings. The shared encoding
 * objects are created on first use under a lock and stay until FiniEncodings. Builders and stream
 * keep a length apart from the size of their buffer, so growth is occasional and shortening frees
 * nothing. The token guards its state with one mutex but runs callbacks outside it.
 */
#include "runtime/CLRClasses.h"

#include <algorithm>
#include <atomic>

#include "runtime/NXCodePage.h"

namespace ombrix {

// ---- AggregateException ----

namespace {

WideString JoinMessages(const ExceptionArray& list) {
  WideString msg;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) msg += u"\r\n";
    if (list[i]) msg += list[i]->Message();
  }
  return msg;
}

}  // namespace

// The base class is initialised before the member, so JoinMessages reads the list before std::move
// empties it.
AggregateException::AggregateException(ExceptionArray exceptions)
    : Exception(JoinMessages(exceptions)), FInnerExceptions(std::move(exceptions)) {}

// The list holds unique_ptrs, so each inner exception is cloned and the copy owns its own set.
// Null entries stay null, which keeps the positions.
AggregateException::AggregateException(const AggregateException& other) : Exception(other) {
  for (const auto& e : other.FInnerExceptions) FInnerExceptions.emplace_back(e ? e->Clone() : nullptr);
}

AggregateException& AggregateException::operator=(const AggregateException& other) {
  if (this != &other) {
    // All cloning happens in the local copy, so an exception thrown by it leaves this object as it
    // was.
    AggregateException copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// ---- encodings: helpers ----

namespace {

const char* const kInvalidBufferLength = "Invalid buffer length";

// The part [start, start + count) of a sequence of `size` elements, clamped.
struct TRange {
  size_t Start = 0;
  size_t Count = 0;
};

// Works in 64 bits so that start + count cannot overflow. A negative start loses the part before 0
// instead of shifting the range: start -2, count 5, size 10 gives end 3, so Start 0 and Count 3. A
// range wholly outside gives Start 0 and Count 0.
TRange Clamp(int64_t start, int64_t count, size_t size) {
  if (count <= 0) return {};
  int64_t end = start + count;
  if (start < 0) start = 0;
  if (end > static_cast<int64_t>(size)) end = static_cast<int64_t>(size);
  if (end <= start) return {};
  return {static_cast<size_t>(start), static_cast<size_t>(end - start)};
}

// The room is checked before anything is copied, which is what leaves the caller's array unchanged
// on failure. An empty source still needs a valid byteIndex: 5 in a 4-byte array raises even with
// n = 0.
int32_t PutBytes(const void* src, size_t n, TBytes& bytes, int32_t byteIndex) {
  if (byteIndex < 0 || bytes.size() < static_cast<size_t>(byteIndex) + n) throw Exception(kInvalidBufferLength);
  if (n) std::memcpy(bytes.data() + byteIndex, src, n);
  return static_cast<int32_t>(n);
}

TBytes ToBytes(const AnsiString& s) { return TBytes(s.begin(), s.end()); }

std::string_view ByteView(const TBytes& bytes, int32_t index, int32_t count) {
  const TRange r = Clamp(index, count, bytes.size());
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + r.Start, r.Count);
}

std::u16string_view UnitView(const WideString& s, int32_t charIndex, int32_t charCount) {
  const TRange r = Clamp(static_cast<int64_t>(charIndex) - 1, charCount, s.size());
  return std::u16string_view(s).substr(r.Start, r.Count);
}

struct TEncodings {
  std::mutex Lock;
  // Set last in InitEncodings with release order and read with acquire order in Ready(), so a
  // thread that sees true also sees the finished objects without taking Lock.
  std::atomic<bool> Ready{false};
  std::unique_ptr<ASCIIEncoding> Ascii;
  std::unique_ptr<UnicodeEncoding> Unicode;
  std::unique_ptr<BigEndianUnicodeEncoding> BigEndian;
  std::unique_ptr<UTF8Encoding> Utf8;
  std::unique_ptr<ANSIEncoding> Ansi;
  // Holds pointers rather than objects, so a growing vector does not move encodings already handed
  // out.
  std::vector<std::unique_ptr<CodePageEncoding>> Cache;
};

TEncodings& Shared() {
  static TEncodings e;
  return e;
}

TEncodings& Ready() {
  TEncodings& e = Shared();
  if (!e.Ready.load(std::memory_order_acquire)) InitEncodings();
  return e;
}

}  // namespace

void InitEncodings() {
  TEncodings& e = Shared();
  // Two threads can both see Ready as false; the second gets the lock later and leaves at the
  // check below. The constructors run with Lock held, so nothing they call may come back through
  // Ready(), which would lock the same mutex again.
  std::lock_guard<std::mutex> g(e.Lock);
  if (e.Ready.load(std::memory_order_relaxed)) return;
  e.Ascii = std::make_unique<ASCIIEncoding>();
  e.Unicode = std::make_unique<UnicodeEncoding>();
  e.BigEndian = std::make_unique<BigEndianUnicodeEncoding>();
  e.Utf8 = std::make_unique<UTF8Encoding>();
  e.Ansi = std::make_unique<ANSIEncoding>();
  e.Cache.clear();
  e.Ready.store(true, std::memory_order_release);
}

// Every pointer handed out by the accessors or GetEncoding is invalid after this, so no thread may
// still be using one. A later accessor call builds a new set.
void FiniEncodings() {
  TEncodings& e = Shared();
  std::lock_guard<std::mutex> g(e.Lock);
  e.Ready.store(false, std::memory_order_release);
  e.Ansi.reset();
  e.Ascii.reset();
  e.Unicode.reset();
  e.BigEndian.reset();
  e.Utf8.reset();
  e.Cache.clear();
}

// ---- Encoding ----

TBytes Encoding::GetBytes(const AnsiString& s) const {
  if (FKeepsUtf8) return ToBytes(s);
  return GetBytes(UTF8Decode(s));
}

// Positions mean different things in the two branches. For the text é1, held in UTF-8 as three
// bytes, charIndex 2 is the second byte of é when FKeepsUtf8 is set, but the digit 1 otherwise,
// because the text is first decoded to UTF-16.
int32_t Encoding::GetBytes(const AnsiString& s, int32_t charIndex, int32_t charCount, TBytes& bytes,
                           int32_t byteIndex) const {
  if (charCount < 1) return 0;
  if (!FKeepsUtf8) return GetBytes(UTF8Decode(s), charIndex, charCount, bytes, byteIndex);
  const TRange r = Clamp(static_cast<int64_t>(charIndex) - 1, charCount, s.size());
  return PutBytes(s.data() + r.Start, r.Count, bytes, byteIndex);
}

TBytes Encoding::GetBytes(const WideString& s) const { return ToBytes(Encode(s)); }

int32_t Encoding::GetBytes(const WideString& s, int32_t charIndex, int32_t charCount, TBytes& bytes,
                           int32_t byteIndex) const {
  if (charCount < 1) return 0;
  const AnsiString b = Encode(UnitView(s, charIndex, charCount));
  return PutBytes(b.data(), b.size(), bytes, byteIndex);
}

AnsiString Encoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

AnsiString Encoding::GetAnsiString(const TBytes& bytes, int32_t index, int32_t count) const {
  if (count < 1) return AnsiString();
  if (FKeepsUtf8) return AnsiString(ByteView(bytes, index, count));
  return UTF8Encode(Decode(ByteView(bytes, index, count)));
}

WideString Encoding::GetWideString(const TBytes& bytes) const {
  return GetWideString(bytes, 0, static_cast<int32_t>(bytes.size()));
}

WideString Encoding::GetWideString(const TBytes& bytes, int32_t index, int32_t count) const {
  if (count < 1) return WideString();
  return Decode(ByteView(bytes, index, count));
}

Encoding* Encoding::Default() { return Ready().Utf8.get(); }
Encoding* Encoding::UTF8() { return Ready().Utf8.get(); }
Encoding* Encoding::ASCII() { return Ready().Ascii.get(); }
Encoding* Encoding::ANSI() { return Ready().Ansi.get(); }
Encoding* Encoding::Unicode() { return Ready().Unicode.get(); }
Encoding* Encoding::BigEndianUnicode() { return Ready().BigEndian.get(); }

Encoding* Encoding::GetEncoding(uint32_t codePage) {
  TEncodings& e = Ready();
  switch (codePage) {
    case CP_UTF16LE: return e.Unicode.get();
    case CP_UTF16BE: return e.BigEndian.get();
    case CP_ASCII: return e.Ascii.get();
    case CP_UTF8: return e.Utf8.get();
    default: break;
  }
  // The ANSI object serves the code page its converter converts.
  if (codePage == ANSIEncoding::GetAnsiEncoding().CodePage()) return e.Ansi.get();
  // The lock covers both search and insertion, so two threads asking for the same new code page
  // get one object. If the constructor throws, nothing has been added to the cache.
  std::lock_guard<std::mutex> g(e.Lock);
  for (const auto& c : e.Cache)
    if (c->CodePage() == codePage) return c.get();
  e.Cache.push_back(std::make_unique<CodePageEncoding>(codePage));
  return e.Cache.back().get();
}

TBytes Encoding::Convert(const Encoding* source, const Encoding* destination, const TBytes& bytes) {
  return Convert(source, destination, bytes, 0, static_cast<int32_t>(bytes.size()));
}

// With the same object on both sides the clamped range is copied byte for byte, since a round trip
// through UTF-16 could change bytes that do not decode.
TBytes Encoding::Convert(const Encoding* source, const Encoding* destination, const TBytes& bytes,
                         int32_t index, int32_t count) {
  if (source == destination) {
    const TRange r = Clamp(index, count, bytes.size());
    return TBytes(bytes.begin() + static_cast<ptrdiff_t>(r.Start),
                  bytes.begin() + static_cast<ptrdiff_t>(r.Start + r.Count));
  }
  return destination->GetBytes(source->GetWideString(bytes, index, count));
}

// ---- ANSIEncoding ----
// 8-bit strings at this interface hold UTF-8; the bytes are in the ANSI code
// page of the locale.

ANSIEncoding::ANSIEncoding() { FIsSingleByte = GetAnsiEncoding().IsSingleByte(); }

// The static_cast checks nothing: DetectAnsiEncoding has to return a CodePageEncoding.
const TCodePageConverter& ANSIEncoding::GetAnsiEncoding() {
  return static_cast<CodePageEncoding*>(DetectAnsiEncoding())->Converter();
}

AnsiString ANSIEncoding::Encode(std::u16string_view text) const { return GetAnsiEncoding().FromWide(text); }

WideString ANSIEncoding::Decode(std::string_view bytes) const { return GetAnsiEncoding().ToWide(bytes); }

// ---- UnicodeEncoding ----

AnsiString UnicodeEncoding::Encode(std::u16string_view text) const {
  // Low byte first on any host: the unit 0x20AC becomes AC 20. Surrogate halves are written as two
  // ordinary units.
  AnsiString out(2 * text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

// A trailing odd byte is dropped: 5 bytes give 2 units.
WideString UnicodeEncoding::Decode(std::string_view bytes) const {
  WideString w(bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return w;
}

// ---- BigEndianUnicodeEncoding ----

AnsiString BigEndianUnicodeEncoding::Encode(std::u16string_view text) const {
  // The call names the base class explicitly; an unqualified Encode would call this override
  // again.
  AnsiString out = UnicodeEncoding::Encode(text);
  ConvertBigEndianBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

WideString BigEndianUnicodeEncoding::Decode(std::string_view bytes) const {
  WideString w(bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  return w;
}

// ---- UTF8Encoding ----

AnsiString UTF8Encoding::Encode(std::u16string_view text) const { return UTF8Encode(text); }

WideString UTF8Encoding::Decode(std::string_view bytes) const { return UTF8Decode(bytes); }

// ---- CodePageEncoding ----

CodePageEncoding::CodePageEncoding(uint32_t codePage)
    : FCodePage(codePage), FConverter(std::make_unique<TCodePageConverter>(codePage)) {
  FIsSingleByte = FConverter->IsSingleByte();
}

CodePageEncoding::~CodePageEncoding() = default;

AnsiString CodePageEncoding::Encode(std::u16string_view text) const { return FConverter->FromWide(text); }

WideString CodePageEncoding::Decode(std::string_view bytes) const { return FConverter->ToWide(bytes); }

// ---- string builders ----

template <class C>
TStringBuilderT<C>::TStringBuilderT(int32_t capacity) : FBuffer(static_cast<size_t>(std::max(capacity, 0))) {}

template <class C>
TStringBuilderT<C>::TStringBuilderT(const TString& value, int32_t capacity) : TStringBuilderT(capacity) {
  Append(value);
}

// Adds half the old capacity on top of what is needed, so repeated small appends rarely
// reallocate. With capacity 16, length 10 and n = 8, only 6 are free, so the size becomes 10 + 8 +
// 8 = 26. Pointers into the buffer are invalid afterwards.
template <class C>
void TStringBuilderT<C>::Grow(int32_t n) {
  const int32_t cap = Capacity();
  if (n > 0 && cap - FActualLength < n)
    FBuffer.resize(static_cast<size_t>(FActualLength) + static_cast<size_t>(n) + static_cast<size_t>(cap / 2));
}

// The zero fill is needed because TNoInitAllocator leaves new elements uninitialised, and old text
// can remain behind a length that was shortened earlier.
template <class C>
void TStringBuilderT<C>::SetActualLength(int32_t newLength) {
  if (newLength < 0) newLength = 0;
  const int32_t cap = Capacity();
  if (cap - FActualLength < newLength)
    FBuffer.resize(static_cast<size_t>(newLength) + static_cast<size_t>(FActualLength) + static_cast<size_t>(cap / 2));
  // The characters a longer length adds are zeros.
  if (newLength > FActualLength) std::fill(FBuffer.begin() + FActualLength, FBuffer.begin() + newLength, C(0));
  FActualLength = newLength;
}

template <class C>
void TStringBuilderT<C>::Append(const TString& value) {
  Append(value.data(), static_cast<int32_t>(value.size()));
}

template <class C>
void TStringBuilderT<C>::Append(const TString& value, int32_t start, int32_t count) {
  const TRange r = Clamp(start, count, value.size());
  Append(value.data() + r.Start, static_cast<int32_t>(r.Count));
}

template <class C>
void TStringBuilderT<C>::Append(C value, int32_t repeatCount) {
  if (repeatCount <= 0) return;
  Grow(repeatCount);
  std::fill_n(FBuffer.begin() + FActualLength, repeatCount, value);
  FActualLength += repeatCount;
}

template <class C>
void TStringBuilderT<C>::Append(const TStringBuilderT* value) {
  if (!value || value->FActualLength == 0) return;
  // Appending the builder's own buffer directly would leave the source pointer dangling once Grow
  // reallocates, so the text is copied first.
  if (value == this) {
    const TString copy = ToString();
    Append(copy);
    return;
  }
  Append(value->FBuffer.data(), value->FActualLength);
}

template <class C>
void TStringBuilderT<C>::Insert(int32_t index, const TString& value) {
  const int32_t n = static_cast<int32_t>(value.size());
  if (n == 0) return;
  index = std::clamp(index, 0, FActualLength);
  // Grow comes before p is taken because it may move the buffer. The tail then shifts right by n
  // with memmove, as source and target can overlap.
  Grow(n);
  C* p = FBuffer.data();
  std::memmove(p + index + n, p + index, static_cast<size_t>(FActualLength - index) * sizeof(C));
  std::memcpy(p + index, value.data(), static_cast<size_t>(n) * sizeof(C));
  FActualLength += n;
}

template <class C>
void TStringBuilderT<C>::Replace(const TString& oldValue, const TString& newValue) {
  const int32_t a = static_cast<int32_t>(oldValue.size());
  const int32_t b = static_cast<int32_t>(newValue.size());
  // An empty oldValue would match everywhere and keep the loop from ending.
  if (a == 0) return;
  int32_t pos = 0;
  while (pos + a <= FActualLength) {
    const C* p = FBuffer.data();
    const C* end = p + FActualLength;
    const C* hit = std::search(p + pos, end, oldValue.begin(), oldValue.end());
    if (hit == end) break;
    const int32_t at = static_cast<int32_t>(hit - p);
    if (b <= a) {
      C* q = FBuffer.data();
      std::memcpy(q + at, newValue.data(), static_cast<size_t>(b) * sizeof(C));
      std::memmove(q + at + b, q + at + a, static_cast<size_t>(FActualLength - at - a) * sizeof(C));
      FActualLength -= a - b;
    } else {
      // Grow may move the buffer, so q is taken after it. The tail must move before newValue is
      // written, or it would be overwritten. Replacing b by xyz in abc: at is 1, c moves from 2 to
      // 4, and the length becomes 5.
      Grow(b - a);
      C* q = FBuffer.data();
      std::memmove(q + at + b, q + at + a, static_cast<size_t>(FActualLength - at - a) * sizeof(C));
      std::memcpy(q + at, newValue.data(), static_cast<size_t>(b) * sizeof(C));
      FActualLength += b - a;
    }
    // The search goes on after the inserted text, so replacing a by aa ends instead of matching
    // its own output.
    pos = at + b;
  }
}

template class TStringBuilderT<char>;
template class TStringBuilderT<char16_t>;

void AnsiStringBuilder::Append(const TBytes& value, int32_t offset, int32_t count) {
  const TRange r = Clamp(offset, count, value.size());
  Append(reinterpret_cast<const char*>(value.data()) + r.Start, static_cast<int32_t>(r.Count));
}

// ---- Marshal ----

void* Marshal::AllocHGlobal(size_t size) {
  // malloc(0) may return null, which would look like a failure, so at least one byte is requested.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

// When this throws, the old block is still valid and still belongs to the caller. On success p
// must no longer be used.
void* Marshal::ReAllocHGlobal(void* p, size_t size) {
  void* q = std::realloc(p, size ? size : 1);
  if (!q) throw std::bad_alloc();
  return q;
}

AnsiString Marshal::PtrToStringAnsi(const void* p) {
  return p ? AnsiString(static_cast<const char*>(p)) : AnsiString();
}

AnsiString Marshal::PtrToStringAnsi(const void* p, int32_t len) {
  if (!p || len <= 0) return AnsiString();
  return AnsiString(static_cast<const char*>(p), static_cast<size_t>(len));
}

// Reads 16-bit units until a zero one, so the text must be terminated. memcpy is used because p
// need not be aligned for char16_t.
WideString Marshal::PtrToStringUni(const void* p) {
  if (!p) return WideString();
  WideString s;
  const auto* b = static_cast<const uint8_t*>(p);
  for (;; b += 2) {
    char16_t c;
    std::memcpy(&c, b, 2);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

WideString Marshal::PtrToStringUni(const void* p, int32_t len) {
  if (!p || len <= 0) return WideString();
  WideString s(static_cast<size_t>(len), u'\0');
  std::memcpy(s.data(), p, static_cast<size_t>(len) * 2);
  return s;
}

void Marshal::Copy(const TBytes& source, int32_t startIndex, void* destination, int32_t length) {
  if (length < 1) return;
  std::memcpy(destination, source.data() + startIndex, static_cast<size_t>(length));
}

void Marshal::Copy(const void* source, TBytes& destination, int32_t startIndex, int32_t length) {
  if (length < 1) return;
  std::memcpy(destination.data() + startIndex, source, static_cast<size_t>(length));
}

// The reference added here belongs to the caller, who has to release it.
IUnknownObject* Marshal::GetIUnknownForObject(IUnknownObject* obj) {
  if (obj) obj->AddRef();
  return obj;
}

// ---- MemoryStream ----

MemoryStream::MemoryStream(int32_t capacity) : FBuffer(static_cast<size_t>(std::max(capacity, 0))) {}

void MemoryStream::Close() {
  // Swapping with an empty temporary gives the memory back; clear() would keep it allocated.
  TBytes().swap(FBuffer);
  FPosition = 0;
  FLength = 0;
}

// Grows to the larger of value and one and a half times the capacity: from 100, a length of 101
// gives 150 and a length of 400 gives 400. A smaller value keeps the buffer and leaves FPosition
// where it is, possibly past the new length, where Read returns 0.
void MemoryStream::SetLength(int32_t value) {
  if (value < 0) value = 0;
  const int32_t cap = Capacity();
  if (cap < value) FBuffer.resize(static_cast<size_t>(std::max<int64_t>(value, int64_t(cap) + cap / 2)));
  FLength = value;
}

// Going past the end lengthens the stream, unlike Seek. A negative value is stored as given; Read
// and Write then do nothing, while ReadByte and WriteByte raise.
void MemoryStream::SetPosition(int32_t value) {
  if (FLength < value) SetLength(value);
  FPosition = value;
}

int32_t MemoryStream::Read(TBytes& buffer, int32_t offset, int32_t count) {
  if (offset < 0 || static_cast<size_t>(offset) > buffer.size()) return 0;
  count = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - offset));
  return Read(buffer.data(), offset, count);
}

int32_t MemoryStream::Read(void* buffer, int32_t offset, int32_t count) {
  if (FPosition < 0 || count < 1) return 0;
  const int32_t n = std::min(count, FLength - FPosition);
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, FBuffer.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

uint8_t MemoryStream::ReadByte() {
  if (FPosition < 0 || FPosition >= FLength) throw InvalidDataException("Read beyond the end of the stream");
  return FBuffer[static_cast<size_t>(FPosition++)];
}

// A range that runs past the array is shortened without an error: offset 8 and count 5 in a
// 10-byte array write 2 bytes.
void MemoryStream::Write(const TBytes& buffer, int32_t offset, int32_t count) {
  if (count < 1 || offset < 0 || static_cast<size_t>(offset) >= buffer.size()) return;
  count = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - offset));
  Write(buffer.data(), offset, count);
}

void MemoryStream::Write(const void* buffer, int32_t offset, int32_t count) {
  if (FPosition < 0 || count < 1) return;
  // Computed in 64 bits, so passing the 32-bit limit raises before anything changes. The length
  // grows only when the end lies beyond it, so overwriting in the middle keeps the bytes that
  // follow.
  const int64_t end = int64_t(FPosition) + count;
  if (end > INT32_MAX) throw InvalidOperationException("Memory stream too long");
  if (FLength < end) SetLength(static_cast<int32_t>(end));
  std::memcpy(FBuffer.data() + FPosition, static_cast<const uint8_t*>(buffer) + offset, static_cast<size_t>(count));
  FPosition += count;
}

void MemoryStream::WriteByte(uint8_t value) {
  if (FPosition < 0) throw InvalidOperationException("Negative memory stream position");
  if (FLength < FPosition + 1) SetLength(FPosition + 1);
  FBuffer[static_cast<size_t>(FPosition++)] = value;
}

// With length 10, offset 3 and origin 2 give position 7. An unknown origin keeps the current
// position, apart from the clamping.
int32_t MemoryStream::Seek(int32_t offset, int16_t origin) {
  int64_t pos = FPosition;
  switch (origin) {
    case 0: pos = offset; break;
    case 1: pos += offset; break;
    case 2: pos = int64_t(FLength) - offset; break;
    default: break;
  }
  if (pos > FLength) pos = FLength;
  if (pos < 0) pos = 0;
  FPosition = static_cast<int32_t>(pos);
  return FPosition;
}

// The end is Position, not Length, so seeking back before the call shortens the result.
TBytes MemoryStream::ToArray() const {
  const size_t n = std::min(static_cast<size_t>(std::max(FPosition, 0)), FBuffer.size());
  return TBytes(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(n));
}

// ---- TQbCancellationToken ----

namespace {

const char* const kOperationCanceled = "Operation canceled";

// A copy of a callback's failure: the listed classes keep their class, any
// other becomes the base exception with the same message.
std::unique_ptr<Exception> Recreate(const Exception& e) {
  // Classes are matched by name, so a new exception class needs its own line to survive Cancel
  // with its type. An AggregateException thrown by a callback is not listed: it keeps its joined
  // message but loses its inner list.
  const std::string_view name = e.ClassName();
  if (name == "ArgumentException") return std::make_unique<ArgumentException>(e.Message());
  if (name == "InvalidDataException") return std::make_unique<InvalidDataException>(e.Message());
  if (name == "InvalidOperationException") return std::make_unique<InvalidOperationException>(e.Message());
  if (name == "JSONException") return std::make_unique<JSONException>(e.Message());
  if (name == "OperationCanceledException") return std::make_unique<OperationCanceledException>(e.Message());
  return std::make_unique<Exception>(e.Message());
}

}  // namespace

// Signals the waiters first, then waits for FWaiters to reach 0. The wait releases FLock, which
// the waiters need in order to leave Delay.
TQbCancellationToken::~TQbCancellationToken() {
  std::unique_lock<std::mutex> lock(FLock);
  FDestroying = true;
  FEventSignalled = true;
  FEventCond.notify_all();
  // A thread inside Delay still uses the lock and the conditions.
  FLeaveCond.wait(lock, [this] { return FWaiters == 0; });
}

void TQbCancellationToken::ReInit() {
  std::lock_guard<std::mutex> g(FLock);
  FState = TQbCancellationTokenState::ctsInited;
  FCallbacks.clear();
  FEventSignalled = false;
}

bool TQbCancellationToken::IsCancellationRequested() const {
  std::lock_guard<std::mutex> g(FLock);
  return FState != TQbCancellationTokenState::ctsInited;
}

int TQbCancellationToken::WaiterCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FWaiters;
}

TQbCancellationTokenState TQbCancellationToken::State() const {
  std::lock_guard<std::mutex> g(FLock);
  return FState;
}

void TQbCancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(kOperationCanceled);
}

// State moves from ctsInited to ctsNotifying to ctsCanceled, and a caller that finds it past
// ctsInited returns at once, perhaps while callbacks still run. The callbacks are swapped out
// under FLock but run without it, so they can call methods such as Register without deadlock. A
// callback already taken runs even if Unregister is called for it meanwhile.
void TQbCancellationToken::Cancel() {
  TMethodArray taken;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FState != TQbCancellationTokenState::ctsInited) return;
    FEventSignalled = true;
    FState = TQbCancellationTokenState::ctsNotifying;
    taken.swap(FCallbacks);
  }
  FEventCond.notify_all();
  ExceptionArray failures;
  for (const TMethod& cb : taken) {
    try {
      cb();
    } catch (const Exception& e) {
      failures.push_back(Recreate(e));
    } catch (const std::exception& e) {
      failures.push_back(std::make_unique<Exception>(e.what()));
    }
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FState = TQbCancellationTokenState::ctsCanceled;
  }
  if (!failures.empty()) throw AggregateException(std::move(failures));
}

// Returns normally on timeout and throws on cancellation. Waiting gives up FLock, so Cancel can
// get in, and the predicate filters out spurious wake-ups.
void TQbCancellationToken::Delay(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(FLock);
  if (FState != TQbCancellationTokenState::ctsInited) throw OperationCanceledException(kOperationCanceled);
  ++FWaiters;
  const auto signalled = [this] { return FEventSignalled; };
  bool woken;
  // INFINITE is a marker for no limit, not a duration, so it must not reach wait_for.
  if (milliseconds == INFINITE) {
    FEventCond.wait(lock, signalled);
    woken = true;
  } else {
    woken = FEventCond.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled);
  }
  --FWaiters;
  // Checked before the state, so destruction ends the wait without an exception. FLock is still
  // held at the notify, so the destructor cannot go on until this thread lets go of it.
  if (FDestroying) {
    // The token is being destroyed: leave it without touching it again.
    FLeaveCond.notify_all();
    return;
  }
  if (!woken) return;
  if (FState != TQbCancellationTokenState::ctsInited) throw OperationCanceledException(kOperationCanceled);
  FEventSignalled = false;
}

// Equal callbacks are stored once, so a single Unregister removes them. Once cancellation has
// begun, the callback runs after the lock is released, and what it throws goes straight to the
// caller, not wrapped in an AggregateException.
void TQbCancellationToken::Register(const TMethod& callback) {
  if (!callback) return;
  bool runNow = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FState != TQbCancellationTokenState::ctsInited) {
      runNow = true;
    } else if (std::none_of(FCallbacks.begin(), FCallbacks.end(),
                            [&](const TMethod& m) { return CompareMethods(m, callback); })) {
      FCallbacks.push_back(callback);
    }
  }
  if (runNow) callback();
}

void TQbCancellationToken::Unregister(const TMethod& callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> g(FLock);
  const auto it = std::find_if(FCallbacks.begin(), FCallbacks.end(),
                               [&](const TMethod& m) { return CompareMethods(m, callback); });
  if (it != FCallbacks.end()) FCallbacks.erase(it);
}

}  // namespace ombrix
