// Shared by the in-process live tests: the environment class of main.cpp,
// small text helpers, and LiveOdbcTest, the fixture that opens an ODBC 3
// environment, connects to the harness's MariaDB and allocates a statement.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"

namespace ombrix::test {

const TODBCEnvironmentClass& LiveEnvironmentClass();

// UTF-16 application strings and back.
std::u16string U(const std::string& s);
std::string T(const std::u16string& s);
// The TCP sockets of this process connected to a loopback port.
int SocketsToPort(int port);

// An integer passed where ODBC takes a pointer.
inline SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Every diagnostic record of a handle, one "STATE message" line each.
std::string DiagRecords(SQLSMALLINT type, SQLHANDLE h);
// The SQLSTATE of the first record ("" when there is none).
std::string FirstState(SQLSMALLINT type, SQLHANDLE h);

// A connection to the harness's MariaDB through the exported functions. By
// default SetUp opens the environment (ODBC 3, UTF-16 in characters),
// connects with the connection string of the harness plus ExtraKeys() and
// allocates FStmt; a test sets the options in its constructor to do less,
// and TearDown frees what is open.
class LiveOdbcTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // ---- options
  // Whether SetUp connects FDbc to the harness's database, and whether it
  // then allocates FStmt.
  bool FConnectOnSetUp = true;
  bool FStatementOnSetUp = true;
  // Keys appended to the connection string (each starting with ";").
  virtual std::string ExtraKeys() { return ""; }

  // Whether SetUp went through (not skipped, no fatal failure): a derived
  // SetUp returns at once when not.
  bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }
  // The environment, FDbc connected to the database (with ExtraKeys()) and
  // FStmt, as SetUp makes them.
  void OpenConnection();
  // The environment alone: ODBC 3, the application's wide characters 2
  // (UTF-16) or 4 (UCS-4) bytes.
  void OpenEnvironment(unsigned width = 2);
  void Width(unsigned unit);
  // The connection string of the harness's server.
  std::string ConnectionString(const std::string& database, const std::string& user,
                               const std::string& password, const std::string& extraKeys = "") const;
  std::string ConnectionString(const std::string& extraKeys = "") const;
  // Connects FDbc (allocated when needed) to a database of the server.
  void Connect(const std::string& database);

  TODBCEnvironment& Env();
  TODBCMySQLConnection& Conn();
  // Whether the connection passes texts as wide characters (Use Unicode).
  bool WideText();
  // Connects FDbc (a fresh handle); the return code, with the diagnostics.
  SQLRETURN TryConnect(const std::string& text, std::string& diag);
  static bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
  // Reads rows 1..rows of size bytes each (the row number as "%08d" at both
  // ends, 'x' between) through a new statement of FDbc, checking every row.
  void ExpectLargeResult(int rows, int size);
  // Statements and queries on the connection's own session.
  void Exec(const std::string& sql);
  // One value of the server as text ("NULL" for NULL): as ANSI text, or
  // through UTF-16.
  std::string ServerValue(const std::string& sql);
  std::string Value(const std::string& sql);

  // FStmt's diagnostics and state; SQL run on FStmt.
  std::string D() { return DiagRecords(SQL_HANDLE_STMT, FStmt); }
  std::string State() { return FirstState(SQL_HANDLE_STMT, FStmt); }
  SQLRETURN ExecDirect(const std::string& sql);
  SQLRETURN Prepare(const std::string& sql);
  // Runs sql on FStmt, which must succeed, and closes its cursor.
  void Run(const std::string& sql);

  MariaDbServer FDb;
  SQLHANDLE FEnv = nullptr, FDbc = nullptr, FStmt = nullptr;
  unsigned FUnit = 2;
};

}  // namespace ombrix::test
