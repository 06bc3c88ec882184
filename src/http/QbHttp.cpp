// The HTTP response (head and body reading) and the request's body and
// request line.
#include "http/QbHttp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "http/QbSecureConnection.h"
#include "runtime/CLRClasses.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

namespace {

// A head or a trailer with more lines than this is refused.
constexpr int32_t kMaxHeaderLines = 10000;
// So is one whose lines, with their line ends, take more bytes than this
// (the status line included).
constexpr int32_t kMaxHeaderBlockBytes = 256 * 1024;

// The next line of a header block within what is left of its budget.
AnsiString ReadHeaderLine(TQbSecureConnection& connection, int32_t& budget, TQbCancellationToken* token) {
  // The caller passes the same budget for each line of a block, so the limit holds for the block
  // as a whole and not for single lines.
  AnsiString line;
  if (!connection.TryReadLine(line, budget, token))
    throw HttpException(Format("Protocol error: the header block is larger than %d bytes", {kMaxHeaderBlockBytes}));
  // The 2 stands for the line end. The status line "HTTP/1.1 200 OK" has 15 characters and takes
  // 17, which leaves 262127 of the 262144 bytes.
  budget -= static_cast<int32_t>(line.size()) + 2;
  return line;
}
// The most of an unread body that freeing a response reads to keep the
// connection.
constexpr int64_t kMaxSkippedBytes = 65536;

// The value of the first entry of that name (case-insensitive).
bool FindHeader(const TStrValueStringList& list, const AnsiString& name, AnsiString& value) {
  for (int32_t i = 0; i < list.GetCount(); ++i)
    if (SameHttpText(list.GetKey(i), name)) {
      value = list.GetValue(i);
      return true;
    }
  return false;
}

// A missing field and one with an empty value look the same to the caller. GetResponseHeader is
// the one that tells them apart, by raising for the missing field.
AnsiString HeaderOrEmpty(const TStrValueStringList& list, const AnsiString& name) {
  AnsiString value;
  FindHeader(list, name, value);
  return value;
}

int64_t ParseDecimal(const AnsiString& text, int64_t fallback) {
  const AnsiString t = TrimBlanks(text);
  // Eighteen digits at most give 999999999999999999, which fits int64_t, so the loop below needs
  // no overflow check. Longer text gives the fallback, even if it is only leading zeros.
  if (t.empty() || t.size() > 18) return fallback;
  int64_t v = 0;
  for (char c : t) {
    // A sign, a blank inside or a date makes the whole text invalid; the digits before it are not
    // used.
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// The modulo keeps the table index below HttpStatusCodeCount, whatever value was cast to the
// enumeration.
HttpException::HttpException(TQbHttpStatusCode code, const AnsiString& message)
    : Exception(std::string_view(message)),
      FStatus(HTTP_STATUS_CODES[static_cast<uint8_t>(code) % HttpStatusCodeCount]) {}

// ---------------------------------------------------------------------------
// Response

TQbHttpWebResponse::TQbHttpWebResponse() : FProtocolVersion(0, 0) {}

// Nothing may leave a destructor as an exception, so reading the rest and handing the connection
// back each have their own catch. The reference is released after both, whatever happened in them.
TQbHttpWebResponse::~TQbHttpWebResponse() {
  if (!FConnection) return;
  bool complete = false;
  try {
    // A short rest is read so that the connection can serve again; a long
    // one (or a chunked body, whose end may never come) is left with the
    // connection, which is then closed.
    if (!FChunked && FContentLength >= 0 && FContentLength - FBytesRead <= kMaxSkippedBytes) SkipAll();
    complete = !FChunked && FContentLength >= 0 && FBytesRead >= FContentLength;
  } catch (...) {
    // A broken body ends here; the connection is not used again.
  }
  try {
    // A connection whose body end is unknown or was not reached holds bytes
    // of this answer: it is closed, never lent to the next request.
    if (!complete) FConnection->Disconnect();
    else if (!FKeeper) FConnection->TryReturnToPool();
    else if (KeepsConnection()) FKeeper->Keep(FConnection, *FKeeperParameters);
    else FConnection->Disconnect();
  } catch (...) {
  }
  // SetConnection adds no reference, yet one is dropped here, so whoever calls it must hand one
  // over with the connection. Keep adds its own reference before this point, which is why a kept
  // connection outlives the response.
  TNXWebHandler::Release(FConnection);
  FConnection = nullptr;
}

// The response holds parameters of its own because they are needed as late as its destructor, when
// the caller's object may be gone.
void TQbHttpWebResponse::SetKeeper(std::shared_ptr<TQbConnectionKeeper> keeper,
                                   const TQbSecureConnectionParameters& parameters) {
  FKeeper = std::move(keeper);
  if (!FKeeperParameters) FKeeperParameters = std::make_unique<TQbSecureConnectionParameters>();
  FKeeperParameters->Assign(parameters);
}

bool TQbHttpWebResponse::KeepsConnection() const {
  const AnsiString connection = HeaderOrEmpty(FHeaders, "Connection");
  // Tested first so that "close" wins over both the version's default and a "keep-alive" in the
  // same field.
  if (TQbHttpParser::ContainsItem("close", connection)) return false;
  if (FProtocolVersion.Major > 1 || (FProtocolVersion.Major == 1 && FProtocolVersion.Minor >= 1)) return true;
  return TQbHttpParser::ContainsItem("keep-alive", connection);
}

// ---------------------------------------------------------------------------
// TQbConnectionKeeper

struct TQbConnectionKeeper::TIdle {
  std::unique_ptr<TQbSecureConnectionParameters> Parameters;
  // One counted reference belongs to each entry. The struct has no destructor to drop it, so
  // whoever removes an entry must pass the reference on or release it.
  TQbSecureConnection* Connection = nullptr;
  int64_t Since = 0;  // monotonic milliseconds
};

namespace {

// A failing Disconnect must not keep the reference from being dropped, nor leave the keeper's
// destructor, which gets here through Close.
void CloseAndRelease(TQbSecureConnection* connection) {
  try {
    connection->Disconnect();
  } catch (...) {
  }
  TNXWebHandler::Release(connection);
}

}  // namespace

TQbConnectionKeeper::TQbConnectionKeeper() = default;

TQbConnectionKeeper::~TQbConnectionKeeper() { Close(); }

// Each round removes one matching entry under the lock and tests it outside. A connection that
// fails the test is freed and the search starts again, so the loop ends at the latest when no
// match is left. Keep appends and the search runs from the front, so the match kept longest ago is
// tried first.
TQbSecureConnection* TQbConnectionKeeper::Take(const TQbSecureConnectionParameters& parameters) {
  for (;;) {
    TQbSecureConnection* connection = nullptr;
    int64_t since = 0;
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (auto it = FIdle.begin(); it != FIdle.end(); ++it)
        if (it->Parameters->Equals(&parameters)) {
          connection = it->Connection;
          since = it->Since;
          // Removed before it is tested, so that no other thread can take the same connection. The
          // iterator is invalid from here on, hence the break.
          FIdle.erase(it);
          break;
        }
    }
    if (!connection) return nullptr;
    // A server that closed an idle connection has left its end to read; one
    // idle so long that the server may be closing it just now is not taken
    // either: a request must not meet that close on its way, as it is not
    // sent again once it may have arrived.
    if (TNXVio::MonotonicNowMs() - since <= MaxIdleMs && !connection->Closed() && connection->Connected() &&
        connection->CheckIsConnected())
      return connection;
    // An entry idle for 3001 ms ends here even if it is still open; at exactly 3000 ms it would
    // still have been tried.
    CloseAndRelease(connection);
  }
}

void TQbConnectionKeeper::Keep(TQbSecureConnection* connection, const TQbSecureConnectionParameters& parameters) {
  if (!connection) return;
  // Nothing is added or released for a connection that is no longer open: the caller still holds
  // its own reference and drops it as usual.
  if (connection->Closed() || !connection->Connected()) return;
  // From here the keeper owes one release. The reference either moves into the list entry or is
  // dropped by CloseAndRelease at the end.
  connection->AddRef();
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FClosed && FIdle.size() < MaxIdle) {
      TIdle idle;
      idle.Parameters = std::make_unique<TQbSecureConnectionParameters>();
      idle.Parameters->Assign(parameters);
      idle.Connection = connection;
      idle.Since = TNXVio::MonotonicNowMs();
      FIdle.push_back(std::move(idle));
      return;
    }
  }
  // Reached when the keeper is closed or already holds MaxIdle connections. The lock is free again
  // by now, so other threads do not wait for the disconnect.
  CloseAndRelease(connection);
}

void TQbConnectionKeeper::Close() {
  std::vector<TIdle> idle;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Set under the same lock as the swap, so a Keep on another thread either gets its entry into
    // the swapped list or sees the flag and closes its connection. A second Close finds an empty
    // list and does nothing.
    FClosed = true;
    idle.swap(FIdle);
  }
  for (TIdle& i : idle) CloseAndRelease(i.Connection);
}

void TQbConnectionKeeper::Open() {
  std::lock_guard<std::mutex> guard(FLock);
  FClosed = false;
}

size_t TQbConnectionKeeper::IdleCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return FIdle.size();
}

bool TQbHttpWebResponse::GetIsSecure() { return FConnection && FConnection->GetIsSecure(); }
AnsiString TQbHttpWebResponse::GetContentType() const { return HeaderOrEmpty(FHeaders, "Content-Type"); }
AnsiString TQbHttpWebResponse::GetContentEncoding() const { return HeaderOrEmpty(FHeaders, "Content-Encoding"); }
AnsiString TQbHttpWebResponse::GetServer() const { return HeaderOrEmpty(FHeaders, "Server"); }

void TQbHttpWebResponse::Abort() {
  if (FConnection) FConnection->Abort();
}

AnsiString TQbHttpWebResponse::GetResponseHeader(const AnsiString& name) const {
  AnsiString value;
  if (!FindHeader(FHeaders, name, value)) throw Exception(Format("\"%s\" header field is not found", {name}));
  return value;
}

// The values of an earlier answer are reset first, so one response object can read several answers
// in turn. The order matters further down: the cookies, the location and the body length are all
// worked out from the finished header list.
void TQbHttpWebResponse::RetrieveHeaders(TQbCancellationToken* token) {
  if (!FConnection) throw EAssertionFailed("A response without its connection");
  FConnection->ClearBuffer();
  FStatus = 0;
  FStatusDescription.clear();
  FRetryAfter = 0;
  // -1 means that the length is not known and the body runs until the connection ends.
  FContentLength = -1;
  FBytesRead = 0;
  FChunked = false;
  FHeaders.Clear();
  FLocation.clear();
  FWWWAuthenticate.clear();

  int32_t budget = kMaxHeaderBlockBytes;
  const AnsiString line = ReadHeaderLine(*FConnection, budget, token);
  if (UpperAscii(line.substr(0, 5)) != "HTTP/") throw HttpException("Unknown protocol");
  const size_t space = line.find(' ');
  // The prefix test above guarantees that a blank is found at index 5 or later, so space - 5
  // cannot wrap. In "HTTP/1.1 200 OK" the blank is at 8, which gives substr(5, 3), "1.1".
  FProtocolVersion.Parse(TrimBlanks(line.substr(5, space == AnsiString::npos ? AnsiString::npos : space - 5)));
  if (space != AnsiString::npos) {
    const AnsiString rest = line.substr(space + 1);
    const size_t next = rest.find(' ');
    // "HTTP/1.1 200" without a reason phrase is status 200 all the same.
    const AnsiString number = rest.substr(0, next);
    // Only a number of exactly three digits counts; "20", "2000" and "2x0" all give status 0 and
    // raise nothing here.
    FStatus = number.size() == 3 ? static_cast<int32_t>(ParseDecimal(number, 0)) : 0;
    FStatusDescription = next == AnsiString::npos ? AnsiString() : rest.substr(next + 1);
  }

  for (int32_t lines = 0;; ++lines) {
    // Tested before the read, so 10001 lines can be read: 10000 fields and the blank line that
    // ends the head.
    if (lines > kMaxHeaderLines) throw HttpException("Protocol error: too many header lines");
    const AnsiString header = TrimBlanks(ReadHeaderLine(*FConnection, budget, token));
    if (header.empty()) break;
    AnsiString name, value;
    TQbHttpParser::ParseKeyValue(header, name, value);
    FHeaders.Add(name, value);
  }

  // A cookie goes back as its name=value pair only (RFC 6265 5.4): the
  // attributes after it (Path, Expires, HttpOnly, ...) are for the client,
  // and a value without a name, or without "=", sets no cookie (5.2).
  FCookies.Clear();
  for (int32_t i = 0; i < FHeaders.GetCount(); ++i) {
    if (!SameHttpText(FHeaders.GetKey(i), "Set-Cookie")) continue;
    const AnsiString& text = FHeaders.GetValue(i);
    // From "sid=42; Path=/" this leaves "sid=42". Without a semicolon, find gives npos and the
    // whole text is taken.
    const AnsiString pair = TrimBlanks(text.substr(0, text.find(';')));
    const size_t eq = pair.find('=');
    if (eq == AnsiString::npos || TrimBlanks(pair.substr(0, eq)).empty()) continue;
    FCookies.Add(pair);
  }
  AnsiString value;
  FLocation = HeaderOrEmpty(FHeaders, "Location");
  FWWWAuthenticate = HeaderOrEmpty(FHeaders, "WWW-Authenticate");
  // A Retry-After that holds a date is not decimal and gives 0. A number too large for the field
  // is cut: 9999999999 becomes 2147483647.
  FRetryAfter = static_cast<int32_t>(std::min<int64_t>(ParseDecimal(HeaderOrEmpty(FHeaders, "Retry-After"), 0), INT32_MAX));
  // With a Transfer-Encoding the Content-Length is not looked at. If the encoding is not chunked,
  // the length stays -1 and the body is read to the end of the connection.
  if (FindHeader(FHeaders, "Transfer-Encoding", value)) {
    if (TQbHttpParser::ContainsItem("chunked", value)) {
      FChunked = true;
      // For a chunked body this field is the sum of the chunk sizes announced so far. It is equal
      // to FBytesRead exactly between two chunks, which is how InternalRead knows that a size line
      // comes next.
      FContentLength = 0;
    }
  } else if (FindHeader(FHeaders, "Content-Length", value)) {
    FContentLength = ParseDecimal(value, -1);
  }
}

// Reads from the connection without knowing of chunk framing; InternalRead caps the count to one
// chunk. What is already buffered is taken first. A null buffer, as SkipAll passes, goes on to the
// connection as it is.
int32_t TQbHttpWebResponse::ReadChunk(TBytes* buffer, int32_t offset, int32_t count) {
  if (!FConnection || !FConnection->IsValid() || count < 1) return 0;
  if (FContentLength >= 0) {
    if (FBytesRead >= FContentLength) return 0;
    // Bytes past the end of the body or the chunk belong to what follows on the connection and
    // must stay unread.
    count = static_cast<int32_t>(std::min<int64_t>(count, FContentLength - FBytesRead));
  }
  int32_t total = 0;
  const int32_t buffered = std::min(count, FConnection->Unread());
  if (buffered > 0) total = FConnection->Read(buffer, offset, buffered);
  // With a known length the loop goes on until count is filled. Without one it waits only for the
  // first bytes and then takes what is there already, so a slow server does not hold back data
  // that has arrived.
  while (total < count && (total == 0 || FContentLength >= 0 || FConnection->WaitForData(0))) {
    const int32_t n = FConnection->Read(buffer, offset + total, count - total);
    if (n < 1) {
      // A body of known length that ends before it (the connection closed,
      // failed or timed out) is a broken answer, not a short one: what came
      // is not handed on as if it were all.
      if (FContentLength >= 0) {
        FBytesRead += total;
        FConnection->RaiseLastError();
      }
      break;
    }
    total += n;
  }
  FBytesRead += total;
  if (OnProgress) {
    bool cancel = false;
    // The total is -1 when the length is unknown, and for a chunked body it covers only the chunks
    // announced so far, so it grows during the download.
    OnProgress(*this, FContentLength, FBytesRead, cancel);
    if (cancel) throw OperationCanceledException("Data reading canceled");
  }
  return total;
}

// The trailer has a full budget of its own, apart from the head's. Its fields go into FHeaders
// only: the cookies, the location and the other values taken from the head are not worked out
// again.
void TQbHttpWebResponse::ReadTrailer() {
  int32_t budget = kMaxHeaderBlockBytes;
  for (int32_t lines = 0;; ++lines) {
    if (lines > kMaxHeaderLines) throw HttpException("Protocol error: too many header lines");
    const AnsiString line = ReadHeaderLine(*FConnection, budget, nullptr);
    if (line.empty()) return;
    AnsiString name, value;
    TQbHttpParser::ParseKeyValue(line, name, value);
    FHeaders.Add(name, value);
  }
}

// One call gives at most the rest of one chunk. For "5", "hello", "0" and a blank line, the first
// call reads the size line, raises FContentLength from 0 to 5, returns up to 5 bytes and, at the
// fifth, takes the line end. The call after that reads "0", then the trailer, and returns 0.
int32_t TQbHttpWebResponse::InternalRead(TBytes* buffer, int32_t offset, int32_t count) {
  if (!FChunked) return ReadChunk(buffer, offset, count);
  if (!FConnection || count < 1) return 0;
  if (FBytesRead == FContentLength) {
    const AnsiString line = FConnection->ReadLine(nullptr);
    int64_t size = -1;
    if (!line.empty()) {
      // At most 16 hexadecimal digits: the value fits 64 bits unsigned.
      const AnsiString digits = TrimBlanks(line.substr(0, line.find(';')));
      // Chunk extensions after a semicolon are already cut off: "1A;x=1" leaves "1A", which is 1 *
      // 16 + 10 = 26.
      bool valid = !digits.empty() && digits.size() <= 16;
      uint64_t value = 0;
      for (char c : digits) {
        const int v = (c >= '0' && c <= '9') ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (v < 0) valid = false;
        else value = value * 16 + static_cast<uint64_t>(v);
      }
      // MaxChunkSize is 2 to the 40th, so "10000000000" is the largest size accepted and
      // "10000000001" is refused.
      valid = valid && value <= static_cast<uint64_t>(MaxChunkSize);
      size = valid ? static_cast<int64_t>(value) : -1;
      // Written as a subtraction because the sum itself could overflow. An invalid size is -1 and
      // must be caught by the first test, as INT64_MAX - (-1) would overflow too.
      if (!valid || FContentLength > INT64_MAX - size) {
        FChunked = false;
        throw HttpException("Protocol error: the chunk size is invalid");
      }
    }
    if (line.empty() || size == 0) {
      // Later calls now go straight to ReadChunk, which returns 0 because FBytesRead has reached
      // FContentLength.
      FChunked = false;
      ReadTrailer();
      return 0;
    }
    FContentLength += size;
  }
  // At least 1 here, as the two counts differ once a chunk is open.
  const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(count, FContentLength - FBytesRead));
  const int32_t n = ReadChunk(buffer, offset, wanted);
  if (n < wanted) {
    FChunked = false;
    throw HttpException("Protocol error: message length is invalid");
  }
  if (FBytesRead == FContentLength) {
    // CR LF after the chunk data, which may come in receives of their own.
    while (FConnection->Unread() < 2) {
      const int32_t before = FConnection->Unread();
      // No growth means that nothing more came. The check below then finds fewer than two bytes
      // and raises, instead of this loop running on.
      if (FConnection->CheckForDataOnSource(2, -1) <= before) break;
    }
    // The line end must be taken off now, or the next call would read it as an empty size line.
    TBytes end(2);
    if (FConnection->CopyData(&end, 0, 2) < 2 || end[0] != '\r' || end[1] != '\n') {
      FChunked = false;
      throw HttpException("Protocol error: message is invalid");
    }
  }
  return n;
}

int32_t TQbHttpWebResponse::ReadBuffer(TBytes& buffer, int32_t offset, int32_t count) {
  // The signs are tested first, so the casts are exact, and the 64-bit sum cannot overflow as
  // offset + count could in int32_t.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > buffer.size())
    throw ArgumentException("Buffer offset and count outside the buffer");
  // A count of 0 also returns 0, which then says nothing about the end of the body.
  return InternalRead(&buffer, offset, count);
}

TBytes TQbHttpWebResponse::ReadAsBytes() {
  TBytes out;
  size_t filled = 0;
  for (;;) {
    // Grows before fewer than 1024 bytes are free: with 32000 of 32768 filled, 768 are left and
    // the buffer becomes 65536. The surplus is cut off after the loop.
    if (out.size() - filled < 1024) out.resize(out.size() + 32768);
    const int32_t n = InternalRead(&out, static_cast<int32_t>(filled), static_cast<int32_t>(out.size() - filled));
    if (n < 1) break;
    filled += static_cast<size_t>(n);
  }
  out.resize(filled);
  return out;
}

AnsiString TQbHttpWebResponse::ReadAsString() {
  const TBytes bytes = ReadAsBytes();
  return AnsiString(bytes.begin(), bytes.end());
}

int64_t TQbHttpWebResponse::ReadToStream(TStream& stream) {
  if (FReadBuffer.size() < 32768) FReadBuffer.resize(32768);
  int64_t total = 0;
  for (;;) {
    const int32_t n = InternalRead(&FReadBuffer, 0, static_cast<int32_t>(FReadBuffer.size()));
    if (n < 1) break;
    stream.WriteBuffer(FReadBuffer.data(), n);
    total += n;
  }
  return total;
}

void TQbHttpWebResponse::SkipAll() {
  if (!FConnection) return;
  // A body of unknown length may never end, so only the bytes already buffered are dropped and
  // nothing is waited for.
  if (!FChunked && FContentLength < 0) {
    FConnection->Read(static_cast<TBytes*>(nullptr), 0, FConnection->Unread());
    return;
  }
  do {
    // One call skips at most INT32_MAX bytes, so a plain body of 5000000000 bytes takes three
    // rounds. A chunked body goes on until InternalRead clears FChunked at the last chunk.
    if (InternalRead(nullptr, 0, INT32_MAX) < 1 && !FChunked) break;
  } while (FChunked || FBytesRead < FContentLength);
}

// The timeout is used only for a body of unknown length with nothing buffered. A chunked body, or
// one with bytes still due, answers true at once, and the next read may then have to wait.
bool TQbHttpWebResponse::WaitForData(int32_t timeout) {
  if (FChunked) return true;
  if (!FConnection) return false;
  if (FConnection->Unread() > 0) return true;
  if (FContentLength >= 0) return FBytesRead < FContentLength;
  return FConnection->WaitForData(timeout);
}

// ---------------------------------------------------------------------------
// Request: body and request line

TQbBaseHttpWebRequest::TQbBaseHttpWebRequest(const AnsiString& url) : TQbCustomHttpWebRequest(url) {}

TQbBaseHttpWebRequest::~TQbBaseHttpWebRequest() {
  if (FConnection) TNXWebHandler::Release(FConnection);
}

// The setters call this, so the settings are locked from the time a connection is held until it is
// dropped, not just while data is moving.
void TQbBaseHttpWebRequest::CheckInactive() {
  if (FConnection) throw HttpException("The operation is not allowed when the request is executed");
}

bool TQbBaseHttpWebRequest::GetIsSecure() { return FConnection && FConnection->GetIsSecure(); }

void TQbBaseHttpWebRequest::WriteBuffer(const TBytes& buffer, int32_t offset, int32_t count) {
  if (SendChunked()) throw HttpException("You can not write buffered data when SendChunked is set");
  if (count < 1) return;
  if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > buffer.size())
    throw ArgumentException("Buffer offset and count outside the buffer");
  // Appends, so a body can be built in several calls. The content length is not adjusted here;
  // CheckRequest compares the two later.
  FBody.insert(FBody.end(), buffer.begin() + offset, buffer.begin() + offset + count);
}

void TQbBaseHttpWebRequest::WriteData(TStream& stream) {
  if (SendChunked()) throw HttpException("You can not write buffered data when SendChunked is set");
  TBytes body;
  TBytes piece(32768);
  for (;;) {
    const int32_t n = stream.Read(piece.data(), static_cast<int32_t>(piece.size()));
    if (n < 1) break;
    body.insert(body.end(), piece.begin(), piece.begin() + n);
  }
  // Replaces what was written before, unlike WriteBuffer. The data is gathered in a local buffer
  // first, so a stream that raises leaves the old body as it was.
  FBody = std::move(body);
}

void TQbBaseHttpWebRequest::WriteAsStringParams(const TStringList& strings, const Encoding* encoding) {
  AnsiString text;
  for (int32_t i = 0; i < strings.Count(); ++i) {
    const AnsiString& entry = strings.Strings(i);
    if (i > 0) text += '&';
    // Only the first "=" divides name and value; a later one is encoded as part of the value. An
    // entry without "=" is sent as a bare name.
    const size_t eq = entry.find('=');
    if (eq == AnsiString::npos) text += WWWUrlEncode(entry, encoding);
    else text += WWWUrlEncode(entry.substr(0, eq), encoding) + "=" + WWWUrlEncode(entry.substr(eq + 1), encoding);
  }
  FBody.insert(FBody.end(), text.begin(), text.end());
}

TBytes TQbBaseHttpWebRequest::ReadBuffer() const {
  TBytes out = FBody;
  // Cut to what InternalWriteData would send: a body of 10 bytes with a content length of 4 gives
  // 4 bytes. A negative length leaves the body whole.
  if (ContentLength() >= 0 && static_cast<uint64_t>(ContentLength()) < out.size())
    out.resize(static_cast<size_t>(ContentLength()));
  return out;
}

void TQbBaseHttpWebRequest::CheckRequest() {
  const TQbRequestMethod m = Method();
  // A content length of 0 is refused here too, as only a negative one counts as not set.
  if ((m == TQbRequestMethod::rmGET || m == TQbRequestMethod::rmHEAD) && (ContentLength() >= 0 || SendChunked()))
    throw HttpException(Format("Cannot send a content-body with the %s verb-type", {AnsiString(RequestMethodName(m))}));
  if ((m == TQbRequestMethod::rmPOST || m == TQbRequestMethod::rmPUT) && ContentLength() == -1 && !SendChunked())
    throw HttpException("ContentLength must be set for POST or PUT requests");
  if (SendChunked()) {
    if (!RequestStream && !OnGetNextChunkData)
      throw HttpException("RequestStream must be assigned when SendChunked is set");
    if (!FBody.empty()) throw HttpException("Buffered data should not be wrote when SendChunked is set");
  } else {
    if (RequestStream) throw HttpException("RequestStream can be used only when SendChunked is set");
    // Only a body that is too short is an error; of a longer one the first ContentLength bytes are
    // sent.
    if (ContentLength() > 0 && static_cast<uint64_t>(ContentLength()) > FBody.size())
      throw HttpException("You must write ContentLength bytes to the request buffer before calling GetResponse");
    if (TransferEncoding() == "chunked") throw HttpException("SendChunked must be set when TransferEncoding is set");
  }
}

void TQbBaseHttpWebRequest::SendRequest(TQbCancellationToken* token) {
  if (!FConnection) throw EAssertionFailed("SendRequest without a connection");
  if (SendChunked() && TransferEncoding().empty()) SetTransferEncodingValue("chunked");
  const AnsiString target = RequestTarget();
  // A CR or LF in the target would end the request line early and turn the rest into header lines.
  // The check comes before the first write, so nothing has been sent when it raises. The cast
  // keeps bytes from 0x80 up from counting as negative where char is signed.
  for (char c : target)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
      throw ArgumentException("The request address holds a control character");
  const AnsiString head = AnsiString(RequestMethodName(Method())) + " " + target + " HTTP/" +
                          ProtocolVersion().ToString() + "\r\n" + Headers().ToString() + "\r\n";
  FConnection->Write(TBytes(head.begin(), head.end()));
  if (token) token->ThrowIfCancellationRequested();
  if (MethodHasBody(Method())) InternalWriteData(token);
}

void TQbBaseHttpWebRequest::WritePiece(const uint8_t* data, int32_t count, TQbCancellationToken* token) {
  if (BeforeSendData) {
    bool cancel = false;
    // FSent still excludes this piece, so the handler gets the offset at which the piece starts.
    // In a chunked body the piece's size line is already out, so a cancel leaves the message
    // unfinished on the connection.
    BeforeSendData(*this, FSent, ContentLength(), cancel);
    if (cancel) throw OperationCanceledException("Data sending canceled");
  }
  FConnection->Write(TBytes(data, data + count));
  FSent += count;
  if (token) token->ThrowIfCancellationRequested();
}

void TQbBaseHttpWebRequest::InternalWriteData(TQbCancellationToken* token) {
  FSent = 0;
  if (!SendChunked()) {
    // An unset content length is -1, which makes the minimum negative, so the loop does not run
    // and no body is sent.
    const int64_t length = std::min<int64_t>(ContentLength(), static_cast<int64_t>(FBody.size()));
    while (FSent < length) {
      int64_t piece = length - FSent;
      // A body of 40000 bytes with the default block of 16384 goes out as 16384, 16384 and 7232
      // bytes. A block size of 0 sends it in one piece.
      if (FSendBlockSize > 0 && piece > FSendBlockSize) piece = FSendBlockSize;
      WritePiece(FBody.data() + FSent, static_cast<int32_t>(piece), token);
    }
    return;
  }
  TBytes piece;
  if (RequestStream) {
    const int64_t size = FSendBlockSize > 0 ? FSendBlockSize : ContentLength() > 0 ? ContentLength() : 16384;
    // The buffer is capped at 16777216 bytes, however large the block size or the content length
    // is.
    piece.resize(static_cast<size_t>(std::min<int64_t>(size, 1 << 24)));
  }
  while (ContentLength() < 0 || FSent < ContentLength()) {
    const uint8_t* data = nullptr;
    int32_t count = 0;
    if (RequestStream) {
      int64_t want = static_cast<int64_t>(piece.size());
      if (ContentLength() >= 0) want = std::min<int64_t>(want, ContentLength() - FSent);
      count = RequestStream->Read(piece.data(), static_cast<int32_t>(want));
      data = piece.data();
    } else {
      OnGetNextChunkData(*this, data, count);
    }
    // An empty piece must not be written as a chunk, because size 0 is the mark for the end of the
    // body, which follows the loop.
    if (count < 1 || !data) break;
    char size[32];
    // Chunk sizes are hexadecimal: a piece of 16384 bytes is announced as "4000".
    std::snprintf(size, sizeof size, "%X", static_cast<unsigned>(count));
    FConnection->WriteLine(size);
    WritePiece(data, count, token);
    FConnection->WriteLine("");
  }
  FConnection->WriteLine("0");
  FConnection->WriteLine("");
}

void TQbBaseHttpWebRequest::Abort() {
  // Held during the call, so that DropConnection or Disconnect on another thread cannot detach and
  // release the connection while it is being aborted.
  std::lock_guard<std::mutex> guard(FConnectionLock);
  if (FConnection) FConnection->Abort();
}

// The pointer is detached under the lock and closed outside it, so an Abort that comes later finds
// null. Unlike Disconnect, this leaves FBody in place.
void TQbBaseHttpWebRequest::DropConnection() {
  TQbSecureConnection* connection;
  {
    std::lock_guard<std::mutex> guard(FConnectionLock);
    connection = FConnection;
    FConnection = nullptr;
  }
  if (!connection) return;
  try {
    connection->Disconnect();
  } catch (...) {
  }
  TNXWebHandler::Release(connection);
}

void TQbBaseHttpWebRequest::Disconnect() {
  TQbSecureConnection* connection;
  {
    std::lock_guard<std::mutex> guard(FConnectionLock);
    connection = FConnection;
    FConnection = nullptr;
  }
  if (connection) {
    // A pooled connection goes back to its pool when its response is freed
    // (or is closed there when its body was not read to the end): only the
    // request's reference goes here.
    if (!connection->Pool && connection->RefCount() <= 1) {
      // Reached only when the request holds the last reference. With more, a response may still be
      // reading its body from this connection, so it stays open.
      try {
        connection->Disconnect();
      } catch (...) {
      }
    }
    TNXWebHandler::Release(connection);
  }
  FBody.clear();
}

std::unique_ptr<TQbHttpWebResponse> TNXHttpWebRequest::CreateResponse() {
  return std::make_unique<TNXHttpWebResponse>();
}

TQbHttpWebRequest::TQbHttpWebRequest(const AnsiString& url) : TQbBaseHttpWebRequest(url) {}

TQbHttpWebRequest::~TQbHttpWebRequest() = default;

std::unique_ptr<TQbHttpWebResponse> TQbHttpWebRequest::CreateResponse() {
  return std::make_unique<TQbHttpWebResponse>();
}

void TQbHttpWebRequest::AssignSecureSession(const TQbHttpWebRequest& source) {
  TQbSecureConnection* connection = source.HeldConnection();
  const TQbSSLSessionInfo* info = connection ? connection->GetSessionInfo() : nullptr;
  if (!info) throw HttpException("The operation is not allowed when the request is not executed");
  // Created once and filled again on later calls, so the pointer that SecureSession gave out stays
  // valid as long as the request lives.
  if (!FSecureSession) FSecureSession = std::make_unique<TQbSSLSessionInfo>();
  if (info != FSecureSession.get()) FSecureSession->Assign(*info);
  // The certificate belongs to the source's connection.
  FSecureSession->PeerCertificate = nullptr;
}

void TQbHttpWebRequest::OfferSecureSession(TQbSecureConnection& connection) {
  // Without a session taken over by AssignSecureSession the connection is left as it is and TLS
  // starts with nothing to resume.
  if (FSecureSession && FSecureSession->Initialized()) connection.AssignSession(FSecureSession.get());
}

}  // namespace ombrix
