// Column descriptions of the MySQL record set against the test MariaDB:
// the kind of text and blob columns in single- and multi-byte character
// sets, the character widths of every collation the server knows, and the
// table's highest auto-update timestamp in both protocols.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {
namespace {

class MyColumnKindsTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::StartDriverModules();
    std::string reason;
    const test::PeerStatus status = test::FindMariaDb(db, reason);
    if (status == test::PeerStatus::psUnavailable) GTEST_SKIP() << reason;
    ASSERT_EQ(status, test::PeerStatus::psReady) << reason;
  }
  std::unique_ptr<TMySQLConnection> Connect(bool unicode) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prServer, Variant(Utf8ToWide(db.Host)));
    c->SetProp(prPort, Variant(db.Port));
    c->SetProp(prUsername, Variant(Utf8ToWide(db.User)));
    c->SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
    c->SetProp(prDatabase, Variant(Utf8ToWide(db.Database)));
    c->SetProp(prUseUnicode, Variant(unicode));
    c->Connect("");
    return c;
  }
  std::unique_ptr<TMySQLRecordSet> Open(TMySQLConnection& c, const AnsiString& sql, bool prepared) {
    auto base = c.CreateRecordSet();
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(&c);
    rs->SetSQL(sql);
    rs->SetProp(prFetchAll, Variant(true));
    if (prepared) rs->Prepare();
    rs->Open();
    return rs;
  }
  static uint16_t DBTypeOf(TMySQLRecordSet& rs, const char* name) {
    auto* f = dynamic_cast<TNXFieldDesc*>(rs.FindField(name));
    EXPECT_NE(f, nullptr) << name;
    return f ? f->DBType : 0;
  }

  test::MariaDbServer db;
};

// The server describes a text column by its length in bytes of the result's
// character set; its kind is that of its length in characters.
TEST_F(MyColumnKindsTest, TextKindsFollowTheLengthInCharacters) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "UTF-16 fields" : "8-bit fields");
    auto c = Connect(unicode);
    c->ExecSQL("DROP TABLE IF EXISTS m9_kinds");
    c->ExecSQL(
        "CREATE TABLE m9_kinds (t1 TINYTEXT, t2 TEXT, t3 MEDIUMTEXT, t4 LONGTEXT, t5 TEXT(300),"
        " l1 TINYTEXT CHARACTER SET latin1, l2 TEXT CHARACTER SET latin1,"
        " u1 TINYTEXT CHARACTER SET utf8mb3, c1 TINYTEXT COLLATE utf8mb4_bin,"
        " b1 TINYBLOB, b2 BLOB, b3 MEDIUMBLOB, b4 BLOB(300)) CHARACTER SET utf8mb4");
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(prepared ? "prepared" : "plain");
      auto rs = Open(*c, "SELECT * FROM m9_kinds", prepared);
      EXPECT_EQ(DBTypeOf(*rs, "t1"), myTinyText);
      EXPECT_EQ(DBTypeOf(*rs, "t2"), myText);
      EXPECT_EQ(DBTypeOf(*rs, "t3"), myMediumText);
      EXPECT_EQ(DBTypeOf(*rs, "t4"), myLongText);
      EXPECT_EQ(DBTypeOf(*rs, "t5"), myText);
      EXPECT_EQ(DBTypeOf(*rs, "l1"), myTinyText);
      EXPECT_EQ(DBTypeOf(*rs, "l2"), myText);
      EXPECT_EQ(DBTypeOf(*rs, "u1"), myTinyText);
      EXPECT_EQ(DBTypeOf(*rs, "c1"), myTinyText);
      EXPECT_EQ(DBTypeOf(*rs, "b1"), myTinyBlob);
      EXPECT_EQ(DBTypeOf(*rs, "b2"), myBlob);
      EXPECT_EQ(DBTypeOf(*rs, "b3"), myMediumBlob);
      EXPECT_EQ(DBTypeOf(*rs, "b4"), myBlob);
      rs->Close();
    }
    c->ExecSQL("DROP TABLE m9_kinds");
  }
}

// Every collation the server knows has the character width of its set,
// and is taken as UTF-8 exactly when its set is utf8mb3 or utf8mb4.
TEST_F(MyColumnKindsTest, CollationWidthsMatchTheServer) {
  auto c = Connect(false);
  auto rs = Open(*c,
                 "SELECT a.ID, s.MAXLEN, a.CHARACTER_SET_NAME"
                 " FROM information_schema.COLLATION_CHARACTER_SET_APPLICABILITY a"
                 " JOIN information_schema.CHARACTER_SETS s ON s.CHARACTER_SET_NAME = a.CHARACTER_SET_NAME"
                 " WHERE a.ID IS NOT NULL",
                 false);
  int checked = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
    void* rec = rs->ItemRecord(rs->GetCurrentItem());
    Variant id, maxLen;
    rs->GetFieldAsVariant(*rs->Fields().Items(0), rec, id);
    rs->GetFieldAsVariant(*rs->Fields().Items(1), rec, maxLen);
    EXPECT_EQ(MySQLCollationMaxBytes(static_cast<int32_t>(id.AsInt64())), maxLen.AsInt64())
        << "collation " << id.AsInt64();
    Variant set;
    rs->GetFieldAsVariant(*rs->Fields().Items(2), rec, set);
    const std::string name = LowerAscii(set.AsAnsiString());
    EXPECT_EQ(MySQLCollationIsUtf8(static_cast<int32_t>(id.AsInt64())),
              name == "utf8" || name == "utf8mb3" || name == "utf8mb4")
        << "collation " << id.AsInt64() << " of " << name;
    ++checked;
  }
  EXPECT_GT(checked, 300);
  rs->Close();
}

// The table keeps the highest value read from its auto-update timestamp
// column, which the record set holds as an SQL time stamp.
TEST_F(MyColumnKindsTest, HighestTimestampIsKeptForTheTimestampForm) {
  auto c = Connect(false);
  c->ExecSQL("DROP TABLE IF EXISTS m9_stamps");
  c->ExecSQL(
      "CREATE TABLE m9_stamps (id INT PRIMARY KEY,"
      " ts TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3))");
  c->ExecSQL(
      "INSERT INTO m9_stamps VALUES (1, '2021-05-06 07:08:09.250'), (2, '2023-01-02 03:04:05.500'),"
      " (3, '2022-12-31 23:59:59.000')");
  const double highest = EncodeDateTime(2023, 1, 2, 3, 4, 5, 500).Value;
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "plain");
    auto rs = Open(*c, "SELECT id, ts FROM m9_stamps", prepared);
    auto* ts = dynamic_cast<TMySQLFieldDesc*>(rs->FindField("ts"));
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->DataType(), dtSQLTimeStamp);
    EXPECT_TRUE(ts->AutoUpdateTimestamp);
    auto* table = dynamic_cast<TMyTableInfo*>(ts->TableInfo);
    ASSERT_NE(table, nullptr);
    EXPECT_NEAR(table->MaxTimestamp, highest, 1e-9);
    rs->Close();
  }
  c->ExecSQL("DROP TABLE m9_stamps");
}

}  // namespace
}  // namespace ombrix
