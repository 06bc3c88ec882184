// Parameters of a statement: SQLBindParameter and SQLDescribeParam, the
// move of each application value into its command parameter, parameter
// arrays with their statuses, data at execution (SQLParamData, SQLPutData)
// and output parameters.
//
// Text and binary values (8-bit text, UTF-16, 4-byte characters, bytes on
// either side) are moved by this module itself: their length is only
// limited by the column size the application declared, and a value supplied
// at execution is collected piece by piece before it is stored. Every other
// pair of types goes through the converter registry.
#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/ODBC_Params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "conversion/NXDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/api/ODBC_SetPos.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemDataBlob.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

using S = TStatementState;

constexpr int kFromErrorLevel = INT16_MIN;
// The longest value a parameter collects at execution.
constexpr size_t kMaxDataAtExecBytes = size_t{1} << 30;
// The length SQLDescribeParam reports for a parameter nothing describes:
// the longest VARCHAR of the server. A column size the application declares
// limits a character or binary value only below it.
constexpr int64_t kDefaultParamLength = 65535;
// Room for the text of a number, date or GUID converted into a character
// parameter whose column size the application left open.
constexpr int32_t kDefaultTextRoom = 8000;

const char SInvalidTextValue[] = "The value holds a character that is not valid: %s";
// Reported as HY008: a cancel of a parameter array between its batches.
const char SExecutionCancelled[] = "The execution was cancelled";

bool IsDataAtExecLength(int64_t v) { return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET; }
bool IsStreamType(int16_t t) { return t == 8 || t == 16; }
bool IsOutputType(int16_t t) { return t == 4 || t == 2 || t == 8 || t == 16 || t == 5; }

TParamDirection DirectionOf(int16_t parameterType) {
  switch (parameterType) {
    case SQL_PARAM_INPUT: return TParamDirection::pdInput;
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_INPUT_OUTPUT_STREAM: return TParamDirection::pdInputOutput;
    case SQL_PARAM_OUTPUT:
    case SQL_PARAM_OUTPUT_STREAM: return TParamDirection::pdOutput;
    case SQL_RETURN_VALUE: return TParamDirection::pdResult;
    default: return TParamDirection::pdUnknown;
  }
}

bool IsStringType(uint16_t t) {
  return t == dtAStr || t == dtExtAStr || t == dtWStr || t == dtExtWStr || t == dtMemo ||
         t == dtWideMemo || t == dtODBCUCS4String;
}
bool IsByteType(uint16_t t) {
  return t == dtBytes || t == dtVarBytes || t == dtExtBytes || t == dtExtVarBytes || t == dtBlob;
}
bool IsTextOrBytes(uint16_t t) { return IsStringType(t) || IsByteType(t); }
bool IsNumericKind(int16_t c) { return c == 2 || c == 3 || c == 6 || c == 7 || c == 8; }
bool IsSecondsKind(int16_t c) {
  return c == 10 || c == 11 || c == 92 || c == 93 || c == 106 || c == 110 || c == 112 || c == 113;
}

// SQL types whose values are numbers: an empty text is no value of theirs.
bool IsNumberKind(int16_t c) {
  return IsNumericKind(c) || c == 4 || c == 5 || c == -5 || c == -6 || c == -7;
}
bool IsTemporalRecordType(uint16_t t) {
  return t == dtDate || t == dtTime || t == dtDateTime || t == dtSQLTimeStamp || t == dtODBCDate ||
         t == dtODBCTime;
}
bool IsTemporalStruct(uint16_t t) { return t == dtODBCDate || t == dtODBCTime || t == dtSQLTimeStamp; }

// The SQLSTATE of a conversion status of a parameter value: an impossible
// date or time structure is 22007 (22018 is for text that is no literal),
// and a date or time that would lose parts it holds is 22008.
TSQLState ParamStatusState(TConvertStatus status, uint16_t appType, uint16_t paramType) {
  using CS = TConvertStatus;
  if ((status == CS::csInvalidDateTimeValue || status == CS::csInvalidSQLTimeStampValue) &&
      IsTemporalStruct(appType))
    return TSQLState::ss22007;
  if ((status == CS::csDataTruncated || status == CS::csFractionTruncated) &&
      (paramType == dtDate || paramType == dtTime))
    return TSQLState::ss22008;
  return ConvertStatusToSQLState(status, true);
}

// The kinds a text or binary value takes on either side.
enum class TTextForm : uint8_t { tfAnsi, tfWide, tfUCS4, tfBytes };
TTextForm FormOf(uint16_t t) {
  switch (t) {
    case dtWStr:
    case dtExtWStr:
    case dtWideMemo: return TTextForm::tfWide;
    case dtODBCUCS4String: return TTextForm::tfUCS4;
    case dtAStr:
    case dtExtAStr:
    case dtMemo: return TTextForm::tfAnsi;
    default: return TTextForm::tfBytes;
  }
}
int UnitSize(TTextForm f) { return f == TTextForm::tfWide ? 2 : (f == TTextForm::tfUCS4 ? 4 : 1); }

// The string-heap forms of a parameter's type are kept in the parameter
// itself.
uint16_t InRecordType(uint16_t t) {
  // The server has no interval type: interval parameters travel as the text
  // of their value.
  if (IsODBCIntervalType(t)) return dtAStr;
  switch (t) {
    case dtExtAStr: return dtAStr;
    case dtExtWStr: return dtWStr;
    case dtExtVarBytes: return dtVarBytes;
    default: return t;
  }
}

// The type a command parameter is sent in: a GUID goes as its text.
uint16_t SentType(uint16_t t) { return t == dtGUID ? dtAStr : t; }

// The record type a value of the C type `at` is converted into for a
// parameter of the record type `pt`: a number, date or other value that is
// no text goes into a long character type as the text of its
// non-long counterpart (no converter writes such a value into a long
// value's record).
uint16_t ConvertedRecordType(uint16_t at, uint16_t pt) {
  if (IsTextOrBytes(at)) return pt;
  if (pt == dtMemo) return dtAStr;
  if (pt == dtWideMemo) return dtWStr;
  return pt;
}

// The fractional digits a time stamp's fraction (in nanoseconds) needs
// when written as text: none for 0, else up to the last digit that is not
// 0 (.5, .123456, .123456789).
int32_t FractionDigits(uint32_t fraction) {
  if (fraction == 0) return 0;
  int32_t digits = 9;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  return digits;
}

uint16_t SignedOf(uint16_t unsignedType) {
  switch (unsignedType) {
    case dtUInt8: return dtInt8;
    case dtUInt16: return dtInt16;
    case dtUInt32: return dtInt32;
    case dtUInt64: return dtInt64;
    default: return 0;
  }
}
uint16_t UnsignedOf(uint16_t signedType) {
  switch (signedType) {
    case dtInt8: return dtUInt8;
    case dtInt16: return dtUInt16;
    case dtInt32: return dtUInt32;
    case dtInt64: return dtUInt64;
    default: return 0;
  }
}

}  // namespace

int32_t NumberBytes(uint16_t t) {
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: return 2;
    case dtInt32: case dtUInt32: case dtSingle: return 4;
    case dtInt64: case dtUInt64: case dtFloat: return 8;
    default: return 0;
  }
}

uint16_t TemporalStructOfSQLType(int16_t conciseType) {
  switch (conciseType) {
    case SQL_TYPE_DATE: case SQL_DATE: return dtODBCDate;
    case SQL_TYPE_TIME: case SQL_TIME: return dtODBCTime;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return dtSQLTimeStamp;
    default: return 0;
  }
}

int32_t TemporalStructBytes(uint16_t structType) {
  switch (structType) {
    case dtODBCDate: case dtODBCTime: return 6;
    case dtSQLTimeStamp: return 16;
    default: return 0;
  }
}

namespace {

// The process-wide converter registry; a driver whose provider made none
// (test programs) gets one of this module with the ODBC pairs.
TConverterManager& ConverterRegistry() {
  if (const TODBCEnvironmentClass* cls = EnvironmentClass())
    if (TConverterManager* m = cls->ProcessConverterManager()) return *m;
  struct TOwn {
    TConverterManager Manager;
    TOwn() { ODBCConverterManagerClass().RegisterConverters(Manager); }
  };
  static TOwn own;
  return own.Manager;
}

// The records of a descriptor are of its kind's class (an application's
// descriptor, implicit or allocated, holds TAppDesc records; the IPD
// TIPDesc records): these run for every value of every set.
TAppDesc* APDRecord(TODBCStatement& s, int32_t n) {
  if (n < 1 || n > s.APD->GetCount()) return nullptr;
  const TDescriptorKind kind = s.APD->Kind();
  if (kind == TDescriptorKind::dkIRD || kind == TDescriptorKind::dkIPD) return nullptr;
  return static_cast<TAppDesc*>(s.APD->GetRecord(n));
}
TIPDesc* IPDRecord(TODBCStatement& s, int32_t n) {
  if (n < 1 || n > s.IPD->GetCount() || s.IPD->Kind() != TDescriptorKind::dkIPD) return nullptr;
  return static_cast<TIPDesc*>(s.IPD->GetRecord(n));
}
TParamDesc* CommandParam(TODBCStatement& s, int32_t n) {
  TParamDescs& params = s.Command().Params();
  return n >= 1 && n <= params.Count() ? params.GetItems(n - 1) : nullptr;
}

// A diagnostic about one value of the current parameter row.
void PostValue(TODBCStatement& s, TSQLState state, int32_t n, WideString message = {}) {
  s.InsertError(s.ParamRow + 1, n, state, std::move(message));
  s.NoteParamRowLevel(static_cast<uint8_t>(state));
}

bool RowFailed(const TODBCStatement& s) {
  const auto row = static_cast<size_t>(s.ParamRow);
  return row < s.ParamRowLevels.size() && s.ParamRowLevels[row] > LastWarningLevel;
}

// Whether parameter n of the current set has an error of its own (another
// parameter's error leaves it alone).
bool ParamFailed(const TODBCStatement& s, int32_t n) {
  TODBCError rec;
  for (int32_t k = 1; s.GetDiagRecord(k, rec); ++k)
    if (rec.ColumnNumber == n && rec.RowNumber == s.ParamRow + 1 &&
        static_cast<uint8_t>(rec.SQLState) > LastWarningLevel)
      return true;
  return false;
}

// Values below this size are not measured against the server's limit (no
// server takes less than a few kilobytes in a packet).
constexpr int64_t kMeasuredValueBytes = 64 * 1024;
// The client error of a packet the server would not take.
constexpr int32_t kPacketTooLarge = 2020;

// Refuses a value that cannot reach the server: one of at least `least`
// bytes on the wire against the server's max_allowed_packet. Posts the
// refusal for parameter n and answers true.
bool RefuseOversizedValue(TODBCStatement& s, int32_t n, int64_t least) {
  if (least < kMeasuredValueBytes) return false;
  const int64_t limit = s.Host().StatementMaxValueBytes();
  if (limit <= 0 || least <= limit) return false;
  char text[256];
  std::snprintf(text, sizeof text,
                "Got packet bigger than 'max_allowed_packet': the value of parameter %d takes at least "
                "%lld bytes, and the server accepts at most %lld (max_allowed_packet)",
                static_cast<int>(n), static_cast<long long>(least), static_cast<long long>(limit));
  TODBCError e;
  e.RowNumber = s.ParamRow + 1;
  e.ColumnNumber = n;
  e.SQLState = TSQLState::ssHY000;
  e.NativeError = kPacketTooLarge;
  e.Message = Utf8ToWide(text);
  s.InsertRecord(std::move(e));
  s.NoteParamRowLevel(static_cast<uint8_t>(TSQLState::ssHY000));
  return true;
}

// Units (bytes, UTF-16 units, 4-byte characters) before the first zero unit.
int64_t TerminatedLength(const uint8_t* p, TTextForm form) {
  switch (form) {
    case TTextForm::tfWide: {
      int64_t n = 0;
      while (ReadBuffer<uint16_t>(p + 2 * n) != 0) ++n;
      return n;
    }
    case TTextForm::tfUCS4: {
      int64_t n = 0;
      while (ReadBuffer<uint32_t>(p + 4 * n) != 0) ++n;
      return n;
    }
    default: return static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(p)));
  }
}

// The value length of an application buffer in its units: bytes, or
// characters for the wide forms; 0 for fixed-size types. -1 for a length
// that is no length.
int64_t ValueUnits(const TAppDesc& a, const uint8_t* data, int64_t length) {
  const uint16_t t = a.InternalType;
  if (!IsTextOrBytes(t)) return 0;
  const TTextForm form = FormOf(t);
  if (length == SQL_NTS) {
    if (form == TTextForm::tfBytes) return a.BufferLength;
    return data ? TerminatedLength(data, form) : 0;
  }
  if (length < 0) return -1;
  return length / UnitSize(form);
}

// ---- text and bytes ----

// UTF-16 of 4-byte characters; false on a value that is no character.
bool UCS4ToWide(const uint8_t* p, int64_t n, WideString& out) {
  out.clear();
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    uint32_t c = ReadBuffer<uint32_t>(p + 4 * i);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return true;
}

// Characters of a text (a surrogate pair or a UTF-8 sequence counts once).
int64_t CharCount(const WideString& w) {
  int64_t n = 0;
  for (char16_t c : w)
    if (c < 0xDC00 || c > 0xDFFF) ++n;
  return n;
}
int64_t CharCount(std::string_view a) {
  int64_t n = 0;
  for (char c : a)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The characters of an application's text of 1, 2 or 4-byte units, and the
// range [first, end) of them without the blanks around it.
struct TTextUnits {
  const uint8_t* Src;
  int Unit;
  uint32_t operator()(int64_t i) const {
    if (Unit == 2) return ReadBuffer<uint16_t>(Src + 2 * i);
    if (Unit == 4) return ReadBuffer<uint32_t>(Src + 4 * i);
    return Src[i];
  }
  static bool Blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void Trim(int64_t& first, int64_t& end) const {
    while (first < end && Blank((*this)(first))) ++first;
    while (end > first && Blank((*this)(end - 1))) --end;
  }
};

// The common form of a decimal's text, a sign and digits with a point
// between them or none (blanks around it), read through `at` (the
// application's units): [first, end) receives the text without its blanks
// whatever the form; true, with the count of its whole digits (leading
// zeros not counted), for the common form of at most 1,024 units.
template <class TUnits>
bool CommonDecimalForm(const TUnits& at, int64_t units, int64_t& first, int64_t& end, int32_t& whole) {
  first = 0;
  end = units;
  while (first < end && TTextUnits::Blank(at(first))) ++first;
  while (end > first && TTextUnits::Blank(at(end - 1))) --end;
  if (end - first > 1024) return false;
  int64_t i = first;
  if (i < end && (at(i) == '-' || at(i) == '+')) ++i;
  const int64_t start = i;
  int64_t point = -1;
  for (; i < end; ++i) {
    const uint32_t c = at(i);
    if (c == '.' && point < 0) point = i;
    else if (c < '0' || c > '9') return false;
  }
  const int64_t stop = point < 0 ? end : point;
  if (point == start || point == end - 1 || stop <= start) return false;
  int64_t lead = start;
  while (lead < stop && at(lead) == '0') ++lead;
  whole = static_cast<int32_t>(stop - lead);
  return true;
}
struct TByteUnits {
  const uint8_t* Src;
  uint32_t operator()(int64_t i) const { return Src[i]; }
};

// The common form of a decimal's 8-bit text in place: the text without
// its blanks and the count of its whole digits, as DecimalText gives them;
// false for any other text (which DecimalText reads).
bool PlainDecimalText(const uint8_t* src, int64_t units, std::string_view& text, int32_t& whole) {
  int64_t first = 0, end = 0;
  if (!CommonDecimalForm(TByteUnits{src}, units, first, end, whole)) return false;
  text = std::string_view(reinterpret_cast<const char*>(src + first), static_cast<size_t>(end - first));
  return true;
}

// A decimal number written as text ([sign] digits [. digits] [e|E [sign]
// digits], blanks around it) as plain text without its blanks and
// exponent (the point moved by the exponent), and the count of its whole
// digits (leading zeros not counted); false for any other text.
bool DecimalText(TTextForm form, const uint8_t* src, int64_t units, AnsiString& text, int32_t& whole) {
  const TTextUnits at{src, UnitSize(form)};
  auto digit = [](uint32_t c) { return c >= '0' && c <= '9'; };
  int64_t first = 0, end = 0;
  if (CommonDecimalForm(at, units, first, end, whole)) {
    // The common form, digits with a point between them or none, is the
    // text as it stands.
    text.resize(static_cast<size_t>(end - first));
    for (int64_t k = first; k < end; ++k) text[static_cast<size_t>(k - first)] = static_cast<char>(at(k));
    return true;
  }
  if (end - first > 1024) return false;
  AnsiString sign, digits;
  int64_t point = -1;  // digits before the point; -1: no point
  int64_t i = first;
  if (i < end && (at(i) == '-' || at(i) == '+')) sign = static_cast<char>(at(i++));
  for (; i < end && (digit(at(i)) || (at(i) == '.' && point < 0)); ++i) {
    if (at(i) == '.') point = static_cast<int64_t>(digits.size());
    else digits += static_cast<char>(at(i));
  }
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<int64_t>(digits.size());
  // The exponent moves the point; a value of more than some thousand
  // digits is no decimal a server holds.
  if (i < end && (at(i) == 'e' || at(i) == 'E')) {
    ++i;
    bool negative = false;
    if (i < end && (at(i) == '-' || at(i) == '+')) negative = at(i++) == '-';
    if (i == end) return false;
    int64_t exponent = 0;
    for (; i < end && digit(at(i)); ++i) {
      exponent = exponent * 10 + (at(i) - '0');
      if (exponent > 4096) return false;
    }
    point += negative ? -exponent : exponent;
  }
  if (i != end) return false;
  const auto n = static_cast<int64_t>(digits.size());
  AnsiString integer, fraction;
  if (point <= 0) {
    integer = "0";
    fraction = AnsiString(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= n) {
    integer = digits + AnsiString(static_cast<size_t>(point - n), '0');
  } else {
    integer = digits.substr(0, static_cast<size_t>(point));
    fraction = digits.substr(static_cast<size_t>(point));
  }
  const size_t significant = integer.find_first_not_of('0');
  whole = significant == AnsiString::npos ? 0 : static_cast<int32_t>(integer.size() - significant);
  text = sign + integer;
  if (!fraction.empty()) text += "." + fraction;
  return true;
}

// The integer SQL types: integer text for them goes to the server as written.
bool IsIntegerKind(int16_t c) { return c == SQL_TINYINT || c == SQL_SMALLINT || c == SQL_INTEGER || c == SQL_BIGINT; }

enum class TIntegerText : uint8_t { itInteger, itOutOfRange, itOther };

// An integer written as text ([sign] digits, blanks around it) as plain
// text without its blanks and plus sign; itOutOfRange for an integer
// beyond the 64-bit integers (below -2^63 or above 2^64 - 1), which no
// integer column holds; itOther for any other text.
TIntegerText IntegerText(TTextForm form, const uint8_t* src, int64_t units, AnsiString& text) {
  const TTextUnits at{src, UnitSize(form)};
  int64_t first = 0, end = units;
  at.Trim(first, end);
  bool negative = false;
  if (first < end && (at(first) == '-' || at(first) == '+')) negative = at(first++) == '-';
  if (first == end) return TIntegerText::itOther;
  for (int64_t i = first; i < end; ++i)
    if (at(i) < '0' || at(i) > '9') return TIntegerText::itOther;
  while (first + 1 < end && at(first) == '0') ++first;
  const bool zero = end - first == 1 && at(first) == '0';
  text.clear();
  text.reserve(static_cast<size_t>(end - first + 1));
  if (negative && !zero) text += '-';
  const size_t sign = text.size();
  for (int64_t i = first; i < end; ++i) text += static_cast<char>(at(i));
  const std::string_view digits = std::string_view(text).substr(sign);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return TIntegerText::itOutOfRange;
  return TIntegerText::itInteger;
}

}  // namespace

bool HasUnpairedSurrogate(std::u16string_view w) {
  for (size_t i = 0; i < w.size(); ++i) {
    const char16_t u = w[i];
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (u >= 0xDC00 || i + 1 == w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return true;
    ++i;
  }
  return false;
}

namespace {

// A text or binary application value as the parameter's type holds it; a
// posted 22018 answers false.
bool TextValue(TODBCStatement& s, int32_t n, TTextForm from, const uint8_t* src, int64_t units,
               uint16_t paramType, Variant& value, int64_t& chars) {
  const TTextForm to = FormOf(paramType);
  const size_t bytes = static_cast<size_t>(units) * static_cast<size_t>(UnitSize(from));
  WideString wide;
  AnsiString ansi;
  bool haveWide = false;
  switch (from) {
    case TTextForm::tfAnsi:
    case TTextForm::tfBytes:
      // Bytes for a binary parameter are taken from the buffer below.
      if (to != TTextForm::tfBytes) ansi.assign(reinterpret_cast<const char*>(src), bytes);
      break;
    case TTextForm::tfWide:
      // The application's buffer need not be aligned for 2-byte units.
      wide.resize(static_cast<size_t>(units));
      if (bytes) std::memcpy(wide.data(), src, bytes);
      if (HasUnpairedSurrogate(wide)) {
        // Half a character is no character of any set: never replaced.
        PostValue(s, TSQLState::ss22018, n, Utf8ToWide(Format(SInvalidTextValue, {"UTF-16"})));
        return false;
      }
      haveWide = true;
      break;
    case TTextForm::tfUCS4:
      if (!UCS4ToWide(src, units, wide)) {
        PostValue(s, TSQLState::ss22018, n, Utf8ToWide(Format(SInvalidTextValue, {"UCS-4"})));
        return false;
      }
      haveWide = true;
      break;
  }
  switch (to) {
    case TTextForm::tfWide:
    case TTextForm::tfUCS4:
    case TTextForm::tfAnsi:
      // Characters are kept as characters: the connection puts them into
      // its character set when it sends them.
      if (haveWide) {
        chars = CharCount(wide);
        value = Variant(std::move(wide));
      } else if (from == TTextForm::tfBytes) {
        // Binary data is its bytes whatever type it goes as: no character
        // set reads it.
        chars = static_cast<int64_t>(ansi.size());
        value = Variant::FromBytes(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
      } else {
        value = AppTextValue(std::move(ansi), chars);
      }
      return true;
    case TTextForm::tfBytes:
      if (haveWide) {
        // Characters for a binary type go as their text in the session's
        // character set, as the server reads a text (never as the code
        // units of the driver manager's wide characters).
        AnsiString encoded;
        if (!s.Host().SessionTextBytes(wide, encoded)) {
          PostValue(s, TSQLState::ss22018, n);
          return false;
        }
        chars = static_cast<int64_t>(encoded.size());
        value = Variant::FromBytes(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
        return true;
      }
      // Binary (from 8-bit characters too): the bytes as the application
      // wrote them.
      value = Variant::FromBytes(src, bytes);
      chars = static_cast<int64_t>(bytes);
      return true;
  }
  return false;
}

// The three application pointers of a parameter for one row. Under
// row-wise binding with a bind offset whose record's pointers are all
// offsets into a row (below the row's size) a null one is the offset 0
// (pyodbc binds the first field of its rows so). A record that binds an
// address keeps the ODBC rule: a null pointer is none (no indicator), never
// the bind offset's value taken for an address.
enum class TPtrKind : uint8_t { pkData, pkIndicator, pkLength };
bool OffsetBinding(const TAppDesc& a) {
  const TODBCDescriptors* o = a.Owner();
  if (!o || !o->BindOffsetPtr || o->BindType <= 0) return false;
  const auto inRow = [&](const void* p) {
    return reinterpret_cast<uintptr_t>(p) < static_cast<uintptr_t>(o->BindType);
  };
  return inRow(a.DataPtr) && inRow(a.IndicatorPtr) && inRow(a.OctetLengthPtr);
}
// What the addresses of a record's rows are made of: the bind offset's
// value, the bind type and whether unbound pointers are offsets.
struct TParamAddressing {
  int64_t Offset = 0;
  int32_t BindType = 0;
  bool OffsetsOnly = false;
};
TParamAddressing AddressingOf(const TAppDesc& a) {
  TParamAddressing m;
  const TODBCDescriptors* o = a.Owner();
  if (!o) return m;
  m.BindType = o->BindType;
  if (o->BindOffsetPtr) m.Offset = ReadBuffer<int64_t>(o->BindOffsetPtr);
  m.OffsetsOnly = OffsetBinding(a);
  return m;
}
// The address of a row of one bound array whose rows are `step` bytes apart.
uint8_t* AddressAt(const TParamAddressing& m, void* base, int64_t step, uint64_t row) {
  if (base) return static_cast<uint8_t*>(base) + (static_cast<int64_t>(row) * step + m.Offset);
  if (!m.OffsetsOnly) return nullptr;
  const int64_t at = m.Offset + static_cast<int64_t>(row) * m.BindType;
  return at == 0 ? nullptr : reinterpret_cast<uint8_t*>(static_cast<intptr_t>(at));
}
// The distance between two rows of a record's data array (none is needed
// for the first row).
int64_t DataStep(const TAppDesc& a, uint64_t row) { return a.DataPtr && row > 0 ? a.DataElementSize() : 0; }
uint8_t* ParamAddress(const TAppDesc& a, TPtrKind k, uint64_t row) {
  const TParamAddressing m = AddressingOf(a);
  switch (k) {
    case TPtrKind::pkData: return AddressAt(m, a.DataPtr, DataStep(a, row), row);
    case TPtrKind::pkIndicator: return AddressAt(m, a.IndicatorPtr, a.LengthElementSize(), row);
    case TPtrKind::pkLength: return AddressAt(m, a.OctetLengthPtr, a.LengthElementSize(), row);
  }
  return nullptr;
}
// The three pointers of a parameter for one row at once.
struct TParamPtrs {
  uint8_t* Data;
  uint8_t* Indicator;
  uint8_t* Length;
};
TParamPtrs ParamAddresses(const TAppDesc& a, uint64_t row) {
  const TParamAddressing m = AddressingOf(a);
  const int64_t lengthStep = a.LengthElementSize();
  return {AddressAt(m, a.DataPtr, DataStep(a, row), row),
          AddressAt(m, a.IndicatorPtr, lengthStep, row), AddressAt(m, a.OctetLengthPtr, lengthStep, row)};
}
bool HasPtr(const TAppDesc& a, const void* p) { return p || OffsetBinding(a); }

struct TFreeBuf {
  void operator()(void* p) const { std::free(p); }
};

// The value of a parameter of an SQL interval type: the application's value
// as an interval of that type's kind, sent as the interval's value text
// ("-3 4:5:6.25"), which the server reads in INTERVAL expressions and in
// text contexts. False when the conversion failed (posted).
bool IntervalParamValue(TODBCStatement& s, int32_t n, TAppDesc& a, TIPDesc& ip, const uint8_t* src,
                        int64_t units, Variant& value) {
  const int32_t kind = static_cast<int32_t>(ip.InternalType) - 159;
  TSQLIntervalStruct interval{};
  if (!ip.Converter) {
    std::memcpy(&interval, src, sizeof interval);
  } else {
    TConvertInfo info;
    info.StringHeap = &s.RecordSet().StringHeap();
    info.Source = const_cast<uint8_t*>(src);
    info.SourceOffset = 0;
    info.SourceLen = static_cast<int32_t>(std::min<int64_t>(units, INT32_MAX));
    info.SourceScale = IsODBCIntervalType(a.InternalType) ? a.DatetimeIntervalCode : a.Scale;
    info.Dest = &interval;
    info.DestOffset = 0;
    info.DestLen = sizeof interval;
    info.DestScale = kind;
    info.IgnoreConvertErrors = true;
    info.FormatSettings = &DriverFormatSettings();
    const TConvertStatus status = ip.Converter->ReverseConverter(info);
    if (status != TConvertStatus::csSuccess) {
      const TSQLState st = ConvertStatusToSQLState(status, true);
      PostValue(s, st, n);
      if (static_cast<uint8_t>(st) > LastWarningLevel) return false;
    }
  }
  value = Variant(TODBCIntervalConverters::IntervalValueText(&interval, kind));
  return true;
}

// Whether a text of `units` units holds nothing but blanks.
bool IsBlankText(TTextForm form, const uint8_t* src, int64_t units) {
  const int unit = UnitSize(form);
  for (int64_t i = 0; i < units; ++i) {
    uint32_t c = src[i * unit];
    if (unit == 2) c = ReadBuffer<uint16_t>(src + 2 * i);
    if (unit == 4) c = ReadBuffer<uint32_t>(src + 4 * i);
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// A time stamp's time fields in range.
bool TimeFieldsOk(const TSQLTimeStamp& ts) {
  return ts.Hour < 24 && ts.Minute < 60 && ts.Second < 60 && ts.Fractions < 1000000000u;
}
// A time stamp's fields a date and time (or the zero date) hold.
bool TimeStampFieldsOk(const TSQLTimeStamp& ts) {
  const bool noDate = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
  const bool dateOk = noDate || (ts.Year >= 1 && ts.Year <= 9999 && ts.Month >= 1 && ts.Month <= 12 &&
                                 ts.Day >= 1 && (ts.Day <= 28 || ts.Day <= DaysInAMonth(ts.Year, ts.Month)));
  return dateOk && TimeFieldsOk(ts);
}

// Checks a date, time or timestamp structure bound to a parameter: a value
// that is no date or time is 22007; parts the parameter's type cannot hold
// (a date or fraction sent to a time, a time sent to a date) are 22008, so
// that the value is never sent cut.
TSQLState TemporalValueState(uint16_t appType, uint16_t paramType, const uint8_t* src) {
  TDateTime scratch;
  if (appType == dtODBCDate)
    return TODBCDateTimeConverters::InternalODBCDateToDateTime(src, scratch) == TConvertStatus::csSuccess
               ? TSQLState::ssSuccess
               : TSQLState::ss22007;
  if (appType == dtODBCTime)
    return TODBCDateTimeConverters::InternalODBCTimeToDateTime(src, scratch) == TConvertStatus::csSuccess
               ? TSQLState::ssSuccess
               : TSQLState::ss22007;
  TSQLTimeStamp ts;
  std::memcpy(&ts, src, sizeof ts);
  if (paramType == dtTime) {
    // A timestamp sent to a time loses its date without a word (the date
    // fields are not looked at); a fraction of a second it cannot keep.
    if (!TimeFieldsOk(ts)) return TSQLState::ss22007;
    return ts.Fractions != 0 ? TSQLState::ss22008 : TSQLState::ssSuccess;
  }
  if (!TimeStampFieldsOk(ts)) return TSQLState::ss22007;
  if (paramType == dtDate && (ts.Hour || ts.Minute || ts.Second || ts.Fractions)) return TSQLState::ss22008;
  return TSQLState::ssSuccess;
}

// The part of a text sent to a time that holds the time: a timestamp
// literal's date is passed over (its fields are not looked at), and a
// fraction of a second must be zero (22008 otherwise: a time keeps none). A
// date alone, or a date or fraction that is no number, is no time (22018).
// `start` and `units` receive the span of the time in the text's units.
TSQLState TimeTextSpan(TTextForm form, const uint8_t* src, int64_t& start, int64_t& units) {
  const TTextUnits at{src, UnitSize(form)};
  auto blank = TTextUnits::Blank;
  auto digit = [](uint32_t c) { return c >= '0' && c <= '9'; };
  int64_t b = start, e = start + units;
  at.Trim(b, e);
  // A date "y-m-d" in [from, to): three groups of digits.
  auto isDate = [&](int64_t from, int64_t to) {
    int groups = 0;
    int64_t i = from;
    while (i < to) {
      const int64_t first = i;
      while (i < to && digit(at(i))) ++i;
      if (i == first) return false;
      ++groups;
      if (i == to) break;
      if (at(i) != '-' || groups == 3) return false;
      ++i;
      if (i == to) return false;
    }
    return groups == 3;
  };
  int64_t space = b;
  while (space < e && !blank(at(space))) ++space;
  if (space < e) {
    if (!isDate(b, space)) return TSQLState::ss22018;
    b = space;
    while (b < e && blank(at(b))) ++b;
  } else if (isDate(b, e)) {
    return TSQLState::ss22018;
  }
  for (int64_t i = b; i < e; ++i) {
    if (at(i) != '.') continue;
    bool zero = true;
    for (int64_t k = i + 1; k < e; ++k) {
      if (!digit(at(k))) return TSQLState::ss22018;
      if (at(k) != '0') zero = false;
    }
    if (!zero) return TSQLState::ss22008;
    e = i;
    break;
  }
  start = b;
  units = e - b;
  return TSQLState::ssSuccess;
}

// The non-long character SQL types.
bool IsCharacterKind(int16_t c) {
  return c == SQL_CHAR || c == SQL_VARCHAR || c == SQL_WCHAR || c == SQL_WVARCHAR;
}

// The character SQL types, the long ones too: a number under any of them
// goes alike.
bool IsTextKind(int16_t c) { return IsCharacterKind(c) || c == SQL_LONGVARCHAR || c == SQL_WLONGVARCHAR; }

// The value of an integer C type at src (dtInt8 .. dtUInt64), a 64-bit
// unsigned one as its bits.
int64_t IntegerBufferValue(uint16_t at, const uint8_t* src) {
  switch (at) {
    case dtInt8: return static_cast<int8_t>(src[0]);
    case dtUInt8: return src[0];
    case dtInt16: { int16_t v; std::memcpy(&v, src, 2); return v; }
    case dtUInt16: { uint16_t v; std::memcpy(&v, src, 2); return v; }
    case dtInt32: { int32_t v; std::memcpy(&v, src, 4); return v; }
    case dtUInt32: { uint32_t v; std::memcpy(&v, src, 4); return v; }
    default: { int64_t v; std::memcpy(&v, src, 8); return v; }
  }
}

// A value of a number C type (an integer, a bit, a finite float or double)
// as a number, and the record type it goes in; 0 for any other value.
uint16_t PlainNumberValue(uint16_t at, const uint8_t* src, Variant& number) {
  alignas(8) uint8_t raw[8] = {};
  const int32_t bytes = NumberBytes(at);
  if (bytes > 0) std::memcpy(raw, src, static_cast<size_t>(std::min<int32_t>(bytes, 8)));
  switch (at) {
    case dtInt8:
    case dtUInt8:
    case dtInt16:
    case dtUInt16:
    case dtInt32:
    case dtUInt32:
    case dtInt64: number = Variant(IntegerBufferValue(at, raw)); return dtInt64;
    case dtUInt64: number = Variant(static_cast<uint64_t>(IntegerBufferValue(at, raw))); return dtUInt64;
    case dtODBCBit: number = Variant(static_cast<int64_t>(src[0])); return dtInt64;
    case dtSingle: {
      float v;
      std::memcpy(&v, raw, 4);
      if (!std::isfinite(v)) return 0;
      number = Variant(v);
      return dtSingle;
    }
    case dtFloat: {
      double v;
      std::memcpy(&v, raw, 8);
      if (!std::isfinite(v)) return 0;
      number = Variant(v);
      return dtFloat;
    }
    default: return 0;
  }
}

// The exact decimal numeral of a finite double's (or real's) shortest
// digits, an exponent written out (1e20 is 100000000000000000000), when
// it has at most 65 digits and 38 of them after the point: a DECIMAL that
// the server reads exactly on either protocol, stores into a text column
// as this text (too long for the column: 22001, never a shortened form of
// the number) and into BIT, YEAR and number columns as the number it is,
// rounded half away from zero where the column holds fewer digits. False
// for any other value, which goes as the double it is.
bool ExactNumeral(uint16_t at, const uint8_t* src, AnsiString& numeral) {
  char shortest[64];
  std::to_chars_result r{};
  if (at == dtFloat) {
    double d;
    std::memcpy(&d, src, sizeof d);
    if (!std::isfinite(d)) return false;
    r = std::to_chars(shortest, shortest + sizeof shortest, d);
  } else if (at == dtSingle) {
    float f;
    std::memcpy(&f, src, sizeof f);
    if (!std::isfinite(f)) return false;
    r = std::to_chars(shortest, shortest + sizeof shortest, f);
    // Shortest digits beyond the float's range (FLT_MAX's 3.4028235e38)
    // would be out of a FLOAT column's range: its exact value then.
    double back = 0;
    if (r.ec == std::errc() && std::from_chars(shortest, r.ptr, back).ec == std::errc() &&
        std::fabs(back) > std::numeric_limits<float>::max())
      r = std::to_chars(shortest, shortest + sizeof shortest, static_cast<double>(f));
  } else {
    return false;
  }
  if (r.ec != std::errc()) return false;
  int32_t whole = 0;
  if (!DecimalText(TTextForm::tfAnsi, reinterpret_cast<const uint8_t*>(shortest), r.ptr - shortest, numeral, whole))
    return false;
  const size_t point = numeral.find('.');
  const size_t fraction = point == AnsiString::npos ? 0 : numeral.size() - point - 1;
  return fraction <= 38 && static_cast<size_t>(whole) + fraction <= 65;
}

// The unsigned number of up to 8 bytes, the most significant first.
uint64_t BigEndianValue(const uint8_t* src, int64_t bytes) {
  uint64_t v = 0;
  for (int64_t k = 0; k < bytes && k < 8; ++k) v = (v << 8) | src[k];
  return v;
}

// The fields of a date written as text ([blanks] yyyy-m-d, then blanks or
// a time): the zero date and years below 100 as they are written. False
// for any other text.
bool TextDateFields(TTextForm form, const uint8_t* src, int64_t units, TSQLTimeStamp& ts) {
  const TTextUnits at{src, UnitSize(form)};
  int64_t k = 0;
  while (k < units && (at(k) == ' ' || at(k) == '\t')) ++k;
  int32_t parts[3] = {0, 0, 0};
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (k >= units || at(k) != '-') return false;
      ++k;
    }
    const int64_t first = k;
    while (k < units && k - first < 4 && at(k) >= '0' && at(k) <= '9')
      parts[part] = parts[part] * 10 + static_cast<int32_t>(at(k++) - '0');
    const int64_t digits = k - first;
    if (part == 0 ? digits != 4 : (digits < 1 || digits > 2)) return false;
  }
  if (k < units && at(k) != ' ' && at(k) != '\t' && at(k) != 'T') return false;
  ts = TSQLTimeStamp{};
  ts.Year = static_cast<uint16_t>(parts[0]);
  ts.Month = static_cast<uint16_t>(parts[1]);
  ts.Day = static_cast<uint16_t>(parts[2]);
  return true;
}

// Stores the value of one parameter of the current row: text and bytes
// directly, other types through the record's converter (or as they are when
// the types agree).
// The column size the application declared limits the characters (or
// bytes) of character and binary parameters; long kinds are unlimited, and
// so is a size of the longest VARCHAR or more (what SQLDescribeParam
// answers): the column decides.
bool OverDeclaredSize(const TIPDesc& ip, uint16_t pt, int64_t count) {
  const bool limited = pt == dtAStr || pt == dtWStr || pt == dtBytes || pt == dtVarBytes;
  return limited && ip.Length > 0 && ip.Length < kDefaultParamLength && count > ip.Length;
}

void StoreParamValue(TODBCStatement& s, int32_t n, TAppDesc& a, TIPDesc& ip, TParamDesc& p,
                     const uint8_t* src, int64_t units);

// Binary data for a date, time or time stamp SQL type is that type's
// structure, when exactly as many bytes (22003 otherwise), and goes (and
// is checked) as the structure bound with its own C type would: the
// record's type and converter stand for the structure's while it is
// stored.
void StoreBytesAsTemporalStruct(TODBCStatement& s, int32_t n, TAppDesc& a, TIPDesc& ip, TParamDesc& p,
                                const uint8_t* src, int64_t units, uint16_t structType) {
  if (units != TemporalStructBytes(structType)) return PostValue(s, TSQLState::ss22003, n);
  alignas(8) uint8_t value[16] = {};
  std::memcpy(value, src, static_cast<size_t>(units));
  const uint16_t it = InRecordType(ip.InternalType);
  TOnDemandConverter* converter = nullptr;
  if (it != structType) {
    uint16_t source = ConvertedRecordType(structType, it);
    if (source == dtVarBytes) source = dtBytes;
    if (source == dtExtVarBytes) source = dtExtBytes;
    converter = ConverterRegistry().DetectOnDemandConverter(source, structType);
    if (!converter) return PostValue(s, TSQLState::ss07006, n);
  }
  struct TRestore {
    TAppDesc& A;
    TIPDesc& IP;
    uint16_t Type;
    TOnDemandConverter* Converter;
    ~TRestore() {
      A.InternalType = Type;
      IP.Converter = Converter;
    }
  } restore{a, ip, a.InternalType, ip.Converter};
  a.InternalType = structType;
  ip.Converter = converter;
  StoreParamValue(s, n, a, ip, p, value, 0);
}

void StoreParamValue(TODBCStatement& s, int32_t n, TAppDesc& a, TIPDesc& ip, TParamDesc& p,
                     const uint8_t* src, int64_t units) {
  const uint16_t at = a.InternalType;
  if (IsByteType(at)) {
    if (const uint16_t structType = TemporalStructOfSQLType(ip.GetConciseType()))
      return StoreBytesAsTemporalStruct(s, n, a, ip, p, src, units, structType);
  }
  TSQLNumericStruct numeric;
  if (at == dtODBCNumeric) {
    // The precision and scale of a numeric structure are the APD's where
    // the application set them, else the structure's own.
    src = NumericWithDescScale(src, a, numeric);
  }
  const uint16_t pt = ConvertedRecordType(at, InRecordType(ip.InternalType));
  Variant value;
  TSQLTimeStamp timeOnly;
  if (IsTemporalStruct(at)) {
    const TSQLState st = TemporalValueState(at, pt, src);
    if (st != TSQLState::ssSuccess) return PostValue(s, st, n);
    if (at == dtSQLTimeStamp && pt == dtTime) {
      // The time of the timestamp, on no date.
      std::memcpy(&timeOnly, src, sizeof timeOnly);
      timeOnly.Year = 0;
      timeOnly.Month = 0;
      timeOnly.Day = 0;
      src = reinterpret_cast<const uint8_t*>(&timeOnly);
    }
  }
  if (IsStringType(at) && pt == dtTime && units > 0) {
    int64_t start = 0;
    const TSQLState st = TimeTextSpan(FormOf(at), src, start, units);
    if (st != TSQLState::ssSuccess) return PostValue(s, st, n);
    src += start * UnitSize(FormOf(at));
  }
  if (IsStringType(at) && IsNumberKind(ip.GetConciseType()) && IsBlankText(FormOf(at), src, units)) {
    // An empty text is no number: it is never sent as 0.
    return PostValue(s, TSQLState::ss22018, n);
  }
  const int16_t conciseType = ip.GetConciseType();
  if (conciseType == SQL_BIT) {
    // A number, number text or numeric structure for SQL_BIT follows
    // ODBC's rule: 0 or 1, a fraction cut with 01S07, anything below 0 or
    // from 2 on out of range (22003).
    TSQLState st = TSQLState::ssSuccess;
    int32_t bit = 0;
    if (BitValue(at, src, units, st, bit)) {
      if (st != TSQLState::ssSuccess && st != TSQLState::ss01S07) return PostValue(s, st, n);
      if (st == TSQLState::ss01S07) PostValue(s, st, n);
      p.SetValue(Variant(bit));
      return;
    }
  }
  const bool approximate = conciseType == SQL_DOUBLE || conciseType == SQL_FLOAT || conciseType == SQL_REAL;
  if ((at == dtFloat || at == dtSingle) && (approximate || IsTextKind(conciseType))) {
    // A double or real under a character or approximate type goes as the
    // exact decimal of its shortest digits (ExactNumeral), so that every
    // SQL type and path stores the same: a text column its digits (never
    // a form the server shortened to the column), an integer column the
    // number rounded half away from zero. A double for SQL_REAL is its
    // float.
    float f = 0;
    const uint8_t* number = src;
    uint16_t numberType = at;
    if (conciseType == SQL_REAL && at == dtFloat) {
      double d;
      std::memcpy(&d, src, sizeof d);
      f = static_cast<float>(d);
      number = reinterpret_cast<const uint8_t*>(&f);
      numberType = dtSingle;
      if (std::isfinite(d) && !std::isfinite(f)) number = nullptr;  // beyond the float's range: the converter's 22003
    }
    AnsiString exact;
    if (number && ExactNumeral(numberType, number, exact)) {
      if (OverDeclaredSize(ip, pt, static_cast<int64_t>(exact.size()))) return PostValue(s, TSQLState::ss22001, n);
      p.SetDataType(dtFmtBCD);
      p.SetText(exact);
      return;
    }
  }
  if (IsTextKind(conciseType)) {
    // A number bound under a character type goes as the number it is, on
    // either protocol: the server converts it as it converts a number (its
    // digits into a text column, its value into BIT, YEAR or a number).
    Variant number;
    if (const uint16_t numberType = PlainNumberValue(at, src, number)) {
      // Its text longer than the column size the application declared is
      // cut data, as for text (22001).
      if (OverDeclaredSize(ip, pt, static_cast<int64_t>(number.AsAnsiString().size())))
        return PostValue(s, TSQLState::ss22001, n);
      p.SetDataType(numberType);
      p.SetValue(std::move(number));
      return;
    }
  }
  if (approximate) {
    // An integer for an approximate type goes as the integer it is: a
    // DOUBLE or FLOAT column rounds it as the type would, and an integer
    // column keeps every digit (123456789012345678, not the double nearest
    // to it), as a positioned write into that column does.
    Variant number;
    const uint16_t numberType = PlainNumberValue(at, src, number);
    if (numberType == dtInt64 || numberType == dtUInt64) {
      p.SetDataType(numberType);
      p.SetValue(std::move(number));
      return;
    }
  }
  AnsiString decimal;
  int32_t whole = 0;
  if (IsStringType(at) && IsIntegerKind(conciseType)) {
    // An integer written as text goes as written, whatever the declared
    // type's range: the column's own range decides (65535 as SQL_SMALLINT
    // into an INT is 65535, never -1).
    switch (IntegerText(FormOf(at), src, units, decimal)) {
      case TIntegerText::itInteger: p.SetText(decimal); return;
      case TIntegerText::itOutOfRange: return PostValue(s, TSQLState::ss22003, n);
      case TIntegerText::itOther: {
        // Text that is no number at all is no literal of the type (22018);
        // a number with a fraction or exponent goes to the converter.
        AnsiString number;
        int32_t digits = 0;
        if (!DecimalText(FormOf(at), src, units, number, digits)) return PostValue(s, TSQLState::ss22018, n);
        break;
      }
    }
  }
  if ((at == dtFloat || at == dtSingle) &&
      (IsNumberKind(conciseType) || conciseType == SQL_BIT || IsTextKind(conciseType))) {
    // NaN and the infinities are no value of any number column: out of
    // its range (never the type's extreme, nor 0); nor are they a number's
    // text for a character type (the formatter's "Nan" or "+Inf").
    if (!FloatValueIsFinite(at, src)) return PostValue(s, TSQLState::ss22003, n);
  }
  // A double or real for an integer type is rounded half away from zero
  // (2.5 is 3, -2.5 is -3, with 01S07), as an integer column rounds the
  // exact decimal that every other SQL type sends: one rule on every path.
  alignas(8) uint8_t rounded[8];
  bool fractionRounded = false;
  if ((at == dtFloat || at == dtSingle) && IsIntegerKind(conciseType)) {
    if (at == dtFloat) {
      double d;
      std::memcpy(&d, src, sizeof d);
      const double r = std::round(d);
      fractionRounded = r != d;
      std::memcpy(rounded, &r, sizeof r);
    } else {
      float f;
      std::memcpy(&f, src, sizeof f);
      const float r = std::round(f);
      fractionRounded = r != f;
      std::memcpy(rounded, &r, sizeof r);
    }
    src = rounded;
  }
  if ((at == dtFloat || at == dtSingle) && (conciseType == SQL_DECIMAL || conciseType == SQL_NUMERIC)) {
    // A double (or real) for an exact numeric type goes as its digits in
    // decimal text, as decimal text does: the column's own scale decides
    // what is stored; only whole digits beyond the precision are out of
    // range.
    double d;
    AnsiString digits;
    if (at == dtFloat) {
      std::memcpy(&d, src, sizeof d);
      digits = FloatToStr(d, DriverFormatSettings());
    } else {
      float f;
      std::memcpy(&f, src, sizeof f);
      d = f;
      digits = SingleToStr(f, DriverFormatSettings());
    }
    if (std::isnan(d)) return PostValue(s, TSQLState::ss22018, n);
    if (!std::isfinite(d)) return PostValue(s, TSQLState::ss22003, n);
    if (DecimalText(TTextForm::tfAnsi, reinterpret_cast<const uint8_t*>(digits.data()),
                    static_cast<int64_t>(digits.size()), decimal, whole)) {
      if (ip.Precision > 0 && whole > ip.Precision) return PostValue(s, TSQLState::ss22003, n);
      p.SetText(decimal);
      return;
    }
  }
  if (at == dtODBCNumeric &&
      (conciseType == SQL_DECIMAL || conciseType == SQL_NUMERIC || IsTextKind(conciseType))) {
    // A numeric structure for an exact numeric type goes as its digits, as
    // a double and decimal text do: the column's own scale decides what is
    // stored (a fraction beyond the scale given is no error); only whole
    // digits beyond the precision are out of range. Under a character type
    // it goes as the decimal it is, its scale's zeros kept (-0.00 as
    // 0.00), as the other numbers do.
    TSQLNumericStruct given;
    std::memcpy(&given, src, sizeof given);
    const AnsiString digits = TODBCNumericConverters::InternalNumericToStr(given, DriverFormatSettings());
    if (DecimalText(TTextForm::tfAnsi, reinterpret_cast<const uint8_t*>(digits.data()),
                    static_cast<int64_t>(digits.size()), decimal, whole)) {
      if (IsTextKind(conciseType)) {
        if (OverDeclaredSize(ip, pt, static_cast<int64_t>(decimal.size())))
          return PostValue(s, TSQLState::ss22001, n);
        p.SetDataType(dtFmtBCD);
      } else if (ip.Precision > 0 && whole > ip.Precision) {
        return PostValue(s, TSQLState::ss22003, n);
      }
      p.SetText(decimal);
      return;
    }
  }
  if ((at == dtODBCDate || at == dtSQLTimeStamp) && (pt == dtDate || pt == dtDateTime || pt == dtSQLTimeStamp)) {
    // The zero date (and a time stamp on it) goes as the server's zero
    // date, 0000-00-00, not as a day of the calendar.
    TSQLTimeStamp ts{};
    if (at == dtODBCDate) {
      std::memcpy(&ts, src, 6);
    } else {
      std::memcpy(&ts, src, sizeof ts);
    }
    // Any other goes with its fields as they are, so that every path
    // writes the same day (0001-01-01 and years below 100 among them).
    p.SetSQLTimeStamp(ts);
    return;
  }
  if (IsStringType(at) && (conciseType == SQL_DECIMAL || conciseType == SQL_NUMERIC) &&
      DecimalText(FormOf(at), src, units, decimal, whole)) {
    // A decimal written as text goes as written: the column's own scale
    // decides what is stored; only whole digits beyond the precision are
    // out of range.
    if (ip.Precision > 0 && whole > ip.Precision) return PostValue(s, TSQLState::ss22003, n);
    p.SetText(decimal);
    return;
  }
  if (FormOf(at) == TTextForm::tfAnsi && IsTextOrBytes(pt) && FormOf(pt) != TTextForm::tfBytes &&
      DefaultCodePage() == CP_UTF8) {
    // The driver's own 8-bit text goes as the application wrote it (as
    // TextValue takes it), into the parameter's own string.
    const std::string_view text(reinterpret_cast<const char*>(src), static_cast<size_t>(units));
    if (OverDeclaredSize(ip, pt, CharCount(text))) return PostValue(s, TSQLState::ss22001, n);
    p.SetText(text);
    return;
  }
  if (IsTextOrBytes(at) && IsTextOrBytes(pt)) {
    int64_t chars = 0;
    if (!TextValue(s, n, FormOf(at), src, units, pt, value, chars)) return;
    if (OverDeclaredSize(ip, pt, chars)) {
      PostValue(s, TSQLState::ss22001, n);
      return;
    }
  } else if (IsODBCIntervalType(ip.InternalType)) {
    if (!IntervalParamValue(s, n, a, ip, src, units, value)) return;
  } else if (IsByteType(at) && conciseType == SQL_BIGINT && BitStringBytes(ip.Length) > 0) {
    // SQL_BIGINT with a column size of more bits than a BIGINT's digits
    // is a BIT(n) column's description: its bytes are the BIT's, the most
    // significant first, as many as reading it gives (ceil(n/8)).
    if (units != BitStringBytes(ip.Length)) return PostValue(s, TSQLState::ss22003, n);
    p.SetDataType(dtUInt64);
    p.SetValue(Variant(BigEndianValue(src, units)));
    return;
  } else if (IsByteType(at) && NumberBytes(pt) > 0) {
    // Binary data for a number is the number in the bytes of its C type,
    // when exactly as many (the column's data is never read as one).
    if (units != NumberBytes(pt)) return PostValue(s, TSQLState::ss22003, n);
    alignas(8) uint8_t number[8];
    std::memcpy(number, src, static_cast<size_t>(units));
    s.RecordSet().GetDataAsVariant(number, 0, pt, 0, false, false, value, false);
  } else if (!ip.Converter) {
    if (at != pt && !(SignedOf(at) == pt)) {
      PostValue(s, TSQLState::ss07006, n);
      return;
    }
    if (at == dtSQLTimeStamp) {
      // Into the parameter's own time stamp (as the record set reads one).
      TSQLTimeStamp ts;
      std::memcpy(&ts, src, sizeof ts);
      p.SetSQLTimeStamp(ts);
      return;
    }
    s.RecordSet().GetDataAsVariant(src, 0, at, 0, false, false, value, false);
  } else {
    const int16_t concise = ip.GetConciseType();
    int32_t destLen;
    if (IsNumericKind(concise)) {
      destLen = ip.Precision;
    } else if (IsStringType(pt) || IsByteType(pt)) {
      // Room for the whole text of the value: one that is longer than the
      // declared column size is refused below, never cut into another value.
      destLen = ip.Length >= kDefaultTextRoom && ip.Length < (1 << 20) ? static_cast<int32_t>(ip.Length)
                                                                       : kDefaultTextRoom;
    } else {
      destLen = static_cast<int32_t>(std::clamp<int64_t>(ip.BufferLength, 0, 1 << 20));
    }
    TNXRecordSet& rs = s.RecordSet();
    const int32_t size = std::max(rs.GetBufferSize(pt, std::max(destLen, 0)), 64);
    if (ip.ValueBuffer.size() < static_cast<size_t>(size)) ip.ValueBuffer.assign(static_cast<size_t>(size), 0);
    std::fill(ip.ValueBuffer.begin(), ip.ValueBuffer.end(), 0);
    void* record = ip.ValueBuffer.data();
    void* work = rs.GetBufForDataMappingConverter(record, pt, false, false);
    std::unique_ptr<void, TFreeBuf> owned(work != record ? work : nullptr);
    TConvertInfo info;
    info.StringHeap = &rs.StringHeap();
    info.Source = src;
    info.SourceOffset = 0;
    info.SourceLen = static_cast<int32_t>(std::min<int64_t>(units, INT32_MAX));
    info.SourceScale = IsODBCIntervalType(at) ? a.DatetimeIntervalCode : a.Scale;
    if (at == dtSQLTimeStamp && IsStringType(pt)) {
      // A time stamp written as text keeps its fraction: the column size
      // limits the text, never the decimal digits, which character types
      // do not have (SQLDescribeParam's SQL_VARCHAR with 0 of them cut
      // .123456 away).
      TSQLTimeStamp ts;
      std::memcpy(&ts, src, sizeof ts);
      info.SourceScale = std::max<int32_t>(info.SourceScale, FractionDigits(ts.Fractions));
    }
    info.Dest = work;
    info.DestOffset = 0;
    info.DestLen = destLen;
    info.DestScale = ip.Scale;
    info.IgnoreConvertErrors = true;
    info.FormatSettings = &DriverFormatSettings();
    const TConvertInfo given = info;
    TConvertStatus status = ip.Converter->ReverseConverter(info);
    // A whole number written as text beyond a signed type's range but
    // within its unsigned counterpart's (255 as SQL_TINYINT) goes as that
    // unsigned number: the column's own range decides.
    uint16_t valueType = pt;
    if ((status == TConvertStatus::csValueOverflow || status == TConvertStatus::csValueOutOfRange) &&
        IsStringType(at) && UnsignedOf(pt) != 0) {
      const TOnDemandConverter* wide = ConverterRegistry().DetectOnDemandConverter(UnsignedOf(pt), at);
      TConvertInfo retry = given;
      if (wide && wide->ReverseConverter && wide->ReverseConverter(retry) == TConvertStatus::csSuccess) {
        status = TConvertStatus::csSuccess;
        valueType = UnsignedOf(pt);
      }
    }
    if (status != TConvertStatus::csSuccess) {
      TSQLState st = ParamStatusState(status, at, pt);
      // Text in the form of a date or time whose parts are no date or time
      // (2024-13-01) is an invalid date, not text of another kind.
      if (st == TSQLState::ss22018 && IsTemporalRecordType(pt) && DateTimeShapedText(at, src, units))
        st = TSQLState::ss22007;
      PostValue(s, st, n);
      if (static_cast<uint8_t>(st) > LastWarningLevel) return;
    }
    if (fractionRounded && status == TConvertStatus::csSuccess) PostValue(s, TSQLState::ss01S07, n);
    if (OverDeclaredSize(ip, pt, info.DestLen)) return PostValue(s, TSQLState::ss22001, n);
    if (valueType == dtSQLTimeStamp && TimeOnlyText(at, src, units)) {
      TodayAsDate(work);
      TimeTextFraction(at, src, units, work);
    }
    TSQLTimeStamp dateFields;
    if (valueType == dtDate && IsStringType(at) && TextDateFields(FormOf(at), src, units, dateFields)) {
      // A date written as text goes as its own fields on either protocol
      // (0001-01-01 is no zero date, 0000-00-00 no day of the calendar).
      p.SetSQLTimeStamp(dateFields);
      return;
    }
    // The value goes as the type it was read into (the unsigned one of a
    // retry above), never its bits taken for the signed type.
    if (valueType != pt) p.SetDataType(valueType);
    rs.PutBufAfterDataMappingConverter(work, record, valueType, false);
    const int32_t written = std::clamp<int32_t>(info.DestLen, 0, UINT16_MAX);
    rs.GetDataAsVariant(record, static_cast<uint16_t>(written), valueType, p.GetSubDataType(), false, false, value,
                        false);
  }
  p.SetValue(std::move(value));
}

// PutParamValue with the parameter's records at hand.
void PutParamValueOf(TODBCStatement& s, int32_t n, TAppDesc& a, TIPDesc& ip, TParamDesc& p, const void* data,
                     int64_t length) {
  const auto row = static_cast<size_t>(s.ParamRow);
  if (row < a.RowFlags.size()) a.RowFlags[row] = 1;
  if (length == SQL_NULL_DATA) {
    p.SetNull(true);
    return;
  }
  const uint16_t at = a.InternalType;
  static const uint8_t kEmpty[4] = {0, 0, 0, 0};
  const auto* src = static_cast<const uint8_t*>(data);
  if (!src) {
    if (!(IsStringType(at) && length == 0)) {
      PostValue(s, TSQLState::ssHY009, n);
      return;
    }
    src = kEmpty;
  }
  const int64_t units = ValueUnits(a, src, length);
  if (units < 0) {
    PostValue(s, TSQLState::ssHY090, n);
    return;
  }
  // Each character takes at least a byte on the wire.
  if (IsTextOrBytes(at) && RefuseOversizedValue(s, n, units)) return;
  StoreParamValue(s, n, a, ip, p, src, units);
}

// ---- output values ----

// Whether a parameter holds no value.
bool ParamIsNull(TParamDesc& p) { return p.GetNull() || p.GetValue().IsEmptyOrNull(); }

// A value as text or bytes of a form. Bytes read as wide text widen one
// character a byte (0xFF is U+00FF), as binary columns read.
void ValueAsForm(const Variant& v, TTextForm form, WideString& wide, AnsiString& ansi) {
  if (v.IsByteArray()) {
    TBytes b = VarToBytes(v);
    ansi.assign(reinterpret_cast<const char*>(b.data()), b.size());
    if (form == TTextForm::tfWide || form == TTextForm::tfUCS4) wide.assign(b.begin(), b.end());
    return;
  }
  if (form == TTextForm::tfWide || form == TTextForm::tfUCS4) {
    wide = v.AsWideString();
  } else if (v.VarType() == varUString || v.VarType() == varOleStr) {
    ansi = DefaultWideToAnsi(v.AsWideString());
  } else {
    ansi = v.AsAnsiString();
  }
}

// The text of an output value the server described in a character set
// other than UTF-8 (TParamDesc::ForeignText) as a buffer of `form` reads it,
// where that buffer would take its bytes as UTF-8 (wide text, the 8-bit text
// of a UTF-8 application): into `decoded`, with U+FFFD for the bytes that are
// no UTF-8, answering whether there were such bytes. Every other value and
// buffer (bytes keep the server's) answers false without looking at the text.
bool DecodeForeignText(const TParamDesc& p, const Variant& v, TTextForm form, Variant& decoded) {
  if (!p.ForeignText || form == TTextForm::tfBytes || v.VarType() != varString) return false;
  if (form == TTextForm::tfAnsi && DefaultCodePage() != CP_UTF8) return false;
  bool replaced = false;
  WideString wide = Utf8ToWide(v.AsAnsiString(), replaced);
  if (replaced) decoded = Variant(std::move(wide));
  return replaced;
}

// Writes a text or binary value from offset `offset` (in the target's units)
// into a buffer of `capacity` bytes with a terminator for text; answers the
// units written and whether the value was cut, and gives the length of what
// remained before the call in bytes.
void WriteTextPiece(const Variant& v, TTextForm form, uint8_t* target, int64_t capacity,
                    int64_t offset, int64_t& written, bool& truncated, int64_t& remainingBytes) {
  WideString wide;
  AnsiString ansi;
  ValueAsForm(v, form, wide, ansi);
  std::u32string ucs4;
  if (form == TTextForm::tfUCS4) {
    for (size_t i = 0; i < wide.size(); ++i) {
      char32_t c = wide[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      }
      ucs4 += c;
    }
  }
  const int unit = UnitSize(form);
  const int64_t total = form == TTextForm::tfWide ? static_cast<int64_t>(wide.size())
                        : form == TTextForm::tfUCS4 ? static_cast<int64_t>(ucs4.size())
                                                    : static_cast<int64_t>(ansi.size());
  const int64_t remaining = std::max<int64_t>(total - offset, 0);
  remainingBytes = remaining * unit;
  const bool text = form != TTextForm::tfBytes;
  int64_t room = capacity / unit - (text ? 1 : 0);
  if (room < 0) room = 0;
  written = std::min(room, remaining);
  truncated = written < remaining;
  if (!target || capacity < unit) return;
  const uint8_t* from = form == TTextForm::tfWide   ? reinterpret_cast<const uint8_t*>(wide.data())
                        : form == TTextForm::tfUCS4 ? reinterpret_cast<const uint8_t*>(ucs4.data())
                                                    : reinterpret_cast<const uint8_t*>(ansi.data());
  if (written > 0) std::memcpy(target, from + offset * unit, static_cast<size_t>(written * unit));
  if (text) std::memset(target + written * unit, 0, static_cast<size_t>(unit));
}

}  // namespace

int32_t BitStringBytes(int64_t columnSize) {
  return columnSize > 20 && columnSize <= 64 ? static_cast<int32_t>((columnSize + 7) / 8) : 0;
}

const uint8_t* NumericWithDescScale(const uint8_t* src, const TAppDesc& a, TSQLNumericStruct& numeric) {
  std::memcpy(&numeric, src, sizeof numeric);
  if (a.PrecisionScaleSet) {
    numeric.precision = static_cast<uint8_t>(std::clamp<int32_t>(a.Precision, 1, 255));
    numeric.scale = static_cast<int8_t>(std::clamp<int32_t>(a.Scale, -128, 127));
  } else if (numeric.precision == 0) {
    // A structure that leaves its precision open takes the record's.
    numeric.precision = static_cast<uint8_t>(std::clamp<int32_t>(a.Precision, 1, 255));
  }
  return reinterpret_cast<const uint8_t*>(&numeric);
}

TSQLState StructValueState(uint16_t appType, uint16_t targetType, const uint8_t* src) {
  if (!IsTemporalStruct(appType)) return TSQLState::ssSuccess;
  return TemporalValueState(appType, targetType, src);
}

int32_t StructFractionDigits(uint16_t appType, const uint8_t* src) {
  if (appType != dtSQLTimeStamp) return 0;
  TSQLTimeStamp ts;
  std::memcpy(&ts, src, sizeof ts);
  return FractionDigits(ts.Fractions);
}

bool NumberShapedText(uint16_t appType, const uint8_t* src, int64_t units) {
  if (!IsStringType(appType)) return true;
  AnsiString number;
  int32_t digits = 0;
  return !IsBlankText(FormOf(appType), src, units) && DecimalText(FormOf(appType), src, units, number, digits);
}

bool BitValue(uint16_t appType, const uint8_t* src, int64_t units, TSQLState& state, int32_t& bit) {
  const uint16_t at = appType;
  // The value's whole part against 0 and 1, and whether a fraction is cut.
  bool negative = false, cut = false;
  int whole = 0;  // 0, 1, or 2 for "2 or more"
  // A number, or a single-field interval as its number (a second's
  // fraction after the point).
  double d = 0;
  const int32_t bytes = NumberBytes(at);
  if (bytes > 0 || (IsODBCIntervalType(at) && at - 159 <= 6)) {
    if (bytes <= 0) {
      TODBCIntervalConverters::InternalIntervalToFloat(src, at - 159, d);
    } else {
      alignas(8) uint8_t number[8] = {};
      std::memcpy(number, src, static_cast<size_t>(std::min<int32_t>(bytes, 8)));
      switch (at) {
        case dtInt8: d = static_cast<int8_t>(number[0]); break;
        case dtUInt8: d = number[0]; break;
        case dtInt16: { int16_t v; std::memcpy(&v, number, 2); d = v; break; }
        case dtUInt16: { uint16_t v; std::memcpy(&v, number, 2); d = v; break; }
        case dtInt32: { int32_t v; std::memcpy(&v, number, 4); d = v; break; }
        case dtUInt32: { uint32_t v; std::memcpy(&v, number, 4); d = v; break; }
        case dtInt64: { int64_t v; std::memcpy(&v, number, 8); d = static_cast<double>(v); break; }
        case dtUInt64: { uint64_t v; std::memcpy(&v, number, 8); d = static_cast<double>(v); break; }
        case dtSingle: { float v; std::memcpy(&v, number, 4); d = v; break; }
        case dtFloat: std::memcpy(&d, number, 8); break;
        default: d = -1; break;
      }
    }
    if (!std::isfinite(d) || d < 0 || d >= 2) {
      state = TSQLState::ss22003;
      return true;
    }
    negative = false;
    whole = d >= 1 ? 1 : 0;
    cut = d != std::floor(d);
  } else if (IsStringType(at)) {
    AnsiString text;
    int32_t digits = 0;
    if (IsBlankText(FormOf(at), src, units) || !DecimalText(FormOf(at), src, units, text, digits)) {
      state = TSQLState::ss22018;
      return true;
    }
    size_t i = 0;
    negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    const size_t point = text.find('.');
    const size_t end = point == AnsiString::npos ? text.size() : point;
    // The whole part without its leading zeros.
    while (i + 1 < end && text[i] == '0') ++i;
    if (end - i > 1 || (end > i && text[i] >= '2'))
      whole = 2;
    else
      whole = end > i && text[i] == '1' ? 1 : 0;
    for (size_t k = end + 1; k < text.size(); ++k)
      if (text[k] != '0') cut = true;
  } else if (at == dtODBCNumeric) {
    TSQLNumericStruct num;
    std::memcpy(&num, src, sizeof num);
    // The magnitude divided by 10^scale: its whole part against 2.
    uint8_t val[16];
    std::memcpy(val, num.val, sizeof val);
    bool zero = true;
    for (uint8_t b : val)
      if (b) zero = false;
    negative = num.sign == 0 && !zero;
    for (int k = 0; k < num.scale; ++k) {
      // val /= 10, remembering a remainder as a cut fraction.
      unsigned remainder = 0;
      for (int b = 15; b >= 0; --b) {
        const unsigned cur = (remainder << 8) | val[b];
        val[b] = static_cast<uint8_t>(cur / 10);
        remainder = cur % 10;
      }
      if (remainder) cut = true;
    }
    bool big = false;
    for (int b = 1; b < 16; ++b)
      if (val[b]) big = true;
    whole = big || val[0] >= 2 ? 2 : val[0];
  } else {
    return false;
  }
  if ((negative && (whole > 0 || cut)) || whole >= 2) {
    state = TSQLState::ss22003;
    return true;
  }
  bit = whole;
  state = cut ? TSQLState::ss01S07 : TSQLState::ssSuccess;
  return true;
}

TSQLState TimeTextState(uint16_t appType, const uint8_t* src, int64_t units) {
  if (!IsStringType(appType)) return TSQLState::ssSuccess;
  if (IsBlankText(FormOf(appType), src, units)) return TSQLState::ss22018;
  int64_t start = 0;
  return TimeTextSpan(FormOf(appType), src, start, units);
}

bool PlainDecimalText(uint16_t appType, const uint8_t* src, int64_t units, AnsiString& text) {
  if (!IsStringType(appType)) return false;
  int32_t digits = 0;
  return !IsBlankText(FormOf(appType), src, units) && DecimalText(FormOf(appType), src, units, text, digits);
}

bool DateTimeShapedText(uint16_t appType, const uint8_t* src, int64_t units) {
  if (!IsStringType(appType)) return false;
  const TTextUnits at{src, UnitSize(FormOf(appType))};
  int64_t b = 0, e = units;
  at.Trim(b, e);
  bool digit = false, separator = false;
  for (int64_t i = b; i < e; ++i) {
    const uint32_t c = at(i);
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '-' || c == ':') {
      separator = true;
    } else if (c != ' ' && c != '.' && c != 'T') {
      return false;
    }
  }
  return digit && separator;
}

// Whether a text holds a time alone (hours, then ':' after blanks).
bool TimeOnlyText(uint16_t appType, const uint8_t* src, int64_t units) {
  if (!IsStringType(appType)) return false;
  const TTextUnits at{src, UnitSize(FormOf(appType))};
  int64_t b = 0, e = units;
  at.Trim(b, e);
  int64_t i = b;
  while (i < e && at(i) >= '0' && at(i) <= '9') ++i;
  return i > b && i < e && at(i) == ':';
}

// A time stamp read from a time alone is on the current date (ODBC's rule
// for a time-value as a timestamp), never on the day its parser starts from.
void TodayAsDate(void* timeStamp) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, timeStamp, sizeof ts);
  uint16_t year, month, day;
  DecodeDate(Now(), year, month, day);
  ts.Year = year;
  ts.Month = month;
  ts.Day = day;
  std::memcpy(timeStamp, &ts, sizeof ts);
}

void TimeTextFraction(uint16_t appType, const uint8_t* src, int64_t units, void* timeStamp) {
  if (!TimeOnlyText(appType, src, units)) return;
  const TTextUnits at{src, UnitSize(FormOf(appType))};
  int64_t b = 0, e = units;
  at.Trim(b, e);
  int64_t point = e;
  for (int64_t i = b; i < e; ++i)
    if (at(i) == '.') point = i;
  if (point == e || e - point - 1 > 9) return;
  uint32_t fraction = 0;
  for (int64_t i = point + 1; i < e; ++i) {
    if (at(i) < '0' || at(i) > '9') return;
    fraction = fraction * 10 + static_cast<uint32_t>(at(i) - '0');
  }
  for (int64_t k = e - point - 1; k < 9; ++k) fraction *= 10;
  TSQLTimeStamp ts;
  std::memcpy(&ts, timeStamp, sizeof ts);
  if (ts.Fractions != 0) return;
  ts.Fractions = fraction;
  std::memcpy(timeStamp, &ts, sizeof ts);
}

Variant AppTextValue(AnsiString ansi, int64_t& chars) {
  const bool utf8 = DefaultCodePage() == CP_UTF8;
  WideString wide;
  if (!utf8 && DefaultTryAnsiToWide(ansi, wide)) {
    chars = CharCount(wide);
    return Variant(std::move(wide));
  }
  chars = utf8 ? CharCount(ansi) : static_cast<int64_t>(ansi.size());
  return Variant(std::move(ansi));
}

// ---------------------------------------------------------------- row statuses

void TODBCStatement::NoteParamRowLevel(uint8_t level) {
  const auto row = static_cast<size_t>(ParamRow);
  if (row >= ParamRowLevels.size()) ParamRowLevels.resize(row + 1, 0);
  ParamRowLevels[row] = std::max(ParamRowLevels[row], level);
}

uint64_t TODBCStatement::ParamStatusSets() const {
  return FKeptSetCount != 0 ? std::min<uint64_t>(FKeptSetCount, APD->GetArraySize()) : APD->GetArraySize();
}

void TODBCStatement::WriteParamStatus(int64_t row, uint16_t status) {
  if (!IPD->ArrayStatusPtr || row < 0 || static_cast<uint64_t>(row) >= ParamStatusSets()) return;
  WriteBuffer<uint16_t>(static_cast<uint8_t*>(IPD->ArrayStatusPtr) + 2 * row, status);
}

uint16_t TODBCStatement::ParamRowStatus(int64_t row) const {
  const uint8_t level =
      row >= 0 && static_cast<size_t>(row) < ParamRowLevels.size() ? ParamRowLevels[static_cast<size_t>(row)] : 0;
  if (level == 0) return SQL_PARAM_SUCCESS;
  return level <= LastWarningLevel ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_ERROR;
}

void TODBCStatement::ParamRowsFailed() { WriteParamStatus(ParamRow, SQL_PARAM_ERROR); }

void TODBCStatement::WriteParamsProcessed(uint64_t count) {
  if (IPD->RowsProcessedPtr) WriteBuffer<uint64_t>(IPD->RowsProcessedPtr, count);
}

// ---------------------------------------------------------------- binding

void BindParameter(TODBCStatement& s, uint16_t number, int16_t ioType, int16_t valueType,
                   int16_t parameterType, uint64_t columnSize, int16_t decimalDigits,
                   void* valuePtr, int64_t bufferLength, void* strLenOrIndPtr) {
  if (number == 0) return s.AddError(TSQLState::ss07009);
  if (ioType != 1 && ioType != 2 && ioType != 4) return s.AddError(TSQLState::ssHY105);
  TAppDesc probeA(nullptr);
  if (!probeA.IsValidType(valueType)) return s.AddError(TSQLState::ssHY003);
  TIPDesc probeI(nullptr);
  if (!probeI.IsValidType(parameterType)) return s.AddError(TSQLState::ssHY004);
  // SQLSetParam of ODBC 1 reaches the driver as an input-output binding
  // with the buffer length SQL_SETPARAM_VALUE_MAX: an input parameter
  // whose value extends as far as its length or terminator says (its
  // buffer's size is unknown, so nothing is ever written back into it).
  if (bufferLength == SQL_SETPARAM_VALUE_MAX) {
    ioType = 1;
    bufferLength = 0;
  }
  if (bufferLength < 0) return s.AddError(TSQLState::ssHY090);

  if (s.APD->GetCount() < number) s.APD->SetCount(number);
  if (s.IPD->GetCount() < number) s.IPD->SetCount(number);
  auto* ip = dynamic_cast<TIPDesc*>(s.IPD->GetRecord(number));
  auto* a = dynamic_cast<TAppDesc*>(s.APD->GetRecord(number));
  if (!ip || !a) return s.AddError(TSQLState::ssHY021);

  ip->SetParameterType(ioType);
  ip->SetConciseType(parameterType);
  const int16_t concise = ip->GetConciseType();
  // A fixed-size SQL type has its own size: the column size given for it
  // means nothing (pyodbc's setinputsizes passes (SQLULEN)-5 for a BIGINT)
  // and is ignored, as is one beyond any precision for an approximate type.
  const auto approximate = [&](int16_t own) {
    const bool sensible = columnSize > 0 && columnSize <= static_cast<uint64_t>(std::max<int16_t>(s.IPD->GetMaxPrecision(), 1));
    ip->SetPrecision(sensible ? static_cast<int16_t>(columnSize) : own);
  };
  switch (concise) {
    case SQL_NUMERIC: case SQL_DECIMAL:
      ip->SetPrecision(static_cast<int16_t>(columnSize & 0xFFFF));
      ip->SetScale(static_cast<int16_t>(decimalDigits & 0x3F));
      break;
    case SQL_REAL: approximate(7); break;
    case SQL_FLOAT: case SQL_DOUBLE: approximate(15); break;
    case SQL_TINYINT: ip->SetPrecision(3); break;
    case SQL_SMALLINT: ip->SetPrecision(5); break;
    case SQL_INTEGER: ip->SetPrecision(10); break;
    case SQL_BIGINT:
      ip->SetPrecision(19);
      // The size of a BIT(n) column's description is kept: its bytes are
      // the BIT's (BitStringBytes).
      if (BitStringBytes(static_cast<int64_t>(std::min<uint64_t>(columnSize, 64))) > 0)
        ip->SetLength(static_cast<int64_t>(columnSize));
      break;
    case SQL_BIT: ip->SetLength(1); break;
    case SQL_CHAR: case SQL_VARCHAR:
      ip->SetLengths(static_cast<int64_t>(std::min<uint64_t>(columnSize, INT64_MAX)), bufferLength);
      break;
    default:
      ip->SetLength(static_cast<int64_t>(std::min<uint64_t>(columnSize, INT64_MAX)));
      if (IsSecondsKind(concise)) ip->SetPrecision(decimalDigits);
      break;
  }

  a->SetConciseType(valueType);
  a->SetOctetLength(bufferLength);
  if (!a->SetDataPtr(valuePtr)) return s.AddError(TSQLState::ssHY021);
  a->SetLengthPointers(strLenOrIndPtr, strLenOrIndPtr);
  a->NeedsConverter = true;
  a->RowFlags.assign(s.APD->GetArraySize(), 0);
}

void DescribeParam(TODBCStatement& s, uint16_t number, void* dataTypePtr, void* sizePtr,
                   void* digitsPtr, void* nullablePtr) {
  if (number == 0 || number > s.IPD->GetCount()) return s.AddError(TSQLState::ss07009);
  if (s.Host().StatementAutoIPD() && s.PrepareDeferred && !s.DescribePending()) return;
  auto* ip = dynamic_cast<TIPDesc*>(s.IPD->GetRecord(number));
  if (!ip) return s.AddError(TSQLState::ss07009);
  if (ip->GetConciseType() == 0) {
    // Nothing describes a marker (the server tells no types): SQL_VARCHAR
    // of the longest VARCHAR. Callers that bind what they hold with the
    // answer (PHP, Perl DBI, pyodbc's fast_executemany) then send text as
    // their bytes and binary data as bytes (a wide SQL type would have them
    // turn bytes into characters), and a longer value is not limited by
    // that size. A larger size would not serve them better: pyodbc's
    // fast_executemany takes that many bytes for each row it sends.
    ip->SetConciseType(SQL_VARCHAR);
    ip->SetLength(kDefaultParamLength);
  }
  const int16_t c = ip->GetConciseType();
  if (dataTypePtr) WriteBuffer<int16_t>(dataTypePtr, c);
  if (sizePtr)
    WriteBuffer<uint64_t>(sizePtr, static_cast<uint64_t>(std::max<int64_t>(
                                       IsNumericKind(c) ? ip->Precision : ip->GetLength(), 0)));
  if (digitsPtr) WriteBuffer<int16_t>(digitsPtr, IsSecondsKind(c) ? ip->Precision : ip->Scale);
  if (nullablePtr) WriteBuffer<int16_t>(nullablePtr, 1);
}

// ---------------------------------------------------------------- command parameters

void TODBCStatement::BindCommandParams() {
  TParamDescs& params = Command().Params();
  const auto rows = static_cast<int64_t>(APD->GetArraySize());
  ParamRowLevels.assign(static_cast<size_t>(std::max<int64_t>(rows, 1)), 0);
  for (int64_t r = 0; r < rows; ++r) WriteParamStatus(r, SQL_PARAM_UNUSED);
  if (!ParamsBound.Valid || ParamsBound.APDChanges != APD->Changes() || ParamsBound.IPDChanges != IPD->Changes() ||
      ParamsBound.ParamsChanges != params.Changes())
    BindParamDescriptions();
  ForgetDataAtExec();
  OutParamIndex = -1;
  OutParamOffset = 0;
  OutParamDone = false;
}

void TODBCStatement::BindParamDescriptions() {
  ParamsBound.Valid = false;
  TParamDescs& params = Command().Params();
  // The binding is kept for one set of plain input values (no arrays, no
  // long-value objects, no batch or call text rewritten around them).
  bool keep = APD->GetArraySize() == 1 && !IsBatch && !IsCallEscape;
  for (int32_t i = 0; i < params.Count() && i < IPD->GetCount(); ++i) {
    TIPDesc* ip = IPDRecord(*this, i + 1);
    if (!ip) continue;
    TAppDesc* a = APDRecord(*this, i + 1);
    // A parameter nothing describes is sent as wide text.
    if (ip->GetConciseType() == 0 && a) {
      ip->SetConciseType(-9);
      ip->SetLength(0);
    }
    if (!ip->SetDataPtr(nullptr)) {
      AddError(TSQLState::ssHY021);
      return;
    }
    if (a) {
      if (!IsOutputType(ip->ParameterType) && !HasPtr(*a, a->DataPtr) && !HasPtr(*a, a->OctetLengthPtr)) {
        AddError(TSQLState::ss07002);
        return;
      }
      // The choice is made again for every execution: either record may
      // have changed since the last one.
      if (!SetParamConverter(*this, *a, *ip, false)) return;
    } else {
      keep = false;
    }
    TParamDesc& p = *params.GetItems(i);
    DescribeCommandParam(*this, *ip, p, 1);
    const TParamDirection d = p.GetParamType();
    if ((d != TParamDirection::pdInput && d != TParamDirection::pdUnknown) || p.IsObjectValue()) keep = false;
  }
  if (!keep) return;
  ParamsBound.APDChanges = APD->Changes();
  ParamsBound.IPDChanges = IPD->Changes();
  ParamsBound.ParamsChanges = params.Changes();
  ParamsBound.Valid = true;
}

void DescribeCommandParam(TODBCStatement& /*stmt*/, TIPDesc& ip, TParamDesc& p, int32_t arraySize) {
  if (!ip.Name.empty()) p.SetName(ip.Name);
  p.SetDataType(SentType(InRecordType(ip.InternalType)));
  p.SetSubDataType(ip.InternalSubType);
  p.SetParamType(DirectionOf(ip.ParameterType));
  const int16_t c = ip.GetConciseType();
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  if (IsNumericKind(c)) {
    p.SetSize(ip.Precision);
    p.SetScale(ip.Scale);
  } else if (IsSecondsKind(c)) {
    p.SetScale(ip.Precision);
  } else if (c == 1 || c == 12) {
    const int64_t octets = ip.GetOctetLength();
    p.SetSize(clamp32(octets >= 1 ? octets - 1 : octets));
  } else {
    p.SetSize(clamp32(ip.GetLength()));
  }
  if (p.GetArraySize() != arraySize) p.SetArraySize(arraySize);
  p.SetNull(true);
}

bool SetParamConverter(TODBCStatement& s, TAppDesc& a, TIPDesc& ip, bool dataAtExec) {
  a.NeedsConverter = false;
  ip.Converter = nullptr;
  if (a.InternalType == 0) {
    int16_t c = ip.Owner() ? ip.Owner()->InternalTypeToCType(ip.InternalType) : -1;
    if (c == 2) c = 1;
    const int16_t t = a.Owner() ? a.Owner()->CTypeToInternalType(c) : -1;
    if (t <= 0) {
      s.AddError(TSQLState::ssHY021);
      return false;
    }
    a.SetInternalType(static_cast<uint16_t>(t), 0);
  }
  const uint16_t at = a.InternalType;
  uint16_t it = ip.InternalType;
  if (SignedOf(it) != 0 && it != at) {
    // The unsigned type taken below for an unsigned C type bound before:
    // the C type bound now decides (-5 of a SQL_C_SLONG bound after a
    // SQL_C_ULONG is -5, not out of range).
    it = SignedOf(it);
    ip.InternalType = it;
  }
  // A binary SQL type converts only from and into text and bytes, as ODBC
  // has it: numbers, dates and the other C types are refused in either
  // direction before the statement runs (an output value after the work
  // was done, an input value into the record of a blob, were failures of
  // their own). A GUID is the exception applications rely on: its 16
  // bytes for a BINARY(16) column that keeps UUIDs.
  if (IsByteType(InRecordType(it)) && !IsTextOrBytes(at) && at != dtODBCGuid) {
    s.AddError(TSQLState::ss07006);
    return false;
  }
  // Text and bytes are moved by this module in every combination.
  if (IsTextOrBytes(at) && IsTextOrBytes(InRecordType(it))) return true;
  bool compatible = at == it;
  if (compatible && (it == dtODBCNumeric || it == dtODBCDecimal))
    compatible = a.Precision == ip.Precision && a.Scale == ip.Scale;
  if (!compatible && SignedOf(at) == it && it != 0) {
    ip.InternalType = at;
    compatible = true;
  }
  (void)dataAtExec;
  if (compatible && !IsStreamType(ip.ParameterType)) return true;
  if (compatible) return true;
  uint16_t source = ConvertedRecordType(at, it);
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  ip.Converter = ConverterRegistry().DetectOnDemandConverter(source, at);
  if (!ip.Converter) {
    s.AddError(TSQLState::ss07006);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- putting values

void TODBCStatement::PutParamValues() {
  TParamDescs& params = Command().Params();
  // The values of this set begin: pieces sent for a set that never ran are
  // not theirs.
  Command().DropParamPieces();
  const int64_t row = ParamRow;
  if (static_cast<size_t>(row) < ParamRowLevels.size()) ParamRowLevels[static_cast<size_t>(row)] = 0;
  // A later set of an array that gives results has its values from the
  // start of the execution.
  const bool kept = PutKeptParamSet(row);
  const int32_t count = kept ? 0 : std::min(params.Count(), IPD->GetCount());
  for (int32_t i = 0; i < count; ++i) {
    TParamDesc* p = params.GetItems(i);
    const TParamDirection d = p->GetParamType();
    if (d != TParamDirection::pdUnknown && d != TParamDirection::pdInput &&
        d != TParamDirection::pdInputOutput)
      continue;
    TAppDesc* a = APDRecord(*this, i + 1);
    if (!a) continue;
    int64_t length;
    const TParamPtrs ptrs = ParamAddresses(*a, static_cast<uint64_t>(row));
    uint8_t* indicator = ptrs.Indicator;
    uint8_t* octets = ptrs.Length;
    const int64_t given = octets ? ReadBuffer<int64_t>(octets) : indicator ? ReadBuffer<int64_t>(indicator) : 0;
    if (given == SQL_DEFAULT_PARAM || given == SQL_COLUMN_IGNORE) {
      // Neither names a value to send: statements here take no defaults.
      PostValue(*this, given == SQL_DEFAULT_PARAM ? TSQLState::ss07S01 : TSQLState::ssHY090, i + 1);
      break;
    }
    if (indicator && ReadBuffer<int64_t>(indicator) == SQL_NULL_DATA) {
      length = SQL_NULL_DATA;
    } else if (octets) {
      length = ReadBuffer<int64_t>(octets);
      if (IsDataAtExecLength(length)) {
        // The value supplied at execution fills the parameter (none is
        // NULL, not the value of the execution before); the next execution
        // describes it afresh.
        p->SetNull(true);
        ForgetParamsBound();
        SetState(S::ssNeedData);
        continue;
      }
    } else {
      length = IsStringType(a->InternalType) ? SQL_NTS : a->BufferLength;
    }
    DataAtExecOffset = 0;
    if (TIPDesc* ip = IPDRecord(*this, i + 1))
      PutParamValueOf(*this, i + 1, *a, *ip, *p, ptrs.Data, length);
    else
      PostValue(*this, TSQLState::ss07009, i + 1);
    if (RowFailed(*this)) break;
  }
  WriteParamStatus(row, ParamRowStatus(row));
  if (RowFailed(*this)) {
    // The next execution starts afresh.
    if (State() == S::ssParamDataComplete || State() == S::ssNeedData)
      SetState(RecordSet().Prepared() ? S::ssPrepared : S::ssSQLSet);
  } else if (State() != S::ssNeedData) {
    SetState(S::ssParamDataComplete);
  }
  DataAtExecIndex = -1;
}

// ---------------------------------------------------------------- sets kept for later

namespace {
bool TakesInput(const TParamDesc& p) {
  const TParamDirection d = p.GetParamType();
  return d == TParamDirection::pdUnknown || d == TParamDirection::pdInput || d == TParamDirection::pdInputOutput;
}
}  // namespace

void TODBCStatement::KeepLaterParamSets(int64_t rows) {
  if (FKeptSetCount != 0 || !FParamSetsPending || rows <= ParamRow) return;
  const int64_t first = ParamRow;
  const TStatementState state = State();
  std::vector<TKeptParamSet> sets(static_cast<size_t>(rows));
  for (int64_t r = first; r < rows; ++r) sets[static_cast<size_t>(r)].Excluded = ParamSetExcluded(r);
  // The records of the execution so far stay apart while the sets convert:
  // each set's own records wait for the set to run.
  std::vector<TODBCError> records = TakeRecords();
  auto restore = [&] {
    ParamRow = first;
    SetState(state);
    PutBackRecords(std::move(records));
  };
  try {
    TParamDescs& params = Command().Params();
    for (int64_t r = first; r < rows; ++r) {
      TKeptParamSet& set = sets[static_cast<size_t>(r)];
      if (set.Excluded) continue;
      ParamRow = r;
      ConvertParamSet();
      const size_t at = static_cast<size_t>(r);
      set.Level = at < ParamRowLevels.size() ? ParamRowLevels[at] : 0;
      set.Records = TakeRecords();
      set.Values.resize(static_cast<size_t>(params.Count()));
      for (int32_t i = 0; i < params.Count(); ++i) {
        TParamDesc* p = params.GetItems(i);
        TKeptParamValue& v = set.Values[static_cast<size_t>(i)];
        if (!TakesInput(*p)) continue;
        v.Value = p->GetValue();
        v.Null = p->GetNull();
        v.DataType = p->GetDataType();
        v.SubDataType = p->GetSubDataType();
        v.Size = p->GetSize();
        v.Precision = p->GetPrecision();
        v.Scale = p->GetScale();
        v.National = p->GetNational();
        // A large object stays this set's: the next set's value goes into
        // one of its own.
        p->FreeObject();
      }
      set.Kept = true;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // A set's status is written when it runs.
  for (int64_t r = first; r < rows; ++r)
    if (!sets[static_cast<size_t>(r)].Excluded) WriteParamStatus(r, SQL_PARAM_UNUSED);
  FKeptSets = std::move(sets);
  FKeptSetCount = rows;
}

void TODBCStatement::DropKeptParamSets() {
  FKeptSets.clear();
  FKeptSetCount = 0;
}

bool TODBCStatement::PutKeptParamSet(int64_t row) {
  if (FKeptSetCount == 0 || row < 0 || row >= FKeptSetCount || static_cast<size_t>(row) >= FKeptSets.size())
    return false;
  TKeptParamSet& set = FKeptSets[static_cast<size_t>(row)];
  if (!set.Kept) return false;
  TParamDescs& params = Command().Params();
  const int32_t count = std::min(params.Count(), static_cast<int32_t>(set.Values.size()));
  for (int32_t i = 0; i < count; ++i) {
    TParamDesc* p = params.GetItems(i);
    const TKeptParamValue& v = set.Values[static_cast<size_t>(i)];
    if (!TakesInput(*p)) continue;
    p->FreeObject();
    p->SetDataType(v.DataType);
    p->SetSubDataType(v.SubDataType);
    p->SetSize(v.Size);
    p->SetPrecision(v.Precision);
    p->SetScale(v.Scale);
    p->SetNational(v.National);
    if (v.Null)
      p->SetNull(true);
    else
      p->SetValue(v.Value);
  }
  const auto at = static_cast<size_t>(row);
  if (at >= ParamRowLevels.size()) ParamRowLevels.resize(at + 1, 0);
  ParamRowLevels[at] = set.Level;
  PutBackRecords(std::move(set.Records));
  set.Records.clear();
  // Each set runs once.
  set.Kept = false;
  set.Values.clear();
  return true;
}

// ---------------------------------------------------------------- parameter batches

namespace {
// The most markers one statement of the server takes.
constexpr int64_t kMaxStatementMarkers = 65535;
// Batches below this size are not measured against the server's packet
// limit: the smallest max_allowed_packet a server takes (a server set to
// 16 KiB refused batches of text that stayed below the 64 KiB measured
// before, closing the connection).
constexpr int64_t kMeasuredBatchBytes = 1024;
// Room in a packet for what is not a value: headers, the null map, types.
constexpr int64_t kPacketReserve = 4096;

// At least the bytes a value takes in a batch's packet: escaped in a text
// (each byte at most twice, in quotes) or with its length before it, text
// of UTF-16 units at three bytes each in the session's character set.
int64_t BatchValueBytes(const Variant& v) {
  constexpr int64_t kFixed = 16;
  if (v.IsEmptyOrNull()) return kFixed;
  switch (v.VarType()) {
    case varString: return 2 * static_cast<int64_t>(v.RawAnsi().size()) + kFixed;
    case varOleStr:
    case varUString: return 6 * static_cast<int64_t>(v.RawWide().size()) + kFixed;
    default: break;
  }
  if (v.IsByteArray()) return v.Array() ? 2 * static_cast<int64_t>(v.Array()->Bytes().size()) + kFixed : kFixed;
  if (v.IsByRef() && !v.IsArray()) {
    if (auto* blob = dynamic_cast<TBlob*>(v.SharedObject()))
      return 3 * static_cast<int64_t>(blob->GetSize()) + kFixed;
  }
  return 2 * kFixed;
}
}  // namespace

bool TODBCStatement::ParamSetExcluded(int64_t row) const {
  if (FKeptSetCount != 0 && row >= 0 && static_cast<size_t>(row) < FKeptSets.size())
    return FKeptSets[static_cast<size_t>(row)].Excluded;
  if (!APD->ArrayStatusPtr || GetParamCount() == 0) return false;
  const auto op = ReadBuffer<uint16_t>(static_cast<uint8_t*>(APD->ArrayStatusPtr) + 2 * row);
  // 0 runs the set (SQL_PARAM_PROCEED); so does 6.
  return op != 0 && op != 6;
}

bool TODBCStatement::CanRunParamBatches() {
  const uint64_t rows = APD->GetArraySize();
  if (!SupportsParamBatches() || rows < 2 || GetParamCount() == 0 || IsBatch || IsCallEscape) return false;
  TNXCommand& cmd = Command();
  if (!cmd.IsValidBatchSQL()) return false;
  const TParsedSQLType kind = cmd.GetSQLType();
  if (kind != TParsedSQLType::qtInsert && kind != TParsedSQLType::qtUpdate && kind != TParsedSQLType::qtDelete)
    return false;
  TParamDescs& params = cmd.Params();
  const int32_t count = std::min(params.Count(), IPD->GetCount());
  if (count != params.Count()) return false;
  // A batch's text repeats the statement with each set's values at the
  // markers the command finds: only when it finds one for every parameter
  // do the sets go together, else one by one.
  if (cmd.CountMarkerPlaces() != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    const TParamDirection d = params.GetItems(i)->GetParamType();
    if (d != TParamDirection::pdInput && d != TParamDirection::pdUnknown) return false;
  }
  // A value supplied at execution is asked for set by set.
  return !AnyValueAtExecution(count, rows);
}

bool TODBCStatement::AnyValueAtExecution(int32_t count, uint64_t rows) {
  for (int32_t n = 1; n <= count; ++n) {
    const TAppDesc* a = APDRecord(*this, n);
    if (!a) continue;
    // The addresses as ParamAddress makes them, worked out once a record.
    const TParamAddressing m = AddressingOf(*a);
    const int64_t step = a->LengthElementSize();
    if (a->OctetLengthPtr && (a->IndicatorPtr || !m.OffsetsOnly)) {
      // The lengths one step apart: only one below -1 (no NULL, no count
      // of bytes) can be of data at execution.
      const uint8_t* octets = static_cast<const uint8_t*>(a->OctetLengthPtr) + m.Offset;
      const uint8_t* indicators = a->IndicatorPtr ? static_cast<const uint8_t*>(a->IndicatorPtr) + m.Offset : nullptr;
      for (uint64_t r = 0; r < rows; ++r) {
        const int64_t length = ReadBuffer<int64_t>(octets + static_cast<int64_t>(r) * step);
        if (length >= -1 || !IsDataAtExecLength(length)) continue;
        if (indicators && ReadBuffer<int64_t>(indicators + static_cast<int64_t>(r) * step) == SQL_NULL_DATA) continue;
        return true;
      }
      continue;
    }
    for (uint64_t r = 0; r < rows; ++r) {
      const uint8_t* octets = AddressAt(m, a->OctetLengthPtr, step, r);
      if (!octets) continue;
      const uint8_t* indicator = AddressAt(m, a->IndicatorPtr, step, r);
      if (indicator && ReadBuffer<int64_t>(indicator) == SQL_NULL_DATA) continue;
      if (IsDataAtExecLength(ReadBuffer<int64_t>(octets))) return true;
    }
  }
  return false;
}

namespace {
// A value bound whole of this many bytes or more goes to a prepared
// statement ahead of its execution (as the session's packets do).
constexpr int64_t kLongBoundBytes = int64_t{1} << 20;
}  // namespace

bool TODBCStatement::ParamSetsGiveResults() {
  // A value supplied at execution is asked for by SQLExecute, never by
  // SQLMoreResults: such an array runs set by set, one result after another.
  return !AnyValueAtExecution(std::min(GetParamCount(), IPD->GetCount()), APD->GetArraySize());
}

bool TODBCStatement::HoldsLongParamValue() {
  // Arrays run as batches of text.
  if (APD->GetArraySize() > 1) return false;
  const int32_t count = std::min({APD->GetCount(), IPD->GetCount(), GetParamCount()});
  bool found = false;
  for (int32_t n = 1; n <= count; ++n) {
    TAppDesc* a = APDRecord(*this, n);
    TIPDesc* ip = IPDRecord(*this, n);
    if (!a || !ip) continue;
    // Output values are read back by the text's own statements.
    if (ip->ParameterType != SQL_PARAM_INPUT) return false;
    if (found || !IsTextOrBytes(a->InternalType)) continue;
    const TParamPtrs ptrs = ParamAddresses(*a, 0);
    if (ptrs.Indicator && ReadBuffer<int64_t>(ptrs.Indicator) == SQL_NULL_DATA) continue;
    const TTextForm form = FormOf(a->InternalType);
    int64_t length = ptrs.Length ? ReadBuffer<int64_t>(ptrs.Length) : SQL_NTS;
    if (IsDataAtExecLength(length)) {
      // Pieces of a long kind, which go to the server as they come.
      const int16_t t = ip->GetConciseType();
      found = t == SQL_LONGVARBINARY || t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR;
      continue;
    }
    if (!ptrs.Data) continue;
    if (length == SQL_NTS) {
      if (form == TTextForm::tfBytes) {
        length = a->BufferLength;
      } else {
        // Only as far as the size that counts: a shorter text ends before it.
        const int unit = UnitSize(form);
        const int64_t units = kLongBoundBytes / unit;
        int64_t i = 0;
        for (const uint8_t* d = ptrs.Data; i < units; ++i, d += unit) {
          bool zero = true;
          for (int b = 0; b < unit && zero; ++b) zero = d[b] == 0;
          if (zero) break;
        }
        length = i * unit;
      }
    }
    found = length >= kLongBoundBytes;
  }
  return found;
}

void TODBCStatement::PrepareForLongValues() {
  if (State() != S::ssSQLSet || !IsDataChange || IsBatch || IsCallEscape || !HoldsLongParamValue()) return;
  if (!NeedsPrepareBeforeExecute()) return;
  try {
    PrepareStatement();
  } catch (...) {
    // Refused (a statement the server does not prepare, 1295): the text runs
    // as text, which answers for itself.
  }
  // The execution posts what it has to say (SQLExecDirect began with no
  // record), once, whichever way the statement runs.
  ClearErrors();
}

namespace {
// How a parameter's values go straight into a batch's text: as the
// conversion into the parameter would leave them (StoreParamValue), for
// the pairs of C type and SQL type whose conversion is a plain read.
enum TBatchTextKind : uint8_t { btNone, btInteger, btUnsigned, btFloat, btDecimal, btText, btWideText, btTimeStamp };
// How a parameter's length and indicator are read for each set: through
// the addresses of each row, at one address both, or none bound.
enum TBatchTextLengths : uint8_t { lgGeneric, lgShared, lgNone };

bool IsIntegerRecordType(uint16_t t) {
  return t == dtInt8 || t == dtInt16 || t == dtInt32 || t == dtInt64 || t == dtUInt8 || t == dtUInt16 ||
         t == dtUInt32 || t == dtUInt64;
}

uint8_t BatchTextKindOf(const TAppDesc& a, const TIPDesc& ip, const TParamDesc& p) {
  if (p.HasEncryptor()) return btNone;
  const uint16_t at = a.InternalType;
  const int16_t concise = ip.GetConciseType();
  const uint16_t pt = ConvertedRecordType(at, InRecordType(ip.InternalType));
  if (IsODBCIntervalType(ip.InternalType) || IsByteType(at)) return btNone;
  if (IsIntegerRecordType(at)) {
    // A number read as its own C type (no converter: the same type, or its
    // signed counterpart).
    if (!IsIntegerKind(concise) || ip.Converter || (at != pt && SignedOf(at) != pt)) return btNone;
    return at == dtUInt8 || at == dtUInt16 || at == dtUInt32 || at == dtUInt64 ? btUnsigned : btInteger;
  }
  if (at == dtFloat)
    return (concise == SQL_DOUBLE || concise == SQL_FLOAT) && !ip.Converter && pt == dtFloat ? btFloat : btNone;
  if (IsStringType(at) && FormOf(at) == TTextForm::tfAnsi && pt != dtTime) {
    if (concise == SQL_DECIMAL || concise == SQL_NUMERIC) return btDecimal;
    // The driver's own 8-bit text, as the application wrote it.
    if (IsCharacterKind(concise) && IsTextOrBytes(pt) && FormOf(pt) != TTextForm::tfBytes &&
        DefaultCodePage() == CP_UTF8)
      return btText;
    return btNone;
  }
  if (IsStringType(at) && (FormOf(at) == TTextForm::tfWide || FormOf(at) == TTextForm::tfUCS4) && pt != dtTime) {
    // Wide characters, kept as characters until the connection puts them
    // into the session's set.
    return IsCharacterKind(concise) && IsTextOrBytes(pt) && FormOf(pt) != TTextForm::tfBytes ? btWideText : btNone;
  }
  if (at == dtSQLTimeStamp && (pt == dtDateTime || pt == dtSQLTimeStamp) && !IsCharacterKind(concise) &&
      concise != SQL_BIT)
    return btTimeStamp;
  return btNone;
}
}  // namespace

bool TODBCStatement::WriteParamBatchText(int64_t rows, int64_t most, std::vector<int64_t>& sets, int64_t& next) {
  TNXCommand& cmd = Command();
  TParamDescs& params = cmd.Params();
  const int32_t count = params.Count();
  FBatchTextParams.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TBatchTextParam& plan = FBatchTextParams[static_cast<size_t>(i)];
    plan.App = APDRecord(*this, i + 1);
    plan.Imp = IPDRecord(*this, i + 1);
    const TParamDesc* p = params.GetItems(i);
    plan.Kind = plan.App && plan.Imp ? BatchTextKindOf(*plan.App, *plan.Imp, *p) : uint8_t{btNone};
    if (plan.Kind == btNone) return false;
    plan.DataType = p->GetDataType();
    plan.RecordType = ConvertedRecordType(plan.App->InternalType, InRecordType(plan.Imp->InternalType));
    const TParamAddressing m = AddressingOf(*plan.App);
    plan.BindOffset = m.Offset;
    plan.BindType = m.BindType;
    plan.OffsetsOnly = m.OffsetsOnly;
    plan.DataStep = plan.App->DataPtr ? plan.App->DataElementSize() : 0;
    plan.LengthStep = plan.App->LengthElementSize();
    // Each row's addresses from the first's, where no address is made of
    // the offsets alone.
    auto first = [&](void* base) { return base ? static_cast<uint8_t*>(base) + m.Offset : nullptr; };
    plan.DataAt = first(plan.App->DataPtr);
    plan.IndicatorAt = first(plan.App->IndicatorPtr);
    plan.LengthAt = first(plan.App->OctetLengthPtr);
    // Values of a fixed size need no length; the length and indicator
    // bound at one address (as SQLBindParameter binds them) are read once.
    plan.Fixed = plan.Kind == btInteger || plan.Kind == btUnsigned || plan.Kind == btFloat || plan.Kind == btTimeStamp;
    plan.Lengths = lgGeneric;
    if (!plan.OffsetsOnly && plan.DataAt) {
      if (plan.LengthAt && plan.LengthAt == plan.IndicatorAt)
        plan.Lengths = lgShared;
      else if (!plan.LengthAt && !plan.IndicatorAt && !(plan.Fixed && IsDataAtExecLength(plan.App->BufferLength)))
        plan.Lengths = lgNone;
    }
  }
  if (!cmd.BeginBatchText(static_cast<int32_t>(std::min<int64_t>(most, rows - ParamRow)))) return false;
  // The values of the sets begin: pieces sent for a set that never ran are
  // not theirs.
  cmd.DropParamPieces();
  static const uint8_t kEmpty[4] = {0, 0, 0, 0};
  std::vector<TBatchValue> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) values[static_cast<size_t>(i)].DataType = FBatchTextParams[static_cast<size_t>(i)].DataType;
  int64_t packetLimit = -1;
  // Each set's status as WriteParamStatus writes it (the array and the set
  // count stay as they are through the execution).
  const uint64_t statusSets = ParamStatusSets();
  auto* const statuses = static_cast<uint8_t*>(IPD->ArrayStatusPtr);
  int64_t before = cmd.BatchTextBytes();
  int64_t r = ParamRow;
  for (; r < rows && static_cast<int64_t>(sets.size()) < most; ++r) {
    if (ParamSetExcluded(r)) continue;
    // A value that would post a diagnostic, or go another way, stops the
    // batch before its set: that set goes the parameters' way.
    bool plain = true;
    for (int32_t i = 0; i < count && plain; ++i) {
      TBatchTextParam& plan = FBatchTextParams[static_cast<size_t>(i)];
      TAppDesc& a = *plan.App;
      TBatchValue& v = values[static_cast<size_t>(i)];
      const uint8_t* src;
      int64_t length;
      if (plan.Lengths == lgShared) {
        src = plan.DataAt + r * plan.DataStep;
        length = ReadBuffer<int64_t>(plan.LengthAt + r * plan.LengthStep);
        if (length < 0) {
          if (length == SQL_NULL_DATA) {
            v.Kind = TBatchValueKind::bvNull;
            continue;
          }
          if (length == SQL_DEFAULT_PARAM || length == SQL_COLUMN_IGNORE || IsDataAtExecLength(length)) {
            plain = false;
            break;
          }
        }
      } else if (plan.Lengths == lgNone) {
        src = plan.DataAt + r * plan.DataStep;
        length = plan.Fixed ? a.BufferLength : SQL_NTS;
      } else {
        TParamPtrs ptrs;
        if (plan.OffsetsOnly) {
          const TParamAddressing m{plan.BindOffset, plan.BindType, plan.OffsetsOnly};
          const auto row = static_cast<uint64_t>(r);
          ptrs = {AddressAt(m, a.DataPtr, plan.DataStep, row), AddressAt(m, a.IndicatorPtr, plan.LengthStep, row),
                  AddressAt(m, a.OctetLengthPtr, plan.LengthStep, row)};
        } else {
          ptrs = {plan.DataAt ? plan.DataAt + r * plan.DataStep : nullptr,
                  plan.IndicatorAt ? plan.IndicatorAt + r * plan.LengthStep : nullptr,
                  plan.LengthAt ? plan.LengthAt + r * plan.LengthStep : nullptr};
        }
        const int64_t given =
            ptrs.Length ? ReadBuffer<int64_t>(ptrs.Length) : ptrs.Indicator ? ReadBuffer<int64_t>(ptrs.Indicator) : 0;
        if (given == SQL_DEFAULT_PARAM || given == SQL_COLUMN_IGNORE) {
          plain = false;
          break;
        }
        if (ptrs.Indicator && ReadBuffer<int64_t>(ptrs.Indicator) == SQL_NULL_DATA) {
          v.Kind = TBatchValueKind::bvNull;
          continue;
        }
        const uint16_t at = a.InternalType;
        length = ptrs.Length ? ReadBuffer<int64_t>(ptrs.Length) : IsStringType(at) ? SQL_NTS : a.BufferLength;
        src = ptrs.Data;
        if (IsDataAtExecLength(length) || (!src && !(IsStringType(at) && length == 0))) {
          plain = false;
          break;
        }
        if (!src) src = kEmpty;
      }
      switch (plan.Kind) {
        case btInteger:
          v.Kind = TBatchValueKind::bvInteger;
          v.Integer = IntegerBufferValue(a.InternalType, src);
          continue;
        case btUnsigned:
          v.Kind = TBatchValueKind::bvUnsigned;
          v.Integer = IntegerBufferValue(a.InternalType, src);
          continue;
        case btFloat:
          // A double (SQL_C_DOUBLE alone goes this way).
          std::memcpy(&v.Float, src, sizeof v.Float);
          if (!std::isfinite(v.Float)) {
            plain = false;
            break;
          }
          v.Kind = TBatchValueKind::bvFloat;
          continue;
        case btTimeStamp:
          // As TemporalValueState checks a time stamp for a date-time.
          std::memcpy(&v.TimeStamp, src, sizeof v.TimeStamp);
          if (!TimeStampFieldsOk(v.TimeStamp)) {
            plain = false;
            break;
          }
          v.Kind = TBatchValueKind::bvTimeStamp;
          continue;
        default: break;
      }
      if (!plain) break;
      // Text: its units counted.
      const uint16_t at = a.InternalType;
      const int64_t units = ValueUnits(a, src, length);
      if (units < 0 || units >= kMeasuredValueBytes) {
        plain = false;
        break;
      }
      // A text of no more units than the declared size has no more
      // characters either.
      const bool measured = units > plan.Imp->Length;
      switch (plan.Kind) {
        case btDecimal: {
          int32_t whole = 0;
          std::string_view text;
          if (PlainDecimalText(src, units, text, whole)) {
            // The digits as the application wrote them, read in place.
          } else if (IsBlankText(FormOf(at), src, units) || !DecimalText(FormOf(at), src, units, plan.Digits, whole)) {
            plain = false;
            break;
          } else {
            text = plan.Digits;
          }
          if (plan.Imp->Precision > 0 && whole > plan.Imp->Precision) {
            plain = false;
            break;
          }
          v.Kind = TBatchValueKind::bvDecimal;
          v.Text = text;
          break;
        }
        case btText: {
          const std::string_view text(reinterpret_cast<const char*>(src), static_cast<size_t>(units));
          if (measured && OverDeclaredSize(*plan.Imp, plan.RecordType, CharCount(text))) {
            plain = false;
            break;
          }
          v.Kind = TBatchValueKind::bvText;
          v.Text = text;
          break;
        }
        case btWideText: {
          // As TextValue reads them: half a character or a unit beyond
          // Unicode posts its error there.
          WideString& wide = plan.Wide;
          if (FormOf(at) == TTextForm::tfWide) {
            wide.resize(static_cast<size_t>(units));
            if (units > 0) std::memcpy(wide.data(), src, static_cast<size_t>(units) * 2);
            if (HasUnpairedSurrogate(wide)) {
              plain = false;
              break;
            }
          } else if (!UCS4ToWide(src, units, wide)) {
            plain = false;
            break;
          }
          if (measured && OverDeclaredSize(*plan.Imp, plan.RecordType, CharCount(wide))) {
            plain = false;
            break;
          }
          v.Kind = TBatchValueKind::bvWideText;
          v.Wide = &wide;
          break;
        }
        default: plain = false; break;
      }
    }
    if (!plain || !cmd.AppendBatchTextSet(values.data(), count)) break;
    const int64_t bytes = cmd.BatchTextBytes();
    if (bytes >= kMeasuredBatchBytes && !sets.empty()) {
      // A batch goes to the server in one packet, which must stay within
      // the server's max_allowed_packet: a set that would take it beyond
      // waits for the next batch.
      if (packetLimit < 0) packetLimit = std::max<int64_t>(Host().StatementMaxValueBytes(), 0);
      if (packetLimit > 0 && bytes > packetLimit - kPacketReserve) {
        cmd.CutBatchText(before);
        break;
      }
    }
    before = bytes;
    ParamRow = r;
    // The set succeeded as far as the driver goes (its level cleared).
    if (static_cast<size_t>(r) < ParamRowLevels.size()) ParamRowLevels[static_cast<size_t>(r)] = 0;
    for (const TBatchTextParam& plan : FBatchTextParams)
      if (static_cast<size_t>(r) < plan.App->RowFlags.size()) plan.App->RowFlags[static_cast<size_t>(r)] = 1;
    if (statuses && static_cast<uint64_t>(r) < statusSets) WriteBuffer<uint16_t>(statuses + 2 * r, SQL_PARAM_SUCCESS);
    sets.push_back(r);
  }
  next = r;
  if (sets.empty() && r < rows) {
    // The first set goes the parameters' way.
    cmd.EndBatchText();
    return false;
  }
  if (!sets.empty()) SetState(S::ssParamDataComplete);
  return true;
}

int64_t TODBCStatement::RunParamBatch(int64_t rows, int64_t& limit) {
  TParamDescs& params = Command().Params();
  const int32_t count = params.Count();
  const bool insert = Command().GetSQLType() == TParsedSQLType::qtInsert;
  const int64_t most = std::min(limit, std::max<int64_t>(kMaxStatementMarkers / std::max(count, 1), 1));
  const int64_t start = ParamRow;
  auto unexecuted = [this] { SetState(RecordSet().Prepared() ? S::ssPrepared : S::ssSQLSet); };
  // A cancel that came while the sets before ran ends the execution here,
  // at the next set that would run (a set the application excluded is not
  // the one in error; with none left, the execution ends as it would).
  if (FCancelSignalled.load()) {
    int64_t next = ParamRow;
    while (next < rows && ParamSetExcluded(next)) ++next;
    if (next < rows) {
      ParamRow = next;
      throw Exception(SExecutionCancelled);
    }
  }
  if (FRecordSet->Active()) FRecordSet->Close();
  // The values of the sets, converted once. A batch goes to the server in
  // one packet, which must stay within the server's max_allowed_packet: a
  // set whose values would take it beyond waits for the next batch.
  std::vector<int64_t>& sets = FBatchSets;
  sets.clear();
  std::vector<Variant>& values = FBatchValues;
  values.clear();
  struct TEmptied {
    std::vector<Variant>& Values;
    TNXCommand& Command;
    ~TEmptied() {
      Values.clear();
      if (Command.BatchTextGiven()) Command.EndBatchText();
    }
  } emptied{values, Command()};
  int64_t failedSet = -1;
  int64_t r = start;
  // The sets' values straight into the batch's text where they need no
  // more than a read; else through the parameters, converted once.
  const bool written = WriteParamBatchText(rows, most, sets, r);
  const auto textBytes = static_cast<int64_t>(Command().GetFinalSQL().size());
  int64_t bytes = 0;
  int64_t packetLimit = -1;
  for (; !written && r < rows && static_cast<int64_t>(sets.size()) < most; ++r) {
    if (ParamSetExcluded(r)) continue;
    ParamRow = r;
    PutParamValues();
    if (RowFailed(*this)) {
      failedSet = r;
      break;
    }
    int64_t setBytes = textBytes;
    for (int32_t i = 0; i < count; ++i) setBytes += BatchValueBytes(*params.GetItems(i)->GetItemPtr(0));
    if (bytes + setBytes >= kMeasuredBatchBytes && !sets.empty()) {
      if (packetLimit < 0) packetLimit = std::max<int64_t>(Host().StatementMaxValueBytes(), 0);
      if (packetLimit > 0 && bytes + setBytes > packetLimit - kPacketReserve) {
        // The set runs with the next batch, and posts what its values post
        // then.
        WriteParamStatus(r, SQL_PARAM_UNUSED);
        RemoveRowErrors(r + 1, r + 1);
        break;
      }
    }
    bytes += setBytes;
    sets.push_back(r);
    // Taken out of the parameters: each text or byte value is copied once,
    // from the application's buffer.
    for (int32_t i = 0; i < count; ++i) values.push_back(params.GetItems(i)->TakeValue());
  }
  const int64_t end = failedSet >= 0 ? failedSet + 1 : r;
  const auto n = static_cast<int64_t>(sets.size());
  // The sets not run yet are unused until they run (the puts wrote theirs).
  auto notRun = [&](int64_t from) {
    for (auto k = static_cast<size_t>(from); k < sets.size(); ++k) WriteParamStatus(sets[k], SQL_PARAM_UNUSED);
    if (failedSet >= 0) WriteParamStatus(failedSet, SQL_PARAM_UNUSED);
  };
  if (n < 2) {
    // Nothing to gather: the sets run one by one (and post again).
    notRun(0);
    RemoveRowErrors(start + 1, end);
    ParamRow = start;
    unexecuted();
    return end;
  }
  std::unique_ptr<TOneValueEach> restore;
  if (!written) {
    restore.reset(new TOneValueEach{params});
    for (int32_t i = 0; i < count; ++i) {
      TParamDesc* p = params.GetItems(i);
      p->SetArraySize(static_cast<int32_t>(n));
      for (int64_t k = 0; k < n; ++k)
        p->SetItemValue(static_cast<int32_t>(k), std::move(values[static_cast<size_t>(k * count + i)]));
    }
    values.clear();
  }
  try {
    InternalExecute(static_cast<int32_t>(n));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The statements of a batch that answered before the failing one ran
    // and keep their outcome (a text of statements answers statement by
    // statement; a multi-row INSERT stored nothing).
    int64_t done = 0;
    {
      Variant v;
      if (Command().GetProp(prBatchRowsProcessed, v) && !v.IsEmptyOrNull()) done = std::clamp<int64_t>(v.AsInt64(), 0, n);
      if (done > 0) {
        ParamSetRowCount += CommandRowsAffected();
        RowCount = ParamSetRowCount;
      }
    }
    for (int64_t k = 0; k < done; ++k) WriteParamStatus(sets[static_cast<size_t>(k)], ParamRowStatus(sets[static_cast<size_t>(k)]));
    // A connection lost under the batch leaves the outcome of its other sets
    // unknown (the server may have run and committed them): they are in
    // error, never unused, and nothing runs again.
    if (TNXConnection* link = Host().GetInternalConnection(); link && link->GetLinkLost()) {
      for (auto k = static_cast<size_t>(done); k < sets.size(); ++k) WriteParamStatus(sets[k], SQL_PARAM_ERROR);
      ParamRow = sets.back();
      throw;
    }
    // Statements the server answered after the batch was cancelled: an OK
    // then may stand for the statement the cancel stopped, so their outcome
    // is not known (in error, never a success nor unused).
    const int64_t unknown = std::clamp<int64_t>(Command().GetBatchRowsUnknown(), 0, n - done);
    for (int64_t k = done; k < done + unknown; ++k) WriteParamStatus(sets[static_cast<size_t>(k)], SQL_PARAM_ERROR);
    if (FCancelSignalled.load() || unknown > 0) {
      // The cancelled statement stored nothing and a text of statements
      // stops at it: the sets after it did not run. Those before the cancel
      // ran and keep their outcome; the last set whose outcome is unknown
      // (else the cancelled statement's) answers for the cancel.
      notRun(done + unknown);
      ParamRow = sets[static_cast<size_t>(std::min(unknown > 0 ? done + unknown - 1 : done, n - 1))];
      throw;
    }
    // A value that could not be put into the batch's text: nothing was
    // sent. The sets before it run as a batch of their own, then that set
    // alone, which answers for its value as it would by itself.
    const int32_t refused = Command().GetBatchRowRefused();
    if (refused >= 0 && done == 0) {
      notRun(0);
      RemoveRowErrors(sets[0] + 1, end);
      ParamRow = sets[0];
      WriteParamsProcessed(static_cast<uint64_t>(sets[0]));
      unexecuted();
      if (refused == 0 || refused >= n) return sets[0] + 1;
      limit = refused;
      return sets[0];
    }
    // The failing statement of a text of statements is known: its error is
    // its set's own, and nothing runs again. So is an error of the session
    // or the server (a lock wait, a deadlock, the query time-out, a killed
    // statement): running the sets again would wait or fail again. Either
    // ends the execution at the failing statement's (first) set.
    // A multi-row INSERT into a table that may have kept the rows before
    // the failing one (another session changed its engine or triggers
    // since the batch was planned): the outcome of its sets is not known
    // (in error, never unused), and none of them goes again.
    if (insert && Command().IsRowError(error) && !Command().FailedBatchTakenBack()) {
      for (auto k = static_cast<size_t>(done); k < sets.size(); ++k) WriteParamStatus(sets[k], SQL_PARAM_ERROR);
      ParamRow = sets.back();
      throw;
    }
    if (!insert || !Command().IsRowError(error)) {
      notRun(std::min(done + 1, n));
      ParamRow = sets[static_cast<size_t>(std::min(done, n - 1))];
      RemoveRowErrors(ParamRow + 2, end);
      throw;
    }
    // A multi-row INSERT that failed for the values of one of its sets
    // stored nothing (its table takes a failed statement back whole and has
    // no triggers): its sets run again in halves, and in the end one by
    // one, so that the failing set answers for itself.
    notRun(done);
    const int64_t resume = done < n ? sets[static_cast<size_t>(done)] : end;
    RemoveRowErrors(resume + 1, end);
    ParamRow = resume;
    WriteParamsProcessed(static_cast<uint64_t>(resume));
    unexecuted();
    if (done > 0) return resume + 1;
    if (n >= 4) {
      limit = n / 2;
      return resume;
    }
    return end;
  }
  for (int64_t k : sets) WriteParamStatus(k, ParamRowStatus(k));
  ParamSetRowCount += std::max<int64_t>(RowCount, 0);
  RowCount = ParamSetRowCount;
  if (failedSet >= 0) {
    // The set whose values were refused ends the execution, as it would
    // one by one.
    ParamRow = failedSet;
    WriteParamsProcessed(static_cast<uint64_t>(failedSet + 1));
    unexecuted();
    return end;
  }
  ParamRow = end;
  WriteParamsProcessed(static_cast<uint64_t>(end));
  return end;
}

void PutParamValue(TODBCStatement& s, int32_t n, const void* data, int64_t length) {
  TAppDesc* a = APDRecord(s, n);
  TIPDesc* ip = IPDRecord(s, n);
  TParamDesc* p = CommandParam(s, n);
  if (!a || !ip || !p) {
    PostValue(s, TSQLState::ss07009, n);
    return;
  }
  PutParamValueOf(s, n, *a, *ip, *p, data, length);
}

namespace {

// A value supplied at execution that grows beyond this goes to the server in
// pieces where the statement is prepared there; a shorter one is gathered.
constexpr size_t kAheadFrom = size_t{1} << 20;
// Pieces sent ahead are gathered to at least this many bytes.
constexpr size_t kAheadPiece = size_t{64} << 10;

// The form in which the pieces of parameter n go ahead: only values of the
// long kinds, which no column size limits and no converter changes, and
// 8-bit text only where it is the driver's UTF-8. False: the value is
// gathered.
bool AheadForm(TODBCStatement& s, int32_t n, const TAppDesc& a, TParamPieceForm& form) {
  TIPDesc* ip = IPDRecord(s, n);
  TParamDesc* p = CommandParam(s, n);
  if (!ip || !p || ip->Converter) return false;
  const TParamDirection d = p->GetParamType();
  if (d != TParamDirection::pdInput && d != TParamDirection::pdUnknown) return false;
  const uint16_t pt = InRecordType(ip->InternalType);
  const TTextForm from = FormOf(a.InternalType);
  if (pt == dtBlob) {
    // Binary: the bytes as the application wrote them; wide characters as
    // their text in the session's character set.
    form = from == TTextForm::tfWide || from == TTextForm::tfUCS4 ? TParamPieceForm::pfWideText
                                                                   : TParamPieceForm::pfBytes;
    return true;
  }
  if (pt != dtMemo && pt != dtWideMemo) return false;
  if (from == TTextForm::tfWide || from == TTextForm::tfUCS4) {
    form = TParamPieceForm::pfWideText;
    return true;
  }
  // 8-bit text is sent as the bytes it is only for an 8-bit parameter (a
  // wide one reads it as characters).
  if (pt != dtMemo || (from == TTextForm::tfAnsi && DefaultCodePage() != CP_UTF8)) return false;
  form = TParamPieceForm::pfText;
  return true;
}

// Refuses a wide value supplied at execution whose bytes end inside a
// character (22018): nothing of it is stored.
void RefuseCutCharacter(TODBCStatement& s, int32_t n, TTextForm form) {
  PostValue(s, TSQLState::ss22018, n,
            Utf8ToWide(Format(SInvalidTextValue, {form == TTextForm::tfUCS4 ? "UCS-4" : "UTF-16"})));
}

bool IsHighSurrogate(const uint8_t* unit) {
  const auto u = ReadBuffer<uint16_t>(unit);
  return u >= 0xD800 && u <= 0xDBFF;
}

// Sends size bytes of the value being supplied as one piece (4-byte
// characters as UTF-16). False when nothing was sent: the command takes no
// pieces, or the piece failed (posted; the value is refused, so that no
// execution runs with a part of it).
bool SendPiece(TODBCStatement& s, int32_t n, TParamPieceForm form, const uint8_t* data, size_t size) {
  if (size == 0) return true;
  TParamDesc* p = CommandParam(s, n);
  TAppDesc* a = APDRecord(s, n);
  if (!p || !a) return false;
  try {
    if (form == TParamPieceForm::pfWideText && FormOf(a->InternalType) == TTextForm::tfUCS4) {
      WideString wide;
      if (!UCS4ToWide(data, static_cast<int64_t>(size / 4), wide)) {
        PostValue(s, TSQLState::ss22018, n, Utf8ToWide(Format(SInvalidTextValue, {"UCS-4"})));
        return false;
      }
      return s.Command().SendParamPiece(*p, form, wide.data(), wide.size() * 2);
    }
    if (form == TParamPieceForm::pfWideText && FormOf(a->InternalType) == TTextForm::tfWide) {
      // Half a character is refused as in a value bound whole: the pieces
      // keep a high surrogate back for the piece that completes it, so a
      // piece holds whole characters or a lone half.
      WideString wide(size / 2, u'\0');
      if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
      if (HasUnpairedSurrogate(wide)) {
        RefuseCutCharacter(s, n, TTextForm::tfWide);
        return false;
      }
      return s.Command().SendParamPiece(*p, form, wide.data(), wide.size() * 2);
    }
    return s.Command().SendParamPiece(*p, form, data, size);
  } catch (...) {
    // A character the session cannot hold, a lost connection.
    PostCurrentException(s);
    s.NoteParamRowLevel(static_cast<uint8_t>(TSQLState::ssHY000));
    return false;
  }
}

// Sends what is gathered and then the piece; UTF-16 text keeps a trailing
// high surrogate back for the piece that completes its character. False
// when nothing could be sent: with nothing of the value sent before and no
// diagnostic posted, the command takes no pieces (the value is then
// gathered whole); else the value is refused (posted).
bool SendGatheredAndPiece(TODBCStatement& s, int32_t n, TParamPieceForm form, const uint8_t* piece, size_t bytes,
                          bool last) {
  std::vector<uint8_t>& held = s.DataAtExecValue;
  const TTextForm from = FormOf(APDRecord(s, n)->InternalType);
  const bool text = form == TParamPieceForm::pfWideText;
  const size_t unit = text ? static_cast<size_t>(UnitSize(from)) : 1;
  const bool utf16 = text && from == TTextForm::tfWide;
  // The bytes at the end of data that wait for the piece that completes
  // their character: a part of a unit, and a UTF-16 high surrogate.
  auto keepOf = [&](const uint8_t* data, size_t size) -> size_t {
    if (last) return 0;
    size_t keep = size % unit;
    if (utf16 && size - keep >= 2 && IsHighSurrogate(data + size - keep - 2)) keep += 2;
    return keep;
  };
  if (last && held.size() % unit != 0) {
    // The value ends inside a character.
    RefuseCutCharacter(s, n, from);
    return false;
  }
  if (bytes > 0 && keepOf(held.data(), held.size()) > 0) {
    // The piece completes the held character: they go together.
    held.insert(held.end(), piece, piece + bytes);
    bytes = 0;
  }
  // Whether a part of the value is with the server already: a command
  // that took a piece takes the rest, and one that fails then refuses the
  // value.
  bool sent = s.DataAtExecAhead;
  auto refused = [&] {
    if (sent && !RowFailed(s))
      PostValue(s, TSQLState::ssHY000, n, u"The value of this parameter could not be sent in pieces");
    return false;
  };
  if (!held.empty()) {
    const size_t keep = bytes == 0 ? keepOf(held.data(), held.size()) : 0;
    if (!SendPiece(s, n, form, held.data(), held.size() - keep)) return refused();
    sent = sent || held.size() > keep;
    held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(keep));
  }
  if (bytes > 0) {
    const size_t keep = keepOf(piece, bytes);
    if (!SendPiece(s, n, form, piece, bytes - keep)) return refused();
    held.assign(piece + bytes - keep, piece + bytes);
  }
  return true;
}

// A piece of a long value on a statement prepared on the server goes out as
// it comes (small pieces gathered first); true when the piece was taken so
// (or refused with a diagnostic), false when it is to be gathered.
bool PutPieceAhead(TODBCStatement& s, int32_t n, const TAppDesc& a, const uint8_t* piece, size_t bytes) {
  if (s.DataAtExecKept) return false;
  std::vector<uint8_t>& held = s.DataAtExecValue;
  if (!s.DataAtExecAhead && held.size() + bytes <= kAheadFrom) return false;
  if (s.DataAtExecAhead && held.size() + bytes < kAheadPiece) return false;
  TParamPieceForm form;
  if (!AheadForm(s, n, a, form)) {
    s.DataAtExecKept = true;
    return false;
  }
  const bool started = s.DataAtExecAhead;
  const size_t before = s.GetErrorCount();
  const size_t gathered = held.size();
  if (!SendGatheredAndPiece(s, n, form, piece, bytes, false)) {
    if (s.GetErrorCount() != before || started) return true;
    // The command takes no pieces of this value: it is gathered whole, the
    // piece once (a piece that completed a held character was put to it).
    held.resize(gathered);
    s.DataAtExecKept = true;
    return false;
  }
  s.DataAtExecAhead = true;
  // What waits for the next piece is small. The room of the first MiB stays
  // for the statement's next value (gathering it again would touch fresh
  // pages for every value); more room, taken by large pieces gathered whole,
  // goes back.
  if (held.capacity() > kAheadFrom + kAheadPiece) {
    std::vector<uint8_t> rest(held);
    held.swap(rest);
  }
  return true;
}

// The set whose value was refused reads as failed, and as processed (the
// execution does not run it).
void DataAtExecSetFailed(TODBCStatement& s) {
  s.ParamRowsFailed();
  s.WriteParamsProcessed(static_cast<uint64_t>(s.ParamRow + 1));
}

// One call of SQLPutData while the statement needs data: the next piece of
// the value being supplied, or its NULL.
void PutDataPiece(TODBCStatement& s, void* data, int64_t strLenOrInd) {
  if (s.State() != S::ssNeedData) {
    s.AddError(TSQLState::ssHY010);
    return;
  }
  const int32_t n = s.DataAtExecIndex + 1;
  TAppDesc* a = APDRecord(s, n);
  if (s.DataAtExecIndex < 0 || !a) {
    s.AddError(TSQLState::ssHY010);
    return;
  }
  const uint16_t at = a->InternalType;
  if (s.DataAtExecPieces > 0 && !RowFailed(s)) {
    // ODBC's sequence rules: NULL comes alone (HY020, also when pieces the
    // server holds would have to become NULL), and a value of a fixed size
    // in one call (HY019). The value is refused: the statement does not run.
    if (s.DataAtExecOffset < 0 || strLenOrInd == SQL_NULL_DATA) return PostValue(s, TSQLState::ssHY020, n);
    if (!IsTextOrBytes(at)) return PostValue(s, TSQLState::ssHY019, n);
  }
  if (strLenOrInd == SQL_NULL_DATA) {
    s.DataAtExecValue.clear();
    // Marked as NULL given (the parameter holds it already).
    s.DataAtExecPieces = 1;
    s.DataAtExecOffset = -1;
    PutParamValue(s, n, nullptr, SQL_NULL_DATA);
    return;
  }
  const auto* piece = static_cast<const uint8_t*>(data);
  if (!piece && strLenOrInd != 0) {
    PostValue(s, TSQLState::ssHY009, n);
    return;
  }
  if (RowFailed(s)) {
    // The value was refused: nothing more of it is kept.
    s.DataAtExecValue.clear();
    s.DataAtExecValue.shrink_to_fit();
    PostValue(s, TSQLState::ssHY000, n, u"The value of this parameter was refused; the statement is not executed");
    return;
  }
  size_t bytes;
  if (IsTextOrBytes(at)) {
    const TTextForm form = FormOf(at);
    if (strLenOrInd == SQL_NTS) {
      bytes = static_cast<size_t>(piece ? TerminatedLength(piece, form) : 0) * static_cast<size_t>(UnitSize(form));
    } else if (strLenOrInd < 0) {
      PostValue(s, TSQLState::ssHY090, n);
      return;
    } else {
      // Every byte: a piece may end inside a character (of 2 or 4 bytes),
      // which the next piece completes.
      bytes = static_cast<size_t>(strLenOrInd);
    }
  } else {
    // A fixed-size value comes whole.
    bytes = static_cast<size_t>(std::max(GetCTypeOctetLength(a->GetConciseType()), 0));
    if (bytes == 0 && strLenOrInd > 0) bytes = static_cast<size_t>(strLenOrInd);
    s.DataAtExecValue.clear();
    s.DataAtExecOffset = 0;
  }
  const auto total = static_cast<size_t>(s.DataAtExecOffset) + bytes;
  if (IsTextOrBytes(at) && RefuseOversizedValue(s, n, static_cast<int64_t>(total) / UnitSize(FormOf(at)))) {
    s.DataAtExecValue.clear();
    s.DataAtExecValue.shrink_to_fit();
    return;
  }
  if (total > kMaxDataAtExecBytes) {
    PostValue(s, TSQLState::ssHY001, n);
    return;
  }
  if (!IsTextOrBytes(at) || !PutPieceAhead(s, n, *a, piece, bytes)) {
    if (bytes) s.DataAtExecValue.insert(s.DataAtExecValue.end(), piece, piece + bytes);
  }
  ++s.DataAtExecPieces;
  s.DataAtExecOffset = static_cast<int64_t>(total);
}

// Stores the value collected for the parameter being supplied; of a value
// sent in pieces, the rest goes out and the parameter stands for the pieces.
void FlushDataAtExecValue(TODBCStatement& s) {
  if (s.DataAtExecIndex < 0 || s.DataAtExecPieces == 0) return;
  const int32_t n = s.DataAtExecIndex + 1;
  TAppDesc* a = APDRecord(s, n);
  TIPDesc* ip = IPDRecord(s, n);
  TParamDesc* p = CommandParam(s, n);
  s.DataAtExecPieces = 0;
  if (!a || !ip || !p) return;
  // NULL was given: the parameter holds it.
  if (s.DataAtExecOffset < 0) return;
  const auto row = static_cast<size_t>(s.ParamRow);
  if (row < a->RowFlags.size()) a->RowFlags[row] = 1;
  if (s.DataAtExecAhead) {
    // A refused value sends nothing more (the execution does not run).
    if (RowFailed(s)) return;
    TParamPieceForm form;
    if (!AheadForm(s, n, *a, form) || !SendGatheredAndPiece(s, n, form, nullptr, 0, true)) {
      if (!RowFailed(s)) PostValue(s, TSQLState::ssHY000, n, u"The value of this parameter could not be sent in pieces");
      return;
    }
    s.DataAtExecValue.clear();
    p->SetValue(Variant(AnsiString()));
    return;
  }
  static const uint8_t kEmpty[4] = {0, 0, 0, 0};
  const uint8_t* src = s.DataAtExecValue.empty() ? kEmpty : s.DataAtExecValue.data();
  const uint16_t at = a->InternalType;
  int64_t units = 0;
  const uint16_t pt = InRecordType(ip->InternalType);
  // Bytes (and 8-bit text) go into a binary parameter as they are; wide
  // characters as their text in the session's character set, as a bound
  // value's do (StoreParamValue).
  const bool intoBytes = IsTextOrBytes(at) && IsByteType(pt) && !ip->Converter &&
                         (FormOf(at) == TTextForm::tfAnsi || FormOf(at) == TTextForm::tfBytes);
  if (IsTextOrBytes(at)) {
    // Characters end where the value ends: a wide value ending inside one
    // is refused (bytes for a binary parameter are taken as they are).
    const int unit = UnitSize(FormOf(at));
    if (!intoBytes && s.DataAtExecValue.size() % static_cast<size_t>(unit) != 0)
      return RefuseCutCharacter(s, n, FormOf(at));
    units = static_cast<int64_t>(s.DataAtExecValue.size()) / unit;
  } else if (s.DataAtExecValue.size() < static_cast<size_t>(std::max(GetCTypeOctetLength(a->GetConciseType()), 1))) {
    PostValue(s, TSQLState::ssHY090, n);
    return;
  }
  if (intoBytes) {
    // Bytes (of any C type) for a binary parameter: the parameter takes
    // the gathered value over.
    if (OverDeclaredSize(*ip, pt, static_cast<int64_t>(s.DataAtExecValue.size())))
      return PostValue(s, TSQLState::ss22001, n);
    p->SetValue(Variant::FromBytes(std::move(s.DataAtExecValue)));
    s.DataAtExecValue.clear();
    return;
  }
  StoreParamValue(s, n, *a, *ip, *p, src, units);
  // The parameter holds the value now: the gathered bytes go (a small room
  // stays for the next value).
  s.DataAtExecValue.clear();
  if (s.DataAtExecValue.capacity() > kAheadFrom + kAheadPiece) std::vector<uint8_t>().swap(s.DataAtExecValue);
}

}  // namespace

void PutData(TODBCStatement& s, void* data, int64_t strLenOrInd) {
  // Hook of positioned operations: state 8 supplies a column of the rowset.
  if (s.State() == S::ssPosNeedData) return PositionedPutData(s, data, strLenOrInd);
  PutDataPiece(s, data, strLenOrInd);
  // At once, whatever the application calls next.
  if (s.State() == S::ssNeedData && RowFailed(s)) DataAtExecSetFailed(s);
}

bool NextDataAtExecParam(TODBCStatement& s, void*& token) {
  token = nullptr;
  const int32_t count = std::min(s.APD->GetCount(), s.GetParamCount());
  const auto rows = static_cast<int64_t>(s.APD->GetArraySize());
  if (s.State() == S::ssNeedData) {
    // The current set only: each set runs before the next one is read.
    if (s.ParamRow < rows) {
      const auto r = static_cast<uint64_t>(s.ParamRow);
      for (int32_t i = s.DataAtExecIndex + 1; i < count; ++i) {
        TAppDesc* a = APDRecord(s, i + 1);
        if (!a) continue;
        uint8_t* indicator = ParamAddress(*a, TPtrKind::pkIndicator, r);
        uint8_t* octets = ParamAddress(*a, TPtrKind::pkLength, r);
        if (!octets) continue;
        if (indicator && ReadBuffer<int64_t>(indicator) == SQL_NULL_DATA) continue;
        if (!IsDataAtExecLength(ReadBuffer<int64_t>(octets))) continue;
        TIPDesc* ip = IPDRecord(s, i + 1);
        TParamDesc* p = CommandParam(s, i + 1);
        if (!ip || !p) continue;
        const TParamDirection d = p->GetParamType();
        if (d == TParamDirection::pdOutput || d == TParamDirection::pdResult) continue;
        s.DataAtExecIndex = i;
        s.DataAtExecOffset = 0;
        s.DataAtExecPieces = 0;
        s.DataAtExecAhead = false;
        s.DataAtExecKept = false;
        s.DataAtExecValue.clear();
        token = r == 0 ? a->DataPtr : static_cast<void*>(a->GetDataAddress(r));
        const size_t before = s.GetErrorCount();
        if (a->NeedsConverter) SetParamConverter(s, *a, *ip, true);
        return s.GetErrorCount() == before;
      }
      return false;
    }
    s.SetState(S::ssParamDataComplete);
    return false;
  }
  if (s.State() == S::ssOutputData) {
    const int32_t total = std::min(count, s.IPD->GetCount());
    for (int32_t i = s.OutParamIndex + 1; i < total; ++i) {
      TIPDesc* ip = IPDRecord(s, i + 1);
      TAppDesc* a = APDRecord(s, i + 1);
      if (!ip || !a || !IsStreamType(ip->ParameterType) || !a->OctetLengthPtr) continue;
      s.OutParamIndex = i;
      s.OutParamOffset = 0;
      s.OutParamDone = false;
      token = a->DataPtr;
      return true;
    }
    return false;
  }
  return false;
}

int ParamData(TODBCStatement& s, void** valuePtrPtr) {
  // Hook of positioned operations: states 8 and 9 belong to SQLSetPos and
  // SQLBulkOperations.
  if (s.State() == S::ssPosNeedData || s.State() == S::ssPosDataComplete)
    return PositionedParamData(s, valuePtrPtr);
  // A value refused (by SQLPutData, here, or in choosing the next one's
  // conversion): the execution ends at its set, which reads as failed.
  auto refused = [&s] {
    DataAtExecSetFailed(s);
    s.SetState(s.RecordSet().Prepared() ? S::ssPrepared : S::ssSQLSet);
    return kFromErrorLevel;
  };
  if (s.State() == S::ssNeedData) {
    FlushDataAtExecValue(s);
    if (RowFailed(s)) return refused();
  }
  void* token = nullptr;
  if (NextDataAtExecParam(s, token)) {
    if (valuePtrPtr) *valuePtrPtr = token;
    return s.State() == S::ssOutputData ? SQL_PARAM_DATA_AVAILABLE : SQL_NEED_DATA;
  }
  if (s.State() == S::ssNeedData && RowFailed(s)) return refused();
  if (s.ErrorLevel() > LastWarningLevel + 1) return kFromErrorLevel;
  switch (s.State()) {
    case S::ssParamDataComplete: return s.FinishExecute();
    case S::ssNeedData: {
      s.SetState(S::ssParamDataComplete);
      const SQLRETURN r = s.FinishExecute();
      if (r != SQL_NEED_DATA) return r;
      if (NextDataAtExecParam(s, token)) {
        if (valuePtrPtr) *valuePtrPtr = token;
        return SQL_NEED_DATA;
      }
      return kFromErrorLevel;
    }
    case S::ssOutputData:
      s.SetState(S::ssExecuted);
      return SQL_NO_DATA;
    default:
      s.AddError(TSQLState::ssHY010);
      return kFromErrorLevel;
  }
}

// ---------------------------------------------------------------- output parameters

void TODBCStatement::GetOutputParams() {
  // Parameters bound as they were kept are input parameters only.
  if (ParamsBound.Valid) return;
  TParamDescs& params = Command().Params();
  const int64_t row = ParamRow;
  const int32_t count = std::min(params.Count(), IPD->GetCount());
  for (int32_t i = 0; i < count; ++i) {
    TParamDesc* p = params.GetItems(i);
    const TParamDirection d = p->GetParamType();
    if (d != TParamDirection::pdOutput && d != TParamDirection::pdInputOutput &&
        d != TParamDirection::pdResult)
      continue;
    TAppDesc* a = APDRecord(*this, i + 1);
    TIPDesc* ip = IPDRecord(*this, i + 1);
    if (!a || !ip || (!HasPtr(*a, a->DataPtr) && !HasPtr(*a, a->IndicatorPtr))) continue;
    const auto r = static_cast<uint64_t>(row);
    uint8_t* ind = ParamAddress(*a, TPtrKind::pkIndicator, r);
    uint8_t* len = ParamAddress(*a, TPtrKind::pkLength, r);
    uint8_t* data = ParamAddress(*a, TPtrKind::pkData, r);
    if (ParamIsNull(*p)) {
      if (ind)
        WriteBuffer<int64_t>(ind, SQL_NULL_DATA);
      else
        PostValue(*this, TSQLState::ss22002, i + 1);
    } else if (data) {
      if (IsStreamType(ip->ParameterType)) {
        SetState(S::ssOutputData);
        continue;
      }
      int64_t copied = 0;
      bool noData = false;
      const size_t before = GetErrorCount();
      GetParamData(*this, i + 1, a->GetConciseType(), data, a->OctetLength, &copied, noData);
      if (GetErrorCount() != before && ParamFailed(*this, i + 1)) continue;
      if (copied == SQL_NULL_DATA) {
        // A value that reads as NULL in the C type (the zero date).
        if (ind)
          WriteBuffer<int64_t>(ind, SQL_NULL_DATA);
        else
          PostValue(*this, TSQLState::ss22002, i + 1);
      } else {
        if (ind) WriteBuffer<int64_t>(ind, 0);
        if (len) WriteBuffer<int64_t>(len, copied);
      }
    }
    // A large value is released once it was handed over.
    if ((p->GetDataType() == dtBlob || p->GetDataType() == dtMemo || p->GetDataType() == dtWideMemo) &&
        State() != S::ssOutputData) {
      p->SetNull(true);
    }
  }
  WriteParamStatus(row, ParamRowStatus(row));
}

void GetParamData(TODBCStatement& s, int32_t n, int16_t targetType, void* target,
                  int64_t bufferLength, int64_t* lengthPtr, bool& noData) {
  noData = false;
  if (n < 1 || n > s.IPD->GetCount()) return s.AddError(TSQLState::ss07009);
  TParamDesc* p = CommandParam(s, n);
  TAppDesc* a = APDRecord(s, n);
  TIPDesc* ip = IPDRecord(s, n);
  if (!p || !ip) return s.AddError(TSQLState::ss07009);
  const bool streamed = s.State() == S::ssOutputData;
  if (streamed && s.OutParamDone) {
    noData = true;
    return;
  }
  if (ParamIsNull(*p)) {
    if (lengthPtr) {
      WriteBuffer<int64_t>(lengthPtr, SQL_NULL_DATA);
      if (streamed) s.OutParamDone = true;
    } else {
      PostValue(s, TSQLState::ss22002, n);
    }
    return;
  }
  if (bufferLength < 0) bufferLength = 0;
  // The target's buffer type.
  int16_t c = targetType;
  if (c == SQL_C_DEFAULT) {
    // The default C type of a DECIMAL or NUMERIC is text, as a value sent
    // and a column read take it: a numeric structure is wider than the
    // buffer the application may have bound.
    c = s.IPD->InternalTypeToCType(ip->InternalType);
    if (c == SQL_C_NUMERIC) c = SQL_C_CHAR;
  }
  c = AdjustIntegerType(c, ip->InternalType);
  const int16_t tt = s.APD->CTypeToInternalType(c);
  if (tt < 0) return s.AddError(TSQLState::ssHY003);
  const auto targetInternal = static_cast<uint16_t>(tt);
  const uint16_t pt = InRecordType(ip->InternalType);
  const Variant value = p->GetValue();
  const int64_t offset = streamed ? s.OutParamOffset : 0;
  // A number that came back as text reaches a binary buffer in the bytes of
  // its parameter's type, as a number read from the record does (a DECIMAL
  // of more digits than a numeric structure holds as its text, as such a
  // column does), and an interval or a numeric structure as that number,
  // as a column's number (1.5e308 is no numeric structure: 22003).
  const int16_t paramConcise = ip->GetConciseType();
  // The zero date (0000-00-00) is no date: outside a character buffer it
  // reads as NULL, as a column's does.
  if (!streamed && value.IsText() && !IsStringType(targetInternal) &&
      (paramConcise == SQL_TYPE_DATE || paramConcise == SQL_TYPE_TIMESTAMP) &&
      value.AsAnsiString().rfind("0000-00-00", 0) == 0) {
    if (!lengthPtr) return PostValue(s, TSQLState::ss22002, n);
    WriteBuffer<int64_t>(lengthPtr, SQL_NULL_DATA);
    return;
  }
  const bool longDecimal = (paramConcise == SQL_DECIMAL || paramConcise == SQL_NUMERIC) && ip->Precision > 38;
  const bool numberAsBytes = value.IsText() &&
                             (IsByteType(targetInternal) || IsODBCIntervalType(targetInternal) || c == SQL_C_NUMERIC) &&
                             !IsTextOrBytes(pt) && IsNumberKind(paramConcise) && !longDecimal;

  if (IsTextOrBytes(targetInternal) && !numberAsBytes &&
      (IsTextOrBytes(pt) || value.IsText() || value.IsByteArray())) {
    // A number (output values come back as the server's text of them), a
    // time stamp, a date or a time is cut only in its fraction, with 01004;
    // a buffer without room for its whole digits, for a number written with
    // an exponent, or for the value up to its seconds is 22003 (ODBC's
    // rule), never a part of the value.
    const bool number = IsNumberKind(paramConcise);
    if (!streamed && value.IsText() && IsStringType(targetInternal) &&
        (number || paramConcise == SQL_TYPE_TIMESTAMP || paramConcise == SQL_TYPE_DATE ||
         paramConcise == SQL_TYPE_TIME)) {
      const AnsiString text = value.AsAnsiString();
      const int64_t room = std::max<int64_t>(bufferLength / UnitSize(FormOf(targetInternal)) - 1, 0);
      if (static_cast<int64_t>(text.size()) > room) {
        const bool exponent = number && text.find_first_of("eE") != AnsiString::npos;
        const size_t point = text.find('.');
        const auto whole = static_cast<int64_t>(point == AnsiString::npos ? text.size() : point);
        if (exponent || whole > room) return PostValue(s, TSQLState::ss22003, n);
      }
    }
    // Text whose bytes may be no UTF-8 is decoded, never handed over as it
    // is: such bytes arrive as U+FFFD with 01S07, as a column's do.
    Variant decoded;
    const bool replaced = DecodeForeignText(*p, value, FormOf(targetInternal), decoded);
    const Variant& text = replaced ? decoded : value;
    int64_t written = 0, remaining = 0;
    bool truncated = false;
    WriteTextPiece(text, FormOf(targetInternal), static_cast<uint8_t*>(target), bufferLength, offset,
                   written, truncated, remaining);
    if (streamed) {
      if (truncated) {
        s.OutParamOffset += written;
        s.OutParamDone = false;
      } else {
        s.OutParamDone = true;
      }
    }
    if (replaced) PostValue(s, TSQLState::ss01S07, n);
    if (truncated) PostValue(s, TSQLState::ss01004, n);
    if (lengthPtr) WriteBuffer<int64_t>(lengthPtr, remaining);
    return;
  }

  TNXRecordSet& rs = s.RecordSet();
  // The value in the converter form of the parameter's type: text and bytes
  // as they are, other types through their record form. A value that came
  // back from the server as text (output values read from user variables,
  // which keep no date or time type) converts from that text.
  uint16_t source = pt;
  int32_t sourceLen = 0;
  std::vector<uint8_t> record;
  if (IsTextOrBytes(pt) || (value.IsText() && !numberAsBytes)) {
    WideString wide;
    AnsiString ansi;
    const TTextForm form = FormOf(pt) == TTextForm::tfWide ? TTextForm::tfWide : TTextForm::tfAnsi;
    ValueAsForm(value, form, wide, ansi);
    if (form == TTextForm::tfWide) {
      source = dtWStr;
      sourceLen = static_cast<int32_t>(std::min<size_t>(wide.size(), INT32_MAX / 2 - 1));
      record.assign(static_cast<size_t>(sourceLen) * 2 + 2, 0);
      if (sourceLen) std::memcpy(record.data(), wide.data(), static_cast<size_t>(sourceLen) * 2);
    } else {
      source = IsByteType(pt) ? dtBytes : dtAStr;
      sourceLen = static_cast<int32_t>(std::min<size_t>(ansi.size(), INT32_MAX - 1));
      record.assign(static_cast<size_t>(sourceLen) + 1, 0);
      if (sourceLen) std::memcpy(record.data(), ansi.data(), static_cast<size_t>(sourceLen));
    }
  } else {
    const int32_t size = std::max(rs.GetBufferSize(pt, std::max(p->GetSize(), 0)), 64);
    record.assign(static_cast<size_t>(size) + 8, 0);
    try {
      rs.PutDataAsVariant(record.data(), nullptr, pt, static_cast<uint16_t>(std::min(size, 65535)),
                          static_cast<uint16_t>(std::max(p->GetScale(), 0)), false, value, false);
    } catch (const EConvertError&) {
      // Text that is no value of the parameter's type.
      if (!numberAsBytes) throw;
      // A whole number above the signed type's range is the unsigned
      // column's value (the SQL type tells no sign): the unsigned type of
      // the same size holds it, as the column's own type does.
      const AnsiString digits = value.AsAnsiString();
      const bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == AnsiString::npos;
      if (!whole || UnsignedOf(pt) == 0) return PostValue(s, TSQLState::ss22003, n);
      try {
        std::fill(record.begin(), record.end(), uint8_t{0});
        rs.PutDataAsVariant(record.data(), nullptr, UnsignedOf(pt), static_cast<uint16_t>(std::min(size, 65535)), 0,
                            false, value, false);
        source = UnsignedOf(pt);
      } catch (const EConvertError&) {
        return PostValue(s, TSQLState::ss22003, n);
      }
    }
  }
  const int32_t size = static_cast<int32_t>(record.size());
  if (!IsTextOrBytes(source) && (targetInternal == source || (source == pt && SignedOf(targetInternal) == pt))) {
    const int32_t fixed = GetCTypeOctetLength(c);
    const int64_t n2 = fixed > 0 ? fixed : std::min<int64_t>(bufferLength, size);
    if (target && n2 > 0) std::memcpy(target, record.data(), static_cast<size_t>(n2));
    if (lengthPtr) WriteBuffer<int64_t>(lengthPtr, n2);
    if (streamed) s.OutParamDone = true;
    return;
  }
  TOnDemandConverter* conv = ConverterRegistry().DetectOnDemandConverter(source, targetInternal);
  if (!conv) return PostValue(s, TSQLState::ss07006, n);
  void* work = rs.GetBufForDataMappingConverter(record.data(), source, false, true);
  std::unique_ptr<void, TFreeBuf> owned(work != record.data() ? work : nullptr);
  TConvertInfo info;
  info.StringHeap = &rs.StringHeap();
  info.Source = work;
  info.SourceOffset = static_cast<int32_t>(offset);
  info.SourceLen = sourceLen;
  info.SourceScale = p->GetScale();
  info.Dest = target;
  info.DestOffset = 0;
  const int32_t fixed = GetCTypeOctetLength(c);
  if (IsStringType(targetInternal)) {
    const int unit = UnitSize(FormOf(targetInternal));
    info.DestLen = static_cast<int32_t>(std::clamp<int64_t>(bufferLength / unit - 1, 0, INT32_MAX));
  } else if (c == 2 || c == 3) {
    info.DestLen = a ? a->Precision : 38;
  } else {
    info.DestLen = static_cast<int32_t>(std::clamp<int64_t>(fixed > 0 ? fixed : bufferLength, 0, INT32_MAX));
  }
  info.DestScale = (c == 2 || c == 3) && a ? a->Scale : ip->Scale;
  if (IsODBCIntervalType(targetInternal)) info.DestScale = static_cast<int32_t>(targetInternal) - 159;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &DriverFormatSettings();
  if (!target || (IsStringType(targetInternal) && bufferLength < UnitSize(FormOf(targetInternal)))) {
    if (lengthPtr) WriteBuffer<int64_t>(lengthPtr, 0);
    return;
  }
  const TConvertStatus status = conv->Converter(info);
  if (streamed) s.OutParamDone = true;
  if (status != TConvertStatus::csSuccess) {
    const TSQLState st = ConvertStatusToSQLState(status);
    PostValue(s, st, n);
    if (static_cast<uint8_t>(st) > LastWarningLevel) return;
  }
  // Text and bytes: the length the converter produced (the whole value's
  // when cut), as a column read into the buffer gives it.
  int64_t length;
  if (IsTextOrBytes(targetInternal))
    length = static_cast<int64_t>(std::max<int32_t>(info.SourceLen, 0)) * UnitSize(FormOf(targetInternal));
  else
    length = fixed > 0 ? fixed : bufferLength;
  if (lengthPtr) WriteBuffer<int64_t>(lengthPtr, length);
}

bool FloatValueIsFinite(uint16_t internalType, const void* src) {
  if (internalType == dtFloat) {
    double d;
    std::memcpy(&d, src, sizeof d);
    return std::isfinite(d);
  }
  float f;
  std::memcpy(&f, src, sizeof f);
  return std::isfinite(f);
}

bool ParamValueOfColumn(TODBCStatement& s, TAppDesc& a, const TColumnAsParam& column, int64_t row, int32_t number,
                        const uint8_t* src, int64_t units, Variant& value, uint16_t* sentType) {
  // A parameter record of its own, described as SQLBindParameter describes
  // one of the column's SQL type; the statement's parameters, their rows'
  // outcomes and their converters are left as they are.
  TIPDesc ip(s.IPD.get());
  ip.SetParameterType(SQL_PARAM_INPUT);
  ip.SetConciseType(column.ConciseType);
  if (IsNumericKind(column.ConciseType)) {
    ip.SetPrecision(column.Precision);
    ip.SetScale(column.Scale);
  } else {
    ip.SetLength(std::max<int64_t>(column.Length, 0));
  }
  if (!ip.SetDataPtr(nullptr)) {
    s.InsertError(row + 1, number, TSQLState::ssHY021, {});
    return false;
  }
  if (column.RecordType != 0) ip.InternalType = column.RecordType;
  const uint16_t appType = a.InternalType;
  const bool needsConverter = a.NeedsConverter;
  const int64_t paramRow = s.ParamRow;
  std::vector<uint8_t> levels;
  levels.swap(s.ParamRowLevels);
  struct TRestore {
    TODBCStatement& S;
    TAppDesc& A;
    uint16_t Type;
    bool Needs;
    int64_t Row;
    std::vector<uint8_t>& Levels;
    ~TRestore() {
      A.InternalType = Type;
      A.NeedsConverter = Needs;
      S.ParamRow = Row;
      S.ParamRowLevels.swap(Levels);
    }
  } restore{s, a, appType, needsConverter, paramRow, levels};
  s.ParamRow = row;
  s.ParamRowLevels.assign(static_cast<size_t>(row) + 1, 0);
  const size_t before = s.GetErrorCount();
  if (!SetParamConverter(s, a, ip, false)) {
    // Refused for the value's type: the diagnostic names the value.
    if (s.GetErrorCount() == before) s.InsertError(row + 1, number, TSQLState::ss07006, {});
    return false;
  }
  if (column.RecordType != 0 && ip.InternalType != column.RecordType && a.InternalType != column.RecordType) {
    // The column's own range (an unsigned column's too), not the C type's
    // sign that a parameter of its SQL type takes.
    TOnDemandConverter* converter = ConverterRegistry().DetectOnDemandConverter(column.RecordType, a.InternalType);
    if (converter) {
      ip.InternalType = column.RecordType;
      ip.Converter = converter;
    }
  }
  TParamDesc p;
  p.SetDataType(SentType(InRecordType(ip.InternalType)));
  p.SetNull(true);
  StoreParamValue(s, number, a, ip, p, src, units);
  if (RowFailed(s)) return false;
  value = p.GetNull() ? Variant::Null() : p.GetValue();
  if (sentType) *sentType = p.GetDataType();
  return true;
}

}  // namespace ombrix
