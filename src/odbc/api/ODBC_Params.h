// Parameters of a statement: binding, conversion of each value, arrays of
// parameter rows, data at execution and output parameters.
//
// Every function posts its diagnostics on the statement; diagnostics about
// one value carry the parameter row (1-based) and the parameter number.
#pragma once

#include <cstdint>
#include <string_view>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/ODBC_Errors.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TODBCStatement;
class Variant;
class TAppDesc;
class TIPDesc;
class TParamDesc;
struct TSQLNumericStruct;

// SQLBindParameter after the handle check: the argument checks, then the
// APD and IPD records of the parameter.
void BindParameter(TODBCStatement& stmt, uint16_t number, int16_t ioType, int16_t valueType,
                   int16_t parameterType, uint64_t columnSize, int16_t decimalDigits,
                   void* valuePtr, int64_t bufferLength, void* strLenOrIndPtr);

// SQLDescribeParam after the state check; null pointers are skipped.
void DescribeParam(TODBCStatement& stmt, uint16_t number, void* dataTypePtr, void* sizePtr,
                   void* digitsPtr, void* nullablePtr);

// SQLParamData after the state check: the SQLRETURN (99, 101, 100 or an
// execution's result); INT16_MIN when the error level decides.
int ParamData(TODBCStatement& stmt, void** valuePtrPtr);

// SQLPutData after the state check: one piece of the value being supplied.
void PutData(TODBCStatement& stmt, void* data, int64_t strLenOrInd);

// IPD record -> command parameter (name, type, direction, sizes, array size).
void DescribeCommandParam(TODBCStatement& stmt, TIPDesc& ipd, TParamDesc& param, int32_t arraySize);

// Chooses the converter between an APD record and its IPD record; false
// when a diagnostic was posted (HY021, 07006).
bool SetParamConverter(TODBCStatement& stmt, TAppDesc& apd, TIPDesc& ipd, bool dataAtExec);

// 8-bit application text (SQL_C_CHAR) as the value of a parameter or of a
// text field; `chars` receives its count of characters. The driver's own
// 8-bit text is UTF-8: text of a UTF-8 application is taken as it is, so
// that bytes that are no UTF-8 reach the server unchanged; text in another
// code set is converted from it where its bytes are text of it, and left
// as it is where not (never replaced).
Variant AppTextValue(AnsiString ansi, int64_t& chars);

// Checks a date, time or time stamp structure (any other C type passes)
// written into a value of the record type `targetType` (dtDate, dtTime,
// dtSQLTimeStamp, or a text type): a value that is no date or time is
// 22007, parts the target cannot keep 22008.
TSQLState StructValueState(uint16_t appType, uint16_t targetType, const uint8_t* src);

// The fractional digits a time stamp structure's fraction needs as text (0
// for any other C type).
int32_t StructFractionDigits(uint16_t appType, const uint8_t* src);

// Whether an application value of the C type `appType` (text: `units`
// units at src) is a number: any value that is no text is; text must be a
// decimal number, an exponent allowed (22018 otherwise).
bool NumberShapedText(uint16_t appType, const uint8_t* src, int64_t units);

// A value for SQL_BIT (a parameter of that type, or a one-bit column
// written by SQLSetPos and SQLBulkOperations) by ODBC's rule: 0 or 1, a
// fraction cut with 01S07 (`state`), below 0 or from 2 on 22003, text that
// is no number 22018. Covers the numbers, decimal text and numeric
// structures (their scale already the descriptor's); false for any other
// C type.
bool BitValue(uint16_t appType, const uint8_t* src, int64_t units, TSQLState& state, int32_t& bit);

// What a parameter of a time type answers for application text that holds
// no time it reads: 22008 for a fraction of a second, 22018 for a date alone
// or text that is no time; success otherwise and for a value that is no text.
TSQLState TimeTextState(uint16_t appType, const uint8_t* src, int64_t units);

// Application text that is a decimal number (as NumberShapedText reads it)
// as plain text: [-] digits [. digits], its exponent applied; false for
// any other text or a value that is no text.
bool PlainDecimalText(uint16_t appType, const uint8_t* src, int64_t units, AnsiString& text);

// Whether application text has the form of a date, time or time stamp
// (digits with "-" or ":" between them): such text that is no valid date
// or time is 22007 rather than 22018.
bool DateTimeShapedText(uint16_t appType, const uint8_t* src, int64_t units);

// The bytes of a number of the type as the application's C type holds it;
// 0 for types that are no such number.
int32_t NumberBytes(uint16_t t);

// The structure SQL_C_BINARY data is read as for a date, time or time
// stamp SQL type (dtODBCDate, dtODBCTime, dtSQLTimeStamp), 0 for any other
// type; and the bytes that structure takes.
uint16_t TemporalStructOfSQLType(int16_t conciseType);
int32_t TemporalStructBytes(uint16_t structType);

// Whether application text holds a time alone ("12:34:56"), which as a time
// stamp is on the current date.
bool TimeOnlyText(uint16_t appType, const uint8_t* src, int64_t units);

// Sets the date fields of a time stamp structure to the current date.
void TodayAsDate(void* timeStamp);

// The fraction of a second that time-only text holds (12:30:00.25) into a
// time stamp structure read from it, whose parser leaves such a fraction
// out (it keeps one only after a date).
void TimeTextFraction(uint16_t appType, const uint8_t* src, int64_t units, void* timeStamp);

// A SQL_C_NUMERIC value with the precision and scale of its descriptor
// record where the application set them (SQLSetDescField, SQLSetDescRec),
// else with the structure's own (a precision of 0 takes the record's): a
// copy in `numeric`, which the answer points to.
const uint8_t* NumericWithDescScale(const uint8_t* src, const TAppDesc& a, TSQLNumericStruct& numeric);

// Whether UTF-16 text holds half of a surrogate pair on its own (no
// character: a value holding one is refused with 22018, never replaced).
bool HasUnpairedSurrogate(std::u16string_view text);

// Puts one value (or one piece of a value supplied at execution) of
// parameter `number` (1-based) of the current parameter row.
void PutParamValue(TODBCStatement& stmt, int32_t number, const void* data, int64_t length);

// Finds the next value the application must supply (state 3) or the next
// streamed output parameter (state 6); true with its token.
bool NextDataAtExecParam(TODBCStatement& stmt, void*& token);

// Reads parameter `number` (1-based) of the current parameter row into an
// application buffer: a streamed output parameter read by SQLGetData while
// output data is available, and the bound output parameters after an
// execution. Posts its diagnostics on the statement; `noData` is set when
// the whole value was already returned.
void GetParamData(TODBCStatement& stmt, int32_t number, int16_t targetType, void* target,
                  int64_t bufferLength, int64_t* lengthPtr, bool& noData);

// Whether a C double (dtFloat) or float (dtSingle) at src is a number: NaN
// and the infinities are no value of any number column.
bool FloatValueIsFinite(uint16_t internalType, const void* src);

// The bytes of a BIT(n) column described as SQL_BIGINT with a column size
// of n bits (21 to 64: more bits than an unsigned BIGINT has digits), which
// it takes and gives the most significant first; 0 for any other size.
int32_t BitStringBytes(int64_t columnSize);

// A result column as a parameter describing it: its SQL type with its
// precision and scale (DECIMAL) or length, and the record type that holds
// its values (0: the SQL type's own), whose range is the column's.
struct TColumnAsParam {
  int16_t ConciseType = 0;
  int16_t Precision = 0;
  int16_t Scale = 0;
  int64_t Length = 0;
  uint16_t RecordType = 0;
};

// An application value (`units` of text or bytes, 0 for other C types) as
// a parameter of the column's description receives it: the parameters'
// own conversion and checks, so that a positioned write stores what an
// INSERT with that parameter stores. Diagnostics carry row `row` (0-based)
// and column `number`; false when the value cannot be written.
// `sentType`, when given, receives the type the value goes to the server in.
bool ParamValueOfColumn(TODBCStatement& s, TAppDesc& a, const TColumnAsParam& column, int64_t row, int32_t number,
                        const uint8_t* src, int64_t units, Variant& value, uint16_t* sentType = nullptr);

}  // namespace ombrix
