// Applying cached updates: the per-record callback with kinds, suspended runs
// and retries, a callback that fails half way followed by restore and revert,
// commit of the applied records, and cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataTestUtil.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

struct Cached {
  TTestMemData D{{{"A", dtInt32}, {"S", dtExtAStr, 16}, {"M", dtMemo}}};
  std::vector<std::pair<TUpdateRecKind, int>> Calls;  // kind and the record's A value

  explicit Cached(int n) {
    D.Open();
    for (int i = 1; i <= n; ++i) {
      TRecBuf rec(D);
      Fill(rec, i);
      D.AppendRecord(rec);
    }
    D.SetCachedUpdates(true);
  }
  void Fill(TRecBuf& rec, int v) {
    D.InitRecord(rec);
    D.CreateComplexFields(rec, true);
    PutInt(D, rec, "A", v);
    D.PutFieldAsVariant(*D.FieldByName("M"), rec, Variant("m" + std::to_string(v)));
  }
  void Goto(int recNo) { D.SetRecordNo(recNo); }
  void Update(int recNo, int value) {
    Goto(recNo);
    TRecBuf rec(D);
    D.GetRecord(rec);
    D.EditRecord(rec);
    PutInt(D, rec, "A", value);
    D.PostRecord(rec);
  }
  void Append(int v) {
    TRecBuf rec(D);
    Fill(rec, v);
    D.AppendRecord(rec);
  }
  void Delete(int recNo) {
    Goto(recNo);
    D.DeleteRecord();
  }
  int CurrentA() {
    TRecBuf rec(D);
    D.GetRecord(rec);
    return GetInt(D, rec, "A");
  }
  std::vector<int> Values() {
    std::vector<int> r;
    TRecBuf rec(D);
    D.SetToBegin();
    for (D.GetNextRecord(rec); !D.GetEOF(); D.GetNextRecord(rec)) r.push_back(GetInt(D, rec, "A"));
    return r;
  }
  std::vector<TUpdateRecAction> Results() {
    std::vector<TUpdateRecAction> r;
    for (TCacheItem* e = D.Cache(); e; e = e->Next) r.push_back(ItemUpdateResult(e->Item));
    return r;
  }
  int CacheSize() {
    int n = 0;
    for (TCacheItem* e = D.Cache(); e; e = e->Next) ++n;
    return n;
  }
  // The callback answers from a script of actions, one per call.
  void Script(std::vector<TUpdateRecAction> actions, int failAt = -1) {
    D.OnApplyRecord = [this, actions, failAt](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      const int n = static_cast<int>(Calls.size());
      Calls.push_back({kind, CurrentA()});
      if (n == failAt) throw Exception(u"server refused the row");
      action = n < static_cast<int>(actions.size()) ? actions[static_cast<size_t>(n)] : TUpdateRecAction::urApplied;
    };
  }
};

using UR = TUpdateRecAction;

TEST(MemDataCache, KindsSelectWhatIsApplied) {
  Cached f(3);
  f.Update(1, 10);
  f.Append(4);
  f.Script({});
  f.D.ApplyUpdates(UpdateRecKindBit(TUpdateRecKind::ukInsert));
  ASSERT_EQ(f.Calls.size(), 1u);
  EXPECT_EQ(f.Calls[0].first, TUpdateRecKind::ukInsert);
  EXPECT_EQ(f.Calls[0].second, 4);
  EXPECT_EQ(f.Results(), (std::vector<UR>{UR::urFail, UR::urApplied}));
  EXPECT_TRUE(f.D.GetUpdatesPending());
  EXPECT_FALSE(f.D.InCacheProcessing);
}

TEST(MemDataCache, LastItemFlagPerStatus) {
  Cached f(4);
  f.Update(1, 10);
  f.Update(2, 20);
  f.Append(5);
  f.Delete(3);
  std::vector<bool> lasts;
  f.D.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& a, bool last) {
    lasts.push_back(last);
    a = UR::urApplied;
  };
  f.D.ApplyUpdates(UpdateRecKindsAll);
  EXPECT_EQ(lasts, (std::vector<bool>{false, true, true, true}));
}

TEST(MemDataCache, SuspendedRunsAndRetry) {
  {
    Cached f(3);
    f.Update(1, 10);
    f.Update(2, 20);
    f.Update(3, 30);
    f.Script({UR::urSuspended, UR::urSuspended, UR::urApplied});
    f.D.ApplyUpdates(UpdateRecKindsAll);
    EXPECT_EQ(f.Results(), (std::vector<UR>{UR::urApplied, UR::urApplied, UR::urApplied}));
  }
  {
    Cached f(3);
    f.Update(1, 10);
    f.Update(2, 20);
    f.Script({UR::urSuspended, UR::urRetry});
    f.D.ApplyUpdates(UpdateRecKindsAll);
    // The retry restarts at the suspended record.
    std::vector<int> order;
    for (auto& c : f.Calls) order.push_back(c.second);
    EXPECT_EQ(order, (std::vector<int>{10, 20, 10, 20}));
    EXPECT_EQ(f.Results(), (std::vector<UR>{UR::urApplied, UR::urApplied}));
  }
  {
    Cached f(1);
    f.Update(1, 10);
    f.Script({UR::urRetry, UR::urRetry});
    f.D.ApplyUpdates(UpdateRecKindsAll);
    EXPECT_EQ(f.Calls.size(), 3u);  // the same record again until it is settled
  }
}

TEST(MemDataCache, FailureHalfWayThenRestoreAndRevert) {
  Cached f(4);
  f.Update(1, 10);
  f.Update(2, 20);
  f.Update(3, 30);
  f.Append(5);
  f.Script({UR::urApplied}, 1);  // the second record's callback raises
  EXPECT_THROW(f.D.ApplyUpdates(UpdateRecKindsAll), Exception);
  EXPECT_FALSE(f.D.InCacheProcessing);
  EXPECT_EQ(f.CurrentA(), 20);  // the failing record is current
  EXPECT_EQ(f.Results(), (std::vector<UR>{UR::urApplied, UR::urNone, UR::urNone, UR::urNone}));
  // The applied record's old version now is its applied value.
  PItemHeader first = f.D.Cache()->Item;
  EXPECT_EQ(GetInt(f.D, f.D.ItemRecord(ItemRollback(first)), "A"), 10);

  // The transaction was rolled back: restore, then everything applies again.
  f.D.RestoreUpdates();
  EXPECT_EQ(f.Results(), (std::vector<UR>{UR::urNone, UR::urNone, UR::urNone, UR::urNone}));
  EXPECT_EQ(GetInt(f.D, f.D.ItemRecord(ItemRollback(first)), "A"), 1);

  // Revert everything: the old values come back, the appended record goes.
  f.D.CancelUpdates();
  EXPECT_EQ(f.Values(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(f.CacheSize(), 0);
  EXPECT_FALSE(f.D.GetUpdatesPending());
}

TEST(MemDataCache, CommitKeepsOnlyUnappliedRecords) {
  Cached f(4);
  f.Update(1, 10);
  f.Update(2, 20);
  f.Delete(3);
  f.Script({UR::urApplied, UR::urFail, UR::urApplied});
  f.D.CommitUpdates();
  EXPECT_EQ(f.CacheSize(), 1);
  EXPECT_EQ(ItemStatus(f.D.Cache()->Item), TItemStatus::isUpdated);
  EXPECT_TRUE(f.D.GetUpdatesPending());
  EXPECT_FALSE(f.D.InCacheProcessing);
  EXPECT_EQ(f.Values(), (std::vector<int>{10, 20, 4}));
  // The committed record has no old version left.
  f.Goto(1);
  EXPECT_EQ(f.D.GetUpdateStatus(), TItemStatus::isUnmodified);
  EXPECT_EQ(ItemRollback(f.D.GetCurrentItem()), nullptr);
  // After an apply the old version of a record is its applied value; the
  // value from before the apply comes back through RestoreUpdates.
  f.Goto(2);
  f.D.RestoreUpdates();
  f.D.RevertRecord();
  EXPECT_EQ(f.Values(), (std::vector<int>{10, 2, 4}));
  EXPECT_FALSE(f.D.GetUpdatesPending());
}

TEST(MemDataCache, CallbackMayChangeValuesAndOldRecordIsKept) {
  Cached f(2);
  f.Update(2, 20);
  // The callback sees the old version and writes a server-assigned value.
  f.D.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& a, bool) {
    EXPECT_EQ(GetInt(f.D, f.D.OldCacheRecBuf, "A"), 2);
    PutInt(f.D, f.D.NewCacheRecBuf, "A", 21);
    a = UR::urApplied;
  };
  TRecBuf newBuf(f.D), oldBuf(f.D);
  f.D.SetCacheRecBuf(newBuf, oldBuf);
  f.Goto(2);
  TRecBuf old(f.D);
  f.D.GetOldRecord(old);
  EXPECT_EQ(GetInt(f.D, old, "A"), 2);
  f.D.ApplyUpdates(UpdateRecKindsAll);
  EXPECT_EQ(f.Values(), (std::vector<int>{1, 21}));
  f.D.SetCacheRecBuf(nullptr, nullptr);
  f.D.CommitUpdates();
  EXPECT_EQ(f.CacheSize(), 0);
}

TEST(MemDataCache, CallbackThatRevertsItsOwnRecord) {
  Cached f(3);
  f.Update(1, 10);
  f.Update(2, 20);
  f.Update(3, 30);
  int n = 0;
  f.D.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& a, bool) {
    if (++n == 2) f.D.RevertRecord();  // the current record leaves the cache
    a = UR::urApplied;
  };
  f.D.ApplyUpdates(UpdateRecKindsAll);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(f.CacheSize(), 2);
  EXPECT_EQ(f.Values(), (std::vector<int>{10, 2, 30}));
}

}  // namespace
