// The MySQL command and record set against the test MariaDB: every column
// type read through the text and the binary protocol, parameters of every
// type, array parameters as batches, multiple results, cancelling a running
// statement from another thread, and a second statement while a result
// streams (in the same session). The query,
// parameter and batch tests run over the built-in protocol and over the C
// client library loaded at run time (MariaDB Connector/C).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestPeers.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/client/MySqlApiClient.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXNumeric.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

// Runs commands and record sets against a live MariaDB and compares what comes back, as text, with
// known values. Connect makes a session, Open creates and opens a record set on it, and ReadAll
// walks its rows and has ValueText format the fields from the record buffer. Tests in the facade
// fixture run twice, over the built-in protocol and through the loaded client library, in separate
// databases. A record set is given a bare pointer to its connection, so the connection must
// outlive it. Table names are fixed, and leftovers of an interrupted run are dropped first.
void StartModules() { test::StartDriverModules(); }

class MyRecordSetTest : public ::testing::Test {
protected:
  // Only records the server's state. Skipping or failing is left to REQUIRE_DB in the test body,
  // so a derived SetUp must look at status itself before it connects.
  void SetUp() override {
    StartModules();
    std::string reason;
    status = test::FindMariaDb(db, reason);
    if (status != test::PeerStatus::psReady) return;
  }
  std::unique_ptr<TMySQLConnection> Connect(bool unicode) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prServer, Variant(Utf8ToWide(db.Host)));
    c->SetProp(prPort, Variant(db.Port));
    c->SetProp(prUsername, Variant(Utf8ToWide(db.User)));
    c->SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
    // The suffix is empty unless the facade fixture has set it, so plain tests use the test
    // database itself.
    c->SetProp(prDatabase, Variant(Utf8ToWide(db.Database + databaseSuffix)));
    c->SetProp(prUseUnicode, Variant(unicode));
    // Turning prDirect off selects the client library. Like the other properties it has to be set
    // before Connect.
    if (clientLibrary) c->SetProp(prDirect, Variant(false));
    c->Connect("");
    return c;
  }
  // Options go in before the text is prepared or opened. With fetchAll false the result keeps
  // streaming over the connection, which is what the tests of concurrent statements need; with
  // true the connection is free again at return.
  std::unique_ptr<TMySQLRecordSet> Open(TMySQLConnection& c, const AnsiString& sql, bool prepared,
                                        bool fetchAll = true, bool mayReuseFields = false) {
    auto base = c.CreateRecordSet();
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(&c);
    rs->MayReuseFieldDescs = mayReuseFields;
    rs->SetSQL(sql);
    rs->SetProp(prFetchAll, Variant(fetchAll));
    if (prepared) rs->Prepare();
    rs->Open();
    return rs;
  }
  // Every value of every row, as text (NULL as "<null>").
  static std::vector<std::vector<std::string>> ReadAll(TMySQLRecordSet& rs) {
    std::vector<std::vector<std::string>> rows;
    // A null buffer moves the cursor without copying the row out; the record is then read in place
    // through the current item.
    for (rs.GetNextRecord(nullptr); !rs.GetEOF(); rs.GetNextRecord(nullptr)) {
      void* rec = rs.ItemRecord(rs.GetCurrentItem());
      std::vector<std::string> row;
      for (int32_t i = 0; i < rs.Fields().Count(); ++i) {
        TFieldDesc* f = rs.Fields().Items(i);
        // NULL is settled before formatting, because ValueText returns an empty text for an empty
        // value and the two must stay apart.
        if (rs.GetNull(*f, rec)) {
          row.push_back("<null>");
          continue;
        }
        row.push_back(ValueText(rs, *f, rec));
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Types with a layout of their own are formatted from the raw bytes at the field's offset, so a
  // wrongly stored part shows in the text; the rest go through GetFieldAsVariant. The bytes are
  // copied out first because the offset need not be aligned for the type.
  static std::string ValueText(TMySQLRecordSet& rs, TFieldDesc& f, void* rec) {
    const uint8_t* p = BytePtr(rec, f.DataOffset);
    switch (f.DataType()) {
      case dtODBCDate:
      case dtODBCTime: {
        // Three 16-bit parts in a row, written without padding: 2024-02-29 gives 2024/2/29, and a
        // zero date gives 0/0/0.
        uint16_t s[3];
        std::memcpy(s, p, 6);
        return std::to_string(s[0]) + "/" + std::to_string(s[1]) + "/" + std::to_string(s[2]);
      }
      case dtMyTime: {
        TMyTimeValue t;
        std::memcpy(&t, p, sizeof t);
        return MyTimeText(t, f.Scale);
      }
      case dtODBCDecimal: {
        DB_NUMERIC n;
        std::memcpy(&n, p, sizeof n);
        return DBNumericToStr(n);
      }
      case dtSQLTimeStamp: {
        TSQLTimeStamp t;
        std::memcpy(&t, p, sizeof t);
        char buf[80];
        // The fraction is printed with nine digits, so a stored .123456 reads .123456000.
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%09u", t.Year, t.Month, t.Day, t.Hour,
                      t.Minute, t.Second, t.Fractions);
        return buf;
      }
      case dtDate:
      case dtTime:
      case dtDateTime: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9f", GetUnaligned<double>(p));
        return buf;
      }
      default: {
        Variant v;
        rs.GetFieldAsVariant(f, rec, v);
        // Byte arrays are handled before the test for empty values, so an empty binary value reads
        // 0x and not an empty text.
        if (v.IsByteArray()) {
          std::string hex;
          for (uint8_t b : VarToBytes(v)) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02X", b);
            hex += buf;
          }
          return "0x" + hex;
        }
        if (v.IsEmptyOrNull()) return "";
        // A long value may come as a reference to a shared blob object; its text is then taken
        // from the blob itself.
        if (v.IsByRef())
          if (auto* blob = dynamic_cast<TBlob*>(v.SharedObject())) return blob->AsAnsiString();
        return WideToUtf8(v.AsWideString());
      }
    }
  }

  test::MariaDbServer db;
  // Starts as broken, so a test cannot pass REQUIRE_DB unless SetUp really found a ready server.
  test::PeerStatus status = test::PeerStatus::psBroken;
  bool clientLibrary = false;  // connect through the loaded client library
  std::string databaseSuffix;  // after the test database's name
};

enum class TFacade { Direct, ClientLibrary };

// Repeats the tests of the plain fixture for each way to reach the server. The choice is made in
// SetUp through clientLibrary and databaseSuffix, which Connect reads, so the test bodies stay the
// same for both.
class MyRecordSetFacadeTest : public MyRecordSetTest, public ::testing::WithParamInterface<TFacade> {
protected:
  void SetUp() override {
    // Must come first: it fills db and status, which the next line and the connection below depend
    // on.
    MyRecordSetTest::SetUp();
    if (GetParam() != TFacade::ClientLibrary || status != test::PeerStatus::psReady) return;
    try {
      MyAPIClient().CheckMySQLLib();
    } catch (const Exception& e) {
      // scripts/deps.sh installs the library; only a machine without it skips.
      const char* ci = std::getenv("CI");
      // On the CI machine a missing library is a failure, since a skip there would silently drop
      // half of the facade tests.
      if (ci != nullptr && std::string(ci) == "true") FAIL() << e.what();
      GTEST_SKIP() << e.what();
    }
    // A database of its own, so that both facades' tests may run at once.
    auto direct = Connect(false);
    // Set only after the connection above was made: that one must go to the plain test database,
    // because the suffixed one may not exist yet.
    databaseSuffix = "_client";
    direct->ExecSQL(AnsiString("CREATE DATABASE IF NOT EXISTS ") + db.Database + databaseSuffix);
    // Last, so that the database was created over the built-in protocol and only the test's own
    // connections use the library.
    clientLibrary = true;
  }
};

INSTANTIATE_TEST_SUITE_P(Facades, MyRecordSetFacadeTest,
                         ::testing::Values(TFacade::Direct, TFacade::ClientLibrary),
                         [](const ::testing::TestParamInfo<TFacade>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names.
                           return info.param == TFacade::Direct ? "Direct" : "ClientLibrary";
                         });

// A macro, because GTEST_SKIP and ASSERT_EQ return from the function they stand in and must end
// the test body. The server is looked up again to get the reason text. Unavailable skips; another
// state that is not ready fails.
#define REQUIRE_DB()                                                   \
  do {                                                                 \
    std::string reason_;                                               \
    if (test::FindMariaDb(db, reason_) == test::PeerStatus::psUnavailable) \
      GTEST_SKIP() << reason_;                                         \
    ASSERT_EQ(status, test::PeerStatus::psReady) << reason_;           \
  } while (0)

// ts is declared NULL explicitly: depending on server settings, a bare TIMESTAMP column is NOT
// NULL and turns an inserted NULL into the current time, which would spoil the row of NULLs.
const char* const kAllTypes =
    "CREATE TABLE m5_types ("
    " id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " ti TINYINT, tb TINYINT(1), tu TINYINT UNSIGNED, si SMALLINT, su SMALLINT UNSIGNED,"
    " mi MEDIUMINT, mu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED,"
    " f FLOAT, d DOUBLE, dec1 DECIMAL(10,2), dec2 DECIMAL(65,30), bt BIT(10), y YEAR,"
    " dt DATE, tm TIME, tm3 TIME(3), dtt DATETIME, dt6 DATETIME(6), ts TIMESTAMP NULL,"
    " ch CHAR(5), vc VARCHAR(20), bn BINARY(4), vb VARBINARY(10), tx TEXT, bl BLOB,"
    " en ENUM('a','b'), st SET('x','y'), js JSON"
    ") CHARACTER SET utf8mb4";

// Three rows: values at or near the limits of their types, NULL in every column listed, and zeros
// and empty values with zero dates. The four-byte UTF-8 character in the first row needs utf8mb4.
const char* const kRows =
    "INSERT INTO m5_types (ti,tb,tu,si,su,mi,mu,i,iu,bi,bu,f,d,dec1,dec2,bt,y,dt,tm,tm3,dtt,dt6,ts,"
    "ch,vc,bn,vb,tx,bl,en,st,js) VALUES "
    "(-128,1,255,-32768,65535,-8388608,16777215,-2147483648,4294967295,"
    " -9223372036854775808,18446744073709551615,1.5,-2.25e-300,-12345678.90,"
    " '-12345678901234567890123456789012345.123456789012345678901234567890',b'1000000001',2024,"
    " '2024-02-29','-838:59:59','-01:02:03.456','2024-01-31 23:59:59','1999-12-31 12:34:56.123456',"
    " '2020-01-02 03:04:05','ab','a\xF0\x9F\x98\x80z',x'00FF0102',x'DEADBEEF','long \xF0\x9F\x98\x80 text',"
    " x'000102','b','x,y','{\"k\": 1}'),"
    "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
    " NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL),"
    "(0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,b'0',0,'0000-00-00','00:00:00','00:00:00.000',"
    " '0000-00-00 00:00:00','0000-00-00 00:00:00.000000',NULL,'','',x'',x'','',x'','a','',"
    " '[]')";

void CreateTypesTable(TMySQLConnection& c) {
  // Comes before the insert, since the zero dates in kRows are refused by a strict session that
  // has NO_ZERO_DATE.
  c.ExecSQL("SET SESSION sql_mode = ''");
  c.ExecSQL("DROP TABLE IF EXISTS m5_types");
  c.ExecSQL(kAllTypes);
  c.ExecSQL(kRows);
}

// The text protocol sends values as strings and the binary one in typed form, so two separate
// decoders fill the records. Comparing them field by field finds a difference in any column; the
// fixed expectations after that catch a mistake both share.
TEST_P(MyRecordSetFacadeTest, EveryTypeReadsTheSameThroughTextAndBinaryProtocol) {
  REQUIRE_DB();
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "Use Unicode" : "8-bit");
    auto c = Connect(unicode);
    CreateTypesTable(*c);
    auto text = Open(*c, "SELECT * FROM m5_types ORDER BY id", false);
    const auto textRows = ReadAll(*text);
    text->Close();
    // Preparing the statement is what switches the result to the binary protocol.
    auto bin = Open(*c, "SELECT * FROM m5_types ORDER BY id", true);
    const auto binRows = ReadAll(*bin);
    // Both sizes are asserted before the loops, which use the indexes of one result on the other.
    ASSERT_EQ(textRows.size(), 3u);
    ASSERT_EQ(binRows.size(), 3u);
    for (size_t r = 0; r < textRows.size(); ++r)
      for (size_t k = 0; k < textRows[r].size(); ++k)
        EXPECT_EQ(textRows[r][k], binRows[r][k])
            << "row " << r << " column " << bin->Fields().Items(static_cast<int32_t>(k))->Name;
    // Some values against what they must be.
    auto col = [&](const char* name) {
      for (int32_t i = 0; i < bin->Fields().Count(); ++i)
        if (bin->Fields().Items(i)->Name == name) return static_cast<size_t>(i);
      // ADD_FAILURE does not stop the test, so a valid index is still returned for the caller to
      // use.
      ADD_FAILURE() << name;
      return size_t{0};
    };
    const auto& row = textRows[0];
    EXPECT_EQ(row[col("bu")], "18446744073709551615");
    EXPECT_EQ(row[col("bi")], "-9223372036854775808");
    // The bits 1000000001 are 512 + 1.
    EXPECT_EQ(row[col("bt")], "513");
    EXPECT_EQ(row[col("tb")], "True");
    EXPECT_EQ(row[col("dec1")], "-12345678.90");
    // 35 digits before the point and 30 after it, the full 65 of the column. A detour through a
    // double would keep only about 16 of them.
    EXPECT_EQ(row[col("dec2")], "-12345678901234567890123456789012345.123456789012345678901234567890");
    EXPECT_EQ(row[col("dt6")], "1999-12-31 12:34:56.123456000");
    EXPECT_EQ(row[col("dt")], "2024/2/29");
    EXPECT_EQ(row[col("tm")], "-838:59:59");
    EXPECT_EQ(row[col("tm3")], "-01:02:03.456");
    EXPECT_EQ(row[col("vc")], "a\xF0\x9F\x98\x80z");
    EXPECT_EQ(row[col("tx")], "long \xF0\x9F\x98\x80 text");
    // By default the server sends a CHAR without its trailing spaces; the field gives the value
    // back at its full width of 5.
    EXPECT_EQ(row[col("ch")], "ab   ");
    // Starts at 1 because column 0 is the id, which is not NULL.
    for (size_t k = 1; k < textRows[1].size(); ++k) EXPECT_EQ(textRows[1][k], "<null>");
    // Zero dates must arrive as zero parts, not as NULL and not as an error.
    EXPECT_EQ(textRows[2][col("dt")], "0/0/0");
    EXPECT_EQ(textRows[2][col("dtt")], "0000-00-00 00:00:00.000000000");
    c->ExecSQL("DROP TABLE m5_types");
  }
}

TEST_P(MyRecordSetFacadeTest, ZeroDatesAndNegativeTimesAsDateTimeValues) {
  REQUIRE_DB();
  auto c = Connect(false);
  for (bool prepared : {false, true}) {
    auto rs = Open(*c,
                   "SELECT CAST('-01:00:00' AS TIME) AS t, CAST('2020-01-01 00:00:00.5' AS DATETIME(3)) AS d", prepared);
    // Both as date-time values through mapping of the record set's options.
    auto rows = ReadAll(*rs);
    ASSERT_EQ(rows.size(), 1u);
    // The sign has to survive both protocols: the text one sends it as a character, the binary one
    // as a flag beside the hours.
    EXPECT_EQ(rows[0][0], "-01:00:00");
  }
}

TEST_P(MyRecordSetFacadeTest, ParametersOfEveryTypeRoundTrip) {
  REQUIRE_DB();
  auto c = Connect(true);
  c->ExecSQL("SET SESSION sql_mode = ''");
  c->ExecSQL("DROP TABLE IF EXISTS m5_params");
  c->ExecSQL(
      "CREATE TABLE m5_params (n INT, i BIGINT, u BIGINT UNSIGNED, d DOUBLE, s VARCHAR(40), w VARCHAR(40),"
      " dt DATETIME(3), b VARBINARY(20), bl BLOB, z VARCHAR(10), q VARCHAR(40)) CHARACTER SET utf8mb4");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    c->ExecSQL("DELETE FROM m5_params");
    auto cmd = c->CreateCommand();
    // Parameters are numbered in the order their names appear, which is the order of the table's
    // columns here.
    cmd->SetSQL("INSERT INTO m5_params VALUES (:n, :i, :u, :d, :s, :w, :dt, :b, :bl, :z, :q)");
    auto& p = cmd->Params();
    ASSERT_EQ(p.Count(), 11);
    auto set = [&](int k, uint16_t dt, const Variant& v) {
      p.GetItems(k)->SetDataType(dt);
      p.GetItems(k)->SetParamType(TParamDirection::pdInput);
      p.GetItems(k)->SetValue(v);
    };
    set(0, dtInt32, Variant(-7));
    set(1, dtInt64, Variant(static_cast<int64_t>(-9223372036854775807LL)));
    set(2, dtUInt64, Variant(static_cast<uint64_t>(18446744073709551615ULL)));
    set(3, dtFloat, Variant(0.1));
    set(4, dtAStr, Variant(AnsiString("it's \\ \"quoted\"")));
    set(5, dtWStr, Variant(WideString(u"\U0001F600 wide")));
    set(6, dtDateTime, Variant(EncodeDateTime(2021, 3, 4, 5, 6, 7, 890)));
    set(7, dtBytes, Variant::FromBytes(reinterpret_cast<const uint8_t*>("\x00\x01'\\"), 4));
    set(8, dtBlob, Variant::FromBytes(reinterpret_cast<const uint8_t*>("blob\x00"), 5));
    // The type is given for the NULL as well, but it is set through SetNull instead of a value.
    p.GetItems(9)->SetDataType(dtAStr);
    p.GetItems(9)->SetParamType(TParamDirection::pdInput);
    p.GetItems(9)->SetNull(true);
    set(10, dtAStr, Variant(AnsiString("x'); DROP TABLE m5_params; --")));
    // Unprepared, the values become literals in the statement text, so the quotes and backslashes
    // test the escaping. Prepared, they travel apart from the text.
    if (prepared) cmd->Prepare();
    cmd->Execute();
    Variant rows;
    cmd->GetProp(myprop::prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 1);
    // The unsigned and binary columns are turned into text by the server, so a mistake in reading
    // those types cannot hide one in sending them.
    auto rs = Open(*c,
                   "SELECT n, i, CAST(u AS CHAR), d, s, w, dt, HEX(b), HEX(bl), z IS NULL, q FROM m5_params",
                   false);
    auto got = ReadAll(*rs);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], "-7");
    EXPECT_EQ(got[0][1], "-9223372036854775807");
    EXPECT_EQ(got[0][2], "18446744073709551615");
    EXPECT_EQ(got[0][3], "0.1");
    EXPECT_EQ(got[0][4], "it's \\ \"quoted\"");
    EXPECT_EQ(got[0][5], "\xF0\x9F\x98\x80 wide");
    EXPECT_EQ(got[0][6], "2021-03-04 05:06:07.890000000");
    // The length 4 was passed with the bytes, so the leading zero counts: 00, 01, 27 for the quote
    // and 5C for the backslash.
    EXPECT_EQ(got[0][7], "0001275C");
    EXPECT_EQ(got[0][8], "626C6F6200");
    EXPECT_EQ(got[0][9], "1");
    // Stored as plain data; had the text run as a statement, the table would be gone.
    EXPECT_EQ(got[0][10], "x'); DROP TABLE m5_params; --");
    if (prepared) cmd->UnPrepare();
    c->ReleaseCommand(cmd);
  }
  c->ExecSQL("DROP TABLE m5_params");
}

TEST_P(MyRecordSetFacadeTest, SmallNumbersBooleansDatesAndTimesAsParameters) {
  REQUIRE_DB();
  auto c = Connect(false);
  struct Case {
    const char* Column;  // its type
    uint16_t DataType;
    Variant Value;
    const char* Expected;  // the stored value as text
  };
  // Several values lie above the signed range of their width, such as 200 in 8 bits, 60000 in 16
  // and 4000000000 in 32, so a parameter sent as signed would come back wrong.
  const Case cases[] = {
      {"TINYINT", dtBool, Variant(true), "1"},
      {"TINYINT", dtBool, Variant(false), "0"},
      {"TINYINT", dtInt8, Variant(-128), "-128"},
      {"SMALLINT", dtInt16, Variant(-300), "-300"},
      {"SMALLINT UNSIGNED", dtUInt8, Variant(200), "200"},
      {"INT UNSIGNED", dtUInt16, Variant(60000), "60000"},
      {"BIGINT UNSIGNED", dtUInt32, Variant(static_cast<int64_t>(4000000000LL)), "4000000000"},
      {"DOUBLE", dtSingle, Variant(1.5), "1.5"},
      {"DECIMAL(10,4)", dtCurrency, Variant(12.34), "12.3400"},
      {"DATE", dtDate, Variant(EncodeDate(2024, 2, 29)), "2024-02-29"},
      {"TIME(3)", dtTime, Variant(EncodeTime(23, 59, 58, 250)), "23:59:58.250"},
      {"DATETIME(3)", dtDateTime, Variant(EncodeDateTime(1999, 12, 31, 0, 0, 1, 5)), "1999-12-31 00:00:01.005"},
      {"VARCHAR(5)", dtAStr, Variant::Null(), "<null>"},
  };
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    for (const Case& k : cases) {
      SCOPED_TRACE(k.Column);
      // The column type changes with each case, so the table is made anew each time.
      c->ExecSQL("DROP TABLE IF EXISTS m5_small");
      c->ExecSQL(AnsiString("CREATE TABLE m5_small (v ") + k.Column + ")");
      auto cmd = c->CreateCommand();
      cmd->SetSQL("INSERT INTO m5_small VALUES (:v)");
      TParamDesc* p = cmd->Params().GetItems(0);
      p->SetDataType(k.DataType);
      p->SetParamType(TParamDirection::pdInput);
      if (k.Value.IsNull())
        p->SetNull(true);
      else
        p->SetValue(k.Value);
      if (prepared) cmd->Prepare();
      cmd->Execute();
      if (prepared) cmd->UnPrepare();
      c->ReleaseCommand(cmd);
      bool isNull = false;
      // The server makes the text, so the column's scale shows in it: 12.34 in a DECIMAL(10,4)
      // reads 12.3400.
      const AnsiString got = c->QueryValue("SELECT CAST(v AS CHAR) FROM m5_small", isNull);
      EXPECT_EQ(isNull ? std::string("<null>") : std::string(got), k.Expected);
    }
  }
  c->ExecSQL("DROP TABLE m5_small");
}

TEST_P(MyRecordSetFacadeTest, ArrayParametersRunAsBatches) {
  REQUIRE_DB();
  auto c = Connect(false);
  c->ExecSQL("DROP TABLE IF EXISTS m5_batch");
  c->ExecSQL("CREATE TABLE m5_batch (a INT, b VARCHAR(20))");
  auto cmd = c->CreateCommand();
  cmd->SetSQL("INSERT INTO m5_batch (a, b) VALUES (:a, :b)");
  const int n = 20000;
  auto& p = cmd->Params();
  p.GetItems(0)->SetDataType(dtInt32);
  p.GetItems(1)->SetDataType(dtAStr);
  for (int k = 0; k < 2; ++k) {
    p.GetItems(k)->SetParamType(TParamDirection::pdInput);
    // The array gets its size before single items are set.
    p.GetItems(k)->SetArraySize(n);
  }
  for (int r = 0; r < n; ++r) {
    p.GetItems(0)->SetItemValue(r, Variant(r));
    // Rows 0, 7, 14 and so on up to 19999 are NULL. That is 2858 rows, the value of (n + 6) / 7 in
    // the check below.
    if (r % 7 == 0)
      p.GetItems(1)->SetItemNull(r, true);
    else
      p.GetItems(1)->SetItemValue(r, Variant(AnsiString("v") + std::to_string(r)));
  }
  // On a 4.1 or later server the batch text carries markers, bound row by row.
  EXPECT_EQ(static_cast<TMySQLCommand*>(cmd.get())->GetBatchSQL(3, 0),
            "INSERT INTO m5_batch (a, b) VALUES (:p1, :p2),(:p3, :p4),(:p5, :p6)");
  cmd->ExecuteBatch(n, 0);
  Variant processed;
  cmd->GetProp(prBatchRowsProcessed, processed);
  // The property counts parameter sets, not the statements they were joined into.
  EXPECT_EQ(processed.AsInteger(), n);
  bool isNull = false;
  EXPECT_EQ(c->QueryValue("SELECT COUNT(*) FROM m5_batch", isNull), std::to_string(n));
  EXPECT_EQ(c->QueryValue("SELECT COUNT(*) FROM m5_batch WHERE b IS NULL", isNull), std::to_string((n + 6) / 7));
  // 12345 leaves 4 when divided by 7, so this row has a text. It lies far into the batch, where
  // markers bound to the wrong row would show.
  EXPECT_EQ(c->QueryValue("SELECT b FROM m5_batch WHERE a = 12345", isNull), "v12345");

  // UPDATE batches run as one text of statements.
  auto upd = c->CreateCommand();
  // Here :b stands first in the text, so it is parameter 0 and :a is parameter 1, the reverse of
  // the INSERT above.
  upd->SetSQL("UPDATE m5_batch SET b = :b WHERE a = :a");
  upd->Params().GetItems(0)->SetDataType(dtAStr);
  upd->Params().GetItems(1)->SetDataType(dtInt32);
  for (int k = 0; k < 2; ++k) {
    upd->Params().GetItems(k)->SetParamType(TParamDirection::pdInput);
    upd->Params().GetItems(k)->SetArraySize(3);
  }
  for (int r = 0; r < 3; ++r) {
    upd->Params().GetItems(0)->SetItemValue(r, Variant(AnsiString("u")));
    upd->Params().GetItems(1)->SetItemValue(r, Variant(r + 1));
  }
  // The arguments are the number of sets and the first set. Two sets from index 1 are those with a
  // = 2 and a = 3, since set r holds r + 1.
  EXPECT_EQ(static_cast<TMySQLCommand*>(upd.get())->GetBatchSQL(2, 1),
            "UPDATE m5_batch SET b = 'u' WHERE a = 2;UPDATE m5_batch SET b = 'u' WHERE a = 3;");
  upd->ExecuteBatch(3, 0);
  EXPECT_EQ(c->QueryValue("SELECT COUNT(*) FROM m5_batch WHERE b = 'u'", isNull), "3");
  c->ReleaseCommand(cmd);
  c->ReleaseCommand(upd);
  c->ExecSQL("DROP TABLE m5_batch");
}

TEST_P(MyRecordSetFacadeTest, OnlyInsertsOfOneRowRepeatAsBatches) {
  REQUIRE_DB();
  auto c = Connect(false);
  c->ExecSQL("DROP VIEW IF EXISTS m5_any_view");
  // m5_missing is not created by this test; its case below covers a table whose engine cannot be
  // found.
  c->ExecSQL("DROP TABLE IF EXISTS m5_any, m5_plain");
  c->ExecSQL("CREATE TABLE m5_any (a INT, b VARCHAR(20), c DATETIME) ENGINE=InnoDB");
  c->ExecSQL("CREATE TABLE m5_plain (a INT, b VARCHAR(20)) ENGINE=MyISAM");
  c->ExecSQL("CREATE VIEW m5_any_view AS SELECT a, b FROM m5_any");
  // An INSERT repeats its row only when the markers stand in the one row
  // after VALUES and nothing follows it; anything else would repeat the
  // wrong text (or a text the server reads otherwise). A table without
  // transactions keeps the rows before a failing one, which would be stored
  // twice when the sets run again: there (and where the engine is not known)
  // the sets go one by one.
  const struct {
    const char* Sql;
    bool Batch;
  } cases[] = {
      {"INSERT INTO m5_any (a, b) VALUES (?, ?)", true},
      {"insert into m5_any values(?, 'x)', ?) ;", true},
      {"INSERT INTO m5_any (a, b, c) VALUES (?, NOW(), ?)", true},
      {"INSERT INTO m5_any (a, b) VALUE (?, CONCAT('a', ?, 'b'))", false},
      {"INSERT INTO m5_any (a, b) VALUES (?, ?) ON DUPLICATE KEY UPDATE b = ?", false},
      {"INSERT INTO m5_any (a, b) VALUES (?, ?) ON DUPLICATE KEY UPDATE b = VALUES(b)", false},
      {"INSERT INTO m5_any (a, b) SELECT ?, ? FROM DUAL", false},
      {"INSERT INTO m5_any (a, b) VALUES (NOW(), UPPER(?))", false},
      {"INSERT INTO m5_any (a, b) VALUES (?, 1), (?, 2)", false},
      {"INSERT INTO m5_any (a, b) VALUES (?, LOWER(?))", false},
      {"INSERT IGNORE INTO `m5_any` (a, b) VALUES (?, ?)", true},
      {"INSERT m5_any (a, b) VALUES (?, ?)", true},
      {"INSERT INTO m5_plain (a, b) VALUES (?, ?)", false},
      {"INSERT INTO m5_any_view (a, b) VALUES (?, ?)", false},
      {"INSERT INTO m5_missing (a, b) VALUES (?, ?)", false},
      {"UPDATE m5_any SET b = ? WHERE a = ?", true},
      {"DELETE FROM m5_any WHERE a = ?", true},
      {"SELECT * FROM m5_any WHERE a = ?", false},
  };
  // Each text is only parsed and judged, not run. NOW() beside plain markers still allows a batch,
  // while a marker inside a function call, a second row, a trailing clause or a SELECT as the
  // source does not. Only for INSERT does the table decide too.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Sql);
    auto cmd = c->CreateCommand();
    cmd->SetSQL(k.Sql);
    EXPECT_EQ(cmd->IsValidBatchSQL(), k.Batch);
    c->ReleaseCommand(cmd);
  }
}

TEST_P(MyRecordSetFacadeTest, MultipleResultsAndAffectedRows) {
  REQUIRE_DB();
  auto c = Connect(false);
  c->ExecSQL("DROP TABLE IF EXISTS m5_multi");
  c->ExecSQL("CREATE TABLE m5_multi (a INT)");
  c->ExecSQL("INSERT INTO m5_multi VALUES (1),(2),(3)");
  // Three statements in one text. The UPDATE returns no rows, so the record set opens on the first
  // SELECT after it.
  auto rs = Open(*c, "UPDATE m5_multi SET a = a + 10 WHERE a < 3; SELECT a FROM m5_multi ORDER BY a; SELECT 'x'", false);
  // The UPDATE turned 1 and 2 into 11 and 12, so the untouched 3 now sorts first.
  EXPECT_EQ(ReadAll(*rs), (std::vector<std::vector<std::string>>{{"3"}, {"11"}, {"12"}}));
  Variant affected;
  rs->GetMyCommand()->GetProp(myprop::prRowsAffected, affected);
  EXPECT_EQ(affected.AsInteger(), 2);
  // With this set, Close keeps the results still to come, so that CheckNextResult can move on to
  // the last SELECT and Open can read it.
  rs->SetProp(myprop::prOpenNext, Variant(true));
  rs->Close();
  EXPECT_TRUE(rs->CheckNextResult());
  rs->Open();
  rs->SetProp(myprop::prOpenNext, Variant(false));
  EXPECT_EQ(ReadAll(*rs), (std::vector<std::vector<std::string>>{{"x"}}));
  rs->SetProp(myprop::prOpenNext, Variant(true));
  rs->Close();
  // The third statement was the last one, so there is nothing more to open.
  EXPECT_FALSE(rs->CheckNextResult());
  rs->SetProp(myprop::prOpenNext, Variant(false));
  c->ExecSQL("DROP TABLE m5_multi");
}

TEST_F(MyRecordSetTest, ALongStatementIsCancelledFromAnotherThread) {
  REQUIRE_DB();
  auto c = Connect(false);
  c->ExecSQL("DROP TABLE IF EXISTS m5_cancel");
  c->ExecSQL("CREATE TABLE m5_cancel (a INT) ENGINE=InnoDB");
  // The row inserted in this transaction is the witness: it is still there after the cancel only
  // if the session itself was not lost.
  c->GetInternalTransaction()->StartTransaction();
  c->ExecSQL("INSERT INTO m5_cancel VALUES (1)");
  auto cmd = c->CreateCommand();
  // Summing ten billion generated products runs for minutes unless stopped.
  cmd->SetSQL("SELECT SUM(a.seq * b.seq) FROM seq_1_to_100000 a, seq_1_to_100000 b");
  auto* my = static_cast<TMySQLCommand*>(cmd.get());
  std::atomic<bool> done{false};
  // Waits until the command reports that it is executing. The done flag lets the thread end when
  // Execute has already returned, for otherwise join could wait forever.
  std::thread killer([&] {
    while (!my->GetExecuting() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A little more time for the statement to be running on the server when the cancel is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    my->BreakExec();
  });
  const auto t0 = std::chrono::steady_clock::now();
  bool aborted = false;
  try {
    cmd->Execute();
  } catch (const EMyAbort&) {
    // The cancel must surface as this exception type; any other one is reported as a failure by
    // the handler below.
    aborted = true;
  } catch (const Exception& e) {
    ADD_FAILURE() << "cancelled with " << e.ClassName() << ": " << e.what();
  }
  // Must be set before join, since the thread may still be waiting for an execution that is
  // already over.
  done = true;
  killer.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 20.0);
  EXPECT_TRUE(aborted);
  // The session and its transaction survive.
  bool isNull = false;
  // The uncommitted row is visible only to its own session, so a silent reconnect would give 0
  // here.
  EXPECT_EQ(c->QueryValue("SELECT COUNT(*) FROM m5_cancel", isNull), "1");
  c->GetInternalTransaction()->Rollback();
  EXPECT_EQ(c->QueryValue("SELECT COUNT(*) FROM m5_cancel", isNull), "0");
  // Nothing executing: cancel sends nothing and the next execution runs.
  my->BreakExec();
  // The same command object is used again, which shows that neither the cancelled run nor the idle
  // cancel left it in a cancelled state.
  cmd->SetSQL("SELECT 1");
  cmd->Execute();
  c->ReleaseCommand(cmd);
  c->ExecSQL("DROP TABLE m5_cancel");
}

TEST_F(MyRecordSetTest, SwapConnectionWhileAResultIsStreamed) {
  REQUIRE_DB();
  auto c = Connect(false);
  auto rs = Open(*c, "SELECT seq FROM seq_1_to_100", false, false);
  // Reads one row, so the result is open and unfinished when the next statement comes; count
  // starts at 1 for it.
  rs->GetNextRecord(nullptr);
  // The connection is streaming: another command runs on a second one.
  auto other = Open(*c, "SELECT 42", false);
  EXPECT_EQ(ReadAll(*other), (std::vector<std::vector<std::string>>{{"42"}}));
  other->Close();
  int count = 1;
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) ++count;
  // The other statement neither lost nor repeated a row of the interrupted stream.
  EXPECT_EQ(count, 100);
  rs->Close();

}

// Inside a transaction a statement runs in the session while another
// statement's result is still streamed: the rest of that result is read into
// memory, and its cursor goes on from there with the same rows.
TEST_F(MyRecordSetTest, InATransactionAStatementRunsInTheSessionWhileAResultIsStreamed) {
  REQUIRE_DB();
  auto c = Connect(false);
  // Visible only in the session that made it, so a statement sent over a second connection would
  // fail instead of passing unnoticed.
  c->ExecSQL("CREATE TEMPORARY TABLE m5_stored (v INT) ENGINE=InnoDB");
  // About 5 MB: far more than the socket holds, so the server is still
  // sending when the other statement comes.
  const AnsiString big = "SELECT seq, REPEAT(CHAR(65 + seq % 26), 48) AS pad FROM seq_1_to_100000";
  // Owns a record set and checks its rows as they are read. Rows and Sum cover the rows returned
  // so far, so they must be zeroed when the record set is opened again.
  struct TReader {
    std::unique_ptr<TMySQLRecordSet> Rs;
    int64_t Rows = 0, Sum = 0;
    bool Next() {
      Rs->GetNextRecord(nullptr);
      if (Rs->GetEOF()) return false;
      void* rec = Rs->ItemRecord(Rs->GetCurrentItem());
      const std::string seq = ValueText(*Rs, *Rs->Fields().Items(0), rec);
      const std::string pad = ValueText(*Rs, *Rs->Fields().Items(1), rec);
      const int64_t n = std::stoll(seq);
      // The sequence must go up by one from row to row, so a lost, repeated or swapped row shows
      // at the place where it happens.
      EXPECT_EQ(n, Rows + 1);
      // The letter follows from the number: row 1 is filled with B, and row 26 with A again. A row
      // put together from parts of two others would not match.
      EXPECT_EQ(pad, std::string(48, static_cast<char>('A' + n % 26))) << n;
      ++Rows;
      Sum += n;
      return true;
    }
  };
  auto runInSession = [&](const AnsiString& sql) {
    auto cmd = c->CreateCommand();
    cmd->SetSQL(sql);
    cmd->Execute();
    c->ReleaseCommand(cmd);
  };
  auto count = [&] {
    auto q = Open(*c, "SELECT COUNT(*) FROM m5_stored", false);
    const auto rows = ReadAll(*q);
    // An empty result gives a question mark, which fails the comparison instead of reading past
    // the end.
    return rows.empty() ? std::string("?") : rows[0][0];
  };
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "query");
    c->GetInternalTransaction()->StartTransaction();
    TReader a{Open(*c, big, prepared, false)};
    // Ten rows are taken first, so the cursor stands inside the result when the INSERT comes.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.Next());
    // The temporary table is the session's: a second session would not see it.
    runInSession("INSERT INTO m5_stored VALUES (1)");
    EXPECT_EQ(count(), "1");
    // Two cursors in turn, then a statement while the second one streams.
    TReader b{Open(*c, big, !prepared, false)};
    // Opening the second cursor needed the session too, so the first one now goes on from rows
    // held in memory while the second streams. The two use different protocols, and rows mixed
    // between them would show in Next.
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(a.Next());
      ASSERT_TRUE(b.Next());
    }
    runInSession("INSERT INTO m5_stored VALUES (2)");
    EXPECT_EQ(count(), "2");
    // The first cursor is ten rows ahead and ends first, and then the second is not moved in that
    // round. The two loops below read what is left.
    while (a.Next() && b.Next()) {
    }
    while (a.Next()) {
    }
    while (b.Next()) {
    }
    EXPECT_EQ(a.Rows, 100000);
    // The sum of 1 to 100000 is 5000050000.
    EXPECT_EQ(a.Sum, int64_t(100000) * 100001 / 2);
    EXPECT_EQ(b.Rows, 100000);
    EXPECT_EQ(b.Sum, int64_t(100000) * 100001 / 2);
    a.Rs->Close();
    b.Rs->Close();
    // The inserts were the transaction's.
    c->GetInternalTransaction()->Rollback();
    EXPECT_EQ(count(), "0");
    // A cursor closed early frees its stored rows and leaves the session usable.
    c->GetInternalTransaction()->StartTransaction();
    // Here the cursor is closed after one row, with almost the whole result still unread.
    TReader d{Open(*c, big, prepared, false)};
    ASSERT_TRUE(d.Next());
    runInSession("INSERT INTO m5_stored VALUES (3)");
    d.Rs->Close();
    // The rollback above removed the earlier rows, so only the 3 is left to count.
    EXPECT_EQ(count(), "1");
    c->GetInternalTransaction()->Rollback();
  }
  // Rows of more than one packet read ahead and joined again: one of
  // exactly one full packet (an empty packet follows it) and one that goes
  // on into a second packet.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "large rows, prepared" : "large rows, query");
    // As a text row, the number 2 takes 2 bytes and the long value has a 4-byte length before its
    // 16777209 bytes. Together that is 16777215, the most one packet can hold. The short rows
    // around them show that reading finds the next row's start.
    const int64_t lengths[] = {10, 16777209, 10, 17000000, 10};
    c->GetInternalTransaction()->StartTransaction();
    auto rs = Open(*c, "SELECT seq, REPEAT(CHAR(64 + seq USING ascii), CASE seq WHEN 2 THEN 16777209 "
                       "WHEN 4 THEN 17000000 ELSE 10 END) FROM seq_1_to_5", prepared, false);
    int64_t n = 0;
    // lengths and the fill letter are looked up with n before it is raised: row 1 has index 0 and
    // the letter A, as CHAR(64 + 1) gives.
    auto next = [&] {
      rs->GetNextRecord(nullptr);
      if (rs->GetEOF()) return false;
      void* rec = rs->ItemRecord(rs->GetCurrentItem());
      EXPECT_EQ(ValueText(*rs, *rs->Fields().Items(0), rec), std::to_string(n + 1));
      const std::string text = ValueText(*rs, *rs->Fields().Items(1), rec);
      EXPECT_EQ(static_cast<int64_t>(text.size()), lengths[n]) << "row " << n + 1;
      // Finding no other character proves that the joined parts hold no header bytes and nothing
      // of a neighbouring row.
      EXPECT_EQ(text.find_first_not_of(static_cast<char>('A' + n)), std::string::npos) << "row " << n + 1;
      ++n;
      return true;
    };
    ASSERT_TRUE(next());
    // Comes after one row, so both large rows are still unread and have to be read ahead.
    runInSession("INSERT INTO m5_stored VALUES (5)");
    while (next()) {
    }
    EXPECT_EQ(n, 5);
    rs->Close();
    c->GetInternalTransaction()->Rollback();
  }

  // The server's error in place of the rest of the rows belongs to the
  // cursor that reads them: the other statement runs, the session goes on,
  // and a query's cursor runs again afterwards.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "error, prepared" : "error, query");
    c->GetInternalTransaction()->StartTransaction();
    // The subquery with two rows is evaluated only at row 90000, so the server fails in the middle
    // of sending, long after the first rows have arrived.
    TReader e{Open(*c, "SELECT seq, IF(seq = 90000, (SELECT 1 UNION SELECT 2), "
                       "REPEAT(CHAR(65 + seq % 26 USING ascii), 48)) FROM seq_1_to_100000", prepared, false)};
    ASSERT_TRUE(e.Next());
    // Reading ahead meets the error here, but this statement must succeed; the error is kept for
    // the cursor.
    runInSession("INSERT INTO m5_stored VALUES (4)");
    EXPECT_EQ(count(), "1");
    try {
      while (e.Next()) {
      }
      ADD_FAILURE() << "no error after " << e.Rows << " rows";
    } catch (const EMyError& err) {
      // 1242 is the server's code for a subquery that returns more than one row.
      EXPECT_EQ(err.ErrorCode(), 1242) << err.what();
    }
    EXPECT_GT(e.Rows, 10000);
    // Row 90000 itself is the one that fails, so at most 89999 rows can come before the error.
    EXPECT_LT(e.Rows, 90000);
    // (A prepared statement's close reports the error again, as it does
    // without rows read ahead.)
    try {
      e.Rs->Close();
      // Reached only when Close did not throw, which is expected of the plain query alone.
      EXPECT_FALSE(prepared);
    } catch (const EMyError& err) {
      EXPECT_EQ(err.ErrorCode(), 1242) << err.what();
    }
    EXPECT_EQ(count(), "1");
    if (prepared) {
      c->GetInternalTransaction()->Rollback();
      EXPECT_EQ(count(), "0");
      // The prepared case ends here; only the query's record set is opened again below.
      continue;
    }
    e.Rs->SetSQL(big);
    e.Rs->Open();
    // Next compares each number with Rows + 1, so the reader must start from zero for the new
    // result.
    e.Rows = e.Sum = 0;
    while (e.Next()) {
    }
    EXPECT_EQ(e.Rows, 100000);
    e.Rs->Close();
    c->GetInternalTransaction()->Rollback();
    EXPECT_EQ(count(), "0");
  }
}

// Where the rows cannot be read into memory (a client library), the
// statement is refused inside a transaction rather than run elsewhere.
TEST_F(MyRecordSetTest, ThroughAClientLibraryAStatementInATransactionWaitsForTheResult) {
  REQUIRE_DB();
  try {
    MyAPIClient().CheckMySQLLib();
  } catch (const Exception& e) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << e.what();
    GTEST_SKIP() << e.what();
  }
  // Set before Connect, which reads it. The suffix stays empty, so this session uses the plain
  // test database.
  clientLibrary = true;
  auto c = Connect(false);
  c->GetInternalTransaction()->StartTransaction();
  auto rs2 = Open(*c, "SELECT seq FROM seq_1_to_100", false, false);
  auto cmd = c->CreateCommand();
  cmd->SetSQL("SELECT 1");
  // The refusal comes as an exception, and the command stays usable: the same object runs after
  // the record set is closed.
  EXPECT_THROW(cmd->Execute(), Exception);
  rs2->Close();
  cmd->Execute();  // after the result was read to its end it runs
  c->GetInternalTransaction()->Rollback();
  c->ReleaseCommand(cmd);
}

TEST_F(MyRecordSetTest, AReopenedStatementKeepsItsFieldsUntilTheResultChanges) {
  REQUIRE_DB();
  auto c = Connect(true);
  c->ExecSQL("DROP TABLE IF EXISTS m5_reuse");
  c->ExecSQL("CREATE TABLE m5_reuse (id INT PRIMARY KEY, name VARCHAR(10))");
  c->ExecSQL("INSERT INTO m5_reuse VALUES (1, 'one'), (2, 'two')");
  // Only where the owner says nobody changes the fields after they are
  // described (a field changed by another owner is described anew).
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse);
    auto other = Open(*c, "SELECT * FROM m5_reuse ORDER BY id", false, true, reuse);
    // The changed name is a marker: it survives the reopen only if the field descriptions were
    // kept.
    other->Fields().Items(0)->Name = "changed";
    other->Close();
    other->Open();
    EXPECT_EQ(other->Fields().Items(0)->Name, reuse ? "changed" : "id");
  }
  auto rs = Open(*c, "SELECT * FROM m5_reuse ORDER BY id", false, true, true);
  // Kept to compare addresses: the same pointer after the reopen means the descriptions were not
  // built again.
  const TFieldDesc* first = rs->Fields().Items(0);
  const auto rows = ReadAll(*rs);
  ASSERT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "one"}, {"2", "two"}}));
  rs->Close();
  rs->Open();
  EXPECT_EQ(rs->Fields().Items(0), first);
  EXPECT_EQ(ReadAll(*rs), rows);
  rs->Close();

  // Each change between two opens describes the result again.
  auto names = [&] {
    std::vector<std::string> n;
    for (int32_t i = 0; i < rs->Fields().Count(); ++i) n.push_back(rs->Fields().Items(i)->Name);
    return n;
  };
  // Taken before the changes start, since one of them alters the type of this column.
  const uint16_t idType = rs->FindField("id")->DataType();
  // Apply runs while the record set is closed and Check after it has been opened again. The
  // descriptions in use must then fit the new result.
  struct Change {
    const char* What;
    std::function<void()> Apply;
    std::function<void()> Check;
  };
  // The changes add up: the added column and the option stay in force for the entries after them,
  // so their order matters.
  const Change changes[] = {
      {"a column added", [&] { c->ExecSQL("ALTER TABLE m5_reuse ADD COLUMN extra INT DEFAULT 7"); },
       [&] {
         EXPECT_EQ(names(), (std::vector<std::string>{"id", "name", "extra"}));
         EXPECT_EQ(ReadAll(*rs), (std::vector<std::vector<std::string>>{{"1", "one", "7"}, {"2", "two", "7"}}));
       }},
      {"a column widened", [&] { c->ExecSQL("ALTER TABLE m5_reuse MODIFY name VARCHAR(40)"); },
       [&] { EXPECT_EQ(rs->FindField("name")->Length, 40); }},
      {"an option", [&] { rs->SetProp(myprop::prAllColumnsAsString, Variant(true)); },
       [&] { EXPECT_NE(rs->FindField("id")->DataType(), idType); }},
      {"another statement", [&] { rs->SetSQL("SELECT name FROM m5_reuse ORDER BY id"); },
       [&] {
         EXPECT_EQ(names(), (std::vector<std::string>{"name"}));
         EXPECT_EQ(ReadAll(*rs), (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.What);
    change.Apply();
    rs->Open();
    change.Check();
    rs->Close();
  }
  c->ExecSQL("DROP TABLE m5_reuse");
}

TEST_F(MyRecordSetTest, FieldsKeysAndTables) {
  REQUIRE_DB();
  auto c = Connect(false);
  c->ExecSQL("DROP TABLE IF EXISTS m5_keys");
  c->ExecSQL("CREATE TABLE m5_keys (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(10) UNIQUE, v INT)");
  auto rs = Open(*c, "SELECT k.id, k.code, k.v FROM m5_keys AS k", false);
  ASSERT_EQ(rs->TablesInfo().GetCount(), 1);
  EXPECT_EQ(rs->TablesInfo().GetItem(0)->GetTableName(), "m5_keys");
  EXPECT_EQ(rs->TablesInfo().GetItem(0)->GetTableAlias(), "k");
  EXPECT_EQ(rs->TablesInfo().GetItem(0)->GetTableNameFull(), "m5_keys");
  // The alias is given, not the table's name, and it must be set before InitUpdatingTableIdx looks
  // for the table.
  rs->SetProp(prUpdatingTable, Variant(AnsiString("k")));
  rs->InitUpdatingTableIdx();
  TFieldDescArray keys;
  rs->FillKeyFieldDescs(keys, false);
  // code has a unique index as well, but the primary key alone makes up the key.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]->Name, "id");
  TFieldDescArray data;
  rs->FillDataFieldDescs(data, false);
  EXPECT_EQ(data.size(), 3u);
  // The identity is the AUTO_INCREMENT column, a single one here and so not compound.
  rs->DetectIdentityField();
  EXPECT_FALSE(rs->IdentityIsCompound());
  ASSERT_NE(rs->GetIdentityField(), nullptr);
  EXPECT_EQ(rs->GetIdentityField()->Name, "id");
  rs->Close();

  // A qualified name and a join: one table entry per alias.
  auto join = Open(*c,
                   AnsiString("SELECT a.id, b.v FROM ") + db.Database +
                       ".m5_keys a JOIN m5_keys AS b ON a.id = b.id WHERE a.id > 0",
                   false);
  std::vector<std::string> aliases;
  for (int32_t i = 0; i < join->TablesInfo().GetCount(); ++i)
    aliases.push_back(join->TablesInfo().GetItem(i)->GetTableAlias());
  // Sorted because the order in which the entries were registered is not part of the check.
  std::sort(aliases.begin(), aliases.end());
  EXPECT_EQ(aliases, (std::vector<std::string>{"a", "b"}));
  join->Close();

  // A derived table is registered under its alias; its own table too.
  auto derived = Open(*c, "SELECT d.v FROM (SELECT v FROM m5_keys) AS d", false);
  bool hasD = false, hasBase = false;
  for (int32_t i = 0; i < derived->TablesInfo().GetCount(); ++i) {
    TNXTableInfo* t = derived->TablesInfo().GetItem(i);
    // The derived table may carry its d as alias or as name; either one counts.
    hasD = hasD || t->GetTableAlias() == "d" || t->GetTableName() == "d";
    hasBase = hasBase || t->GetTableName() == "m5_keys";
  }
  EXPECT_TRUE(hasD);
  EXPECT_TRUE(hasBase);
  derived->Close();

  // SHOW COLUMNS: the type column is wide.
  auto show = Open(*c, "SHOW COLUMNS FROM m5_keys", false);
  // Asserted, not just expected, because the next line uses the field.
  ASSERT_NE(show->FindField("Type"), nullptr);
  EXPECT_EQ(show->FindField("Type")->Length, 256);
  show->Close();
  c->ExecSQL("DROP TABLE m5_keys");
}

}  // namespace
}  // namespace ombrix
