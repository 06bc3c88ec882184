// The record set's fetch engine driven through the fake provider: blocks of
// FetchRows rows, navigation that fetches on demand, forward-only reading,
// scrollable cursors, reopen and close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "FakeProvider.h"
#include "conversion/NXDataTypeMap.h"
#include "provider/NXAccessFieldDesc.h"

namespace ombrix::test {
namespace {

// Sets up a table whose row n (from 0) holds n + 1, read in blocks of 3 with fetch-all off. The
// expected values and block counts below follow from these numbers, and tests that need others
// change the properties before Open.
class FetchFixture : public ::testing::Test {
protected:
  void SetUp() override {
    conn.Connect("");
    conn.Server.Table.resize(10);
    std::iota(conn.Server.Table.begin(), conn.Server.Table.end(), 1);  // 1..10
    owned = conn.CreateRecordSet();
    rs = static_cast<FakeRecordSet*>(owned.get());
    rs->SetSQL("SELECT v FROM t");
    rs->SetProp(prFetchRows, Variant(3));
    rs->SetProp(prFetchAll, Variant(false));
  }
  // Reads from the record after the current one to the end. A freshly opened set stands before its
  // first record, so there it returns all rows.
  std::vector<int> ReadForward() {
    std::vector<int> seen;
    for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr))
      seen.push_back(rs->CurrentValue());
    return seen;
  }
  // Declared before owned, so it is destroyed after the record set that uses it.
  FakeConnection conn;
  std::unique_ptr<TNXRecordSet> owned;
  FakeRecordSet* rs = nullptr;
  const std::vector<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
};

TEST_F(FetchFixture, OpenFetchesOneBlockThenNavigationFetchesTheRest) {
  rs->Open();
  EXPECT_TRUE(rs->GetActive());
  EXPECT_EQ(rs->Fields().Count(), 1);
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rs->RecordCount, 3);
  EXPECT_FALSE(rs->GetAllRowsFetched());
  // Seven rows are still on the server, so the cursor has to stay open.
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), TCursorState::csFetching);
  EXPECT_EQ(ReadForward(), all);
  EXPECT_TRUE(rs->GetEOF());
  EXPECT_EQ(rs->RecordCount, 10);
  EXPECT_EQ(rs->BlocksHeld(), 4);  // 3 + 3 + 3 + 1
  EXPECT_TRUE(rs->GetAllRowsFetched());
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), TCursorState::csFetched);
  EXPECT_EQ(rs->GetFetchBuffer(), nullptr);  // freed once the result ended
  // Backwards through the held records without fetching.
  const int calls = conn.Server.FetchCalls;
  std::vector<int> back;
  for (rs->GetPriorRecord(nullptr); !rs->GetBOF(); rs->GetPriorRecord(nullptr))
    back.push_back(rs->CurrentValue());
  EXPECT_EQ(back, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(conn.Server.FetchCalls, calls);
  // Record numbers follow the fetch order.
  rs->SetRecordNo(7);
  EXPECT_EQ(rs->CurrentValue(), 7);
  rs->Close();
  EXPECT_FALSE(rs->GetActive());
  EXPECT_TRUE(rs->IsEmpty());
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), TCursorState::csInactive);
}

TEST_F(FetchFixture, BlockSizesAndFetchAll) {
  struct Case { int fetchRows; bool fetchAll; int heldAfterOpen; int blocks; };
  // The 10-row block ends exactly at the last row and the 25-row block is only partly filled; both
  // hold everything after one fetch, even with fetch-all off. Blocks of 1 with fetch-all need 10.
  const Case cases[] = {
      {3, false, 3, 1}, {3, true, 10, 4}, {10, false, 10, 1}, {25, false, 10, 1}, {1, true, 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetchRows);
    rs->SetProp(prFetchRows, Variant(c.fetchRows));
    rs->SetProp(prFetchAll, Variant(c.fetchAll));
    rs->Open();
    EXPECT_EQ(static_cast<int>(rs->HeldValues().size()), c.heldAfterOpen);
    EXPECT_EQ(rs->BlocksHeld(), c.blocks);
    EXPECT_EQ(ReadForward(), all);
    EXPECT_EQ(rs->RecordCount, 10);
    rs->Close();
  }
}

// Checks only that the result lies in 1 to MaxFetchRows, not which value is chosen, and that
// reading still works with it.
TEST_F(FetchFixture, FetchRowsOutsideTheBlockRangeIsClamped) {
  for (int64_t asked : {int64_t{0}, int64_t{-5}, int64_t{65536}, int64_t{2147483647}}) {
    rs->SetProp(prFetchRows, Variant(asked));
    EXPECT_GE(rs->GetFetchRows(), 1);
    EXPECT_LE(rs->GetFetchRows(), MaxFetchRows);
    rs->Open();
    EXPECT_EQ(ReadForward(), all);
    rs->Close();
  }
}

// The fetch made by Open delivers no rows, so the block allocated for it must not stay in the
// chain.
TEST_F(FetchFixture, EmptyResultReturnsTheBlockAndReinitialises) {
  conn.Server.Table.clear();
  rs->Open();
  EXPECT_TRUE(rs->IsEmpty());
  EXPECT_EQ(rs->BlocksHeld(), 0);
  rs->GetNextRecord(nullptr);
  EXPECT_TRUE(rs->GetEOF());
  EXPECT_EQ(rs->RecordCount, 0);
  rs->Close();
}

// Each new block replaces the previous one, so going back from the end finds nothing and reports
// BOF at once. Index fields are refused in this mode.
TEST_F(FetchFixture, UniDirectionalReusesOneBlock) {
  rs->SetProp(prUniDirectional, Variant(true));
  rs->Open();
  std::vector<int> seen;
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
    seen.push_back(rs->CurrentValue());
    EXPECT_EQ(rs->BlocksHeld(), 1);
    EXPECT_LE(rs->HeldValues().size(), 3u);  // only the rows of the last block
    // The comparison works because the table holds 1 to 10 in order: the order number of a record
    // equals its value only if numbering is not restarted with each block.
    EXPECT_EQ(ItemOrder(rs->GetCurrentItem()), rs->CurrentValue());  // numbering goes on
  }
  EXPECT_EQ(seen, all);
  EXPECT_EQ(rs->FetchBufferAllocs, 1);  // one fetch buffer for every block
  rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(rs->GetBOF());
  EXPECT_THROW(rs->CheckIndexFields(), Exception);
  rs->Close();
}

TEST_F(FetchFixture, UniDirectionalDeleteOfTheLastRowOfABlockFetchesTheNext) {
  rs->SetProp(prUniDirectional, Variant(true));
  rs->Open();
  for (int i = 0; i < 3; ++i) rs->GetNextRecord(nullptr);
  ASSERT_EQ(rs->CurrentValue(), 3);
  // Record 3 is the last one held, so there is no neighbour to move to; the delete has to fetch
  // rows 4 to 6 and make the first of them current.
  rs->DeleteRecord();
  EXPECT_EQ(rs->CurrentValue(), 4);
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{4, 5, 6}));
  rs->Close();
}

// Five steps forward leave the block holding 4, 5, 6. Stepping back to 4 needs no fetch, while the
// step to 3 refills the block with 1, 2, 3. The step before 1 gets no rows and ends at BOF.
TEST_F(FetchFixture, ScrollableCursorFetchesBackwards) {
  rs->Scrollable = true;
  rs->Open();
  for (int i = 0; i < 5; ++i) rs->GetNextRecord(nullptr);
  EXPECT_EQ(rs->CurrentValue(), 5);
  EXPECT_EQ(rs->BlocksHeld(), 1);  // one block serves every fetch
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{4, 5, 6}));
  std::vector<int> back;
  for (rs->GetPriorRecord(nullptr); !rs->GetBOF(); rs->GetPriorRecord(nullptr)) {
    back.push_back(rs->CurrentValue());
    EXPECT_LE(rs->BlocksHeld(), 1);
  }
  EXPECT_EQ(back, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_TRUE(rs->GetBOF());
  rs->Close();
}

TEST_F(FetchFixture, FreePrevBlocksKeepsTheCurrentBlock) {
  rs->Open();
  // Eight steps load the blocks 1-3, 4-6 and 7-9, with the current record in the third.
  for (int i = 0; i < 8; ++i) rs->GetNextRecord(nullptr);
  ASSERT_EQ(rs->CurrentValue(), 8);
  EXPECT_EQ(rs->BlocksHeld(), 3);
  rs->FreePrevBlocks();
  EXPECT_EQ(rs->BlocksHeld(), 1);
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{7, 8, 9}));
  // The first step reaches 9, which is still held; the second has to fetch, showing that fetching
  // goes on after the earlier blocks are freed.
  rs->GetNextRecord(nullptr);
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(rs->CurrentValue(), 10);
  rs->Close();
}

TEST_F(FetchFixture, FailingBlockKeepsEarlierRowsAndSetsEof) {
  // Counted from 0, so this is the row with value 5, inside the second block [3,6). Open and the
  // first three steps succeed; the fourth step asks for that block and fails, and the block is not
  // kept.
  conn.Server.FailAtRow = 4;  // the second block
  rs->Open();
  rs->GetNextRecord(nullptr);
  rs->GetNextRecord(nullptr);
  rs->GetNextRecord(nullptr);
  EXPECT_THROW(rs->GetNextRecord(nullptr), Exception);
  EXPECT_EQ(rs->HeldValues(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rs->BlocksHeld(), 1);
  rs->Close();
}

TEST_F(FetchFixture, BreakFetchCancelsTheNextFetchAndBeforeFetchCanStop) {
  rs->Open();
  rs->BreakFetch();
  // These three steps stay within the block already held, so the break request waits for the
  // fourth, which has to fetch.
  for (int i = 0; i < 3; ++i) rs->GetNextRecord(nullptr);
  try {
    rs->GetNextRecord(nullptr);
    ADD_FAILURE() << "no cancel";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), SFetchCanceled);
  }
  rs->Close();
  int asked = 0;
  // The fetch made by Open is the first call and passes; the second is cancelled. Unlike
  // BreakFetch, this ends the result quietly: the loop sees EOF, no exception is raised and the
  // cursor counts as fetched.
  rs->OnBeforeFetch = [&](bool& cancel) { cancel = ++asked > 1; };
  rs->Open();  // opening clears the request
  EXPECT_EQ(ReadForward(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), TCursorState::csFetched);
  rs->Close();
}

TEST_F(FetchFixture, ReopenExecutesAgainWithoutPreparing) {
  rs->Prepare();
  EXPECT_TRUE(rs->Prepared());
  EXPECT_EQ(rs->Fields().Count(), 1);
  rs->Open();
  EXPECT_EQ(ReadForward(), all);
  // Changed while the record set is open, so the new rows can show up only if Reopen runs the
  // statement again.
  conn.Server.Table = {42, 43};
  const size_t logged = conn.Server.Log.size();
  rs->Reopen();
  EXPECT_TRUE(rs->Prepared());
  // Exactly one new log entry: the statement was executed once more.
  EXPECT_EQ(conn.Server.Log.size(), logged + 1);
  EXPECT_EQ(ReadForward(), (std::vector<int>{42, 43}));
  rs->Close();
  rs->UnPrepare();
  EXPECT_FALSE(rs->Prepared());
  rs->Disconnect();
  EXPECT_FALSE(rs->Prepared());
}

TEST_F(FetchFixture, ChangedBitsFollowTheNullBytes) {
  rs->SetProp(prChangedIndicators, Variant(true));
  // Adding fields turns off the automatic "v" field, so the record has exactly these nine and f0
  // carries the table value.
  for (int i = 0; i < 9; ++i) rs->AddField("f" + std::to_string(i));
  rs->Open();
  // One bit per field, rounded up to whole bytes: 9 bits take 2.
  EXPECT_EQ(rs->GetChangedIndicatorSize(), 2);  // 9 fields
  EXPECT_EQ(rs->GetChangedIndicatorOffset(), rs->DataSize + rs->GetIndicatorSize());
  EXPECT_EQ(rs->RecordSize % 2, 0);
  EXPECT_GE(rs->RecordSize, rs->GetChangedIndicatorOffset() + 2);
  rs->GetNextRecord(nullptr);
  void* rec = rs->ItemRecord(rs->GetCurrentItem());
  // The variables count from 1 while the items count from 0, so f9 is item 8. Its bit is 8 % 8 = 0
  // in byte 8 / 8 = 1, next to the byte holding the bit of f1.
  TFieldDesc& f1 = *rs->Fields().Items(0);
  TFieldDesc& f9 = *rs->Fields().Items(8);
  EXPECT_FALSE(rs->GetChanged(f9, rec));
  rs->SetChanged(f9, rec, true);
  EXPECT_TRUE(rs->GetChanged(f9, rec));
  EXPECT_FALSE(rs->GetChanged(f1, rec));
  EXPECT_EQ(*BytePtr(rec, rs->GetChangedIndicatorOffset() + 1), 1);  // bit 0 of byte 1
  rs->SetChanged(f9, rec, false);
  EXPECT_FALSE(rs->GetChanged(f9, rec));
  rs->Close();
  // Off: no area and no bits.
  rs->SetProp(prChangedIndicators, Variant(false));
  EXPECT_EQ(rs->GetChangedIndicatorSize(), 0);
}

TEST_F(FetchFixture, PropertyChainsReachTheFrameworkAndTheProvider) {
  // The record set's own ids, the command's ids through the record set's
  // command, and a provider-own id of the command.
  Variant v;
  EXPECT_TRUE(rs->SetProp(prFetchAll, Variant(true)));
  EXPECT_TRUE(rs->GetProp(prFetchAll, v));
  EXPECT_TRUE(v.AsBoolean());
  rs->SetProp(prUniDirectional, Variant(true));
  // Forward-only reading holds one block at a time, so setting it overrides the fetch-all set just
  // before.
  EXPECT_FALSE(rs->GetFetchAll());
  // The id 1000 is handled by FakeCommand itself and stored in ProviderOption.
  EXPECT_TRUE(rs->GetCommand()->SetProp(1000, Variant(7)));
  EXPECT_TRUE(rs->GetCommand()->GetProp(1000, v));
  EXPECT_EQ(v.AsInteger(), 7);
  EXPECT_THROW(rs->GetProp(prUniDirectional, v), Exception);  // not readable
}

}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

// Reads an Int32 as ten times its value in an Int64; 7 cannot be read.
TConvertStatus TimesTen(TConvertInfo& info) {
  const int32_t v = GetUnaligned<int32_t>(info.Source);
  if (v == 7) return TConvertStatus::csInvalidIntegerValue;
  PutUnaligned<int64_t>(info.Dest, int64_t{v} * 10);
  return TConvertStatus::csSuccess;
}
// The way back, used when a field is written. Integer division drops a remainder, so 425 would be
// stored as 42.
TConvertStatus DivideByTen(TConvertInfo& info) {
  PutUnaligned<int32_t>(info.Dest, static_cast<int32_t>(GetUnaligned<int64_t>(info.Source) / 10));
  return TConvertStatus::csSuccess;
}

TEST_F(FetchFixture, MappedFieldsConvertOnEveryAccess) {
  rs->Open();
  rs->GetNextRecord(nullptr);
  auto& field = static_cast<TNXFieldDesc&>(*rs->Fields().Items(0));
  TOnDemandConverter conv(dtInt32, dtInt64, &TimesTen, &DivideByTen, &TSizeConverters::CopySize,
                          &TSizeConverters::CopySize);
  // The field keeps a bare pointer to a local object, so it must be reset before this test
  // returns.
  field.MapConverter = &conv;
  void* data = BytePtr(rs->ItemRecord(rs->GetCurrentItem()), field.DataOffset);
  int64_t out = 0;
  uint16_t len = 0;
  rs->GetFieldData(field, data, len, &out, true);
  EXPECT_EQ(out, 10);
  int32_t raw = 0;
  rs->GetFieldData(field, data, len, &raw, false);  // no conversion asked: stored form
  EXPECT_EQ(raw, 1);
  const int64_t in = 420;
  // Written through DivideByTen, so the record stores 42.
  rs->PutFieldData(field, data, nullptr, &in, 8, true, false);
  EXPECT_EQ(GetUnaligned<int32_t>(data), 42);
  uint16_t dataType = 0;
  bool native = true;
  // The converted value comes in a buffer of its own, which the caller releases with free. native
  // starts as true to show that the call clears it.
  void* mapped = rs->GetMappedDataBuf(field, data, len, dataType, false, false, native);
  EXPECT_FALSE(native);
  EXPECT_EQ(GetUnaligned<int64_t>(mapped), 420);
  std::free(mapped);
  // Stored directly, past the converter, because 7 is the value TimesTen refuses. The failed
  // status must surface as an exception whose text starts with the field name.
  PutUnaligned<int32_t>(data, 7);
  try {
    rs->GetFieldData(field, data, len, &out, true);
    ADD_FAILURE() << "no error";
  } catch (const EDataMappingError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Field: v\r\n", 0), 0u) << e.what();
  }
  field.MapConverter = nullptr;
  rs->Close();
}

}  // namespace
}  // namespace ombrix::test
