// The catalog object and the catalog functions on the statement-test
// connection, with a small catalog class that records what its catalog
// operations receive: the type table and SQLGetTypeInfoW, the result
// layouts and appenders, the argument rules of the exported functions and
// the normalisation of the entry procedures.
#include <gtest/gtest.h>
#include <locale.h>

#include <map>
#include <string>
#include <vector>

#include "odbc/api/ODBC_ColumnRules.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_ConnectionString.h"
#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/api/StatementTestSupport.h"
#include "odbc/api/TestSupport.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::FirstState;
using test::Stmt;

// Stands both for an argument the application did not pass and for a SQL NULL cell, so a Null
// Variant and an empty text must stay distinct wherever it is used.
const Variant Null = Variant::Null();

// Puts a bare comma between elements, so an empty element stays visible: {"A", "", "B"} gives
// "A,,B". An empty list and a list holding one empty text both give an empty string, so the
// recorded calls cannot tell those two apart.
std::string Join(const std::vector<AnsiString>& list) {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + list[i];
  return s;
}

// Records every catalog operation with its arguments as one text.
class TTestMetaData : public TODBCMetaData {
public:
  using TODBCMetaData::TODBCMetaData;

  // The base call comes first because it puts the UNKNOWN row at index 0. The tests address the
  // rows by position, so the order here is fixed: int 1, mediumint 2, year 3, nchar 4, char 5,
  // date 6, datetime 7.
  void InitTypeInfo() override {
    TODBCMetaData::InitTypeInfo();
    // Short form: the column size, radix and verbose type are not given but computed from the SQL
    // type. The list in braces holds the internal types that FindTypeInfo matches against this
    // row.
    AddTypeInfo("int", 4, Null, Null, Null, 1, 0, 3, Variant(0), Variant(0), Variant(0), Variant(0), Variant(0),
                Null, {9});
    // Shares SQL type 4 with int on purpose, so that a type has a first row and a later one that
    // only its internal type 101 can select.
    AddTypeInfo("mediumint", 4, Null, Null, Null, 1, 0, 3, Variant(0), Variant(0), Variant(0), Variant(0),
                Variant(0), Null, {101});
    AddTypeInfo("year", 5, Null, Null, Null, 1, 0, 3, Null, Variant(0), Null, Null, Null, Null, {103, 104});
    // Full form: every field is passed and stored as given, so the Null column size stays Null. It
    // comes before char, which makes it the fallback row of type 1 when no size matches.
    AddTypeInfo("nchar", 1, Null, Variant("'"), Variant("'"), Variant("length"), 1, 0, 3, Null, Variant(0), Null,
                "national char", Null, Null, Variant(1), Null, Null, Null);
    AddTypeInfo("char", 1, Variant(255), Variant("'"), Variant("'"), Variant("length"), 1, 0, 3, Null,
                Variant(0), Null, "char", Null, Null, Variant(1), Null, Null, Null);
    AddTypeInfo("date", 91, Variant("'"), Variant("'"), Null, 1, 0, 3, Null, Variant(0), Null, Null, Null, Null);
    // The ODBC 3 codes 91 and 93 are passed whatever the version; on a connection made under ODBC
    // 2 the table holds 9 and 11 instead.
    AddTypeInfo("datetime", 93, Variant("'"), Variant("'"), Null, 1, 0, 3, Null, Variant(0), Null, Null, Null,
                Null, {23});
  }
  // Three types, so that a row limit of 2 visibly cuts the list, and one with a blank inside its
  // name.
  void GetSupportedTableTypes(std::vector<AnsiString>& types) override { types = {"TABLE", "VIEW", "SYSTEM VIEW"}; }
  // Hands the base the query for the catalog list. The field index is zero-based, so the catalog
  // name is read from the first field of the query's rows.
  void GetCatalogsSQL(AnsiString& sql, AnsiString& sortFields, int32_t& fieldIndex) override {
    sql = CatalogsSQL;
    sortFields.clear();
    fieldIndex = 0;
  }
  // Records and then runs the base operation, so that the tests can check the base's own list: the
  // current catalog, the placeholder or the rows of CatalogsSQL.
  void GetCatalogs(TODBCStatement& s) override {
    Calls.push_back("GetCatalogs");
    TODBCMetaData::GetCatalogs(s);
  }
  void GetSchemas(TODBCStatement& s) override {
    Calls.push_back("GetSchemas");
    TODBCMetaData::GetSchemas(s);
  }
  // The names arrive here already normalised by ExecTables, and the record shows them in that
  // state. The catalog is also written into each row, which lets a test see a placeholder catalog
  // reach the application.
  void GetTables(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& t,
                 const std::vector<AnsiString>& types) override {
    Calls.push_back("GetTables " + c + "|" + sc + "|" + t + "|" + Join(types));
    // One row per type, so that placeholders and limits have rows to act on.
    InitTablesFields(s);
    void* buffer = nullptr;
    s.RecordSet().AllocRecBuf(buffer);
    for (const AnsiString& type : types) AddTablesRow(s, buffer, Variant(c), Null, Variant(t), Variant(type), Null);
    TData::FreeRecBuf(buffer);
    // With no sort fields the rows keep the order in which they were appended, here the order of
    // the types.
    OpenResult(s, AnsiString());
  }
  // Like the other recorders below, this one opens an empty result of the right layout after
  // recording. The entry procedures need an open result at the end, since the tests go on to count
  // its columns or close its cursor.
  void GetTablePrivileges(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& t) override {
    Calls.push_back("GetTablePrivileges " + c + "|" + sc + "|" + t);
    OpenEmptyTablePrivileges(s);
  }
  void GetColumns(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& t,
                  const AnsiString& col) override {
    Calls.push_back("GetColumns " + c + "|" + sc + "|" + t + "|" + col);
    OpenEmptyColumns(s);
  }
  void GetColumnPrivileges(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& t,
                           const AnsiString& col) override {
    Calls.push_back("GetColumnPrivileges " + c + "|" + sc + "|" + t + "|" + col);
    OpenEmptyColumnPrivileges(s);
  }
  void GetPrimaryKeys(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& t) override {
    Calls.push_back("GetPrimaryKeys " + c + "|" + sc + "|" + t);
    OpenEmptyPrimaryKeys(s);
  }
  // The primary-key side is recorded before the foreign-key side, so "GetForeignKeys |||||x" means
  // that only the foreign table was given.
  void GetForeignKeys(TODBCStatement& s, const AnsiString& pc, const AnsiString& ps, const AnsiString& pt,
                      const AnsiString& fc, const AnsiString& fs, const AnsiString& ft) override {
    Calls.push_back("GetForeignKeys " + pc + "|" + ps + "|" + pt + "|" + fc + "|" + fs + "|" + ft);
    OpenEmptyForeignKeys(s);
  }
  // The identifier type leads the record, ahead of the names, and the scope and nullable codes end
  // it.
  void GetSpecialColumns(TODBCStatement& s, uint16_t id, const AnsiString& c, const AnsiString& sc,
                         const AnsiString& t, int32_t scope, int32_t nullable) override {
    Calls.push_back("GetSpecialColumns " + std::to_string(id) + "|" + c + "|" + sc + "|" + t + "|" +
                    std::to_string(scope) + "|" + std::to_string(nullable));
    OpenEmptySpecialColumns(s);
  }
  void GetStatistics(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& t,
                     uint16_t unique, uint16_t reserved) override {
    Calls.push_back("GetStatistics " + c + "|" + sc + "|" + t + "|" + std::to_string(unique) + "|" +
                    std::to_string(reserved));
    OpenEmptyStatistics(s);
  }
  void GetProcedures(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& p) override {
    Calls.push_back("GetProcedures " + c + "|" + sc + "|" + p);
    // A procedure row, to show the appender's REMARKS.
    InitProceduresFields(s);
    void* buffer = nullptr;
    s.RecordSet().AllocRecBuf(buffer);
    // The appender takes no remarks. Of the numbers, 2 lands in the fourth column and the last 1
    // in the eighth.
    AddProceduresRow(s, buffer, Variant(c), Null, "p1", 2, 1, 0, 1);
    TData::FreeRecBuf(buffer);
    OpenResult(s, AnsiString());
  }
  void GetProcedureColumns(TODBCStatement& s, const AnsiString& c, const AnsiString& sc, const AnsiString& p,
                           const AnsiString& col) override {
    Calls.push_back("GetProcedureColumns " + c + "|" + sc + "|" + p + "|" + col);
    OpenEmptyProcedureColumns(s);
  }

  // In call order. It stays empty when an argument rule, a disabled function or an empty-result
  // shortcut ended the call before any catalog operation, and many tests check exactly that.
  std::vector<std::string> Calls;
  AnsiString CatalogsSQL;
};

// The object is a function-local static because Open stores its address in the connection's
// traits; it has to outlive every connection made by the tests.
const TODBCMetaDataClass& TestMetaDataClass() {
  static const TODBCMetaDataClassOf<TTestMetaData> cls;
  return cls;
}

// Gives the text in two-byte units, the width of SQLWCHAR here. P only points into the returned
// vector, so the vector must be kept in a named variable until the ODBC call has returned.
std::vector<uint8_t> W(std::u32string_view s) { return AppChars(s, 2); }
SQLWCHAR* P(std::vector<uint8_t>& v) { return reinterpret_cast<SQLWCHAR*>(v.data()); }

// Gives each test a fresh environment, connection and statement whose catalog object is a
// TTestMetaData. Tests work at two levels: through the exported functions, which check arguments
// and the cursor state, or directly on the Exec procedures after Reset.
class MetaDataTest : public ::testing::Test {
protected:
  void SetUp() override { Open(SQL_OV_ODBC3); }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }
  // Replaces the whole set of handles, so a test can call it again to start over under another
  // ODBC version. References taken from Conn or Meta before that are no longer valid. A failing
  // ASSERT leaves only this function, not the test that called it.
  void Open(int32_t version) {
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = test::NewStatementTestEnvironment(version, true);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // Must be set before anything asks the connection for its catalog object. The cast in Meta
    // relies on the object having been made by this class.
    test::CatalogTraits(dbc).MetaDataClass = &TestMetaDataClass();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // The result of the handle lookup is dereferenced unchecked, so this may be called only while
  // dbc is a live connection handle.
  TODBCConnection& Conn() {
    return static_cast<TODBCConnection&>(*IsValidHandle(dbc, THandleType::htConnection, false));
  }
  // The downcast is unchecked and holds only for connections made by Open, which installs
  // TestMetaDataClass.
  TTestMetaData& Meta() { return static_cast<TTestMetaData&>(Conn().MetaData()); }
  std::vector<std::string>& Calls() { return Meta().Calls; }
  // Returns an empty text when nothing was recorded, because back() on an empty vector is
  // undefined.
  std::string LastCall() { return Calls().empty() ? std::string() : Calls().back(); }
  std::string State() { return FirstState(SQL_HANDLE_STMT, stmt); }
  // Gives "state text" of the first diagnostic record, or an empty string if there is none. A
  // message too long for the buffer returns SQL_SUCCESS_WITH_INFO and so also gives an empty
  // string.
  std::string Diag() {
    char16_t state[8] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, reinterpret_cast<SQLWCHAR*>(state), &native,
                       reinterpret_cast<SQLWCHAR*>(text), 512, &len) != SQL_SUCCESS)
      return {};
    return WideToUtf8(state) + " " + WideToUtf8(text);
  }
  // Decides whether an empty name argument counts as absent (on) or as a real, empty name (off).
  // Tests that depend on either meaning set it explicitly.
  void SetEmptyAsNull(bool on) { Conn().SetConnectProperty(prEmptyStringsAsNullInMetadata, Variant(on)); }
  void SetAllowNull(bool on) { Conn().SetConnectProperty(prAllowNullStringsInMetadata, Variant(on)); }
  // The attribute value travels in the pointer itself, not in memory it points to, hence the cast
  // from an integer.
  void SetMetadataId(bool on) {
    ASSERT_EQ(SQLSetStmtAttrW(stmt, 10014, reinterpret_cast<SQLPOINTER>(intptr_t(on ? 1 : 0)), 0), SQL_SUCCESS);
  }
  void SetMaxRows(intptr_t n) {
    ASSERT_EQ(SQLSetStmtAttrW(stmt, 1, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
  }
  int16_t Cols() {
    // Starts at -1 so that a failed call cannot be mistaken for any expected column count.
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
    return n;
  }
  // Every row of the open result as texts ("NULL" for SQL NULL).
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    int16_t n = Cols();
    // Any result other than SQL_SUCCESS ends the loop, an error as well as the end of the data, so
    // callers check the number of rows before indexing. The cursor stays open afterwards and must
    // be closed before the next catalog function.
    while (SQLFetch(stmt) == SQL_SUCCESS) {
      std::vector<std::string> row;
      // ODBC columns count from 1 while the returned texts count from 0: rows[i][3] is column 4.
      for (int16_t c = 1; c <= n; ++c) {
        // A text of 256 bytes or more would be truncated with SQL_SUCCESS_WITH_INFO and fail the
        // expectation below.
        char buf[256] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), 1, buf, sizeof buf, &ind), SQL_SUCCESS)
            << c << " " << Diag();
        // The indicator -1 is SQL_NULL_DATA. Writing "NULL" for it keeps it apart from an empty
        // text, which comes back as "".
        row.push_back(ind == -1 ? std::string("NULL") : std::string(buf));
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Resets the statement as the exported functions do before an entry
  // procedure.
  TODBCStatement& Reset() {
    // Needed because the Exec procedures called directly do not pass through the exported
    // functions. It also lets one Exec follow another without SQLCloseCursor in between, as
    // NamesAreNormalised does.
    TODBCStatement& s = Stmt(stmt);
    s.ResetForCatalog();
    return s;
  }
  // A null vector pointer passes a null argument, meaning absent, while a vector made from an
  // empty text passes a real empty string. The SQLTablesW rules treat the two differently, so
  // tests must choose deliberately.
  SQLRETURN Tables(std::vector<uint8_t>* c, std::vector<uint8_t>* s, std::vector<uint8_t>* t,
                   std::vector<uint8_t>* type) {
    return SQLTablesW(stmt, c ? P(*c) : nullptr, SQL_NTS, s ? P(*s) : nullptr, SQL_NTS, t ? P(*t) : nullptr,
                      SQL_NTS, type ? P(*type) : nullptr, SQL_NTS);
  }
  // Null and empty arguments are kept apart here in the same way as in Tables.
  SQLRETURN Columns(std::vector<uint8_t>* c, std::vector<uint8_t>* s, std::vector<uint8_t>* t,
                    std::vector<uint8_t>* col) {
    return SQLColumnsW(stmt, c ? P(*c) : nullptr, SQL_NTS, s ? P(*s) : nullptr, SQL_NTS, t ? P(*t) : nullptr,
                       SQL_NTS, col ? P(*col) : nullptr, SQL_NTS);
  }

  // env has to start as null: Open frees whatever it holds before making a new one.
  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
};

// ---------------------------------------------------------------- type table

TEST_F(MetaDataTest, TypeTableRowsAndComputedFields) {
  const TODBCTypeInfos& rows = Meta().TypeInfos();
  // Seven rows added by InitTypeInfo after the UNKNOWN row of the base.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].TypeName, "UNKNOWN");
  EXPECT_EQ(VarToStr(rows[0].LocalTypeName), "UNKNOWN");
  EXPECT_EQ(rows[0].ColumnSize.AsInt64(), 0);
  EXPECT_EQ(rows[0].Nullable, 1);
  EXPECT_TRUE(rows[0].NumPrecRadix.IsNull());
  // Short form: size, radix and the verbose type follow from the type.
  const TODBCTypeInfo& integer = rows[1];
  // The largest four-byte integer, 2147483647, has 10 digits.
  EXPECT_EQ(integer.ColumnSize.AsInt64(), 10);
  EXPECT_EQ(integer.NumPrecRadix.AsInt64(), 10);
  EXPECT_EQ(integer.SqlDataType, 4);
  EXPECT_TRUE(integer.SqlDatetimeSub.IsNull());
  // The short form has no local name argument; the type name is taken for it.
  EXPECT_EQ(VarToStr(integer.LocalTypeName), "int");
  const TODBCTypeInfo& datetime = rows[7];
  EXPECT_EQ(datetime.DataType, 93);
  // "YYYY-MM-DD hh:mm:ss" is 19 characters: 10 for the date, a blank and 8 for the time, with no
  // fraction.
  EXPECT_EQ(datetime.ColumnSize.AsInt64(), 19);
  // The concise type 93 is split into the verbose datetime type 9 and the subcode 3.
  EXPECT_EQ(datetime.SqlDataType, 9);
  EXPECT_EQ(datetime.SqlDatetimeSub.AsInt64(), 3);
  EXPECT_TRUE(datetime.NumPrecRadix.IsNull());
  // Full form: as given.
  EXPECT_TRUE(rows[4].ColumnSize.IsNull());
  EXPECT_EQ(VarToStr(rows[4].LocalTypeName), "national char");
  EXPECT_EQ(rows[5].ColumnSize.AsInt64(), 255);
}

// The cases fix the order of the search: a row of the SQL type that lists the internal type, then
// a row of any type that lists it, then a row of the type with the wanted size, then the first row
// of the type, and last the UNKNOWN row.
TEST_F(MetaDataTest, FindTypeInfo) {
  struct Case {
    int16_t SqlType;
    uint16_t Internal;
    uint64_t Size;
    const char* Row;
  };
  const Case cases[] = {
      {4, 9, 0, "int"},             // listed by a row of the type
      {4, 101, 0, "mediumint"},     // a later row of the type that lists it
      {4, 103, 0, "year"},          // a row of another type that lists it wins
      {4, 999, 0, "int"},           // listed nowhere: the first row of the type
      {1, 0, 255, "char"},          // no internal type: the row of that size
      {1, 0, 10, "nchar"},          // no size matches (a Null size never does)
      {5, 104, 0, "year"},
      {-100, 0, 0, "UNKNOWN"},      // nothing fits
      {93, 23, 0, "datetime"},
  };
  for (const Case& c : cases) {
    int32_t i = Meta().FindTypeInfo(c.SqlType, c.Internal, c.Size);
    // A failed search still returns a valid index, that of UNKNOWN, so the result can index the
    // table.
    ASSERT_GE(i, 0);
    EXPECT_EQ(Meta().TypeInfos()[static_cast<size_t>(i)].TypeName, c.Row) << c.SqlType << "/" << c.Internal;
  }
}

TEST_F(MetaDataTest, GetTypeInfoAllTypesAndOneType) {
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 0), SQL_SUCCESS);
  EXPECT_EQ(Cols(), 19);
  auto rows = Rows();
  // Every row but UNKNOWN, ordered by DATA_TYPE; the rows of one type in
  // table order.
  ASSERT_EQ(rows.size(), 7u);
  // The DATA_TYPE values run 1, 1, 4, 4, 5, 91, 93. In the table nchar and char stand behind int,
  // so the sort has to move them forward without swapping the two.
  const char* const order[] = {"nchar", "char", "int", "mediumint", "year", "date", "datetime"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], order[i]) << i;
  EXPECT_EQ(rows[6][0], "datetime");
  EXPECT_EQ(rows[6][1], "93");
  EXPECT_EQ(rows[6][2], "19");
  EXPECT_EQ(rows[6][3], "'");
  EXPECT_EQ(rows[6][5], "NULL");
  // Columns 16 and 17 carry the verbose type and its subcode, as computed for the type table.
  EXPECT_EQ(rows[6][15], "9");
  EXPECT_EQ(rows[6][16], "3");
  // LOCAL_TYPE_NAME of a full-form row, returned as it was given.
  EXPECT_EQ(rows[1][12], "char");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  ASSERT_EQ(SQLGetTypeInfoW(stmt, 4), SQL_SUCCESS);
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "mediumint");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  // An ODBC 3 application asking for the ODBC 2 date code gets nothing, but
  // the full layout and an open cursor.
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 9), SQL_SUCCESS);
  EXPECT_EQ(Cols(), 19);
  // Reaching the end of the data does not close the cursor, which is why the next call is refused.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  // A cursor is open: a second catalog call is refused until it is closed.
  EXPECT_EQ(SQLGetTypeInfoW(stmt, 0), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

// Under ODBC 2 the table itself holds the old codes, 9 for the date and 11 for the datetime. Both
// the search and the type filter then work on the old codes only, so asking for 91 finds nothing.
TEST_F(MetaDataTest, GetTypeInfoOdbc2DateCodes) {
  Open(SQL_OV_ODBC2);
  EXPECT_EQ(Meta().TypeInfos()[6].DataType, 9);
  EXPECT_EQ(Meta().TypeInfos()[7].DataType, 11);
  EXPECT_EQ(Meta().FindTypeInfo(11, 23, 0), 7);
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 9), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "date");
  EXPECT_EQ(rows[0][1], "9");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 91), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// SQLGetTypeInfoW filters by the codes in the table, so it must still find 91 after the switch.
// Reading the current version of the environment at that point would mix two sets of codes.
TEST_F(MetaDataTest, TypeTableKeepsTheVersionOfItsMaking) {
  // The catalog object is made under ODBC 3; the table it reads later keeps
  // those dates though the application has switched to ODBC 2 since.
  Open(SQL_OV_ODBC3);
  (void)Meta();
  ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  // The first reading of the type table in this test comes after the switch, so the version must
  // have been taken when the catalog object was made.
  EXPECT_EQ(Meta().TypeInfos()[6].DataType, 91);
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 91), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "date");
  EXPECT_EQ(rows[0][1], "91");
}

TEST_F(MetaDataTest, AppendersStopAtMaxRows) {
  SetMaxRows(2);
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 0), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The limit counts rows in sorted order: nchar and char remain. Cutting in table order would
  // have left int and mediumint.
  EXPECT_EQ(rows[1][0], "char");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // The table types stop as well.
  auto empty = W(U""), percent = W(U"%");
  // Two of the three supported types are returned, with every name column NULL.
  ASSERT_EQ(Tables(&empty, &empty, &empty, &percent), SQL_SUCCESS);
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3], "TABLE");
  EXPECT_EQ(rows[1][3], "VIEW");
  EXPECT_EQ(rows[0][0], "NULL");
}

// ---------------------------------------------------------------- rules

TEST_F(MetaDataTest, ColumnAttributeRules) {
  TODBCMetaData& m = Meta();
  // 19 characters for the date and time, one for the decimal point and 3 for the fraction make 23.
  // Without fraction digits the point goes too, which leaves 19.
  EXPECT_EQ(m.GetColumnSize(93, 0, 3, true), 23);
  EXPECT_EQ(m.GetColumnSize(93, 0, 0, true), 19);
  EXPECT_EQ(m.GetColumnSize(3, 0, 0, true), 19);
  EXPECT_EQ(m.GetColumnSize(12, 0, 0, true), m.DefaultVarCharColumnSize());
  // The last argument separates the two BIGINT ranges: 9223372036854775807 has 19 digits,
  // 18446744073709551615 has 20.
  EXPECT_EQ(m.GetColumnSize(-5, 0, 0, false), 19);
  EXPECT_EQ(m.GetColumnSize(-5, 0, 0, true), 20);
  EXPECT_EQ(m.GetColumnSize(0, 0, 0, true), 0);  // the base gives no long size to unknown types
  // Binary data is displayed in hexadecimal, two characters a byte: 16 bytes need 32.
  EXPECT_EQ(m.GetDisplaySize(-3, 16, 0, true), 32);
  // A signed TINYINT needs 4 characters, as in "-128".
  EXPECT_EQ(m.GetDisplaySize(-6, 0, 0, false), 4);
  // Twice 1500000000 is 3000000000, which does not fit a 32-bit signed integer, so the size stops
  // at 2147483647 instead of wrapping to a negative number.
  EXPECT_EQ(m.GetDisplaySize(-4, 1500000000, 0, true), 2147483647);
  // Half of 2147483647, rounded down: the number of two-byte characters that fit the largest
  // length.
  EXPECT_EQ(m.DefaultWLongVarCharColumnSize(), 1073741823);
  EXPECT_EQ(m.DefaultLongVarBinaryColumnSize(), 2147483647);
  Variant v;
  m.GetOctetLengthValue(v, -7, 1);
  EXPECT_TRUE(v.IsNull());  // BIT has no octet length of its own
  m.GetOctetLengthValue(v, -5, 0);
  EXPECT_EQ(v.AsInt64(), 20);
  m.GetOctetLengthValue(v, 2, 10);
  // Ten digits plus a sign and a decimal point.
  EXPECT_EQ(v.AsInt64(), 12);
  // Wide characters: up to 4 bytes each, capped at the largest length.
  m.GetOctetLengthValue(v, -9, 100);
  EXPECT_EQ(v.AsInt64(), 400);
  // No size is given, and the answer is the largest length, not 0 bytes.
  m.GetOctetLengthValue(v, -10, 0);
  EXPECT_EQ(v.AsInt64(), 2147483647);
  // Narrow characters: the most bytes one takes in the application's code
  // set (4 in UTF-8: a TINYTEXT of 255 characters needs 1020 bytes).
  {
    // The thread's locale is switched because the bytes per character are taken from it at the
    // time of the call. The test needs a system that offers "C.UTF-8"; the ASSERT stands before
    // the switch, so a failure there leaves the locale as it was.
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    const locale_t before = uselocale(utf8);
    // These checks are EXPECTs, not ASSERTs: a failure must still reach the lines that restore the
    // locale, or later tests would run under the wrong one.
    for (int16_t type : {1, 12, -1}) {
      m.GetOctetLengthValue(v, type, 255);
      EXPECT_EQ(v.AsInt64(), 1020) << type;
    }
    // 65535 characters of up to 4 bytes give 262140. For the largest size below, the product would
    // pass the 32-bit range, and the cap applies.
    m.GetOctetLengthValue(v, -1, 65535);
    EXPECT_EQ(v.AsInt64(), 262140);
    m.GetOctetLengthValue(v, -1, 2147483647);
    EXPECT_EQ(v.AsInt64(), 2147483647);
    // The old locale goes back into use before the new one is freed, since freeing a locale that a
    // thread still uses is undefined.
    uselocale(before);
    freelocale(utf8);
  }
  m.GetDecimalDigitsValue(v, 93, 6);
  EXPECT_EQ(v.AsInt64(), 6);
  // The digits passed in are ignored for REAL: approximate types have no decimal digits, so the
  // value is NULL even though 6 was given.
  m.GetDecimalDigitsValue(v, 7, 6);
  EXPECT_TRUE(v.IsNull());
  m.GetNumPrecRadixValue(v, -7);
  EXPECT_EQ(v.AsInt64(), 2);
  m.GetNumPrecRadixValue(v, 12);
  EXPECT_TRUE(v.IsNull());
  // The same rules answer the descriptor records.
  EXPECT_EQ(&m.ColumnRules(), &Stmt(stmt).IRD->ColumnRules());
}

TEST_F(MetaDataTest, TypeMappingsAndCatalogFunctionsEnabled) {
  Variant sub;
  // The concise time type 92 is the datetime type 9 with subcode 2. A type that is not a datetime
  // comes back unchanged and sets the subcode to NULL, so a subcode left in the variable by an
  // earlier call does not survive.
  EXPECT_EQ(Meta().SplitConciseType(92, sub), 9);
  EXPECT_EQ(sub.AsInt64(), 2);
  EXPECT_EQ(Meta().SplitConciseType(4, sub), 4);
  EXPECT_TRUE(sub.IsNull());
  // The timestamp structure has six two-byte fields and a four-byte fraction, 16 bytes together.
  // Character data has no fixed length and gives 0.
  EXPECT_EQ(Meta().GetCTypeOctetLength(93), 16);
  EXPECT_EQ(Meta().GetCTypeOctetLength(12), 0);
  EXPECT_EQ(Meta().AdjustDateTimeType(11), 93);

  // This is a reference to the live traits: each change below takes effect on the next question,
  // without a new catalog object.
  test::TCatalogTraits& t = test::CatalogTraits(dbc);
  EXPECT_TRUE(Meta().IsCatalogFunctionEnabled(TODBCMetaDataKind::mkSchemas));
  t.Schemas = false;
  EXPECT_FALSE(Meta().IsCatalogFunctionEnabled(TODBCMetaDataKind::mkSchemas));
  // A placeholder schema is enough to keep the schema list enabled, though real schemas are still
  // switched off.
  t.PlaceholderSchema = true;
  EXPECT_TRUE(Meta().IsCatalogFunctionEnabled(TODBCMetaDataKind::mkSchemas));
  // One trait governs both the procedures and their columns.
  t.Procedures = false;
  EXPECT_FALSE(Meta().IsCatalogFunctionEnabled(TODBCMetaDataKind::mkProcedures));
  EXPECT_FALSE(Meta().IsCatalogFunctionEnabled(TODBCMetaDataKind::mkProcedureColumns));
  // The kinds numbered 1 to 8 stay enabled although both Schemas and Procedures are off by now.
  for (int k = 1; k <= 8; ++k) EXPECT_TRUE(Meta().IsCatalogFunctionEnabled(static_cast<TODBCMetaDataKind>(k)));
}

// A "%" or "_" makes a text a pattern unless a backslash stands before it. The C++ literal "a\\_b"
// is the four characters a, backslash, underscore, b.
TEST_F(MetaDataTest, SearchPatterns) {
  EXPECT_TRUE(TODBCMetaData::IsSearchPattern("a%b"));
  EXPECT_TRUE(TODBCMetaData::IsSearchPattern("_x"));
  EXPECT_TRUE(TODBCMetaData::IsSearchPattern("a_b"));
  EXPECT_FALSE(TODBCMetaData::IsSearchPattern("a\\_b"));
  EXPECT_FALSE(TODBCMetaData::IsSearchPattern("plain"));
  EXPECT_FALSE(TODBCMetaData::IsSearchPattern(""));
}

// ---------------------------------------------------------------- layouts

TEST_F(MetaDataTest, EmptyResultsKeepTheirLayouts) {
  // Pairs each open function with the number of columns its layout must have even when there are
  // no rows, because applications bind columns before they know whether anything will be fetched.
  struct Case {
    void (TODBCMetaData::*Open)(TODBCStatement&);
    int16_t Columns;
  };
  const Case cases[] = {
      {&TODBCMetaData::OpenEmptyTables, 5},           {&TODBCMetaData::OpenEmptyTablePrivileges, 7},
      {&TODBCMetaData::OpenEmptyColumns, 18},         {&TODBCMetaData::OpenEmptyColumnPrivileges, 8},
      {&TODBCMetaData::OpenEmptyPrimaryKeys, 6},      {&TODBCMetaData::OpenEmptyForeignKeys, 14},
      {&TODBCMetaData::OpenEmptySpecialColumns, 8},   {&TODBCMetaData::OpenEmptyStatistics, 13},
      {&TODBCMetaData::OpenEmptyProcedures, 8},       {&TODBCMetaData::OpenEmptyProcedureColumns, 19},
  };
  for (const Case& c : cases) {
    (Meta().*c.Open)(Reset());
    EXPECT_EQ(static_cast<int>(Stmt(stmt).State()), 7);
    EXPECT_EQ(Cols(), c.Columns);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // Has to succeed each time: a result without rows still has a cursor to close.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  }
}

TEST_F(MetaDataTest, StatisticsLayoutDescribesItsColumns) {
  Meta().OpenEmptyStatistics(Reset());
  // The outputs are passed by reference because the lambda must return void for ASSERT_EQ to
  // compile inside it. A failure there leaves only the lambda, not the test.
  auto describe = [&](SQLUSMALLINT col, SQLSMALLINT& type, SQLULEN& size) {
    char16_t name[64];
    SQLSMALLINT len = 0, digits = 0, nullable = 0;
    ASSERT_EQ(SQLDescribeColW(stmt, col, reinterpret_cast<SQLWCHAR*>(name), 64, &len, &type, &size, &digits,
                              &nullable),
              SQL_SUCCESS);
  };
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  describe(10, type, size);  // ASC_OR_DESC: the one fixed-length text
  EXPECT_EQ(type, 1);
  EXPECT_EQ(size, 1u);
  describe(6, type, size);  // INDEX_NAME: room for a name of 64 characters
  EXPECT_EQ(type, 12);
  EXPECT_EQ(size, static_cast<SQLULEN>(kCatalogNameLength));
  describe(13, type, size);  // FILTER_CONDITION
  EXPECT_EQ(type, 12);
  EXPECT_EQ(size, 128u);
  describe(4, type, size);  // NON_UNIQUE
  EXPECT_EQ(type, 5);
  describe(11, type, size);  // CARDINALITY
  EXPECT_EQ(type, 4);
}

// The appender takes some cells as Variants, which may be Null, and others as plain texts, which
// may only be empty. The row mixes both kinds so that NULL and "" each have to arrive unchanged.
TEST_F(MetaDataTest, AppendedValuesKeepNullAndEmptyApart) {
  TODBCStatement& s = Reset();
  Meta().InitTablePrivilegesFields(s);
  void* buffer = nullptr;
  s.RecordSet().AllocRecBuf(buffer);
  Meta().AddTablePrivilegesRow(s, buffer, Null, Variant(""), "", Null, Variant("bob"), "SELECT", Variant("YES"));
  TData::FreeRecBuf(buffer);
  Meta().OpenResult(s, AnsiString());
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"NULL", "", "", "NULL", "bob", "SELECT", "YES"}));
}

// The row is the one that TTestMetaData::GetProcedures appends. Its REMARKS cell, column 7, has to
// be NULL, since the appender has no argument to fill it from.
TEST_F(MetaDataTest, ProceduresRowHasNoRemarks) {
  auto percent = W(U"%");
  ASSERT_EQ(SQLProceduresW(stmt, nullptr, 0, nullptr, 0, P(percent), SQL_NTS), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "p1");
  EXPECT_EQ(rows[0][3], "2");
  EXPECT_EQ(rows[0][6], "NULL");
  EXPECT_EQ(rows[0][7], "1");
}

// The rows go in as b, c, a. OpenResult is given a field name to sort by and orders the rows when
// it opens the result, so the appenders need not care about order.
TEST_F(MetaDataTest, SortedResult) {
  TODBCStatement& s = Reset();
  Meta().InitTablesFields(s);
  void* buffer = nullptr;
  s.RecordSet().AllocRecBuf(buffer);
  for (const char* name : {"b", "c", "a"}) Meta().AddTablesRow(s, buffer, Null, Null, Variant(name), Null, Null);
  TData::FreeRecBuf(buffer);
  Meta().OpenResult(s, "TABLE_NAME");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], "a");
  EXPECT_EQ(rows[2][2], "c");
}

// ---------------------------------------------------------------- argument rules

TEST_F(MetaDataTest, ArgumentRulesInOrder) {
  // The calls below violate several rules at once, and the state returned shows which one is
  // tested first: a missing table (HY009), then an open cursor (24000), then a bad identifier type
  // (HY097).
  auto t = W(U"t"), empty = W(U""), name = W(U"x");
  // A cursor is open (a type list).
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 0), SQL_SUCCESS);
  // The missing table comes before the cursor test.
  EXPECT_EQ(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  // The identifier type 3 is invalid as well, but the missing table is reported first.
  EXPECT_EQ(SQLSpecialColumnsW(stmt, 3, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(Columns(nullptr, nullptr, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // The cursor test comes before the identifier type.
  EXPECT_EQ(SQLSpecialColumnsW(stmt, 3, nullptr, 0, nullptr, 0, P(t), SQL_NTS, 0, 0), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // The same call as before; with the cursor closed it gets as far as the identifier type.
  EXPECT_EQ(SQLSpecialColumnsW(stmt, 3, nullptr, 0, nullptr, 0, P(t), SQL_NTS, 0, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY097");
  // A bad length is the string conversion's.
  EXPECT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, P(t), -5, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  // One table is enough for the foreign keys.
  EXPECT_EQ(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, P(name), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetForeignKeys |||||x");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLSpecialColumnsW(stmt, 2, nullptr, 0, nullptr, 0, P(t), SQL_NTS, 1, 0), SQL_SUCCESS);
  // The first 20 characters are exactly "GetSpecialColumns 2|"; the names, scope and nullable code
  // after them are not compared.
  EXPECT_EQ(LastCall().substr(0, 20), "GetSpecialColumns 2|");
}

// While the property is off, an empty schema counts as a name and is refused where there are no
// schemas. While it is on, the empty text counts as absent and becomes "%", but a real name such
// as "x" is still refused.
TEST_F(MetaDataTest, UnsupportedSchemas) {
  test::CatalogTraits(dbc).Schemas = false;
  auto t = W(U"t"), empty = W(U""), x = W(U"x");
  SetEmptyAsNull(false);
  EXPECT_EQ(Columns(nullptr, &empty, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  // The refusal comes before any catalog operation is called.
  EXPECT_TRUE(Calls().empty());
  SetEmptyAsNull(true);
  EXPECT_EQ(Columns(nullptr, &x, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  ASSERT_EQ(Columns(nullptr, &empty, &t, nullptr), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetColumns |%|t|%");
}

// Catalogs follow the same rule as schemas: an empty text is refused while it counts as a name,
// and a real name is refused in either setting.
TEST_F(MetaDataTest, UnsupportedCatalogs) {
  test::CatalogTraits(dbc).Catalogs = false;
  auto t = W(U"t"), empty = W(U""), x = W(U"x");
  SetEmptyAsNull(false);
  EXPECT_EQ(Columns(&empty, nullptr, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  SetEmptyAsNull(true);
  EXPECT_EQ(Columns(&x, nullptr, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  // With METADATA_ID on, a missing catalog is fine where there are none.
  SetMetadataId(true);
  ASSERT_EQ(Columns(nullptr, nullptr, &t, &x), SQL_SUCCESS);
}

// METADATA_ID makes the arguments identifiers instead of patterns, so a missing one is an error
// unless something permits it. The catalog is required where catalogs are supported; a missing
// schema or column is allowed only while prAllowNullStringsInMetadata is on.
TEST_F(MetaDataTest, MetadataIdRules) {
  auto t = W(U"t"), c = W(U"c");
  SetMetadataId(true);
  // Catalogs are supported: a missing catalog is refused.
  EXPECT_EQ(Columns(nullptr, nullptr, &t, &c), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  auto cat = W(U"shop");
  // Null schema and column are allowed by default.
  ASSERT_EQ(Columns(&cat, nullptr, &t, nullptr), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetColumns shop|%|t|%");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // The two calls below each leave out one argument, first the schema and then the column, to show
  // that the property governs both.
  SetAllowNull(false);
  EXPECT_EQ(Columns(&cat, nullptr, &t, &c), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(Columns(&cat, &c, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  // Without METADATA_ID nothing is refused.
  SetMetadataId(false);
  // The property is still off here, so it has no effect while METADATA_ID is off.
  ASSERT_EQ(Columns(nullptr, nullptr, &t, nullptr), SQL_SUCCESS);
}

// ---------------------------------------------------------------- SQLTablesW forms

TEST_F(MetaDataTest, TablesSpecialForms) {
  auto empty = W(U""), percent = W(U"%");
  // The special forms need "%" in one place and real empty texts in the other names. A null table
  // type does not prevent the catalog form.
  ASSERT_EQ(Tables(&percent, &empty, &empty, nullptr), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetCatalogs");
  // All the special forms return the five columns of the tables layout.
  EXPECT_EQ(Cols(), 5);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  ASSERT_EQ(Tables(&empty, &percent, &empty, nullptr), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetSchemas");
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  // This form is answered from GetSupportedTableTypes, one row for each type in the order given
  // there.
  ASSERT_EQ(Tables(&empty, &empty, &empty, &percent), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][3], "SYSTEM VIEW");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

  // Null names are not empty texts: the table-types form is not taken.
  ASSERT_EQ(Tables(nullptr, nullptr, nullptr, &percent), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetTables |%|%|%");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
}

// Without schemas, what matters is whether a schema argument was passed at all: "%" and an empty
// text are both refused while the property is off, and a null one goes on as "%". Only the request
// for all schemas gets an empty result instead of an error.
TEST_F(MetaDataTest, TablesWithoutSchemas) {
  test::CatalogTraits(dbc).Schemas = false;
  auto empty = W(U""), percent = W(U"%"), t = W(U"t");
  SetEmptyAsNull(false);
  // A schema pattern is refused, but for the list of all schemas.
  EXPECT_EQ(Tables(nullptr, &percent, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  // An empty schema text passes the conversion but not the choice.
  EXPECT_EQ(Tables(nullptr, &empty, &t, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_TRUE(Calls().empty());
  // The list of all schemas: empty without schemas.
  ASSERT_EQ(Tables(&empty, &percent, &empty, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Cols(), 5);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Tables(nullptr, nullptr, &t, nullptr), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetTables |%|t|%");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  SetEmptyAsNull(true);
  ASSERT_EQ(Tables(nullptr, &empty, &t, nullptr), SQL_SUCCESS);
  EXPECT_EQ(LastCall(), "GetTables |%|t|%");
}

// ---------------------------------------------------------------- normalisation

TEST_F(MetaDataTest, TableTypesAreSplit) {
  // The list is split at commas, then each part loses its outer blanks and its quotes. Blanks
  // inside a name remain, an empty part between two commas is kept, and a missing or empty list
  // becomes the single type "%".
  struct Case {
    const char* Given;  // null: not passed
    const char* Types;
  };
  const Case cases[] = {{"'TABLE', 'VIEW'", "TABLE,VIEW"},
                        {nullptr, "%"},
                        {"", "%"},
                        {"A,,B ", "A,,B"},
                        {"'", ""},
                        {" SYSTEM VIEW ", "SYSTEM VIEW"}};
  SetEmptyAsNull(true);
  for (const Case& c : cases) {
    Meta().ExecTables(Reset(), Null, Null, Variant("t"), c.Given ? Variant(c.Given) : Null);
    EXPECT_EQ(LastCall(), std::string("GetTables |%|t|") + c.Types) << (c.Given ? c.Given : "null");
    // Works for the lone quote too: GetTables opens its result whatever number of types it is
    // given.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  }
}

// Calls the Exec procedures directly, so the recorded texts show the normalisation alone, without
// the argument rules of the exported functions. What replaces a missing name differs between the
// functions, so each expected text has to be read on its own.
TEST_F(MetaDataTest, NamesAreNormalised) {
  Conn().SetCatalog("shop");
  SetEmptyAsNull(true);
  // A missing catalog is the current database for the columns, but stays
  // empty for the tables.
  Meta().ExecColumns(Reset(), Null, Null, Variant("t"), Null);
  EXPECT_EQ(LastCall(), "GetColumns shop|%|t|%");
  Meta().ExecTables(Reset(), Null, Null, Null, Null);
  EXPECT_EQ(LastCall(), "GetTables |%|%|%");
  // Catalogs lose their trailing blanks, and leading ones before a quoted
  // name, then are unquoted; schemas are not trimmed.
  Meta().ExecColumns(Reset(), Variant("  \"my db\" \t"), Variant(" s "), Variant("\"a \"\"b\"\"\""), Variant("c"));
  EXPECT_EQ(LastCall(), "GetColumns my db| s |a \"b\"|c");
  // Empty texts go on like absent ones while the property is on.
  Meta().ExecColumns(Reset(), Variant(""), Variant(""), Variant(""), Variant(""));
  EXPECT_EQ(LastCall(), "GetColumns shop|%|%|%");
  Meta().ExecPrimaryKeys(Reset(), Null, Null, Variant("t"));
  // A missing schema stays empty here, where the columns use "%": a primary key belongs to one
  // table, not to a pattern. The statistics and special columns do the same.
  EXPECT_EQ(LastCall(), "GetPrimaryKeys shop||t");
  Meta().ExecColumnPrivileges(Reset(), Null, Null, Variant(""), Null);
  // Unlike most of the other functions here, this one leaves a missing catalog empty although
  // "shop" is the current database.
  EXPECT_EQ(LastCall(), "GetColumnPrivileges |||%");
  Meta().ExecStatistics(Reset(), Null, Null, Variant("t"), 1, 0);
  EXPECT_EQ(LastCall(), "GetStatistics shop||t|1|0");
  Meta().ExecTablePrivileges(Reset(), Null, Null, Null);
  EXPECT_EQ(LastCall(), "GetTablePrivileges shop|%|%");
  Meta().ExecProcedureColumns(Reset(), Null, Null, Null, Null);
  EXPECT_EQ(LastCall(), "GetProcedureColumns shop|%|%|%");
  Meta().ExecSpecialColumns(Reset(), 1, Null, Null, Variant("t"), 2, 1);
  EXPECT_EQ(LastCall(), "GetSpecialColumns 1|shop||t|2|1");
  // A leading blank is part of a database's name.
  Meta().ExecForeignKeys(Reset(), Variant(" k "), Null, Variant("p"), Null, Null, Variant("f"));
  // The first of the two blanks belongs to the recorder, the second to the name " k", which lost
  // only its trailing blank. The missing foreign catalog stays empty and is not replaced by
  // "shop".
  EXPECT_EQ(LastCall(), "GetForeignKeys  k||p|||f");
  Meta().ExecColumns(Reset(), Variant(" k\t"), Null, Variant("t"), Null);
  EXPECT_EQ(LastCall(), "GetColumns  k|%|t|%");
}

// With the property off, an empty table name matches nothing, so the procedure opens the empty
// layout without calling the operation. With it on, the same text counts as absent and the
// operation runs.
TEST_F(MetaDataTest, EmptyTextsGiveEmptyResultsWhenNotNull) {
  SetEmptyAsNull(false);
  test::CatalogTraits(dbc).Schemas = false;
  Meta().ExecColumns(Reset(), Null, Null, Variant(""), Null);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Cols(), 18);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  // The schema test applies only where there are schemas.
  Meta().ExecPrimaryKeys(Reset(), Null, Variant(""), Variant("t"));
  EXPECT_EQ(LastCall(), "GetPrimaryKeys ||t");
  // Removes the record of the primary-key call; otherwise the check for an empty list below could
  // not hold.
  Calls().clear();
  // Both foreign-key tables empty: no rows, no query.
  Meta().ExecForeignKeys(Reset(), Null, Null, Variant(""), Null, Null, Variant(""));
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Cols(), 14);
  SetEmptyAsNull(true);
  Meta().ExecForeignKeys(Reset(), Null, Null, Variant(""), Null, Null, Variant(""));
  EXPECT_EQ(LastCall(), "GetForeignKeys |||||");
}

// A function switched off is no error: the application gets SQL_SUCCESS and an empty result in the
// usual layout, and the operation is not called.
TEST_F(MetaDataTest, DisabledFunctionsGiveEmptyResults) {
  test::CatalogTraits(dbc).Procedures = false;
  auto percent = W(U"%");
  ASSERT_EQ(SQLProceduresW(stmt, nullptr, 0, nullptr, 0, P(percent), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Cols(), 8);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // Foreign keys need property 10011.
  Conn().SetConnectProperty(prSpare10011, Variant(false));
  auto t = W(U"t");
  ASSERT_EQ(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, P(t), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(Cols(), 14);
  EXPECT_TRUE(Calls().empty());
}

// The DBMS has no catalogs, but the application sees a single one named "default". A call that
// names it goes on; a call that names another can match nothing.
TEST_F(MetaDataTest, PlaceholderCatalog) {
  test::TCatalogTraits& traits = test::CatalogTraits(dbc);
  traits.Catalogs = false;
  traits.PlaceholderCatalog = true;
  SetEmptyAsNull(true);
  // Another catalog than the placeholder: an empty result.
  Meta().ExecColumns(Reset(), Variant("other"), Null, Variant("t"), Null);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Cols(), 18);
  // The name is unquoted and compared without regard to case, and the operation receives it in the
  // placeholder's own spelling.
  Meta().ExecColumns(Reset(), Variant("\"DEFAULT\""), Null, Variant("t"), Null);
  EXPECT_EQ(LastCall(), "GetColumns default|%|t|%");
  // The tables' "%" stands for the placeholder, and the rows name it.
  Meta().ExecTables(Reset(), Variant("%"), Null, Variant("t"), Variant("TABLE,VIEW"));
  EXPECT_EQ(LastCall(), "GetTables default|%|t|TABLE,VIEW");
  auto rows = Rows();
  // One row for each of the two types, written by TTestMetaData::GetTables with the catalog it
  // received.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "default");
  EXPECT_EQ(rows[1][0], "default");
  EXPECT_EQ(rows[1][1], "NULL");
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // The catalog list is the placeholder itself.
  auto empty = W(U""), percent = W(U"%");
  ASSERT_EQ(Tables(&percent, &empty, &empty, nullptr), SQL_SUCCESS);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "default");
}

// With no query text set, the list of the base is the current catalog alone, and the other four
// columns are NULL.
TEST_F(MetaDataTest, CatalogListOfTheBase) {
  Conn().SetCatalog("shop");
  auto empty = W(U""), percent = W(U"%");
  ASSERT_EQ(Tables(&percent, &empty, &empty, nullptr), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"shop", "NULL", "NULL", "NULL", "NULL"}));
}

// Once CatalogsSQL is set, the list comes from the query's rows and not from the current catalog.
// The test server supplies the rows 4 and 5, and the numbers arrive as texts in the catalog
// column.
TEST_F(MetaDataTest, CatalogListFromAQuery) {
  Meta().CatalogsSQL = "SELECT catalogs";
  test::ServerOf(dbc).Table = {4, 5};
  auto empty = W(U""), percent = W(U"%");
  ASSERT_EQ(Tables(&percent, &empty, &empty, nullptr), SQL_SUCCESS);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"4", "NULL", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(rows[1][0], "5");
  // The query ran on a record set of its own: the statement ran nothing.
  EXPECT_EQ(static_cast<int>(Stmt(stmt).State()), 7);
}

// The fixes change the types of result fields by position, counted from 0. Nineteen text fields
// are enough for the widest layout, that of the procedure columns.
TEST_F(MetaDataTest, FieldTypeFixes) {
  TODBCStatement& s = Reset();
  for (int i = 0; i < 19; ++i) s.AddResultField("C" + std::to_string(i), dtAStr, 20);
  struct Case {
    void (TODBCMetaData::*Fix)(TODBCStatement&);
    std::vector<int> I16, I32;
  };
  const Case cases[] = {
      {&TODBCMetaData::FixColumnsFieldTypes, {4, 8, 9, 10, 13, 14}, {6, 7, 15, 16}},
      {&TODBCMetaData::FixPrimaryKeysFieldTypes, {4}, {}},
      {&TODBCMetaData::FixForeignKeysFieldTypes, {8, 9, 10, 13}, {}},
      {&TODBCMetaData::FixSpecialColumnsFieldTypes, {0, 2, 6, 7}, {4, 5}},
      {&TODBCMetaData::FixStatisticsFieldTypes, {3, 6, 7}, {10, 11}},
      {&TODBCMetaData::FixProceduresFieldTypes, {7}, {}},
      {&TODBCMetaData::FixProcedureColumnsFieldTypes, {4, 5, 9, 10, 11, 14, 15}, {7, 8, 16, 17}},
  };
  TFieldDescs& fields = s.RecordSet().Fields();
  for (const Case& c : cases) {
    // Undoes the previous case; otherwise its integer fields would show up in this one.
    for (int i = 0; i < 19; ++i) fields.Items(i)->SetDataType(dtAStr);
    (Meta().*c.Fix)(s);
    // All 19 fields are checked, so a fix that touches a field outside its lists fails too.
    for (int i = 0; i < 19; ++i) {
      uint16_t want = dtAStr;
      for (int j : c.I16)
        if (j == i) want = dtInt16;
      for (int j : c.I32)
        if (j == i) want = dtInt32;
      EXPECT_EQ(fields.Items(i)->DataType(), want) << i;
      if (want == dtInt32) {
        // The width of a 32-bit integer has to replace the text length of 20 that the field was
        // made with.
        EXPECT_EQ(fields.Items(i)->Size, 4);
      }
    }
  }
}

// ---------------------------------------------------------------- the base class

TEST(MetaDataBaseTest, AbstractOperationsReportTheirText) {
  // No test class is installed on this connection, so its catalog object is one whose operations
  // are not overridden.
  SQLHANDLE env = test::NewStatementTestEnvironment(SQL_OV_ODBC3), dbc = nullptr, stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // Counted after the application's handles exist but before the first catalog call.
  const size_t handles = LiveHandleCount();
  auto t = W(U"t");
  EXPECT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, P(t), SQL_NTS, nullptr, 0), SQL_ERROR);
  // The catalog object's own descriptors are no handle of the application.
  EXPECT_EQ(LiveHandleCount(), handles);
  char16_t state[8] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, reinterpret_cast<SQLWCHAR*>(state), &native,
                           reinterpret_cast<SQLWCHAR*>(text), 512, &len),
            SQL_SUCCESS);
  EXPECT_EQ(WideToUtf8(state), "HY000");
  // The text is compared only up to the line number, which changes whenever the source file does.
  EXPECT_NE(WideToUtf8(text).find("The GetColumns procedure must be overridden (ODBC_MetaData, line "),
            std::string::npos)
      << WideToUtf8(text);
  // The type list of the base is empty: only the row UNKNOWN, never returned.
  ASSERT_EQ(SQLGetTypeInfoW(stmt, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  // The table types come from the DBMS class.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  auto empty = W(U""), percent = W(U"%");
  // Fails because the base has no list of table types to offer; the DBMS class has to supply it.
  EXPECT_EQ(SQLTablesW(stmt, P(empty), SQL_NTS, P(empty), SQL_NTS, P(empty), SQL_NTS, P(percent), SQL_NTS),
            SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace ombrix
