// The MySQL SQL generator and bulk loader against the test MariaDB: lock,
// refresh, record-count, table-read and truncate statements generated for a
// table with an awkward name run on the server; the loader inserts 100,000
// rows in batches (checked by count and checksums), replaces and ignores
// duplicates, and writes hostile values as plain data.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyLoader.h"
#include "mysql/provider/MySQLGenerator.h"
#include "runtime/MemData.h"
#include "runtime/NXDateTime.h"

namespace ombrix {
namespace {

// Builds SQL statements and bulk loads against a live MariaDB and checks them by querying the
// tables back. The fixture opens one connection per test, and each test registers its table with
// DropAtEnd before creating it, so TearDown removes it even when an assertion ends the test early.
// The generator tests point RowBuffers at a row read from an open record set and then generate
// text for that row. The loader test reuses one table and one loader from step to step, so its
// order matters: later counts rest on the 100,000 rows loaded first.
std::string Q(const std::string& name) { return TMySQLInfo::QuoteIdentifier(name); }

// The space, quote, percent sign and two-byte UTF-8 letter need a quoted identifier, and the
// backtick inside must be doubled, or the statements built from the name do not parse.
const std::string kGenTable = "m6 gen`t'%\xC3\xA9";
const std::string kLoadTable = "m6 load`t'\xC3\xA9";

// A bitwise CRC-32 that gives the same result as the server's CRC32() function, so the sum over
// loaded names can be compared without reading the rows back. The all-ones start and the final
// inversion belong to that definition.
uint32_t Crc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    crc ^= ch;
    // 0u - (crc & 1u) is all ones for a set low bit and zero otherwise, so the polynomial is mixed
    // in without a branch: a crc of 2 becomes 1, a crc of 1 becomes 0xEDB88320.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

class MyGeneratorLoaderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::StartDriverModules(); }
  // An unavailable server skips the test; a server that is found but not ready fails it. In both
  // cases the body does not run and c stays null.
  void SetUp() override {
    std::string reason;
    status = test::FindMariaDb(db, reason);
    if (status == test::PeerStatus::psUnavailable) GTEST_SKIP() << reason;
    ASSERT_EQ(status, test::PeerStatus::psReady) << reason;
    c = std::make_unique<TMySQLConnection>();
    c->SetProp(prServer, Variant(Utf8ToWide(db.Host)));
    c->SetProp(prPort, Variant(db.Port));
    c->SetProp(prUsername, Variant(Utf8ToWide(db.User)));
    c->SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
    c->SetProp(prDatabase, Variant(Utf8ToWide(db.Database)));
    c->Connect("");
  }
  // Drops the test's own table when the test ends (the tests run in
  // parallel processes: each touches only its own tables).
  void DropAtEnd(const std::string& table) { ownTables.push_back(table); }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped or failed, and then there is no
    // connection to drop tables with.
    if (!c) return;
    for (const std::string& t : ownTables) c->ExecSQL("DROP TABLE IF EXISTS " + Q(t));
  }
  std::vector<std::string> ownTables;
  // NULL comes back as the text <null>, so an expectation can tell it from an empty string.
  std::string Value(const std::string& sql) {
    bool isNull = false;
    const std::string v = c->QueryValue(sql, isNull);
    return isNull ? "<null>" : v;
  }
  std::unique_ptr<TMySQLRecordSet> Open(const AnsiString& sql) {
    auto base = c->CreateRecordSet();
    // The record set changes hands here from the general pointer to a MySQL one; the cast relies
    // on a MySQL connection creating MySQL record sets. It is given a raw pointer to c, which as a
    // fixture member outlives the local record sets of a test.
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(c.get());
    // Fetching the whole result at open leaves the connection free for the other statements the
    // tests send while this record set is still open.
    rs->SetProp(prFetchAll, Variant(true));
    rs->SetSQL(sql);
    rs->Open();
    return rs;
  }

  test::MariaDbServer db;
  test::PeerStatus status = test::PeerStatus::psBroken;
  std::unique_ptr<TMySQLConnection> c;
};

// The record buffer of the row being worked on, as old and new values.
struct RowBuffers : TSQLGeneratorService {
  // Borrowed, not owned: the test allocates the buffer and frees it. It must be set before a
  // statement that takes values from the row is generated.
  void* Rec = nullptr;
  void* GetNewRecBuf() override { return Rec; }
  void* GetOldRecBuf() override { return Rec; }
};

TEST_F(MyGeneratorLoaderTest, GeneratedStatementsRunWithAwkwardNames) {
  DropAtEnd(kGenTable);
  c->ExecSQL("DROP TABLE IF EXISTS " + Q(kGenTable));
  c->ExecSQL("CREATE TABLE " + Q(kGenTable) +
             " (id INT NOT NULL PRIMARY KEY, `v'al` VARCHAR(20), ts TIMESTAMP NULL DEFAULT NULL,"
             " e INT) ENGINE=InnoDB CHARACTER SET utf8mb4");
  c->ExecSQL("INSERT INTO " + Q(kGenTable) + " VALUES (1, 'one', NULL, 10), (2, 'two', NULL, 20), (3, 'three', NULL, 30)");
  auto rs = Open("SELECT id, `v'al`, ts, e, e * 2 AS twice FROM " + Q(kGenTable) + " ORDER BY id");
  // The generator receives the service as a unique_ptr; this raw pointer is kept on the side so
  // that the test can set Rec later.
  RowBuffers* buffers = nullptr;
  TCustomMySQLGenerator gen([&buffers] {
    auto b = std::make_unique<RowBuffers>();
    buffers = b.get();
    return b;
  });
  gen.SetRecordSet(rs.get());
  void* rec = nullptr;
  rs->AllocRecBuf(rec);
  rs->SetToBegin();
  // The first call moves to row 1 and the second to row 2, so rec holds id 2 and the generated
  // statements below are expected to find that row.
  rs->GetNextRecord(rec);
  rs->GetNextRecord(rec);
  ASSERT_FALSE(rs->GetEOF());
  buffers->Rec = rec;
  // Chooses the table that the generated statements address; the assertion after it stops the test
  // if none was found.
  rs->InitUpdatingTableIdx();
  ASSERT_NE(rs->GetUpdatingTableInfo(), nullptr);

  // Runs a generated statement with the key value of row 2 in its markers.
  auto run = [&](const AnsiString& sql, int markers) {
    auto q = c->CreateRecordSet();
    q->SetConnection(c.get());
    q->SetProp(prFetchAll, Variant(true));
    q->SetSQL(sql);
    EXPECT_EQ(q->GetCommand()->Params().Count(), markers) << sql;
    // The markers are given type and value here because the generator returns text only. Every
    // marker gets 2, which fits since the statements run this way have one marker, the id.
    for (int32_t i = 0; i < q->GetCommand()->Params().Count(); ++i) {
      q->GetCommand()->Params().GetItems(i)->SetDataType(dtInt32);
      q->GetCommand()->Params().GetItems(i)->SetValue(Variant(2));
    }
    q->Open();
    std::vector<std::string> rows;
    void* r = nullptr;
    q->AllocRecBuf(r);
    // Collects the first column of each row, so a result of just "2" proves both the right row and
    // that no other row matched.
    for (q->GetNextRecord(r); !q->GetEOF(); q->GetNextRecord(r)) {
      Variant v;
      q->GetFieldAsVariant(*q->Fields().Items(0), r, v);
      rows.push_back(WideToUtf8(v.AsWideString()));
    }
    TData::FreeRecBuf(r);
    q->Close();
    return rows;
  };

  AnsiString text;
  TRKParamsInfo infos;
  // Row locks last until the transaction ends, so both locking statements run inside one and
  // Commit releases them.
  c->GetInternalTransaction()->StartTransaction();
  gen.GenerateSQL(text, infos, _TStatementType::_stLock, false);
  // The table as the result names it: its database and its name, each one
  // identifier.
  EXPECT_NE(text.find(" FROM " + Q(db.Database) + "." + Q(kGenTable) + "\nWHERE\n  id = ?\nFOR UPDATE"),
            AnsiString::npos)
      << text;
  // The computed column is no refresh field.
  EXPECT_EQ(text.find("twice"), AnsiString::npos) << text;
  EXPECT_EQ(run(text, 1), std::vector<std::string>{"2"});
  // This lock type changes the last clause from FOR UPDATE to LOCK IN SHARE MODE; the WHERE part
  // still has its one marker.
  gen.LockType = TLockRecordTypeI::ilrDelayed;
  gen.GenerateSQL(text, infos, _TStatementType::_stLock, false);
  EXPECT_NE(text.find("\nLOCK IN SHARE MODE"), AnsiString::npos) << text;
  EXPECT_EQ(run(text, 1), std::vector<std::string>{"2"});
  c->GetInternalTransaction()->Commit();

  gen.GenerateSQL(text, infos, _TStatementType::_stRefresh, false);
  EXPECT_EQ(run(text, 1), std::vector<std::string>{"2"});

  // A TIMESTAMP key that is NULL is matched as the zero timestamp.
  rs->SetProp(prKeyFields, Variant(AnsiString("id;ts")));
  // Row 2 has a NULL ts, so that half of the key is written as a literal and only id keeps a
  // marker; run is therefore still told to expect one.
  gen.GenerateSQL(text, infos, _TStatementType::_stRefresh, false);
  EXPECT_NE(text.find("id = ? AND ts = '00000000'"), AnsiString::npos) << text;
  // The statement is valid but finds nothing: the stored ts is NULL, and an equality with NULL is
  // not true.
  EXPECT_TRUE(run(text, 1).empty());
  rs->SetProp(prKeyFields, Variant(AnsiString()));

  // No auto-updated TIMESTAMP column: no quick refresh.
  try {
    // The ts column of this table has no ON UPDATE clause, so it cannot show which rows changed
    // and the generator refuses.
    gen.GenerateSQL(text, infos, _TStatementType::_stRefreshQuick, false);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Timestamp field required");
  }

  EXPECT_EQ(gen.GenerateRecCountSQL(false), "SELECT COUNT(*) FROM " + Q(kGenTable));
  EXPECT_EQ(Value(gen.GenerateRecCountSQL(false)), "3");
  gen.Limit = 1;
  gen.Offset = 1;
  // In descending order the ids are 3, 2, 1; offset 1 skips the 3 and limit 1 takes the 2.
  EXPECT_EQ(Value(gen.GenerateTableSQL(kGenTable, "id DESC")), "2");
  gen.UseHandler = true;
  // A limit of -1 stands for no limit. HANDLER needs a number there, so the text below carries
  // 2147483647.
  gen.Limit = -1;
  gen.Offset = 0;
  const AnsiString handler = gen.GenerateTableSQL(kGenTable, "");
  EXPECT_EQ(handler, "HANDLER " + Q(kGenTable) + " OPEN; HANDLER " + Q(kGenTable) +
                         " READ FIRST LIMIT 0, 2147483647; HANDLER " + Q(kGenTable) + " CLOSE");
  c->ExecSQL(handler);
  TData::FreeRecBuf(rec);
  rs->Close();

  const AnsiString truncate = gen.GenerateEmptyTableSQL(kGenTable);
  EXPECT_EQ(truncate, "TRUNCATE TABLE " + Q(kGenTable));
  c->ExecSQL(truncate);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + Q(kGenTable)), "0");
}

TEST_F(MyGeneratorLoaderTest, QuickRefreshAndRowVersion) {
  // A plain table name: the record set keeps one table entry for all the
  // columns only for names that need no quotes.
  const std::string kGenTable = "m6_gen_ts";
  DropAtEnd(kGenTable);
  c->ExecSQL("DROP TABLE IF EXISTS " + Q(kGenTable));
  c->ExecSQL("CREATE TABLE " + Q(kGenTable) +
             " (id INT NOT NULL PRIMARY KEY, v VARCHAR(20), big BLOB,"
             " ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP) ENGINE=InnoDB");
  // The newest timestamp is on the middle row, so finding id 2 alone cannot be an effect of row
  // order.
  c->ExecSQL("INSERT INTO " + Q(kGenTable) + " VALUES (1, 'a', NULL, '2020-01-01 00:00:00'),"
             " (2, 'b', NULL, '2022-06-30 12:00:00'), (3, 'c', NULL, '2021-01-01 00:00:00')");
  auto rs = Open("SELECT id, v, big, ts FROM " + Q(kGenTable) + " ORDER BY id");
  RowBuffers* buffers = nullptr;
  TCustomMySQLGenerator gen([&buffers] {
    auto b = std::make_unique<RowBuffers>();
    buffers = b.get();
    return b;
  });
  gen.SetRecordSet(rs.get());
  void* rec = nullptr;
  rs->AllocRecBuf(rec);
  rs->SetToBegin();
  rs->GetNextRecord(rec);
  buffers->Rec = rec;
  rs->InitUpdatingTableIdx();
  AnsiString text;
  TRKParamsInfo infos;
  // The rows whose TIMESTAMP is at least the highest one read (kept by the
  // table entry; set here as the record set keeps it for date-time values).
  auto* table = dynamic_cast<TMyTableInfo*>(rs->GetUpdatingTableInfo());
  ASSERT_NE(table, nullptr);
  // Equal to the timestamp of row 2. The comparison is >=, so that row is included, while those of
  // 2020 and 2021 fall below it.
  table->MaxTimestamp = EncodeDateTime(2022, 6, 30, 12, 0, 0, 0).Value;
  gen.GenerateSQL(text, infos, _TStatementType::_stRefreshQuick, false);
  // The searched text stops before the closing quote, which leaves room for a fraction after the
  // seconds.
  EXPECT_NE(text.find("ts >= '2022-06-30 12:00:00"), AnsiString::npos) << text;
  auto q = Open(text);
  std::vector<std::string> ids;
  void* r = nullptr;
  q->AllocRecBuf(r);
  for (q->GetNextRecord(r); !q->GetEOF(); q->GetNextRecord(r)) {
    Variant v;
    q->GetFieldAsVariant(*q->Fields().Items(0), r, v);
    ids.push_back(WideToUtf8(v.AsWideString()));
  }
  TData::FreeRecBuf(r);
  q->Close();
  EXPECT_EQ(ids, std::vector<std::string>{"2"});

  // The row version: the key and the TIMESTAMP, which is not NULL.
  gen.CheckRowVersion = true;
  // The DELETE is only generated, not run. Its two parameters are the old id and the old ts, so a
  // row changed since it was read would no longer match.
  gen.GenerateSQL(text, infos, _TStatementType::_stDelete, false);
  EXPECT_NE(text.find("WHERE\n  id = ? AND ts = ?"), AnsiString::npos) << text;
  EXPECT_EQ(infos.Count(), 2);
  TData::FreeRecBuf(rec);
  rs->Close();
}

// Counts the statements it sends.
class CountingLoader : public TMySQLLoader {
public:
  // Both counters run on over the loader's whole life; the limits are checked right after the
  // first load, before later loads add to them.
  int Statements = 0;
  size_t Largest = 0;

protected:
  void ExecSQL(const AnsiString& sql) override {
    ++Statements;
    Largest = std::max(Largest, sql.size());
    TMySQLLoader::ExecSQL(sql);
  }
};

TEST_F(MyGeneratorLoaderTest, LoaderInsertsReplacesAndIgnores) {
  DropAtEnd(kLoadTable);
  c->ExecSQL("DROP TABLE IF EXISTS " + Q(kLoadTable));
  c->ExecSQL("CREATE TABLE " + Q(kLoadTable) +
             " (id INT NOT NULL PRIMARY KEY, `na'me` VARCHAR(60), amount DECIMAL(12,2), flag TINYINT(1),"
             " note TEXT NULL) ENGINE=InnoDB CHARACTER SET utf8mb4");
  CountingLoader loader;
  loader.SetConnection(c.get());
  loader.TableName = kLoadTable;
  // The columns follow the table, which fixes the indexes used below: 0 id, 1 na'me, 2 amount, 3
  // flag, 4 note.
  loader.CreateColumns();
  ASSERT_EQ(loader.Columns().Count(), 5);
  EXPECT_EQ(loader.Columns().GetColumn(3)->DataType, dtInt32);
  loader.Prepare();
  const int n = 100000;
  uint64_t crcSum = 0;
  for (int r = 1; r <= n; ++r) {
    const std::string name = "row " + std::to_string(r) + " \xC3\xA9";
    crcSum += Crc32(name);
    // Columns count from 0 but rows from 1.
    loader.PutColumnData(0, r, Variant(r));
    loader.PutColumnData(1, r, Variant(AnsiString(name)));
    loader.PutColumnData(2, r, Variant(r * 1.25));
    loader.PutColumnData(3, r, Variant(r % 2 == 0));
    // Rows without a note leave the column unset, and it is stored as NULL; COUNT(note) skips
    // those and gives 100.
    if (r % 1000 == 0) loader.PutColumnData(4, r, Variant(AnsiString("note ") + std::to_string(r)));
  }
  loader.DoLoad();
  loader.Finish();
  // Batches under the size limit.
  EXPECT_GT(loader.Statements, 10);
  EXPECT_LT(loader.Statements, 100);
  EXPECT_LE(loader.Largest, static_cast<size_t>(TMySQLLoader::kStatementLimit));
  const std::string t = Q(kLoadTable);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + t), std::to_string(n));
  EXPECT_EQ(Value("SELECT SUM(id) FROM " + t), std::to_string(static_cast<int64_t>(n) * (n + 1) / 2));
  // The ids add up to 5000050000, times 1.25. Each amount has at most two decimals, so
  // DECIMAL(12,2) stores it without rounding.
  EXPECT_EQ(Value("SELECT SUM(amount) FROM " + t), "6250062500.00");
  EXPECT_EQ(Value("SELECT SUM(flag) FROM " + t), std::to_string(n / 2));
  EXPECT_EQ(Value("SELECT SUM(CRC32(`na'me`)) FROM " + t), std::to_string(crcSum));
  EXPECT_EQ(Value("SELECT COUNT(note) FROM " + t), std::to_string(n / 1000));
  EXPECT_EQ(Value("SELECT `na'me` FROM " + t + " WHERE id = 77777"), "row 77777 \xC3\xA9");

  // REPLACE: existing keys take the new rows; IGNORE keeps the old ones;
  // plain INSERT fails on them.
  auto load = [&](_TMyDuplicateKeys mode, const char* name, int rows) {
    loader.SetProp(prLoaderOnDuplicate, Variant(static_cast<int32_t>(mode)));
    // Three rows per statement split the ten rows into 3, 3, 3 and 1, so duplicates are handled
    // across several statements.
    loader.SetProp(prLoaderRowsPerStatement, Variant(3));
    loader.SetProp(prLoaderLockTables, Variant(true));
    loader.Prepare();
    for (int r = 1; r <= rows; ++r) {
      // The keys 10, 20 and so on up to 100 all exist from the first load, so each row is a
      // duplicate.
      loader.PutColumnData(0, r, Variant(r * 10));
      loader.PutColumnData(1, r, Variant(AnsiString(name)));
    }
    loader.DoLoad();
    loader.Finish();
  };
  load(_TMyDuplicateKeys::_dkReplace, "replaced", 10);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + t), std::to_string(n));
  // REPLACE removes the old row, so the amount that was not supplied becomes NULL. An update of
  // the name alone would have kept the old amount.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + t + " WHERE `na'me` = 'replaced' AND amount IS NULL"), "10");
  load(_TMyDuplicateKeys::_dkIgnore, "ignored", 10);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + t + " WHERE `na'me` = 'ignored'"), "0");
  EXPECT_THROW(load(_TMyDuplicateKeys::_dkNone, "dup", 1), EMyError);
  // The failed load may leave before its Finish call, so the table lock it asked for is released
  // here.
  c->ExecSQL("UNLOCK TABLES");

  // Hostile values are data, under both escaping modes.
  const std::string hostile[] = {"x'); DROP TABLE " + t + "; --", "a\\', 1, 1, 1, 'b'); --", "\\", "'",
                                 std::string("nul\0byte", 8)};
  // The loader has to escape as the session reads: under NO_BACKSLASH_ESCAPES a doubled backslash
  // would be stored as two.
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    c->ExecSQL(std::string("SET SESSION sql_mode = '") + mode + "'");
    // Both passes write the ids from 100001 to 100005, so the rows of the pass before must go
    // first.
    c->ExecSQL("DELETE FROM " + t + " WHERE id > " + std::to_string(n));
    // The loader keeps its properties between loads; these undo what the duplicate tests set.
    loader.SetProp(prLoaderOnDuplicate, Variant(0));
    loader.SetProp(prLoaderRowsPerStatement, Variant(0));
    loader.SetProp(prLoaderLockTables, Variant(false));
    loader.Prepare();
    int r = 0;
    for (const std::string& h : hostile) {
      ++r;
      loader.PutColumnData(0, r, Variant(n + r));
      loader.PutColumnData(1, r, Variant(AnsiString(h)));
      loader.PutColumnData(4, r, Variant(AnsiString(h)));
    }
    loader.DoLoad();
    loader.Finish();
    r = 0;
    for (const std::string& h : hostile) {
      ++r;
      // HEX compares the stored bytes themselves. The length is passed along so that the value
      // with a zero byte inside is not cut short.
      EXPECT_EQ(Value("SELECT HEX(`na'me`) FROM " + t + " WHERE id = " + std::to_string(n + r)),
                Value("SELECT HEX(" + c->EscapeAndQuoteStr(h, static_cast<int32_t>(h.size())) + ")"));
    }
    // A count of 100005 shows that no hostile value dropped the table, removed rows or added extra
    // ones.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM " + t), std::to_string(n + r));
  }
  c->ExecSQL("SET SESSION sql_mode = DEFAULT");
}

}  // namespace
}  // namespace ombrix
