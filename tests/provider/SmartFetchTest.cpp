/*
 * Runs a record set against an in-memory table to check smart fetch: opening reads only the key
 * columns, and reading another field later fetches a group of rows by key. The fixture connects
 * the table, a fake connection, the record set and the SQL generator. A test sets the statement,
 * puts SmartFetchState to sfMetaInfo and opens, then reads fields through Value. It judges the
 * outcome by the server's log, the fetched status of records and the reference counts. Tests may
 * change the shared table between the passes, which is how rows deleted on the server come about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "provider/FakeProvider.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessProps.h"
#include "provider/RKSQLGenerator.h"

namespace ombrix {
namespace {

// A server table T (ID integer key, NAME text kept outside the record, QTY
// integer) that answers the statements smart fetch sends: the select list
// of the statement names the columns, a condition 1=0 gives no rows and the
// key parameters P_n_ID of a rows-by-key statement select those rows.
struct TableRow {
  int Id;
  AnsiString Name;
  int Qty;
};

class TableRecordSet : public TNXRecordSet {
public:
  void CreateCommand() override { SetCommand(std::make_unique<test::FakeCommand>()); }
  // Table and Server are borrowed and must be set before opening, because FetchBlock uses both
  // without a check.
  std::vector<TableRow>* Table = nullptr;
  test::FakeServer* Server = nullptr;
  // Counts executions that select by key, not blocks: a result spread over several blocks adds
  // one.
  int DataByKeyRuns = 0;

  TFieldDesc* Field(const char* name) { return GetFieldDescs().FieldByName(name); }
  // This moves the record set to the given record, counted from 1, so the current record is
  // changed by the lookup.
  PItemHeader ItemAt(int32_t recNo) {
    SetRecordNo(recNo);
    return CurrentItem;
  }

protected:
  // The columns of the statement's select list.
  std::vector<AnsiString> Columns() const {
    const AnsiString sql = GetCommand()->GetFinalSQL();
    const size_t from = sql.find(" FROM ");
    // Skips the seven characters of "SELECT ", so the statement must begin with exactly that and
    // contain " FROM " in capitals. In "SELECT ID, QTY FROM T" the FROM is found at 14, and the 7
    // characters from position 7 are "ID, QTY".
    AnsiString list = sql.substr(7, from - 7);
    std::vector<AnsiString> cols;
    std::stringstream ss(list);
    AnsiString item;
    while (std::getline(ss, item, ',')) {
      item.erase(0, item.find_first_not_of(' '));
      item.erase(item.find_last_not_of(' ') + 1);
      if (item == "*") {
        cols.insert(cols.end(), {"ID", "NAME", "QTY"});
      } else {
        // Only the first word of an item counts, so whatever follows a blank is dropped.
        cols.push_back(item.substr(0, item.find(' ')));
      }
    }
    return cols;
  }

  // Describes the columns of the statement being run, so the key pass and the full select give
  // different sets. NAME gets a type whose value is kept outside the record; the others are 4-byte
  // integers.
  void CreateFieldDescs() override {
    int n = 0;
    for (const AnsiString& c : Columns()) {
      auto f = std::make_unique<TNXFieldDesc>(ClassType());
      f->Name = c;
      f->ActualName = c;
      f->SetDataType(c == "NAME" ? dtExtAStr : dtInt32);
      f->Length = c == "NAME" ? 20 : 0;
      f->Size = c == "NAME" ? 10 : 4;
      f->DBType = c == "NAME" ? 222 : 203;
      f->FieldNo = static_cast<uint16_t>(++n);
      // Position of the column in the statement, counted from 1. FetchBlock subtracts 1 to find
      // the column again.
      f->ActualFieldNo = n;
      GetFieldDescs().Add(std::move(f));
    }
  }

  void InternalOpen(bool disableInitFields) override {
    // The largest size_t value cannot equal a real log size, so the first fetch after each opening
    // counts as a new execution. It is set before the base call so that a fetch made during
    // opening already sees it.
    FLastLog = static_cast<size_t>(-1);
    TNXRecordSet::InternalOpen(disableInitFields);
  }

  void FetchBlock(PBlockHeader block, bool /*fetchBack*/, int32_t& rows) override {
    rows = 0;
    // The log gains an entry with each statement, so a changed size means a new execution. With
    // the same size the call continues at FPos with the next block of the current result.
    if (Server->Log.size() != FLastLog) {
      // A new execution: work out its rows.
      FLastLog = Server->Log.size();
      FPos = 0;
      FResult.clear();
      const AnsiString sql = GetCommand()->GetFinalSQL();
      // Nothing is added here, so FResult stays empty: the statement describes its columns but
      // gives no rows.
      if (sql.find("1=0") != AnsiString::npos) {
      } else if (sql.find("=?)") != AnsiString::npos) {
        // Rows by key: the values of the key parameters P_n_<column>.
        ++DataByKeyRuns;
        std::vector<AnsiString> keys;
        AnsiString column;
        for (int32_t i = 0; i < GetCommand()->Params().Count(); ++i) {
          TParamDesc* p = GetCommand()->Params().GetItems(i);
          // The user's own parameters, such as q, lack the prefix and are no keys. Null ones hold
          // no key value.
          if (p->GetName().rfind("P_", 0) != 0 || p->GetNull()) continue;
          // The search starts behind "P_", so in P_12_ID it finds the underscore at 4, and the
          // text from 5 on is ID.
          column = p->GetName().substr(p->GetName().find('_', 2) + 1);
          keys.push_back(VarToStr(p->GetValue()));
        }
        // Rows come in table order, not in the order of the parameters. A key with no row in the
        // table gives nothing, which is how the record set learns that a row was deleted. Keys are
        // compared as text, so integer and text keys take the same path.
        for (size_t r = 0; r < Table->size(); ++r) {
          const TableRow& row = (*Table)[r];
          const AnsiString key = column == "NAME" ? row.Name : std::to_string(row.Id);
          if (std::find(keys.begin(), keys.end(), key) != keys.end()) FResult.push_back(r);
        }
      } else {
        // Other conditions, such as QTY > ?, are not evaluated; the whole table is returned.
        for (size_t r = 0; r < Table->size(); ++r) FResult.push_back(r);
      }
    }
    const std::vector<AnsiString> cols = Columns();
    const int capacity = BlockItemCount(block);
    while (rows < capacity && FPos < FResult.size()) {
      const TableRow& row = (*Table)[FResult[FPos++]];
      void* rec = BlockRecord(block, rows++);
      TFieldDescs& fields = GetFieldDescs();
      for (int32_t i = 0; i < fields.Count(); ++i) {
        TFieldDesc& f = *fields.Items(i);
        SetNull(f, rec, true);
        // A field that the statement does not select has -1 here, as NAME does in the key pass. It
        // keeps the null set just before.
        if (f.ActualFieldNo < 1) continue;
        const AnsiString& col = cols.at(static_cast<size_t>(f.ActualFieldNo - 1));
        if (col == "NAME") {
          PutField(f, rec, row.Name.data(), static_cast<uint16_t>(row.Name.size()));
        } else {
          const int32_t v = col == "ID" ? row.Id : row.Qty;
          PutField(f, rec, &v, 4);
        }
      }
      // Filling the record must not leave its fields marked as changed.
      ClearChangedIndicators(rec);
    }
    // The end is reported together with the last row, even when that row fills the block exactly,
    // so no extra empty fetch is needed. An empty result reports it on the first call.
    if (FPos >= FResult.size()) GetCommand()->SetCursorState(TCursorState::csFetched);
  }

private:
  size_t FLastLog = static_cast<size_t>(-1);
  size_t FPos = 0;
  std::vector<size_t> FResult;
};

// Supplies no record buffers. That is enough here because the tests only open and read, and post
// no changes.
class NoBuffers : public TSQLGeneratorService {
public:
  void* GetNewRecBuf() override { return nullptr; }
  void* GetOldRecBuf() override { return nullptr; }
};

class SmartFetchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Row 7, for example, is ID 7, name7 and QTY 70, so a test can tell from a value which row it
    // came from.
    for (int i = 1; i <= 100; ++i) table.push_back({i, "name" + std::to_string(i), i * 10});
    conn.Connect("");
    rs = std::unique_ptr<TableRecordSet>(new TableRecordSet());
    rs->AfterCreate();
    rs->Table = &table;
    rs->Server = &conn.Server;
    rs->SetConnection(&conn);
    rs->SetProp(prKeyFields, Variant("ID"));
    // The group size behind the numbers in the tests: a fetch at record 40 covers 40 to 40 + 25 -
    // 1 = 64.
    rs->SetProp(prFetchRows, Variant(25));
    gen.SetRecordSet(rs.get());
    rs->SQLGenerator = &gen;
  }
  // Closes while the generator still exists. Members are destroyed in reverse order, so gen goes
  // before rs, while conn and table outlive it.
  void TearDown() override {
    if (rs->GetActive()) rs->Close();
  }
  void Open(const AnsiString& sql = "SELECT * FROM T") {
    rs->SetSQL(sql);
    // This state is what starts the key pass; a record set opened without it reads complete rows
    // at once.
    rs->SmartFetchState = TSmartFetchState::sfMetaInfo;
    rs->Open();
  }
  // Reads the status without reading a field, so asking does not fetch the record. It does move
  // the current record.
  TFetchedStatus Status(int32_t recNo) {
    return rs->GetFetchedStatus(rs->ItemRecord(rs->ItemAt(recNo)));
  }
  // The value of a field of record recNo, read through the record itself.
  Variant Value(int32_t recNo, const char* field) {
    Variant v;
    // Reading a field that the record does not hold yet is what sends the statement for its group.
    rs->GetFieldAsVariant(*rs->Field(field), rs->ItemRecord(rs->ItemAt(recNo)), v);
    return v;
  }
  int CountStatus(TFetchedStatus s) {
    int n = 0;
    // Walks the items directly, so counting leaves the current record where it is.
    for (PItemHeader i = rs->GetFirstItem(); i; i = ItemNext(i))
      if (rs->GetFetchedStatus(rs->ItemRecord(i)) == s) ++n;
    return n;
  }

  std::vector<TableRow> table;
  test::FakeConnection conn;
  std::unique_ptr<TableRecordSet> rs;
  TRKSQLGenerator gen{[] { return std::make_unique<NoBuffers>(); }};
};

TEST_F(SmartFetchTest, KeysFirstThenGroupsOfRowsOnDemand) {
  Open();
  EXPECT_EQ(rs->SmartFetchState, TSmartFetchState::sfDataByKey);
  ASSERT_EQ(conn.Server.Log.size(), 1u);
  EXPECT_EQ(conn.Server.Log[0], "SELECT ID FROM T");
  EXPECT_EQ(rs->GetRecordCount(), 100);
  EXPECT_EQ(CountStatus(TFetchedStatus::fsNotFetched), 100);
  // The key of a record is there without a fetch, its data is not.
  EXPECT_TRUE(rs->Field("ID")->ActualFieldNo == 1);
  // NAME is not in the key statement, so it has no column number yet.
  EXPECT_EQ(rs->Field("NAME")->ActualFieldNo, -1);

  // Record 40 of 100 with FetchRows 25: one statement fetches 40 to 64.
  EXPECT_EQ(Value(40, "NAME").AsAnsiString(), "name40");
  ASSERT_EQ(conn.Server.Log.size(), 2u);
  const AnsiString& sql = conn.Server.Log[1];
  EXPECT_EQ(sql.rfind("SELECT * FROM T\nWHERE  ((ID=?) OR (ID=?) OR ", 0), 0u) << sql;
  size_t markers = 0;
  for (size_t p = sql.find("(ID=?)"); p != AnsiString::npos; p = sql.find("(ID=?)", p + 1)) ++markers;
  EXPECT_EQ(markers, 25u);
  EXPECT_EQ(rs->GetCommand()->Params().Count(), 25);
  EXPECT_EQ(rs->GetCommand()->Params().GetItems(0)->GetName(), "P_0_ID");
  EXPECT_EQ(Status(39), TFetchedStatus::fsNotFetched);
  EXPECT_EQ(Status(40), TFetchedStatus::fsFetched);
  EXPECT_EQ(Status(64), TFetchedStatus::fsFetched);
  EXPECT_EQ(Status(65), TFetchedStatus::fsNotFetched);
  EXPECT_EQ(Value(64, "QTY").AsInteger(), 640);
  EXPECT_EQ(conn.Server.Log.size(), 2u);  // already there
  // One entry for each of the 25 fetched records; records with only their key use none.
  EXPECT_EQ(rs->UsedRefCountEntries(), 25);

  // The group reaches back when nothing follows: 76..100.
  EXPECT_EQ(Value(100, "NAME").AsAnsiString(), "name100");
  EXPECT_EQ(Status(76), TFetchedStatus::fsFetched);
  EXPECT_EQ(Status(75), TFetchedStatus::fsNotFetched);
  // The next statement carries only its own key parameters.
  EXPECT_EQ(rs->GetCommand()->Params().Count(), 25);

  // Closing gives the command the user's statement back; opening repeats
  // the passes.
  rs->Close();
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT * FROM T");
  EXPECT_EQ(rs->GetCommand()->Params().Count(), 0);
  EXPECT_EQ(rs->SmartFetchState, TSmartFetchState::sfMetaInfo);
  EXPECT_EQ(rs->UsedRefCountEntries(), 0);
  // The state need not be set again, since closing has put it back to sfMetaInfo.
  rs->Open();
  EXPECT_EQ(conn.Server.Log.back(), "SELECT ID FROM T");
  EXPECT_EQ(Value(1, "NAME").AsAnsiString(), "name1");
}

// The user's condition is put in parentheses before the key condition is added, so an OR inside it
// could not bind to the keys. The list then holds q and 25 keys, 26 in all.
TEST_F(SmartFetchTest, StatementParametersKeepTheirPlace) {
  rs->SetSQL("SELECT * FROM T WHERE QTY > :q");
  rs->GetCommand()->Params().GetItems(0)->SetValue(Variant(0));
  rs->SmartFetchState = TSmartFetchState::sfMetaInfo;
  rs->Open();
  EXPECT_EQ(conn.Server.Log[0], "SELECT ID FROM T WHERE QTY > ?");
  EXPECT_EQ(Value(1, "QTY").AsInteger(), 10);
  const AnsiString& sql = conn.Server.Log.back();
  EXPECT_EQ(sql.rfind("SELECT * FROM T WHERE (QTY > ?) AND  ((ID=?) OR ", 0), 0u) << sql;
  TParamDescs& params = rs->GetCommand()->Params();
  ASSERT_EQ(params.Count(), 26);
  EXPECT_EQ(params.GetItems(0)->GetName(), "q");
  EXPECT_EQ(params.GetItems(1)->GetName(), "P_0_ID");
  // The group starts at record 1, so the first key parameter carries ID 1.
  EXPECT_EQ(params.GetItems(1)->GetValue().AsInteger(), 1);
  rs->Close();
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.GetItems(0)->GetName(), "q");
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT * FROM T WHERE QTY > :q");
}

// Markers are matched by position, so the parameter list must follow the order of the text. The
// key condition goes in before GROUP BY, which moves n from index 1 to 1 + 25 = 26.
TEST_F(SmartFetchTest, ParametersBehindTheConditionMoveToTheEnd) {
  rs->SetSQL("SELECT * FROM T WHERE QTY > :q GROUP BY ID HAVING QTY < :n");
  TParamDescs& params = rs->GetCommand()->Params();
  ASSERT_EQ(params.Count(), 2);
  params.GetItems(0)->SetValue(Variant(0));
  params.GetItems(1)->SetValue(Variant(1000));
  rs->SmartFetchState = TSmartFetchState::sfMetaInfo;
  rs->Open();
  EXPECT_EQ(conn.Server.Log[0], "SELECT ID FROM T WHERE QTY > ? GROUP BY ID HAVING QTY < ?");
  EXPECT_EQ(Value(2, "NAME").AsAnsiString(), "name2");
  const AnsiString& sql = conn.Server.Log.back();
  EXPECT_EQ(sql.rfind("SELECT * FROM T WHERE (QTY > ?) AND  ((ID=?) OR ", 0), 0u) << sql;
  EXPECT_NE(sql.find("(ID=?))  GROUP BY ID HAVING QTY < ?"), AnsiString::npos) << sql;
  // The command's parameters stand in text order: q, the keys, n.
  ASSERT_EQ(params.Count(), 27);
  EXPECT_EQ(params.GetItems(0)->GetName(), "q");
  EXPECT_EQ(params.GetItems(1)->GetName(), "P_0_ID");
  EXPECT_EQ(params.GetItems(25)->GetName(), "P_24_ID");
  EXPECT_EQ(params.GetItems(26)->GetName(), "n");
  EXPECT_EQ(params.GetItems(26)->GetValue().AsInteger(), 1000);
  // The infos say where each marker stands in the whole text.
  TRKParamsInfo& infos = rs->GetCommand()->ParamsInfo();
  ASSERT_EQ(infos.Count(), 27);
  // MarkerStart counts from 1, string positions from 0.
  for (int32_t i = 0; i < infos.Count(); ++i)
    EXPECT_EQ(sql[static_cast<size_t>(infos.GetItem(i)->MarkerStart - 1)], '?') << i;
  EXPECT_EQ(infos.GetItem(26)->Param, params.GetItems(26));
  // The next group replaces only the key parameters.
  Value(60, "NAME");
  ASSERT_EQ(params.Count(), 27);
  EXPECT_EQ(params.GetItems(0)->GetName(), "q");
  EXPECT_EQ(params.GetItems(26)->GetName(), "n");
  rs->Close();
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.GetItems(1)->GetName(), "n");
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT * FROM T WHERE QTY > :q GROUP BY ID HAVING QTY < :n");
}

TEST_F(SmartFetchTest, RowsDeletedOnTheServerLeaveTheRecordSet) {
  Open();
  // Rows 45 and 50 go away between the key pass and the data pass.
  table.erase(std::remove_if(table.begin(), table.end(),
                             [](const TableRow& r) { return r.Id == 45 || r.Id == 50; }),
              table.end());
  EXPECT_EQ(Value(40, "NAME").AsAnsiString(), "name40");
  // The group asked for 25 keys and got 23 rows; the two without an answer are removed, leaving
  // 98.
  EXPECT_EQ(rs->GetRecordCount(), 98);
  // The rows after them are numbered on.
  EXPECT_EQ(Value(45, "ID").AsInteger(), 46);
  EXPECT_EQ(Value(48, "ID").AsInteger(), 49);
  EXPECT_EQ(Value(49, "ID").AsInteger(), 51);

  // Removes the row from the server's table only. The record set notices when it next fetches that
  // key.
  auto erase = [this](int id) {
    table.erase(std::remove_if(table.begin(), table.end(), [id](const TableRow& r) { return r.Id == id; }),
                table.end());
  };
  // A copy of a deleted record reads its successor.
  erase(10);
  // A byte copy shares the values kept outside the record, so AddRef has to follow the memcpy to
  // count it, and ReleaseRef has to end its use.
  std::vector<uint8_t> copy(static_cast<size_t>(rs->RecordSize));
  std::memcpy(copy.data(), rs->ItemRecord(rs->ItemAt(10)), copy.size());
  rs->AddRef(copy.data());
  Variant v;
  rs->GetFieldAsVariant(*rs->Field("NAME"), copy.data(), v);
  EXPECT_EQ(v.AsAnsiString(), "name11");
  EXPECT_EQ(rs->GetRecordCount(), 97);
  rs->ReleaseRef(copy.data());

  // The last record deleted: its predecessor takes its place.
  erase(100);
  // Three rows are gone by now, so ID 100 stands at record 97.
  PItemHeader item = rs->ItemAt(97);
  bool deleted = false;
  // The item is passed by reference and moved to the record that takes the place of the deleted
  // one. Nothing follows, so it now points to ID 99.
  rs->CheckIfFetchedItem(item, deleted);
  EXPECT_TRUE(deleted);
  rs->GetFieldAsVariant(*rs->Field("ID"), rs->ItemRecord(item), v);
  EXPECT_EQ(v.AsInteger(), 99);
  EXPECT_EQ(rs->GetRecordCount(), 96);

  // A record read through its own buffer that is gone is an error: the
  // buffer no longer belongs to any record.
  erase(70);
  try {
    // IDs 10, 45 and 50 are gone, so ID 70 is record 70 - 3 = 67.
    Value(67, "NAME");
    FAIL();
  } catch (const ESmartFetchError& e) {
    EXPECT_STREQ(e.what(), "Record is not found");
  }
  // The record was removed although the read failed, so number 67 now means ID 71.
  EXPECT_EQ(rs->GetRecordCount(), 95);
  EXPECT_EQ(Value(67, "ID").AsInteger(), 71);
}

// The copy must keep its values while its group is released, and the last release must free the
// entry.
TEST_F(SmartFetchTest, ReferenceCountsOfCopiesReturnToZero) {
  Open();
  std::vector<uint8_t> copy(static_cast<size_t>(rs->RecordSize));
  EXPECT_EQ(Value(3, "NAME").AsAnsiString(), "name3");  // group 1..25
  // A caller keeps a copy of record 3.
  std::memcpy(copy.data(), rs->ItemRecord(rs->ItemAt(3)), copy.size());
  rs->AddRef(copy.data());
  const int32_t ind = rs->GetRefCountInd(copy.data());
  ASSERT_GE(ind, 0);
  // A fetched record accounts for 101 in its entry and each copy adds 1, hence 102.
  EXPECT_EQ(rs->ItemRefCounts()[static_cast<size_t>(ind)].RefCount, 102);

  // Another group releases the first: records without copies return to
  // fsNotFetched, record 3 stays fsFree until its copy goes.
  EXPECT_EQ(Value(30, "NAME").AsAnsiString(), "name30");
  EXPECT_EQ(Status(1), TFetchedStatus::fsNotFetched);
  EXPECT_EQ(Status(3), TFetchedStatus::fsFree);
  EXPECT_EQ(Status(30), TFetchedStatus::fsFetched);
  // The 25 records of the new group plus record 3, whose copy still holds its entry.
  EXPECT_EQ(rs->UsedRefCountEntries(), 26);
  // The copy still reads its values.
  Variant v;
  rs->GetFieldAsVariant(*rs->Field("NAME"), copy.data(), v);
  EXPECT_EQ(v.AsAnsiString(), "name3");
  rs->ReleaseRef(copy.data());
  // With the last copy gone the entry is freed, and the record is back to holding only its key.
  EXPECT_EQ(Status(3), TFetchedStatus::fsNotFetched);
  EXPECT_EQ(rs->UsedRefCountEntries(), 25);
  // Read again, it is fetched again.
  EXPECT_EQ(Value(3, "NAME").AsAnsiString(), "name3");
  rs->Close();
  EXPECT_EQ(rs->UsedRefCountEntries(), 0);
}

// The copy is taken before any data was fetched. Reading through it fetches the group, fills the
// copy and moves it to the entry of its record.
TEST_F(SmartFetchTest, CopyOfAnUnfetchedRecordIsCompletedInPlace) {
  Open();
  std::vector<uint8_t> copy(static_cast<size_t>(rs->RecordSize));
  std::memcpy(copy.data(), rs->ItemRecord(rs->ItemAt(10)), copy.size());
  rs->AddRef(copy.data());  // an entry of its own
  EXPECT_EQ(rs->UsedRefCountEntries(), 1);
  Variant v;
  rs->GetFieldAsVariant(*rs->Field("NAME"), copy.data(), v);
  EXPECT_EQ(v.AsAnsiString(), "name10");
  EXPECT_EQ(rs->GetFetchedStatus(copy.data()), TFetchedStatus::fsFetched);
  // The copy now shares the record's entry: one for the record, one for it.
  const int32_t ind = rs->GetRefCountInd(copy.data());
  EXPECT_EQ(ind, rs->GetRefCountInd(rs->ItemRecord(rs->ItemAt(10))));
  EXPECT_EQ(rs->ItemRefCounts()[static_cast<size_t>(ind)].RefCount, 102);
  rs->ReleaseRef(copy.data());
  EXPECT_EQ(rs->ItemRefCounts()[static_cast<size_t>(ind)].RefCount, 101);
  // The entry the copy had at first is gone as well, otherwise there would be 26.
  EXPECT_EQ(rs->UsedRefCountEntries(), 25);
}

// The count starts at 101, and 154 copies bring it to 255, the largest value of a byte. One more
// AddRef must throw and leave the count alone; wrapping to 0 would make data still in use look
// free.
TEST_F(SmartFetchTest, ReferenceByteNeverWraps) {
  Open();
  Value(5, "NAME");
  void* rec = rs->ItemRecord(rs->ItemAt(5));
  const int32_t ind = rs->GetRefCountInd(rec);
  std::vector<std::vector<uint8_t>> copies(154, std::vector<uint8_t>(static_cast<size_t>(rs->RecordSize)));
  for (auto& c : copies) {
    std::memcpy(c.data(), rec, c.size());
    rs->AddRef(c.data());
  }
  EXPECT_EQ(rs->ItemRefCounts()[static_cast<size_t>(ind)].RefCount, 255);
  std::vector<uint8_t> extra(static_cast<size_t>(rs->RecordSize));
  std::memcpy(extra.data(), rec, extra.size());
  EXPECT_THROW(rs->AddRef(extra.data()), ESmartFetchError);
  EXPECT_EQ(rs->ItemRefCounts()[static_cast<size_t>(ind)].RefCount, 255);
  // The extra copy was refused and is not released; doing so would take away a reference it never
  // had.
  for (auto& c : copies) rs->ReleaseRef(c.data());
  EXPECT_EQ(rs->ItemRefCounts()[static_cast<size_t>(ind)].RefCount, 101);
  EXPECT_EQ(Value(5, "NAME").AsAnsiString(), "name5");
}

// With the property off a new group does not release the earlier one, so 1 to 25 and 60 to 84 are
// both held, 50 records in all.
TEST_F(SmartFetchTest, WithoutLiveBlockFetchedRowsStay) {
  rs->SetProp(prLiveBlockOnSmartFetch, Variant(false));
  Open();
  Value(1, "NAME");
  Value(60, "NAME");
  EXPECT_EQ(Status(1), TFetchedStatus::fsFetched);
  EXPECT_EQ(Status(60), TFetchedStatus::fsFetched);
  EXPECT_EQ(CountStatus(TFetchedStatus::fsFetched), 50);
  EXPECT_EQ(rs->DataByKeyRuns, 2);
  // Navigating reads from the records held.
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(Value(1, "QTY").AsInteger(), 10);
  EXPECT_EQ(rs->DataByKeyRuns, 2);
}

// Prefetched fields are read in the key pass along with the key. Reading QTY or ID therefore runs
// no statement by key, and NAME is the first to need one.
TEST_F(SmartFetchTest, PrefetchedAndKeyFieldsNeedNoFetch) {
  rs->SetProp(prPrefetchedFields, Variant("QTY"));
  Open();
  EXPECT_EQ(conn.Server.Log[0], "SELECT ID, QTY FROM T");
  EXPECT_EQ(Value(7, "QTY").AsInteger(), 70);
  EXPECT_EQ(Value(7, "ID").AsInteger(), 7);
  EXPECT_EQ(rs->DataByKeyRuns, 0);
  EXPECT_EQ(Value(7, "NAME").AsAnsiString(), "name7");
  EXPECT_EQ(rs->DataByKeyRuns, 1);
}

TEST_F(SmartFetchTest, FailedOpenLeavesTheUsersStatement) {
  rs->SetProp(prKeyFields, Variant(""));
  // With no key fields set, the handler is the remaining source of keys, and its empty answer
  // makes the opening fail. The empty log shows that this happens before any statement is sent.
  rs->OnGetDBKeyList = [](const AnsiString&, const AnsiString&) { return AnsiString(); };
  try {
    Open("SELECT * FROM T WHERE QTY > 0");
    FAIL();
  } catch (const ESmartFetchError& e) {
    EXPECT_STREQ(e.what(), "Key fields not found");
  }
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT * FROM T WHERE QTY > 0");
  EXPECT_EQ(rs->SmartFetchState, TSmartFetchState::sfMetaInfo);
  EXPECT_TRUE(conn.Server.Log.empty());
}

TEST_F(SmartFetchTest, KeyHeldOutsideTheRecord) {
  // The key is a text column whose values live in the string heap: copies
  // and released groups share and free them correctly.
  rs->SetProp(prKeyFields, Variant("NAME"));
  Open();
  EXPECT_EQ(conn.Server.Log[0], "SELECT NAME FROM T");
  std::vector<uint8_t> copy(static_cast<size_t>(rs->RecordSize));
  std::memcpy(copy.data(), rs->ItemRecord(rs->ItemAt(2)), copy.size());
  rs->AddRef(copy.data());
  EXPECT_EQ(Value(2, "QTY").AsInteger(), 20);
  EXPECT_NE(conn.Server.Log.back().find("(NAME=?)"), AnsiString::npos);
  Variant v;
  // The copy was made before the fetch, so this read has to complete it as well.
  rs->GetFieldAsVariant(*rs->Field("QTY"), copy.data(), v);
  EXPECT_EQ(v.AsInteger(), 20);
  EXPECT_EQ(Value(80, "QTY").AsInteger(), 800);  // releases the first group
  // The key text must still be readable from the copy after its group was released.
  rs->GetFieldAsVariant(*rs->Field("NAME"), copy.data(), v);
  EXPECT_EQ(v.AsAnsiString(), "name2");
  rs->ReleaseRef(copy.data());
  EXPECT_EQ(Value(2, "NAME").AsAnsiString(), "name2");
  rs->Close();
  EXPECT_EQ(rs->UsedRefCountEntries(), 0);
}

// SmartFetchState is left alone, so one statement brings whole rows. Such records have no
// reference count entry, which -1 stands for.
TEST_F(SmartFetchTest, WithoutSmartFetchRecordsAreComplete) {
  rs->SetSQL("SELECT * FROM T");
  rs->Open();
  EXPECT_EQ(conn.Server.Log[0], "SELECT * FROM T");
  EXPECT_EQ(Value(70, "NAME").AsAnsiString(), "name70");
  EXPECT_EQ(Status(70), TFetchedStatus::fsFetched);
  EXPECT_EQ(rs->GetRefCountInd(rs->ItemRecord(rs->ItemAt(70))), -1);
  EXPECT_EQ(conn.Server.Log.size(), 1u);
}

}  // namespace
}  // namespace ombrix
