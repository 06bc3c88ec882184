// The exported parameter functions: SQLBindParameter, SQLDescribeParam and
// data at execution (SQLParamData, SQLPutData).
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/api/ODBC_Params.h"

using namespace ombrix;
using namespace ombrix::odbcframe;

namespace {

// The cast is unchecked: it holds only because each caller asks RunFrame for an htStatement
// handle.
TODBCStatement& AsStatement(TODBCObject& obj) { return static_cast<TODBCStatement&>(obj); }

}  // namespace

extern "C" {

SQLRETURN SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT* dataType,
                           SQLULEN* parameterSize, SQLSMALLINT* decimalDigits,
                           SQLSMALLINT* nullable) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) {
    TODBCStatement& s = AsStatement(obj);
    // When the statement is not admitted, DescribeParam is skipped and this function leaves the
    // output arguments untouched.
    if (AdmitStatement(s, TStatementFunction::sfDescribeParam))
      DescribeParam(s, number, dataType, parameterSize, decimalDigits, nullable);
    // The return code comes from the diagnostics posted on the statement, so the helpers above
    // report failure by posting, not by a result.
    return FromErrorLevel;
  });
}

SQLRETURN SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT ioType,
                           SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                           SQLSMALLINT decimalDigits, SQLPOINTER valuePtr, SQLLEN bufferLength,
                           SQLLEN* strLenOrInd) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) {
    // Under ODBC's deferred binding, valuePtr and strLenOrInd are read at execution, so the
    // application must keep both alive until then.
    BindParameter(AsStatement(obj), number, ioType, valueType, parameterType, columnSize,
                  decimalDigits, valuePtr, bufferLength, strLenOrInd);
    return FromErrorLevel;
  });
}

SQLRETURN SQLParamData(SQLHSTMT h, SQLPOINTER* valuePtrPtr) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) {
    TODBCStatement& s = AsStatement(obj);
    if (!AdmitStatement(s, TStatementFunction::sfParamData)) return FromErrorLevel;
    // The last value of an execution's data: the manager then asks for the
    // columns as after the execution itself.
    const bool execution =
        s.State() == TStatementState::ssNeedData || s.State() == TStatementState::ssParamDataComplete;
    // The state is sampled before this call because ParamData may move the statement on.
    const int result = ParamData(s, valuePtrPtr);
    // Data for a positioned operation (ssPosNeedData, ssPosDataComplete) leaves the flag false, so
    // no follow-up is awaited.
    if (execution) AwaitManagerFollowUp(s, TManagerFollowUp::mfNumResultCols);
    // ParamData's own answer is returned because SQL_NEED_DATA is no error level that diagnostics
    // could yield.
    return result;
  });
}

SQLRETURN SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN strLenOrInd) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) {
    TODBCStatement& s = AsStatement(obj);
    if (AdmitStatement(s, TStatementFunction::sfPutData)) PutData(s, data, strLenOrInd);
    return FromErrorLevel;
  });
}

}  // extern "C"
