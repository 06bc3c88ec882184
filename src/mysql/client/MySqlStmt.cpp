#include "mysql/client/MySqlStmt.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "mysql/client/MySqlApi.h"
#include "mysql/client/MySqlDataTypes.h"
#include "mysql/client/MySqlSession.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXTimeStamp.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

// The flag byte after a type byte: the value is unsigned.
constexpr uint8_t PARAM_UNSIGNED = 0x80;

bool IsTextType(uint16_t t) {
  return t == mydt::AStr || t == mydt::WStr || t == mydt::Memo || t == mydt::WideMemo;
}

bool IsBinaryType(uint16_t t) {
  return t == mydt::Bytes || t == mydt::VarBytes || t == mydt::ExtVarBytes || t == mydt::Blob;
}

WideString WideBytesToWide(const TBytes& b) {
  WideString w(b.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return w;
}

AnsiString WideBytesToUtf8(const TBytes& b) { return UTF8Encode(WideBytesToWide(b)); }

// Microseconds from a fraction in nanoseconds, never a whole second.
uint32_t FractionToMicroseconds(uint32_t fraction) {
  // Cut, as the server cuts a longer fraction.
  return std::min<uint32_t>(fraction / 1000u, 999999);
}

// Microseconds as the four little-endian bytes at To.
void PutMicroseconds(uint8_t* To, uint32_t Us) {
  for (int i = 0; i < 4; ++i) To[i] = static_cast<uint8_t>(Us >> (8 * i));
}

// A date-and-time value in the binary protocol (length 11) at To, 12 bytes.
void PutDateTime(uint8_t* To, uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Minute,
                 uint16_t Second, uint32_t Us) {
  const uint8_t b[8] = {11,
                        static_cast<uint8_t>(Year),
                        static_cast<uint8_t>(Year >> 8),
                        static_cast<uint8_t>(Month),
                        static_cast<uint8_t>(Day),
                        static_cast<uint8_t>(Hour),
                        static_cast<uint8_t>(Minute),
                        static_cast<uint8_t>(Second)};
  std::memcpy(To, b, sizeof b);
  PutMicroseconds(To + 8, Us);
}

// Date parts of an ODBC date structure held as 6 bytes, or of a date value.
void DateParts(const Variant& v, uint16_t DataType, uint16_t& y, uint16_t& m, uint16_t& d) {
  if (VarIsSQLTimeStamp(v)) {
    // Its fields as they are (the zero date among them).
    const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
    y = ts.Year;
    m = ts.Month;
    d = ts.Day;
    return;
  }
  if (DataType == mydt::ODBCDate && v.IsByteArray()) {
    TBytes b = VarToBytes(v);
    if (b.size() >= 6) {
      y = static_cast<uint16_t>(b[0] | (b[1] << 8));
      m = static_cast<uint16_t>(b[2] | (b[3] << 8));
      d = static_cast<uint16_t>(b[4] | (b[5] << 8));
      return;
    }
  }
  DecodeDate(v.AsDateTime(), y, m, d);
}

void TimeParts(const Variant& v, uint16_t DataType, uint16_t& h, uint16_t& mi, uint16_t& s,
               uint16_t& ms) {
  if (DataType == mydt::ODBCTime && v.IsByteArray()) {
    TBytes b = VarToBytes(v);
    if (b.size() >= 6) {
      h = static_cast<uint16_t>(b[0] | (b[1] << 8));
      mi = static_cast<uint16_t>(b[2] | (b[3] << 8));
      s = static_cast<uint16_t>(b[4] | (b[5] << 8));
      ms = 0;
      return;
    }
  }
  DecodeTime(v.AsDateTime(), h, mi, s, ms);
}

// The fields of a time stamp parameter: a SQL time stamp's as they are
// (the zero date among them), a date-time value's decoded, its
// milliseconds as the fraction.
TSQLTimeStamp StampFields(const Variant& v, uint16_t dt, const TFormatSettings& fs) {
  if (dt != mydt::DateTime || VarIsSQLTimeStamp(v)) return VarToSQLTimeStamp(v);
  uint16_t ms = 0;
  TSQLTimeStamp ts{};
  DecodeDateTime(v.AsDateTime(fs), ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ms);
  ts.Fractions = static_cast<uint32_t>(std::min<int32_t>(ms, 999)) * 1000000u;
  return ts;
}

bool IsIntegerType(uint16_t t) {
  return t == mydt::Int8 || t == mydt::Int16 || t == mydt::Int32 || t == mydt::Int64 || t == mydt::UInt8 ||
         t == mydt::UInt16 || t == mydt::UInt32 || t == mydt::UInt64;
}

bool IsTextOrBytes(uint16_t t) {
  return IsTextType(t) || t == mydt::Bytes || t == mydt::VarBytes || t == mydt::Blob;
}

// Value number Index of the parameter: read in place where it can be, else
// copied into Copy.
const Variant& ItemValue(const TMySqlParamDesc& Param, int32_t Index, std::optional<Variant>& Copy) {
  if (const Variant* ref = Param.GetItemRef(Index)) return *ref;
  return Copy.emplace(Param.GetItemValue(Index));
}

}  // namespace

AnsiString TMySqlParamSource::SessionText(const WideString& Text) const { return UTF8Encode(Text); }

bool MySqlParamSlots(const TMySqlParamSource* Command, uint32_t ParamCount,
                     std::vector<TMySqlParamSlot>& Slots) {
  Slots.clear();
  if (Command == nullptr || ParamCount == 0) return false;
  const int32_t entries = Command->GetBatchEntryCount();
  if (entries > 0) {
    for (uint32_t i = 0; i < ParamCount; ++i) {
      const TMySqlParamDesc* p = Command->GetBatchEntry(static_cast<int32_t>(i) % entries);
      if (p == nullptr) throw EMySqlException(CR_NULL_POINTER);
      Slots.push_back({p, static_cast<int32_t>(i) / entries + Command->GetBatchOffset()});
    }
    return true;
  }
  const int32_t count = Command->GetParamCount();
  const int32_t skip =
      (count > 0 && Command->GetParam(0) != nullptr && Command->GetParam(0)->IsResult()) ? 1 : 0;
  if (static_cast<int32_t>(ParamCount) != count - skip) return false;
  for (uint32_t i = 0; i < ParamCount; ++i) {
    const TMySqlParamDesc* p = Command->GetParam(static_cast<int32_t>(i) + skip);
    if (p == nullptr) throw EMySqlException(CR_NULL_POINTER);
    Slots.push_back({p, 0});
  }
  return true;
}

AnsiString MySqlParamBytes(const TMySqlParamDesc& Param, int32_t Index, bool ConvertToUtf8,
                           const TMySqlParamSource* Command) {
  const uint16_t dt = Param.GetDataType();
  if (!IsTextOrBytes(dt)) AssertionFailed("MySqlStmt", __LINE__);
  TMySqlBlobValue blob;
  if (Param.GetItemBlob(Index, blob)) {
    if (blob.IsUnicode) {
      if (Command) return Command->SessionText(WideBytesToWide(blob.Data));
      return WideBytesToUtf8(blob.Data);
    }
    // 8-bit text of the driver is UTF-8 already: a UTF-8 session takes the
    // bytes as they are. Bytes are never converted.
    AnsiString bytes(reinterpret_cast<const char*>(blob.Data.data()), blob.Data.size());
    return Command && IsTextType(dt) ? Command->SessionText(bytes) : bytes;
  }
  std::optional<Variant> copy;
  const Variant& v = ItemValue(Param, Index, copy);
  if (v.IsByteArray()) {
    if (!v.Array()) return AnsiString();
    // Copied whole, not byte by byte through the vector's iterators.
    const TBytes& b = v.Array()->Bytes();
    return AnsiString(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // The driver's 8-bit text (UTF-8, or bytes of the application's that
  // are no UTF-8) stays 8-bit text under a wide type too: read as UTF-16
  // its bytes that are no UTF-8 would turn into U+FFFD.
  const bool wideValue = v.VarType() == varOleStr || v.VarType() == varUString;
  const bool wide = wideValue || ((dt == mydt::WStr || dt == mydt::WideMemo) && v.VarType() != varString);
  // A wide text is encoded from the value itself, not from a copy of it (a
  // long value would be held three times: as the value, its copy and its
  // encoded bytes).
  WideString converted;
  auto wideText = [&]() -> const WideString& {
    if (wideValue) return v.RawWide();
    converted = v.AsWideString();
    return converted;
  };
  if (IsTextType(dt) && Command) {
    if (v.IsEmptyOrNull()) return AnsiString();
    if (wide) return Command->SessionText(wideText());
    // The whole value: a zero byte inside it is part of it.
    return Command->SessionText(v.AsAnsiString());
  }
  if (IsTextType(dt)) {
    if (ConvertToUtf8) {
      if (wide) return UTF8Encode(wideText());
      return v.AsAnsiString();
    }
    // The whole value: a zero byte inside it is part of it.
    return v.IsEmptyOrNull() ? AnsiString() : v.AsAnsiString();
  }
  // Never more than the value holds.
  AnsiString s = v.IsEmptyOrNull() ? AnsiString() : v.AsAnsiString();
  s.resize(std::min(s.size(), static_cast<size_t>(std::max(Param.GetSize(), 0))));
  return s;
}

MYSQL_TIME MySqlParamTime(const TMySqlParamDesc& Param, int32_t Index) {
  const uint16_t dt = Param.GetDataType();
  std::optional<Variant> copy;
  const Variant& v = ItemValue(Param, Index, copy);
  MYSQL_TIME t;
  switch (dt) {
    case mydt::Date:
    case mydt::ODBCDate: {
      uint16_t y, m, d;
      DateParts(v, dt, y, m, d);
      t.year = y;
      t.month = m;
      t.day = d;
      t.time_type = 0;
      break;
    }
    case mydt::Time:
    case mydt::ODBCTime: {
      uint16_t h, mi, sec, ms;
      TimeParts(v, dt, h, mi, sec, ms);
      t.hour = h;
      t.minute = mi;
      t.second = sec;
      t.second_part = static_cast<uint32_t>(std::min<int32_t>(ms, 999) * 1000);
      t.time_type = 2;
      break;
    }
    case mydt::DateTime:
    case mydt::SQLTimeStamp: {
      const TSQLTimeStamp ts = StampFields(v, dt, FormatSettings());
      t.year = ts.Year;
      t.month = ts.Month;
      t.day = ts.Day;
      t.hour = ts.Hour;
      t.minute = ts.Minute;
      t.second = ts.Second;
      t.second_part = FractionToMicroseconds(ts.Fractions);
      t.time_type = 1;
      break;
    }
    default:
      throw EAssertionFailed(Format("Invalid internal field type $%X (%d)", {dt, dt}));
  }
  return t;
}

TMySqlStmt::TMySqlStmt(TMySqlSession* Session) : FSession(Session) {}

TMySqlStmt::~TMySqlStmt() {
  try {
    Close();
  } catch (...) {
  }
  FResult.reset();
  FSession = nullptr;
}

uint16_t TMySqlStmt::TypePair(uint16_t DataType) {
  uint16_t type = ConvertInternalTypeMySQLFormat(DataType);
  // A decimal goes as its text typed DECIMAL: the server takes it as the
  // number it is (as a string, 9 into a BIT(8) column would be '9').
  if (DataType == mydt::BCD || DataType == mydt::FmtBCD) type = static_cast<uint16_t>(myct::NewDecimal);
  // A 64-bit unsigned value is sent with the unsigned flag; as a signed
  // LONGLONG the values above 2^63 would arrive negative.
  if (DataType == mydt::UInt64) type |= static_cast<uint16_t>(PARAM_UNSIGNED) << 8;
  return type;
}

void TMySqlStmt::Prepare(const uint8_t* Sql, int32_t Length) {
  const bool behind = FExecuteBehind && FSession->ServerVersion.find("MariaDB") != AnsiString::npos;
  FExecuteBehind = false;
  FDirectSpent = false;
  // Preparing again replaces the statement: the server's copy of the old
  // one is released first instead of being left behind.
  if (FPrepared) Close();
  // The server knows no types of the new statement yet.
  ForgetParams();
  FSession->SimpleCommand(TServerCommand::scPrepare, Sql, Length, true);
  TMySqlNet& net = FSession->Net();
  if (behind && net.GetVio() != nullptr) {
    // The execution of the statement just prepared (id 0xFFFFFFFF), no
    // cursor, one iteration, no placeholders.
    FSession->WriteCommand(TServerCommand::scExecute);
    const uint8_t body[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0};
    net.WriteBytes(body, 0, static_cast<int32_t>(sizeof body));
    net.Send();
  }
  // The prepare's answer comes first, numbered as the answer of the last
  // command sent.
  try {
    net.ReceiveRow();
  } catch (const EMySqlException&) {
    // A refused prepare: the execution behind it is refused too (no
    // statement), and its answer is read before the error goes up.
    if (behind && net.GetVio() != nullptr) {
      try {
        net.SetSequence(1);
        net.ReceiveRow();
      } catch (const EMySqlException&) {
      }
    }
    throw;
  }
  net.ReadByte();
  uint32_t id = static_cast<uint32_t>(net.ReadInt32());
  uint32_t columns = net.ReadUInt16();
  uint32_t params = net.ReadUInt16();
  FreeResultObject();
  FStatementId = id;
  FColumnCount = columns;
  FParamCount = params;
  FPrepared = false;
  // The server holds the statement from here on; Close deallocates it even
  // when reading the definitions fails.
  FPrepared = true;
  if (params > 0) {
    TMySqlResultSet skip(FSession, TMySqlFieldInfos(), FSession->IsProtocol41() ? 7 : 5);
    struct TRingReset {
      TMySqlNet& Net;
      ~TRingReset() {
        try {
          Net.SetRowCount(1);
        } catch (...) {
        }
      }
    } reset{net};
    skip.SkipRows(static_cast<int32_t>(params));
  }
  if (columns != 0) {
    if (!(FSession->ServerStatus & SERVER_STATUS_AUTOCOMMIT)) FSession->ServerStatus |= SERVER_STATUS_IN_TRANS;
    TMySqlResultSet reader(FSession, TMySqlFieldInfos(), FSession->IsProtocol41() ? 7 : 5);
    uint64_t serial = 0;
    TMySqlSharedFieldInfos infos = reader.ReadFieldsInfo(static_cast<int32_t>(columns), serial);
    FResult = std::make_unique<TMySqlResultSet>(FSession, std::move(infos), static_cast<int32_t>(columns), serial);
    FResult->StatementOwned = true;
  }
  if (behind && net.GetVio() != nullptr) {
    // The execution's answer follows, numbered from 1 as any answer.
    net.SetSequence(1);
    FDirectPending = true;
    FSession->DirectPending = this;
    // Sent without values: a statement that turned out to have
    // placeholders was refused, and is executed as usual (an answer that
    // is no refusal says it ran: it is not sent again).
    if (params > 0 && DropDirectAnswer()) FDirectSpent = false;
  }
}

bool TMySqlStmt::DropDirectAnswer() {
  if (!FDirectPending) return false;
  FDirectPending = false;
  FDirectSpent = true;
  if (FSession->DirectPending == this) FSession->DirectPending = nullptr;
  if (FSession->Net().GetVio() == nullptr) return false;
  try {
    FSession->ReadQueryResult();
  } catch (const EMySqlException& e) {
    // The server's error for the execution dropped; a lost connection
    // stays lost, and an answer that could not be followed (the rest of it
    // still on the wire) goes up so that the session is given up.
    const bool unfollowed = FSession->Net().GetOutOfStep() || e.ErrorCode() == CR_MALFORMED_PACKET ||
                            e.ErrorCode() == ER_NET_PACKETS_OUT_OF_ORDER;
    if (FSession->Net().GetVio() == nullptr || unfollowed) throw;
    return true;
  }
  if (FSession->FieldCount > 0) {
    FSession->FieldCount = 0;
    FSession->FieldInfos.reset();
    FSession->PendingResult = nullptr;
    FSession->FreeQuery();
  }
  return false;
}

void TMySqlStmt::BindResult() {
  if (!FPrepared) throw EMySqlException(CR_NO_PREPARE_STMT);
  if (FColumnCount == 0 || !FResult || static_cast<int32_t>(FColumnCount) != FResult->GetFieldCount())
    throw EMySqlException(CR_UNKNOWN_ERROR);
  FResult->SetPrepared(true);
}

namespace {

// The bytes of a length-encoded number at To; answers where they end (as
// TMySqlNet::WriteFieldLength writes them).
uint8_t* PutFieldLength(uint8_t* To, size_t N) {
  if (N <= 250) {
    *To = static_cast<uint8_t>(N);
    return To + 1;
  }
  if (N <= 0xFFFF) {
    To[0] = 0xFC;
    StoreLE(To + 1, static_cast<uint16_t>(N));
    return To + 3;
  }
  if (N <= 0xFFFFFF) {
    To[0] = 0xFD;
    To[1] = static_cast<uint8_t>(N);
    To[2] = static_cast<uint8_t>(N >> 8);
    To[3] = static_cast<uint8_t>(N >> 16);
    return To + 4;
  }
  To[0] = 0xFE;
  StoreLE(To + 1, static_cast<uint64_t>(N));
  return To + 9;
}

// Copies a fixed-size value's bytes (1, 2, 4, 5, 8, 12 or 13) with copies of
// known sizes.
void CopyFixed(uint8_t* To, const uint8_t* From, uint8_t Size) {
  switch (Size) {
    case 1: *To = *From; return;
    case 2: std::memcpy(To, From, 2); return;
    case 4: std::memcpy(To, From, 4); return;
    case 8: std::memcpy(To, From, 8); return;
    default: std::memcpy(To, From, Size); return;
  }
}

size_t FieldLengthSize(size_t N) { return N <= 250 ? 1 : N <= 0xFFFF ? 3 : N <= 0xFFFFFF ? 4 : 9; }

// A value of a fixed-size type as the binary protocol sends it, at To (room
// for 13 bytes); answers how many bytes it takes.
uint8_t EncodeFixed(const Variant& v, uint16_t dt, uint8_t* To, const TFormatSettings& fs) {
  switch (dt) {
    case mydt::Int8:
      To[0] = static_cast<uint8_t>(v.AsInteger(fs));
      return 1;
    case mydt::Bool:
      To[0] = v.AsBoolean(fs) ? 1 : 0;
      return 1;
    case mydt::Int16:
    case mydt::UInt8:
      StoreLE(To, static_cast<uint16_t>(v.AsInteger(fs)));
      return 2;
    case mydt::Int32:
    case mydt::UInt16:
      StoreLE(To, static_cast<uint32_t>(v.AsInteger(fs)));
      return 4;
    case mydt::Int64:
    case mydt::UInt32:
      StoreLE(To, static_cast<uint64_t>(v.AsInt64(fs)));
      return 8;
    case mydt::UInt64:
      StoreLE(To, v.AsUInt64(fs));
      return 8;
    case mydt::Single:
    case mydt::Float:
    case mydt::Currency: {
      const double d = dt == mydt::Single ? SingleAsDouble(static_cast<float>(v.AsDouble(fs))) : v.AsDouble(fs);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      StoreLE(To, bits);
      return 8;
    }
    case mydt::Date:
    case mydt::ODBCDate: {
      uint16_t y, m, d;
      DateParts(v, dt, y, m, d);
      const uint8_t b[5] = {4, static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(m),
                            static_cast<uint8_t>(d)};
      std::memcpy(To, b, sizeof b);
      return sizeof b;
    }
    case mydt::Time:
    case mydt::ODBCTime: {
      uint16_t h, mi, s, ms;
      TimeParts(v, dt, h, mi, s, ms);
      const uint8_t b[9] = {12, 0, 0, 0, 0, 0, static_cast<uint8_t>(h), static_cast<uint8_t>(mi),
                            static_cast<uint8_t>(s)};
      std::memcpy(To, b, sizeof b);
      PutMicroseconds(To + 9, static_cast<uint32_t>(std::min<int32_t>(ms, 999) * 1000));
      return 13;
    }
    case mydt::DateTime:
    case mydt::SQLTimeStamp: {
      const TSQLTimeStamp ts = StampFields(v, dt, fs);
      PutDateTime(To, static_cast<uint16_t>(ts.Year), ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                  FractionToMicroseconds(ts.Fractions));
      return 12;
    }
    default:
      throw EAssertionFailed(Format("Invalid internal field type $%X (%d)", {dt, dt}));
  }
}

// The most digits a DECIMAL of the server holds.
constexpr size_t kServerDecimalDigits = 65;

}  // namespace

void TMySqlStmt::KeepDecimalWithinServer(TSlotValue& V) {
  // A decimal of more digits than the server's DECIMAL holds goes as text,
  // which the server converts by the column (as DECIMAL it would become the
  // largest DECIMAL: 1e300 into a DOUBLE column stored 1e65). A text that
  // short holds no more digits than that: it is not looked through.
  if (V.Size <= kServerDecimalDigits) return;
  size_t digits = 0;
  for (size_t k = 0; k < V.Size; ++k) {
    const uint8_t c = V.Data[k];
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') ++digits;
  }
  if (digits > kServerDecimalDigits) V.Type = TypePair(mydt::AStr);
}

bool TMySqlStmt::FindSlots(const TMySqlParamSource* Command) {
  // The same parameters as at the last execution: only whether the first
  // is the function result can have changed.
  const uint64_t version = Command != nullptr ? Command->GetParamsVersion() : 0;
  const bool cacheable = version != 0 && Command->GetBatchEntryCount() == 0;
  if (cacheable && Command == FSlotsSource && version == FSlotsVersion &&
      (FSlotsFirst != nullptr && FSlotsFirst->IsResult()) == FSlotsSkipResult)
    return FSlotsMatch;
  FSlotsSource = nullptr;
  FSlotsVersion = 0;
  const bool matches = MySqlParamSlots(Command, FParamCount, FSlots);
  if (cacheable) {
    FSlotsSource = Command;
    FSlotsVersion = version;
    FSlotsFirst = Command->GetParamCount() > 0 ? Command->GetParam(0) : nullptr;
    FSlotsSkipResult = FSlotsFirst != nullptr && FSlotsFirst->IsResult();
    FSlotsMatch = matches;
  }
  return matches;
}

void TMySqlStmt::ReadSlotValue(size_t I, const TMySqlParamSource* Command, bool ConvertToUtf8,
                               const TFormatSettings& Fs) {
  TSlotValue& v = FValues[I];
  const TMySqlParamSlot& slot = FSlots[I];
  const uint16_t dt = v.DataType;
  // A value read in place that holds no object is no blob.
  const Variant* ref = v.Ref;
  const bool plain = ref != nullptr && !(ref->IsByRef() && !ref->IsArray());
  if (IsTextOrBytes(dt)) {
    // 8-bit text that the session takes as it is goes from where the
    // parameter holds it.
    if (plain && (dt == mydt::AStr || dt == mydt::Memo) && ref->VarType() == varString &&
        (Command == nullptr || Command->SessionTakesText())) {
      const AnsiString& text = ref->RawAnsi();
      v.Data = reinterpret_cast<const uint8_t*>(text.data());
      v.Size = text.size();
      return;
    }
    // Byte arrays are read in place; texts are put into the session's
    // character set.
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (IsTextType(dt) || !slot.Param->GetItemBytes(slot.Index, data, size)) {
      FTexts[I] = MySqlParamBytes(*slot.Param, slot.Index, ConvertToUtf8, Command);
      FTextsUsed = true;
      data = reinterpret_cast<const uint8_t*>(FTexts[I].data());
      size = FTexts[I].size();
    }
    v.Data = data;
    v.Size = size;
    return;
  }
  std::optional<Variant> copy;
  const Variant* value = ref;
  if (!plain) {
    TMySqlBlobValue blob;
    if (slot.Param->GetItemBlob(slot.Index, blob)) AssertionFailed("MySqlStmt", __LINE__);
    value = &ItemValue(*slot.Param, slot.Index, copy);
  }
  if (dt == mydt::FmtBCD && (value->VarType() == varDouble || value->VarType() == varSingle)) {
    // A double that a decimal parameter holds (the layers above keep one
    // only where its digits do not fit a DECIMAL) goes as the double it is.
    v.Fixed = true;
    v.Type = TypePair(mydt::Float);
    v.FixedSize = EncodeFixed(*value, mydt::Float, v.FixedBytes, Fs);
    return;
  }
  if (dt == mydt::BCD || dt == mydt::FmtBCD) {
    // A decimal goes as its text with a point: a text held in place that
    // has one (or no separator) goes as it is.
    if (dt == mydt::FmtBCD && value == ref && value->VarType() == varString) {
      const AnsiString& text = value->RawAnsi();
      const char sep = Fs.DecimalSeparator;
      if (sep == '.' || text.find(sep) == AnsiString::npos) {
        v.Data = reinterpret_cast<const uint8_t*>(text.data());
        v.Size = text.size();
        KeepDecimalWithinServer(v);
        return;
      }
    }
    FTexts[I] = BcdParamDescToStr(*value, dt);
    FTextsUsed = true;
    v.Data = reinterpret_cast<const uint8_t*>(FTexts[I].data());
    v.Size = FTexts[I].size();
    KeepDecimalWithinServer(v);
    return;
  }
  v.Fixed = true;
  if (IsIntegerType(dt) && value->VarType() == varString) {
    // An integer written as text goes as the 64-bit integer it is, signed
    // or unsigned: the column's range decides, never the declared type's
    // (65535 as a SMALLINT would arrive as -1, 4294967295 as an INT fail).
    const AnsiString& text = value->RawAnsi();
    int64_t number = 0;
    uint64_t unsignedNumber = 0;
    if (TryStrToInt64(text, number)) {
      v.Type = TypePair(mydt::Int64);
      StoreLE(v.FixedBytes, static_cast<uint64_t>(number));
      v.FixedSize = 8;
      return;
    }
    if (TryStrToUInt64(text, unsignedNumber)) {
      v.Type = TypePair(mydt::UInt64);
      StoreLE(v.FixedBytes, unsignedNumber);
      v.FixedSize = 8;
      return;
    }
  }
  v.FixedSize = EncodeFixed(*value, dt, v.FixedBytes, Fs);
}

void TMySqlStmt::Execute(const TMySqlParamSource* Command, bool ConvertToUtf8) {
  if (FDirectSpent) {
    // The execution behind the prepare ran, and its answer went for a
    // command sent in between: sending it again would run it twice. A
    // session lost meanwhile is reported as lost.
    FDirectSpent = false;
    if (FSession->Net().GetVio() == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
    throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  }
  // The lists below are the statement's own and keep their room from one
  // execution to the next; the texts are let go when the execution ends.
  struct TTextsRelease {
    std::vector<AnsiString>& Texts;
    bool& Used;
    ~TTextsRelease() {
      if (!Used) return;
      for (AnsiString& t : Texts) AnsiString().swap(t);
      Used = false;
    }
  } release{FTexts, FTextsUsed};
  // Which parameter and value each placeholder takes.
  const bool matches = FindSlots(Command);
  // Every type is known (and refused) before anything is written; a type
  // pair is looked up again only when its data type changed.
  const size_t n = FSlots.size();
  if (FValues.size() != n) FValues.resize(n);
  if (FTexts.size() != n) FTexts.resize(n);
  bool newTypes = FTypesSent.size() != n;
  for (size_t i = 0; i < n; ++i) {
    TSlotValue& v = FValues[i];
    const TMySqlParamSlot& slot = FSlots[i];
    TMySqlParamItem item;
    slot.Param->GetItem(slot.Index, item);
    const uint16_t dt = item.DataType;
    if (!v.Known || v.DataType != dt) {
      v.Known = false;
      v.DataTypePair = TypePair(dt);
      v.DataType = dt;
      v.Known = true;
    }
    // The value may go in another type (an integer written as text).
    v.Type = v.DataTypePair;
    v.Null = item.Null;
    v.SentAhead = item.SentAhead;
    v.Ref = item.Ref;
    v.Ahead = false;
    v.Fixed = false;
    v.Data = nullptr;
    v.Size = 0;
  }
  // Long data the statement sent stands for its placeholder, as the server
  // takes it (before the NULL flag); the value is not sent again. A value
  // sent ahead that the server no longer holds refuses the execution.
  for (size_t i = 0; i < n; ++i) {
    TSlotValue& v = FValues[i];
    v.Ahead = i < FLongData.size() && FLongData[i];
    // A NULL goes typed NULL, which a column of any type takes (a UUID or
    // INET6 column refuses a NULL typed as a number).
    if (v.Null && !v.Ahead) v.Type = static_cast<uint16_t>(myct::Null);
    if (!v.Ahead && v.SentAhead)
      throw EMySqlException(CR_UNKNOWN_ERROR,
                            Format("The value of parameter %d sent ahead of the execution is no longer held by the server",
                                   {static_cast<int>(i + 1)}));
  }
  // The values are read before anything is written too: texts are put into
  // the session's character set (a character the set cannot hold refuses
  // the execution), fixed-size values into their bytes.
  const TFormatSettings& fs = FormatSettings();
  for (size_t i = 0; i < n; ++i) {
    TSlotValue& v = FValues[i];
    if (!v.Null && !v.Ahead) ReadSlotValue(i, Command, ConvertToUtf8, fs);
    // Binary data that goes as long data is declared as the BLOB the server
    // stores it as: taken as bytes, with no character set to check or
    // convert it in (a text stays a string of the session's set).
    if (IsBinaryType(v.DataType) && (v.Ahead || (!v.Null && !v.Fixed && v.Size >= kMySqlLongDataPiece)))
      v.Type = myct::Blob;
  }
  for (size_t i = 0; i < n && !newTypes; ++i) newTypes = FTypesSent[i] != FValues[i].Type;
  // A long value goes ahead as long data: the execute packet stays below
  // the packet limit, and no buffer holds the value whole once more. The
  // packet's body is measured on the way: the statement id, no cursor and
  // one iteration, then (for parameters) the NULL bitmap, the new-types
  // flag, the types when they changed, and the values.
  size_t size = 9 + (matches ? (n + 7) / 8 + 1 + (newTypes ? 2 * n : 0) : 0);
  for (size_t i = 0; i < n; ++i) {
    TSlotValue& v = FValues[i];
    if (v.Null || v.Ahead) continue;
    if (v.Fixed) {
      size += v.FixedSize;
      continue;
    }
    if (v.Size < kMySqlLongDataPiece) {
      size += FieldLengthSize(v.Size) + v.Size;
      continue;
    }
    if (v.Size > 0x7FFFFFF0u) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    SendLongData(static_cast<int32_t>(i), v.Data, static_cast<int32_t>(v.Size));
    v.Ahead = true;
    AnsiString().swap(FTexts[i]);
  }

  if (FDirectPending) {
    // Sent behind the prepare: only its answer is read.
    FDirectPending = false;
    if (FSession->DirectPending == this) FSession->DirectPending = nullptr;
    FSession->Info.clear();
    FSession->AffectedRows = 0;
  } else {
    FSession->WriteCommand(TServerCommand::scExecute);
    WriteExecute(matches, newTypes, size);
    FSession->Net().Send();
  }
  // The server takes the long data with the execution, whatever its outcome.
  FLongData.clear();
  FSession->ReadQueryResult();
  if (FSession->FieldCount > 0 && FSession->FieldInfos && !FSession->FieldInfos->empty()) {
    FColumnCount = FSession->FieldCount;
    FResult = std::make_unique<TMySqlResultSet>(FSession, std::move(FSession->FieldInfos),
                                                static_cast<int32_t>(FSession->FieldCount),
                                                FSession->FieldInfosSerial);
    FResult->StatementOwned = true;
    FSession->FieldCount = 0;
    FSession->FieldInfos.reset();
  }
  if (FColumnCount > 0 && FSession->Status != TMySqlStatus::msReady) {
    FSession->Status = TMySqlStatus::msUseResult;
    FSession->PendingResult = FResult.get();
  }
  FAffectedRows = static_cast<int64_t>(FSession->AffectedRows);
}

void TMySqlStmt::WriteExecute(bool Matches, bool NewTypes, size_t Size) {
  // The body is written in one piece.
  const size_t n = Matches ? FValues.size() : 0;
  const size_t bitmapSize = (n + 7) / 8;
  if (Size > 0x7FFFFFF0u) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  uint8_t* p = FSession->Net().Reserve(static_cast<int32_t>(Size));
  StoreLE(p, FStatementId);
  p[4] = 0;
  StoreLE(p + 5, uint32_t{1});
  p += 9;
  if (!Matches) return;
  std::memset(p, 0, bitmapSize);
  for (size_t i = 0; i < n; ++i)
    if (FValues[i].Null) p[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  p += bitmapSize;
  *p++ = NewTypes ? 1 : 0;
  if (NewTypes) {
    FTypesSent.resize(n);
    for (size_t i = 0; i < n; ++i) {
      StoreLE(p, FValues[i].Type);
      p += 2;
      FTypesSent[i] = FValues[i].Type;
    }
  }
  for (const TSlotValue& v : FValues) {
    if (v.Null || v.Ahead) continue;
    if (v.Fixed) {
      CopyFixed(p, v.FixedBytes, v.FixedSize);
      p += v.FixedSize;
      continue;
    }
    p = PutFieldLength(p, v.Size);
    if (v.Size > 0) std::memcpy(p, v.Data, v.Size);
    p += v.Size;
  }
}

int32_t TMySqlStmt::Fetch(TMySqlBinds*& Binds) {
  if (!FResult) throw EMySqlException(CR_NULL_POINTER);
  TMySqlBinds* own = FResult->GetPrepared() ? FResult->GetBinds() : nullptr;
  bool got = FResult->Fetch(own);
  Binds = FResult->GetBinds();
  return got ? 0 : MYSQL_NO_DATA;
}

void TMySqlStmt::SendLongData(int32_t ParamIndex, const uint8_t* Data, int32_t Length) {
  if (ParamIndex < 0 || static_cast<uint32_t>(ParamIndex) >= FParamCount) throw EMySqlException(CR_UNKNOWN_ERROR);
  TMySqlNet& net = FSession->Net();
  // Each packet copies its part once into the packet buffer, which so never
  // grows beyond a part.
  size_t done = 0;
  const size_t total = Data != nullptr && Length > 0 ? static_cast<size_t>(Length) : 0;
  do {
    const size_t part = std::min(total - done, kMySqlLongDataPacket);
    FSession->WriteCommand(TServerCommand::scLongData);
    net.WriteInt32(static_cast<int32_t>(FStatementId));
    net.WriteInt16(ParamIndex);
    if (part > 0) net.WriteBytes(Data + done, 0, static_cast<int32_t>(part));
    net.Send();
    if (FLongData.size() <= static_cast<size_t>(ParamIndex)) FLongData.resize(FParamCount, false);
    FLongData[static_cast<size_t>(ParamIndex)] = true;
    done += part;
  } while (done < total);
}

bool TMySqlStmt::HoldsLongData() const {
  return std::find(FLongData.begin(), FLongData.end(), true) != FLongData.end();
}

void TMySqlStmt::ResetLongData() {
  if (!HoldsLongData()) return;
  if (FPrepared) {
    uint8_t id[4];
    for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(FStatementId >> (8 * i));
    // The answer is an OK packet; an error packet raises the server's error.
    FSession->SimpleCommand(TServerCommand::scResetStmt, id, 4, false);
  }
  FLongData.clear();
}

void TMySqlStmt::Close() {
  if (FSession == nullptr) return;
  DropDirectAnswer();
  FDirectSpent = false;
  // Rows of another statement or query stay for their reader; the server
  // then learns of the close before the next command.
  const bool othersRows = FSession->Status != TMySqlStatus::msReady && !FSession->RowsPendingFor(FResult.get());
  if (!othersRows) FSession->FreeQuery();
  if (FPrepared && FSession->Net().GetVio() != nullptr) {
    if (othersRows) {
      FSession->PendingStmtCloses.push_back(FStatementId);
    } else {
      uint8_t id[4];
      for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(FStatementId >> (8 * i));
      FSession->SimpleCommand(TServerCommand::scCloseStmt, id, 4, true);
    }
    FPrepared = false;
    FStatementId = 0;
  }
  FLongData.clear();
  FParamCount = 0;
  FColumnCount = 0;
  ForgetParams();
  FreeResultObject();
}

void TMySqlStmt::ForgetParams() {
  FTypesSent.clear();
  FSlots.clear();
  FSlotsSource = nullptr;
  FSlotsVersion = 0;
  FSlotsFirst = nullptr;
  FSlotsMatch = false;
}

void TMySqlStmt::FreeResultObject() {
  if (FResult) {
    try {
      FResult->ClearBuffer();
    } catch (...) {
      FResult.reset();
      throw;
    }
    FResult.reset();
  }
}

void TMySqlStmt::FreeResult() {
  if (FSession->RowsPendingFor(FResult.get())) FSession->FreeQuery();
  FreeResultObject();
}

void TMySqlStmt::SetResult(std::unique_ptr<TMySqlResultSet> Result) {
  FResult.reset();
  FResult = std::move(Result);
  if (FResult) FResult->StatementOwned = true;
}

double SingleAsDouble(float value) {
  if (!std::isfinite(value)) return value;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double shortest = value;
  std::from_chars(text, written.ptr, shortest);
  return std::fabs(shortest) > FLT_MAX ? static_cast<double>(value) : shortest;
}

}  // namespace ombrix
