#include "mysql/client/MySqlResultSet.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "mysql/client/MySqlSession.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// Bytes of a value of this column type in a binary row; 0 for the types
// whose value carries a length-encoded length.
int32_t BinaryFixedLength(TMySqlFieldType Type) {
  switch (Type) {
    case myct::Tiny:
      return 1;
    case myct::Short:
    case myct::Year:
      return 2;
    case myct::Long:
    case myct::Float:
    case myct::Int24:
      return 4;
    case myct::Double:
    case myct::LongLong:
      return 8;
    default:
      return 0;
  }
}

// A length-encoded length inside a row. NULL_LENGTH for the NULL marker;
// 0xFF and a length larger than what is left of the message are malformed.
int64_t RowValueLength(TMySqlPacketReader& r) {
  uint8_t first = r.U8();
  int64_t len;
  if (first < 0xFB) {
    len = first;
  } else {
    switch (first) {
      case 0xFB:
        return NULL_LENGTH;
      case 0xFC:
        len = r.U16LE();
        break;
      case 0xFD:
        len = r.U24LE();
        break;
      case 0xFE: {
        uint64_t v = r.U64LE();
        if (v > 0x7FFFFFFF) r.Raise("value length beyond the message");
        len = static_cast<int64_t>(v);
        break;
      }
      default:  // 0xFF starts an error packet, never a value
        r.Raise(Format("length byte 0x%.2X in a row", {static_cast<int>(first)}));
    }
  }
  if (static_cast<uint64_t>(len) > r.Remaining())
    r.Raise(Format("value of %d bytes, %d left in the row",
                   {static_cast<int>(len), static_cast<int>(r.Remaining())}));
  return len;
}

// The text of a value in the row, valid while the row is.
std::string_view ValueText(const TMySqlBinds& b, int32_t i) {
  const TMySqlBind& v = b[i];
  if (v.IsNull || v.Length <= 0) return {};
  return {reinterpret_cast<const char*>(b.Row) + v.Offset, static_cast<size_t>(v.Length)};
}

// A serial for descriptions read anew: unique in the process, never 0.
uint64_t NewFieldInfosSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Column definitions kept for comparison, per column its length and bytes,
// up to this size in all (larger lists are read anew every time).
constexpr size_t kMaxColumnDefsSeen = 64 * 1024;

// The protocol facts that decide how column definitions read.
uint32_t ColumnDefsShape(const TMySqlSession& s) {
  return (s.IsProtocol41() ? 1u : 0u) | ((s.ServerCapabilities & CLIENT_LONG_FLAG) ? 2u : 0u);
}

// Whether the Count definitions in the ring are, byte for byte, Seen.
bool SameColumnDefs(TMySqlNet& net, int32_t Count, const TBytes& Seen) {
  size_t at = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t len = static_cast<uint32_t>(net.GetRowLength(i));
    if (Seen.size() - at < sizeof len + len) return false;
    uint32_t seenLen;
    std::memcpy(&seenLen, Seen.data() + at, sizeof seenLen);
    if (seenLen != len || std::memcmp(Seen.data() + at + sizeof len, net.GetRows(i), len) != 0) return false;
    at += sizeof len + len;
  }
  return at == Seen.size();
}

void RememberColumnDefs(TMySqlNet& net, int32_t Count, TBytes& Seen) {
  size_t total = 0;
  for (int32_t i = 0; i < Count; ++i) total += sizeof(uint32_t) + static_cast<size_t>(net.GetRowLength(i));
  Seen.clear();
  if (total > kMaxColumnDefsSeen) return;
  Seen.resize(total);
  size_t at = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t len = static_cast<uint32_t>(net.GetRowLength(i));
    std::memcpy(Seen.data() + at, &len, sizeof len);
    if (len > 0) std::memcpy(Seen.data() + at + sizeof len, net.GetRows(i), len);
    at += sizeof len + len;
  }
}

}  // namespace

// The session's column descriptions move into the result set (the caller
// clears them on the session).
TMySqlResultSet::TMySqlResultSet(TMySqlSession* Session)
    : TMySqlResultSet(Session, Session ? std::move(Session->FieldInfos) : TMySqlSharedFieldInfos(),
                      Session ? static_cast<int32_t>(Session->FieldCount) : 0,
                      Session ? Session->FieldInfosSerial : 0) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* Session, TMySqlFieldInfos FieldInfos, int32_t FieldCount)
    : TMySqlResultSet(Session, std::make_shared<const TMySqlFieldInfos>(std::move(FieldInfos)), FieldCount,
                      NewFieldInfosSerial()) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* Session, TMySqlSharedFieldInfos FieldInfos, int32_t FieldCount,
                                 uint64_t FieldInfosSerial)
    : FFieldCount(FieldCount),
      FFieldInfos(std::move(FieldInfos)),
      FFieldInfosSerial(FieldInfosSerial != 0 ? FieldInfosSerial : NewFieldInfosSerial()),
      FSession(Session) {
  if (Session == nullptr) AssertionFailed("MySqlResultSet", __LINE__);
  FBinds = std::make_unique<TMySqlBinds>(FieldCount);
}

const TMySqlFieldInfos& TMySqlResultSet::GetFieldInfos() const {
  static const TMySqlFieldInfos none;
  return FFieldInfos ? *FFieldInfos : none;
}

TMySqlResultSet::~TMySqlResultSet() = default;

void TMySqlResultSet::ReceiveRows(int32_t Count) {
  TMySqlNet& net = FSession->Net();
  if (Count < 0 || Count > 0xFFFF) throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("column count out of range"));
  net.SetRowCount(Count + 1);
  int32_t received = 0;
  for (;;) {
    net.ReceiveRow();
    if (net.GetLength() <= 8 && net.GetLength() > 0 && net.GetRow()[0] == 0xFE) break;
    ++received;
  }
  ReadStatus();
  net.SetEOF();
  // Definitions beyond or short of the count announced: the answer does not
  // fit the exchange, and what follows cannot be read in step.
  if (received != Count)
    throw EMySqlException(CR_MALFORMED_PACKET, Format("the server sent %d column definitions where it announced %d",
                                                      {received, Count}));
}

TMySqlSharedFieldInfos TMySqlResultSet::ReadFieldsInfo(int32_t Count, uint64_t& Serial) {
  TMySqlNet& net = FSession->Net();
  struct TRingReset {
    TMySqlNet& Net;
    ~TRingReset() {
      try {
        Net.SetRowCount(1);
      } catch (...) {
      }
    }
  } reset{net};
  ReceiveRows(Count);
  TMySqlSession::TColumnDefsSeen& seen = FSession->ColumnDefsSeen;
  const uint32_t shape = ColumnDefsShape(*FSession);
  if (seen.Infos && seen.Shape == shape && seen.Infos->size() == static_cast<size_t>(Count) &&
      SameColumnDefs(net, Count, seen.Bytes)) {
    Serial = seen.Serial;
    return seen.Infos;
  }
  TMySqlFieldInfos infos(static_cast<size_t>(Count));
  const bool p41 = FSession->IsProtocol41();
  TMySqlBinds b(p41 ? 7 : 5);
  for (int32_t i = 0; i < Count; ++i) {
    b.Row = net.GetRows(i);
    b.RowLength = net.GetRowLength(i);
    // A column definition may carry more than the values read here (the
    // default of a field list); those bytes are ignored.
    ParseTextRow(b.Row, b.RowLength, b, true);
    TMySqlFieldInfo& info = infos[static_cast<size_t>(i)];
    if (p41) {
      const TMySqlBind& blk = b[6];
      if (blk.IsNull || blk.Length < 11)
        throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("column definition: short attribute block"));
      TMySqlPacketReader r(b.Row + blk.Offset, static_cast<size_t>(blk.Length), "column definition");
      int32_t charset = static_cast<int16_t>(r.U16LE());
      uint32_t length = r.U32LE();
      TMySqlFieldType type = r.U8();
      int32_t flags = static_cast<int16_t>(r.U16LE());
      int32_t decimals = blk.Length >= 11 ? r.U8() : 0;
      if (r.Remaining() > 0) decimals |= static_cast<int32_t>(r.U8()) << 8;
      decimals = static_cast<int16_t>(decimals);
      MySQLFieldInfo(info, ValueText(b, 4), ValueText(b, 5), ValueText(b, 2), ValueText(b, 3),
                     ValueText(b, 1), {}, length, decimals, 0, flags, charset, type);
    } else {
      const TMySqlBind& lenv = b[2];
      const TMySqlBind& typev = b[3];
      const TMySqlBind& flagv = b[4];
      if (lenv.IsNull || lenv.Length < 3 || typev.IsNull || typev.Length < 1 || flagv.IsNull)
        throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("column definition: short attributes"));
      TMySqlPacketReader lr(b.Row + lenv.Offset, static_cast<size_t>(lenv.Length), "column definition");
      uint32_t length = lr.U24LE();
      TMySqlFieldType type = b.Row[typev.Offset];
      TMySqlPacketReader fr(b.Row + flagv.Offset, static_cast<size_t>(flagv.Length), "column definition");
      int32_t flags, decimals;
      if (FSession->ServerCapabilities & CLIENT_LONG_FLAG) {
        flags = static_cast<int16_t>(fr.U16LE());
        decimals = fr.U8();
      } else {
        flags = fr.U8();
        decimals = fr.U8();
      }
      std::string_view table = ValueText(b, 0);
      MySQLFieldInfo(info, ValueText(b, 1), {}, table, table, {}, {},
                     length, decimals, 0, flags, 0, type);
    }
  }
  auto shared = std::make_shared<const TMySqlFieldInfos>(std::move(infos));
  Serial = NewFieldInfosSerial();
  RememberColumnDefs(net, Count, seen.Bytes);
  const bool kept = Count > 0 && !seen.Bytes.empty();
  seen.Infos = kept ? shared : nullptr;
  seen.Serial = kept ? Serial : 0;
  seen.Shape = shape;
  return shared;
}

bool TMySqlResultSet::ReceiveRow() {
  FHandleData = nullptr;
  // Detached from the session that answered for it: nothing more comes.
  if (FSession == nullptr) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  TMySqlNet& net = FSession->Net();
  net.ReceiveRow();
  if (net.GetLength() > 8 || net.GetPacketType(false) != TMyPacketType::ptEOF) {
    FRow = net.GetRow();
    FRowLength = net.GetLength();
    return true;
  }
  ReadStatus();
  net.SetEOF();
  FSession->Status = TMySqlStatus::msReady;
  FRow = nullptr;
  FRowLength = 0;
  FEOF = true;
  return false;
}

bool TMySqlResultSet::Fetch(TMySqlBinds* Binds) {
  if (FEOF || !ReceiveRow()) return false;
  Locate(Binds);
  return true;
}

bool TMySqlResultSet::ReadRow(TMySqlBinds* Binds, int32_t Index) {
  TMySqlNet& net = FSession->Net();
  const uint8_t* row = net.GetRows(Index);
  int32_t len = net.GetRowLength(Index);
  FRow = row;
  FRowLength = len;
  FHandleData = nullptr;
  Locate(Binds);
  return true;
}

void TMySqlResultSet::Locate(TMySqlBinds* Binds) {
  if (FPrepared) {
    FetchPreparedFields(Binds);
  } else {
    FetchFields(Binds);
  }
}

void TMySqlResultSet::FetchFields(TMySqlBinds* Binds) {
  if (Binds == nullptr) throw EMySqlException(CR_NULL_POINTER);
  if (Binds->Count() != FFieldCount)
    throw EMySqlException(CR_UNKNOWN_ERROR, AnsiString("bind array does not match the columns"));
  ParseTextRow(FRow, FRowLength, *Binds, false);
}

void TMySqlResultSet::FetchPreparedFields(TMySqlBinds* Binds) {
  (void)Binds;  // binary rows are always located in the result set's own array
  ParseBinaryRow(FRow, FRowLength, GetFieldInfos(), *FBinds);
}

void TMySqlResultSet::ParseTextRow(const uint8_t* Row, int32_t Length, TMySqlBinds& Binds,
                                   bool AllowTrailing) {
  TMySqlPacketReader r(Row, Length > 0 ? static_cast<size_t>(Length) : 0, "text row");
  const size_t size = r.Size();
  const int32_t n = Binds.Count();
  for (int32_t i = 0; i < n; ++i) {
    TMySqlBind& b = Binds[i];
    // A length of one byte whose value lies in the row (most values), read
    // in place; any other goes through the reader's checks and failures.
    if (const size_t at = r.Position(); at < size && Row[at] < 0xFB && Row[at] < size - at) {
      b.IsNull = false;
      b.Offset = static_cast<int32_t>(at + 1);
      b.Length = Row[at];
      r.Skip(1 + static_cast<size_t>(Row[at]));
      continue;
    }
    int64_t len = RowValueLength(r);
    if (len == NULL_LENGTH) {
      b.IsNull = true;
      b.Offset = 0;
      b.Length = 0;
      continue;
    }
    b.IsNull = false;
    b.Offset = static_cast<int32_t>(r.Position());
    b.Length = static_cast<int32_t>(len);
    r.Skip(static_cast<size_t>(len));
  }
  if (!AllowTrailing && !r.AtEnd())
    r.Raise(Format("%d bytes left after the last column", {static_cast<int>(r.Remaining())}));
  Binds.Row = Row;
  Binds.RowLength = Length;
}

void TMySqlResultSet::ParseBinaryRow(const uint8_t* Row, int32_t Length,
                                     const TMySqlFieldInfos& Types, TMySqlBinds& Binds) {
  const int32_t n = Binds.Count();
  if (static_cast<size_t>(n) > Types.size())
    throw EMySqlException(CR_UNKNOWN_ERROR, AnsiString("binary row without column types"));
  TMySqlPacketReader r(Row, Length > 0 ? static_cast<size_t>(Length) : 0, "binary row");
  if (r.U8() != 0x00) r.Raise("binary row without its 0x00 header");
  const size_t bitmapLen = static_cast<size_t>((n + 9) / 8);
  const uint8_t* bitmap = r.Bytes(bitmapLen);
  for (int32_t i = 0; i < n; ++i) {
    TMySqlBind& b = Binds[i];
    const int32_t bit = i + 2;
    if (bitmap[bit / 8] & (1u << (bit % 8))) {
      b.IsNull = true;  // offset and length keep their earlier values
      continue;
    }
    int32_t fixed = BinaryFixedLength(Types[static_cast<size_t>(i)].Type);
    int64_t len;
    if (fixed > 0) {
      len = fixed;
      if (static_cast<size_t>(len) > r.Remaining())
        r.Raise(Format("value of %d bytes, %d left in the row",
                       {static_cast<int>(len), static_cast<int>(r.Remaining())}));
    } else {
      len = RowValueLength(r);
      if (len == NULL_LENGTH) {
        b.IsNull = true;
        continue;
      }
    }
    b.IsNull = false;
    b.Offset = static_cast<int32_t>(r.Position());
    b.Length = static_cast<int32_t>(len);
    r.Skip(static_cast<size_t>(len));
  }
  if (!r.AtEnd())
    r.Raise(Format("%d bytes left after the last column", {static_cast<int>(r.Remaining())}));
  Binds.Row = Row;
  Binds.RowLength = Length;
}

void TMySqlResultSet::ReadStatus() {
  TMySqlNet& net = FSession->Net();
  const int32_t len = net.GetLength();
  const uint8_t* p = net.GetRow();
  // A real server sends 1 or 5 bytes; a shorter status is taken as far as
  // it goes and nothing is read past the message.
  if (len >= 3) FSession->WarningCount = static_cast<uint32_t>(p[1] | (p[2] << 8));
  if (len >= 5) FSession->TakeStatus(static_cast<uint32_t>(p[3] | (p[4] << 8)));
}

const uint8_t* TMySqlResultSet::GCHandleData() {
  if (FRow == nullptr) AssertionFailed("MySqlResultSet", __LINE__);
  if (FHandleData == nullptr) FHandleData = FRow;
  return FHandleData;
}

void TMySqlResultSet::ClearBuffer() {
  FHandleData = nullptr;
  FRow = nullptr;
  FRowLength = 0;
  FFieldInfos.reset();
  TMySqlSession* s = FSession;
  FSession = nullptr;
  // Only this result's own rows are read away.
  if (s != nullptr && s->RowsPendingFor(this)) s->FreeQuery();
}

}  // namespace ombrix
