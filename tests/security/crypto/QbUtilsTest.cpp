/*
 * Pins down the behaviour of the support code: error codes and texts, owning object lists, text
 * and byte helpers, the semaphore, logging, masks, the Diffie-Hellman primes and line reading.
 * Most tests compare a call with a literal result, so these literals define rules such as 1-based
 * positions or which input gives an empty answer. The small classes in the middle exist for the
 * list and collection tests and count their live instances to show ownership. Some tests touch
 * state of the whole process, namely the working directory and the log file path, and put it back
 * before they end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "TestUtil.h"
#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbUtils.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// The numeric checks tie the codes to fixed values, so inserting an enumerator in the middle fails
// here. An error built from text alone gets seInternalError.
TEST(QbErrors, CodesAndMessages) {
  EQbError a(TQbErrorCode::seInvalidInputArgs);
  EXPECT_STREQ(a.what(), "Invalid input arguments");
  EXPECT_EQ(static_cast<int>(a.ErrorCode()), 2);
  EQbError b("some text");
  EXPECT_EQ(b.ErrorCode(), TQbErrorCode::seInternalError);
  EXPECT_STREQ(QbErrorMessage(TQbErrorCode::seSuccess), "");
  EXPECT_STREQ(QbErrorMessage(TQbErrorCode::seAuthenticationFailed), "Authentication failed ");
  // The text comes back as a raw format with its %s unfilled; filling it in is the job of
  // CreateFmt or RaiseQbErrorFmt.
  EXPECT_STREQ(QbErrorMessage(TQbErrorCode::seConnectionClosedWithMessage),
               "Connection was closed by the other side with message: \r\n%s");
  EXPECT_STREQ(QbErrorMessage(TQbErrorCode::seClientE_OutOfRange), "Client kex \"e\" is out of range");
  EXPECT_STREQ(QbErrorMessage(TQbErrorCode::seTimeoutWithoutReceivingMessage),
               "Timeout elapsed without receiving an access token from OAUTH2 server");
  EXPECT_EQ(static_cast<int>(TQbErrorCode::seTimeoutWithoutReceivingMessage), 298);
  EXPECT_EQ(static_cast<int>(TQbErrorCode::sePositiveOverflow), 147);
  EXPECT_EQ(static_cast<int>(TQbErrorCode::seNotPositiveExponents), 153);
  EXPECT_STREQ(QbErrorName(TQbErrorCode::seInvalidCipherAlgorithm), "seInvalidCipherAlgorithm");
  // Code 0 is left out; every code from 1 to QbErrorCodeCount - 1 needs a text, so a new code
  // added without one is caught here.
  for (int i = 1; i < QbErrorCodeCount; ++i)
    EXPECT_NE(QbErrorMessage(static_cast<TQbErrorCode>(i))[0], '\0') << i;
  EQbError f = EQbError::CreateFmt("Packet size %d is invalid", {77}, TQbErrorCode::seInvalidPacketSize);
  EXPECT_STREQ(f.what(), "Packet size 77 is invalid");
  try {
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass, {"TA", "TB"});
  } catch (const EQbError& e) {
    EXPECT_STREQ(e.what(), "Invalid object class: TA expected instead of TB");
  }
}

// Exists to show how cloning treats a class derived from EQbError.
OMBRIX_DECLARE_EXCEPTION(EQbDerived, EQbError);

TEST(QbErrors, CloneException) {
  EXPECT_EQ(CloneException(nullptr), nullptr);
  EQbError e(TQbErrorCode::seKeyNotReady);
  auto c = CloneException(&e);
  auto* q = dynamic_cast<EQbError*>(c.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->ErrorCode(), TQbErrorCode::seKeyNotReady);
  EQbDerived d(TQbErrorCode::seBrokenKey);
  auto cd = CloneException(&d);
  // Cloning does not keep a derived class as an EQbError: the copy has the text but no error code,
  // so whoever receives it cannot count on the cast.
  EXPECT_EQ(dynamic_cast<EQbError*>(cd.get()), nullptr);
  EXPECT_STREQ(cd->what(), "Key is broken");
  Exception plain("x");
  EXPECT_STREQ(CloneException(&plain)->what(), "x");
}

// A small persistent class tree for the list tests.
class TItemA : public TQbPersistent {
public:
  explicit TItemA(int v = 0) : V(v) { ++Alive(); }
  // Copies have to be counted as well, since their destructor lowers the counter; without this the
  // count would drop too far after a Clone.
  TItemA(const TItemA& o) : TQbPersistent(), V(o.V) { ++Alive(); }
  ~TItemA() override { --Alive(); }
  std::unique_ptr<TQbPersistent> Clone() const override { return std::make_unique<TItemA>(*this); }
  // The cast gives null both for a null source and for an unrelated class, so one check covers the
  // two. RaiseAssignError must not return, because a is used right after it.
  void Assign(const TQbPersistent* s) override {
    auto* a = dynamic_cast<const TItemA*>(s);
    if (!a) RaiseAssignError(s);
    V = a->V;
  }
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  // The record holds the class name, which the error texts show, and a pointer to the parent's
  // record. As a function static it is built on first use, after the parent's.
  static const TQbPersistentClass* StaticClass() {
    static const TQbPersistentClass c{"TItemA", TQbPersistent::StaticClass()};
    return &c;
  }
  // The counter lives as long as the process, so tests compare it with the value they started from
  // and not with zero.
  static int& Alive() {
    static int n = 0;
    return n;
  }
  int V;
};
class TItemB : public TItemA {
public:
  using TItemA::TItemA;
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  static const TQbPersistentClass* StaticClass() {
    static const TQbPersistentClass c{"TItemB", TItemA::StaticClass()};
    return &c;
  }
};
class TOther : public TQbPersistent {
public:
  std::unique_ptr<TQbPersistent> Clone() const override { return std::make_unique<TOther>(); }
  // Accepts no source at all, which makes this class the foreign type in the tests below.
  void Assign(const TQbPersistent* s) override { RaiseAssignError(s); }
  const TQbPersistentClass* ClassType() const override {
    static const TQbPersistentClass c{"TOther", TQbPersistent::StaticClass()};
    return &c;
  }
};
class TListA : public TQbPersistentObjectList {
public:
  // Sets the item type of the list: TItemA and its descendants are taken, other classes are
  // refused.
  const TQbPersistentClass* GetItemClassType() const override { return TItemA::StaticClass(); }
};

// The list owns its items, and the instance counter proves it: whatever is replaced, removed or
// left at the end of the block has to be destroyed exactly once.
TEST(QbPersistent, ListOwnershipAndTypes) {
  int before = TItemA::Alive();
  {
    TListA list;
    EXPECT_EQ(list.Add(std::make_unique<TItemA>(1)), 0);
    EXPECT_EQ(list.Add(std::make_unique<TItemB>(2)), 1);
    try {
      list.Add(std::make_unique<TOther>());
      // Reached only if Add accepted the foreign object.
      ADD_FAILURE();
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seInvalidObjectClass);
      EXPECT_STREQ(e.what(), "Invalid object class: TItemA expected instead of TOther");
    }
    EXPECT_THROW(list.Add(nullptr), EQbError);
    EXPECT_EQ(list.Count(), 2);
    list.Insert(0, std::make_unique<TItemA>(0));
    EXPECT_EQ(static_cast<TItemA*>(list.Get(1))->V, 1);
    // Put destroys the item it replaces: two adds, one insert and one replacement leave three
    // objects alive, with values 0, 11 and 2.
    list.Put(1, std::make_unique<TItemA>(11));
    EXPECT_EQ(TItemA::Alive(), before + 3);
    TQbPersistent* second = list.Get(2);
    // Remove returns the index the item had and destroys it; an item that is not in the list gives
    // -1.
    EXPECT_EQ(list.Remove(second), 2);
    EXPECT_EQ(list.Remove(second), -1);
    list.Delete(0);
    EXPECT_EQ(TItemA::Alive(), before + 1);
    EXPECT_THROW(list.Get(5), EQbError);
    TListA copy;
    copy.Add(std::make_unique<TItemA>(99));
    // Assign replaces the content and does not append: the 99 is gone and a copy of the 11 stands
    // in its place.
    copy.Assign(&list);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_EQ(static_cast<TItemA*>(copy.Get(0))->V, 11);
    // Assigning a list to itself has to keep its items; clearing the target first would lose them.
    copy.Assign(&copy);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_THROW(copy.Assign(nullptr), EQbError);
    TItemA a;
    try {
      TOther o;
      a.Assign(&o);
      ADD_FAILURE();
    } catch (const EQbError& e) {
      EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TItemA");
    }
    try {
      a.Assign(nullptr);
    } catch (const EQbError& e) {
      EXPECT_STREQ(e.what(), "Cannot assign a none to a TItemA");
    }
  }
  // Both lists and the single item are out of scope here, so any difference means a leak or a
  // missed count.
  EXPECT_EQ(TItemA::Alive(), before);
}

class TNameItem : public TQbCollectionItem {
public:
  std::string GetAsString() const override { return Name; }
  void SetAsString(const std::string& v) override { Name = v; }
  std::string Name;
};

TEST(QbCollection, AsString) {
  // The collection knows only the item base class, so it needs this factory to make an item for
  // each name it parses.
  TQbCollection c(nullptr, [] { return std::make_unique<TNameItem>(); });
  int changes = 0;
  c.OnChanged = [&](TQbCollection* sender) {
    EXPECT_EQ(sender, &c);
    ++changes;
  };
  EXPECT_EQ(c.GetAsString(), "");
  c.SetAsString("aes128-ctr,aes256-cbc");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.GetAsString(), "aes128-ctr,aes256-cbc");
  // Setting the text it already has raises no event, so the counter stays at 1.
  c.SetAsString("aes128-ctr,aes256-cbc");
  EXPECT_EQ(changes, 1);
  // Names are trimmed of blanks, tabs and line ends, and empty ones are dropped. The whole call
  // counts as one change, not one per item.
  c.SetAsString(" a , b ,, \t c\r\n");
  EXPECT_EQ(c.GetAsString(), "a,b,c");
  EXPECT_EQ(changes, 2);
  TQbCollection d(nullptr, [] { return std::make_unique<TNameItem>(); });
  d.Assign(c);
  EXPECT_EQ(d.GetAsString(), "a,b,c");
}

TEST(QbUtils, TextFunctions) {
  std::vector<AnsiString> parts;
  // Empty pieces are dropped in both modes. Without trimming the piece of two blanks survives;
  // with trimming it becomes empty and goes too. The target is replaced, so nothing of the first
  // result is left in the second.
  Split(&parts, ",a,,b ,  ,c,", ',', false);
  EXPECT_EQ(parts, (std::vector<AnsiString>{"a", "b ", "  ", "c"}));
  Split(&parts, ",a,,b ,  ,c,", ',', true);
  EXPECT_EQ(parts, (std::vector<AnsiString>{"a", "b", "c"}));
  EXPECT_THROW(Split(nullptr, "a", ',', true), EQbError);
  EXPECT_EQ(DelSpaces(" a b\tc "), "ab\tc");
  EXPECT_EQ(Base64UrlWithoutPaddingEncode(TBytes{}), "");
  // 0xFB is 11111011: the first six bits are 62, written "-" in the URL alphabet, and the other
  // two, filled up to 110000, are 48, written "w".
  EXPECT_EQ(Base64UrlWithoutPaddingEncode(TBytes{0xFB}), "-w");
  EXPECT_EQ(Base64UrlWithoutPaddingEncode(TBytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(Base64UrlWithoutPaddingEncode(TBytes{0xFB, 0xFF, 0xBF}), "-_-_");
  EXPECT_TRUE(IsAlpha('q'));
  EXPECT_FALSE(IsAlpha('1'));
  EXPECT_EQ(IncludeBrackets(""), "");
  EXPECT_EQ(IncludeBrackets("x"), "<x>");
  EXPECT_EQ(IncludeBrackets("<x>"), "<x>");
  // Text after the closing quote is cut off, a missing closing quote is tolerated, and text
  // without quotes passes unchanged.
  EXPECT_EQ(UnquoteStr("\"abc\"def"), "abc");
  EXPECT_EQ(UnquoteStr("\"abc"), "abc");
  EXPECT_EQ(UnquoteStr("abc"), "abc");
  // Positions count from 1 and 0 means not found, also when the start lies beyond the end. The
  // result counts from the beginning of the text: an empty set searched from 3 gives 3.
  EXPECT_EQ(PosOfAnyFromSet("xy", "abcyx", 1), 4);
  EXPECT_EQ(PosOfAnyFromSet("", "abcyx", 1), 0);
  EXPECT_EQ(PosOfAnyFromSet("a", "abc", 9), 0);
  EXPECT_EQ(PosOfAnyExceptSet("", "abcde", 3), 3);
  EXPECT_EQ(PosOfAnyExceptSet("ab", "abab", 1), 0);
  EXPECT_EQ(PosOfAnyExceptSet("a", "aab", 1), 3);
  EXPECT_EQ(EncodeURL("a-._~ \xC3"), "a-._~%20%C3");
  EXPECT_EQ(CodePageByCharset("utf-8"), 65001);
  EXPECT_EQ(CodePageByCharset("LATIN1"), 28591);
  EXPECT_EQ(CodePageByCharset("csISO2022JP"), 50221);
  EXPECT_EQ(CodePageByCharset("ibm737"), 737);
  // An empty or unknown charset falls back to 65001, which is UTF-8, and raises nothing.
  EXPECT_EQ(CodePageByCharset(""), 65001);
  EXPECT_EQ(CodePageByCharset("no-such"), 65001);
  int64_t gmt = GetUnixGMTTime();
  // Two seconds of slack, because the clocks are read one after the other.
  EXPECT_NEAR(static_cast<double>(gmt), static_cast<double>(time(nullptr)), 2.0);
  // GetUnixTime is shifted to local time. The offset is in days: two hours east is 2/24 of a day,
  // times 86400 gives 7200 seconds.
  EXPECT_NEAR(static_cast<double>(GetUnixTime()),
              static_cast<double>(gmt) + GetLocalTimeZoneOffsetDays() * 86400.0, 2.0);
}

TEST(QbUtils, Base32) {
  EXPECT_EQ(TBase32::Encode(Str("hello")), "NBSWY3DP");
  // "h" is 01101000: five bits give 13, "N", the remaining three are filled with zeros to "A", and
  // six signs pad the group to eight.
  EXPECT_EQ(TBase32::Encode(Str("h")), "NA======");
  EXPECT_EQ(TBase32::Encode(Str("foob")), "MZXW6YQ=");
  EXPECT_EQ(TBase32::Decode(AnsiString("NBSWY3DP=")), Str("hello"));
  // Lower case is not accepted and gives an empty result, not an exception, while surplus padding
  // and blanks are ignored.
  EXPECT_EQ(TBase32::Decode(AnsiString("nbswy3dp")), TBytes{});
  EXPECT_EQ(TBase32::Decode(AnsiString("MZXW 6YQ=")), Str("foob"));
  // Lengths 0 to 29 include every remainder of 5, hence every possible padding length.
  for (size_t n = 0; n < 30; ++n) EXPECT_EQ(TBase32::Decode(TBase32::Encode(Pattern(n))), Pattern(n));
}

// The semaphore belongs to a thread and counts: the owner may take it again, and others get in
// only after as many releases. Here two takes need two releases, so the thread tried after the
// first one still fails.
TEST(QbUtils, SimpleSemaphore) {
  TSimpleSemaphore s;
  EXPECT_TRUE(s.WaitFor(0));
  EXPECT_TRUE(s.WaitFor(0));
  std::atomic<int> got{-1};
  std::thread([&] { got = s.WaitFor(0) ? 1 : 0; }).join();
  EXPECT_EQ(got.load(), 0);
  s.Release();
  std::thread([&] { got = s.WaitFor(0) ? 1 : 0; }).join();
  EXPECT_EQ(got.load(), 0);
  s.Release();
  std::thread t([&] {
    // The thread gives back what it took, or the main thread could not take the semaphore again
    // below.
    got = s.WaitFor(2000) ? 1 : 0;
    if (got) s.Release();
  });
  t.join();
  EXPECT_EQ(got.load(), 1);
  // A waiter is released when the owner lets go.
  EXPECT_TRUE(s.WaitFor(0));
  std::thread w([&] { got = s.WaitFor(5000) ? 1 : 0; });
  // Gives the waiter time to block. If it starts late it just finds the semaphore free, so the
  // result does not depend on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.Release();
  w.join();
  EXPECT_EQ(got.load(), 1);
}

TEST(QbUtils, CompressionStub) {
  TQbZCompression z;
  // Starts at 7 so that the 0 checked below must have been written by the call.
  int32_t produced = 7;
  uint8_t buf[4] = {};
  EXPECT_TRUE(z.Compress(buf, 4, 0, buf, 4, produced, true));
  EXPECT_EQ(produced, 0);
  // Only the last argument differs from the call above, and it decides between success with no
  // output and failure.
  EXPECT_FALSE(z.Compress(buf, 4, 0, buf, 4, produced, false));
  EXPECT_TRUE(z.Decompress(buf, 4, 0, buf, 4, produced));
  std::ostringstream os;
  try {
    z.CompressStream(os, {});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Operation is not implemented");
  }
}

TEST(QbLogger, EventsAndErrorText) {
  TQbLogger logger;
  std::string seen;
  const Exception* seenE = nullptr;
  logger.OnLogError = [&](TQbLogger*, const AnsiString& m, const Exception* e) {
    seen = m;
    seenE = e;
  };
  Exception m("m");
  // The handler gets the text and the exception's message joined by a line break, along with the
  // exception itself and not a copy, as the pointer check shows. With a null exception nothing is
  // appended.
  Log::LogError(&logger, "t", &m);
  EXPECT_EQ(seen, "t\r\nm");
  EXPECT_EQ(seenE, &m);
  Log::LogError(&logger, "n=%d", {5}, nullptr);
  EXPECT_EQ(seen, "n=5");
  EXPECT_EQ(seenE, nullptr);
  logger.OnDebug = [&](TQbLogger* s, const AnsiString& msg) {
    EXPECT_EQ(s, &logger);
    seen = msg;
  };
  Log::LogDebug(&logger, "dbg %s", {"x"});
  EXPECT_EQ(seen, "dbg x");
  Log::LogDebug(nullptr, "ignored");
  logger.OnWarning = [](TQbLogger*, const AnsiString&) { throw Exception("handler"); };
  // An exception thrown by a handler reaches the code that logged.
  EXPECT_THROW(Log::LogWarning(&logger, "w"), Exception);
  // The lock was released after the raise: another thread can log.
  logger.OnWarning = [&](TQbLogger*, const AnsiString& msg) { seen = msg; };
  // A second thread is needed, as a lock that its owner may take again would hide a missing
  // release. If it were still held, join would hang.
  std::thread([&] { Log::LogWarning(&logger, "again"); }).join();
  EXPECT_EQ(seen, "again");
  ASSERT_NE(DefaultLogger(), nullptr);
}

TEST(QbLogger, LogMessageOnlyWhereConfigured) {
  // A writable array, because mkdtemp replaces the six X in place.
  char tmpl[] = "/tmp/qblogXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Moves to a new, empty directory, so a log.log found there can only come from LogMessage. The
  // working directory belongs to the whole process and is restored right after the check.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  SetLogMessageFile("");
  LogMessage("not written");
  struct stat st;
  EXPECT_NE(stat("log.log", &st), 0);  // nothing in the current directory by default
  ASSERT_EQ(chdir(cwd), 0);
  std::string path = dir + "/debug.log";
  SetLogMessageFile(path);
  LogMessage("first");
  LogMessage("second");
  SetLogMessageFile("");
  std::ifstream f(path);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\tfirst\r\n"), std::string::npos);
  EXPECT_NE(all.find("\tsecond\r\n"), std::string::npos);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SetLogMessageFile(dir + "/no/such/dir/x.log");
  LogMessage("swallowed");  // never raises
  SetLogMessageFile("");
  // The file goes first, since rmdir removes only empty directories.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(QbMask, Matching) {
  // Masks cover the whole text and ignore case. "?" needs one character, yet in the row "a*?" the
  // text "a" is enough, which differs from usual shell patterns.
  struct Case {
    const char* mask;
    const char* text;
    bool match;
  } cases[] = {
      {"*.TXT", "notes.txt", true}, {"*", "", true},        {"*", "anything", true},
      {"", "", true},               {"", "a", false},       {"?", "a", true},
      {"?", "", false},             {"?", "ab", false},     {"a*?", "a", true},
      {"[a-c]x", "bx", true},       {"[a-c]x", "BX", true}, {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},      {"[!a-c]x", "ax", false}, {"*a*b*c", "xaxbxc", true},
      {"*a*b*c*", "xaxbxcx", true}, {"*a*b*c", "xaxcxbx", false}, {"*.example.com", "www.example.com", true},
      {"*.example.com", "example.com", false}, {"a?c", "abc", true}, {"a?c", "abbc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QbMatchesMask(c.text, c.mask), c.match) << c.mask << " / " << c.text;
  auto expectInvalid = [](const std::string& mask, const std::string& msg) {
    try {
      TQbMask m(mask);
      ADD_FAILURE() << mask;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
  };
  expectInvalid("[]", "'[]' is an invalid mask at (2)");
  // The position counts from 1 and may lie one past the end: the mask has 4 characters, and the
  // missing bracket is reported at 5.
  expectInvalid("[abc", "'[abc' is an invalid mask at (5)");
  std::string m30, m31;
  for (int i = 0; i < 30; ++i) m30 += "*a";
  m31 = m30 + "*a";
  // Thirty stars are the most a mask may have; one more is refused on construction.
  EXPECT_NO_THROW(TQbMask{m30});
  EXPECT_THROW(TQbMask{m31}, Exception);
  // The mask needs thirty letters a with anything between them, so 40 match and 29 do not.
  EXPECT_TRUE(QbMatchesMask(std::string(40, 'a'), m30));
  EXPECT_FALSE(QbMatchesMask(std::string(29, 'a'), m30));
  // Many stars over a long non-matching text finish quickly.
  EXPECT_FALSE(QbMatchesMask(std::string(2000, 'a') + "b", m30));
}

TEST(QbByteUtils, Helpers) {
  EXPECT_EQ(ROL(0x12345678u, 0), 0x12345678u);
  // C++ leaves a shift by the full width undefined, so counts of 0 and 32 need care and must
  // return the value unchanged.
  EXPECT_EQ(ROL(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(ROL(0x80000000u, 1), 1u);
  // Reverses the lowest four bits: 0001 becomes 1000, or 8, and 0011 becomes 1100, or 12. Higher
  // bits are dropped, so 0x13 gives the same as 3.
  EXPECT_EQ(ReverseInt4(1), 8u);
  EXPECT_EQ(ReverseInt4(3), 12u);
  EXPECT_EQ(ReverseInt4(0x13), 12u);
  EXPECT_EQ(SwapInt64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(SwapInteger(0x01020304u), 0x04030201u);
  uint32_t src[2] = {0x01020304u, 0x05060708u}, dst[2];
  SwapIntegerBuffer(src, dst, 2);
  EXPECT_EQ(dst[1], 0x08070605u);
  TBytes d(12, 0), s = Hex("ffffffffffff");
  // The offset counts 32-bit words while the length counts bytes: offset 1 starts at byte 4, and
  // six bytes are changed.
  XORBuffers(d.data(), 1, s.data(), 6);
  EXPECT_EQ(d, Hex("00000000ffffffffffff0000"));
  XORBuffers(nullptr, 0, s.data(), 6);
  TBytes z(3, 0);
  // Over a zero buffer the XOR shows the key stream itself. The return value is the state to pass
  // to the next call; its top byte, dc, is the last stream byte. A length of 0 returns the state
  // unchanged.
  EXPECT_EQ(static_cast<uint32_t>(RndXORBuffer(0, z.data(), 3)), 0xDC6DAC1Fu);
  EXPECT_EQ(z, Hex("0008dc"));
  EXPECT_EQ(RndXORBuffer(77, z.data(), 0), 77);
  TBytes a1 = Hex("0105"), b1 = Hex("0103");
  EXPECT_EQ(MemCompare(a1.data(), b1.data(), 0), 0);
  // The result is the second byte minus the first, 3 - 5 = -2, so its sign is the reverse of
  // memcmp.
  EXPECT_EQ(MemCompare(a1.data(), b1.data(), 2), -2);
  EXPECT_EQ(MemCompare(b1.data(), a1.data(), 2), 2);
  EXPECT_EQ(CompareBuf(Hex("0102ff"), Hex("0103fe"), 3), 1);
  TBytes r = Hex("0102030405");
  // The arguments are start and count: three bytes from index 1 are turned round, and the outer
  // two stay.
  ArrayReverse(r, 1, 3);
  EXPECT_EQ(r, Hex("0104030205"));
  ArrayReverse(r, 0, 1);
  EXPECT_EQ(r, Hex("0104030205"));
  TBytes be = Hex("12345678");
  EXPECT_EQ(GetIntBE(be, 0), 0x12345678u);
  EXPECT_EQ(GetIntLE(be, 0), 0x78563412u);
  TBytes w(8);
  PutInt64BE(-2, w.data(), 0);
  EXPECT_EQ(GetInt64BE(w, 0), -2);
  PutIntLE(0x11223344u, w, 4);
  EXPECT_EQ(w[4], 0x44);
}

TEST(DHGroups, PrimesMatchTheirRfcs) {
  struct G {
    const TBigInteger& p;
    int bits;
    const char* tail;
  } groups[] = {{ModpPrime1024(), 1024, "49286651ECE65381FFFFFFFFFFFFFFFF"},
                {ModpPrime1536(), 1536, "F1746C08CA237327FFFFFFFFFFFFFFFF"},
                {ModpPrime2048(), 2048, "15728E5A8AACAA68FFFFFFFFFFFFFFFF"},
                {ModpPrime3072(), 3072, "4B82D120A93AD2CAFFFFFFFFFFFFFFFF"},
                {ModpPrime4096(), 4096, "4DF435C934063199FFFFFFFFFFFFFFFF"},
                {ModpPrime6144(), 6144, "6DCC4024FFFFFFFFFFFFFFFF"},
                {ModpPrime8192(), 8192, "60C980DD98EDD3DFFFFFFFFFFFFFFFFF"}};
  for (const auto& g : groups) {
    EXPECT_EQ(g.p.BitCount(), g.bits);
    std::string hex = g.p.ToString(16);
    // These primes begin with 64 one bits followed by digits of pi, and end with 64 one bits. The
    // shared start cannot tell them apart, so the digits before the last F's do.
    EXPECT_EQ(hex.substr(0, 24), "FFFFFFFFFFFFFFFFC90FDAA2");
    EXPECT_EQ(hex.substr(hex.size() - std::strlen(g.tail)), g.tail) << g.bits;
  }
  // Changing a copy must leave the constant untouched, as it is used again below.
  TBigInteger copy(ModpPrime2048());
  copy = copy.Add(1);
  EXPECT_FALSE(copy.Equal(ModpPrime2048()));
  EXPECT_EQ(ModpPrime2048().BitCount(), 2048);
  // 2 generates a subgroup of order q = (p - 1) / 2: 2^q = 1 mod p.
  TBigInteger q = ModpPrime2048().Minus(1).Shr_(1);
  // The prime ends in F, so it is 7 modulo 8. That makes 2 a square modulo p, and by Euler's
  // criterion its power (p - 1) / 2 is 1.
  EXPECT_EQ(TBigInteger(2).ModPow(q, ModpPrime2048()).ToString(), "1");
}

}  // namespace

namespace {

TEST(QbStreams, ReadLineAndWriteLine) {
  auto stream = [](const std::string& text) { return TBytesStream(TBytes(text.begin(), text.end())); };
  TBytesStream s = stream("first line\r\nsecond");
  TStreamUtils u;
  AnsiString line;
  EXPECT_TRUE(u.ReadLine(s, line, -1));
  EXPECT_EQ(line, "first line");
  // Ten characters and two for the line end make 12: the position stands right behind the line,
  // even if more was read to find its end.
  EXPECT_EQ(s.GetPosition(), 12);
  EXPECT_TRUE(u.ReadLine(s, line, -1));
  EXPECT_EQ(line, "second");
  EXPECT_FALSE(u.ReadLine(s, line, -1));
  EXPECT_EQ(line, "");
  // An empty line is reported as False too, its end consumed.
  TBytesStream e = stream("\nnext\rlast\n");
  EXPECT_FALSE(u.ReadLine(e, line, -1));
  EXPECT_EQ(e.GetPosition(), 1);
  // A lone carriage return ends a line as well.
  EXPECT_TRUE(u.ReadLine(e, line, -1));
  EXPECT_EQ(line, "next");
  EXPECT_TRUE(u.ReadLine(e, line, -1));
  EXPECT_EQ(line, "last");
  // The maximum length cuts the line; the rest stays.
  TBytesStream m = stream("abcdefgh\n");
  EXPECT_TRUE(u.ReadLine(m, line, 3));
  EXPECT_EQ(line, "abc");
  EXPECT_TRUE(u.ReadLine(m, line, -1));
  EXPECT_EQ(line, "defgh");
  // Lines longer than one read.
  TBytesStream l = stream(std::string(40000, 'x') + "\nz");
  EXPECT_TRUE(u.ReadLine(l, line, -1));
  EXPECT_EQ(line.size(), 40000u);
  EXPECT_TRUE(u.ReadLine(l, line, -1));
  EXPECT_EQ(line, "z");
  TBytesStream out;
  TStreamUtils::WriteLine(out, "abc");
  // WriteLine ends lines with a bare line feed, and an empty text still writes one.
  TStreamUtils::WriteLine(out, "");
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "abc\n\n");
  TQbStreamInfo a(&out, 5, 10), b;
  b.Assign(&a);
  // Assign copies the stream pointer, so both records refer to the same stream.
  EXPECT_EQ(b.Stream, &out);
  EXPECT_EQ(b.Size, 10);
  EXPECT_THROW(b.Assign(static_cast<const TQbStreamInfo*>(nullptr)), EQbError);
  b.Assign(TQbStreamInfoRec{nullptr, 1, 2});
  EXPECT_EQ(b.Position, 1);
}

}  // namespace
