// The handle registry, the frame of the exported functions, environments and
// diagnostics, called through the exported functions as a driver manager does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/TestSupport.h"
#include "runtime/NXFunctions.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;

// Passing 0 skips the version call, so the environment stays as allocation left it;
// EnvironmentAttributes relies on that to test the unset state. A failed check does not stop the
// helper, so the caller may then get a null handle.
SQLHANDLE NewEnv(int32_t version = SQL_OV_ODBC3) {
  SQLHANDLE env = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  if (version) {
    // An integer attribute travels in the pointer argument itself, not behind it. Going through
    // intptr_t widens the 32-bit value to pointer size before the cast.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t(version)), 0),
              SQL_SUCCESS);
  }
  return env;
}

// The environment must already have an ODBC version, because allocating a connection under version
// 0 fails.
SQLHANDLE NewDbc(SQLHANDLE env) {
  SQLHANDLE dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  return dbc;
}

// The live object behind a handle (the registry keeps it alive).
TODBCObject& Obj(SQLHANDLE h) {
  // The caller does not say which type the handle has, so both are tried: a mismatch yields an
  // empty reference and the loop goes on. The local reference ends on return, so the result may be
  // used only until the handle is freed.
  for (auto type : {THandleType::htEnvironment, THandleType::htConnection})
    if (THandleRef ref = IsValidHandle(h, type, false)) return *ref;
  // Throwing makes a null or freed handle show up as a test failure instead of a null dereference.
  throw std::runtime_error("not a live handle");
}
// Also works from a connection handle, for which the root is the environment it was allocated
// under. The handle must be live, since Obj throws otherwise.
TODBCEnvironment& Env(SQLHANDLE h) { return *RootEnvironment(Obj(h)); }

// State and Message stay empty unless the read succeeded, possibly with truncation. Length is what
// the driver reported, which can exceed the size of Message when the text was cut.
struct TDiag {
  SQLRETURN Result;
  std::string State;
  std::string Message;
  int16_t Length;
  int32_t Native;
};

// Reads one record through SQLGetDiagRecW in the environment's width.
TDiag ReadDiag(SQLSMALLINT type, SQLHANDLE h, int16_t rec, int16_t bufferLength = 512) {
  // The unit is the bytes per character that the driver will write, so buffers are sized and
  // decoded with the same width the environment uses.
  unsigned unit = RootEnvironment(Obj(h)) ? RootEnvironment(Obj(h))->UnicodeInfo().CharSize() : 2;
  // The 0xEE fill makes an overrun visible. With two-byte units the state fills bytes 0 to 11 and
  // byte 12 must still be 0xEE; the eight extra bytes leave room for that check. The text buffer
  // holds 2048 characters even at four bytes each, so bufferLength, counted in characters, must
  // not exceed that.
  std::vector<uint8_t> state(6 * unit + 8, 0xEE), text(2048 * 4, 0);
  TDiag d{};
  // Starting at -1 lets a test tell a native code of 0 that was written from one that was left
  // alone.
  d.Native = -1;
  d.Result = SQLGetDiagRecW(type, h, rec, state.data(), &d.Native, text.data(), bufferLength, &d.Length);
  if (d.Result == SQL_SUCCESS || d.Result == SQL_SUCCESS_WITH_INFO) {
    d.State = AppText(state.data(), unit);
    EXPECT_EQ(state[6 * unit], 0xEE);  // the state takes exactly six units
    d.Message = AppText(text.data(), unit);
  }
  return d;
}

// Compares the number of registered handles before and after each test, so a test that forgets to
// free a handle fails in TearDown. The comparison is relative, so handles that were live earlier
// do not matter.
class HandlesTest : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(LiveHandleCount(), FBaseline); }
  // Initialised when gtest constructs the fixture, which happens anew for each test and before its
  // body runs.
  size_t FBaseline = LiveHandleCount();
};

TEST_F(HandlesTest, EnvironmentAttributes) {
  SQLHANDLE env = NewEnv(0);
  // Starts at -1 so that reading 0 below proves the driver wrote the value.
  int32_t value = -1;
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0);

  // No connection before the application has set a version.
  SQLHANDLE dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "S1010");  // version 0 reads ODBC 2 states

  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  // A rejected version must leave the stored one alone: 3 is read back below. The state is now
  // HY024, an ODBC 3 state, because version 3 is in force.
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "HY024");
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).Result, SQL_NO_DATA);  // the call cleared the records
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(380), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 380);

  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_STRICT_MATCH);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_TRUE);
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);

  // One attribute ODBC defines and one arbitrary number get the same answer, for reading and for
  // writing alike.
  for (SQLINTEGER attr : {SQL_ATTR_CONNECTION_POOLING, 12345}) {
    EXPECT_EQ(SQLGetEnvAttr(env, attr, &value, 0, nullptr), SQL_ERROR);
    TDiag d = ReadDiag(SQL_HANDLE_ENV, env, 1);
    EXPECT_EQ(d.State, "HYC00");
    EXPECT_EQ(d.Message, "[Ombrix][ODBC]Optional feature not implemented");
    EXPECT_EQ(SQLSetEnvAttr(env, attr, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "HYC00");
  }
  // This attribute can be asked for but not set. The null output pointer in the next call is
  // likewise an error, reported as HY000.
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_DRIVER_UNICODE_TYPE, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "HY000");

  // The driver manager's question for the wide-character type fixes UTF-16
  // with lengths in characters.
  Env(env).UnicodeInfo().SetType(TUnicodeType::utUCS4);
  // Type and unit are first set to values that differ from the expected ones, so the checks below
  // prove that the query itself changed them.
  Env(env).UnicodeInfo().SetUnit(TUnicodeCharLength::ulInBytes);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_DRIVER_UNICODE_TYPE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Env(env).UnicodeInfo().Type(), TUnicodeType::utUTF16);
  EXPECT_EQ(Env(env).UnicodeInfo().Unit(), TUnicodeCharLength::ulInChars);

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(HandlesTest, InvalidFreedAndMismatchedHandles) {
  SQLHANDLE env = NewEnv();
  SQLHANDLE dbc = NewDbc(env);
  // One record planted on the environment lets the later counts notice both a call that adds a
  // record and a call that clears the list.
  Obj(env).AddError(TSQLState::ss01000);
  int32_t value = 0;
  // Its address is a non-null pointer that was never registered, which covers a case that neither
  // null nor a handle of the wrong type does.
  int dummy = 0;

  EXPECT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLSetEnvAttr(&dummy, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLSetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLConnectW(env, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  // A handle passed as the wrong type leaves every diagnostic list unchanged.
  EXPECT_EQ(Obj(env).GetErrorCount(), 1u);
  EXPECT_EQ(Obj(dbc).GetErrorCount(), 0u);

  // Unknown handle types answer SQL_ERROR without a record.
  EXPECT_EQ(SQLFreeHandle(5, env), SQL_ERROR);
  SQLHANDLE out = nullptr;
  EXPECT_EQ(SQLAllocHandle(5, env, &out), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagRecW(0, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Obj(env).GetErrorCount(), 1u);
  // With no place to return the handle, the call must fail without leaving an environment
  // registered; TearDown's count would show one left behind.
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);

  // Statements and descriptors: every statement function rejects a handle
  // that is not a live statement.
  EXPECT_EQ(SQLExecute(dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFetch(nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDescFieldW(dbc, 1, 1, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLCopyDesc(dbc, dbc), SQL_INVALID_HANDLE);

  // Nothing is allocated between this free and the calls after it, so the old value cannot have
  // been handed out again and must be unknown to the registry.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(HandlesTest, FreeingAnEnvironmentFreesItsTree) {
  SQLHANDLE env = NewEnv();
  SQLHANDLE a = NewDbc(env), b = NewDbc(env);
  EXPECT_EQ(Env(env).GetConnectionCount(), 2u);
  // Three new handles: the environment and its two connections.
  EXPECT_EQ(LiveHandleCount(), FBaseline + 3);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  EXPECT_EQ(LiveHandleCount(), FBaseline);
  // After the environment is gone, a and b are just values to look up; neither connection was
  // freed by a call of its own.
  EXPECT_EQ(SQLDisconnect(a), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, b), SQL_INVALID_HANDLE);
}

TEST_F(HandlesTest, PinnedHandleOutlivesItsFreeing) {
  SQLHANDLE env = NewEnv();
  SQLHANDLE dbc = NewDbc(env);
  // A call in progress on the connection holds it.
  THandleRef pinned = IsValidHandle(dbc, THandleType::htConnection, true);
  ASSERT_TRUE(pinned);
  // A weak pointer watches the environment without keeping it alive. The temporary reference it is
  // made from ends with this statement.
  std::weak_ptr<TODBCObject> envWatch = IsValidHandle(env, THandleType::htEnvironment, false);
  // Freeing happens on another thread while this one still holds the connection. The join comes
  // before the pin is released, so a free that waited for the pin would hang here.
  std::thread other([&] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS); });
  other.join();
  // Both are unregistered at once...
  EXPECT_FALSE(IsValidHandle(dbc, THandleType::htConnection, false));
  EXPECT_FALSE(IsValidHandle(env, THandleType::htEnvironment, false));
  // ...but the connection and its environment stay usable until the call ends.
  EXPECT_FALSE(envWatch.expired());
  pinned->AddError(TSQLState::ssHY000, u"still alive");
  EXPECT_EQ(pinned->MessagePrefix(), u"[MySQL]");
  // This was the last reference to the connection. Dropping it destroys the connection, and with
  // it goes the last hold on the environment, as the expired weak pointer shows.
  pinned.reset();
  EXPECT_TRUE(envWatch.expired());
}

// One thread creates and frees 2000 connections while three others keep calling functions on the
// handle published last. That handle may be live, in the middle of being freed, or already gone
// when they use it.
TEST_F(HandlesTest, ValidationAndFreeingOnManyThreads) {
  SQLHANDLE env = NewEnv();
  std::atomic<SQLHANDLE> current{nullptr};
  std::atomic<bool> stop{false};
  std::thread freer([&] {
    for (int i = 0; i < 2000; ++i) {
      SQLHANDLE dbc = NewDbc(env);
      // Published before it is freed, so that the user threads get a chance to reach the
      // connection while it is live.
      current.store(dbc);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    stop.store(true);
  });
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        SQLHANDLE h = current.load();
        SQLRETURN r = SQLConnectW(h, nullptr, 0, nullptr, 0, nullptr, 0);
        // Both results are legitimate: a live connection refuses the null data source name, and a
        // freed or still null handle is invalid. Which one comes depends on timing, so the test
        // accepts either.
        EXPECT_TRUE(r == SQL_INVALID_HANDLE || r == SQL_ERROR) << r;
        int16_t len;
        // The result is ignored because it depends on the same race; the call is here to run a
        // second function against a handle that may vanish.
        SQLGetDiagFieldW(SQL_HANDLE_DBC, h, 1, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &len);
      }
    });
  }
  // The freeing thread ends first because it sets the flag that lets the users leave their loops.
  // The environment is freed after all threads have joined.
  freer.join();
  for (auto& t : users) t.join();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The lock a call holds on its handle: one thread at a time, a thread
// already holding it takes it again (a call inside a call), and a thread
// finding it held waits until it is released.
TEST(CallLock, OneHolderAtATimeWithNestedHolds) {
  TCallLock lock;
  int inside = 0;   // guarded by the lock
  long total = 0;   // guarded by the lock
  // Atomic because it is meant to count correctly even when the lock fails and two threads are
  // inside together.
  std::atomic<int> overlaps{0};
  constexpr int kThreads = 4, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // A third of the rounds spin on try_lock and the rest block in lock. Adding t shifts the
        // pattern per thread: in round 0, threads 0 and 3 spin while 1 and 2 block, so both ways
        // of acquiring compete with each other.
        if ((i + t) % 3 == 0) {
          while (!lock.try_lock()) std::this_thread::yield();
        } else {
          lock.lock();
        }
        // The old value is 0 when the thread is alone; anything else means another holder is
        // inside.
        if (inside++ != 0) overlaps.fetch_add(1);
        {
          // The inner hold ends at the closing brace while the outer one remains, so the decrement
          // below is still protected. A lock that let go completely at the first unlock would show
          // up as overlaps.
          std::lock_guard<TCallLock> nested(lock);
          ++total;
        }
        --inside;
        lock.unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 4 threads times 5000 rounds give 20000; a lost update would leave less.
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
  lock.lock();
  // This thread now holds the lock twice. One unlock leaves one hold, so another thread must still
  // be refused, and the second unlock lets it in. The probes run on other threads because the
  // holder itself would always succeed.
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  std::thread([&] { EXPECT_FALSE(lock.try_lock()); }).join();
  lock.unlock();
  std::thread([&] {
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
  }).join();
}

// Records are read by severity, not in the order they were added: 01004 is added second but read
// third, after both errors. The test runs once per character width.
TEST_F(HandlesTest, DiagnosticOrderMessagesAndVersions) {
  for (unsigned unit : {2u, 4u}) {
    SQLHANDLE env = NewEnv();
    Env(env).UnicodeInfo().SetType(unit == 4 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16);
    TODBCObject& o = Obj(env);
    o.AddError(TSQLState::ssHY010);
    o.AddError(TSQLState::ss01004);
    o.AddError(TSQLState::ssHY000, u"Lost connection to server during query");
    EXPECT_EQ(o.ErrorLevel(), 71);

    TDiag d1 = ReadDiag(SQL_HANDLE_ENV, env, 1);
    EXPECT_EQ(d1.Result, SQL_SUCCESS);
    EXPECT_EQ(d1.State, "HY010");
    // A record without its own text gets the standard message for its state. A text passed to
    // AddError gains the further prefix [MySQL], as record 2 shows.
    EXPECT_EQ(d1.Message, "[Ombrix][ODBC]Function sequence error");
    EXPECT_EQ(d1.Native, 0);
    TDiag d2 = ReadDiag(SQL_HANDLE_ENV, env, 2);
    EXPECT_EQ(d2.State, "HY000");
    EXPECT_EQ(d2.Message, "[Ombrix][ODBC][MySQL]Lost connection to server during query");
    // The length is in characters without the terminator: 21 for the prefixes and 38 for the text
    // make 59 in either width. SQLGetDiagFieldW, by contrast, reports bytes.
    EXPECT_EQ(d2.Length, static_cast<int16_t>(d2.Message.size()));
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 3).State, "01004");
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 4).Result, SQL_NO_DATA);
    // Records count from 1, so 0 finds nothing, just like a number past the end.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 0).Result, SQL_NO_DATA);

    // A buffer of 10 characters: 9 and a terminator, full length reported,
    // record still there.
    TDiag cut = ReadDiag(SQL_HANDLE_ENV, env, 2, 10);
    EXPECT_EQ(cut.Result, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(cut.Message, "[Ombrix][");
    EXPECT_EQ(cut.Length, d2.Length);
    // A negative buffer length is an error, but the failing read adds no record of its own: the
    // count below is still three.
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_ENV, env, 2, nullptr, nullptr, cut.Message.data(), -1, nullptr), SQL_ERROR);
    EXPECT_EQ(o.GetErrorCount(), 3u);

    // ODBC 2 applications read ODBC 2 states.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    // Setting the version cleared the three earlier records, so the numbers below refer to these
    // new ones.
    o.AddError(TSQLState::ssHY000);
    o.AddError(TSQLState::ss07009);
    o.AddError(TSQLState::ssHY013);
    // Added last but read first, and its state is the same under ODBC 2. The other two are
    // translated: HY000 becomes S1000 and 07009 becomes S1002.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "HY013");
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 2).State, "S1000");
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 2).Message, "[Ombrix][ODBC]General error");
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 3).State, "S1002");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

TEST_F(HandlesTest, ConnectionBehaviorSelectsStatesOfItsHandles) {
  SQLHANDLE env = NewEnv(SQL_OV_ODBC3);
  SQLHANDLE dbc = NewDbc(env);
  // The behavior is set on the connection alone while its environment stays at version 3. The same
  // HY010 then reads S1010 through the connection and HY010 through the environment.
  static_cast<TODBCConnection&>(Obj(dbc)).SetODBCBehavior(2);
  Obj(dbc).AddError(TSQLState::ssHY010);
  Obj(env).AddError(TSQLState::ssHY010);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc, 1).State, "S1010");
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "HY010");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(HandlesTest, DiagnosticFields) {
  for (unsigned unit : {2u, 4u}) {
    SQLHANDLE env = NewEnv();
    Env(env).UnicodeInfo().SetType(unit == 4 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16);
    Obj(env).AddError(TSQLState::ss01S00, u"bad key");
    std::vector<uint8_t> buf(256, 0);
    int16_t len = 0;
    // 01S00: an ISO class with an ODBC subclass.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_CLASS_ORIGIN, buf.data(), 100, &len), SQL_SUCCESS);
    EXPECT_EQ(AppText(buf.data(), unit), "ISO 9075");
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SUBCLASS_ORIGIN, buf.data(), 100, &len),
              SQL_SUCCESS);
    EXPECT_EQ(AppText(buf.data(), unit), "ODBC 3.0");
    // Eight characters make 16 bytes in UTF-16 and 32 in UCS-4.
    EXPECT_EQ(len, static_cast<int16_t>(8 * unit));  // bytes of the real width
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SQLSTATE, buf.data(), 100, &len), SQL_SUCCESS);
    EXPECT_EQ(AppText(buf.data(), unit), "01S00");
    // BufferLength counts bytes: room for four characters and the terminator.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_MESSAGE_TEXT, buf.data(),
                               static_cast<SQLSMALLINT>(5 * unit), &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(AppText(buf.data(), unit), "[Omb");
    // Even when the text is cut, the full length is reported: 28 characters, so 56 or 112 bytes.
    EXPECT_EQ(len, static_cast<int16_t>(std::string("[Ombrix][ODBC][MySQL]bad key").size() * unit));
    // A field that has no value here still succeeds, as an empty string of length 0.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_CONNECTION_NAME, buf.data(), 100, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 0);

    int32_t n = -1;
    // Header fields such as the record count are asked for with record number 0.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NATIVE, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_COLUMN_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, -1);
    // The row number is written as a 64-bit value while the column number takes 32 bits, so the
    // two need variables of different size. Starting at 0 shows that -1 was written.
    int64_t row = 0;
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, -1);

    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_RETURNCODE, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 0, SQL_DIAG_ROW_COUNT, &row, 0, nullptr), SQL_ERROR);
    // SQLSTATE belongs to a record, so asking record 0 for it is an error. Record 2 of a list of
    // one is merely SQL_NO_DATA.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 0, SQL_DIAG_SQLSTATE, buf.data(), 100, &len), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 2, SQL_DIAG_SQLSTATE, buf.data(), 100, &len), SQL_NO_DATA);
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, 999, buf.data(), 100, &len), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_ERROR);
    // Reading never changes the records.
    EXPECT_EQ(Obj(env).GetErrorCount(), 1u);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

TEST_F(HandlesTest, ReturnCodeFollowsTheMostSevereRecord) {
  SQLHANDLE env = NewEnv();
  TODBCObject& o = Obj(env);
  // An empty list means success; the result is derived from the records alone.
  EXPECT_EQ(ErrorLevelResult(o), SQL_SUCCESS);
  o.AddError(TSQLState::ss01004);
  o.AddError(TSQLState::ss01S02);
  EXPECT_EQ(ErrorLevelResult(o), SQL_SUCCESS_WITH_INFO);
  // In this mapping 02000 counts as an error and does not become SQL_NO_DATA.
  o.AddError(TSQLState::ss02000);
  EXPECT_EQ(ErrorLevelResult(o), SQL_ERROR);
  o.ClearErrors();
  EXPECT_EQ(o.ErrorLevel(), 0);

  // The exception guard turns failures into records.
  Guarded(o, [] { throw Exception(u"server went away"); });
  // Running out of memory becomes HY001, which is read first below although it was thrown second.
  Guarded(o, [] { throw std::bad_alloc(); });
  // A thrown value that is no exception object carries no text, so the record says "Unknown
  // failure".
  Guarded(o, [] { throw 42; });
  // The last argument chooses the state recorded for the failure in place of the default.
  Guarded(o, [] { throw Exception("cannot take the text"); }, TSQLState::ss42000);
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 1).State, "HY001");
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 2).Message, "[Ombrix][ODBC][MySQL]server went away");
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 3).Message, "[Ombrix][ODBC][MySQL]Unknown failure");
  EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, env, 4).State, "42000");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(HandlesTest, ConnectionFunctionsWithoutAnOpenConnection) {
  for (unsigned unit : {2u, 4u}) {
    SQLHANDLE env = NewEnv();
    Env(env).UnicodeInfo().SetType(unit == 4 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16);
    SQLHANDLE dbc = NewDbc(env);
    auto dsn = AppChars(U"mydsn", unit);
    // No data source of that name: IM002 (or HY000 where no installer
    // library can be loaded), and nothing is opened.
    EXPECT_EQ(SQLConnectW(dbc, dsn.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    TDiag d = ReadDiag(SQL_HANDLE_DBC, dbc, 1);
    if (d.State == "IM002")
      EXPECT_EQ(d.Message, "[Ombrix][ODBC]Data source name not found and no default driver specified");
    else
      EXPECT_EQ(d.Message.rfind("[Ombrix][ODBC][MySQL]Cannot load library: ", 0), 0u) << d.Message;

    // SQL_NTS promises a terminated string, so a null name is refused with HY009. A negative
    // length other than SQL_NTS, such as -5, gives HY090.
    EXPECT_EQ(SQLConnectW(dbc, nullptr, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc, 1).State, "HY009");
    EXPECT_EQ(SQLConnectW(dbc, dsn.data(), -5, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc, 1).State, "HY090");
    // Naming a server directly takes the attempt past the data source lookup, so it fails with
    // 08001 in place of IM002.
    auto cs = AppChars(U"DRIVER=x;SERVER=127.0.0.1", unit);
    int16_t outLen = 0;
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, &outLen, 0), SQL_ERROR);
    d = ReadDiag(SQL_HANDLE_DBC, dbc, 1);
    EXPECT_EQ(d.State, "08001");
    EXPECT_EQ(d.Message.rfind("[Ombrix][ODBC][MySQL]", 0), 0u) << d.Message;
    EXPECT_NE(d.Message.find("MySQL connection layer"), std::string::npos);

    SQLHANDLE stmt = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc, 1).State, "08003");
    // The connection is still not open, yet the error is HY009 and not 08003: the null output
    // pointer is checked first.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, nullptr), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, dbc, 1).State, "HY009");
    // Disconnecting a connection that was never opened succeeds.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    // No transaction is open: nothing to complete.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(ConfigDSNW(nullptr, 1, nullptr, nullptr), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

TEST_F(HandlesTest, FirstConnectDecidesAnUnknownWidth) {
  // UTF-16 shows in the first characters; UCS-4 needs iODBC's application
  // name (connect option 1051, sent before every connect) as well, since a
  // one-character UTF-16 string reads the same.
  struct TCase {
    // Bytes per character of the strings the application sends.
    unsigned Unit;
    bool IODBCMark;
    TUnicodeType Expected;
  };
  for (const TCase& c : {TCase{2, false, TUnicodeType::utUTF16}, TCase{2, true, TUnicodeType::utUTF16},
                         TCase{4, true, TUnicodeType::utUCS4}, TCase{4, false, TUnicodeType::utUnknown}}) {
    SQLHANDLE env = NewEnv();
    // Clearing both settings makes the connect decide, whatever the new environment started with.
    Env(env).UnicodeInfo().SetType(TUnicodeType::utUnknown);
    Env(env).UnicodeInfo().SetUnit(TUnicodeCharLength::ulUnknown);
    SQLHANDLE dbc = NewDbc(env);
    if (c.IODBCMark) {
      auto name = AppChars(U"odbctest", c.Unit);
      EXPECT_EQ(SQLSetConnectAttrW(dbc, 1051, name.data(), SQL_NTS), SQL_SUCCESS);
    }
    // In little-endian UTF-16 this begins with the bytes D, 0, S, 0, which shows two characters.
    // In UCS-4 it begins D, 0, 0, 0, which is also how the terminated UTF-16 string "D" looks;
    // without the mark the type therefore stays unknown.
    auto cs = AppChars(U"DSN=abc", c.Unit);
    // The connect fails, but the width it worked out stays with the environment.
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(Env(env).UnicodeInfo().Type(), c.Expected) << c.Unit << " " << c.IODBCMark;
    if (c.Expected != TUnicodeType::utUnknown) {
      EXPECT_EQ(Env(env).UnicodeInfo().Unit(), TUnicodeCharLength::ulInChars);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

TEST(EnvironmentClass, NamesAndFileName) {
  const TODBCEnvironmentClass& cls = test::TestEnvironmentClass();
  EXPECT_EQ(cls.DbmsName(), u"MySQL");
  EXPECT_EQ(cls.Signature2DbmsName(), u"MySQL");
  // The module the ODBC layer is linked into: here the test program itself.
  WideString file = cls.DriverFileName();
  // This is the file name of the test program, so renaming the test target changes the expected
  // value.
  EXPECT_EQ(file, u"test_odbc_api");
  // A class that does not name its DBMS fails with the assertion text.
  struct TNameless final : TODBCEnvironmentClass {
    // Only the connection class is supplied, so DbmsName falls through to the base class, which
    // throws.
    const TODBCConnectionClass& ConnectionClass() const override { return BaseConnectionClass(); }
  } nameless;
  try {
    nameless.DbmsName();
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(WideToUtf8(e.Message()), "The DbmsName function must be overridden");
  }
}

// What the loader says about the two driver manager libraries, asked directly.
TUnicodeType ManagerWidthByLoader() {
  auto loaded = [](const char* name) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so asking does
    // not load it. A successful call still adds a reference, which dlclose gives back; otherwise
    // the library could never be unloaded later in the test.
    void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  };
  const bool unixodbc = loaded("libodbc.so.2"), iodbc = loaded("libiodbc.so.2");
  // Exactly one loaded library decides the width. With both or neither, the loader gives no
  // answer.
  if (unixodbc && !iodbc) return TUnicodeType::utUTF16;
  if (iodbc && !unixodbc) return TUnicodeType::utUCS4;
  return TUnicodeType::utUnknown;
}

TEST(EnvironmentClass, ManagerWidthFollowsTheLoadedLibraries) {
  // Each answer follows the libraries loaded at the time: loading or
  // unloading either manager's library must show in the very next answer.
  std::set<TUnicodeType> seen;
  // Compares the driver's answer with the loader's and then asks again, so that a first call which
  // altered the outcome of the next would be noticed.
  auto check = [&](const char* step) {
    const TUnicodeType answer = DetectDriverManagerWidth();
    EXPECT_EQ(answer, ManagerWidthByLoader()) << step;
    EXPECT_EQ(DetectDriverManagerWidth(), answer) << step << ", asked again";
    seen.insert(answer);
  };
  check("at start");
  void* iodbc = dlopen("libiodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  // Without iODBC the test cannot count on seeing two different answers, so it is skipped. A
  // missing unixODBC only drops the step with both loaded.
  if (!iodbc) GTEST_SKIP() << "libiodbc.so.2 is not installed";
  check("iODBC loaded");
  void* unixodbc = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (unixodbc) check("both loaded");
  // iODBC is closed first so that unixODBC is left alone. If neither was loaded at the start and
  // both can be unloaded, the answers run unknown, UCS-4, unknown, UTF-16, unknown.
  dlclose(iodbc);
  check("iODBC closed");
  if (unixodbc) dlclose(unixodbc);
  check("both closed");
  // Guards against a run in which no load or unload had any effect, where the comparisons would
  // pass without testing a change.
  EXPECT_GE(seen.size(), 2u) << "no step changed the answer";
}

// The handles know no catalog class: a connection class that names none
// refuses to make a catalog object instead of making one.
TEST(ConnectionClass, WithoutCatalogClassRefusesTheCatalogObject) {
  // The declarators are initialised from left to right, so env is ready when NewDbc uses it.
  SQLHANDLE env = NewEnv(), dbc = NewDbc(env);
  // The temporary reference ends with this statement; conn stays valid because the registry holds
  // the connection until the environment is freed.
  auto& conn = static_cast<TODBCConnection&>(*IsValidHandle(dbc, THandleType::htConnection, false));
  try {
    conn.MetaData();
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(WideToUtf8(e.Message()), "The connection class names no catalog class (ODBC_Connection)");
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(DriverFormat, DriverWideSettings) {
  const TFormatSettings& s = DriverFormatSettings();
  EXPECT_EQ(s.ThousandSeparator, ' ');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.ShortMonthNames[0], "JAN");
  // Day names start with Sunday at index 0, so index 6 is Saturday.
  EXPECT_EQ(s.ShortDayNames[6], "SAT");
  EXPECT_EQ(s.LongMonthNames[0], "January");
  EXPECT_EQ(TODBCEnvironment::ODBCVersionText(), u"03.51");
  EXPECT_EQ(TODBCEnvironment::DriverVersionText(u"4.2.1.17"), u"04.02.0117");
  // A part longer than two digits is kept whole, and the missing fourth part counts as 00, so 6
  // gives 0600.
  EXPECT_EQ(TODBCEnvironment::DriverVersionText(u"12.345.6"), u"12.345.0600");
  // The part that is not a number becomes 00, and the fifth part is dropped.
  EXPECT_EQ(TODBCEnvironment::DriverVersionText(u"3.x.1.2.9"), u"03.00.0102");
  EXPECT_EQ(TODBCEnvironment::DriverVersionText(u""), u"00.00.0000");
}

}  // namespace
}  // namespace ombrix
