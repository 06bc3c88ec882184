// Local sorting of a provider record set: the sort order goes to the store,
// which first fetches the rows still on the server.
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "provider/NXAccessProps.h"

namespace ombrix::test {
namespace {

TEST(RecordSetSort, IndexFieldNamesSortAfterFetchingEverything) {
  FakeConnection conn;
  conn.Connect("");
  conn.Server.Table = {5, 3, 9, 1, 7, 2, 8};
  std::unique_ptr<TNXRecordSet> owned = conn.CreateRecordSet();
  auto* rs = static_cast<FakeRecordSet*>(owned.get());
  rs->SetSQL("SELECT v FROM t");
  rs->SetProp(prFetchRows, Variant(2));
  rs->SetProp(prFetchAll, Variant(false));
  rs->Open();
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{5, 3}));
  rs->SetProp(prIndexFieldNames, Variant("v DESC"));
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{9, 8, 7, 5, 3, 2, 1}));
  EXPECT_TRUE(rs->GetAllRowsFetched());
  EXPECT_EQ(rs->IndexFieldNames(), "v DESC");
  // No order left: the fetch order comes back.
  rs->SetProp(prIndexFieldNames, Variant(""));
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{5, 3, 9, 1, 7, 2, 8}));
  rs->Close();
}

TEST(RecordSetSort, DefaultSortTypeOfTheConnection) {
  FakeConnection conn;
  conn.Connect("");
  conn.SetProp(prDefaultSortType, Variant(static_cast<int>(TSortType::stBinary)));
  std::unique_ptr<TNXRecordSet> owned = conn.CreateRecordSet();
  TSortColumn column;
  owned->SetSortDefaults(column);
  EXPECT_EQ(column.SortType, TSortType::stBinary);
  EXPECT_FALSE(column.DescendingOrder);
  // A value outside the sort types keeps the store's default.
  conn.SetProp(prDefaultSortType, Variant(77));
  owned->SetSortDefaults(column);
  EXPECT_EQ(column.SortType, TSortType::stCaseSensitive);
}

TEST(RecordSetSort, ForwardOnlyRefusesAnOrder) {
  FakeConnection conn;
  conn.Connect("");
  conn.Server.Table = {2, 1};
  std::unique_ptr<TNXRecordSet> owned = conn.CreateRecordSet();
  owned->SetSQL("SELECT v FROM t");
  owned->SetProp(prUniDirectional, Variant(true));
  owned->Open();
  EXPECT_THROW(owned->SetProp(prIndexFieldNames, Variant("v")), Exception);
  owned->Close();
}

}  // namespace
}  // namespace ombrix::test
