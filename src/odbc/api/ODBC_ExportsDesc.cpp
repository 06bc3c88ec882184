// The exported descriptor functions and the result-column descriptions
// (SQLDescribeColW, SQLColAttributeW). The bodies are in
// ODBC_DescriptorFields.cpp and ODBC_DescribeCol.cpp.
#include "odbc/api/ODBC_DescriptorFields.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"

using namespace ombrix;
using namespace ombrix::odbcframe;

namespace {

// Routes the exported descriptor and column description calls to their bodies. OnDescriptor and
// OnStatement wrap a body in RunFrame for the matching handle type, so the body gets a typed
// object with the locks held and old diagnostics cleared. What the body returns becomes the
// SQLRETURN, unless it is FromErrorLevel, in which case the posted records decide. SQLCopyDesc
// bypasses these wrappers because it works on two handles and RunFrame takes one.
template <class F>
SQLRETURN OnDescriptor(SQLHDESC h, F&& work) {
  // The static_cast has no check of its own: it relies on RunFrame having accepted the handle as
  // htDescriptor, so the type named here and the cast must change together.
  return RunFrame(h, THandleType::htDescriptor,
                  [&](TODBCObject& obj) -> int { return work(static_cast<TODBCDescriptors&>(obj)); });
}

template <class F>
SQLRETURN OnStatement(SQLHSTMT h, F&& work) {
  // The same pairing holds here between htStatement and TODBCStatement.
  return RunFrame(h, THandleType::htStatement,
                  [&](TODBCObject& obj) -> int { return work(static_cast<TODBCStatement&>(obj)); });
}

}  // namespace

extern "C" {

SQLRETURN SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLWCHAR* ColumnName,
                          SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr,
                          SQLSMALLINT* DataTypePtr, SQLULEN* ColumnSizePtr,
                          SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
  // Capturing the arguments by reference works because RunFrame calls the lambda before it
  // returns.
  return OnStatement(StatementHandle, [&](TODBCStatement& stmt) {
    return DescribeCol(stmt, ColumnNumber, ColumnName, BufferLength, NameLengthPtr, DataTypePtr,
                       ColumnSizePtr, DecimalDigitsPtr, NullablePtr);
  });
}

// This function and SQLDescribeColW take a statement handle, not a descriptor, although they
// report on columns. In ODBC, BufferLength here counts bytes, whereas SQLDescribeColW counts
// characters.
SQLRETURN SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                           SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                           SQLLEN* NumericAttributePtr) {
  return OnStatement(StatementHandle, [&](TODBCStatement& stmt) {
    return ColAttribute(stmt, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                        StringLengthPtr, NumericAttributePtr);
  });
}

SQLRETURN SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                           SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                           SQLINTEGER* StringLengthPtr) {
  return OnDescriptor(DescriptorHandle, [&](TODBCDescriptors& d) {
    return GetDescField(d, RecNumber, FieldIdentifier, ValuePtr, BufferLength, StringLengthPtr);
  });
}

SQLRETURN SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                           SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr, SQLINTEGER BufferLength) {
  return OnDescriptor(DescriptorHandle, [&](TODBCDescriptors& d) {
    return SetDescField(d, RecNumber, FieldIdentifier, ValuePtr, BufferLength);
  });
}

// BufferLength counts the characters of Name, unlike the byte count in SQLGetDescFieldW.
SQLRETURN SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLWCHAR* Name,
                         SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr, SQLSMALLINT* TypePtr,
                         SQLSMALLINT* SubTypePtr, SQLLEN* LengthPtr, SQLSMALLINT* PrecisionPtr,
                         SQLSMALLINT* ScalePtr, SQLSMALLINT* NullablePtr) {
  return OnDescriptor(DescriptorHandle, [&](TODBCDescriptors& d) {
    return GetDescRec(d, RecNumber, Name, BufferLength, StringLengthPtr, TypePtr, SubTypePtr,
                      LengthPtr, PrecisionPtr, ScalePtr, NullablePtr);
  });
}

// There is no wide or ANSI pair because no argument is text. StringLengthPtr is a bound address
// for data lengths here, not an output for a name's length as in SQLGetDescRecW, so it must stay
// valid while the binding is used.
SQLRETURN SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                        SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                        SQLPOINTER DataPtr, SQLLEN* StringLengthPtr, SQLLEN* IndicatorPtr) {
  return OnDescriptor(DescriptorHandle, [&](TODBCDescriptors& d) {
    return SetDescRec(d, RecNumber, Type, SubType, Length, Precision, Scale, DataPtr,
                      StringLengthPtr, IndicatorPtr);
  });
}

SQLRETURN SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  return CopyDesc(SourceDescHandle, TargetDescHandle);
}

}  // extern "C"
