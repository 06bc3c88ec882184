// The SQLGetInfo answers of the generic connection, the application
// recognition hook, and the SQLGetFunctions tables.
#include <algorithm>
#include <initializer_list>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"

namespace ombrix {

namespace {

bool In(uint16_t v, std::initializer_list<uint16_t> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

TInfoAnswer I16(uint32_t v) { return {TInfoAnswer::Int16, v, {}}; }
TInfoAnswer I32(uint32_t v) { return {TInfoAnswer::Int32, v, {}}; }
TInfoAnswer Txt(WideString s) { return {TInfoAnswer::Text, 0, std::move(s)}; }
TInfoAnswer YN(bool v) { return Txt(v ? u"Y" : u"N"); }

}  // namespace

uint32_t TODBCConnection::GetInfoNumber(uint16_t t) {
  switch (t) {
    case 28: return GetIdentifierCase();
    case 46: return 3;
    case 48: return 3;
    case 49: return 0xFFFFFF;
    case 50: return 0xDF7FFF;
    case 51: return 7;
    case 52: return 0x1FFFFF;
    case 72: return 15;
    case 74: return 2;
    case 75: return 1;
    case 88: return 3;
    case 91:
    case 92: {
      bool on = t == 91 ? (SupportsSchemas() || UsesPlaceholderSchema())
                        : (SupportsCatalogs() || UsesPlaceholderCatalog());
      if (!on) return 0;
      uint32_t v = GetInfoNumber(158) != 0 ? 29 : 13;
      return SupportsProcedures() ? v + 2 : v;
    }
    case 93: return 3;
    case 95: return 31;
    case 96: return 3;
    case 114: return SupportsCatalogs() ? 1 : 0;
    case 115: return 123;
    case 131: return SupportsSchemas() ? 3 : 0;
    case 134: return 15;
    case 140: return SupportsSchemas() ? 1 : 0;
    case 141:
    case 143: return 7;
    case 148: return 3;
    case 155: return 7;
    case 156:
    case 157: return 15;
    case 158: return 0x1FF0;
    case 159: return 63;
    case 160: return 0x3E07;
    case 163: return 15;
    case 164: return 255;
    case 165: return 15;
    case 169: return 127;
    case 170: return 3;
    case 172: return 7;
    default: return 0;
  }
}

WideString TODBCConnection::GetInfoString(uint16_t t) {
  switch (t) {
    case 14: return u"\\";
    case 39: return SupportsSchemas() || UsesPlaceholderSchema() ? u"schema" : u"";
    case 40: return SupportsProcedures() ? u"procedure" : u"";
    case 41: return SupportsCatalogs() || UsesPlaceholderCatalog() ? u"." : u"";
    case 42: return SupportsCatalogs() || UsesPlaceholderCatalog() ? u"database" : u"";
    case 45: return u"table";
    case 89: return GetReservedKeywords();
    default: return {};
  }
}

uint32_t TODBCConnection::GetInfoCursorValue(uint16_t t) {
  switch (t) {
    case 23:
    case 24: return 2;
    case 26: return 2;
    case 43: return 11;
    case 78: return 1;
    case 81: return 21;
    case 82: return 88;
    case 83: return 7;
    case 120: return 2;
    case 121: return 3;
    case 144: return 0x19E47;
    case 145: return 0x10FDF;
    case 146: return 0x8001;
    case 147: return 0xE8F;
    case 150: return 0xF9E4F;
    case 151: return 0x11FDF;
    // Parameter sets run one at a time into one cumulative row count
    // (SQL_PARC_NO_BATCH).
    case 153: return 2;
    case 154: return 1;
    case 167: return 0x8124F;
    case 168: return 0x1F81;
    case 10001: return 1;
    default: return 0;
  }
}

bool TODBCConnection::GetInfoFlag(uint16_t t) {
  switch (t) {
    case 21: return SupportsProcedures();
    case 27:
    case 38:
    case 73:
    case 87:
    case 113: return true;
    case 10003: return SupportsCatalogs() || UsesPlaceholderCatalog();
    default: return false;
  }
}

WideString TODBCConnection::GetDriverName() {
  TODBCEnvironment* env = Environment();
  return env ? env->Class().DriverFileName() : WideString();
}

WideString TODBCConnection::GetDriverVersion() {
  return TODBCEnvironment::DriverVersionText(u"5.1.1");
}

WideString TODBCConnection::GetDbmsName() {
  TODBCEnvironment* env = Environment();
  if (!env) return {};
  if (env->AppSignature2) return env->Class().Signature2DbmsName();
  if (env->AppSignature5) return env->Class().Signature5DbmsName();
  return env->Class().DbmsName();
}

WideString TODBCConnection::GetDatabaseName() {
  if (SupportsCatalogs()) return Utf8ToWide(GetCatalog());
  return {};
}

WideString TODBCConnection::GetReservedKeywords() {
  throw Exception("GetReservedKeywords must be overridden (ODBC_Common)");
}

void TODBCConnection::TrackInfoOrder(uint16_t infoType) {
  uint8_t marks = FInfoOrder.Step(infoType);
  TODBCEnvironment* env = Environment();
  if (!marks || !env) return;
  if (marks & TInfoOrderTracker::kSignature1) env->AppSignature1 = true;
  if (marks & TInfoOrderTracker::kSignature2) {
    // The mapping rules of signature-2 applications follow at once.
    if (!env->AppSignature2.exchange(true) && GetConnected()) AfterConnect();
  }
  if (marks & TInfoOrderTracker::kSignature3) env->AppSignature3 = true;
  if (marks & TInfoOrderTracker::kSignature4) env->AppSignature4 = true;
  if (marks & TInfoOrderTracker::kSignature5) env->AppSignature5 = true;
}

TInfoAnswer TODBCConnection::GetInfo(uint16_t t) {
  // Types answered 0.
  if (In(t, {0, 1, 116})) return I16(0);
  if (t == 31) return I16(64);  // SQL_MAX_CURSOR_NAME_LEN
  if (In(t, {22, 84, 97, 99, 100, 101, 106})) return I16(GetInfoNumber(t));
  if (In(t, {105, 108, 109, 110, 112, 117, 122, 123, 124, 125, 126, 127, 128, 129, 130, 133, 136,
             137, 138, 139, 142}))
    return I32(GetInfoNumber(t));
  if (In(t, {104, 1750, 10021, 10022})) return I32(0);
  switch (t) {
    case 2: {
      switch (ConnectType()) {
        case TConnectType::ctDSN: return Txt(Utf8ToWide(DSN()));
        case TConnectType::ctFileDSN: return Txt(Utf8ToWide(FileDSN()));
        case TConnectType::ctSaveFile: return Txt(Utf8ToWide(SaveFile()));
        default: return Txt(u"");
      }
    }
    case 6: return Txt(GetDriverName());
    case 7: return Txt(GetDriverVersion());
    case 9: return I16(1);
    case 11: return YN(GetInfoFlag(t));
    case 13: return Txt(GetServer());
    case 14: return Txt(GetInfoString(t));
    case 15: return I16(1);
    case 16: return Txt(GetDatabaseName());
    case 17: return Txt(GetDbmsName());
    case 18: return Txt(GetDbmsVersion());
    case 19:
    case 20: return Txt(u"Y");
    case 21: return YN(GetInfoFlag(t));
    case 23:
    case 24: return I16(GetInfoCursorValue(t));
    case 25: return Txt(u"N");
    case 26: return I32(GetInfoCursorValue(t));
    case 27: return YN(GetInfoFlag(t));
    case 28: return I16(GetInfoNumber(t));
    case 29: return Txt(GetIdentifierQuote());
    case 30: case 32: case 33: case 34: case 35: return I16(GetInfoNumber(t));
    case 36: case 37: case 38: return YN(GetInfoFlag(t));
    case 39: case 40: case 41: case 42: return Txt(GetInfoString(t));
    case 43: return I32(GetInfoCursorValue(t));
    case 44: return I32(23);
    case 45: return Txt(GetInfoString(t));
    case 46: return I16(GetInfoNumber(t));
    case 47: return Txt(GetUserName());
    case 77: return Txt(u"03.51");
    case 78: return I32(GetInfoCursorValue(t));
    case 79: return I32(31);
    case 73: return YN(GetInfoFlag(t));
    case 74: case 75: return I16(GetInfoNumber(t));
    case 81: case 82: case 83: return I32(GetInfoCursorValue(t));
    case 85: return I16(GetInfoNumber(t));
    case 86: return I32(GetInfoNumber(t));
    case 87: return YN(GetInfoFlag(t));
    case 88: return I16(GetInfoNumber(t));
    case 89: return Txt(GetInfoString(t));
    case 90: return YN(GetInfoFlag(t));
    case 91: case 92: return I32(GetInfoNumber(t));
    case 93: return I16(GetInfoNumber(t));
    case 94: return Txt(GetInfoString(t));
    case 95: case 96: return I32(GetInfoNumber(t));
    case 98: return I16(GetInfoNumber(t));
    case 102: return I32(GetInfoNumber(t));
    case 103: return Txt(u"N");
    case 107: return I16(GetInfoNumber(t));
    case 111: case 113: return YN(GetInfoFlag(t));
    case 114: return I16(GetInfoNumber(t));
    case 115: return I32(GetInfoNumber(t));
    case 118: return I32(4);
    case 119: return I32(GetInfoNumber(t));
    case 120: case 121: return I32(GetInfoCursorValue(t));
    case 131: case 132: case 134: case 140: case 141: case 143: return I32(GetInfoNumber(t));
    case 144: case 145: case 146: case 147: return I32(GetInfoCursorValue(t));
    case 148: case 149: return I32(GetInfoNumber(t));
    case 150: case 151: return I32(GetInfoCursorValue(t));
    case 152: return I32(3);
    case 153: case 154: return I32(GetInfoCursorValue(t));
    case 166: return I32(2);
    case 167: case 168: return I32(GetInfoCursorValue(t));
    case 171: return Txt(u"03.51");
    case 10000: return Txt(u"1992");
    case 10001: return I32(GetInfoCursorValue(t));
    case 10002: case 10003: return YN(GetInfoFlag(t));
    case 10004: return Txt(GetCollationName());
    case 10005: return I16(GetInfoNumber(t));
    default: break;
  }
  if (In(t, {48, 49, 50, 51, 52, 72}) || (t >= 53 && t <= 71) ||
      (t >= 155 && t <= 165) || In(t, {169, 170, 172, 173}))
    return I32(GetInfoNumber(t));
  return {};
}

// ---------------------------------------------------------------- SQLGetFunctions

namespace {

// Ids answered for a single-id request and in the ODBC 3 bitmap; those
// below 100 except 6 also appear in the SQL_API_ALL_FUNCTIONS array.
constexpr uint16_t kFunctionIds[] = {
    4,    5,    6,    7,    8,    9,    11,   12,   13,   16,   17,   18,   19,   20,   21,
    24,   40,   41,   43,   44,   45,   47,   48,   49,   52,   53,   54,   56,   58,   59,
    60,   61,   62,   63,   65,   66,   67,   68,   70,   72,   1001, 1002, 1003, 1004, 1005,
    1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019, 1020, 1021};

}  // namespace

bool GetFunctionSupport(uint16_t functionId) {
  for (uint16_t id : kFunctionIds)
    if (id == functionId) return true;
  return false;
}

void FillFunctionArray(uint16_t values[100]) {
  std::fill(values, values + 100, 0);
  for (uint16_t id : kFunctionIds)
    if (id < 100 && id != 6) values[id] = 1;
}

void FillFunctionBitmap(uint16_t bitmap[250]) {
  std::fill(bitmap, bitmap + 250, 0);
  for (uint16_t id : kFunctionIds)
    bitmap[id >> 4] |= static_cast<uint16_t>(1u << (id & 15));
}

}  // namespace ombrix
