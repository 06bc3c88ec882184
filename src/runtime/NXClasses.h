// The platform's general classes that the runtime stands on: streams (the
// abstract stream, the file stream over a POSIX descriptor and a stream over a
// byte array), the text-line list, assignable objects and the manual-reset
// event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

OMBRIX_DECLARE_EXCEPTION(EStreamError, Exception);
OMBRIX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
OMBRIX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
OMBRIX_DECLARE_EXCEPTION(EReadError, EStreamError);
OMBRIX_DECLARE_EXCEPTION(EWriteError, EStreamError);
OMBRIX_DECLARE_EXCEPTION(EListError, Exception);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position.
class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to count bytes; the result is the number read (0 at the end).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes count bytes; the result is the number written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t GetSize();

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Exact transfers: a short read raises EReadError, a short write EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes (all from the position to the end when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Open modes of file streams; an access mode combined with nothing else
// (share modes are accepted and ignored: POSIX has no mandatory sharing).
namespace fm {
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;  // create or truncate, read and write
}  // namespace fm

// A stream over an open file descriptor, unbuffered.
class THandleStream : public TStream {
public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }

protected:
  int FHandle;
};

// A file opened by name. Files this process creates get mode 0600 unless the
// rights argument names others.
class TFileStream : public THandleStream {
public:
  TFileStream(const AnsiString& fileName, uint16_t mode, uint32_t rights = 0);
  ~TFileStream() override;
  const AnsiString& FileName() const { return FFileName; }

private:
  AnsiString FFileName;
};

// A growable stream over a byte array that it owns.
class TBytesStream : public TStream {
public:
  TBytesStream() = default;
  explicit TBytesStream(TBytes bytes) : FBytes(std::move(bytes)) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }
  const TBytes& Bytes() const { return FBytes; }

private:
  TBytes FBytes;
  int64_t FPosition = 0;
};

// An object that can copy its content from or to another one.
class TPersistent {
public:
  virtual ~TPersistent() = default;
  virtual const char* ClassName() const { return "TPersistent"; }
  // Takes the content of source: asks source to assign itself to this.
  virtual void Assign(const TPersistent& source);

protected:
  // Copies this object's content into dest; raises EConvertError
  // "Cannot assign a %s to a %s" when dest is of a kind it cannot fill.
  virtual void AssignTo(TPersistent& dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// A list of text lines; a line "name=value" has a name and a value.
class TStringList : public TPersistent {
public:
  const char* ClassName() const override { return "TStringList"; }
  int32_t Count() const { return static_cast<int32_t>(FLines.size()); }
  const AnsiString& Strings(int32_t index) const;
  void SetStrings(int32_t index, const AnsiString& s);
  int32_t Add(const AnsiString& s);
  void Insert(int32_t index, const AnsiString& s);
  void Delete(int32_t index);
  void Clear() { FLines.clear(); }
  int32_t IndexOf(const AnsiString& s) const;
  // The text before the first separator; empty when the line has none.
  AnsiString Names(int32_t index) const;
  // The text after the first separator; empty when the line has none.
  AnsiString ValueFromIndex(int32_t index) const;
  int32_t IndexOfName(const AnsiString& name) const;
  AnsiString Values(const AnsiString& name) const;
  char NameValueSeparator = '=';
  void Assign(const TPersistent& source) override;

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  void CheckIndex(int32_t index, int32_t limit) const;
  std::vector<AnsiString> FLines;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An unnamed event; with manual reset it stays signalled until ResetEvent.
class TEvent {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignalled(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  void SetEvent();
  void ResetEvent();
  // Waits at most timeoutMs milliseconds (0xFFFFFFFF waits without limit),
  // measured on the monotonic clock.
  TWaitResult WaitFor(uint32_t timeoutMs);

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignalled;
};

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

}  // namespace ombrix
