// The MySQL catalog queries of SQLProceduresW and SQLProcedureColumnsW:
// stored routines and their parameters from INFORMATION_SCHEMA.ROUTINES and
// PARAMETERS. Servers before 5 have no stored routines.
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "mysql/provider/MyClasses.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQLCatalogQuery.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXMetaData.h"

namespace ombrix {

using namespace mycatalog;

namespace {

const char SProceduresSQL50[] =
    "SELECT ROUTINE_SCHEMA AS PROCEDURE_CAT,NULL AS PROCEDURE_SCHEM,ROUTINE_NAME AS PROCEDURE_NAME,NULL AS "
    "NUM_INPUT_PARAMS,NULL AS NUM_OUTPUT_PARAMS,NULL AS NUM_RESULT_SETS,ROUTINE_COMMENT AS "
    "REMARKS,IF(ROUTINE_TYPE = 'FUNCTION', 2,IF(ROUTINE_TYPE= 'PROCEDURE', 1, 0)) AS PROCEDURE_TYPE FROM "
    "INFORMATION_SCHEMA.ROUTINES %s ORDER BY 1,3";

// One row per routine and parameter mode with the number of parameters of
// that mode; a procedure without parameters gives one row of mode 0. The
// parameters a procedure has are looked for in its own database and among
// procedures: a routine of the same name elsewhere, or a function of its
// name, does not hide it. A procedure's rows come before those of a
// function of the same name, each routine's rows together.
const char SProcedureParamCountsSQL[] =
    "(SELECT   SPECIFIC_SCHEMA,   SPECIFIC_NAME,   CASE WHEN PARAMETER_MODE = 'IN' THEN 1 WHEN "
    "PARAMETER_MODE = 'INOUT' THEN 2     WHEN PARAMETER_MODE = 'OUT' THEN 3 ELSE 0 END AS PARAMETER_MODE,  "
    "   IF(ROUTINE_TYPE = 'FUNCTION', 2, IF(ROUTINE_TYPE = 'PROCEDURE', 1, 0)) AS PROCEDURE_TYPE,   "
    "COUNT(ORDINAL_POSITION) AS PARAM_COUNT FROM   INFORMATION_SCHEMA.PARAMETERS %0:s GROUP BY   "
    "SPECIFIC_SCHEMA, SPECIFIC_NAME, PARAMETER_MODE, PROCEDURE_TYPE) UNION ALL (SELECT   IR.ROUTINE_SCHEMA "
    " AS PROCEDURE_SCHEM, IR.SPECIFIC_NAME AS PROCEDURE_NAME,   0 AS PARAMETER_MODE,   1 AS "
    "PROCEDURE_TYPE,   0 AS PARAM_COUNT FROM   INFORMATION_SCHEMA.ROUTINES IR LEFT JOIN    "
    "INFORMATION_SCHEMA.PARAMETERS IP ON    IR.SPECIFIC_NAME = IP.SPECIFIC_NAME AND IR.ROUTINE_SCHEMA = "
    "IP.SPECIFIC_SCHEMA AND IR.ROUTINE_TYPE = IP.ROUTINE_TYPE  WHERE   IP.SPECIFIC_NAME "
    "IS NULL AND IR.ROUTINE_TYPE = 'PROCEDURE' %1:s) ORDER BY 1,2,4,3 ";

// The comments of the routines the count query lists (NULL for none), with
// their procedure type. No query here writes an empty string literal: under
// sql_mode EMPTY_STRING_IS_NULL the server reads it as NULL.
const char SRoutineCommentsSQL[] =
    "SELECT ROUTINE_SCHEMA, SPECIFIC_NAME, IF(CHAR_LENGTH(ROUTINE_COMMENT) = 0, NULL, "
    "cast(LEFT(ROUTINE_COMMENT, 254) as char(254))) ROUTINE_COMMENT, IF(ROUTINE_TYPE = 'FUNCTION', 2, "
    "IF(ROUTINE_TYPE = 'PROCEDURE', 1, 0)) AS PROCEDURE_TYPE FROM INFORMATION_SCHEMA.ROUTINES %s";

// A procedure's parameters, then those of a function of the same name: each
// routine's in their order.
const char SProcedureColumnsSQL[] =
    "SELECT SPECIFIC_SCHEMA PROCEDURE_CAT, cast(NULL as char(1)) PROCEDURE_SCHEM, SPECIFIC_NAME "
    "PROCEDURE_NAME, IF(PARAMETER_NAME IS NULL, SPACE(0), PARAMETER_NAME) COLUMN_NAME, CASE WHEN PARAMETER_MODE "
    "IS NULL THEN 5 WHEN PARAMETER_MODE = 'IN' THEN 1 WHEN PARAMETER_MODE = 'INOUT' THEN 2 WHEN "
    "PARAMETER_MODE = 'OUT' THEN 4 ELSE 0 END AS COLUMN_TYPE, 0 DATA_TYPE, cast(DATA_TYPE as char(32)) "
    "TYPE_NAME, (IF(CHARACTER_MAXIMUM_LENGTH IS NULL, NUMERIC_PRECISION, CHARACTER_MAXIMUM_LENGTH) & "
    "2147483647) AS COLUMN_SIZE, 0 BUFFER_LENGTH, NUMERIC_SCALE DECIMAL_DIGITS, cast(NULL as signed) "
    "NUM_PREC_RADIX, 1 NULLABLE, cast(NULL as char(1)) REMARKS, cast(NULL as char(1)) COLUMN_DEF, 0 "
    "SQL_DATA_TYPE, cast(NULL as signed) SQL_DATETIME_SUB, (CHARACTER_OCTET_LENGTH & 2147483647) AS "
    "CHAR_OCTET_LENGTH, ORDINAL_POSITION, 'YES' IS_NULLABLE, DTD_IDENTIFIER DT FROM "
    "INFORMATION_SCHEMA.PARAMETERS %s ORDER BY 1,3,ROUTINE_TYPE DESC,ORDINAL_POSITION";

// Parameter modes of the count query.
constexpr int32_t kModeIn = 1;
constexpr int32_t kModeInOut = 2;
constexpr int32_t kModeOut = 3;

// One result row of SQLProceduresW, folded from the routine's mode rows.
struct TRoutineCounts {
  AnsiString Schema, Name;
  int32_t Inputs = 0, Outputs = 0, ResultSets = 0, Type = 0;

  void Start(int32_t mode, int32_t count) {
    Inputs = Outputs = ResultSets = 0;
    switch (mode) {
      case kModeIn: Inputs = count; break;
      case kModeInOut: Inputs = Outputs = count; break;
      case kModeOut: Outputs = count; break;
      // A function's return value, or a procedure without parameters.
      default: ResultSets = 1; break;
    }
  }
  void Add(int32_t mode, int32_t count) {
    switch (mode) {
      case kModeIn: Inputs = count; break;
      case kModeInOut:
        Inputs += count;
        Outputs = count;
        break;
      case kModeOut: Outputs += count; break;
      default: break;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- SQLProceduresW

void TODBCMySQLMetaData::GetProcedures(TODBCStatement& statement, const AnsiString& catalog,
                                       const AnsiString& /*schema*/, const AnsiString& procedure) {
  TCatalogQuery q(statement);
  if (q.Major < 5) {
    OpenEmptyProcedures(statement);
    return;
  }
  if (!q.VersionAtLeast(5, 3, 0)) {
    AnsiString where;
    q.AddEqual(where, "ROUTINE_SCHEMA", catalog);
    if (procedure != "%") q.AddPattern(where, "ROUTINE_NAME", procedure);
    if (!where.empty()) where = "WHERE " + where;
    q.ExecuteInStatement(FillFormat(SProceduresSQL50, {where}));
    FixProceduresFieldTypes(statement);
    return;
  }

  InitProceduresFields(statement);
  TDataHelper result(&statement.RecordSet());
  result.AllocBuffer();
  {
    AnsiString paramWhere, routineWhere;
    q.AddEqual(paramWhere, "SPECIFIC_SCHEMA", catalog);
    q.AddEqual(routineWhere, "IR.ROUTINE_SCHEMA", catalog);
    if (procedure != "%") {
      q.AddPattern(paramWhere, "SPECIFIC_NAME", procedure);
      q.AddPattern(routineWhere, "IR.SPECIFIC_NAME", procedure);
    }
    if (!paramWhere.empty()) paramWhere = "WHERE " + paramWhere;
    if (!routineWhere.empty()) routineWhere = " AND " + routineWhere;

    // REMARKS: the routine's comment, by schema, name and procedure type.
    std::map<std::tuple<AnsiString, AnsiString, int32_t>, Variant> comments;
    {
      AnsiString commentWhere;
      q.AddEqual(commentWhere, "ROUTINE_SCHEMA", catalog);
      if (procedure != "%") q.AddPattern(commentWhere, "SPECIFIC_NAME", procedure);
      if (!commentWhere.empty()) commentWhere = "WHERE " + commentWhere;
      std::unique_ptr<TNXRecordSet> rs = q.CreateSeparateRecordSet();
      rs->SetSQL(FillFormat(SRoutineCommentsSQL, {commentWhere}));
      rs->Open();
      TDataHelper rows(rs.get());
      rows.AllocBuffer();
      while (rows.NextRecord())
        comments[{RowText(rows.GetFieldValue(1)), RowText(rows.GetFieldValue(2)),
                  RowInt32(rows.GetFieldValue(4), "PROCEDURE_TYPE")}] = rows.GetFieldValue(3);
    }

    std::unique_ptr<TNXRecordSet> rs = q.CreateSeparateRecordSet();
    rs->SetSQL(FillFormat(SProcedureParamCountsSQL, {paramWhere, routineWhere}));
    rs->Open();
    TDataHelper rows(rs.get());
    rows.AllocBuffer();
    const int32_t schemaNo = ColumnNo(*rs, "SPECIFIC_SCHEMA");
    const int32_t nameNo = ColumnNo(*rs, "SPECIFIC_NAME");
    const int32_t modeNo = ColumnNo(*rs, "PARAMETER_MODE");
    const int32_t typeNo = ColumnNo(*rs, "PROCEDURE_TYPE");
    const int32_t countNo = ColumnNo(*rs, "PARAM_COUNT");

    TRoutineCounts current;
    auto append = [&] {
      if (current.Name.empty()) return;
      const auto comment = comments.find({current.Schema, current.Name, current.Type});
      AddProceduresRow(statement, result.RecordBuffer(), Variant(current.Schema), Variant::Null(), current.Name,
                       current.Inputs, current.Outputs, current.ResultSets, current.Type,
                       comment == comments.end() ? Variant::Null() : comment->second);
    };
    while (rows.NextRecord()) {
      const AnsiString schema = RowText(rows.GetFieldValue(schemaNo));
      const AnsiString name = RowText(rows.GetFieldValue(nameNo));
      const int32_t mode = RowInt32(rows.GetFieldValue(modeNo), "PARAMETER_MODE");
      const int32_t count = RowInt32(rows.GetFieldValue(countNo), "PARAM_COUNT");
      const int32_t type = RowInt32(rows.GetFieldValue(typeNo), "PROCEDURE_TYPE");
      // A procedure and a function of one name are two routines.
      if (schema != current.Schema || name != current.Name || type != current.Type) {
        append();
        current.Schema = schema;
        current.Name = name;
        current.Type = type;
        current.Start(mode, count);
      } else {
        current.Add(mode, count);
      }
    }
    append();
  }
  result.FreeBuffer();
  OpenResult(statement, AnsiString());
}

// ---------------------------------------------------------------- SQLProcedureColumnsW

void TODBCMySQLMetaData::GetProcedureColumns(TODBCStatement& statement, const AnsiString& catalog,
                                             const AnsiString& /*schema*/, const AnsiString& procedure,
                                             const AnsiString& column) {
  TCatalogQuery q(statement);
  if (q.Major < 5) {
    OpenEmptyProcedureColumns(statement);
  } else {
    AnsiString where;
    q.AddEqual(where, "SPECIFIC_SCHEMA", catalog);
    if (procedure != "%") q.AddPattern(where, "SPECIFIC_NAME", procedure);
    if (column != "%") q.AddPattern(where, "PARAMETER_NAME", column);
    if (!where.empty()) where = "WHERE " + where;
    q.ExecuteInStatement(FillFormat(SProcedureColumnsSQL, {where}));
  }
  FixProcedureColumnsFieldTypes(statement);
  DescribeColumnRow(statement);
}

}  // namespace ombrix
