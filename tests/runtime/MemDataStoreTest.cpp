// The record store base: opening and closing, unique column names, clones.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "MemDataTestUtil.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Exercises a record store through opening, closing, preparing, sharing its records with clones
// and handing them over. The tests build small stores from column specs, open them so that the
// descriptors get laid out, and read the state back through the public calls. The separator, the
// application title and the wait hooks are set through free functions and outlive a store, so the
// tests that change them put them back.
std::vector<AnsiString> Names(const TData& d) {
  std::vector<AnsiString> r;
  for (int32_t i = 0; i < d.Fields().Count(); ++i) r.push_back(d.Fields().Items(i)->Name);
  return r;
}

}  // namespace

TEST(MemDataStore, UniqueColumnNames) {
  struct Case {
    std::vector<const char*> In;
    std::vector<AnsiString> Out;
  };
  // Names are compared without regard to case, and a number is taken only if the result is free
  // among later columns too: in the second case A_1 would clash with a_1, so the duplicate becomes
  // A_2. Numbers for duplicates start at 1 whatever the column's position (the third column B
  // becomes B_1), while those for empty names start at 0.
  const Case cases[] = {
      {{"ID", "id", "Id"}, {"ID", "id_1", "Id_2"}},
      {{"A", "A", "a_1"}, {"A", "A_2", "a_1"}},
      {{"", "x"}, {"_0", "x"}},
      {{"", ""}, {"_0", "_1"}},
      {{"B", "A", "B", "C"}, {"B", "A", "B_1", "C"}},
      // Up to eight names are first checked pair by pair: equal ones
      // anywhere among them, or an empty last one, are still made unique.
      {{"a", "b", "c", "d", "e", "f", "g", "A"}, {"a", "b", "c", "d", "e", "f", "g", "A_1"}},
      {{"a", "b", "c", "d", "e", "f", "G", "g"}, {"a", "b", "c", "d", "e", "f", "G", "g_1"}},
      {{"a", "b", "c", "d", "e", "f", "g", ""}, {"a", "b", "c", "d", "e", "f", "g", "_0"}},
      {{"a", "b", "c", "d", "e", "f", "g", "h"}, {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "A"}, {"a", "b", "c", "d", "e", "f", "g", "h", "A_1"}},
  };
  for (const Case& c : cases) {
    std::vector<TFieldSpec> specs;
    for (const char* n : c.In) specs.push_back({n, dtInt32});
    TTestMemData d(specs);
    d.Open();
    EXPECT_EQ(Names(d), c.Out) << c.In.size();
  }
}

TEST(MemDataStore, SeparatorSettingIsUsed) {
  SetUniqueFieldIndexSeparator("#");
  TTestMemData d({{"N", dtInt32}, {"n", dtInt32}});
  d.Open();
  // The names were made during Open, so restoring the separator before the check does not alter
  // them, and later tests get the underscore they expect.
  SetUniqueFieldIndexSeparator("_");
  EXPECT_EQ(Names(d), (std::vector<AnsiString>{"N", "n#1"}));
}

TEST(MemDataStore, OpenCloseLifecycle) {
  TTestMemData d({{"A", dtInt32}, {"M", dtMemo}, {"S", dtExtAStr, 10}});
  int changed = 0;
  d.OnFieldsChanged = [&] { ++changed; };
  d.Open();
  EXPECT_TRUE(d.Active());
  EXPECT_TRUE(d.HasBlobFields);
  EXPECT_TRUE(d.HasComplexFields);
  EXPECT_EQ(changed, 1);  // once after the initialisation, not for the clear inside it
  d.Open();               // already open: nothing happens
  EXPECT_EQ(changed, 1);
  // The set is indexed by data type code, and the answer is true when a column has one of the
  // marked types.
  std::bitset<256> set;
  set.set(dtMemo);
  EXPECT_TRUE(d.HasFields(set));
  set.reset();
  set.set(dtWStr);
  EXPECT_FALSE(d.HasFields(set));
  EXPECT_THROW(d.FieldByName("nope"), Exception);
  // The lookup ignores case: "a" finds column A.
  EXPECT_EQ(d.FindField("a"), d.Fields().Items(0));

  d.Close();
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(d.InternalCloseCount, 1);
  EXPECT_EQ(d.Fields().Count(), 0);  // built by the store and not prepared: cleared
  d.Close();                         // inactive: no InternalClose, descriptors still cleared
  EXPECT_EQ(d.InternalCloseCount, 1);
}

TEST(MemDataStore, PreparedOrHandFilledDescriptorsSurviveClose) {
  TTestMemData d({{"A", dtInt32}});
  // Preparing before the open makes the descriptors outlast Close; they then go with UnPrepare.
  d.Prepare();
  d.Open();
  d.Close();
  EXPECT_EQ(d.Fields().Count(), 1);
  d.UnPrepare();
  EXPECT_EQ(d.Fields().Count(), 0);

  TTestMemData h({{"A", dtInt32}});
  h.Open();
  // With this switched off after the open, the store treats the descriptors it already has as the
  // caller's, so neither Close nor UnPrepare clears them.
  h.AutoInitFields = false;
  h.Close();
  EXPECT_EQ(h.Fields().Count(), 1);
  h.UnPrepare();
  EXPECT_EQ(h.Fields().Count(), 1);
}

TEST(MemDataStore, FailedOpenLeavesStoreClosedWithRecordsFreed) {
  TTestMemData d({{"A", dtInt32}, {"S", dtExtAStr, 20}});
  d.Open();
  TRecBuf buf(d);
  d.InitRecord(buf);
  const char text[] = "value";
  // The length 5 leaves out the terminating zero of the array.
  d.PutField(*d.FieldByName("S"), buf, text, 5);
  d.AppendRecord(buf);
  d.Close();
  // The hook runs inside InternalOpen ahead of InitFields, so the exception strikes halfway
  // through the open. It must still reach the caller, with the store left closed.
  d.OnInternalOpen = [] { throw Exception("server gone"); };
  EXPECT_THROW(d.Open(), Exception);
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(d.GetRecordCount(), 0);
  EXPECT_EQ(d.GetFirstItem(), nullptr);
}

TEST(MemDataStore, CloneSharesDataKeepsOwnPositionAndUnbindsOnClose) {
  TTestMemData d({{"A", dtInt32}});
  d.Open();
  TRecBuf buf(d);
  for (int i = 1; i <= 3; ++i) {
    d.InitRecord(buf);
    PutInt(d, buf, "A", i * 10);
    d.AppendRecord(buf);
  }
  // The clone has no column specs of its own; its columns come from the parent once it is bound.
  TTestMemData clone;
  clone.BindData(&d);
  EXPECT_EQ(clone.Parent(), &d);
  EXPECT_EQ(d.ClonedCount(), 1);
  EXPECT_EQ(&clone.Fields(), &d.Fields());
  EXPECT_EQ(clone.GetRecordCount(), 3);
  clone.SetToBegin();
  // The buffer was sized for the parent and fits here because both stores share one record layout.
  clone.GetNextRecord(buf);
  EXPECT_EQ(GetInt(clone, buf, "A"), 10);
  // Appending made the third record current in the parent, and reading through the clone must not
  // move it.
  EXPECT_EQ(d.GetRecordNo(), 3);  // the parent stays where it was

  clone.Close();
  EXPECT_EQ(clone.Parent(), nullptr);
  EXPECT_EQ(d.ClonedCount(), 0);
  EXPECT_EQ(clone.Fields().Count(), 0);
  // After unbinding, the clone is back on a field list of its own, so clearing that list cannot
  // touch the parent's.
  EXPECT_NE(&clone.Fields(), &d.Fields());
  EXPECT_EQ(d.Fields().Count(), 1);
  EXPECT_EQ(d.GetRecordCount(), 3);
}

TEST(MemDataStore, ClosingParentClosesOrNotifiesClones) {
  TTestMemData d({{"A", dtInt32}});
  d.Open();
  TTestMemData c1, c2;
  c1.BindData(&d);
  c2.BindData(&d);
  int notified = 0;
  // A handler takes the place of the automatic close: c1 has none and is closed and unbound, while
  // c2 is only told and must unbind itself.
  c2.OnParentClose = [&] { ++notified; };
  d.Close();
  EXPECT_EQ(c1.Parent(), nullptr);
  EXPECT_FALSE(c1.Active());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(c2.Parent(), &d);  // left to its owner
  c2.UnBindData();
  EXPECT_EQ(d.ClonedCount(), 0);
}

TEST(MemDataStore, DestroyingParentReleasesBoundClones) {
  // Declared outside the block so that it outlives the parent it is bound to.
  TTestMemData clone;
  {
    TTestMemData d({{"A", dtInt32}});
    d.Open();
    TRecBuf buf(d);
    d.InitRecord(buf);
    d.AppendRecord(buf);
    clone.BindData(&d);
    clone.OnParentClose = [] {};  // the clone does not close with its parent
  }
  // Destroying the parent cuts the link even for a clone with a handler; otherwise the clone would
  // keep pointers to freed records.
  EXPECT_EQ(clone.Parent(), nullptr);
  EXPECT_EQ(clone.GetFirstItem(), nullptr);
  clone.SetToBegin();
  // A null buffer will do here, as there is no record to copy and the call only reaches the end.
  clone.GetNextRecord(nullptr);
  EXPECT_TRUE(clone.GetEOF());
}

TEST(MemDataStore, MoveDataHandsRecordsOver) {
  TTestMemData d({{"A", dtInt32}});
  d.Open();
  TRecBuf buf(d);
  d.InitRecord(buf);
  PutInt(d, buf, "A", 7);
  d.AppendRecord(buf);
  TTestMemData dest;
  d.MoveData(dest);
  EXPECT_EQ(dest.Parent(), nullptr);
  EXPECT_EQ(d.ClonedCount(), 0);
  EXPECT_EQ(d.GetFirstItem(), nullptr);
  EXPECT_EQ(d.Fields().Count(), 0);
  dest.SetToBegin();
  // Made only after the move, because its size is taken from the layout that the destination has
  // by then.
  TRecBuf out(dest);
  dest.GetNextRecord(out);
  EXPECT_EQ(GetInt(dest, out, "A"), 7);
}

TEST(MemDataStore, BaseFormsAndHooks) {
  TData base;
  EXPECT_EQ(base.GetArrayFieldName(nullptr, 3), "[3]");
  TRecBookmark b1, b2;
  b1.Order = 2;
  b2.Order = 5;
  EXPECT_EQ(base.CompareBookmarks(nullptr, nullptr), 0);
  // A missing bookmark sorts after a real one, two missing ones are equal, and real ones compare
  // by Order.
  EXPECT_EQ(base.CompareBookmarks(nullptr, &b1), 1);
  EXPECT_EQ(base.CompareBookmarks(&b1, nullptr), -1);
  EXPECT_EQ(base.CompareBookmarks(&b1, &b2), -1);
  EXPECT_EQ(base.CompareBookmarks(&b2, &b1), 1);
  b1.Order = -1;
  EXPECT_FALSE(base.BookmarkValid(&b1));
  EXPECT_THROW(base.GetNextRecord(nullptr), EMemDataError);

  EXPECT_EQ(ApplicationTitle(), u"");
  SetApplicationTitleProc([] { return WideString(u"Host"); });
  EXPECT_EQ(ApplicationTitle(), u"Host");
  SetApplicationTitleProc(nullptr);
  // Being static, the counter can be used by the lambdas without a capture. One start and one stop
  // give 1 + 10 = 11, and the StartWait after the hooks are cleared adds nothing.
  static int waits = 0;
  SetWaitProcs([] { ++waits; }, [] { waits += 10; });
  StartWait();
  StopWait();
  SetWaitProcs(nullptr, nullptr);
  StartWait();
  EXPECT_EQ(waits, 11);
  EXPECT_THROW(DataError(u"bad"), Exception);
}

TEST(MemDataStore, CachedUpdatesSwitchHidesDeletedRecords) {
  TTestMemData d({{"A", dtInt32}});
  d.Open();
  int cancelled = 0;
  d.OnCacheCanceled = [&] { ++cancelled; };
  d.SetCachedUpdates(false);  // unchanged: nothing happens
  EXPECT_EQ(d.FilterItemTypes, ItemTypesAll);
  d.SetCachedUpdates(true);
  EXPECT_EQ(d.FilterItemTypes & ItemTypeBit(TItemStatus::isDeleted), 0);
  TRecBuf buf(d);
  d.InitRecord(buf);
  // With cached updates on, this insert stays pending, so switching them off has something to
  // cancel.
  d.AppendRecord(buf);
  d.SetCachedUpdates(false);  // cancels the pending insert
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(d.GetRecordCount(), 0);
}

TEST(MemDataStore, RefreshIterationsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4, kRounds = 200;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own element, so no lock is needed.
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      TTestMemData d({{"A", dtInt32}});
      for (int i = 0; i < kRounds; ++i) {
        d.Open();
        seen[static_cast<size_t>(t)].push_back(d.GetRefreshIteration());
        d.Close();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // A number given out twice would collapse in the set and leave fewer than 4 * 200 = 800 entries.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));
}
