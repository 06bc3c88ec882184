// The ANSI entry points beside the wide ones: each takes and gives text in
// the process locale's code set (UTF-8 where the locale names none, as C and
// POSIX), with lengths in bytes, and runs the wide function of the same name:
// its texts are converted into the application's wide width on the way in
// and back into the code set on the way out. Functions without text
// (SQLGetTypeInfo, the statement attributes) run the wide function as they
// are. Driver managers that find both forms hand an ANSI application's text
// to these, unconverted.
#pragma once

#include "odbc/api/ODBC_Exports.h"

extern "C" {

using ombrix::SQLCHAR;

// Declares the C entry points an ANSI application calls, named like the wide functions without
// their W: SQLTables stands beside SQLTablesW, with SQLCHAR* where that one has SQLWCHAR*.
// Statement and descriptor calls pass from the wide function into RunFrame, which checks the
// handle, takes the locks and normally clears old diagnostics before the work runs. Entry points
// such as SQLFetch, SQLBindCol and SQLSetDescRec take no text arguments and so have no second form
// here. ConfigDSN stands apart: it answers BOOL instead of SQLRETURN and takes no lengths, so its
// attribute list must end with an empty string after the last pair.
OMBRIX_ODBC_EXPORT BOOL ConfigDSN(SQLHWND hwndParent, WORD fRequest, const char* lpszDriver,
                                  const char* lpszAttributes);
// Each length belongs to the text just before it and is a byte count or SQL_NTS for a text that
// ends at its NUL. A count of characters would cut a user name or password that has multi-byte
// characters.
OMBRIX_ODBC_EXPORT SQLRETURN SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                                        SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                        SQLSMALLINT NameLength3);
// StringLength2Ptr reports the whole length of the completed string, without its terminator, even
// when the buffer was too small. A value of BufferLength or more therefore tells the application
// that its copy was cut.
OMBRIX_ODBC_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                              SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                              SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                              SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion);
// Sqlstate has no length argument: the application must give room for 6 bytes, the five characters
// of the state and a NUL. BufferLength covers MessageText alone. Records have to be read before
// the next ordinary call on the same handle, because RunFrame clears them when that call starts.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                           SQLCHAR* Sqlstate, SQLINTEGER* NativeErrorPtr, SQLCHAR* MessageText,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr);
// DiagInfoPtr receives text or a number depending on DiagIdentifier, so only the character fields
// may go through the code set conversion. Converting a numeric field would write over the
// application's integer with text.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr);
// Attribute decides what ValuePtr points to. BufferLength and StringLengthPtr matter for character
// attributes such as the current catalog, while an integer attribute has a fixed size.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr);
// For an integer attribute the value travels in the pointer argument itself, so ValuePtr must not
// be dereferenced or converted before Attribute is known to name a text.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                               SQLINTEGER StringLength);
// GetInfoAnswer is the shared body of both forms, and this one hands it a TAnsiAnswers. Text is
// then cut only at a whole character, with its full byte length reported and 01004 posted, and
// name limits are given in bytes. With 3 bytes for each name character, for example, a limit of
// 128 characters would be told as 384.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                                        SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr);
// Lengths are SQLINTEGER here, as in SQLPrepare, so a statement can be longer than the 32767 bytes
// that the SQLSMALLINT lengths of the name arguments can express.
OMBRIX_ODBC_EXPORT SQLRETURN SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                          SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                          SQLINTEGER* TextLength2Ptr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType);
// The fourth text is a list of table types and not a name, so it can hold several values separated
// by commas.
OMBRIX_ODBC_EXPORT SQLRETURN SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                       SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                       SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4);
OMBRIX_ODBC_EXPORT SQLRETURN SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                        SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                        SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4);
OMBRIX_ODBC_EXPORT SQLRETURN SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                 SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                 SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                 SQLCHAR* ColumnName, SQLSMALLINT NameLength4);
OMBRIX_ODBC_EXPORT SQLRETURN SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                                SQLCHAR* TableName, SQLSMALLINT NameLength3);
OMBRIX_ODBC_EXPORT SQLRETURN SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                            SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                            SQLSMALLINT NameLength3);
// The primary key table's three names come first and the foreign key table's three second. All six
// pairs have the same types, so swapping the groups when passing them on would compile and ask the
// opposite question.
OMBRIX_ODBC_EXPORT SQLRETURN SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                            SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                            SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                            SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                            SQLSMALLINT NameLength6);
// IdentifierType, Scope and Nullable are numeric codes and pass through unchanged; only the three
// names between them are text.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                               SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                               SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                               SQLUSMALLINT Scope, SQLUSMALLINT Nullable);
OMBRIX_ODBC_EXPORT SQLRETURN SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                           SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                           SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved);
OMBRIX_ODBC_EXPORT SQLRETURN SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                           SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                           SQLSMALLINT NameLength3);
// NameLength4 goes with ColumnName, which here names a parameter or result column of the
// procedure.
OMBRIX_ODBC_EXPORT SQLRETURN SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                 SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                 SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                                 SQLCHAR* ColumnName, SQLSMALLINT NameLength4);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                            SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                                            SQLINTEGER StringLength);
// TextLength counts bytes or is SQL_NTS. The frame header's StatementEndsAtNul accepts a length
// that includes the terminator: "SELECT 1" given as 9 has its NUL at index 8 with nothing after
// it, so the text ends there. A NUL followed by other text makes it answer false.
OMBRIX_ODBC_EXPORT SQLRETURN SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength);
OMBRIX_ODBC_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength);
// Only the column name is text; the other outputs are numbers. The name's length is in bytes, so
// in UTF-8 a column called "Größe" reports 7 for its 5 characters and needs a buffer of 8 with the
// terminator.
OMBRIX_ODBC_EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr,
                                            SQLSMALLINT* DataTypePtr, SQLULEN* ColumnSizePtr,
                                            SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr);
// FieldIdentifier chooses the output: character fields go to CharacterAttributePtr with their
// length in StringLengthPtr, numeric ones to NumericAttributePtr, which needs no conversion.
OMBRIX_ODBC_EXPORT SQLRETURN SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                             SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                             SQLLEN* NumericAttributePtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT BufferLength,
                                              SQLSMALLINT* NameLengthPtr);
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength);
// Descriptor fields can be text, integers or stored addresses, so FieldIdentifier must be looked
// at before ValuePtr is treated as a text buffer.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                             SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr);
// As with connection attributes, a non-text value can be the pointer argument itself, and
// BufferLength is a byte count only where the field is text.
OMBRIX_ODBC_EXPORT SQLRETURN SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER ValuePtr,
                                             SQLINTEGER BufferLength);
// StringLengthPtr reports the length of Name, while LengthPtr reports the descriptor record's data
// length. The two are easily confused, and only the first follows the code set.
OMBRIX_ODBC_EXPORT SQLRETURN SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                           SQLSMALLINT* TypePtr, SQLSMALLINT* SubTypePtr, SQLLEN* LengthPtr,
                                           SQLSMALLINT* PrecisionPtr, SQLSMALLINT* ScalePtr,
                                           SQLSMALLINT* NullablePtr);

}  // extern "C"
