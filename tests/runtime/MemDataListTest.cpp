// The in-memory record list: navigation, record numbers, bookmarks, the
// filter cache, the record operations and cached-updates tracking.
#include <gtest/gtest.h>

#include <vector>

#include "MemDataTestUtil.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// These tests drive an in-memory store of three fields (integer A, string S, memo M) through
// navigation, insertion, deletion, filters, bookmarks, cached updates and a clone. The fixture
// opens the store and can fill it with records whose A equals their position, so a test can tell
// where a record came from by reading A and compare that with its current number. The list keeps
// one current position, which the helpers move as they walk, so a test has to position again
// before it edits or deletes. The cached variant switches tracking on after its three records
// exist, so they start as unchanged rows.
struct ListFixture {
  TTestMemData D{{{"A", dtInt32}, {"S", dtExtAStr, 16}, {"M", dtMemo}}};
  ListFixture() { D.Open(); }
  explicit ListFixture(int n) : ListFixture() {
    for (int i = 1; i <= n; ++i) Append(i);
  }
  void Append(int v) {
    TRecBuf rec(D);
    Fill(rec, v);
    D.AppendRecord(rec);
  }
  void Insert(int v) {
    TRecBuf rec(D);
    Fill(rec, v);
    D.InsertRecord(rec);
  }
  // S and M both derive from v: 7 gives A = 7 and the text "s7" in both. The memo copy lets the
  // cached-updates tests check that blob contents are restored too.
  void Fill(TRecBuf& rec, int v) {
    D.InitRecord(rec);
    D.CreateComplexFields(rec, true);
    PutInt(D, rec, "A", v);
    const std::string s = "s" + std::to_string(v);
    D.PutField(*D.FieldByName("S"), rec, s.data(), static_cast<uint16_t>(s.size()));
    D.WriteBlob(*D.FieldByName("M"), rec, 0, static_cast<uint32_t>(s.size()), s.data(), false);
  }
  // Gives -1 when there is no current item. The check follows GetRecord, so it sees the position
  // that call leaves.
  int Current() {
    TRecBuf rec(D);
    D.GetRecord(rec);
    if (!D.GetCurrentItem()) return -1;
    return GetInt(D, rec, "A");
  }
  // SetToBegin stands before the first record, so the loop reads first and tests for the end
  // afterwards. The list is left at EOF.
  std::vector<int> Forward() {
    std::vector<int> r;
    TRecBuf rec(D);
    D.SetToBegin();
    for (D.GetNextRecord(rec); !D.GetEOF(); D.GetNextRecord(rec)) r.push_back(GetInt(D, rec, "A"));
    return r;
  }
  // Each value goes in at the front, so the result is in list order and compares with the same
  // vector as Forward. The list is left at BOF.
  std::vector<int> Backward() {
    std::vector<int> r;
    TRecBuf rec(D);
    D.SetToEnd();
    for (D.GetPriorRecord(rec); !D.GetBOF(); D.GetPriorRecord(rec)) r.insert(r.begin(), GetInt(D, rec, "A"));
    return r;
  }
  // Every visible record's number is its position.
  void CheckNumbers() {
    TRecBuf rec(D);
    D.SetToBegin();
    int n = 0;
    for (D.GetNextRecord(rec); !D.GetEOF(); D.GetNextRecord(rec)) ASSERT_EQ(D.GetRecordNo(), ++n);
    // Catches a count that still includes hidden rows. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    ASSERT_EQ(n, D.GetRecordCount());
  }
  // SetRecordNo keeps the old position when the number is out of reach, so the result is checked
  // here; otherwise a test would go on with the wrong record.
  void Goto(int recNo) {
    D.SetRecordNo(recNo);
    ASSERT_EQ(D.GetRecordNo(), recNo);
  }
};

}  // namespace

TEST(MemDataList, EmptyStore) {
  ListFixture f;
  // A null buffer is passed where only the move matters and no record is to be copied out.
  f.D.GetNextRecord(nullptr);
  EXPECT_EQ(f.D.GetCurrentItem(), nullptr);
  EXPECT_TRUE(f.D.GetEOF());
  EXPECT_TRUE(f.D.GetBOF());
  f.D.SetRecordNo(1);
  EXPECT_EQ(f.D.GetRecordNo(), 0);
  f.Append(5);
  EXPECT_EQ(f.D.GetRecordNo(), 1);
  EXPECT_EQ(f.D.GetRecordCount(), 1);
}

TEST(MemDataList, NavigationFromBothEnds) {
  ListFixture f(5);
  EXPECT_EQ(f.Forward(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(f.Backward(), (std::vector<int>{1, 2, 3, 4, 5}));
  f.CheckNumbers();
  // The order makes jumps in both directions and ends on 2, the position the out-of-range check
  // below expects to be kept.
  for (int n : {5, 1, 3, 4, 2}) {
    f.Goto(n);
    EXPECT_EQ(f.Current(), n);
  }
  f.D.SetRecordNo(6);  // beyond the end: position kept, the provider asked for more rows
  EXPECT_EQ(f.D.GetRecordNo(), 2);
  EXPECT_GT(f.D.FetchCount, 0);
}

TEST(MemDataList, InsertAndDeleteRenumberTheShorterSide) {
  ListFixture f(1000);
  f.Goto(300);
  f.Insert(-1);  // before record 300, in the first half
  EXPECT_EQ(f.D.GetRecordNo(), 300);
  // Only 299 records precede the insertion point, while 701 stand from it on. Raising the offset
  // by one renumbers the long side at once: the record holding 300 now answers to 301, the one
  // holding 1000 to 1001.
  EXPECT_EQ(f.D.RecNoOffset, 1);
  EXPECT_EQ(f.D.GetRecordCount(), 1001);
  f.Goto(301);
  EXPECT_EQ(f.Current(), 300);
  f.Goto(1001);
  EXPECT_EQ(f.Current(), 1000);

  f.Goto(900);
  f.Insert(-2);  // second half: the items after it are renumbered
  // Here 899 records precede the insertion point and 102 stand from it on, so the offset keeps its
  // value.
  EXPECT_EQ(f.D.RecNoOffset, 1);
  f.CheckNumbers();

  f.Goto(10);
  f.D.DeleteRecord();
  // After a plain delete the next record becomes current and takes over the number, so value 11 is
  // now record 10. The deletion is in the first half, which brings the offset back from 1 to 0.
  EXPECT_EQ(f.Current(), 11);
  EXPECT_EQ(f.D.GetRecordNo(), 10);
  EXPECT_EQ(f.D.RecNoOffset, 0);
  f.Goto(1001);
  f.D.DeleteRecord();  // the last one: the current item moves to the new last
  EXPECT_EQ(f.Current(), 999);
  f.CheckNumbers();
  EXPECT_EQ(f.D.GetRecordCount(), 1000);

  // Inserting repeatedly at the front keeps numbers starting at 1.
  for (int i = 0; i < 5; ++i) {
    // From before the first record each insert becomes record 1, pushing the previous one down.
    // The last pass, i = 4, stores -14, which therefore ends up in front.
    f.D.SetToBegin();
    f.Insert(-10 - i);
  }
  f.CheckNumbers();
  f.Goto(1);
  EXPECT_EQ(f.Current(), -14);
}

// The targets favour different starting points: 5 is near the front, 995 is 5 from the end but 95
// from the current 900, and 500 is slightly nearer to the current 995 than to either end. Only the
// arrival is asserted, not the path taken.
TEST(MemDataList, SetRecordNoWalksFromNearestStart) {
  ListFixture f(1000);
  f.Goto(900);
  f.Goto(5);
  EXPECT_EQ(f.Current(), 5);
  f.Goto(995);
  EXPECT_EQ(f.Current(), 995);
  f.Goto(500);
  EXPECT_EQ(f.Current(), 500);
}

TEST(MemDataList, FilterCacheAndVisibility) {
  ListFixture f(6);
  f.D.FilterFunc = [&f](void* rec) { return GetInt(f.D, rec, "A") > 2; };
  // A new filter function takes effect through this call, which drops the cached answers. Values 3
  // to 6 pass, hence a count of 4.
  f.D.FilterUpdated();
  EXPECT_EQ(f.D.GetRecordCount(), 4);
  f.D.SetToBegin();
  f.D.GetNextRecord(nullptr);
  EXPECT_EQ(f.Current(), 3);  // the first two are hidden
  f.CheckNumbers();
  EXPECT_EQ(f.Backward(), (std::vector<int>{3, 4, 5, 6}));

  // Answers are cached per item until the record or the filter changes.
  int calls = 0;
  f.D.FilterFunc = [&](void*) {
    ++calls;
    return true;
  };
  f.Forward();
  // The function was replaced without FilterUpdated, so the walk still uses the answers cached for
  // the previous filter.
  EXPECT_EQ(calls, 0);
  f.D.FilterUpdated();
  // FilterUpdated may itself run the filter, so the number of calls is taken after it; the walk
  // that follows must add none.
  const int afterUpdate = calls;
  f.Forward();
  EXPECT_EQ(calls, afterUpdate);
  EXPECT_EQ(f.D.GetRecordCount(), 6);

  f.D.FilterFunc = [](void*) { return false; };
  f.D.FilterUpdated();
  EXPECT_TRUE(f.D.GetEOF());
  EXPECT_EQ(f.D.GetRecordCount(), 0);
  EXPECT_EQ(f.D.PrepareRecNoCache(), 0);
}

TEST(MemDataList, UpdateHidingRecordLowersCount) {
  ListFixture f(3);
  f.D.FilterRecordFunc = [&f](void* rec) { return GetInt(f.D, rec, "A") < 100; };
  f.D.FilterUpdated();
  f.Goto(2);
  TRecBuf rec(f.D);
  f.D.GetRecord(rec);
  // EditRecord comes before the field is changed and PostRecord after it.
  f.D.EditRecord(rec);
  PutInt(f.D, rec, "A", 500);
  f.D.PostRecord(rec);
  // 500 fails the filter, so posting alone drops the record from the count, with no FilterUpdated
  // call.
  EXPECT_EQ(f.D.GetRecordCount(), 2);
  EXPECT_EQ(f.Forward(), (std::vector<int>{1, 3}));
  f.CheckNumbers();
}

TEST(MemDataList, RecordNoCache) {
  ListFixture f(4);
  f.D.FilterFunc = [&f](void* rec) { return GetInt(f.D, rec, "A") % 2 == 0; };
  f.D.FilterUpdated();
  // Returns the number of visible records it has cached, here those holding 2 and 4.
  EXPECT_EQ(f.D.PrepareRecNoCache(), 2);
  f.D.SetRecordNo(2);
  EXPECT_EQ(f.Current(), 4);
  f.D.SetRecordNo(3);
  // With the cache prepared, a number past its end clears the current item. Without it, as in
  // NavigationFromBothEnds, the position is kept.
  EXPECT_EQ(f.D.GetCurrentItem(), nullptr);
}

TEST(MemDataList, BookmarksSurviveChangesOfOtherRecords) {
  ListFixture f(10);
  f.Goto(5);
  TRecBookmark b5;
  f.D.GetBookmark(b5);
  EXPECT_EQ(b5.Order, 5);
  f.Goto(7);
  TRecBookmark b7;
  f.D.GetBookmark(b7);
  EXPECT_EQ(f.D.CompareBookmarks(&b5, &b7), -1);
  EXPECT_EQ(f.D.CompareBookmarks(&b7, &b5), 1);
  EXPECT_EQ(f.D.CompareBookmarks(&b5, &b5), 0);
  // A null bookmark sorts after a real one, on whichever side it is passed.
  EXPECT_EQ(f.D.CompareBookmarks(nullptr, &b5), 1);
  EXPECT_EQ(f.D.CompareBookmarks(&b5, nullptr), -1);

  f.Goto(2);
  f.D.DeleteRecord();
  f.D.SetToBegin();
  f.Insert(100);
  f.Insert(101);
  // The deletion moved this record from 5 to 4 and the two insertions in front moved it to 6. The
  // bookmark still carries order 5, so arriving at value 5 shows that it was followed by item, not
  // by number.
  f.D.SetToBookmark(&b5);
  EXPECT_EQ(f.Current(), 5);
  EXPECT_EQ(f.D.GetRecordNo(), 6);
  EXPECT_TRUE(f.D.BookmarkValid(&b5));
  EXPECT_EQ(f.D.CompareBookmarks(&b5, &b7), -1);
}

TEST(MemDataList, BookmarkOfDeletedRecordGoesByNumber) {
  ListFixture f(10);
  f.Goto(5);
  TRecBookmark b;
  f.D.GetBookmark(b);
  f.D.DeleteRecord();
  f.Goto(1);
  f.D.SetToBookmark(&b);  // the item is gone: record number 5 is the next record now
  EXPECT_EQ(f.D.GetRecordNo(), 5);
  EXPECT_EQ(f.Current(), 6);
  EXPECT_TRUE(f.D.BookmarkValid(&b));

  // Free every item, and with them their blocks: following the stale pointer
  // would read freed memory.
  while (f.D.GetRecordCount() > 0) {
    f.D.SetToBegin();
    f.D.GetNextRecord(nullptr);
    f.D.DeleteRecord();
  }
  EXPECT_EQ(f.D.GetFirstItem(), nullptr);
  // The bookmark was still valid above because a record number 5 existed. With the list empty
  // there is neither an item nor a number to fall back on.
  EXPECT_FALSE(f.D.BookmarkValid(&b));
  f.D.SetToBookmark(&b);
  EXPECT_EQ(f.D.GetCurrentItem(), nullptr);
  EXPECT_FALSE(f.D.SetToItem(b.Item));
  TRecBookmark other = b;
  other.Item = nullptr;
  EXPECT_EQ(f.D.CompareBookmarks(&b, &other), 0);  // by number: both 5
}

TEST(MemDataList, BookmarkOfEarlierGenerationGoesByNumber) {
  ListFixture f(5);
  f.Goto(3);
  TRecBookmark b;
  f.D.GetBookmark(b);
  f.D.Close();
  f.D.Open();
  for (int i = 1; i <= 5; ++i) f.Append(i * 2);
  EXPECT_NE(b.RefreshIteration, f.D.GetRefreshIteration());
  f.D.SetToBookmark(&b);
  // Reopening starts a new generation, so the old item pointer is not used. Order 3 leads to the
  // third new record, which holds 3 * 2 = 6.
  EXPECT_EQ(f.Current(), 6);
  TRecBookmark none;
  EXPECT_FALSE(f.D.BookmarkValid(&none));
}

TEST(MemDataList, SetToItemDetectsFreedItems) {
  ListFixture f(30);  // two blocks of items
  f.Goto(3);
  PItemHeader third = f.D.GetCurrentItem();
  f.Goto(30);
  PItemHeader last = f.D.GetCurrentItem();
  f.Goto(3);
  f.D.DeleteRecord();  // slot freed, block still in use
  f.Goto(10);
  // A refused item leaves the position where it was, which the next check confirms.
  EXPECT_FALSE(f.D.SetToItem(third));
  EXPECT_EQ(f.Current(), 11);  // record 10 after the deletion
  EXPECT_FALSE(f.D.ItemIsValid(third));
  // Free every item of the last block: the block itself goes.
  f.Goto(f.D.GetRecordCount());
  // Going from 29 records down to 20 deletes the values 30 to 22, which covers the five items
  // beyond a first block of 25.
  while (f.D.GetRecordCount() > 20) {
    f.Goto(f.D.GetRecordCount());
    f.D.DeleteRecord();
  }
  f.Goto(2);
  EXPECT_FALSE(f.D.SetToItem(last));
  EXPECT_EQ(f.Current(), 2);
  int local = 0;
  // An address that belongs to no block must be turned down without being read as an item; the
  // local is not one.
  EXPECT_FALSE(f.D.SetToItem(reinterpret_cast<PItemHeader>(&local)));
  EXPECT_FALSE(f.D.SetToItem(nullptr));
  EXPECT_TRUE(f.D.SetToItem(f.D.GetFirstItem()));
  EXPECT_EQ(f.Current(), 1);
}

TEST(MemDataList, InsertAppendAndFailingHooks) {
  ListFixture f;
  f.D.OnAppend = [] { throw Exception("refused"); };
  TRecBuf rec(f.D);
  f.D.InitRecord(rec);
  // The hook's exception reaches the caller, and the new item must not stay behind in the list,
  // neither counted nor linked.
  EXPECT_THROW(f.D.AppendRecord(rec), Exception);
  EXPECT_EQ(f.D.GetRecordCount(), 0);
  EXPECT_EQ(f.D.GetFirstItem(), nullptr);
  f.D.OnAppend = nullptr;
  f.D.AppendBlankRecord();
  EXPECT_EQ(f.D.GetRecordNo(), 1);
  EXPECT_TRUE(f.D.GetNull(*f.D.FieldByName("A"), f.D.ItemRecord(f.D.GetCurrentItem())));

  f.D.OnDelete = [] { throw Exception("refused"); };
  // A refusal from the delete hook leaves the record in place.
  EXPECT_THROW(f.D.DeleteRecord(), Exception);
  EXPECT_EQ(f.D.GetRecordCount(), 1);
  f.D.OnDelete = nullptr;

  f.D.SetToBegin();
  f.D.GetNextRecord(nullptr);
  TRecBuf fresh(f.D);
  f.Fill(fresh, 42);
  // Overwrites the current record with the buffer, so the list has to be positioned on a record
  // first.
  f.D.RefreshRecord(fresh);
  EXPECT_EQ(f.Current(), 42);

  TTestMemData empty({{"A", dtInt32}});
  empty.Open();
  TRecBuf r2(empty);
  // With no current item there is nothing to write to, so both calls throw.
  EXPECT_THROW(empty.PutRecord(r2), Exception);
  EXPECT_THROW(empty.UpdateRecord(r2), Exception);
}

TEST(MemDataList, FetchedItemsAreNumbered) {
  TTestMemData d({{"A", dtInt32}});
  d.Open();
  TRecBuf rec(d);
  PItemHeader first = nullptr;
  for (int i = 1; i <= 4; ++i) {
    // Rows are added here as raw items, with the block manager copying the record in, instead of
    // through AppendRecord. The first item is remembered because InitFetchedItems starts from it.
    PItemHeader item = d.AppendItem();
    if (!first) first = item;
    d.InitRecord(rec);
    PutInt(d, rec, "A", i);
    d.BlockMan().PutRecord(item, rec);
  }
  d.InitFetchedItems(first, false, false);
  EXPECT_EQ(d.GetRecordCount(), 4);
  d.SetRecordNo(3);
  d.GetRecord(rec);
  EXPECT_EQ(GetInt(d, rec, "A"), 3);
}

namespace {

struct CachedFixture : ListFixture {
  CachedFixture() : ListFixture(3) { D.SetCachedUpdates(true); }
  void Update(int recNo, int value) {
    Goto(recNo);
    TRecBuf rec(D);
    D.GetRecord(rec);
    D.EditRecord(rec);
    PutInt(D, rec, "A", value);
    const std::string s = "u" + std::to_string(value);
    D.PutField(*D.FieldByName("S"), rec, s.data(), static_cast<uint16_t>(s.size()));
    // The memo is emptied before the write, so it holds just the new text whatever the length of
    // the old one.
    D.TruncateBlob(*D.FieldByName("M"), rec, 0, false);
    D.WriteBlob(*D.FieldByName("M"), rec, 0, static_cast<uint32_t>(s.size()), s.data(), false);
    D.PostRecord(rec);
  }
  std::string Memo() {
    TRecBuf rec(D);
    D.GetRecord(rec);
    return D.GetBlob(*D.FieldByName("M"), rec)->AsAnsiString();
  }
  // Counts the entries of the linked cache list. A record changed several times has one entry, not
  // one per change.
  int CacheSize() {
    int n = 0;
    for (TCacheItem* e = D.Cache(); e; e = e->Next) ++n;
    return n;
  }
};

}  // namespace

TEST(MemDataList, CachedUpdateKeepsFirstOldVersion) {
  CachedFixture f;
  f.Update(2, 20);
  f.Update(2, 200);
  EXPECT_EQ(f.CacheSize(), 1);
  EXPECT_EQ(f.D.GetUpdateStatus(), TItemStatus::isUpdated);
  EXPECT_TRUE(f.D.GetUpdatesPending());
  EXPECT_TRUE(f.D.HasUpdatedOrDeletedRecords());
  // The rollback item holds the values from before the first edit, so A is 2 and not the
  // intermediate 20. That is why a single RevertRecord gets back to the original.
  PItemHeader rb = ItemRollback(f.D.GetCurrentItem());
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(GetInt(f.D, f.D.ItemRecord(rb), "A"), 2);
  EXPECT_EQ(f.Memo(), "u200");
  f.D.RevertRecord();
  EXPECT_EQ(f.Current(), 2);
  EXPECT_EQ(f.Memo(), "s2");
  EXPECT_FALSE(f.D.GetUpdatesPending());
}

TEST(MemDataList, DeletingUpdatedRecordRestoresOldValues) {
  CachedFixture f;
  f.Update(1, 10);
  f.Goto(1);
  f.D.DeleteRecord();
  EXPECT_EQ(f.D.GetRecordCount(), 2);
  EXPECT_EQ(f.Forward(), (std::vector<int>{2, 3}));
  f.CheckNumbers();
  // The record was changed to 10 and then deleted; cancelling must bring back 1 and the memo "s1",
  // not the edited values.
  f.D.CancelUpdates();
  EXPECT_EQ(f.Forward(), (std::vector<int>{1, 2, 3}));
  f.Goto(1);
  EXPECT_EQ(f.Memo(), "s1");
  f.CheckNumbers();
}

TEST(MemDataList, DeletingUnappliedInsertRemovesIt) {
  CachedFixture f;
  f.Append(4);
  EXPECT_EQ(f.D.GetUpdateStatus(), TItemStatus::isAppended);
  EXPECT_TRUE(f.D.GetUpdatesPending());
  f.D.DeleteRecord();
  // A record both added and deleted since the last apply leaves nothing to send, so its cache
  // entry goes along with the item.
  EXPECT_FALSE(f.D.GetUpdatesPending());
  EXPECT_EQ(f.CacheSize(), 0);
  EXPECT_EQ(f.D.GetRecordCount(), 3);
  f.CheckNumbers();
}

TEST(MemDataList, CancelUpdatesRestoresEverything) {
  CachedFixture f;
  f.Update(3, 30);
  f.Append(4);
  f.Goto(1);
  f.D.DeleteRecord();
  f.D.DeleteRecord();  // already deleted: nothing happens
  // One entry each for the update, the append and the delete. With cached updates the current item
  // stays on the deleted record, so the second delete hits the same one and adds nothing; had the
  // position moved on, value 2 would be missing below.
  EXPECT_EQ(f.CacheSize(), 3);
  EXPECT_EQ(f.Forward(), (std::vector<int>{2, 30, 4}));
  f.D.CancelUpdates();
  EXPECT_EQ(f.Forward(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.D.GetRecordCount(), 3);
  EXPECT_EQ(f.CacheSize(), 0);
  f.CheckNumbers();
}

TEST(MemDataList, CloneFollowsParentChanges) {
  ListFixture f(3);
  TTestMemData clone;
  // The clone is not opened by itself: it works on the parent's records but keeps its own
  // position.
  clone.BindData(&f.D);
  clone.SetToBegin();
  clone.GetNextRecord(nullptr);
  clone.GetNextRecord(nullptr);
  EXPECT_EQ(clone.GetRecordNo(), 2);
  f.Goto(2);
  f.D.DeleteRecord();  // the clone's record goes
  // The parent's delete has to clear the clone's position too, or it would point at a freed item.
  EXPECT_EQ(clone.GetCurrentItem(), nullptr);
  EXPECT_EQ(clone.GetRecordCount(), 2);
  clone.SetToBegin();
  clone.GetNextRecord(nullptr);
  EXPECT_EQ(clone.GetRecordNo(), 1);
}

namespace {

// A record added after a delete takes the freed slot; the deleted record's
// bookmark must not find the new record there.
TEST(MemDataList, BookmarkOfDeletedRecordIgnoresItsSlotsNewRecord) {
  ListFixture f(3);
  f.Goto(2);
  TRecBookmark b;
  f.D.GetBookmark(b);
  const PItemHeader slot = f.D.GetCurrentItem();
  f.D.DeleteRecord();
  f.D.SetToBegin();
  f.Insert(100);  // the freed slot is the first free one
  ASSERT_EQ(f.D.GetCurrentItem(), slot);
  TRecBookmark fresh;
  f.D.GetBookmark(fresh);  // the new record, in the old slot
  EXPECT_EQ(fresh.Item, b.Item);
  // Both bookmarks hold the same item pointer, so comparing pointers alone would wrongly call them
  // equal.
  EXPECT_NE(f.D.CompareBookmarks(&b, &fresh), 0);
  EXPECT_EQ(f.D.CompareBookmarks(&fresh, &fresh), 0);
  f.D.SetToBookmark(&b);  // by number
  // The list now reads 100, 1, 3, so falling back to number 2 lands on value 1 and not on the
  // slot's new record.
  EXPECT_EQ(f.D.GetRecordNo(), 2);
  EXPECT_NE(f.Current(), 100);
  f.D.SetToBookmark(&fresh);
  EXPECT_EQ(f.D.GetCurrentItem(), slot);
  EXPECT_EQ(f.Current(), 100);
}

}  // namespace

namespace {

// The index by number against a walk through the list: the same rows in the
// same order, each found again by its number; a hidden or freed item has
// none.
void ExpectRowIndexMatchesList(TMemData& d) {
  std::vector<PItemHeader> walk;
  for (PItemHeader x = d.GetFirstItem(); x; x = ItemNext(x))
    if (!d.OmitRecord(x)) walk.push_back(x);
  ASSERT_EQ(d.RowsByNumber(), walk);
  // Numbers start at 1, so the row at index 0 must answer 1; 0 is kept for items without a number.
  for (size_t k = 0; k < walk.size(); ++k) ASSERT_EQ(d.RowNumberOf(walk[k]), static_cast<int64_t>(k) + 1);
  for (PItemHeader x = d.GetFirstItem(); x; x = ItemNext(x)) {
    if (d.OmitRecord(x)) {
      ASSERT_EQ(d.RowNumberOf(x), 0);
    }
  }
  EXPECT_EQ(d.RowNumberOf(nullptr), 0);
}

}  // namespace

TEST(MemDataList, RowIndexFollowsEveryChange) {
  CachedFixture f;
  for (int i = 4; i <= 40; ++i) f.Append(i);
  ExpectRowIndexMatchesList(f.D);
  // Inserted in the middle, appended, updated.
  f.Goto(5);
  f.Insert(100);
  ExpectRowIndexMatchesList(f.D);
  f.Append(101);
  ExpectRowIndexMatchesList(f.D);
  f.Update(7, 700);
  ExpectRowIndexMatchesList(f.D);
  // A deleted record hides (cached updates) and comes back when reverted;
  // an unapplied insert deleted goes, its slot freed.
  f.Goto(3);
  PItemHeader third = f.D.GetCurrentItem();
  f.D.DeleteRecord();
  ExpectRowIndexMatchesList(f.D);
  EXPECT_EQ(f.D.RowNumberOf(third), 0);
  // The last record is 101, added under cached updates and not applied, so deleting it frees the
  // item instead of hiding it.
  f.Goto(f.D.GetRecordCount());
  PItemHeader added = f.D.GetCurrentItem();
  f.D.DeleteRecord();
  ExpectRowIndexMatchesList(f.D);
  EXPECT_EQ(f.D.RowNumberOf(added), 0);
  f.D.CancelUpdates();
  ExpectRowIndexMatchesList(f.D);
  // Cancelling takes out the appended and inserted records as well, which leaves 1, 2 and 3, with
  // the deleted one back at its old number.
  EXPECT_EQ(f.D.RowNumberOf(third), 3);
  // A filter, changed and dropped.
  f.D.FilterFunc = [&f](void* rec) { return GetInt(f.D, rec, "A") % 3 != 0; };
  // Multiples of 3 are hidden, so 1 and 2 stay visible. Of the two records added next, 300 is left
  // out and 301 extends the index.
  f.D.FilterUpdated();
  ExpectRowIndexMatchesList(f.D);
  // Records added at the end extend the index, a hidden one left out.
  f.Append(300);
  ExpectRowIndexMatchesList(f.D);
  f.Append(301);
  ExpectRowIndexMatchesList(f.D);
  f.D.FilterFunc = nullptr;
  f.D.FilterUpdated();
  ExpectRowIndexMatchesList(f.D);
  // Without the filter the index holds all five rows: 1, 2, 3, 300 and 301.
  EXPECT_EQ(f.D.RowsByNumber().size(), static_cast<size_t>(f.D.GetRecordCount()));
}
