// The statement class of MySQL connections: the MySQL record-set options,
// "p1", "p2" ... as parameter names of rebuilt procedure calls, bracket
// names as backquoted names, which texts are prepared on the server before
// they run, fetched NULL character values blanked, and the {call} rebuild
// with the parameters' directions.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"

namespace ombrix {

class TMySQLCommand;

// MySQL record-set and command options the statement sets.
namespace myodbcprops {
constexpr int32_t prOpenNext = 43;
constexpr int32_t prTinyInt1AsBoolean = 1007;
constexpr int32_t prKillOnClose = 1008;
constexpr int32_t prBinaryColumnsAsString = 1021;
}  // namespace myodbcprops

class TODBCMySQLStatement : public TODBCStatement {
public:
  explicit TODBCMySQLStatement(THandleRef connection);
  ~TODBCMySQLStatement() override;

  void Initialize() override;
  bool SupportsBracketIdentifiers() override { return true; }
  AnsiString GetParamPlaceholderName(int32_t number) override;
  void InitRecordSetOptions() override;
  std::unique_ptr<TNXRecordSet> CreateRecordSet() override;
  void BeforePrepare() override;
  void StopAnswer() override;
  void ApplyCursorOptions() override;
  // A text of the driver's own is described without searching it for the
  // tables' aliases, and changes no character set.
  void SetRecordSetSQL(const AnsiString& text) override;
  bool DeferPrepare() override { return true; }
  bool NeedsPrepareBeforeExecute() override;
  void AfterExecute() override;
  bool HasMoreResults() override;
  void NextResult() override;
  // A multi-row INSERT, or a text of statements for the others.
  bool SupportsParamBatches() const override { return true; }
  // START TRANSACTION, BEGIN, XA, COMMIT, ROLLBACK, SET TRANSACTION or a SET
  // of autocommit in any of the text's statements.
  bool ControlsTransaction(bool& Starts) override;
  void BindCommandParams() override;
  void PutParamValues() override;
  void ConvertParamSet() override;
  void ExecuteStatement() override;
  void GetOutputParams() override;
  // Positioned operations write rows back through the MySQL generator.
  std::shared_ptr<TRKSQLGenerator> CreateSQLGenerator() override;
  // The unique keys of the updating table as the server lists them (SHOW
  // INDEX); a key with a column the result does not hold is left out.
  std::vector<std::vector<TNXFieldDesc*>> PositionedRowKeys() override;

  // The current {call} text carries output parameters as user variables.
  bool UsesOutVariables = false;

protected:
  // SQL_ATTR_MAX_ROWS as the command's row limit (none for a catalog
  // function's queries).
  void ApplySelectLimit(TMySQLCommand& cmd);
  // Whether the server announced another result after the current one (the
  // MySQL record set's answer; none for another record set).
  virtual bool NextResultAnnounced();
  // The results of a batch that have only a row count, still to be shown
  // (SQLMoreResults), and whether the execution's result set waits behind
  // them.
  std::deque<int64_t> FPendingCounts;
  bool FHeldCursor = false;

private:
  // Rebuilds a {call} with the parameters' directions and gives it to the
  // record set without parsing it again.
  void RebuildCall();
  // The start of the names of this statement's output variables, unique
  // among the statements of the connection.
  AnsiString OutVariableTag();
  // The statement of the rebuilt call that the record set runs.
  const TCallStatement* MainCallStatement() const;
  // A record set of its own for the statements around the call (the SET of
  // input-output values and the SELECT that reads the output variables).
  TNXRecordSet& CallHelper();
  // Runs the SET of input-output values of the current parameter row.
  void SetInOutVariables();
  // Reads the output variables into the command parameters.
  void ReadOutVariables();
  // The call's markers take the parameters of their numbers: the command's
  // parameters are put in marker order while the call runs, and back after.
  void OrderParamsForCall();
  void RestoreParamOrder();

  TMySQLCallRewrite FCall;
  std::unique_ptr<TNXRecordSet> FCallHelper;
  std::vector<TParamDesc*> FParamOrder;
  bool FParamsReordered = false;
  // The procedure returned a result set: its output values are read when
  // its results end.
  bool FOutValuesPending = false;
  // The number in this statement's variable names (0: none taken yet).
  int32_t FVariableSlot = 0;
  // The last text found not to change the character set, and the lexer it
  // was read with: executing it again reads it no more.
  AnsiString FCharsetCheckedSQL;
  TSQLParserClass FCharsetCheckedParser = nullptr;
};

const TODBCStatementClass& MySQLStatementClass();

}  // namespace ombrix
