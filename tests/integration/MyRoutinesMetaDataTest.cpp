// Stored routines and metadata of the MySQL provider against the test
// MariaDB: procedures and functions with IN, OUT and INOUT parameters of
// several types described and called (OUT values read back through the
// record set), and every metadata kind over a fixture schema whose names
// hold backticks, quotes, "%", "_", a backslash and non-ASCII characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyMetaData.h"
#include "runtime/MemData.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

using Row = std::map<std::string, std::string>;

// A value as UTF-8 text; NULL as "<null>".
std::string Text(const Variant& v) {
  // NULL is tested before any conversion, so a NULL column ("<null>") and an empty string ("")
  // stay apart in the expectations.
  if (v.IsEmptyOrNull()) return "<null>";
  // A blob is converted according to its own Unicode flag, so 8-bit and wide blobs compare with
  // the same UTF-8 literals. A by-reference value that is not a TBlob falls through to the checks
  // below.
  if (v.IsByRef())
    if (auto* blob = dynamic_cast<TBlob*>(v.SharedObject()))
      return blob->IsUnicode() ? WideToUtf8(blob->AsWideString()) : blob->AsAnsiString();
  // The bytes are copied without a character conversion, so zero bytes and bytes above 0x7F
  // survive.
  if (v.IsByteArray()) {
    const TBytes b = VarToBytes(v);
    return std::string(b.begin(), b.end());
  }
  return WideToUtf8(v.AsWideString());
}

// Every row of a data object (a record set or an in-memory result), by
// field name.
std::vector<Row> ReadRows(TData* data) {
  // The data object stays the caller's. It is rewound first, so it can be read whatever its
  // position was, and it is left at its end.
  std::vector<Row> rows;
  void* rec = nullptr;
  // One buffer serves all the rows, which works because each value is turned into a string before
  // the next record is fetched.
  data->AllocRecBuf(rec);
  data->SetToBegin();
  // The end is tested after each fetch and before the record is used, so an empty result gives an
  // empty vector and the fetch that meets the end adds no row.
  for (data->GetNextRecord(rec); !data->GetEOF(); data->GetNextRecord(rec)) {
    Row row;
    for (int32_t i = 0; i < data->Fields().Count(); ++i) {
      TFieldDesc* f = data->Fields().Items(i);
      Variant v;
      data->GetFieldAsVariant(*f, rec, v);
      // Rows are keyed by field name, so of two fields with the same name only the later value
      // would remain.
      row[f->Name] = Text(v);
    }
    rows.push_back(row);
  }
  TData::FreeRecBuf(rec);
  return rows;
}

// One field of all rows, in row order, so a test can compare order as well as content. A field the
// result does not have gives "<missing>", which differs from a NULL value's "<null>".
std::vector<std::string> Column(const std::vector<Row>& rows, const std::string& name) {
  std::vector<std::string> r;
  for (const Row& row : rows) r.push_back(row.count(name) ? row.at(name) : "<missing>");
  return r;
}

// Awkward names: a backtick, a single quote, "%", "_", non-ASCII letters.
const std::string kTable = "m6 t`ick 'q' %_\xC3\xA9";
// The backtick stands last, so in MySQL's quoting the name ends in three backticks: the doubled
// one and the closing one.
const std::string kChild = "m6 child`";
const std::string kView = "m6 view'v";
const std::string kProc = "m6 proc`\xC3\xA9";
// As a LIKE pattern the "_" and "%" would match other text as well, and the single quote would end
// a string literal early; lookups have to treat all three as plain characters.
const std::string kFunc = "m6_fn'%";
// A plain name, because this procedure is about parameter types; the awkward name in it is that of
// a parameter, it's.
const std::string kTypes = "m6_types";
// A single backslash in the real name. Whether it must be doubled in an SQL string literal depends
// on the session's sql_mode, which TablesAndViews switches.
const std::string kSlash = "m6\\b";

// Used both for statement text and for restriction values: the metadata tests pass names raw in
// some requests and quoted in others, and expect the same object.
std::string Q(const std::string& name) { return TMySQLInfo::QuoteIdentifier(name); }

// One schema serves all tests of the process: the first SetUp that reaches the server creates it,
// and fixtureOwner stays connected to drop it at the end. Each test gets a connection c of its
// own, so session settings do not reach the next test, but the schema objects are shared and must
// be left as they were found.
class MyRoutinesMetaDataTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::StartDriverModules(); }
  static void TearDownTestSuite() {
    // With every test skipped, for instance because no server answers, there is no owner and no
    // connection to drop the schema over.
    if (!fixtureOwner) return;
    // A failed drop is swallowed, since an exception here would count as a failure of the suite
    // although the tests have already given their results.
    try {
      fixtureOwner->ExecSQL("DROP DATABASE IF EXISTS " + Q(Schema()));
    } catch (...) {
    }
    // Closed here rather than by static destruction, which runs after main in an order that other
    // translation units' objects do not share.
    fixtureOwner.reset();
  }
  // The fixture lives in a database of its own per test process (the tests
  // run in parallel processes on one server); its name is awkward too.
  static std::string Schema() { return "m6 sch`\xC3\xA9'" + std::to_string(getpid()); }
  void SetUp() override {
    std::string reason;
    // An absent server skips the test, while a server that is found but not ready fails it, so a
    // broken setup does not pass as a skip.
    status = test::FindMariaDb(db, reason);
    if (status == test::PeerStatus::psUnavailable) GTEST_SKIP() << reason;
    ASSERT_EQ(status, test::PeerStatus::psReady) << reason;
    // The fixture schema is made once for the whole suite.
    if (!fixtureOwner) {
      // The schema does not exist yet, so the first connection goes to the configured database and
      // creates it. Only then can Connect() with its default argument, the schema itself, succeed.
      auto boot = Connect(db.Database);
      boot->ExecSQL("CREATE DATABASE IF NOT EXISTS " + Q(Schema()) + " CHARACTER SET utf8mb4");
      fixtureOwner = Connect();
      CreateFixture(*fixtureOwner);
    }
    // Made after the schema exists, because the schema is this connection's default database;
    // requests with SCOPE=local and unqualified routine names depend on that.
    c = Connect();
  }
  // Clears what an earlier process with the same id may have left, since the schema is created
  // with IF NOT EXISTS. The child table goes before the table its foreign key refers to, as InnoDB
  // refuses the opposite order.
  static void DropFixture(TMySQLConnection& conn) {
    for (const std::string& t : {kChild, kView, kTable, std::string("m6_a"), std::string("m6xa"), kSlash})
      conn.ExecSQL((t == kView ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") + Q(t));
    conn.ExecSQL("DROP PROCEDURE IF EXISTS " + Q(kProc));
    conn.ExecSQL("DROP PROCEDURE IF EXISTS " + Q(kTypes));
    conn.ExecSQL("DROP FUNCTION IF EXISTS " + Q(kFunc));
  }
  // The default argument is evaluated at each call and names the fixture schema. Names are
  // converted from UTF-8 to wide text because the schema name holds a non-ASCII letter. The caller
  // owns the connection.
  std::unique_ptr<TMySQLConnection> Connect(const std::string& database = Schema()) {
    auto conn = std::make_unique<TMySQLConnection>();
    conn->SetProp(prServer, Variant(Utf8ToWide(db.Host)));
    conn->SetProp(prPort, Variant(db.Port));
    conn->SetProp(prUsername, Variant(Utf8ToWide(db.User)));
    conn->SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
    conn->SetProp(prDatabase, Variant(Utf8ToWide(database)));
    conn->Connect("");
    return conn;
  }
  // The order matters: the first table has to exist before the child's foreign key and the view
  // can refer to it.
  static void CreateFixture(TMySQLConnection& conn) {
    TMySQLConnection* c = &conn;
    DropFixture(conn);
    // The column written `c``ol` is named c`ol. The table has three indexes, PRIMARY, u'i% and
    // ix_é, over 1 + 1 + 2 = 4 index columns; ColumnsIndexesAndConstraints expects these numbers,
    // so a new key here changes them there.
    c->ExecSQL("CREATE TABLE " + Q(kTable) +
               " (id INT NOT NULL PRIMARY KEY, `c``ol` VARCHAR(10), `n_%\xC3\xA9` DECIMAL(10,2),"
               " dt DATETIME(3), UNIQUE KEY `u'i%` (`c``ol`), KEY `ix_\xC3\xA9` (`n_%\xC3\xA9` DESC, dt))"
               " CHARACTER SET utf8mb4 ENGINE=InnoDB");
    c->ExecSQL("CREATE TABLE " + Q(kChild) + " (cid INT PRIMARY KEY, pid INT, CONSTRAINT `fk'1` FOREIGN KEY (pid)"
               " REFERENCES " + Q(kTable) + " (id)) ENGINE=InnoDB");
    c->ExecSQL("CREATE VIEW " + Q(kView) + " AS SELECT id FROM " + Q(kTable));
    // m6_a and m6xa form a pair: read as a LIKE pattern, "m6_a" matches both, so a lookup that
    // returns one row proves that "_" was taken literally.
    c->ExecSQL("CREATE TABLE m6_a (x INT)");
    c->ExecSQL("CREATE TABLE m6xa (x INT)");
    c->ExecSQL("CREATE TABLE " + Q(kSlash) + " (x INT)");
    // With a = 5 and b = 10 the call leaves b = 15 and c = "got 5 é".
    c->ExecSQL("CREATE PROCEDURE " + Q(kProc) +
               " (IN a INT, INOUT b INT, OUT c VARCHAR(20))\n"
               "BEGIN\n  SET b = b + a;\n  SET c = CONCAT('got ', a, ' \xC3\xA9');\nEND");
    c->ExecSQL("CREATE FUNCTION " + Q(kFunc) +
               " (a INT, b DECIMAL(10,2)) RETURNS DECIMAL(12,2) DETERMINISTIC RETURN a + b");
    // The values are picked to show wrong conversions: 4000000000 does not fit a signed 32-bit
    // integer, the blob holds a zero byte, 0xFF and a quote character (0x27), and the last
    // parameter stays NULL. With i = 10, dec1 becomes 10 / 4 = 2.5.
    c->ExecSQL("CREATE PROCEDURE " + Q(kTypes) +
               " (IN i BIGINT, OUT d DATE, OUT dec1 DECIMAL(10,2), INOUT s VARCHAR(30), OUT u INT UNSIGNED,"
               " OUT bl BLOB, OUT dt DATETIME, OUT f DOUBLE, OUT `it's` TEXT, OUT nothing INT)\n"
               "BEGIN\n  SET d = '2024-02-29'; SET dec1 = i / 4; SET s = CONCAT(s, '|', i);"
               " SET u = 4000000000; SET bl = x'00FF27'; SET dt = '2021-03-04 05:06:07';"
               " SET f = 0.5; SET `it's` = 'quoted'; SET nothing = NULL;\nEND");
  }
  // The tests do not free the returned object; they read it out with ReadRows before they send
  // another request through the same md.
  TData* Meta(TMySQLMetaData& md, const char* kind, const TStrings& restrictions) {
    return md.GetMetaData(c.get(), nullptr, kind, restrictions);
  }
  // The connection hands out its base record set type, and the cast relies on a MySQL connection
  // creating a TMySQLRecordSet. Ownership moves to the returned pointer, which must be gone before
  // c is closed; as a local of the test body it is.
  std::unique_ptr<TMySQLRecordSet> NewRecordSet() {
    auto base = c->CreateRecordSet();
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(c.get());
    rs->SetProp(prFetchAll, Variant(true));
    return rs;
  }

  test::MariaDbServer db;
  // Starts as broken, so the status counts as ready only after FindMariaDb has said so.
  test::PeerStatus status = test::PeerStatus::psBroken;
  std::unique_ptr<TMySQLConnection> c;
  // Static because gtest builds a new fixture object for each test, while the schema has to
  // outlive them all.
  static std::unique_ptr<TMySQLConnection> fixtureOwner;
};

std::unique_ptr<TMySQLConnection> MyRoutinesMetaDataTest::fixtureOwner;

// ---- routines ----

TEST_F(MyRoutinesMetaDataTest, ProcedureWithInInOutAndOutParameters) {
  auto rs = NewRecordSet();
  auto* cmd = rs->GetMyCommand();
  cmd->CreateProcCall(kProc, true, false);
  // The values travel through user variables: b is put into @b, the CALL receives @b and @c, and
  // the last SELECT reads them back. In this text the placeholder of b comes before that of a,
  // although a is declared first, so values must be bound by appearance: 10, then 5.
  EXPECT_EQ(cmd->GetFinalSQL(), "SET @b = ?; CALL " + Q(kProc) + "(?, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'");
  EXPECT_EQ(cmd->GetSQL(), "SET @b = :b; CALL " + Q(kProc) + "(:a, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'");
  // The descriptors follow the order of declaration, not the order of the placeholders: a, b, c.
  ASSERT_EQ(cmd->Params().Count(), 3);
  TParamDescs& p = cmd->Params();
  EXPECT_EQ(p.GetItems(0)->GetParamType(), TParamDirection::pdInput);
  EXPECT_EQ(p.GetItems(1)->GetParamType(), TParamDirection::pdInputOutput);
  EXPECT_EQ(p.GetItems(2)->GetParamType(), TParamDirection::pdOutput);
  EXPECT_EQ(p.GetItems(2)->GetDataType(), dtAStr);
  EXPECT_EQ(p.GetItems(2)->GetSize(), 20);
  p.GetItems(0)->SetValue(Variant(5));
  p.GetItems(1)->SetValue(Variant(10));
  // Set before Open, since it is the opening that copies the result row into the descriptors and
  // then calls AfterReadParams.
  cmd->SetProp(prReadOutParams, Variant(true));
  bool notified = false;
  cmd->AfterReadParams = [&] { notified = true; };
  rs->Open();
  EXPECT_TRUE(notified);
  EXPECT_EQ(p.GetItems(1)->GetValue().AsInteger(), 15);
  EXPECT_EQ(Text(p.GetItems(2)->GetValue()), "got 5 \xC3\xA9");
  Variant read;
  cmd->GetProp(prOutParamsRead, read);
  EXPECT_TRUE(read.AsBoolean());
  rs->Close();

  // Called again with other values on the same descriptors.
  p.GetItems(0)->SetValue(Variant(-7));
  // The descriptor of b still holds 15 from the first call. Without a new value the result would
  // be 15 - 7 = 8 instead of 1 - 7 = -6.
  p.GetItems(1)->SetValue(Variant(1));
  rs->Open();
  EXPECT_EQ(p.GetItems(1)->GetValue().AsInteger(), -6);
  EXPECT_EQ(Text(p.GetItems(2)->GetValue()), "got -7 \xC3\xA9");
  rs->Close();
}

TEST_F(MyRoutinesMetaDataTest, OutParametersOfSeveralTypes) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "Use Unicode" : "8-bit");
    auto conn = Connect();
    // Connect() returns an open connection, so it is closed, given the property and opened again
    // for the mode to apply to the new session.
    if (unicode) {
      conn->Disconnect();
      conn->SetProp(prUseUnicode, Variant(true));
      conn->Connect("");
    }
    auto base = conn->CreateRecordSet();
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(conn.get());
    rs->SetProp(prFetchAll, Variant(true));
    auto* cmd = rs->GetMyCommand();
    // Here the name is given as two quoted identifiers joined by a dot, while the test above
    // passes the bare name.
    cmd->CreateProcCall(Q(Schema()) + "." + Q(kTypes), true, false);
    TParamDescs& p = cmd->Params();
    ASSERT_EQ(p.Count(), 10);
    // Only the client-side types of the text parameters differ between the modes; the values
    // expected below are the same for both.
    EXPECT_EQ(p.GetItems(3)->GetDataType(), unicode ? dtWStr : dtAStr);
    EXPECT_EQ(p.GetItems(8)->GetDataType(), unicode ? dtWideMemo : dtMemo);
    p.GetItems(0)->SetValue(Variant(static_cast<int64_t>(10)));
    // The C++ literal holds one backslash. Together with the quote it would damage a statement if
    // it went in unescaped; the procedure appends "|10" to it.
    p.GetItems(3)->SetValue(Variant(AnsiString("it's \\ in")));
    cmd->SetProp(prReadOutParams, Variant(true));
    rs->Open();
    auto value = [&](int i) { return p.GetItems(i)->GetValue(); };
    EXPECT_EQ(Text(value(3)), "it's \\ in|10");
    EXPECT_DOUBLE_EQ(value(2).AsDouble(), 2.5);
    EXPECT_EQ(value(4).AsInt64(), 4000000000LL);
    EXPECT_DOUBLE_EQ(value(7).AsDouble(), 0.5);
    EXPECT_EQ(Text(value(8)), "quoted");
    // Either sign of NULL is accepted: an empty value or the descriptor's null flag.
    EXPECT_TRUE(value(9).IsEmptyOrNull() || p.GetItems(9)->GetNull());
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(value(1).AsDateTime(), y, m, d);
    // Year, month and day are packed into one number, 2024 * 10000 + 2 * 100 + 29 = 20240229, so a
    // failure shows all the parts at once. The time below is packed alike: 05:06:07 becomes 50607.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    // A DATETIME value comes back in the parameter's declared form, a
    // date-time value (the record set holds it as an SQL time stamp).
    EXPECT_EQ(p.GetItems(6)->GetDataType(), dtDateTime);
    ASSERT_EQ(value(6).VarType(), varDate);
    uint16_t hh = 0, nn = 0, ss = 0, ms = 0;
    DecodeDate(value(6).AsDateTime(), y, m, d);
    DecodeTime(value(6).AsDateTime(), hh, nn, ss, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20210304);
    EXPECT_EQ(hh * 10000 + nn * 100 + ss, 50607);
    EXPECT_FALSE(value(6).AsWideString().empty());
    auto* blob = dynamic_cast<TBlob*>(p.GetItems(5)->GetObject());
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->AsBytes(), (TBytes{0x00, 0xFF, 0x27}));
    rs->Close();
  }
}

// A DATETIME(6) result read back into parameters of several declared types,
// through the text protocol and through a prepared statement (the binary
// protocol): a date-time or text parameter receives a value that converts
// to text, an SQL time-stamp parameter the time stamp with its microseconds.
TEST_F(MyRoutinesMetaDataTest, DateTimeResultsTakeTheParametersForm) {
  const std::string fn = "m6_stamp";
  c->ExecSQL("DROP FUNCTION IF EXISTS " + Q(fn));
  // The stamp is fixed and the argument adds days, so a = 1 gives 2021-03-05 05:06:07.123456 on
  // each run.
  c->ExecSQL("CREATE FUNCTION " + Q(fn) +
             " (a INT) RETURNS DATETIME(6) DETERMINISTIC"
             " RETURN TIMESTAMP('2021-03-04 05:06:07.123456') + INTERVAL a DAY");
  // Drops the function on every way out of the test, including the early return of a failed
  // ASSERT. That matters because ProceduresParametersAndDatabases expects a single function in the
  // shared schema. The destructor catches everything, since an exception leaving it would end the
  // process.
  struct TDrop {
    TMySQLConnection& C;
    std::string Name;
    ~TDrop() {
      try {
        C.ExecSQL("DROP FUNCTION IF EXISTS " + Q(Name));
      } catch (...) {
      }
    }
  } drop{*c, fn};
  for (bool prepared : {false, true}) {
    for (uint16_t type : {dtDateTime, dtAStr, dtWStr, dtSQLTimeStamp}) {
      SCOPED_TRACE(std::string(prepared ? "prepared, type " : "plain, type ") + std::to_string(type));
      auto rs = NewRecordSet();
      auto* cmd = rs->GetMyCommand();
      cmd->CreateProcCall(fn, true, false);
      ASSERT_EQ(cmd->Params().Count(), 2);
      // For a function, descriptor 0 is the result and the arguments start at 1, hence a count of
      // 2 for one argument.
      TParamDesc* result = cmd->Params().GetItems(0);
      ASSERT_EQ(result->GetParamType(), TParamDirection::pdResult);
      // Overrides the type that CreateProcCall found in the routine's description. It has to
      // happen before Open, as the value is converted to this type when it is read back.
      result->SetDataType(type);
      cmd->Params().GetItems(1)->SetValue(Variant(1));
      cmd->SetProp(prReadOutParams, Variant(true));
      if (prepared) rs->Prepare();
      rs->Open();
      const Variant v = result->GetValue();
      if (type != dtSQLTimeStamp) {
        std::string text;
        ASSERT_NO_THROW(text = WideToUtf8(v.AsWideString())) << v.VarType();
        // For a date-time it is enough that the conversion to text succeeds; the exact text, with
        // all six fraction digits, is required of the two string types.
        if (type != dtDateTime) {
          EXPECT_EQ(text, "2021-03-05 05:06:07.123456");
        }
      }
      if (type == dtAStr || type == dtWStr) {
        EXPECT_EQ(v.VarType(), type == dtWStr ? varOleStr : varString);
      } else if (type == dtDateTime) {
        ASSERT_EQ(v.VarType(), varDate);
        // The date-time form is expected to stop at milliseconds: .123456 must arrive as 123 ms,
        // and the tolerance is too small to let the other 456 microseconds through.
        EXPECT_NEAR(v.AsDateTime().Value, EncodeDateTime(2021, 3, 5, 5, 6, 7, 123).Value, 1e-9);
      } else {
        ASSERT_TRUE(VarIsSQLTimeStamp(v)) << v.VarType();
        const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
        EXPECT_EQ(ts.Day, 5);
        // Fractions counts nanoseconds, so .123456 s is 123456000.
        EXPECT_EQ(ts.Fractions, 123456000u);
      }
      rs->Close();
    }
  }
}

TEST_F(MyRoutinesMetaDataTest, FunctionCallAndLookups) {
  auto rs = NewRecordSet();
  auto* cmd = rs->GetMyCommand();
  cmd->CreateProcCall(kFunc, true, false);
  // A function needs no user variables: a plain SELECT returns the result, and the placeholders
  // stand in the order of the arguments.
  EXPECT_EQ(cmd->GetFinalSQL(), "SELECT " + Q(kFunc) + "(?, ?)");
  ASSERT_EQ(cmd->Params().Count(), 3);
  EXPECT_EQ(cmd->Params().GetItems(0)->GetParamType(), TParamDirection::pdResult);
  cmd->Params().GetItems(1)->SetValue(Variant(2));
  cmd->Params().GetItems(2)->SetValue(Variant(0.25));
  cmd->SetProp(prReadOutParams, Variant(true));
  rs->Open();
  // 2 + 0.25, read from descriptor 0, which stands for the result.
  EXPECT_DOUBLE_EQ(cmd->Params().GetItems(0)->GetValue().AsDouble(), 2.25);
  rs->Close();

  bool isFunction = false;
  AnsiString params, returns;
  cmd->GetSPParams(kFunc, isFunction, params, returns);
  EXPECT_TRUE(isFunction);
  // The parameter list comes back as it was written in the CREATE statement, without the outer
  // parentheses, while the return type is in the server's lower-case spelling.
  EXPECT_EQ(params, "a INT, b DECIMAL(10,2)");
  EXPECT_EQ(returns, "decimal(12,2)");
  // Qualified with the database, quoted as identifiers.
  cmd->GetSPParams(Q(Schema()) + "." + Q(kProc), isFunction, params, returns);
  // isFunction still held true from the lookup before, so this also shows that the call writes the
  // flag for a procedure.
  EXPECT_FALSE(isFunction);
  EXPECT_EQ(params, "IN a INT, INOUT b INT, OUT c VARCHAR(20)");
  // A routine that does not exist is the server's error.
  try {
    cmd->GetSPParams("m6_no_such`routine", isFunction, params, returns);
    FAIL() << "no exception";
  } catch (const EMyError& e) {
    // 1305 is the server's "does not exist" error. Had the backtick in the name broken the
    // statement, a syntax error (1064) would have come instead.
    EXPECT_EQ(e.ErrorCode(), 1305);
  }
}

// ---- metadata ----

TEST_F(MyRoutinesMetaDataTest, TablesAndViews) {
  TMySQLMetaData md;
  // Restrictions are "NAME=value" strings. This value holds a backtick, quotes, "%" and "_", and
  // has to find exactly one table.
  auto rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + kTable}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["TABLE_NAME"], kTable);
  EXPECT_EQ(rows[0]["TABLE_SCHEMA"], Schema());
  EXPECT_EQ(rows[0]["TABLE_TYPE"], "BASE TABLE");
  // The name as a quoted identifier is the same name.
  rows = ReadRows(Meta(md, "tables", {"TABLE_NAME=" + Q(kTable), "SCOPE=local"}));
  ASSERT_EQ(rows.size(), 1u);
  // "_" and "%" match themselves only.
  rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=m6_a"}));
  EXPECT_EQ(Column(rows, "TABLE_NAME"), std::vector<std::string>{"m6_a"});
  // No table is named "m6%", so a row here would mean that the value was used as a pattern.
  rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=m6%"}));
  EXPECT_TRUE(rows.empty());
  // A backslash in the name, under both escaping modes.
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    // The mode is set on c, the connection the metadata requests use, so it governs how the server
    // reads their string literals.
    c->ExecSQL(std::string("SET SESSION sql_mode = '") + mode + "'");
    rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + kSlash}));
    EXPECT_EQ(Column(rows, "TABLE_NAME"), std::vector<std::string>{kSlash});
    // If the quote ended the literal, the OR would be true for each row and tables would come
    // back; as plain text the value names nothing.
    rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=x' OR '1'='1"}));
    EXPECT_TRUE(rows.empty());
    // This value needs escaping that follows the mode. Where backslashes escape, doubling the
    // quote alone would give \'' : an escaped quote and then the end of the literal, after which
    // the rest would run as SQL.
    rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=\\' OR 1=1 -- "}));
    EXPECT_TRUE(rows.empty());
  }
  // The requests that follow on this connection run under the server's default mode again.
  c->ExecSQL("SET SESSION sql_mode = DEFAULT");
  // Types: views and tables, given in lower case.
  rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_TYPE=view"}));
  EXPECT_EQ(Column(rows, "TABLE_NAME"), std::vector<std::string>{kView});
  rows = ReadRows(Meta(md, "tables", {"TABLE_SCHEMA=" + Schema(), "TABLE_TYPE=view, table"}));
  std::map<std::string, std::string> types;
  // Collected by name, so the check does not depend on row order. The restriction word "table" is
  // expected to select what the server calls "BASE TABLE".
  for (const Row& r : rows) types[r.at("TABLE_NAME")] = r.at("TABLE_TYPE");
  EXPECT_EQ(types[kView], "VIEW");
  EXPECT_EQ(types[kTable], "BASE TABLE");
  EXPECT_EQ(types["m6_a"], "BASE TABLE");
  // Blanks are trimmed, words put in upper case, the empty entry dropped and the second VIEW
  // merged with the first; the result is in alphabetical order.
  EXPECT_EQ(md.GetTypesForSQL("view, table,,VIEW"), "'TABLE', 'VIEW'");
}

TEST_F(MyRoutinesMetaDataTest, ColumnsIndexesAndConstraints) {
  TMySQLMetaData md;
  auto rows = ReadRows(Meta(md, "columns", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + kTable}));
  EXPECT_EQ(Column(rows, "COLUMN_NAME"),
            (std::vector<std::string>{"id", "c`ol", "n_%\xC3\xA9", "dt"}));
  EXPECT_EQ(Column(rows, "POSITION"), (std::vector<std::string>{"1", "2", "3", "4"}));
  ASSERT_EQ(rows.size(), 4u);
  // The length counts characters: a VARCHAR(10) in utf8mb4 gives 10, not the 40 bytes it may
  // occupy.
  EXPECT_EQ(rows[1]["DATA_LENGTH"], "10");
  EXPECT_EQ(rows[2]["DATA_PRECISION"], "10");
  EXPECT_EQ(rows[2]["DATA_SCALE"], "2");
  // For DATETIME(3) the precision field carries the number of fraction digits.
  EXPECT_EQ(rows[3]["DATA_PRECISION"], "3");
  EXPECT_EQ(rows[0]["NULLABLE"], "0");
  EXPECT_EQ(rows[1]["NULLABLE"], "1");
  rows = ReadRows(Meta(md, "columns", {"TABLE_NAME=" + kTable, "COLUMN_NAME=`c``ol`", "SCOPE=LOCAL"}));
  EXPECT_EQ(Column(rows, "COLUMN_NAME"), std::vector<std::string>{"c`ol"});

  rows = ReadRows(Meta(md, "indexes", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + kTable}));
  std::map<std::string, std::string> unique;
  for (const Row& r : rows) unique[r.at("INDEX_NAME")] = r.at("UNIQUE");
  // One row per index, not per column: ix_é covers two columns and counts once.
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(unique["PRIMARY"], "1");
  EXPECT_EQ(unique["u'i%"], "1");
  EXPECT_EQ(unique["ix_\xC3\xA9"], "0");
  for (const Row& r : rows) {
    EXPECT_EQ(r.at("TABLE_NAME"), kTable);
    EXPECT_EQ(r.at("TABLE_SCHEMA"), Schema());
  }
  rows = ReadRows(Meta(md, "indexcolumns", {"TABLE_NAME=" + Q(kTable)}));
  ASSERT_EQ(rows.size(), 4u);
  std::map<std::string, std::string> order;
  // Index, column and position make up the key, so one lookup checks that a column stands at the
  // expected place of the right index; a wrong place yields an empty string.
  for (const Row& r : rows) order[r.at("INDEX_NAME") + "." + r.at("COLUMN_NAME") + "." + r.at("COLUMN_POSITION")] = r.at("SORT_ORDER");
  EXPECT_EQ(order["PRIMARY.id.1"], "ASC");
  EXPECT_EQ(order["u'i%.c`ol.1"], "ASC");
  // Relies on a server that stores descending index columns; one that parses DESC and ignores it
  // would report ASC.
  EXPECT_EQ(order["ix_\xC3\xA9.n_%\xC3\xA9.1"], "DESC");
  EXPECT_EQ(order["ix_\xC3\xA9.dt.2"], "ASC");
  // The index request needs a table: without TABLE_NAME it is refused rather than answered for the
  // whole schema.
  EXPECT_THROW(Meta(md, "indexes", {"TABLE_SCHEMA=" + Schema()}), Exception);
  // A name that tries to leave the identifier is one identifier.
  EXPECT_THROW(Meta(md, "indexes", {"TABLE_NAME=`x` FROM mysql.user; -- `"}), EMyError);

  rows = ReadRows(Meta(md, "constraints", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + kTable}));
  std::map<std::string, std::string> kinds;
  for (const Row& r : rows) kinds[r.at("CONSTRAINT_NAME")] = r.at("CONSTRAINT_TYPE");
  EXPECT_EQ(kinds["PRIMARY"], "PRIMARY KEY");
  EXPECT_EQ(kinds["u'i%"], "UNIQUE");
  // The type is given in lower case, and the fixture holds a single foreign key, the one on the
  // child table.
  rows = ReadRows(Meta(md, "constraints", {"TABLE_SCHEMA=" + Schema(), "CONSTRAINT_TYPE=foreign key"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["CONSTRAINT_NAME"], "fk'1");
  EXPECT_EQ(rows[0]["TABLE_NAME"], kChild);
  rows = ReadRows(Meta(md, "constraintcolumns", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + kChild,
                                                 "CONSTRAINT_NAME=fk'1"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["COLUMN_NAME"], "pid");
  EXPECT_EQ(rows[0]["COLUMN_POSITION"], "1");
}

TEST_F(MyRoutinesMetaDataTest, ProceduresParametersAndDatabases) {
  TMySQLMetaData md;
  auto rows = ReadRows(Meta(md, "procedures", {"PROCEDURE_SCHEMA=" + Schema(), "PROCEDURE_NAME=" + kProc}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["PROCEDURE_NAME"], kProc);
  EXPECT_EQ(rows[0]["PROCEDURE_TYPE"], "PROCEDURE");
  rows = ReadRows(Meta(md, "procedures", {"SCOPE=Local", "PROCEDURE_TYPE=function"}));
  // Relies on kFunc being the only function in the schema, so a test that adds a function must
  // drop it again.
  EXPECT_EQ(Column(rows, "PROCEDURE_NAME"), std::vector<std::string>{kFunc});
  // Read as a pattern, m6_fn_% would match m6_fn'%, with "_" standing for the quote. The empty
  // result shows that it was compared as a plain name.
  rows = ReadRows(Meta(md, "procedures", {"PROCEDURE_SCHEMA=" + Schema(), "PROCEDURE_NAME=m6_fn_%"}));
  EXPECT_TRUE(rows.empty());

  rows = ReadRows(Meta(md, "procedureparameters", {"PROCEDURE_NAME=" + kProc}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Column(rows, "PARAMETER_NAME"), (std::vector<std::string>{"a", "b", "c"}));
  // INOUT in the declaration is reported as "IN/OUT".
  EXPECT_EQ(Column(rows, "DIRECTION"), (std::vector<std::string>{"IN", "IN/OUT", "OUT"}));
  EXPECT_EQ(Column(rows, "POSITION"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(rows, "DATA_TYPE"), (std::vector<std::string>{"INT", "INT", "VARCHAR"}));
  EXPECT_EQ(Column(rows, "DATA_LENGTH"), (std::vector<std::string>{"<null>", "<null>", "20"}));
  EXPECT_EQ(rows[0]["PROCEDURE_NAME"], kProc);
  // No schema was given in the request, so it was taken from the connection's current database.
  EXPECT_EQ(rows[0]["PROCEDURE_SCHEMA"], Schema());

  rows = ReadRows(Meta(md, "procedureparameters", {"PROCEDURE_SCHEMA=" + Schema(), "PROCEDURE_NAME=" + Q(kFunc)}));
  ASSERT_EQ(rows.size(), 3u);
  // The return value of a function takes a row of its own before the arguments: position 0, an
  // empty name and direction OUT.
  EXPECT_EQ(Column(rows, "PARAMETER_NAME"), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(Column(rows, "POSITION"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(Column(rows, "DIRECTION"), (std::vector<std::string>{"OUT", "IN", "IN"}));
  // DECIMAL keeps its precision and scale inside the type text, whereas the VARCHAR above is a
  // bare name with its 20 in DATA_LENGTH.
  EXPECT_EQ(Column(rows, "DATA_TYPE"), (std::vector<std::string>{"DECIMAL(12,2)", "INT", "DECIMAL(10,2)"}));
  EXPECT_THROW(Meta(md, "procedureparameters", {"PROCEDURE_SCHEMA=" + Schema()}), Exception);

  rows = ReadRows(Meta(md, "databases", {}));
  const auto names = Column(rows, "DATABASE_NAME");
  // Only presence is checked, because the server also holds the schemas of test processes running
  // in parallel.
  EXPECT_NE(std::find(names.begin(), names.end(), Schema()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "information_schema"), names.end());
  EXPECT_THROW(Meta(md, "no such kind", {}), Exception);
}

// A connection that reports an older server, so that the SHOW forms of the
// metadata requests run (against the same MariaDB).
class OldServerConnection : public TMySQLConnection {
public:
  // Replaces the version fields of an open connection; the test calls it after Connect. Code that
  // chooses its statements by version then takes the older path, while the server that answers
  // stays the same.
  void PretendVersion(int32_t major, int32_t minor = 0, int32_t release = 0) {
    FServerMajor = major;
    FServerMinor = minor;
    FServerRelease = release;
  }
};

TEST_F(MyRoutinesMetaDataTest, OlderServersUseShowStatements) {
  // A connection of its own, so that c and fixtureOwner keep reporting the real version.
  OldServerConnection old;
  old.SetProp(prServer, Variant(Utf8ToWide(db.Host)));
  old.SetProp(prPort, Variant(db.Port));
  old.SetProp(prUsername, Variant(Utf8ToWide(db.User)));
  old.SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
  old.SetProp(prDatabase, Variant(Utf8ToWide(Schema())));
  old.Connect("");
  old.PretendVersion(4);
  TMySQLMetaData md;
  auto meta = [&](const char* kind, const TStrings& r) { return md.GetMetaData(&old, nullptr, kind, r); };

  auto rows = ReadRows(meta("tables", {"TABLE_SCHEMA=" + Q(Schema())}));
  std::vector<std::string> names = Column(rows, "TABLE_NAME");
  for (const std::string& t : {kTable, kChild, kView, kSlash})
    EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
  for (const Row& r : rows) {
    EXPECT_EQ(r.at("TABLE_SCHEMA"), Schema());
    // The older listing has views among its names but tells no type, so TABLE_TYPE is NULL rather
    // than a guess.
    EXPECT_EQ(r.at("TABLE_TYPE"), "<null>");
  }

  // The message is compared as well as the exception, since a server error would also arrive as an
  // exception.
  try {
    meta("columns", {"TABLE_SCHEMA=" + Schema()});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TABLE_NAME restriction must be set");
  }
  rows = ReadRows(meta("columns", {"TABLE_SCHEMA=" + Schema(), "TABLE_NAME=" + Q(kTable)}));
  EXPECT_EQ(Column(rows, "COLUMN_NAME"), (std::vector<std::string>{"id", "c`ol", "n_%\xC3\xA9", "dt"}));
  EXPECT_EQ(Column(rows, "POSITION"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(Column(rows, "NULLABLE"), (std::vector<std::string>{"0", "1", "1", "1"}));
  EXPECT_EQ(Column(rows, "TABLE_NAME"), std::vector<std::string>(4, kTable));
  // The older form leaves length NULL; the size is found only inside the type text, as in
  // "decimal(10,2)" below.
  EXPECT_EQ(Column(rows, "DATA_LENGTH"), std::vector<std::string>(4, "<null>"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2]["DATA_TYPE"], "decimal(10,2)");

  // For version 4 these kinds give an empty result instead of an error, even with no restrictions
  // set.
  for (const char* kind : {"procedures", "constraints", "constraintcolumns"})
    EXPECT_TRUE(ReadRows(meta(kind, {})).empty()) << kind;
  EXPECT_TRUE(ReadRows(meta("procedureparameters", {"PROCEDURE_NAME=" + kProc})).empty());
  EXPECT_EQ(ReadRows(meta("indexes", {"TABLE_NAME=" + kTable})).size(), 3u);

  // Servers 5.0.0 to 5.0.3 describe routines from the system table.
  old.PretendVersion(5, 0, 2);
  auto base = old.CreateCommand();
  auto* cmd = static_cast<TMySQLCommand*>(base.get());
  bool isFunction = false;
  AnsiString params, returns;
  cmd->GetSPParams(kFunc, isFunction, params, returns);
  EXPECT_TRUE(isFunction);
  EXPECT_EQ(params, "a INT, b DECIMAL(10,2)");
  EXPECT_EQ(returns, "decimal(12,2)");
  cmd->GetSPParams(Q(Schema()) + "." + Q(kProc), isFunction, params, returns);
  EXPECT_FALSE(isFunction);
  EXPECT_EQ(params, "IN a INT, INOUT b INT, OUT c VARCHAR(20)");
  // A procedure has no return type, so the "decimal(12,2)" left by the lookup before must have
  // been cleared.
  EXPECT_EQ(returns, "");
  // No such routine: nothing, and no error.
  cmd->GetSPParams("m6_none' OR '1'='1", isFunction, params, returns);
  EXPECT_FALSE(isFunction);
  // The name matches no routine. Had its quote ended the literal, the condition would have held
  // for any routine and a parameter list would have appeared here.
  EXPECT_EQ(params, "");
  // The command goes back to the connection that created it while that connection still exists.
  old.ReleaseCommand(base);
}

}  // namespace
}  // namespace ombrix
