/*
 * Checks the loader against a faked server: the order in which values may arrive, how columns are
 * filled from field descriptions or from the table, and how rows leave as INSERT executions.
 * RecordingCommand turns the parameters of each execution into a line of text, while
 * TableConnection supplies a table with fixed fields and a log of statements. A loader needs its
 * table name and columns, then Prepare, before it takes values. A short test covers the alerter's
 * active flag.
 */
#include <gtest/gtest.h>

#include "provider/FakeProvider.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXLoader.h"
#include "provider/NXAccessProps.h"

namespace ombrix {
namespace {

// Copies the parameter values at each Execute, because the loader reuses the same parameters for
// the next row.
class RecordingCommand : public test::FakeCommand {
public:
  void Execute() override {
    AnsiString row;
    for (int32_t i = 0; i < Params().Count(); ++i) {
      TParamDesc* p = Params().GetItems(i);
      row += (i ? "," : "") + (p->GetNull() ? AnsiString("NULL") : p->GetValue().AsAnsiString());
    }
    Rows.push_back(row);
  }
  std::vector<AnsiString> Rows;
};

// Appends text columns and hands their ownership to the loader. Their order gives the column index
// that PutColumnData takes.
void AddColumns(TNXLoader& l, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto c = std::make_unique<TNXLoaderColumn>();
    c->Name = n;
    c->DataType = dtAStr;
    c->Size = 10;
    l.Columns().Add(std::move(c));
  }
}

// Adds nothing, so the tests see the base class's own behaviour.
class BaseLoader : public TNXLoader {};

TEST(Loader, RowAndColumnChecks) {
  BaseLoader l;
  EXPECT_THROW(l.Prepare(), Exception);  // no table name
  l.TableName = "t";
  AddColumns(l, {"a", "B"});
  l.Prepare();
  try {
    // The arguments are column, counted from 0, and row, counted from 1. Row 2 is refused because
    // row 1 has not been started.
    l.PutColumnData(0, 2, Variant(1));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid row number");
  }
  // A refused put must not move the row position.
  EXPECT_EQ(l.GetLastPutRow(), -1);
  l.PutColumnData(0, 1, Variant(1));
  l.PutColumnData(1, 1, Variant(1));
  l.PutColumnData(0, 2, Variant(1));
  // With row 2 begun, going back to row 1 is refused, and so is jumping to row 4. The third call
  // fails on its column: index 2 is past the two columns.
  EXPECT_THROW(l.PutColumnData(0, 1, Variant(1)), Exception);
  EXPECT_THROW(l.PutColumnData(0, 4, Variant(1)), Exception);
  EXPECT_THROW(l.PutColumnData(2, 2, Variant(1)), Exception);
  // Names match regardless of case and the index counts from 0, so "b" finds "B" at 1.
  EXPECT_EQ(l.Columns().GetColumnIndexByName("b"), 1);
  EXPECT_EQ(l.Columns().FindColumnByName("zz"), nullptr);
  EXPECT_THROW(l.Columns().GetColumnByName("zz"), Exception);
  EXPECT_TRUE(l.SetProp(prClearRowValues, Variant(false)));
  EXPECT_FALSE(l.ClearRowValues);

  // FillColumn: precision for numbers, sizes for the rest (dtExtended too).
  TFieldDesc f(nullptr);
  f.Name = "x";
  f.SetDataType(dtExtended);
  f.Length = 12;
  f.Size = 10;
  TNXLoaderColumn c;
  l.FillColumn(c, f);
  EXPECT_EQ(c.Size, 12);
  EXPECT_EQ(c.ByteSize, 10);
  EXPECT_EQ(c.Precision, 0);
  // The same descriptor with another type: its Length of 12 now lands in Precision. A fresh column
  // shows that Size is left at 0.
  f.SetDataType(dtInt32);
  TNXLoaderColumn n;
  l.FillColumn(n, f);
  EXPECT_EQ(n.Precision, 12);
  EXPECT_EQ(n.Size, 0);
}

TEST(Loader, SimpleLoaderSendsRowsThroughInsert) {
  auto cmd = std::make_unique<RecordingCommand>();
  // Taken before the move; the loader then owns the command, so rc is valid while l lives.
  RecordingCommand* rc = cmd.get();
  TNXSimpleLoader l(std::move(cmd));
  l.TableName = "my table";
  AddColumns(l, {"a", "b b", "c\"d"});
  EXPECT_THROW(l.PutColumnData(0, 1, Variant(1)), Exception);  // not prepared
  l.Prepare();
  // Names that are not plain identifiers are quoted, with an inner quote doubled.
  EXPECT_EQ(rc->GetSQL(), "INSERT INTO \"my table\"(a,\"b b\",\"c\"\"d\") VALUES (?,?,?)");
  ASSERT_EQ(rc->Params().Count(), 3);
  l.PutColumnData(0, 1, Variant("x"));
  l.PutColumnData(1, 1, Variant("y"));
  EXPECT_TRUE(rc->Rows.empty());
  // The first value of row 2 sends row 1. Its third column was never put and goes out as NULL.
  l.PutColumnData(0, 2, Variant("z"));
  ASSERT_EQ(rc->Rows.size(), 1u);
  EXPECT_EQ(rc->Rows[0], "x,y,NULL");
  EXPECT_EQ(l.GetRowsLoaded(), 1);
  // The last row has no successor to push it out, so DoLoad must send it; a second call finds
  // nothing pending.
  l.DoLoad();
  ASSERT_EQ(rc->Rows.size(), 2u);
  // Row values were cleared after the first row.
  EXPECT_EQ(rc->Rows[1], "z,NULL,NULL");
  l.DoLoad();
  EXPECT_EQ(rc->Rows.size(), 2u);
  l.Finish();
  EXPECT_EQ(rc->Params().Count(), 0);
}

// Supplies the abstract parts, so the base class's property and state handling can be tested.
class TestAlerter : public TNXAlerter {
public:
  void SendEvent(const AnsiString&, const AnsiString&) override {}
  void Start() override { FActive = true; }
  void Stop() override { FActive = false; }
};

TEST(Loader, AlerterBase) {
  TestAlerter a;
  EXPECT_TRUE(a.SetProp(prSpare5, Variant(1)));
  EXPECT_FALSE(a.IsActive());
  a.Start();
  EXPECT_TRUE(a.IsActive());
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A table with columns a, b (read-only) and c, described by the statement
// the loader opens.
class TableColumnsRecordSet : public test::FakeRecordSet {
protected:
  void CreateFieldDescs() override {
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      auto f = std::make_unique<TNXFieldDesc>(ClassType());
      f->Name = names[i];
      f->ActualName = names[i];
      f->SetDataType(i == 2 ? dtAStr : dtInt32);
      f->Length = i == 2 ? 30 : 10;
      f->Size = i == 2 ? 31 : 4;
      f->ReadOnly = i == 1;
      f->FieldNo = static_cast<uint16_t>(i + 1);
      f->ActualFieldNo = i + 1;
      GetFieldDescs().Add(std::move(f));
    }
  }
};

// Lives at namespace scope because the connection returns its address.
const TNXRecordSetClassOf<TableColumnsRecordSet> kTableColumnsClass("TableColumnsRecordSet");

class TableConnection : public test::FakeConnection {
public:
  const TNXRecordSetClass* GetRecordSetClass() override { return &kTableColumnsClass; }
};

TEST(Loader, CreateColumnsFromTheTable) {
  TableConnection conn;
  conn.Connect("");
  BaseLoader l;
  l.SetConnection(&conn);
  l.TableName = "my table";
  // Must be gone afterwards: CreateColumns replaces the list, it does not append.
  AddColumns(l, {"old"});
  l.CreateColumns();
  // The statement names the table as an identifier; read-only fields are
  // left out.
  ASSERT_FALSE(conn.Server.Log.empty());
  // The condition is never true, so the statement yields field descriptions without rows.
  EXPECT_EQ(conn.Server.Log.back(), "SELECT * FROM \"my table\" WHERE 1=0");
  ASSERT_EQ(l.Columns().Count(), 2);
  EXPECT_EQ(l.Columns().GetColumn(0)->Name, "a");
  EXPECT_EQ(l.Columns().GetColumn(0)->DataType, dtInt32);
  EXPECT_EQ(l.Columns().GetColumn(0)->Precision, 10);
  EXPECT_EQ(l.Columns().GetColumn(1)->Name, "c");
  EXPECT_EQ(l.Columns().GetColumn(1)->Size, 30);
  // With read-only fields included.
  l.SkipReadOnlyFields = false;
  l.CreateColumns();
  EXPECT_EQ(l.Columns().Count(), 3);
  // A table name that is not an identifier is quoted, not passed through.
  l.TableName = "t\" WHERE 1=1 --";
  l.CreateColumns();
  EXPECT_EQ(conn.Server.Log.back(), "SELECT * FROM \"t\"\" WHERE 1=1 --\" WHERE 1=0");
  l.TableName = " ";
  EXPECT_THROW(l.CreateColumns(), Exception);
}

TEST(Loader, CheckColumnsInfoTakesFieldNumbers) {
  TableConnection conn;
  conn.Connect("");
  BaseLoader l;
  l.SetConnection(&conn);
  l.TableName = "t";
  AddColumns(l, {"C", "a", "missing"});
  l.Columns().GetColumn(1)->ActualFieldNo = 7;  // already known: kept
  l.CheckColumnsInfo();
  // "C" finds field c, the third, regardless of case. A column the table lacks gets -1 and raises
  // no error.
  EXPECT_EQ(l.Columns().GetColumn(0)->ActualFieldNo, 3);
  EXPECT_EQ(l.Columns().GetColumn(1)->ActualFieldNo, 7);
  EXPECT_EQ(l.Columns().GetColumn(2)->ActualFieldNo, -1);
}

}  // namespace
}  // namespace ombrix
