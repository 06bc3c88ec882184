// Local sorting: the index-field-names text, multi-field and descending
// orders, stability on equal keys, NULL placement, moving a changed record,
// and the fetch order brought back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataTestUtil.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

struct Sorted {
  TTestMemData D{{{"Id", dtInt32}, {"Name", dtExtAStr, 16}, {"Order Date", dtInt32}}};
  Sorted() { D.Open(); }
  void Add(int id, const char* name, int key = 0, bool nullName = false) {
    TRecBuf rec(D);
    D.InitRecord(rec);
    D.CreateComplexFields(rec, true);
    PutInt(D, rec, "Id", id);
    if (!nullName) D.PutFieldAsVariant(*D.FieldByName("Name"), rec, Variant(name));
    PutInt(D, rec, "Order Date", key);
    D.AppendRecord(rec);
  }
  std::vector<int> Ids() {
    std::vector<int> r;
    TRecBuf rec(D);
    D.SetToBegin();
    for (D.GetNextRecord(rec); !D.GetEOF(); D.GetNextRecord(rec)) {
      r.push_back(GetInt(D, rec, "Id"));
      EXPECT_EQ(D.GetRecordNo(), static_cast<int>(r.size()));
    }
    return r;
  }
};

TEST(MemDataSort, ParsesColumnsAndOptions) {
  Sorted s;
  s.D.SetIndexFieldNames("Name DESC CIS; Id");
  ASSERT_EQ(s.D.GetIndexFieldCount(), 2);
  EXPECT_EQ(s.D.GetIndexField(0).FieldDesc, s.D.FieldByName("Name"));
  EXPECT_TRUE(s.D.GetIndexField(0).DescendingOrder);
  EXPECT_EQ(s.D.GetIndexField(0).SortType, TSortType::stCaseInsensitive);
  EXPECT_FALSE(s.D.GetIndexField(1).DescendingOrder);
  EXPECT_EQ(s.D.GetIndexField(1).SortType, TSortType::stCaseSensitive);

  s.D.SetIndexFieldNames("[Order Date] bin,, 'Id' asc");
  ASSERT_EQ(s.D.GetIndexFieldCount(), 2);
  EXPECT_EQ(s.D.GetIndexField(0).FieldDesc, s.D.FieldByName("Order Date"));
  EXPECT_EQ(s.D.GetIndexField(0).SortType, TSortType::stBinary);
  EXPECT_EQ(s.D.GetIndexField(1).FieldDesc, s.D.FieldByName("Id"));

  for (const char* bad : {"Name DESC ASC", "Name CIS BIN", "Name + Id", "Name FAST", "; +"}) {
    try {
      s.D.SetIndexFieldNames(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), std::string("Invalid IndexFieldNames format!")) << bad;
    }
  }
  try {
    s.D.SetIndexFieldNames("Id; Missing");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), std::string("Field Missing not found"));
  }
  EXPECT_EQ(s.D.GetIndexFieldCount(), 1);  // the columns before the error stay
}

TEST(MemDataSort, MultiFieldDescendingStableAndRestored) {
  Sorted s;
  s.Add(1, "b", 2);
  s.Add(2, "A", 1);
  s.Add(3, "b", 1);
  s.Add(4, "a", 2);
  s.Add(5, "c", 1);
  s.Add(6, "b", 1);

  EXPECT_THROW(s.D.SetIndexFieldNames("Order Date"), Exception);  // a name with a blank needs brackets
  s.D.SetIndexFieldNames("[Order Date]");
  EXPECT_EQ(s.Ids(), (std::vector<int>{2, 3, 5, 6, 1, 4}));  // equal keys keep their order
  s.D.SetIndexFieldNames("[Order Date] DESC; Name CIS");
  EXPECT_EQ(s.Ids(), (std::vector<int>{4, 1, 2, 3, 6, 5}));
  s.D.SetIndexFieldNames("Name BIN; Id DESC");
  EXPECT_EQ(s.Ids(), (std::vector<int>{2, 4, 6, 3, 1, 5}));

  // Clearing the order brings back the fetch order; a record added after the
  // first sort goes to the end.
  s.Add(7, "0", 0);
  s.D.SetIndexFieldNames("");
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The next sort saves the order anew.
  s.D.SetIndexFieldNames("Name");
  s.D.SetIndexFieldNames("");
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(MemDataSort, NullsFirstAscendingLastDescending) {
  Sorted s;
  s.Add(1, "b");
  s.Add(2, "", 0, true);
  s.Add(3, "a");
  s.D.SetIndexFieldNames("Name");
  EXPECT_EQ(s.Ids(), (std::vector<int>{2, 3, 1}));
  s.D.SetIndexFieldNames("Name DESC");
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 3, 2}));
}

TEST(MemDataSort, AppliedRecordMovesToItsPlace) {
  Sorted s;
  for (int i = 1; i <= 4; ++i) s.Add(i, "x", i * 10);
  s.D.SetIndexFieldNames("[Order Date]");
  s.D.SetCachedUpdates(true);
  // Record 1 gets a key beyond all others from the server while applied.
  s.D.SetRecordNo(2);
  TRecBuf rec(s.D);
  s.D.GetRecord(rec);
  s.D.EditRecord(rec);
  PutInt(s.D, rec, "Id", 22);
  s.D.PostRecord(rec);
  s.D.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& a, bool) {
    PutInt(s.D, s.D.NewCacheRecBuf, "Order Date", 99);
    a = TUpdateRecAction::urApplied;
  };
  TRecBuf nb(s.D), ob(s.D);
  s.D.SetCacheRecBuf(nb, ob);
  s.D.ApplyUpdates(UpdateRecKindsAll);
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 3, 4, 22}));
  s.D.SetCacheRecBuf(nullptr, nullptr);
}

}  // namespace

namespace {

void SetKey(Sorted& s, int recNo, int key, int id = 0) {
  s.D.SetRecordNo(recNo);
  TRecBuf rec(s.D);
  s.D.GetRecord(rec);
  s.D.EditRecord(rec);
  PutInt(s.D, rec, "Order Date", key);
  if (id) PutInt(s.D, rec, "Id", id);
  s.D.PostRecord(rec);
}

TEST(MemDataSort, InsertedAndUpdatedRecordsTakeTheirPlace) {
  Sorted s;
  for (int i = 1; i <= 5; ++i) s.Add(i, "x", i * 10);
  s.D.SetIndexFieldNames("[Order Date]");
  // Inserted in the middle of the list, before record 2, with keys that
  // belong at the end, at the front and in between.
  for (auto [id, key] : {std::pair{6, 99}, std::pair{7, 1}, std::pair{8, 35}}) {
    s.D.SetRecordNo(2);
    TRecBuf rec(s.D);
    s.D.InitRecord(rec);
    s.D.CreateComplexFields(rec, true);
    PutInt(s.D, rec, "Id", id);
    PutInt(s.D, rec, "Order Date", key);
    s.D.InsertRecord(rec);
    EXPECT_EQ(GetInt(s.D, s.D.ItemRecord(s.D.GetCurrentItem()), "Id"), id);
  }
  EXPECT_EQ(s.Ids(), (std::vector<int>{7, 1, 2, 3, 8, 4, 5, 6}));  // Ids() checks the record numbers
  EXPECT_EQ(s.D.GetRecordCount(), 8);

  SetKey(s, 2, 45);  // record 1 moves between 4 and 5
  EXPECT_EQ(s.Ids(), (std::vector<int>{7, 2, 3, 8, 4, 1, 5, 6}));
  SetKey(s, 8, 0);  // record 6 moves to the front
  EXPECT_EQ(s.Ids(), (std::vector<int>{6, 7, 2, 3, 8, 4, 1, 5}));
  // An update that keeps the key keeps the place among equal keys.
  SetKey(s, 3, 20, 22);
  SetKey(s, 4, 20);
  EXPECT_EQ(s.Ids(), (std::vector<int>{6, 7, 22, 3, 8, 4, 1, 5}));
  SetKey(s, 3, 20);
  EXPECT_EQ(s.Ids(), (std::vector<int>{6, 7, 22, 3, 8, 4, 1, 5}));
}

TEST(MemDataSort, RevertedRecordsGoBackToTheirPlace) {
  Sorted s;
  for (int i = 1; i <= 5; ++i) s.Add(i, "x", i * 10);
  s.D.SetIndexFieldNames("[Order Date]");
  s.D.SetCachedUpdates(true);

  SetKey(s, 1, 99);  // record 1 to the end
  EXPECT_EQ(s.Ids(), (std::vector<int>{2, 3, 4, 5, 1}));
  s.D.SetRecordNo(5);
  s.D.RevertRecord();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5}));

  SetKey(s, 5, 15);  // record 5 between 1 and 2
  SetKey(s, 1, 33);  // record 1 between 3 and 4
  EXPECT_EQ(s.Ids(), (std::vector<int>{5, 2, 3, 1, 4}));
  s.D.CancelUpdates();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5}));

  // Deleting an updated record rolls it back first: when shown again it
  // stands at the place of its old key.
  SetKey(s, 2, 55);  // record 2 to the end
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 3, 4, 5, 2}));
  s.D.SetRecordNo(5);
  s.D.DeleteRecord();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 3, 4, 5}));
  s.D.SetFilterItemTypes(ItemTypesAll);
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  s.D.CancelUpdates();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  s.D.SetCachedUpdates(false);
}

}  // namespace
