// TMySqlSession: commands, query answers, LOAD DATA LOCAL and the draining of
// unread results.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXClasses.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

constexpr uint32_t SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x0200;
constexpr uint32_t CLIENT_TRANSACTIONS_CAP = 0x2000;
// Rejection of a LOAD DATA LOCAL request for a file that no statement named.
constexpr int32_t CR_LOAD_DATA_LOCAL_INFILE_REJECTED = 2068;
// BUFFER_LENGTH - 16, rounded up to a multiple of 4,096.
constexpr int32_t INFILE_CHUNK = ((BUFFER_LENGTH - 16) + 4095) / 4096 * 4096;
// Column counts beyond this are not a result set header.
constexpr int64_t MAX_FIELD_COUNT = 0xFFFF;

// ---- statement scanning for LOAD DATA LOCAL

enum class TTok { Word, String, Other };

struct TToken {
  TTok Kind;
  AnsiString Text;  // words upper-cased; strings unescaped
};

bool IsWordByte(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

// Splits a statement text into words, string literals and other symbols,
// dropping blanks and comments. The contents of "/*! ... */" are code to
// the server and are scanned as such.
std::vector<TToken> Tokenize(const uint8_t* s, size_t n, bool noBackslash) {
  std::vector<TToken> out;
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-' &&
                            (i + 2 >= n || s[i + 2] <= ' '))) {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t j = i + 2;
      bool code = false;
      if (j < n && s[j] == '!') {
        code = true;
        ++j;
      } else if (j + 1 < n && s[j] == 'M' && s[j + 1] == '!') {
        code = true;
        j += 2;
      }
      if (code) {
        while (j < n && s[j] >= '0' && s[j] <= '9') ++j;  // version number
        i = j;  // the closing "*/" is skipped below as a symbol pair
      } else {
        i = j;
        while (i + 1 < n && !(s[i] == '*' && s[i + 1] == '/')) ++i;
        i = std::min(n, i + 2);
      }
    } else if (c == '*' && i + 1 < n && s[i + 1] == '/') {
      i += 2;
    } else if (c == '\'' || c == '"') {
      TToken t{TTok::String, AnsiString()};
      ++i;
      while (i < n) {
        uint8_t d = s[i];
        if (d == c) {
          if (i + 1 < n && s[i + 1] == c) {
            t.Text.push_back(static_cast<char>(c));
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (d == '\\' && !noBackslash && i + 1 < n) {
          uint8_t e = s[i + 1];
          switch (e) {
            case '0': t.Text.push_back('\0'); break;
            case 'b': t.Text.push_back('\b'); break;
            case 'n': t.Text.push_back('\n'); break;
            case 'r': t.Text.push_back('\r'); break;
            case 't': t.Text.push_back('\t'); break;
            case 'Z': t.Text.push_back('\x1A'); break;
            case '%':
            case '_':
              t.Text.push_back('\\');
              t.Text.push_back(static_cast<char>(e));
              break;
            default: t.Text.push_back(static_cast<char>(e)); break;
          }
          i += 2;
          continue;
        }
        t.Text.push_back(static_cast<char>(d));
        ++i;
      }
      out.push_back(std::move(t));
    } else if (c == '`') {
      ++i;
      while (i < n) {
        if (s[i] == '`') {
          if (i + 1 < n && s[i + 1] == '`') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.push_back({TTok::Other, "`"});
    } else if (IsWordByte(c)) {
      TToken t{TTok::Word, AnsiString()};
      while (i < n && IsWordByte(s[i])) {
        char ch = static_cast<char>(s[i]);
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        t.Text.push_back(ch);
        ++i;
      }
      out.push_back(std::move(t));
    } else {
      out.push_back({TTok::Other, AnsiString(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

// "LOCAL" in any case from i on, a five-byte window at a time: the last
// byte of the window decides how far it may move, by the whole word when
// it is no letter of it.
bool ContainsLocalWordFrom(const uint8_t* s, size_t n, size_t i) {
  auto lower = [](uint8_t c) { return static_cast<uint8_t>(c | 0x20); };
  while (i + 5 <= n) {
    switch (lower(s[i + 4])) {
      case 'l':
        if (lower(s[i]) == 'l' && lower(s[i + 1]) == 'o' && lower(s[i + 2]) == 'c' && lower(s[i + 3]) == 'a')
          return true;
        i += 4;
        break;
      case 'a': i += 1; break;
      case 'c': i += 2; break;
      case 'o': i += 3; break;
      default: i += 5;
    }
  }
  return false;
}

bool ContainsLocalWord(const uint8_t* s, size_t n) {
  // "LOCAL" in any case. Every query is scanned (a batch of statements is
  // long): sixteen windows at a time, a window standing where its first
  // and last bytes are an L; such a window is read whole. The windows
  // left over go one by one.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i el = _mm_set1_epi8('l');
  for (; i + 16 + 4 <= n; i += 16) {
    const __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), caseBit);
    const __m128i last = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4)), caseBit);
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, el), _mm_cmpeq_epi8(last, el))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if ((s[at + 1] | 0x20) == 'o' && (s[at + 2] | 0x20) == 'c' && (s[at + 3] | 0x20) == 'a') return true;
      mask &= mask - 1;
    }
  }
#endif
  return ContainsLocalWordFrom(s, n, i);
}

// The part of an exchange read ahead into memory (StoreRest), handed out
// again as the transport of the session that answers for it. Chunks are
// freed as they are read; writes go nowhere (nothing is sent for a stored
// result, except the farewell when it closes).
class TStoredVio : public TNXVio {
public:
  explicit TStoredVio(std::deque<TBytes> Chunks) : FChunks(std::move(Chunks)) {}
  ~TStoredVio() override {
    try {
      Close();
    } catch (...) {
    }
  }
  void Connect() override { TryConnect(); }
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    CheckRange(Buffer.size(), Offset, Count);
    int32_t done = 0;
    while (done < Count && !FChunks.empty()) {
      const TBytes& c = FChunks.front();
      const size_t n = std::min(c.size() - FAt, static_cast<size_t>(Count - done));
      std::memcpy(Buffer.data() + Offset + done, c.data() + FAt, n);
      done += static_cast<int32_t>(n);
      FAt += n;
      if (FAt == c.size()) {
        FChunks.pop_front();
        FAt = 0;
      }
    }
    if (done < Count) SetLastError(u"the result read ahead ended early", 0);
    return done;
  }
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    return Read(Buffer, Offset, Count);
  }
  int32_t Write(const TBytes&, int32_t, int32_t Count) override { return Count; }
  int32_t WriteNoWait(const TBytes&, int32_t, int32_t Count) override { return Count; }

private:
  std::deque<TBytes> FChunks;
  size_t FAt = 0;
};

// A length-encoded number of a result header.
uint64_t LengthEncoded(TMySqlPacketReader& r) {
  const uint8_t first = r.U8();
  switch (first) {
    case 0xFC: return r.U16LE();
    case 0xFD: return r.U24LE();
    case 0xFE: return r.U64LE();
    case 0xFB:
    case 0xFF: r.Raise(Format("length byte 0x%.2X in a result header", {static_cast<int>(first)}));
    default: return first;
  }
}

// Packets read ahead are kept in chunks of about this size.
constexpr size_t kStoredChunk = 1 << 20;

}  // namespace

std::vector<AnsiString> TMySqlSession::LocalInfileNames(const uint8_t* Sql, size_t Length,
                                                        bool NoBackslashEscapes) {
  std::vector<AnsiString> names;
  if (Sql == nullptr || !ContainsLocalWord(Sql, Length)) return names;
  std::vector<TToken> t = Tokenize(Sql, Length, NoBackslashEscapes);
  auto word = [&](size_t k, const char* w) {
    return k < t.size() && t[k].Kind == TTok::Word && t[k].Text == w;
  };
  for (size_t k = 0; k < t.size(); ++k) {
    if (!word(k, "LOAD") || !(word(k + 1, "DATA") || word(k + 1, "XML"))) continue;
    size_t j = k + 2;
    if (word(j, "LOW_PRIORITY") || word(j, "CONCURRENT")) ++j;
    if (!word(j, "LOCAL") || !word(j + 1, "INFILE")) continue;
    j += 2;
    if (j < t.size() && t[j].Kind == TTok::String) names.push_back(t[j].Text);
  }
  return names;
}

bool TMySqlSession::MayNameLocalFile(const uint8_t* Sql, size_t Length) {
  return Sql != nullptr && ContainsLocalWord(Sql, Length);
}

int32_t TMySqlSession::TakeHeldOks(uint64_t* Affected, int32_t Max) {
  if (Max <= 0 || Status != TMySqlStatus::msReady || !(ServerStatus & SERVER_MORE_RESULTS_EXISTS) ||
      !IsProtocol41() || (FieldInfos && !FieldInfos->empty()))
    return 0;
  int32_t count = 0;
  const uint8_t* const base = FNet->HeldBytes(count);
  TMySqlPacketReader held(base, static_cast<size_t>(std::max(count, 0)), "answers received");
  const bool tracks = TracksSession();
  const auto largest = static_cast<size_t>(std::min(FNet->GetMaxPacketSize(), MAX_PACKET_LENGTH - 1));
  uint8_t sequence = FNet->GetSequence();
  uint32_t status = ServerStatus;
  int32_t taken = 0;
  size_t used = 0;
  // The last answer taken: its insert id, warnings and info text.
  uint64_t insertId = 0;
  uint16_t warnings = 0;
  const uint8_t* tail = nullptr;
  size_t tailLength = 0;
  size_t lastLength = 0;
  while (taken < Max && (status & SERVER_MORE_RESULTS_EXISTS) && held.Remaining() >= NET_HEADER_SIZE) {
    // A packet of a message in several, one too large, one out of order or
    // not all there yet is read by ReceiveRow, which says what is wrong.
    TMySqlPacketReader header(held.Current(), NET_HEADER_SIZE, "packet header");
    const size_t length = header.U24LE();
    if (header.U8() != sequence || length > largest || length > held.Remaining() - NET_HEADER_SIZE) break;
    held.Skip(NET_HEADER_SIZE);
    TMySqlPacketReader r(held.Bytes(length), length, "OK packet");
    uint64_t rows = 0;
    uint64_t id = 0;
    uint16_t flags = 0;
    uint16_t warned = 0;
    try {
      // A length byte of NULL or error, as any short read, is read again
      // (and refused) by ReadQueryResult.
      if (r.AtEnd() || r.U8() != 0) break;
      rows = LengthEncoded(r);
      id = LengthEncoded(r);
      flags = r.U16LE();
      warned = r.U16LE();
      // The info text's length comes first under session tracking: one
      // that does not fit is read (and refused) by ReadOkTail.
      if (tracks && !r.AtEnd()) {
        TMySqlPacketReader info(r.Current(), r.Remaining(), "OK packet");
        if (LengthEncoded(info) > info.Remaining()) break;
      }
    } catch (const EMySqlException&) {
      break;  // read again, and refused, by ReadQueryResult
    }
    if (flags & SERVER_SESSION_STATE_CHANGED) break;
    status = flags;
    warnings = warned;
    insertId = id;
    tail = r.Current();
    tailLength = r.Remaining();
    lastLength = length;
    Affected[taken++] = rows;
    ++sequence;
    used = held.Position();
  }
  if (taken == 0) return 0;
  // As mysql_next_result leaves the session after the last of them.
  if (ErrorNumber != 0 || !ErrorText.empty() || !SqlState.empty()) {
    ErrorNumber = 0;
    ErrorText.clear();
    SqlState.clear();
  }
  AffectedRows = Affected[taken - 1];
  InsertId = insertId;
  TakeStatus(status);
  WarningCount = warnings;
  ReadOkTail(tail, tailLength);
  FieldCount = 0;
  FNet->TakeHeldPackets(static_cast<int32_t>(used), taken, NET_HEADER_SIZE + static_cast<int32_t>(lastLength));
  return taken;
}

void TMySqlSession::WriteCommand(TServerCommand Command) {
  if (DirectPending != nullptr) DirectPending->DropDirectAnswer();
  if (Status != TMySqlStatus::msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  if (!PendingStmtCloses.empty()) {
    std::vector<uint32_t> ids;
    ids.swap(PendingStmtCloses);
    for (const uint32_t id : ids) {
      FNet->NewCommand();
      FNet->WriteByte(static_cast<uint8_t>(TServerCommand::scCloseStmt));
      FNet->WriteInt32(static_cast<int32_t>(id));
      FNet->Send();
    }
  }
  Info.clear();
  AffectedRows = 0;
  FNet->StartCommand(static_cast<uint8_t>(Command));
}

void TMySqlSession::SimpleCommand(TServerCommand Command, const TBytes& Payload, bool SkipCheck) {
  SimpleCommand(Command, Payload.data(), static_cast<int32_t>(Payload.size()), SkipCheck);
}

void TMySqlSession::SimpleCommand(TServerCommand Command, const uint8_t* Payload, int32_t Length,
                                  bool SkipCheck) {
  const bool namesNoFile = std::exchange(NextQueryNamesNoFile, false);
  const int32_t answers = std::exchange(NextQueryAnswers, 0);
  if (FNet->GetVio() == nullptr) return;
  FNet->GetVio()->SetReceiveTimeout(CommandTimeout);
  WriteCommand(Command);
  if (Command == TServerCommand::scQuery) {
    if (namesNoFile)
      RequestedInfiles.clear();
    else
      RequestedInfiles = LocalInfileNames(Payload, Payload ? static_cast<size_t>(std::max(Length, 0)) : 0,
                                          (ServerStatus & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0);
  }
  if (Payload != nullptr && Length > 0) {
    if (Length < BUFFER_LENGTH)
      FNet->WriteBytes(Payload, 0, Length);
    else
      FNet->WriteOrSendBytes(Payload, Length);
  }
  FNet->Send();
  if (Command == TServerCommand::scQuery && answers > 1) FNet->SetFirstAnswersAhead(answers);
  if (!SkipCheck) FNet->ReceiveRow();
}

void TMySqlSession::ReadQueryResult() {
  // The flags of the last reply stay until a reply brings new ones: an error
  // reply carries none, and the escaping mode (NO_BACKSLASH_ESCAPES) and the
  // transaction state read from them must not fall back to defaults then.
  ServerStatus &= ~SERVER_MORE_RESULTS_EXISTS;
  FNet->ReceiveRow();
  if (ReadShortOk()) return;
  std::unique_ptr<Exception> deferred;
  for (;;) {
    int64_t count = FNet->ReadFieldLength();
    if (count == 0) {
      AffectedRows = static_cast<uint64_t>(FNet->ReadFieldLength());
      InsertId = static_cast<uint64_t>(FNet->ReadFieldLength());
      if (IsProtocol41() || (ServerCapabilities & CLIENT_TRANSACTIONS_CAP))
        TakeStatus(static_cast<uint16_t>(FNet->ReadInt16()));
      if (IsProtocol41()) WarningCount = FNet->ReadUInt16();
      const int32_t at = FNet->GetPosition();
      const size_t used = ReadOkTail(FNet->GetRow() + at, static_cast<size_t>(std::max(FNet->GetLength() - at, 0)));
      FNet->SetPosition(at + static_cast<int32_t>(used));
      FieldCount = 0;
      break;
    }
    if (count == NULL_LENGTH) {
      // A request for a local file answers only a statement that names one
      // (LOAD DATA LOCAL INFILE); to any other it does not fit the
      // exchange, and nothing after it can be read in step.
      if (RequestedInfiles.empty())
        throw EMySqlException(CR_MALFORMED_PACKET,
                              AnsiString("result set header: a column count of 0xFB (a request for a local "
                                         "file) answers a statement that names no file"));
      AnsiString name = FNet->ReadString();
      SendLocalInfile(name, deferred);
      continue;
    }
    if (count < 0 || count > MAX_FIELD_COUNT)
      throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("result set header: column count out of range"));
    if (FNet->GetPosition() < FNet->GetLength()) Extra = static_cast<uint64_t>(FNet->ReadFieldLength());
    TMySqlResultSet reader(this, TMySqlFieldInfos(), IsProtocol41() ? 7 : 5);
    FieldInfos = reader.ReadFieldsInfo(static_cast<int32_t>(count), FieldInfosSerial);
    FieldCount = static_cast<uint32_t>(count);
    // The rows are read in a transaction under autocommit off, open from
    // now on: the flags come only after the rows.
    if (!(ServerStatus & SERVER_STATUS_AUTOCOMMIT)) ServerStatus |= SERVER_STATUS_IN_TRANS;
    Status = TMySqlStatus::msGetResult;
    PendingResult = nullptr;
    WarningCount = 0;
    break;
  }
  if (deferred) deferred->Raise();
}

bool TMySqlSession::ReadShortOk() {
  // The usual answer: an OK packet whose row count and insert id take one
  // byte each, read in place. Any other answer is read field by field.
  const bool withStatus = IsProtocol41() || (ServerCapabilities & CLIENT_TRANSACTIONS_CAP);
  const int32_t fixed = 3 + (withStatus ? 2 : 0) + (IsProtocol41() ? 2 : 0);
  const int32_t at = FNet->GetPosition();
  const int32_t length = FNet->GetLength() - at;
  const uint8_t* p = FNet->GetRow() + at;
  if (length < fixed || p[0] != 0 || p[1] > 250 || p[2] > 250) return false;
  AffectedRows = p[1];
  InsertId = p[2];
  int32_t used = 3;
  if (withStatus) {
    TakeStatus(LoadLE<uint16_t>(p + used));
    used += 2;
  }
  if (IsProtocol41()) {
    WarningCount = LoadLE<uint16_t>(p + used);
    used += 2;
  }
  const size_t tail = ReadOkTail(p + used, static_cast<size_t>(length - used));
  FNet->SetPosition(at + used + static_cast<int32_t>(tail));
  FieldCount = 0;
  return true;
}

size_t TMySqlSession::ReadOkTail(const uint8_t* p, size_t n) {
  if (!TracksSession()) {
    // The text up to the next zero byte, or the rest of the packet.
    const void* nul = n > 0 ? std::memchr(p, 0, n) : nullptr;
    const size_t k = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
    Info.assign(reinterpret_cast<const char*>(p), k);
    return k + (nul != nullptr ? 1 : 0);
  }
  // With session tracking the text has its length before it (and may be
  // left out when nothing follows); the changes of the session's state come
  // after it when the status flags say so.
  Info.clear();
  if (n == 0) return 0;
  TMySqlPacketReader r(p, n, "OK packet");
  const uint64_t k = LengthEncoded(r);
  if (k > r.Remaining()) r.Raise(AnsiString("info text longer than the packet"));
  Info.assign(reinterpret_cast<const char*>(r.Bytes(static_cast<size_t>(k))), static_cast<size_t>(k));
  if ((ServerStatus & SERVER_SESSION_STATE_CHANGED) && !r.AtEnd()) {
    const uint64_t m = LengthEncoded(r);
    if (m > r.Remaining()) r.Raise(AnsiString("session state longer than the packet"));
    ReadSessionState(r.Bytes(static_cast<size_t>(m)), static_cast<size_t>(m));
  }
  return r.Position();
}

void TMySqlSession::ReadSessionState(const uint8_t* p, size_t n) {
  // Entries of a type byte and a length-encoded body: system variables
  // (name and value, 0) and the current database (1); other kinds (state
  // change, GTIDs, transaction state) are not followed.
  TMySqlPacketReader r(p, n, "session state");
  auto text = [](TMySqlPacketReader& from) {
    const uint64_t k = LengthEncoded(from);
    if (k > from.Remaining()) from.Raise(AnsiString("text longer than its entry"));
    return AnsiString(reinterpret_cast<const char*>(from.Bytes(static_cast<size_t>(k))), static_cast<size_t>(k));
  };
  while (!r.AtEnd()) {
    const uint8_t type = r.U8();
    const uint64_t length = LengthEncoded(r);
    if (length > r.Remaining()) r.Raise(AnsiString("entry longer than the session state"));
    TMySqlPacketReader entry(r.Bytes(static_cast<size_t>(length)), static_cast<size_t>(length), "session state");
    if (type == 0) {
      // One pair of name and value an entry, or several (MariaDB).
      while (!entry.AtEnd()) {
        const AnsiString name = LowerAscii(text(entry));
        AnsiString value = text(entry);
        TMySqlTrackedVariable& v = FTrackedVariables[name];
        v.Value = std::move(value);
        v.Serial = ++TrackSerial;
      }
    } else if (type == 1) {
      Database = text(entry);
      DatabaseSerial = ++TrackSerial;
    }
  }
}

const TMySqlTrackedVariable* TMySqlSession::TrackedVariable(const AnsiString& Name) const {
  const auto it = FTrackedVariables.find(Name);
  return it == FTrackedVariables.end() ? nullptr : &it->second;
}

void TMySqlSession::TrackStoredOk(const uint8_t* p, size_t n) {
  if (!TracksSession()) return;
  TMySqlPacketReader r(p, n, "OK packet");
  r.U8();
  LengthEncoded(r);
  LengthEncoded(r);
  const uint32_t saved = ServerStatus;
  const AnsiString info = Info;
  ServerStatus = r.U16LE();
  r.U16LE();
  ReadOkTail(r.Current(), r.Remaining());
  ServerStatus = saved;
  Info = info;
}

void TMySqlSession::SendLocalInfile(const AnsiString& FileName, std::unique_ptr<Exception>& Deferred) {
  const bool requested =
      std::find(RequestedInfiles.begin(), RequestedInfiles.end(), FileName) != RequestedInfiles.end();
  if (LocalInfileAllowed && requested) {
    try {
      TFileStream file(FileName, fm::fmOpenRead | fm::fmShareDenyNone);
      TBytes chunk(static_cast<size_t>(INFILE_CHUNK));
      for (;;) {
        int32_t got = file.Read(chunk.data(), INFILE_CHUNK);
        if (got <= 0) break;
        FNet->Clear();
        FNet->WriteBytes(chunk, 0, got);
        FNet->Send();
      }
    } catch (const EMySqlException&) {
      throw;  // the connection itself failed
    } catch (const Exception& e) {
      Deferred.reset(e.Clone());
    }
  } else if (LocalInfileAllowed) {
    Deferred = std::make_unique<EMySqlException>(
        CR_LOAD_DATA_LOCAL_INFILE_REJECTED,
        AnsiString("LOAD DATA LOCAL INFILE file request rejected: the server asked for a file "
                   "that the statement did not name"));
  }
  // The end of the file (or a refusal): one empty packet, then the server's
  // answer, which stays in the buffer for the caller.
  FNet->Clear();
  FNet->SendEmpty();
  FNet->ReceiveRow();
}

void TMySqlSession::FreeQuery() {
  // An error left behind means the stream may be unusable, except for a
  // refused command (2014), which sent nothing: the rows are still there
  // and must be drained.
  if (Status == TMySqlStatus::msReady ||
      (!ErrorText.empty() && ErrorNumber != CR_COMMANDS_OUT_OF_SYNC))
    return;
  std::unique_ptr<Exception> failure;
  bool noNet = false;
  try {
    for (;;) {
      uint8_t first = 0;
      int32_t len = FNet->SkipRow(first);
      if (len <= 8 && first == 0xFE) break;
    }
  } catch (const Exception& e) {
    failure.reset(e.Clone());
    noNet = FNet->GetVio() == nullptr;
  }
  Status = TMySqlStatus::msReady;
  if (ProcedureCall && !failure) {
    ProcedureCall = false;
    FNet->ReceiveRow();
  }
  ProcedureCall = false;
  if (failure && !noNet) failure->Raise();
}

std::unique_ptr<TMySqlSession> TMySqlSession::StoreRest() {
  const bool inRows = Status == TMySqlStatus::msUseResult && PendingResult != nullptr;
  if (!inRows && Status != TMySqlStatus::msReady)
    throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, Format("mysql.status = %d", {static_cast<int>(Status)}));
  if (FNet->GetVio() == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  // The rest is read by a packet layer of its own, so that the rows the
  // reader holds in the ring stay where they are.
  auto fresh = std::make_unique<TMySqlNet>();
  fresh->SetVio(FNet->TakeVio());
  fresh->SetIsUTF8(FNet->GetIsUTF8());
  fresh->SetMaxPacketSize(FNet->GetMaxPacketSize());
  fresh->SetReadIdleLimit(FNet->GetReadIdleLimit());
  fresh->SetSequence(FNet->GetSequence());
  std::deque<TBytes> chunks;
  uint32_t status = ServerStatus;
  // Whether the flags at the end tell the session's state: an error reply
  // ending the exchange carries none.
  bool known = StatusKnown();
  try {
    // One message (its packets as they came); Head receives its first bytes.
    constexpr int32_t kHead = 32;
    uint8_t head[kHead];
    int32_t headLength = 0;
    // Where the first packet of the message lies (chunk, offset, length).
    size_t firstChunk = 0;
    size_t firstAt = 0;
    int32_t firstLength = 0;
    auto message = [&]() -> int64_t {
      int64_t total = 0;
      headLength = 0;
      int32_t len;
      do {
        if (chunks.empty() || chunks.back().size() >= kStoredChunk) {
          chunks.emplace_back();
          chunks.back().reserve(kStoredChunk + BUFFER_LENGTH);
        }
        TBytes& to = chunks.back();
        const size_t at = to.size() + NET_HEADER_SIZE;
        len = fresh->CopyPacket(to);
        if (total == 0) {
          firstChunk = chunks.size() - 1;
          firstAt = at;
          firstLength = len;
        }
        if (total + len > fresh->GetMaxPacketSize()) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
        const int32_t take = std::min(len, kHead - headLength);
        if (take > 0) std::memcpy(head + headLength, to.data() + at, static_cast<size_t>(take));
        headLength += std::max(take, 0);
        total += len;
      } while (len == MAX_PACKET_LENGTH);
      return total;
    };
    // The status flags of an EOF packet (4.1: warnings, then the flags).
    auto eofStatus = [&](int64_t length) -> uint32_t {
      return length >= 5 ? static_cast<uint32_t>(head[3] | (head[4] << 8)) : 0;
    };
    bool more = inRows || (ServerStatus & SERVER_MORE_RESULTS_EXISTS) != 0;
    bool rows = inRows;
    while (more) {
      const int64_t length = message();
      const uint8_t first = length > 0 ? head[0] : 0;
      if (first == 0xFF) {  // an error ends the exchange
        known = false;
        break;
      }
      if (rows) {
        if (first == 0xFE && length < 9) {
          status = eofStatus(length);
          known = length >= 5;
          more = (status & SERVER_MORE_RESULTS_EXISTS) != 0;
          rows = false;
        }
        continue;
      }
      TMySqlPacketReader r(head, static_cast<size_t>(std::min<int64_t>(length, headLength)), "result header");
      if (first == 0x00) {
        r.U8();
        LengthEncoded(r);
        LengthEncoded(r);
        status = IsProtocol41() || (ServerCapabilities & CLIENT_TRANSACTIONS_CAP) ? r.U16LE() : 0;
        known = true;
        more = (status & SERVER_MORE_RESULTS_EXISTS) != 0;
        // The changes of the session's state it reports are this session's
        // now: the statements behind it ran before any later command.
        if ((status & SERVER_SESSION_STATE_CHANGED) && firstLength == length)
          TrackStoredOk(chunks[firstChunk].data() + firstAt, static_cast<size_t>(firstLength));
        continue;
      }
      if (first == 0xFB)
        throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC,
                              AnsiString("a LOAD DATA LOCAL request came while another statement was waiting"));
      const uint64_t count = LengthEncoded(r);
      if (count < 1 || count > static_cast<uint64_t>(MAX_FIELD_COUNT))
        throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("result set header: column count out of range"));
      // The column definitions and the EOF packet after them.
      for (uint64_t i = 0; i < count; ++i) message();
      const int64_t eof = message();
      if (eof <= 0 || head[0] != 0xFE || eof >= 9)
        throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("no EOF packet after the column definitions"));
      rows = true;
    }
  } catch (const Exception& e) {
    // The stream is out of step with the server: the connection goes.
    fresh.reset();
    Abandon();
    const auto* my = dynamic_cast<const EMySqlException*>(&e);
    if (my && my->ErrorCode() == CR_SERVER_LOST) throw;
    throw EMySqlException(CR_SERVER_LOST, AnsiString(e.what()));
  }
  auto stored = std::make_unique<TMySqlSession>();
  stored->FNet = std::move(FNet);
  FNet = std::move(fresh);
  stored->FNet->SetVio(std::make_unique<TStoredVio>(std::move(chunks)));
  stored->FromMemory = true;
  stored->ClientFlags = ClientFlags;
  stored->ServerCapabilities = ServerCapabilities;
  stored->ServerCharset = ServerCharset;
  stored->ServerVersion = ServerVersion;
  stored->HostInfo = HostInfo;
  stored->Host = Host;
  stored->User = User;
  stored->Database = Database;
  stored->Port = Port;
  stored->ThreadId = ThreadId;
  stored->Status = Status;
  stored->ServerStatus = ServerStatus;
  stored->WarningCount = WarningCount;
  stored->AffectedRows = AffectedRows;
  stored->InsertId = InsertId;
  stored->Extra = Extra;
  stored->FieldCount = FieldCount;
  stored->Info = Info;
  stored->ProcedureCall = ProcedureCall;
  stored->PendingResult = PendingResult;
  if (inRows) {
    auto* reading = static_cast<TMySqlResultSet*>(const_cast<void*>(PendingResult));
    reading->SetSession(stored.get());
    if (CurrentResult == PendingResult) {
      stored->CurrentResult = CurrentResult;
      CurrentResult = nullptr;
    }
  }
  Status = TMySqlStatus::msReady;
  PendingResult = nullptr;
  ProcedureCall = false;
  FieldCount = 0;
  FieldInfos.reset();
  TakeStatus(status & ~SERVER_MORE_RESULTS_EXISTS);
  FStatusLost = !known;
  return stored;
}

void TMySqlSession::SelectDB(const AnsiString& Name) {
  TBytes payload(Name.begin(), Name.end());
  SimpleCommand(TServerCommand::scInitDb, payload, false);
  Database = Name;
  DatabaseSerial = ++TrackSerial;
}

AnsiString TMySqlSession::Statistics() {
  SimpleCommand(TServerCommand::scStatistics, nullptr, 0, false);
  return AnsiString(reinterpret_cast<const char*>(FNet->GetRow()), static_cast<size_t>(FNet->GetLength()));
}

void TMySqlSession::Ping() {
  // The answer is an OK packet: its status flags tell the session's state.
  SimpleCommand(TServerCommand::scPing, nullptr, 0, true);
  ReadQueryResult();
}

void TMySqlSession::ResetConnection() {
  {
    std::lock_guard<std::recursive_mutex> lock(CommandLock);
    SimpleCommand(TServerCommand::scResetConnection, nullptr, 0, true);
  }
  // The server gives every session variable its global value: what it
  // reported of them before no longer stands.
  FTrackedVariables.clear();
  ++TrackSerial;
  // The answer is an OK packet, whose status flags are the reset session's.
  ReadQueryResult();
  // The server closed every prepared statement of the session.
  PendingStmtCloses.clear();
}

}  // namespace ombrix
