/*
 * Checks the runtime's basic types: exceptions that copy and rethrow themselves, a list that owns
 * its objects, string-keyed lists, and a file stream that works through one window held in memory.
 * The owning-list tests use objects that log their ids when destroyed, so the log shows what was
 * freed and in which order. The stream tests write and read the same temporary file through
 * separate handles, which lets them tell bytes still held by the stream from bytes that have
 * reached the file. Final contents are read after an inner scope has destroyed the stream, because
 * destruction writes the pending bytes.
 */
#include "runtime/NXTypes.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace ombrix;

// ---- errors ----

TEST(NXTypes, Errors) {
  const ENXError e(1045, AnsiString("Access denied"));
  EXPECT_EQ(e.ErrorCode(), 1045);
  EXPECT_STREQ(e.what(), "Access denied");
  // Clone returns a plain pointer that the caller owns. The copy is held as Exception, so the next
  // checks pass only if it keeps its real class and its code.
  std::unique_ptr<Exception> copy(e.Clone());
  EXPECT_STREQ(copy->ClassName(), "ENXError");
  EXPECT_EQ(dynamic_cast<ENXError&>(*copy).ErrorCode(), 1045);
  const auto bounds = ESafeArrayBoundsError::CreateHResult(static_cast<int32_t>(0x8002000B), "Variant array bounds error");
  EXPECT_STREQ(bounds.what(), "Variant array bounds error");
  EXPECT_STREQ(bounds.ClassName(), "ESafeArrayBoundsError");
  EXPECT_THROW(bounds.Raise(), ESafeArrayError);
  const auto plain = ESafeArrayError::CreateHResult(static_cast<int32_t>(0x8002000C), "");
  EXPECT_STREQ(plain.what(), "Unexpected variant or safe array error: 0x8002000c");
  EXPECT_EQ(plain.ErrorCode(), static_cast<int32_t>(0x8002000C));
}

// ---- owning list ----

namespace {

// Appends its id to an outside vector when destroyed. The vector is not owned and must outlive the
// object; copying is deleted because a copy would log the same id again.
struct Tracked {
  Tracked(std::vector<int>* f, int i) : freed(f), id(i) {}
  Tracked(const Tracked&) = delete;
  ~Tracked() { freed->push_back(id); }
  std::vector<int>* freed;
  int id;
};

class TrackedList : public TNXObjectList<Tracked> {
public:
  std::vector<std::pair<int, TListNotification>> notices;

protected:
  // Stores the id and not the pointer, since a deleted item is gone by the time the notices are
  // read. There is no null check: the override relies on the list not reporting null entries.
  void Notify(Tracked* item, TListNotification action) override { notices.emplace_back(item->id, action); }
};

}  // namespace

TEST(NXObjectList, OwnershipRules) {
  std::vector<int> freed;
  {
    TrackedList list;
    for (int i = 1; i <= 4; ++i) list.Add(std::make_unique<Tracked>(&freed, i));
    list.Add(nullptr);  // allowed, never reported
    EXPECT_EQ(list.Count(), 5);
    Tracked* two = list[1];
    // Extract hands ownership back and the list closes the gap: 1, 3, 4, null. Adding the object
    // again puts it last, at index 4, where Delete frees it.
    std::unique_ptr<Tracked> out = list.Extract(two);
    ASSERT_EQ(out.get(), two);
    EXPECT_TRUE(freed.empty());  // extracted alive
    list.Add(std::move(out));
    list.Delete(list.IndexOf(two));
    EXPECT_EQ(freed, (std::vector<int>{2}));
    list.SetItems(0, std::make_unique<Tracked>(&freed, 9));  // replaces 1
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));
    // The list is now 9, 3, 4, null. Remove returns the index the entry had and frees object 3;
    // the null entry then sits at index 2 and is removed the same way.
    EXPECT_EQ(list.Remove(list[1]), 1);  // 3
    EXPECT_EQ(list.Remove(nullptr), 2);
    EXPECT_THROW(list.Delete(5), EListError);
    EXPECT_THROW(list.Insert(9, nullptr), EListError);
    list.Insert(0, std::make_unique<Tracked>(&freed, 7));
    freed.clear();
    EXPECT_EQ(list.Count(), 3);  // 7, 9, 4
  }
  // Destruction frees from the last entry to the first.
  EXPECT_EQ(freed, (std::vector<int>{4, 9, 7}));
}

TEST(NXObjectList, Notifications) {
  std::vector<int> freed;
  TrackedList list;
  list.Add(std::make_unique<Tracked>(&freed, 1));
  list.Add(std::make_unique<Tracked>(&freed, 2));
  auto e = list.Extract(list[0]);
  // Clear has to run explicitly: once the TrackedList part is destroyed, the base destructor can
  // no longer reach the Notify override, and the deletion would go unrecorded.
  list.Clear();
  using N = TListNotification;
  EXPECT_EQ(list.notices, (std::vector<std::pair<int, N>>{
                              {1, N::lnAdded}, {2, N::lnAdded}, {1, N::lnExtracted}, {2, N::lnDeleted}}));
}

// ---- keyed lists ----

TEST(KeyedLists, KeyComparison) {
  EXPECT_EQ(CompareKeys("abc", "ABC"), 0);
  EXPECT_GT(CompareKeys("a_b", "aab"), 0);  // "_" (95) after "A" (65)
  EXPECT_LT(CompareKeys("ab", "abc"), 0);
  EXPECT_NE(CompareKeys("\xC3\xA9", "\xC3\x89"), 0);  // no folding outside ASCII
}

TEST(KeyedLists, SortedFindAndDuplicates) {
  TIntValueStringList list;
  list.Add("C", 3);
  list.Add("A", 1);
  list.Add("b", 2);
  // Sort also puts the list in sorted mode, where Add chooses the position. The order is A, b, C.
  // A failed Find returns the place where the key would go, so "bb" gives 2.
  list.Sort();
  EXPECT_TRUE(list.Sorted());
  int32_t index = 0;
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.Add("aa", 5), 1);
  int32_t value = -1;
  EXPECT_TRUE(list.TryGetValue("AA", value));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(list.TryGetValue("zz", value));
  EXPECT_EQ(value, 0);

  TIntValueStringList keys;
  // Sorting an empty list is enough to turn on the mode that refuses keys differing only in case.
  // The message quotes the new spelling, "KEY", not the stored "Key".
  keys.Sort();
  keys.Add("Key", 1);
  try {
    keys.Add("KEY", 2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "String \"KEY\" is already in the list");
  }
  EXPECT_EQ(keys.GetCount(), 1);
  // Assign keeps the target's mode: a sorted target refuses duplicates.
  TIntValueStringList dup;
  dup.Add("x", 1);
  dup.Add("X", 2);
  EXPECT_THROW(keys.Assign(dup), Exception);
  TIntValueStringList plain;
  plain.Assign(dup);
  EXPECT_EQ(plain.GetCount(), 2);
}

TEST(KeyedLists, UnsortedKeepsOrderAndDuplicates) {
  TIntValueStringList list;
  list.Add("b", 1);
  list.Add("a", 2);
  list.Add("B", 3);
  // Case is ignored here too, so the first match is "b" at 0, not the exact "B" at 2.
  EXPECT_EQ(list.IndexOf("B"), 0);
  EXPECT_EQ(list.IndexOf("none"), -1);
  list.Insert(1, "mid", 9);
  EXPECT_EQ(list.GetKey(1), "mid");
  list.SetValue(1, 10);
  EXPECT_EQ(list.GetValue(1), 10);
  list.Delete(0);
  EXPECT_EQ(list.GetKey(0), "mid");
  EXPECT_THROW(list.GetKey(3), EListError);
  EXPECT_THROW(list.Insert(5, "x", 0), EListError);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(KeyedLists, StringListNamesAndNotifications) {
  TStrValueStringList list;
  int changes = 0;
  list.OnChange = [&changes](TStrValueStringList*) { ++changes; };
  list.SetName("Host", "a");
  list.SetName("host", "b");  // replaces
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetName("HOST"), "b");
  EXPECT_EQ(list.GetName("absent"), "");
  EXPECT_EQ(changes, 2);
  list.BeginUpdate();
  list.Add("x", "1");
  list.Add("y", "2");
  list.Remove("x");
  list.Remove("absent");
  EXPECT_EQ(changes, 2);
  list.EndUpdate();
  EXPECT_EQ(changes, 3);  // once for the batch
  list.Sort();
  list.SetName("c", "3");
  list.SetName("a", "0");
  EXPECT_EQ(list.GetKey(0), "a");
  EXPECT_EQ(list.GetKey(1), "c");
  // Still spelled "Host": SetName with "host" replaced the value but kept the stored key.
  EXPECT_EQ(list.GetKey(2), "Host");
  EXPECT_EQ(list.GetKey(3), "y");
  AnsiString v;
  EXPECT_TRUE(list.TryGetValue("Y", v));
  EXPECT_EQ(v, "2");
}

TEST(KeyedLists, AddStringsAndAssign) {
  TStringList lines;
  lines.Add("a=1");
  lines.Add("c==2");
  TStrValueStringList list;
  list.AddStrings(lines);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetKey(1), "c");
  EXPECT_EQ(list.GetValue(1), "=2");

  // A failing Add inside AddStrings still closes the batch.
  TStrValueStringList sorted;
  int changes = 0;
  sorted.OnChange = [&changes](TStrValueStringList*) { ++changes; };
  sorted.Sort();
  sorted.Add("a", "x");
  // Counting starts again, as the calls above may have raised OnChange. AddStrings fails on its
  // first key, "a", so the single call expected comes from closing the batch.
  changes = 0;
  EXPECT_THROW(sorted.AddStrings(list), Exception);
  EXPECT_EQ(changes, 1);
  sorted.SetName("z", "9");
  EXPECT_EQ(changes, 2);  // the update count is back at 0

  TStrValueStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetName("a"), "1");
  TStringList other;
  EXPECT_THROW(other.Assign(list), EConvertError);
}

namespace {

class CheckedHeaders : public TStrValueStringList {
protected:
  // Runs before an entry goes in, and throwing refuses the entry. ArgumentError can be used above
  // its declaration because member function bodies see the whole class.
  void CheckNewValue(const AnsiString& key, const AnsiString&) override {
    if (key.find('\n') != AnsiString::npos) throw ArgumentError("bad header name");
  }
  OMBRIX_DECLARE_EXCEPTION(ArgumentError, Exception);
};

}  // namespace

TEST(KeyedLists, CheckNewValueRefusesBeforeInsert) {
  CheckedHeaders h;
  h.Add("Accept", "*/*");
  EXPECT_THROW(h.Add("X\nY", "1"), Exception);
  EXPECT_THROW(h.SetName("X\nY", "1"), Exception);
  EXPECT_EQ(h.GetCount(), 1);
}

// ---- buffered file stream ----

namespace {

class BufferedFile : public testing::Test {
protected:
  void SetUp() override {
    // An array and not a pointer to the literal, since mkstemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/ombrix-bfs-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path = tmpl;
  }
  void TearDown() override { std::remove(path.c_str()); }
  // Replaces the whole content. The temporary stream is closed at the end of the statement, so the
  // bytes are in the file when Put returns.
  void Put(const std::string& s) { std::ofstream(path, std::ios::binary) << s; }
  std::string Get() {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string path;
};

}  // namespace

TEST_F(BufferedFile, ReadsThroughTheWindow) {
  Put("0123456789");
  TBufferedFileStream s(path, fm::fmOpenRead, 4);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(s.Read(buf, 4), 4);  // a whole window's worth goes straight to the file
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(s.Seek(8, TSeekOrigin::soBeginning), 8);
  EXPECT_EQ(s.Read(buf, 3), 2);  // cut at the end of the file
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(s.Read(buf, 3), 0);
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 7);
  EXPECT_EQ(s.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], '7');
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST_F(BufferedFile, WritesAreHeldUntilFlush) {
  Put("abcdefgh");
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 8);
    EXPECT_EQ(s.Write("XY", 2), 2);
    // Position 0 is inside the window, so this seek writes nothing out and the read is served from
    // the modified buffer.
    s.Seek(0, TSeekOrigin::soBeginning);
    char buf[2];
    EXPECT_EQ(s.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "XY");
    EXPECT_EQ(Get(), "abcdefgh");  // the file still holds the old bytes
  }
  EXPECT_EQ(Get(), "XYcdefgh");  // destruction writes them
}

// A small write after a seek past the window, or after a large write, must not
// write buffer bytes that are not the file's over the file.
TEST_F(BufferedFile, NoStaleBytesAfterSeekOrLargeWrite) {
  const std::string original = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  Put(original);
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 8);
    s.Write("ab", 2);                       // window at 0, modified
    s.Seek(20, TSeekOrigin::soBeginning);  // leaves the window: flushed, emptied
    s.Seek(4, TSeekOrigin::soBeginning);   // inside the old window's range
    // The buffer no longer holds the bytes around position 4, so they have to come from the file
    // again: C and D must survive.
    s.Write("e", 1);
  }
  EXPECT_EQ(Get(), "abCDeFGHIJKLMNOPQRSTUVWXYZ");

  Put(original);
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 4);
    char first[2];
    s.Read(first, 2);                // window [0, 4)
    s.Write("1234567", 7);           // large: straight to the file at 2
    // The large write covers positions 2 to 8, so this byte lands at 9. The seek then skips K at
    // 10, and "y" replaces L at 11.
    s.Write("z", 1);                 // small, right after it
    s.Seek(1, TSeekOrigin::soCurrent);
    s.Write("y", 1);
  }
  EXPECT_EQ(Get(), "AB1234567zKyMNOPQRSTUVWXYZ");

  Put(original);
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 8);
    s.FlushBuffer();                          // empty window at 0
    s.Seek(3, TSeekOrigin::soCurrent);        // position 3, window [0, 0)
    s.Write("-", 1);
  }
  EXPECT_EQ(Get(), "ABC-EFGHIJKLMNOPQRSTUVWXYZ");
}

TEST_F(BufferedFile, WritesPastTheEndAndSetSize) {
  Put("abc");
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 16);
    s.Seek(0, TSeekOrigin::soEnd);
    s.Write("def", 3);
    s.Seek(8, TSeekOrigin::soBeginning);
    s.Write("!", 1);
  }
  EXPECT_EQ(Get(), std::string("abcdef\0\0!", 9));
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 16);
    s.Write("XYZ", 3);
    // XYZ reaches the file and is then cut to XY. Written after the cut, it would bring Z back.
    s.SetSize(2);  // below the window's end: pending bytes first
    EXPECT_EQ(s.GetSize(), 2);
    s.Seek(0, TSeekOrigin::soEnd);
    s.Write("Q", 1);
  }
  EXPECT_EQ(Get(), "XYQ");
}

TEST_F(BufferedFile, RandomOperationsMatchAPlainFile) {
  std::string model = "The quick brown fox jumps over the lazy dog 0123456789";
  Put(model);
  uint32_t x = 7;
  // A small generator with a fixed start value, so a failure repeats with the same steps. Unsigned
  // overflow wraps by definition, and the shift drops the low bits, whose cycles are short.
  auto next = [&x](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  {
    TBufferedFileStream s(path, fm::fmOpenReadWrite, 8);
    int64_t pos = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t op = next(3);
      const int32_t len = static_cast<int32_t>(next(12));
      if (op == 0) {
        pos = next(static_cast<uint32_t>(model.size()) + 4);
        EXPECT_EQ(s.Seek(pos, TSeekOrigin::soBeginning), pos);
      } else if (op == 1) {
        std::string data(static_cast<size_t>(len), static_cast<char>('a' + next(26)));
        EXPECT_EQ(s.Write(data.data(), len), len);
        // A write of length 0 must not extend the file, even with the position past its end, so
        // the model skips it. A longer one fills the gap with zero bytes.
        if (len > 0) {
          if (model.size() < static_cast<size_t>(pos) + data.size()) model.resize(static_cast<size_t>(pos) + data.size(), '\0');
          model.replace(static_cast<size_t>(pos), data.size(), data);
          pos += len;
        }
      } else {
        char buf[16];
        const int32_t n = s.Read(buf, len);
        const int64_t expect = std::max<int64_t>(0, std::min<int64_t>(len, static_cast<int64_t>(model.size()) - pos));
        ASSERT_EQ(n, expect) << "step " << i;
        // With nothing read, pos may lie beyond the model's end, where substr would throw.
        if (n > 0) {
          EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), model.substr(static_cast<size_t>(pos), static_cast<size_t>(n)));
        }
        pos += n;
      }
    }
  }
  EXPECT_EQ(Get(), model);
}

TEST_F(BufferedFile, CreatesPrivateFiles) {
  // mkstemp has already made the file with mode 0600. It is removed so that the mode checked below
  // comes from the stream's own create.
  std::remove(path.c_str());
  {
    TBufferedFileStream s(path, fm::fmCreate, 4);
    s.Write("hi", 2);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Get(), "hi");
  EXPECT_THROW(TBufferedFileStream("/nonexistent/dir/file", fm::fmOpenRead, 4), EFOpenError);
}
