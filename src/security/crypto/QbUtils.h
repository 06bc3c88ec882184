// The security library's base unit: persistent objects, owning lists and
// collections, text/time/encoding utilities, Base32, the re-entrant
// semaphore, the compression stub, the logger, the wildcard mask matcher and
// the Diffie-Hellman group primes. InitQbUtils/FiniQbUtils start and end it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

// ---------------------------------------------------------------- persistent objects

// The class reference of a persistent class: its name and parent.
struct TQbPersistentClass {
  const char* Name;
  const TQbPersistentClass* Parent;
  bool InheritsFrom(const TQbPersistentClass* ancestor) const {
    for (const TQbPersistentClass* c = this; c; c = c->Parent)
      if (c == ancestor) return true;
    return false;
  }
};

class TQbPersistent {
public:
  virtual ~TQbPersistent() = default;
  virtual std::unique_ptr<TQbPersistent> Clone() const = 0;
  virtual void Assign(const TQbPersistent* source) = 0;
  virtual const TQbPersistentClass* ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType()->Name; }
  static const TQbPersistentClass* StaticClass();

protected:
  // Raises seAssignError naming the source class ("none" without one) and ours.
  [[noreturn]] void RaiseAssignError(const TQbPersistent* source) const;
};

// An owning list accepting only instances of GetItemClassType (or derived).
class TQbPersistentObjectList {
public:
  TQbPersistentObjectList() = default;
  virtual ~TQbPersistentObjectList() = default;
  TQbPersistentObjectList(const TQbPersistentObjectList&) = delete;
  TQbPersistentObjectList& operator=(const TQbPersistentObjectList&) = delete;

  virtual const TQbPersistentClass* GetItemClassType() const { return TQbPersistent::StaticClass(); }
  virtual void Assign(const TQbPersistentObjectList* source);

  int32_t Add(std::unique_ptr<TQbPersistent> item);
  void Insert(int32_t index, std::unique_ptr<TQbPersistent> item);
  void Put(int32_t index, std::unique_ptr<TQbPersistent> item);
  TQbPersistent* Get(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
  int32_t Count() const { return GetCount(); }
  int32_t IndexOf(const TQbPersistent* item) const;
  void Delete(int32_t index);
  int32_t Remove(const TQbPersistent* item);
  void Clear() { FList.clear(); }

protected:
  void CheckType(const TQbPersistent* item) const;

private:
  void CheckIndex(int32_t index, bool allowEnd) const;
  std::vector<std::unique_ptr<TQbPersistent>> FList;
};

class TQbCollection;

class TQbCollectionItem {
public:
  virtual ~TQbCollectionItem() = default;
  virtual std::string GetAsString() const { return std::string(); }
  virtual void SetAsString(const std::string& /*value*/) {}
  std::string AsString() const { return GetAsString(); }
  TQbCollection* Collection() const { return FCollection; }

private:
  friend class TQbCollection;
  TQbCollection* FCollection = nullptr;
};

// Creates a new item of the collection's item class.
using TQbCollectionItemClass = std::function<std::unique_ptr<TQbCollectionItem>()>;

class TQbCollection {
public:
  TQbCollection(void* owner, TQbCollectionItemClass itemClass)
      : FOwner(owner), FItemClass(std::move(itemClass)) {}
  virtual ~TQbCollection() = default;

  TQbCollectionItem* Add();
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TQbCollectionItem* Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  void* Owner() const { return FOwner; }
  // Item-by-item copy of another collection of the same item class.
  void Assign(const TQbCollection& source);

  std::string GetAsString() const;
  void SetAsString(const std::string& value);

  std::function<void(TQbCollection* sender)> OnChanged;

protected:
  virtual void Update(TQbCollectionItem* item);
  void Changed();

private:
  void* FOwner;
  TQbCollectionItemClass FItemClass;
  std::vector<std::unique_ptr<TQbCollectionItem>> FItems;
  int32_t FUpdateCount = 0;
};

// ---------------------------------------------------------------- utilities

AnsiString GetHomePath();
// The code page of a charset name (case-insensitive); UTF-8 (65001) for an
// empty or unknown name.
int32_t CodePageByCharset(const AnsiString& charset);
// A null list raises seInvalidInputArgs. Empty parts are skipped; with trim,
// tab, line feed, carriage return and space are removed from both ends.
void Split(std::vector<AnsiString>* list, const AnsiString& text, char delimiter, bool trim);
AnsiString DelSpaces(const AnsiString& text);
AnsiString Base64UrlWithoutPaddingEncode(const TBytes& data);
bool IsAlpha(char c);
AnsiString IncludeBrackets(const AnsiString& text);
AnsiString UnquoteStr(const AnsiString& text);
int32_t PosOfAnyFromSet(const AnsiString& chars, const AnsiString& text, int32_t start);
int32_t PosOfAnyExceptSet(const AnsiString& chars, const AnsiString& text, int32_t start);
// The local offset from UTC as a fraction of a day.
double GetLocalTimeZoneOffsetDays();
uint32_t GetUnixTime();
int64_t GetUnixGMTTime();
AnsiString EncodeURL(const AnsiString& text);

// A slice of a stream: the stream (not owned), its start and its length.
struct TQbStreamInfoRec {
  TStream* Stream = nullptr;
  int64_t Position = 0;
  int64_t Size = 0;
};

class TQbStreamInfo {
public:
  TQbStreamInfo() = default;
  TQbStreamInfo(TStream* stream, int64_t position, int64_t size) { Init(stream, position, size); }
  void Init(TStream* stream, int64_t position, int64_t size) {
    Stream = stream;
    Position = position;
    Size = size;
  }
  // A null source raises seInvalidInputArgs.
  void Assign(const TQbStreamInfo* source);
  void Assign(const TQbStreamInfoRec& source) { Init(source.Stream, source.Position, source.Size); }
  TStream* Stream = nullptr;
  int64_t Position = 0;
  int64_t Size = 0;
};

// Line reading and writing on streams. One object keeps its read buffer
// between calls and serves one thread at a time.
class TStreamUtils {
public:
  // Reads up to the next line feed, carriage return or CR LF (consumed) or
  // maxLength bytes (negative: no limit); bytes read past the line end stay
  // in the stream. False, with an empty line, at the end of the data and for
  // an empty line.
  bool ReadLine(TStream& stream, AnsiString& line, int32_t maxLength);
  // The text's bytes and one line feed; a short write raises EWriteError.
  static void WriteLine(TStream& stream, const AnsiString& text);

private:
  TBytes FBuffer;
};

class TBase32 {
public:
  static AnsiString Encode(const TBytes& data) { return Encode(data, 0, static_cast<int32_t>(data.size())); }
  static AnsiString Encode(const TBytes& data, int32_t offset, int32_t count);
  static TBytes Decode(const AnsiString& text) { return Decode(TBytes(text.begin(), text.end())); }
  static TBytes Decode(const TBytes& data) { return Decode(data, 0, static_cast<int32_t>(data.size())); }
  static TBytes Decode(const TBytes& data, int32_t offset, int32_t count);
};

// A lock one thread owns at a time and may take again; waiters retry after
// every release.
class TSimpleSemaphore {
public:
  bool WaitFor(uint32_t timeoutMs);
  void Release();

private:
  bool TryTake();
  std::mutex FLock;
  std::condition_variable FEvent;
  bool FSignalled = false;
  int32_t FFreeCount = 1;
  int32_t FRecursion = 0;
  std::thread::id FOwner;
};

// The compressor interface of the SSH and TLS layers and its stub, which
// produces no output.
class IQbCompression {
public:
  virtual ~IQbCompression() = default;
  virtual bool Compress(const void* input, int32_t inputLen, int32_t secondLen, void* output,
                        int32_t outputCapacity, int32_t& produced, bool flag) = 0;
  virtual bool Decompress(const void* input, int32_t inputLen, int32_t secondLen, void* output,
                          int32_t outputCapacity, int32_t& produced) = 0;
  virtual void CompressStream(std::ostream& stream, const std::function<void()>& onWriteData) = 0;
  virtual void DecompressToStream(std::ostream& stream, const std::function<void()>& onReadData) = 0;
};

class TQbZCompression final : public IQbCompression {
public:
  bool Compress(const void*, int32_t, int32_t, void*, int32_t, int32_t& produced, bool flag) override {
    produced = 0;
    return flag;
  }
  bool Decompress(const void*, int32_t, int32_t, void*, int32_t, int32_t& produced) override {
    produced = 0;
    return true;
  }
  void CompressStream(std::ostream&, const std::function<void()>&) override;
  void DecompressToStream(std::ostream&, const std::function<void()>&) override;
};

// ---------------------------------------------------------------- logger

class TQbLogger {
public:
  using TQbLogMessageEvent = std::function<void(TQbLogger* sender, const AnsiString& message)>;
  using TQbLogErrorEvent =
      std::function<void(TQbLogger* sender, const AnsiString& message, const Exception* e)>;
  virtual ~TQbLogger() = default;
  virtual void LogDebug(const AnsiString& message);
  virtual void LogInformation(const AnsiString& message);
  virtual void LogWarning(const AnsiString& message);
  virtual void LogError(const AnsiString& message, const Exception* e);

  TQbLogMessageEvent OnDebug, OnInformation, OnWarning;
  TQbLogErrorEvent OnLogError;

private:
  std::recursive_mutex FLock;
};

class Log {
public:
  static void LogDebug(TQbLogger* logger, const AnsiString& message);
  static void LogDebug(TQbLogger* logger, const AnsiString& fmt, std::initializer_list<TVarRec> args);
  static void LogInformation(TQbLogger* logger, const AnsiString& message);
  static void LogInformation(TQbLogger* logger, const AnsiString& fmt,
                             std::initializer_list<TVarRec> args);
  static void LogWarning(TQbLogger* logger, const AnsiString& message);
  static void LogWarning(TQbLogger* logger, const AnsiString& fmt, std::initializer_list<TVarRec> args);
  static void LogError(TQbLogger* logger, const AnsiString& message, const Exception* e);
  static void LogError(TQbLogger* logger, const AnsiString& fmt, std::initializer_list<TVarRec> args,
                       const Exception* e);
};

// The process-wide logger (none before InitQbUtils).
TQbLogger* DefaultLogger();

// The debug log file. Nothing is written unless a file has been configured:
// the default is no file at all (never "log.log" in the current directory).
// The file is created with mode 0600. Callers never pass secrets.
void SetLogMessageFile(const AnsiString& path);
AnsiString LogMessageFile();
void LogMessage(const AnsiString& message);

// ---------------------------------------------------------------- masks

class TQbMask {
public:
  // An invalid mask raises Exception("'<mask>' is an invalid mask at (<pos>)").
  explicit TQbMask(const AnsiString& mask);
  bool Matches(const AnsiString& text) const;

  struct TMaskState {
    bool SkipTo = false;
    enum class Kind : uint8_t { msLiteral, msAny, msSet } StateKind = Kind::msLiteral;
    char Literal = 0;
    bool Negate = false;
    std::vector<uint8_t> CharSet;  // 32 bytes: a 256-bit set
  };

private:
  bool MatchFrom(const AnsiString& text, size_t pos, size_t state,
                 std::vector<std::pair<size_t, size_t>>& stack, std::vector<bool>& tried) const;
  std::vector<TMaskState> FStates;
};

bool QbMatchesMask(const AnsiString& text, const AnsiString& mask);

// ---------------------------------------------------------------- Diffie-Hellman primes

// RFC 2409 group 2 and RFC 3526 groups 5, 14, 15, 16, 17, 18 (generator 2).
// Built by InitQbUtils; readers copy them and never change them.
const TBigInteger& ModpPrime1024();
const TBigInteger& ModpPrime1536();
const TBigInteger& ModpPrime2048();
const TBigInteger& ModpPrime3072();
const TBigInteger& ModpPrime4096();
const TBigInteger& ModpPrime6144();
const TBigInteger& ModpPrime8192();
void InitDHGroupPrimes();

// ---------------------------------------------------------------- module

void InitQbUtils();
void FiniQbUtils();

}  // namespace ombrix
