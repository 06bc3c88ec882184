/*
 * Gives live ODBC tests a real connection to a MariaDB server, and helpers to drive and inspect
 * it. SetUp builds handles from environment to connection to statement, and TearDown releases them
 * in reverse; the handles live in the fixture, so the helpers act on whichever are currently open.
 * SQL reaches the server by two routes: through the exported ODBC functions on FStmt, or straight
 * through the driver's own connection object, both on the session of FDbc. Text is UTF-8 in the
 * tests and becomes UTF-16 at the API boundary.
 */
#include "integration/odbc/live/LiveSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "mysql/provider/MyClasses.h"
#include "odbc/api/ODBC_Exports.h"

namespace ombrix::test {

int SocketsToPort(int port) {
  std::set<std::string> inodes;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      char link[256] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      // The link of a socket descriptor reads like "socket:[4242]": here n is 13, and the range
      // from 8 up to n - 1 leaves "4242", without the closing bracket.
      if (n > 9 && std::string(link, 8) == "socket:[") inodes.insert(std::string(link + 8, link + n - 1));
    }
    ::closedir(d);
  }
  int count = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line holds column titles, not a socket.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      const size_t colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      // The port is hexadecimal, so a remote of "0100007F:0CEA" gives 3306. The tables list
      // sockets of other processes too, which is why the inode must also be among this process's
      // descriptors. The address is not compared.
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && inodes.count(inode)) ++count;
    }
  }
  return count;
}

std::u16string U(const std::string& s) { return Utf8ToWide(s); }
std::string T(const std::u16string& s) { return WideToUtf8(s); }

std::string DiagRecords(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  for (int16_t i = 1;; ++i) {
    char16_t st[8] = {}, msg[2048] = {};
    int32_t native = 0;
    int16_t len = 0;
    // Records are numbered from 1, and the first call that returns anything but SQL_SUCCESS ends
    // the list.
    if (SQLGetDiagRecW(type, h, i, st, &native, msg, 2000, &len) != SQL_SUCCESS) break;
    all += T(st) + " " + T(msg) + "\n";
  }
  return all;
}

std::string FirstState(SQLSMALLINT type, SQLHANDLE h) {
  char16_t st[8] = {}, msg[16] = {};
  int32_t native = 0;
  int16_t len = 0;
  const SQLRETURN rc = SQLGetDiagRecW(type, h, 1, st, &native, msg, 15, &len);
  // The message buffer is tiny because only the state is wanted. A longer message is cut and
  // reported as SQL_SUCCESS_WITH_INFO, with the state still filled in, so that code counts as a
  // record.
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return "";
  return T(st);
}

void LiveOdbcTest::SetUp() {
  if (FConnectOnSetUp)
    OpenConnection();
  else
    OpenEnvironment();
}

void LiveOdbcTest::OpenConnection() {
  OpenEnvironment();
  // A fatal assertion returns only from the helper it is in, so each step has to ask Ready()
  // before using the handles of the one before.
  if (!Ready()) return;
  Connect(FDb.Database);
  if (!Ready() || !FStatementOnSetUp) return;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt), SQL_SUCCESS);
}

void LiveOdbcTest::TearDown() {
  // ODBC wants children released before parents: the statement, then the connection, which must be
  // disconnected before it is freed, then the environment.
  if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
  if (FDbc) {
    SQLDisconnect(FDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
  }
  if (FEnv) {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, FEnv), SQL_SUCCESS);
  }
  FEnv = FDbc = FStmt = nullptr;
}

void LiveOdbcTest::OpenEnvironment(unsigned width) {
  OMBRIX_REQUIRE_MARIADB(FDb);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &FEnv), SQL_SUCCESS);
  // The version must be set before a connection handle can be allocated from the environment.
  ASSERT_EQ(SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, Int(3), 0), SQL_SUCCESS);
  Width(width);
}

void LiveOdbcTest::Width(unsigned unit) {
  // Any unit other than 4 selects UTF-16, while FUnit keeps the number as passed.
  Env().UnicodeInfo().SetType(unit == 4 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16);
  Env().UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
  FUnit = unit;
}

std::string LiveOdbcTest::ConnectionString(const std::string& database, const std::string& user,
                                           const std::string& password, const std::string& extraKeys) const {
  // The braces around the password let it contain a semicolon without ending the value.
  return "DRIVER={Ombrix Live};Server=" + FDb.Host + ";Port=" + std::to_string(FDb.Port) +
         ";Database=" + database + ";UID=" + user + ";PWD={" + password + "}" + extraKeys;
}

std::string LiveOdbcTest::ConnectionString(const std::string& extraKeys) const {
  return ConnectionString(FDb.Database, FDb.User, FDb.Password, extraKeys);
}

void LiveOdbcTest::Connect(const std::string& database) {
  if (!FDbc) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
  }
  std::u16string in = U(ConnectionString(database, FDb.User, FDb.Password, ExtraKeys()));
  ASSERT_EQ(SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_DBC, FDbc);
}

SQLRETURN LiveOdbcTest::TryConnect(const std::string& text, std::string& diag) {
  // Starts from a fresh handle, so neither an earlier connection nor its diagnostics affect the
  // result. The new handle stays in FDbc even when connecting fails, and TearDown frees it.
  if (FDbc) {
    SQLDisconnect(FDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    FDbc = nullptr;
  }
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
  std::u16string in = U(text);
  const SQLRETURN rc = SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0);
  diag = DiagRecords(SQL_HANDLE_DBC, FDbc);
  return rc;
}

void LiveOdbcTest::ExpectLargeResult(int rows, int size) {
  SQLHSTMT st = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
  // For size 100 the text is 8 digits, 84 times 'x' and 8 digits. The size must be at least 17, or
  // no 'x' stands in the middle, and row numbers must fit in 8 digits.
  std::u16string sql = U("WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < " +
                         std::to_string(rows) + ") SELECT n, CONCAT(LPAD(n, 8, '0'), REPEAT('x', " +
                         std::to_string(size - 16) + "), LPAD(n, 8, '0')) FROM t ORDER BY n");
  ASSERT_TRUE(Ok(SQLExecDirectW(st, sql.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
  // One byte more than the text, for the terminator that SQL_C_CHAR adds; the length in ind leaves
  // it out.
  std::vector<char> value(size + 1);
  int seen = 0;
  int64_t total = 0;
  while (SQLFetch(st) == SQL_SUCCESS) {
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(st, 2, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()), &ind), SQL_SUCCESS);
    ASSERT_EQ(ind, size);
    char mark[9];
    std::snprintf(mark, sizeof mark, "%08d", static_cast<int>(n));
    ASSERT_EQ(std::string(value.data(), 8), mark);
    ASSERT_EQ(std::string(value.data() + size - 8, 8), mark);
    ASSERT_EQ(value[size / 2], 'x');
    ++seen;
    total += ind;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // The loop also stops when a fetch fails, so this count is what tells a complete result from one
  // that broke off.
  EXPECT_EQ(seen, rows);
  EXPECT_EQ(total, int64_t(rows) * size);
}

TODBCEnvironment& LiveOdbcTest::Env() {
  // The looked-up object is dereferenced without a check, so FEnv must hold an open environment
  // handle.
  return static_cast<TODBCEnvironment&>(*IsValidHandle(FEnv, THandleType::htEnvironment, false));
}

TODBCMySQLConnection& LiveOdbcTest::Conn() {
  return static_cast<TODBCMySQLConnection&>(*IsValidHandle(FDbc, THandleType::htConnection, false));
}

bool LiveOdbcTest::WideText() { return Conn().MySQL().GetUseUnicode(); }

// Bypasses the statement handle, so FStmt and its diagnostics are not involved.
void LiveOdbcTest::Exec(const std::string& sql) { Conn().MySQL().ExecSQL(sql); }

std::string LiveOdbcTest::ServerValue(const std::string& sql) {
  Variant v = Conn().QueryValue(sql);
  return v.IsEmptyOrNull() ? "NULL" : v.AsAnsiString();
}

std::string LiveOdbcTest::Value(const std::string& sql) {
  Variant v = Conn().QueryValue(sql);
  return v.IsEmptyOrNull() ? "NULL" : T(v.AsWideString());
}

SQLRETURN LiveOdbcTest::ExecDirect(const std::string& sql) {
  std::u16string text = U(sql);
  return SQLExecDirectW(FStmt, text.data(), SQL_NTS);
}

SQLRETURN LiveOdbcTest::Prepare(const std::string& sql) {
  std::u16string text = U(sql);
  return SQLPrepareW(FStmt, text.data(), SQL_NTS);
}

void LiveOdbcTest::Run(const std::string& sql) {
  // SQL_SUCCESS_WITH_INFO fails here too, so a statement that raises a warning needs ExecDirect
  // with Ok().
  ASSERT_EQ(ExecDirect(sql), SQL_SUCCESS) << sql << "\n" << D();
  // An open cursor would make the next execution on FStmt fail; closing it keeps the handle for
  // reuse.
  SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
}

}  // namespace ombrix::test
