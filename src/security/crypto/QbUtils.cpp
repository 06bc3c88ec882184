/*
 * General helpers for the library: owning object lists and text-backed collections, string, URL
 * and time functions, line reading, Base32, a re-entrant semaphore and the Diffie-Hellman primes.
 * Most stand alone. The process-wide state is the default logger and the table of primes:
 * InitQbUtils creates both and FiniQbUtils frees them, while the primes are also built on first
 * use. A mutex guards filling and clearing that table.
 */
#include "security/crypto/QbUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <ostream>

#include "runtime/NXBase64.h"
#include "runtime/NXConvert.h"

namespace ombrix {

// ---------------------------------------------------------------- persistent objects

const TQbPersistentClass* TQbPersistent::StaticClass() {
  static const TQbPersistentClass cls{"TQbPersistent", nullptr};
  return &cls;
}

void TQbPersistent::RaiseAssignError(const TQbPersistent* source) const {
  RaiseQbErrorFmt(TQbErrorCode::seAssignError, {source ? source->ClassName() : "none", ClassName()});
}

// Null is refused like a wrong class, so an item that passed here can be used without a null test.
void TQbPersistentObjectList::CheckType(const TQbPersistent* item) const {
  const TQbPersistentClass* expected = GetItemClassType();
  if (!item || !item->ClassType()->InheritsFrom(expected))
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass,
                    {expected->Name, item ? item->ClassName() : "nil"});
}

// With three items the valid indexes are 0 to 2; allowEnd also admits 3, which lets Insert append.
void TQbPersistentObjectList::CheckIndex(int32_t index, bool allowEnd) const {
  int32_t limit = GetCount() + (allowEnd ? 1 : 0);
  if (index < 0 || index >= limit) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

// The list owns the item from here on. If the type check raises, the item is destroyed with the
// parameter.
int32_t TQbPersistentObjectList::Add(std::unique_ptr<TQbPersistent> item) {
  CheckType(item.get());
  FList.push_back(std::move(item));
  return GetCount() - 1;
}

void TQbPersistentObjectList::Insert(int32_t index, std::unique_ptr<TQbPersistent> item) {
  CheckType(item.get());
  CheckIndex(index, true);
  FList.insert(FList.begin() + index, std::move(item));
}

// The object previously at index is destroyed, so pointers to it obtained from Get become invalid.
void TQbPersistentObjectList::Put(int32_t index, std::unique_ptr<TQbPersistent> item) {
  CheckType(item.get());
  CheckIndex(index, false);
  FList[static_cast<size_t>(index)] = std::move(item);
}

TQbPersistent* TQbPersistentObjectList::Get(int32_t index) const {
  CheckIndex(index, false);
  return FList[static_cast<size_t>(index)].get();
}

int32_t TQbPersistentObjectList::IndexOf(const TQbPersistent* item) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == item) return static_cast<int32_t>(i);
  return -1;
}

void TQbPersistentObjectList::Delete(int32_t index) {
  CheckIndex(index, false);
  FList.erase(FList.begin() + index);
}

// Destroys the item and returns the index it had, or -1 if it is not in the list. Later items move
// down by one.
int32_t TQbPersistentObjectList::Remove(const TQbPersistent* item) {
  int32_t i = IndexOf(item);
  if (i >= 0) FList.erase(FList.begin() + i);
  return i;
}

void TQbPersistentObjectList::Assign(const TQbPersistentObjectList* source) {
  if (!source) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // Must come before Clear, or assigning a list to itself would empty it.
  if (source == this) return;
  Clear();
  for (const auto& item : source->FList)
    if (item) FList.push_back(item->Clone());
}

// ---------------------------------------------------------------- collection

TQbCollectionItem* TQbCollection::Add() {
  auto item = FItemClass ? FItemClass() : std::make_unique<TQbCollectionItem>();
  // The item gets its owner and its place in the list before Changed runs, so a change handler
  // already finds it there.
  item->FCollection = this;
  FItems.push_back(std::move(item));
  Changed();
  return FItems.back().get();
}

void TQbCollection::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

// Only the call that brings the count down to 0 notifies, so nested updates end in a single
// notification. A call with no update open does nothing.
void TQbCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TQbCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TQbCollection::Update(TQbCollectionItem*) {
  if (OnChanged) OnChanged(this);
}

// Copies through text: this collection's own item class builds the items and each takes over the
// source item's string. If that raises, the items copied so far remain.
void TQbCollection::Assign(const TQbCollection& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : source.FItems) Add()->SetAsString(item->GetAsString());
  } catch (...) {
    // Without this the update count would stay above 0 and the collection would never notify
    // again.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TQbCollection::GetAsString() const {
  std::string s;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i) s += ',';
    s += FItems[i]->GetAsString();
  }
  return s;
}

// Items are separated by commas, trimmed, and dropped when empty, so "a, b,,c" gives a, b and c.
// An item whose own text holds a comma comes back as several. Setting the text it already has
// changes nothing and sends no notification.
void TQbCollection::SetAsString(const std::string& value) {
  if (GetAsString() == value) return;
  BeginUpdate();
  try {
    Clear();
    std::vector<AnsiString> parts;
    Split(&parts, value, ',', true);
    for (const auto& p : parts) Add()->SetAsString(p);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---------------------------------------------------------------- text and time

AnsiString GetHomePath() {
  const char* h = std::getenv("HOME");
  return h ? AnsiString(h) : AnsiString();
}

namespace {
struct TCharsetRow {
  const char* Name;
  int32_t CodePage;
};
constexpr TCharsetRow kCharsets[] = {
#include "security/crypto/QbCharsets.inc"
};
// Pins the number of rows, so a table that lost or gained one by accident does not compile.
static_assert(sizeof(kCharsets) / sizeof(kCharsets[0]) == 404);

}  // namespace

// Compares names without regard to ASCII case, and the first matching row wins. An empty or
// unknown name gives 65001, the UTF-8 code page.
int32_t CodePageByCharset(const AnsiString& charset) {
  if (!charset.empty())
    for (const auto& row : kCharsets)
      if (valuetext::SameTextAscii(charset, row.Name)) return row.CodePage;
  return 65001;
}

// Empty pieces are dropped: " a ,,b" gives "a" and "b" with trim, and " a " and "b" without. The
// text must not be an element of the list, which is cleared before the text is read.
void Split(std::vector<AnsiString>* list, const AnsiString& text, char delimiter, bool trim) {
  if (!list) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  list->clear();
  auto isBlank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == AnsiString::npos) end = text.size();
    size_t b = start, e = end;
    if (trim) {
      while (b < e && isBlank(text[b])) ++b;
      while (e > b && isBlank(text[e - 1])) --e;
    }
    if (e > b) list->push_back(text.substr(b, e - b));
    start = end + 1;
  }
}

AnsiString DelSpaces(const AnsiString& text) {
  AnsiString r;
  for (char c : text)
    if (c != ' ') r.push_back(c);
  return r;
}

// Swaps the two characters that are special in URLs and stops at the first padding sign: the bytes
// FB FF encode as "+/8=" and come out as "-_8".
AnsiString Base64UrlWithoutPaddingEncode(const TBytes& data) {
  const TBytes padded = TBase64::Encode(data);
  AnsiString out;
  out.reserve(padded.size());
  for (uint8_t c : padded) {
    if (c == '=') break;
    out.push_back(c == '+' ? '-' : c == '/' ? '_' : static_cast<char>(c));
  }
  return out;
}

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Adds only the bracket that is missing, so "<a" becomes "<a>"; empty text stays empty.
AnsiString IncludeBrackets(const AnsiString& text) {
  if (text.empty()) return text;
  AnsiString r = text;
  if (r.front() != '<') r.insert(r.begin(), '<');
  if (r.back() != '>') r.push_back('>');
  return r;
}

// Text that does not start with a quote is returned as it is. Whatever follows the closing quote
// is dropped, and without a closing quote everything after the opening one is returned.
AnsiString UnquoteStr(const AnsiString& text) {
  if (text.empty() || text[0] != '"') return text;
  size_t close = text.find('"', 1);
  if (close == AnsiString::npos) return text.substr(1);
  return text.substr(1, close - 1);
}

// Positions count from 1 and 0 means not found: looking for ",;" in "a;b" from 1 gives 2.
int32_t PosOfAnyFromSet(const AnsiString& chars, const AnsiString& text, int32_t start) {
  if (chars.empty() || start < 1) return 0;
  for (size_t i = static_cast<size_t>(start) - 1; i < text.size(); ++i)
    if (chars.find(text[i]) != AnsiString::npos) return static_cast<int32_t>(i) + 1;
  return 0;
}

// The counterpart with the same numbering. With an empty set every character qualifies, so the
// result is start itself while that lies within the text.
int32_t PosOfAnyExceptSet(const AnsiString& chars, const AnsiString& text, int32_t start) {
  if (start < 1) return 0;
  for (size_t i = static_cast<size_t>(start) - 1; i < text.size(); ++i)
    if (chars.find(text[i]) == AnsiString::npos) return static_cast<int32_t>(i) + 1;
  return 0;
}

namespace {
long LocalOffsetSeconds(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // Seconds east of UTC at the given moment, daylight saving time included, so the value can
  // change during the year.
  return local.tm_gmtoff;
}
}  // namespace

double GetLocalTimeZoneOffsetDays() {
  return static_cast<double>(LocalOffsetSeconds(std::time(nullptr))) / 86400.0;
}

// Counts seconds of local wall-clock time: at UTC+2 it is 7200 ahead of GetUnixGMTTime, which
// gives the usual Unix time.
uint32_t GetUnixTime() {
  std::time_t now = std::time(nullptr);
  return static_cast<uint32_t>(static_cast<int64_t>(now) + LocalOffsetSeconds(now));
}

int64_t GetUnixGMTTime() { return static_cast<int64_t>(std::time(nullptr)); }

AnsiString EncodeURL(const AnsiString& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  AnsiString r;
  for (char ch : text) {
    // Where char is signed, a byte above 127 would be negative and c >> 4 would index outside the
    // hex table.
    auto c = static_cast<unsigned char>(ch);
    if (IsAlpha(ch) || (c >= '0' && c <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      r.push_back(ch);
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
    }
  }
  return r;
}

// ---------------------------------------------------------------- streams

void TQbStreamInfo::Assign(const TQbStreamInfo* source) {
  if (!source) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Init(source->Stream, source->Position, source->Size);
}

// Reads chunks of up to 16384 bytes, looks for CR or LF, and then sets the stream back to just
// behind the line end, so the stream must be seekable. maxLength limits the bytes taken from the
// stream, line end included; a negative value means 2147483647. FBuffer is reused between calls,
// so threads must not share one object.
bool TStreamUtils::ReadLine(TStream& stream, AnsiString& line, int32_t maxLength) {
  line.clear();
  int64_t remaining = maxLength < 0 ? 2147483647 : maxLength;
  const int64_t p0 = stream.GetPosition();
  const int64_t size = stream.GetSize();
  if (p0 < 0 || p0 >= size) return false;
  constexpr int64_t kChunk = 16384;
  size_t k = 0;           // bytes of the line collected
  int64_t consumed = 0;   // bytes taken from the stream
  bool lineEnd = false;
  while (remaining > 0 && !lineEnd) {
    // Keeps the k bytes already collected and makes room for a whole chunk behind them, so a long
    // line ends up in one piece.
    if (FBuffer.size() < k + kChunk) FBuffer.resize(k + kChunk);
    const int64_t want = std::min(remaining, kChunk);
    const int64_t got = stream.Read(FBuffer.data() + k, static_cast<int32_t>(want));
    if (got < 1) break;
    // used counts what the line takes from the stream, lineBytes only its text. For "ab", CR, LF,
    // "cd" read in one chunk they are 4 and 2.
    int64_t used = got, lineBytes = got;
    for (int64_t i = 0; i < got; ++i) {
      uint8_t c = FBuffer[k + static_cast<size_t>(i)];
      if (c == 10 || c == 13) {
        lineBytes = i;
        used = i + 1;
        if (c == 13 && i + 1 < got && FBuffer[k + static_cast<size_t>(i) + 1] == 10) used = i + 2;
        lineEnd = true;
        break;
      }
    }
    k += static_cast<size_t>(lineBytes);
    consumed += used;
    remaining -= used;
  }
  stream.SetPosition(p0 + consumed);
  if (k == 0) return false;
  line.assign(reinterpret_cast<const char*>(FBuffer.data()), k);
  return true;
}

void TStreamUtils::WriteLine(TStream& stream, const AnsiString& text) {
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  const char lf = '\n';
  stream.WriteBuffer(&lf, 1);
}

// ---------------------------------------------------------------- Base32

namespace {
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

AnsiString TBase32::Encode(const TBytes& data, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(data.size()) < int64_t(offset) + count)
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  AnsiString out;
  const uint8_t* p = data.data() + offset;
  // Five bytes make 40 bits and so eight characters. A shorter last group is filled with zero
  // bits, and chars tells how many characters carry data: the single byte 66 hex gives 12 and 24,
  // hence "MY" and six padding signs.
  for (int32_t i = 0; i < count; i += 5) {
    int32_t n = std::min(5, count - i);
    uint64_t v = 0;
    for (int32_t k = 0; k < 5; ++k) v = (v << 8) | (k < n ? p[i + k] : 0);
    static constexpr int chars[6] = {0, 2, 4, 5, 7, 8};
    int c = chars[n];
    for (int k = 0; k < 8; ++k) out.push_back(k < c ? kBase32Alphabet[(v >> (35 - 5 * k)) & 31] : '=');
  }
  return out;
}

// The first padding sign ends the input, and characters outside A-Z and 2-7, lower case included,
// are skipped. Leftover bits that do not fill a byte are dropped: "MY" gives 10 bits with the
// value 408, and 408 >> 2 is the byte 66 hex.
TBytes TBase32::Decode(const TBytes& data, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(data.size()) < int64_t(offset) + count)
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TBytes out;
  out.reserve(static_cast<size_t>(count) * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t c = data[static_cast<size_t>(offset + i)];
    if (c >= 128) continue;
    if (c == '=') break;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else continue;
    acc = (acc << 5) | uint32_t(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet output, at most 7, so the accumulator never outgrows 12 bits.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------- semaphore

bool TSimpleSemaphore::TryTake() {
  // The caller must hold FLock, as the count, owner and recursion depth change together.
  if (FFreeCount > 0) {
    FOwner = std::this_thread::get_id();
    ++FRecursion;
    --FFreeCount;
    return true;
  }
  return false;
}

// A thread that already holds the semaphore only raises the depth, so it cannot block itself; each
// successful wait needs its own Release. A timeout of 0 just tries once, and the largest value is
// about 49.7 days, not forever.
bool TSimpleSemaphore::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(FLock);
  if (FRecursion > 0 && FOwner == std::this_thread::get_id()) {
    ++FRecursion;
    return true;
  }
  if (TryTake()) return true;
  // One fixed deadline for the whole wait, so wake-ups that end without the semaphore do not
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (timeoutMs > 0) {
    if (FEvent.wait_until(g, deadline) == std::cv_status::timeout) return TryTake();
    if (TryTake()) return true;
  }
  return false;
}

void TSimpleSemaphore::Release() {
  std::lock_guard<std::mutex> g(FLock);
  if (FRecursion <= 0) return;  // nothing held: a stray release changes nothing
  // Only the outermost release frees the semaphore: after two nested waits the first Release
  // lowers the depth to 1 and the second wakes the waiters.
  if (--FRecursion == 0) {
    ++FFreeCount;
    FOwner = std::thread::id();
    FEvent.notify_all();
  }
}

// ---------------------------------------------------------------- compression stub

void TQbZCompression::CompressStream(std::ostream&, const std::function<void()>&) {
  throw Exception("Operation is not implemented");
}

void TQbZCompression::DecompressToStream(std::ostream&, const std::function<void()>&) {
  throw Exception("Operation is not implemented");
}

// ---------------------------------------------------------------- Diffie-Hellman primes

namespace {
#include "security/crypto/QbDHGroupPrimes.inc"

// Slots 0 to 6 hold the primes from 1024 to 8192 bits. The rests array in InitDHGroupPrimes and
// the accessors rely on this order.
struct TModpPrimes {
  std::unique_ptr<TBigInteger> P[7];
};
std::mutex& ModpLock() {
  static std::mutex m;
  return m;
}
TModpPrimes& Modp() {
  static TModpPrimes primes;
  return primes;
}
const TBigInteger& ModpPrime(int index) {
  {
    // The lock must be released before InitDHGroupPrimes is called: that function takes the same
    // mutex, which is not recursive, so holding it here would deadlock.
    std::lock_guard<std::mutex> g(ModpLock());
    if (Modp().P[index]) return *Modp().P[index];
  }
  InitDHGroupPrimes();
  return *Modp().P[index];
}

}  // namespace

// Builds the primes that are not there yet, each from the common hex prefix and its own rest.
// Filled slots are left alone, so repeated calls are harmless and references already handed out
// stay valid.
void InitDHGroupPrimes() {
  std::lock_guard<std::mutex> g(ModpLock());
  const char* rests[7] = {kModpRest1024, kModpRest1536, kModpRest2048, kModpRest3072,
                          kModpRest4096, kModpRest6144, kModpRest8192};
  for (int i = 0; i < 7; ++i) {
    if (Modp().P[i]) continue;
    AnsiString hex = AnsiString(kModpCommonPrefix) + rests[i];
    Modp().P[i] = std::make_unique<TBigInteger>(hex, 16);
  }
}

// The references returned by these accessors are valid until FiniQbUtils runs.
const TBigInteger& ModpPrime1024() { return ModpPrime(0); }
const TBigInteger& ModpPrime1536() { return ModpPrime(1); }
const TBigInteger& ModpPrime2048() { return ModpPrime(2); }
const TBigInteger& ModpPrime3072() { return ModpPrime(3); }
const TBigInteger& ModpPrime4096() { return ModpPrime(4); }
const TBigInteger& ModpPrime6144() { return ModpPrime(5); }
const TBigInteger& ModpPrime8192() { return ModpPrime(6); }

// ---------------------------------------------------------------- module

namespace {
std::unique_ptr<TQbLogger>& DefaultLoggerSlot() {
  static std::unique_ptr<TQbLogger> logger;
  return logger;
}
}  // namespace

// Null before InitQbUtils and after FiniQbUtils, so callers must test it.
TQbLogger* DefaultLogger() { return DefaultLoggerSlot().get(); }

// The logger slot has no lock, so call this and FiniQbUtils while no other thread uses the logger.
void InitQbUtils() {
  if (!DefaultLoggerSlot()) DefaultLoggerSlot() = std::make_unique<TQbLogger>();
  InitDHGroupPrimes();
}

void FiniQbUtils() {
  DefaultLoggerSlot().reset();
  std::lock_guard<std::mutex> g(ModpLock());
  // Ends the life of every prime handed out by reference; a later accessor call builds them anew.
  for (auto& p : Modp().P) p.reset();
}

}  // namespace ombrix
