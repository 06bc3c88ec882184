#include <gtest/gtest.h>

#include "provider/FakeProvider.h"
#include "provider/NXLoader.h"
#include "provider/NXAccessProps.h"

namespace ombrix {
namespace {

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

void AddColumns(TNXLoader& l, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto c = std::make_unique<TNXLoaderColumn>();
    c->Name = n;
    c->DataType = dtAStr;
    c->Size = 10;
    l.Columns().Add(std::move(c));
  }
}

class BaseLoader : public TNXLoader {};

TEST(Loader, RowAndColumnChecks) {
  BaseLoader l;
  EXPECT_THROW(l.Prepare(), Exception);  // no table name
  l.TableName = "t";
  AddColumns(l, {"a", "B"});
  l.Prepare();
  try {
    l.PutColumnData(0, 2, Variant(1));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid row number");
  }
  EXPECT_EQ(l.GetLastPutRow(), -1);
  l.PutColumnData(0, 1, Variant(1));
  l.PutColumnData(1, 1, Variant(1));
  l.PutColumnData(0, 2, Variant(1));
  EXPECT_THROW(l.PutColumnData(0, 1, Variant(1)), Exception);
  EXPECT_THROW(l.PutColumnData(0, 4, Variant(1)), Exception);
  EXPECT_THROW(l.PutColumnData(2, 2, Variant(1)), Exception);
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
  f.SetDataType(dtInt32);
  TNXLoaderColumn n;
  l.FillColumn(n, f);
  EXPECT_EQ(n.Precision, 12);
  EXPECT_EQ(n.Size, 0);
}

TEST(Loader, SimpleLoaderSendsRowsThroughInsert) {
  auto cmd = std::make_unique<RecordingCommand>();
  RecordingCommand* rc = cmd.get();
  TNXSimpleLoader l(std::move(cmd));
  l.TableName = "my table";
  AddColumns(l, {"a", "b b", "c\"d"});
  EXPECT_THROW(l.PutColumnData(0, 1, Variant(1)), Exception);  // not prepared
  l.Prepare();
  EXPECT_EQ(rc->GetSQL(), "INSERT INTO \"my table\"(a,\"b b\",\"c\"\"d\") VALUES (?,?,?)");
  ASSERT_EQ(rc->Params().Count(), 3);
  l.PutColumnData(0, 1, Variant("x"));
  l.PutColumnData(1, 1, Variant("y"));
  EXPECT_TRUE(rc->Rows.empty());
  l.PutColumnData(0, 2, Variant("z"));
  ASSERT_EQ(rc->Rows.size(), 1u);
  EXPECT_EQ(rc->Rows[0], "x,y,NULL");
  EXPECT_EQ(l.GetRowsLoaded(), 1);
  l.DoLoad();
  ASSERT_EQ(rc->Rows.size(), 2u);
  // Row values were cleared after the first row.
  EXPECT_EQ(rc->Rows[1], "z,NULL,NULL");
  l.DoLoad();
  EXPECT_EQ(rc->Rows.size(), 2u);
  l.Finish();
  EXPECT_EQ(rc->Params().Count(), 0);
}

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
