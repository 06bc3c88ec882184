// Storage items and lists: names, lazy loading through a storage, renaming,
// removal, refresh, items moving between lists (also from two threads at
// once), and the PEM text routines.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// A ready RSA public key whose modulus is the given small number.
std::unique_ptr<TQbKey> SmallKey(int64_t modulus, TQbStorageList* list = nullptr) {
  auto key = std::make_unique<TQbKey>(list);
  TQbRSAData d;
  d.PubExp = std::make_unique<TBigInteger>(3);
  d.PubMod = std::make_unique<TBigInteger>(modulus);
  TQbKeyUtils::SetRSAData(*key, std::move(d));
  return key;
}

int64_t ModulusOf(TQbStorageItem* item) {
  return static_cast<int64_t>(static_cast<TQbKey*>(item)->RSAData().PubMod->LongValue());
}

AnsiString Lower(AnsiString s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A storage that keeps copies of keys by name and counts what is asked of it.
class TTestStorage final : public TQbStorage {
public:
  int Loads = 0, Saves = 0, Deletes = 0, Renames = 0;
  bool Memory = false;
  std::vector<AnsiString> Broken;  // names whose load fails

  void Put(const AnsiString& name, int64_t modulus) {
    auto k = SmallKey(modulus);
    FOrder.push_back(name);
    FKeys[Lower(name)] = std::move(k);
  }
  bool Has(const AnsiString& name) const { return FKeys.count(Lower(name)) != 0; }
  int64_t Stored(const AnsiString& name) const {
    return static_cast<int64_t>(FKeys.at(Lower(name))->RSAData().PubMod->LongValue());
  }
  bool IsMemoryStorage() const override { return Memory; }

protected:
  void InternalLoad(TQbStorageItem* item) override {
    ++Loads;
    const AnsiString name = item->GetItemName();
    for (const auto& b : Broken)
      if (b == name) RaiseQbError(TQbErrorCode::seWrongDataFormat);
    auto it = FKeys.find(Lower(name));
    if (it == FKeys.end()) RaiseQbError(TQbErrorCode::seObjectNotFound);
    item->SetLoading(true);
    item->Assign(*it->second);
    item->SetLoading(false);
  }
  void InternalSave(TQbStorageItem* item) override {
    ++Saves;
    const AnsiString name = item->GetItemName();
    if (!Has(name)) FOrder.push_back(name);
    std::unique_ptr<TQbStorageItem> copy = item->Clone();
    FKeys[Lower(name)].reset(static_cast<TQbKey*>(copy.release()));
  }
  void InternalDelete(TQbStorageItem* item) override {
    ++Deletes;
    const AnsiString name = Lower(item->GetItemName());
    FKeys.erase(name);
    std::erase_if(FOrder, [&](const AnsiString& n) { return Lower(n) == name; });
  }
  void InternalRename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists) override {
    ++Renames;
    auto it = FKeys.find(Lower(item->GetItemName()));
    if (it == FKeys.end()) {
      if (checkIfExists) RaiseQbError(TQbErrorCode::seObjectNotFound);
      return;
    }
    auto key = std::move(it->second);
    FKeys.erase(it);
    for (auto& n : FOrder)
      if (Lower(n) == Lower(item->GetItemName())) n = newName;
    FKeys[Lower(newName)] = std::move(key);
  }
  void InternalGetNames(const TQbStorageItemClass*, TQbStorageNames& names) override {
    for (const auto& n : FOrder) names.push_back({n, nullptr});
    for (const auto& b : Broken) names.push_back({b, nullptr});
  }
  void InternalDeleteStorage() override {
    FKeys.clear();
    FOrder.clear();
  }

private:
  std::map<AnsiString, std::unique_ptr<TQbKey>> FKeys;
  std::vector<AnsiString> FOrder;
};

TEST(KelvaneStorageList, NamesAreUniqueWithoutRegardToCase) {
  TTestStorage storage;
  TQbKeyList list(&storage);
  auto a = SmallKey(15);
  a->SetItemName("Alpha");
  list.Add(a.release(), true);
  auto b = SmallKey(21);
  b->SetItemName("ALPHA");
  EXPECT_EQ(CodeOf([&] { list.Add(b.get(), true); }), TQbErrorCode::seDuplicateObjName);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(b->GetStorageList(), nullptr);  // refused: not taken in
  ASSERT_NE(list.FindKey("aLpHa"), nullptr);
  EXPECT_EQ(ModulusOf(list.FindKey("aLpHa")), 15);
  EXPECT_EQ(storage.Stored("alpha"), 15);

  // A rename that changes only the letter case finds the item itself.
  TQbKey* alpha = list.GetKey(0);
  EXPECT_EQ(CodeOf([&] { alpha->SetItemName("ALPHA"); }), TQbErrorCode::seDuplicateObjName);
  EXPECT_EQ(alpha->GetItemName(), "Alpha");

  try {
    list.KeyByName("gamma");
    ADD_FAILURE() << "no error";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seObjectNotFound);
    EXPECT_STREQ(e.what(), "Key \"gamma\" not found");
  }

  // Empty names: refused with a storage, accepted without one.
  auto unnamed = SmallKey(33);
  EXPECT_EQ(CodeOf([&] { list.Add(unnamed.get(), true); }), TQbErrorCode::seObjNameMissing);
  TQbKeyList free(nullptr);
  free.Add(unnamed.release(), true);
  EXPECT_EQ(free.GetCount(), 1);
  // An item's constructor appends it to its list under the empty name.
  new TQbKey(&free);
  EXPECT_EQ(free.GetCount(), 2);
  EXPECT_EQ(free.GetKey(1)->GetStorageList(), &free);
  free.Refresh();  // no storage: unchanged
  EXPECT_EQ(free.GetCount(), 2);
}

TEST(KelvaneStorageList, LoadsOnDemandAndRetriesAfterAFailedLoad) {
  TTestStorage storage;
  storage.Put("one", 15);
  storage.Put("Two", 21);
  storage.Broken.push_back("bad");
  TQbKeyList list(&storage);
  list.Refresh();
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(storage.Loads, 0);
  TStringList names;
  list.GetKeyNames(names);
  EXPECT_EQ(names.Count(), 3);
  EXPECT_EQ(names.Strings(1), "Two");

  TQbKey* two = list.FindKey("TWO");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(storage.Loads, 1);
  EXPECT_TRUE(two->GetReady());
  EXPECT_EQ(ModulusOf(two), 21);
  EXPECT_EQ(list.GetKey(1), two);  // loaded once
  EXPECT_EQ(storage.Loads, 1);

  EXPECT_EQ(CodeOf([&] { list.GetKey(2); }), TQbErrorCode::seWrongDataFormat);
  TQbKey* bad = list.GetKey(2);  // the same item, not loaded again
  EXPECT_FALSE(bad->GetReady());
  EXPECT_EQ(storage.Loads, 2);
  EXPECT_EQ(CodeOf([&] { bad->CheckAvailable(); }), TQbErrorCode::seWrongDataFormat);
  EXPECT_EQ(storage.Loads, 3);

  // Detaching keeps the entry's name; the next access loads a new object.
  std::unique_ptr<TQbKey> detached(list.GetKey(0));
  detached->SetStorageList(nullptr);
  EXPECT_EQ(list.GetCount(), 3);
  TQbKey* again = list.GetKey(0);
  EXPECT_NE(again, detached.get());
  EXPECT_EQ(again->GetItemName(), "one");
  EXPECT_EQ(ModulusOf(again), 15);

  // Refresh drops the loaded items and lists the storage's names again;
  // a memory storage's list is its only record and is left alone.
  storage.Put("three", 33);
  list.Refresh();
  EXPECT_EQ(list.GetCount(), 4);
  storage.Memory = true;
  storage.Put("four", 35);
  list.Refresh();
  EXPECT_EQ(list.GetCount(), 4);
}

TEST(KelvaneStorageList, RenameRemoveAndClearReachTheStorage) {
  TTestStorage storage;
  TQbKeyList list(&storage);
  auto k = SmallKey(15);
  k->SetItemName("old");
  TQbKey* key = k.release();
  list.Add(key, true);
  key->SetItemName("new");
  EXPECT_EQ(storage.Renames, 1);
  EXPECT_TRUE(storage.Has("new"));
  EXPECT_FALSE(storage.Has("old"));
  EXPECT_EQ(list.FindKey("new"), key);
  EXPECT_EQ(list.FindKey("old"), nullptr);

  // Remove gives the item back and deletes it from the storage.
  list.Remove(key);
  std::unique_ptr<TQbKey> owned(key);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(key->GetStorageList(), nullptr);
  EXPECT_FALSE(storage.Has("new"));
  // An item of another list keeps its list and nothing is deleted.
  TQbKeyList other(nullptr);
  other.Add(owned.release(), false);
  list.Remove(key);
  EXPECT_EQ(storage.Deletes, 1);
  EXPECT_EQ(key->GetStorageList(), &other);

  storage.Put("a", 15);
  storage.Put("b", 21);
  list.Refresh();
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(storage.Has("a"));
  EXPECT_FALSE(storage.Has("b"));

  // A read-only storage refuses the save of Add; the item stays outside.
  storage.SetReadOnly(true);
  auto ro = SmallKey(35);
  ro->SetItemName("ro");
  EXPECT_EQ(CodeOf([&] { list.Add(ro.get(), true); }), TQbErrorCode::seChangingReadOnlyStorage);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(ro->GetStorageList(), nullptr);
}

TEST(KelvaneStorageList, AddMovesAnItemAndLeavesAnEqualClone) {
  TTestStorage storageA, storageB;
  TQbKeyList a(&storageA), b(&storageB);
  auto k = SmallKey(15);
  k->SetItemName("k");
  TQbKey* key = k.release();
  a.Add(key, true);
  b.Add(key, true);
  EXPECT_EQ(key->GetStorageList(), &b);
  EXPECT_EQ(b.GetKey(0), key);
  ASSERT_EQ(a.GetCount(), 1);
  TQbKey* clone = a.GetKey(0);
  EXPECT_NE(clone, key);
  EXPECT_EQ(clone->GetItemName(), "k");
  EXPECT_EQ(clone->GetStorageList(), &a);
  EXPECT_TRUE(clone->Equals(key));
  EXPECT_TRUE(storageB.Has("k"));
  EXPECT_TRUE(a.FindEqualItem(key));

  // SetItem copies into the entry's item and saves it.
  auto other = SmallKey(77);
  a.SetKey(0, *other);
  EXPECT_EQ(ModulusOf(a.GetKey(0)), 77);
  EXPECT_EQ(storageA.Stored("k"), 77);
}

// Two threads move items between two lists in opposite directions; with one
// lock order this ends, and every item stays in exactly the list it links to.
TEST(KelvaneStorageList, ItemsMovedBetweenListsFromTwoThreads) {
  TQbKeyList a(nullptr), b(nullptr);
  for (int i = 0; i < 8; ++i) {
    a.Add(SmallKey(15 + i).release(), false);
    b.Add(SmallKey(115 + i).release(), false);
  }
  constexpr int kMoves = 300;
  auto mover = [](TQbKeyList* from, TQbKeyList* to) {
    for (int i = 0; i < kMoves; ++i) {
      // The most recent entry: often an item the other thread just moved in.
      TQbKey* item = from->GetKey(from->GetCount() - 1);
      to->Add(item, false);
    }
  };
  std::thread t1(mover, &a, &b);
  std::thread t2(mover, &b, &a);
  t1.join();
  t2.join();
  EXPECT_EQ(a.GetCount() + b.GetCount(), 16 + 2 * kMoves);
  for (TQbKeyList* list : {&a, &b})
    for (int i = 0; i < list->GetCount(); ++i) {
      TQbKey* item = list->GetKey(i);
      EXPECT_EQ(item->GetStorageList(), list);
      EXPECT_EQ(list->IndexOf(item), i);
      EXPECT_TRUE(item->GetReady());
    }
}

TEST(KelvaneStorageItem, ParsePEMString) {
  struct Case {
    const char* text;
    const char* expected;
    TQbErrorCode code;
  };
  const Case cases[] = {
      {"x\n-----BEGIN KEY-----\n  QUJD\nREVG \r\n-----END KEY-----\n", "QUJD\nREVG", TQbErrorCode::seSuccess},
      {"-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n-----BEGIN KEY-----\nBBBB\n-----END KEY-----\n", "AAAA",
       TQbErrorCode::seSuccess},
      {"-----BEGIN key-----\nAAAA\n-----END key-----\n", "", TQbErrorCode::seSuccess},  // case-sensitive label
      {"no block at all", "", TQbErrorCode::seSuccess},
      {"-----BEGIN KEY-----\nAAAA\n", "", TQbErrorCode::seUnexpectedEndStorageContent},
      {"-----END KEY-----\n-----BEGIN KEY-----\nAAAA", "", TQbErrorCode::seUnexpectedEndStorageContent},
  };
  for (const auto& c : cases) {
    AnsiString got;
    EXPECT_EQ(CodeOf([&] { got = TQbStorageItem::ParsePEMString(c.text, "KEY"); }), c.code) << c.text;
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(KelvaneStorageItem, WriteBlockInPEMStyle) {
  struct Case {
    size_t size;
    int32_t lineLength;
    bool backslash;
    std::vector<size_t> lines;  // data bytes per line
  };
  const Case cases[] = {
      {130, 64, false, {64, 64, 2}},
      {130, 64, true, {63, 63, 4}},
      {127, 64, true, {63, 63, 1}},  // a remainder of exactly 64 is 63 bytes, a backslash, 1 byte
      {0, 64, false, {}},
      {200000, 70000, false, {70000, 70000, 60000}},  // lines longer than the write buffer
      {140000, 65535, true, {65534, 65534, 8932}},
  };
  for (const auto& c : cases) {
    std::string data(c.size, 'A');
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>('A' + i % 26);
    TBytesStream out;
    TQbKey item;
    item.WriteBlockInPEMStyle(out, data, c.lineLength, c.backslash);
    const TBytes& bytes = out.Bytes();
    const std::string text(bytes.begin(), bytes.end());
    std::string joined;
    std::vector<size_t> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed";
      std::string line = text.substr(start, nl - start);
      const bool full = c.backslash && !line.empty() && line.back() == '\\' && start + line.size() + 1 < text.size();
      if (full) line.pop_back();
      joined += line;
      lines.push_back(line.size());
      start = nl + 1;
    }
    EXPECT_EQ(lines, c.lines) << c.size << "/" << c.lineLength;
    EXPECT_EQ(joined, data);
  }
}

}  // namespace
