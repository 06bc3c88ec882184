// The 59 functions the driver library exports with wide-character strings:
// the ODBC 3.x call interface, plus the installer entry ConfigDSNW (the ANSI
// functions beside them: ODBC_ExportsAnsi.h).
#pragma once

#include "odbc/api/ODBC_Consts.h"

// Default visibility keeps a symbol in the library's dynamic table even when the rest is built
// with hidden visibility. A driver manager looks these functions up by name at run time, so one
// declared without the macro could vanish from such a build.
#define OMBRIX_ODBC_EXPORT __attribute__((visibility("default")))

extern "C" {

using ombrix::BOOL;
using ombrix::SQLHANDLE;
using ombrix::SQLHDBC;
using ombrix::SQLHDESC;
using ombrix::SQLHENV;
using ombrix::SQLHSTMT;
using ombrix::SQLHWND;
using ombrix::SQLINTEGER;
using ombrix::SQLLEN;
using ombrix::SQLPOINTER;
using ombrix::SQLRETURN;
using ombrix::SQLSETPOSIROW;
using ombrix::SQLSMALLINT;
using ombrix::SQLULEN;
using ombrix::SQLUSMALLINT;
using ombrix::SQLWCHAR;
using ombrix::WORD;

// The ODBC installer calls this one, and its BOOL result reads the opposite way to SQLRETURN: zero
// is failure here, while SQL_SUCCESS is zero elsewhere. lpszAttributes is a run of null-ended
// pairs closed by an extra null, so an ordinary string length stops after the first pair.
OMBRIX_ODBC_EXPORT BOOL ConfigDSNW(SQLHWND hwndParent, WORD fRequest, const SQLWCHAR* lpszDriver,
                                   const SQLWCHAR* lpszAttributes);

// HandleType decides what InputHandle must be: a null handle for an environment, an environment
// for a connection, a connection for a statement or descriptor.
OMBRIX_ODBC_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                            SQLHANDLE* OutputHandlePtr);
// Handles go in reverse order of allocation: a connection must be disconnected before it is freed,
// and an environment must have no connections left.
OMBRIX_ODBC_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                           SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                           SQLINTEGER* StringLengthPtr);
// Integer attributes travel in ValuePtr itself rather than behind it. SQL_OV_ODBC3, for instance,
// arrives as the pointer value 3, and dereferencing it would read address 3.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                           SQLPOINTER ValuePtr, SQLINTEGER StringLength);

// The name lengths count characters, not bytes, and SQL_NTS (-3) means the string ends at its
// null. "Sales" is therefore 5 whatever the width of SQLWCHAR.
OMBRIX_ODBC_EXPORT SQLRETURN SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR* ServerName,
                                         SQLSMALLINT NameLength1, SQLWCHAR* UserName,
                                         SQLSMALLINT NameLength2, SQLWCHAR* Authentication,
                                         SQLSMALLINT NameLength3);
// BufferLength and *StringLength2Ptr count characters, and the latter reports the full length
// without the null. A 40-character result in a 32-character buffer gives 31 characters plus the
// null, reports 40 and returns SQL_SUCCESS_WITH_INFO.
OMBRIX_ODBC_EXPORT SQLRETURN SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                               SQLWCHAR* InConnectionString,
                                               SQLSMALLINT StringLength1,
                                               SQLWCHAR* OutConnectionString,
                                               SQLSMALLINT BufferLength,
                                               SQLSMALLINT* StringLength2Ptr,
                                               SQLUSMALLINT DriverCompletion);
// Ends the session but leaves the connection handle allocated, so it can connect again or go to
// SQLFreeHandle. Statements allocated on the connection do not survive it.
OMBRIX_ODBC_EXPORT SQLRETURN SQLDisconnect(SQLHDBC ConnectionHandle);

// Records count from 1, and callers step upward until SQL_NO_DATA. Sqlstate needs room for 6
// characters, five plus the null. Reading must not post diagnostics of its own, or it would
// disturb the records being read.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                            SQLSMALLINT RecNumber, SQLWCHAR* Sqlstate,
                                            SQLINTEGER* NativeErrorPtr, SQLWCHAR* MessageText,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr);
// RecNumber 0 goes with header fields, 1 and up with records. Lengths of string fields are in
// bytes here, unlike the character counts of SQLGetDiagRecW.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                              SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                                              SQLPOINTER DiagInfoPtr, SQLSMALLINT BufferLength,
                                              SQLSMALLINT* StringLengthPtr);

// FunctionId also sets how much is written: one value for a single function, but a 250-element
// bitmap for SQL_API_ODBC3_ALL_FUNCTIONS. There, function 1001 (SQLAllocHandle) is bit 9 of
// element 62, since 1001 = 62 * 16 + 9.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                             SQLUSMALLINT* SupportedPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                                SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                                SQLINTEGER* StringLengthPtr);
// ValuePtr holds either an integer or a string address, depending on Attribute. SQL_AUTOCOMMIT_OFF
// is 0, so a null ValuePtr can be a valid setting. String lengths are in bytes.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                                SQLPOINTER ValuePtr, SQLINTEGER StringLength);
// An environment handle applies the commit or rollback to its connections, a connection handle to
// that one alone.
OMBRIX_ODBC_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                        SQLSMALLINT CompletionType);
// InfoType fixes whether a string, a 16-bit or a 32-bit value is written. The wrong width would
// overrun the caller's variable or leave part of it unset. String lengths are in bytes.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                                         SQLPOINTER InfoValuePtr, SQLSMALLINT BufferLength,
                                         SQLSMALLINT* StringLengthPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR* InStatementText,
                                           SQLINTEGER TextLength1, SQLWCHAR* OutStatementText,
                                           SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr);

OMBRIX_ODBC_EXPORT SQLRETURN SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType);
// Like the other catalog calls, this opens a result set on the statement that is read with the
// ordinary fetch functions. A null name means no restriction, whereas an empty catalog or schema
// name selects tables that have none, so the two must stay distinct.
OMBRIX_ODBC_EXPORT SQLRETURN SQLTablesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                        SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                        SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                        SQLSMALLINT NameLength3, SQLWCHAR* TableType,
                                        SQLSMALLINT NameLength4);
// Schema, table and column names are search patterns, but the catalog name is not. Since _ matches
// any one character, MY_TAB also finds MYXTAB unless it is escaped or SQL_ATTR_METADATA_ID is on.
OMBRIX_ODBC_EXPORT SQLRETURN SQLColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                         SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                         SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                         SQLSMALLINT NameLength3, SQLWCHAR* ColumnName,
                                         SQLSMALLINT NameLength4);
OMBRIX_ODBC_EXPORT SQLRETURN SQLColumnPrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                  SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                  SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                                  SQLSMALLINT NameLength3, SQLWCHAR* ColumnName,
                                                  SQLSMALLINT NameLength4);
OMBRIX_ODBC_EXPORT SQLRETURN SQLTablePrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                 SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                 SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                                 SQLSMALLINT NameLength3);
// TableName is required and taken literally, not as a pattern. A composite key yields one row per
// column, numbered from 1.
OMBRIX_ODBC_EXPORT SQLRETURN SQLPrimaryKeysW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                             SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                             SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                             SQLSMALLINT NameLength3);
// The table names supplied choose the question. The PK table alone lists foreign keys that refer
// to it, the FK table alone lists its own foreign keys, and both together list the keys linking
// the two. At least one is required.
OMBRIX_ODBC_EXPORT SQLRETURN SQLForeignKeysW(SQLHSTMT StatementHandle, SQLWCHAR* PKCatalogName,
                                             SQLSMALLINT NameLength1, SQLWCHAR* PKSchemaName,
                                             SQLSMALLINT NameLength2, SQLWCHAR* PKTableName,
                                             SQLSMALLINT NameLength3, SQLWCHAR* FKCatalogName,
                                             SQLSMALLINT NameLength4, SQLWCHAR* FKSchemaName,
                                             SQLSMALLINT NameLength5, SQLWCHAR* FKTableName,
                                             SQLSMALLINT NameLength6);
OMBRIX_ODBC_EXPORT SQLRETURN SQLSpecialColumnsW(SQLHSTMT StatementHandle,
                                                SQLUSMALLINT IdentifierType, SQLWCHAR* CatalogName,
                                                SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                                SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                                SQLUSMALLINT Nullable);
// Despite its name, Reserved carries a choice: SQL_ENSURE asks for current statistics, SQL_QUICK
// only for those readily available.
OMBRIX_ODBC_EXPORT SQLRETURN SQLStatisticsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                            SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                            SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                            SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                            SQLUSMALLINT Reserved);
OMBRIX_ODBC_EXPORT SQLRETURN SQLProceduresW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                            SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                            SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                            SQLSMALLINT NameLength3);
OMBRIX_ODBC_EXPORT SQLRETURN SQLProcedureColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                  SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                  SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                                  SQLSMALLINT NameLength3, SQLWCHAR* ColumnName,
                                                  SQLSMALLINT NameLength4);

OMBRIX_ODBC_EXPORT SQLRETURN SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                             SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
                                             SQLINTEGER* StringLengthPtr);
// Some attributes are addresses kept for later, such as SQL_ATTR_ROWS_FETCHED_PTR, which each
// fetch writes through. The caller's variable must outlive those fetches. Integer values again sit
// in ValuePtr itself.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                             SQLPOINTER ValuePtr, SQLINTEGER StringLength);
OMBRIX_ODBC_EXPORT SQLRETURN SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText,
                                         SQLINTEGER TextLength);
// Runs the statement from SQLPrepareW with the values the bound buffers hold now, so it can be
// repeated with new data. SQL_NEED_DATA means parameters are still to be sent through SQLParamData
// and SQLPutData.
OMBRIX_ODBC_EXPORT SQLRETURN SQLExecute(SQLHSTMT StatementHandle);
OMBRIX_ODBC_EXPORT SQLRETURN SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText,
                                            SQLINTEGER TextLength);
OMBRIX_ODBC_EXPORT SQLRETURN SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                              SQLSMALLINT* DataTypePtr, SQLULEN* ParameterSizePtr,
                                              SQLSMALLINT* DecimalDigitsPtr,
                                              SQLSMALLINT* NullablePtr);
// The buffers are read at execution, not here, so they must stay valid until then.
// SQL_LEN_DATA_AT_EXEC in the indicator defers the value: a length of 5000 is stored as -5100
// (-5000 - 100), and ParameterValuePtr then serves as a token for the caller.
OMBRIX_ODBC_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT StatementHandle,
                                              SQLUSMALLINT ParameterNumber,
                                              SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                              SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                              SQLSMALLINT DecimalDigits,
                                              SQLPOINTER ParameterValuePtr, SQLLEN BufferLength,
                                              SQLLEN* StrLen_or_IndPtr);
// Hands back the ParameterValuePtr token of the next parameter that needs data. The caller
// alternates this with SQLPutData, and the call after the last parameter runs the statement.
OMBRIX_ODBC_EXPORT SQLRETURN SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* ValuePtrPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr,
                                        SQLLEN StrLen_or_Ind);
OMBRIX_ODBC_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT StatementHandle,
                                              SQLSMALLINT* ColumnCountPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT StatementHandle);
// May arrive from another thread while a call on the same statement is still running.
OMBRIX_ODBC_EXPORT SQLRETURN SQLCancel(SQLHSTMT StatementHandle);
// Reports an error when no cursor is open, whereas SQLFreeStmt with SQL_CLOSE accepts that case.
OMBRIX_ODBC_EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT StatementHandle);
// SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS each undo one thing and keep the handle and any
// prepared statement usable.
OMBRIX_ODBC_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option);

OMBRIX_ODBC_EXPORT SQLRETURN SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                             SQLWCHAR* ColumnName, SQLSMALLINT BufferLength,
                                             SQLSMALLINT* NameLengthPtr, SQLSMALLINT* DataTypePtr,
                                             SQLULEN* ColumnSizePtr,
                                             SQLSMALLINT* DecimalDigitsPtr,
                                             SQLSMALLINT* NullablePtr);
// FieldIdentifier decides which output is filled, the character buffer or *NumericAttributePtr.
// BufferLength is in bytes, while SQLDescribeColW counts characters.
OMBRIX_ODBC_EXPORT SQLRETURN SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                              SQLUSMALLINT FieldIdentifier,
                                              SQLPOINTER CharacterAttributePtr,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                              SQLLEN* NumericAttributePtr);
// Only records the addresses, which later fetches write through, so they must stay valid until
// unbound. A null TargetValuePtr unbinds the column's data buffer.
OMBRIX_ODBC_EXPORT SQLRETURN SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                        SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr,
                                        SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLFetch(SQLHSTMT StatementHandle);
OMBRIX_ODBC_EXPORT SQLRETURN SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                            SQLLEN FetchOffset);
// Takes its row count and status array as arguments instead of statement attributes. It cannot be
// mixed with SQLFetch or SQLFetchScroll on one open cursor.
OMBRIX_ODBC_EXPORT SQLRETURN SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation,
                                              SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                                              SQLUSMALLINT* RowStatusArray);
// Repeated calls return a long value in pieces. With 2-byte characters and a 10-byte buffer, 10
// characters arrive as 4, 4 and 2, the indicator shows 20, 12 and 4 bytes remaining before each
// piece, and the next call gives SQL_NO_DATA.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                        SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr,
                                        SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr);
// RowNumber counts from 1 within the current rowset, and 0 applies the operation to the whole
// rowset.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber,
                                       SQLUSMALLINT Operation, SQLUSMALLINT LockType);
OMBRIX_ODBC_EXPORT SQLRETURN SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                               SQLSMALLINT NameLength);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                              SQLINTEGER BufferLength);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLWCHAR* Name, SQLSMALLINT BufferLength,
                                            SQLSMALLINT* StringLengthPtr, SQLSMALLINT* TypePtr,
                                            SQLSMALLINT* SubTypePtr, SQLLEN* LengthPtr,
                                            SQLSMALLINT* PrecisionPtr, SQLSMALLINT* ScalePtr,
                                            SQLSMALLINT* NullablePtr);
// Sets several fields of one record together. DataPtr and the two length pointers are stored as
// addresses for later use, so their targets must outlive the binding.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                           SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                                           SQLSMALLINT Precision, SQLSMALLINT Scale,
                                           SQLPOINTER DataPtr, SQLLEN* StringLengthPtr,
                                           SQLLEN* IndicatorPtr);
// Copies field values, including bound addresses but not the data behind them, so both descriptors
// then point at the same buffers. An implementation row descriptor cannot be the target.
OMBRIX_ODBC_EXPORT SQLRETURN SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle);

}  // extern "C"
