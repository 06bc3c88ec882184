// This driver beside MariaDB Connector/ODBC (Debian's odbc-mariadb) on one
// throwaway server, with the same C types on both sides, under unixODBC and
// iODBC: full fetch with bound rowsets of 1 and 100 rows, SQLGetData row by
// row, prepared point queries and connects. Every figure is printed as this
// driver's rate against the peer's, with the peak memory of both.
//
//   build/bench/bench_odbcpeer [rows [repeats [points [connects]]]]
//       rows      rows of the fetched table (default 300000)
//       repeats   interleaved runs per figure, the median is shown (default 3)
//       points    prepared point queries per run (default 10000)
//       connects  connects per run (default 300)
//   OMBRIX_BENCH_MARIADB_ENV=/tmp/mariadb.env   a running server (scripts/mariadb.sh)
//   OMBRIX_BENCH_DM=unixodbc|iodbc              one driver manager only
//   OMBRIX_BENCH_ONLY=fetch1,fetch100,getdata,point,connect,insert1,arraycol,arrayrow,update,bulkadd,putdata,bigparam
//                               some workloads only (the writes: one prepared
//                               INSERT per row, arrays of 1,000 sets
//                               column-wise and row-wise, UPDATE arrays,
//                               SQLBulkOperations(SQL_ADD), a 10 MiB LONGBLOB
//                               per row through SQLPutData, a 16 MiB LONGBLOB
//                               parameter per row)
//   OMBRIX_BENCH_ONLY=execputdata,exectext,execbound,getpieces,getbytes,static,static5,maxrows
//                               run only when named: one long value on
//                               SQLExecDirect (SQLPutData into a LONGBLOB, a
//                               utf8mb4 LONGTEXT as SQL_C_WCHAR, bound whole;
//                               OMBRIX_BENCH_LONG_MIB, default 256), SQLGetData
//                               in 256-byte pieces (OMBRIX_BENCH_GET_MIB,
//                               default 64) and 1-byte pieces
//                               (OMBRIX_BENCH_GETBYTES_MIB, default 4), the
//                               bench table through a static cursor (all rows;
//                               five columns of at most 300,000), and
//                               SQL_ATTR_MAX_ROWS 10 on a cross join
//                               (OMBRIX_BENCH_CROSS rows, default 20,000,000;
//                               OMBRIX_BENCH_MAXROWS_RUNS, default 10)
//   OMBRIX_BENCH_ONLY=columns20,tables2000,tablesname2000,staticback,staticback300000,staticaddback300000,static1
//                               run only when named: SQLColumns and SQLTables
//                               over a database of N tables of ten columns
//                               (bench_cat_N, made once; every row fetched;
//                               OMBRIX_BENCH_CATALOG_CALLS calls, default 3;
//                               tablesnameN: the database by its plain name,
//                               bench\_cat\_N, not a pattern),
//                               the bench table (or its first N rows) through
//                               a static cursor read to its end and scrolled
//                               back with SQL_FETCH_PRIOR (the resident memory
//                               after SQLCloseCursor as rss_closed_mb), and
//                               one-row SELECTs on a static cursor
//                               (OMBRIX_BENCH_STATIC1_RUNS, default 3,000)
//   OMBRIX_BENCH_ONLY=getlongfwd,getlongstatic
//                               run only when named: a LONGBLOB or LONGTEXT of
//                               OMBRIX_BENCH_GET_MIB MiB (default 64) read on a
//                               forward-only and on a static cursor, as
//                               OMBRIX_BENCH_LONG_READ says (binary, binpieces,
//                               char, charpieces, wchar, wcharpieces, bound)
//   OMBRIX_BENCH_ONLY=getconv,getconv8,exectextbound
//                               run only when named: a utf8mb4 LONGTEXT of
//                               OMBRIX_BENCH_GET_MIB MiB (default 64) read with
//                               SQLGetData in 4 KiB pieces as SQL_C_WCHAR and as
//                               SQL_C_CHAR of an ISO-8859-1 locale, and the
//                               exectext value bound whole
//   OMBRIX_BENCH_MODES=native,char,ansi,ansinative   some binding modes only
//   OMBRIX_BENCH_CALLGRIND=1    each run once under valgrind --tool=callgrind:
//                               instructions of the whole child process instead of time
//   OMBRIX_BENCH_CALLGRIND_OUT=DIR  keep each child's profile there (callgrind.PID)
//   OMBRIX_BENCH_SPLIT=1        each child's user and system CPU, minor page
//                               faults and context switches on stderr
//   OMBRIX_BENCH_DRIVER, OMBRIX_BENCH_PEER_DRIVER, OMBRIX_BENCH_PEER_SHIM  other libraries
//   OMBRIX_BENCH_BEFORE_DRIVER  a build of this driver from before a change,
//                               run as a third side, a line per side
//
// The binding modes: "native" binds every column to its own C type through
// the wide API (text as SQL_C_WCHAR, DATETIME as SQL_C_TYPE_TIMESTAMP, BLOB as
// SQL_C_BINARY); "char" binds every column as SQL_C_CHAR through the wide
// API; "ansi" binds every column as SQL_C_CHAR through the ANSI API;
// "ansinative" binds every column to its own C type through the ANSI API,
// text as SQL_C_CHAR. Under iODBC the peer is loaded through an ANSI-only
// front (bench/odbcpeer/ansi), as it cannot take iODBC's 4-byte wide
// characters; its "native" mode is skipped there, as the peer writes 2-byte
// characters into SQL_C_WCHAR buffers.
//
// A point query fetches until SQL_NO_DATA, as applications read a result.
// The data sources are written with blanks around "=" ("Server = host"), as
// many odbc.ini files are.
//
// Each run is a child process of its own (this program started again with
// --child), so that its peak memory (wait4's ru_maxrss) and its instruction
// count are its own. The driver manager is loaded with dlopen, so that one
// program runs under both. Each child checks the rows it got (count and the
// sum of the key column), or the values it wrote (on the server: every
// column, or a long value's LENGTH and CRC32).
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../BenchServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using ombrix_bench::Server;

constexpr int kColumns = 8;
const char* const kSelect = "SELECT id, big, dbl, dbl_long, dec_v, txt, ts, blb FROM bench_peer";

// ---------------------------------------------------------------- child side

struct Api {
  int WideBytes = 2;
  SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*SetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*Disconnect)(SQLHDBC) = nullptr;
  SQLRETURN (*BindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*BindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                             SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*Fetch)(SQLHSTMT) = nullptr;
  SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*Execute)(SQLHSTMT) = nullptr;
  SQLRETURN (*ParamData)(SQLHSTMT, SQLPOINTER*) = nullptr;
  SQLRETURN (*PutData)(SQLHSTMT, SQLPOINTER, SQLLEN) = nullptr;
  SQLRETURN (*BulkOperations)(SQLHSTMT, SQLSMALLINT) = nullptr;
  SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*GetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                          SQLSMALLINT*) = nullptr;
  // Text functions, ANSI and wide (the text argument as bytes of the width).
  SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, void*, SQLSMALLINT, void*, SQLSMALLINT, SQLSMALLINT*,
                             SQLUSMALLINT) = nullptr;
  SQLRETURN (*DriverConnectW)(SQLHDBC, SQLHWND, void*, SQLSMALLINT, void*, SQLSMALLINT, SQLSMALLINT*,
                              SQLUSMALLINT) = nullptr;
  SQLRETURN (*ExecDirect)(SQLHSTMT, void*, SQLINTEGER) = nullptr;
  SQLRETURN (*ExecDirectW)(SQLHSTMT, void*, SQLINTEGER) = nullptr;
  SQLRETURN (*Prepare)(SQLHSTMT, void*, SQLINTEGER) = nullptr;
  SQLRETURN (*PrepareW)(SQLHSTMT, void*, SQLINTEGER) = nullptr;
  SQLRETURN (*FetchScroll)(SQLHSTMT, SQLSMALLINT, SQLLEN) = nullptr;
  SQLRETURN (*CloseCursor)(SQLHSTMT) = nullptr;
  // Catalog functions: names as bytes of the API's width.
  SQLRETURN (*Tables)(SQLHSTMT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*,
                      SQLSMALLINT) = nullptr;
  SQLRETURN (*TablesW)(SQLHSTMT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*,
                       SQLSMALLINT) = nullptr;
  SQLRETURN (*Columns)(SQLHSTMT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*,
                       SQLSMALLINT) = nullptr;
  SQLRETURN (*ColumnsW)(SQLHSTMT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*, SQLSMALLINT, void*,
                        SQLSMALLINT) = nullptr;
};

template <typename F>
void Bind(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn) {
    std::fprintf(stderr, "  %s missing in the driver manager\n", name);
    _exit(1);
  }
}

Api LoadManager(const std::string& dm) {
  Api a;
  const bool iodbc = dm == "iodbc";
  a.WideBytes = iodbc ? 4 : 2;
  void* lib = dlopen(iodbc ? "libiodbc.so.2" : "libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "  cannot load the driver manager: %s\n", dlerror());
    _exit(1);
  }
  Bind(lib, a.AllocHandle, "SQLAllocHandle");
  Bind(lib, a.FreeHandle, "SQLFreeHandle");
  Bind(lib, a.SetEnvAttr, "SQLSetEnvAttr");
  Bind(lib, a.SetStmtAttr, "SQLSetStmtAttr");
  Bind(lib, a.Disconnect, "SQLDisconnect");
  Bind(lib, a.BindCol, "SQLBindCol");
  Bind(lib, a.BindParameter, "SQLBindParameter");
  Bind(lib, a.Fetch, "SQLFetch");
  Bind(lib, a.GetData, "SQLGetData");
  Bind(lib, a.Execute, "SQLExecute");
  Bind(lib, a.ParamData, "SQLParamData");
  Bind(lib, a.PutData, "SQLPutData");
  Bind(lib, a.BulkOperations, "SQLBulkOperations");
  Bind(lib, a.FreeStmt, "SQLFreeStmt");
  Bind(lib, a.GetDiagRec, "SQLGetDiagRec");
  Bind(lib, a.DriverConnect, "SQLDriverConnect");
  Bind(lib, a.DriverConnectW, "SQLDriverConnectW");
  Bind(lib, a.ExecDirect, "SQLExecDirect");
  Bind(lib, a.ExecDirectW, "SQLExecDirectW");
  Bind(lib, a.Prepare, "SQLPrepare");
  Bind(lib, a.PrepareW, "SQLPrepareW");
  Bind(lib, a.FetchScroll, "SQLFetchScroll");
  Bind(lib, a.CloseCursor, "SQLCloseCursor");
  Bind(lib, a.Tables, "SQLTables");
  Bind(lib, a.TablesW, "SQLTablesW");
  Bind(lib, a.Columns, "SQLColumns");
  Bind(lib, a.ColumnsW, "SQLColumnsW");
  return a;
}

// ASCII text in the API's form: bytes, or wide characters of the manager's width.
std::vector<uint8_t> Text(const std::string& s, bool wide, int width) {
  std::vector<uint8_t> out;
  int unit = wide ? width : 1;
  out.assign((s.size() + 1) * static_cast<size_t>(unit), 0);
  for (size_t i = 0; i < s.size(); ++i) out[i * static_cast<size_t>(unit)] = static_cast<uint8_t>(s[i]);
  return out;
}

struct Child {
  Api A;
  bool Wide = true;  // the wide API for text arguments
  bool Native = false;
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  SQLHSTMT St = SQL_NULL_HSTMT;

  [[noreturn]] void Fail(const char* what, SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[8] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    A.GetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
    std::fprintf(stderr, "  %s failed: %s %s\n", what, reinterpret_cast<char*>(state),
                 reinterpret_cast<char*>(text));
    std::fflush(stderr);
    _exit(1);
  }

  void Connect(const std::string& connstr) {
    if (!SQL_SUCCEEDED(A.AllocHandle(SQL_HANDLE_DBC, Env, &Dbc))) Fail("SQLAllocHandle(DBC)", SQL_HANDLE_ENV, Env);
    std::vector<uint8_t> cs = Text(connstr, Wide, A.WideBytes);
    SQLRETURN r = Wide ? A.DriverConnectW(Dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)
                       : A.DriverConnect(Dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) Fail("SQLDriverConnect", SQL_HANDLE_DBC, Dbc);
  }
  void Disconnect() {
    A.Disconnect(Dbc);
    A.FreeHandle(SQL_HANDLE_DBC, Dbc);
    Dbc = SQL_NULL_HDBC;
  }
  void ExecDirect(const std::string& sql) {
    std::vector<uint8_t> q = Text(sql, Wide, A.WideBytes);
    SQLRETURN r = Wide ? A.ExecDirectW(St, q.data(), SQL_NTS) : A.ExecDirect(St, q.data(), SQL_NTS);
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) Fail(sql.c_str(), SQL_HANDLE_STMT, St);
  }
  void Prepare(const std::string& sql) {
    std::vector<uint8_t> q = Text(sql, Wide, A.WideBytes);
    SQLRETURN r = Wide ? A.PrepareW(St, q.data(), SQL_NTS) : A.Prepare(St, q.data(), SQL_NTS);
    if (!SQL_SUCCEEDED(r)) Fail("SQLPrepare", SQL_HANDLE_STMT, St);
  }
};

// The bound buffers of the columns for a rowset, column-wise.
struct Columns {
  SQLSMALLINT Type[kColumns];
  SQLLEN Size[kColumns];
  std::vector<uint8_t> Data[kColumns];
  std::vector<SQLLEN> Ind[kColumns];
  size_t Rows = 1;

  // Native types with text as SQL_C_WCHAR (textBytes: the manager's wide
  // character) or as SQL_C_CHAR (textBytes 1).
  Columns(bool native, int textBytes, size_t rows) : Rows(rows) {
    const SQLSMALLINT text = textBytes == 1 ? SQL_C_CHAR : SQL_C_WCHAR;
    if (native) {
      const SQLSMALLINT t[kColumns] = {SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_DOUBLE,         SQL_C_DOUBLE,
                                       text,        text,          SQL_C_TYPE_TIMESTAMP, SQL_C_BINARY};
      const SQLLEN s[kColumns] = {4, 8, 8, 8, 32L * textBytes, 65L * textBytes, sizeof(SQL_TIMESTAMP_STRUCT), 64};
      std::copy(t, t + kColumns, Type);
      std::copy(s, s + kColumns, Size);
    } else {
      const SQLLEN s[kColumns] = {16, 24, 40, 40, 32, 65, 32, 64};
      std::fill(Type, Type + kColumns, static_cast<SQLSMALLINT>(SQL_C_CHAR));
      std::copy(s, s + kColumns, Size);
    }
    for (int c = 0; c < kColumns; ++c) {
      Data[c].assign(static_cast<size_t>(Size[c]) * rows, 0);
      Ind[c].assign(rows, 0);
    }
  }
  void BindAll(Child& ch) {
    for (int c = 0; c < kColumns; ++c)
      if (!SQL_SUCCEEDED(ch.A.BindCol(ch.St, static_cast<SQLUSMALLINT>(c + 1), Type[c], Data[c].data(), Size[c],
                                       Ind[c].data())))
        ch.Fail("SQLBindCol", SQL_HANDLE_STMT, ch.St);
  }
  long long Id(size_t row) const {
    const uint8_t* p = Data[0].data() + static_cast<size_t>(Size[0]) * row;
    if (Type[0] == SQL_C_SLONG) {
      SQLINTEGER v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    return std::atoll(reinterpret_cast<const char*>(p));
  }
  void SetId(size_t row, long long id) {
    uint8_t* p = Data[0].data() + static_cast<size_t>(Size[0]) * row;
    if (Type[0] == SQL_C_SLONG) {
      const auto v = static_cast<SQLINTEGER>(id);
      std::memcpy(p, &v, sizeof v);
    } else {
      Ind[0][row] = std::snprintf(reinterpret_cast<char*>(p), static_cast<size_t>(Size[0]), "%lld", id);
    }
  }
};

// ---- writes: 6 columns of mixed types, every value checked on the server

constexpr long kArray = 1000;  // parameter sets of one execute

// One set of the written row, bound row-wise (and copied into the column
// arrays for column-wise binding).
struct WriteRow {
  SQLINTEGER Id;
  SQLLEN IdInd;
  SQLBIGINT Big;
  SQLLEN BigInd;
  double Dbl;
  SQLLEN DblInd;
  SQLCHAR Dec[16];
  SQLLEN DecLen;
  SQLCHAR Txt[51];
  SQLLEN TxtLen;
  SQL_TIMESTAMP_STRUCT Ts;
  SQLLEN TsInd;
};

void FillRow(WriteRow& r, long id, bool update) {
  r.Id = static_cast<SQLINTEGER>(id);
  r.Big = static_cast<SQLBIGINT>(id) * 1000003;
  r.Dbl = static_cast<double>(id) / 4;
  r.DecLen = std::snprintf(reinterpret_cast<char*>(r.Dec), sizeof r.Dec, "%ld.%02ld", id / 100, id % 100);
  r.TxtLen = std::snprintf(reinterpret_cast<char*>(r.Txt), sizeof r.Txt, "%s %ld", update ? "updated" : "row", id);
  r.Ts = SQL_TIMESTAMP_STRUCT{2024, 1, static_cast<SQLUSMALLINT>(1 + id % 28), static_cast<SQLUSMALLINT>(id % 24),
                              static_cast<SQLUSMALLINT>(id % 60), static_cast<SQLUSMALLINT>(id % 60), 0};
  r.IdInd = r.BigInd = r.DblInd = r.TsInd = 0;
}

long long QueryNumber(Child& ch, const std::string& sql) {
  SQLBIGINT v = 0;
  SQLLEN ind = 0;
  ch.ExecDirect(sql);
  ch.A.BindCol(ch.St, 1, SQL_C_SBIGINT, &v, 0, &ind);
  if (!SQL_SUCCEEDED(ch.A.Fetch(ch.St))) ch.Fail(sql.c_str(), SQL_HANDLE_STMT, ch.St);
  ch.A.FreeStmt(ch.St, SQL_CLOSE);
  ch.A.FreeStmt(ch.St, SQL_UNBIND);
  return ind == SQL_NULL_DATA ? 0 : v;
}

// The statements the server counted for this session (INSERT and UPDATE)
// and the questions it was asked.
long long Statements(Child& ch) {
  return QueryNumber(ch, "SELECT SUM(VARIABLE_VALUE) FROM information_schema.SESSION_STATUS WHERE "
                         "VARIABLE_NAME IN ('COM_INSERT', 'COM_UPDATE')");
}

// Checks every written value on the server, as it computes them from the
// id; the rows that hold them.
long long RightRows(Child& ch, bool update) {
  return QueryNumber(
      ch, std::string("SELECT COUNT(*) FROM bench_write WHERE big = id * 1000003 AND dbl = id / 4e0 AND "
                      "dec_v = id / 100 AND txt = CONCAT('") + (update ? "updated" : "row") +
              " ', id) AND ts = TIMESTAMP('2024-01-01') + INTERVAL (id % 28) DAY + INTERVAL (id % 24) HOUR + "
              "INTERVAL (id % 60) MINUTE + INTERVAL (id % 60) SECOND");
}

void EndWrite(Child& ch) {
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
}

// The end of a write run through the statement writer: count rows were
// written, right of them hold what was sent. Prints "seconds checksum
// statements".
int EndCheckedWrite(Child& ch, SQLHSTMT writer, const std::string& work, long count, long long right,
                    double seconds, long long statements, const char* what) {
  if (right != count) {
    std::fprintf(stderr, "  %s: %lld of %ld %s\n", work.c_str(), right, count, what);
    return 1;
  }
  ch.A.FreeHandle(SQL_HANDLE_STMT, writer);
  EndWrite(ch);
  std::printf("%.6f %lld %lld\n", seconds, right, statements);
  return 0;
}

// SQLBulkOperations(SQL_ADD) of rowsets of kArray rows into bench_write
// (which holds one row that the check leaves out, so that the cursor has a
// rowset).
int RunBulkAdd(Child& ch, long count) {
  ch.ExecDirect("INSERT INTO bench_write VALUES (0, 0, 0, 0, 'first', '2000-01-01')");
  SQLHSTMT cursor = ch.St;
  ch.A.SetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  ch.A.SetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
  ch.ExecDirect("SELECT id, big, dbl, dec_v, txt, ts FROM bench_write");
  ch.A.SetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0);
  std::vector<WriteRow> rows(static_cast<size_t>(kArray));
  std::vector<SQLUSMALLINT> statuses(static_cast<size_t>(kArray));
  ch.A.SetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
  ch.A.SetStmtAttr(cursor, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(WriteRow)), 0);
  WriteRow& r0 = rows[0];
  SQLUSMALLINT n = 1;
  auto bind = [&](SQLSMALLINT ctype, void* data, SQLLEN len, SQLLEN* ind) {
    if (!SQL_SUCCEEDED(ch.A.BindCol(cursor, n++, ctype, data, len, ind))) ch.Fail("SQLBindCol", SQL_HANDLE_STMT, cursor);
  };
  bind(SQL_C_SLONG, &r0.Id, 0, &r0.IdInd);
  bind(SQL_C_SBIGINT, &r0.Big, 0, &r0.BigInd);
  bind(SQL_C_DOUBLE, &r0.Dbl, 0, &r0.DblInd);
  bind(SQL_C_CHAR, r0.Dec, sizeof r0.Dec, &r0.DecLen);
  bind(SQL_C_CHAR, r0.Txt, sizeof r0.Txt, &r0.TxtLen);
  bind(SQL_C_TYPE_TIMESTAMP, &r0.Ts, 0, &r0.TsInd);
  if (!SQL_SUCCEEDED(ch.A.Fetch(cursor))) ch.Fail("SQLFetch", SQL_HANDLE_STMT, cursor);
  ch.A.AllocHandle(SQL_HANDLE_STMT, ch.Dbc, &ch.St);
  const long long before = Statements(ch);
  auto t0 = Clock::now();
  for (long first = 1; first <= count; first += kArray) {
    const long m = std::min(kArray, count - first + 1);
    if (m != kArray) ch.A.SetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m), 0);
    for (long k = 0; k < m; ++k) FillRow(rows[static_cast<size_t>(k)], first + k, false);
    if (ch.A.BulkOperations(cursor, SQL_ADD) != SQL_SUCCESS) ch.Fail("SQLBulkOperations", SQL_HANDLE_STMT, cursor);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long statements = Statements(ch) - before;
  const long long right = RightRows(ch, false);
  if (right != count) {
    std::fprintf(stderr, "  bulkadd: %lld of %ld rows hold the values written (%lld rows stored, %lld statements; the last "
                 "rowset's first row status %d)\n",
                 right, count, QueryNumber(ch, "SELECT COUNT(*) - 1 FROM bench_write"), statements,
                 static_cast<int>(statuses[0]));
    return 1;
  }
  ch.A.FreeHandle(SQL_HANDLE_STMT, cursor);
  EndWrite(ch);
  std::printf("%.6f %lld %lld\n", seconds, right, statements);
  return 0;
}

// insert1: one prepared INSERT executed per row; arraycol, arrayrow: arrays
// of kArray sets bound column-wise or row-wise; update: UPDATE ... WHERE
// id = ? with column-wise arrays; bulkadd: SQLBulkOperations(SQL_ADD) of
// rowsets of kArray rows bound column-wise on a static cursor. Prints
// "seconds checksum statements".
int RunWrite(Child& ch, const std::string& work, long count) {
  const bool update = work == "update";
  ch.ExecDirect("DROP TABLE IF EXISTS bench_write");
  ch.ExecDirect("CREATE TABLE bench_write (id INT PRIMARY KEY, big BIGINT, dbl DOUBLE, dec_v DECIMAL(12,2), "
                "txt VARCHAR(50), ts DATETIME)");
  if (work == "bulkadd") return RunBulkAdd(ch, count);
  if (update)
    ch.ExecDirect("INSERT INTO bench_write SELECT seq, 0, 0, 0, 'x', NOW() FROM seq_1_to_" + std::to_string(count));
  const long sets = work == "insert1" ? 1 : kArray;
  std::vector<WriteRow> rows(static_cast<size_t>(sets));
  // Column-wise arrays, one per column.
  std::vector<SQLINTEGER> ids(rows.size());
  std::vector<SQLBIGINT> bigs(rows.size());
  std::vector<double> dbls(rows.size());
  std::vector<SQLCHAR> decs(rows.size() * 16), txts(rows.size() * 51);
  std::vector<SQL_TIMESTAMP_STRUCT> tss(rows.size());
  std::vector<SQLLEN> zero(rows.size(), 0), decLens(rows.size()), txtLens(rows.size());
  const bool rowwise = work == "arrayrow" || work == "insert1";
  ch.Prepare(update ? "UPDATE bench_write SET big = ?, dbl = ?, dec_v = ?, txt = ?, ts = ? WHERE id = ?"
                    : "INSERT INTO bench_write (id, big, dbl, dec_v, txt, ts) VALUES (?, ?, ?, ?, ?, ?)");
  SQLUSMALLINT n = 1;
  auto bind = [&](SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size, SQLSMALLINT digits, void* data, SQLLEN len,
                  SQLLEN* ind) {
    if (!SQL_SUCCEEDED(ch.A.BindParameter(ch.St, n++, SQL_PARAM_INPUT, ctype, sqltype, size, digits, data, len, ind)))
      ch.Fail("SQLBindParameter", SQL_HANDLE_STMT, ch.St);
  };
  WriteRow& r0 = rows[0];
  if (sets > 1) {
    ch.A.SetStmtAttr(ch.St, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
    if (rowwise) ch.A.SetStmtAttr(ch.St, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(WriteRow)), 0);
  }
  if (!update) {
    if (rowwise) bind(SQL_C_SLONG, SQL_INTEGER, 10, 0, &r0.Id, 0, &r0.IdInd);
    else bind(SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, zero.data());
  }
  if (rowwise) {
    bind(SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &r0.Big, 0, &r0.BigInd);
    bind(SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &r0.Dbl, 0, &r0.DblInd);
    bind(SQL_C_CHAR, SQL_DECIMAL, 12, 2, r0.Dec, sizeof r0.Dec, &r0.DecLen);
    bind(SQL_C_CHAR, SQL_VARCHAR, 50, 0, r0.Txt, sizeof r0.Txt, &r0.TxtLen);
    bind(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &r0.Ts, 0, &r0.TsInd);
  } else {
    bind(SQL_C_SBIGINT, SQL_BIGINT, 19, 0, bigs.data(), 0, zero.data());
    bind(SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, dbls.data(), 0, zero.data());
    bind(SQL_C_CHAR, SQL_DECIMAL, 12, 2, decs.data(), 16, decLens.data());
    bind(SQL_C_CHAR, SQL_VARCHAR, 50, 0, txts.data(), 51, txtLens.data());
    bind(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, tss.data(), 0, zero.data());
  }
  if (update) bind(SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, zero.data());
  SQLHSTMT writer = ch.St;
  ch.A.AllocHandle(SQL_HANDLE_STMT, ch.Dbc, &ch.St);
  const long long before = Statements(ch);
  auto t0 = Clock::now();
  for (long first = 1; first <= count; first += sets) {
    const long m = std::min(sets, count - first + 1);
    if (m != sets) ch.A.SetStmtAttr(writer, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(m), 0);
    for (long k = 0; k < m; ++k) {
      WriteRow& r = rows[static_cast<size_t>(k)];
      FillRow(r, first + k, update);
      if (!rowwise) {
        const auto i = static_cast<size_t>(k);
        ids[i] = r.Id;
        bigs[i] = r.Big;
        dbls[i] = r.Dbl;
        std::memcpy(&decs[i * 16], r.Dec, 16);
        decLens[i] = r.DecLen;
        std::memcpy(&txts[i * 51], r.Txt, 51);
        txtLens[i] = r.TxtLen;
        tss[i] = r.Ts;
      }
    }
    if (!SQL_SUCCEEDED(ch.A.Execute(writer))) ch.Fail("SQLExecute", SQL_HANDLE_STMT, writer);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long statements = Statements(ch) - before;
  // Every value on the server, as the server computes it from the id.
  const long long right = RightRows(ch, update);
  return EndCheckedWrite(ch, writer, work, count, right, seconds, statements, "rows hold the values written");
}

// putdata: a 10 MiB LONGBLOB sent with SQLPutData in 64 KiB pieces per row;
// bigparam: a 16 MiB LONGBLOB bound whole per row. The value repeats the 256
// byte values, so that every byte the text of a statement escapes occurs;
// the server compares each stored value with the same value built by
// itself. Prints "seconds checksum statements".
int RunLong(Child& ch, const std::string& work, long count) {
  const bool pieces = work == "putdata";
  const size_t blocks = pieces ? 40960 : 65536;
  const size_t size = blocks * 256;
  const size_t piece = 65536;
  std::vector<uint8_t> value(size);
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i);
  ch.ExecDirect("DROP TABLE IF EXISTS bench_long");
  ch.ExecDirect("CREATE TABLE bench_long (id INT PRIMARY KEY, b LONGBLOB)");
  ch.Prepare("INSERT INTO bench_long (id, b) VALUES (?, ?)");
  SQLINTEGER id = 0;
  SQLLEN idInd = 0;
  SQLLEN valueInd = pieces ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size)) : static_cast<SQLLEN>(size);
  if (!SQL_SUCCEEDED(ch.A.BindParameter(ch.St, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &idInd)) ||
      !SQL_SUCCEEDED(ch.A.BindParameter(ch.St, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size, 0,
                                        pieces ? reinterpret_cast<SQLPOINTER>(2) : value.data(),
                                        static_cast<SQLLEN>(size), &valueInd)))
    ch.Fail("SQLBindParameter", SQL_HANDLE_STMT, ch.St);
  SQLHSTMT writer = ch.St;
  ch.A.AllocHandle(SQL_HANDLE_STMT, ch.Dbc, &ch.St);
  const long long before = Statements(ch);
  auto t0 = Clock::now();
  for (long i = 1; i <= count; ++i) {
    id = static_cast<SQLINTEGER>(i);
    SQLRETURN r = ch.A.Execute(writer);
    if (pieces) {
      if (r != SQL_NEED_DATA) ch.Fail("SQLExecute (data at execution)", SQL_HANDLE_STMT, writer);
      SQLPOINTER token = nullptr;
      r = ch.A.ParamData(writer, &token);
      if (r != SQL_NEED_DATA) ch.Fail("SQLParamData", SQL_HANDLE_STMT, writer);
      for (size_t at = 0; at < size; at += piece)
        if (!SQL_SUCCEEDED(ch.A.PutData(writer, value.data() + at, static_cast<SQLLEN>(std::min(piece, size - at)))))
          ch.Fail("SQLPutData", SQL_HANDLE_STMT, writer);
      r = ch.A.ParamData(writer, &token);
    }
    if (!SQL_SUCCEEDED(r)) ch.Fail(pieces ? "SQLParamData" : "SQLExecute", SQL_HANDLE_STMT, writer);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long statements = Statements(ch) - before;
  std::string block;
  static const char* hex = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) block += {hex[b >> 4], hex[b & 15]};
  const long long right = QueryNumber(ch, "SELECT COUNT(*) FROM bench_long WHERE b = REPEAT(UNHEX('" + block +
                                              "'), " + std::to_string(blocks) + ")");
  return EndCheckedWrite(ch, writer, work, count, right, seconds, statements, "values stored as sent");
}

// ---- long values, pieces, static cursors, the row limit

// CRC-32 as the server's CRC32() computes it (the reflected polynomial
// 0xEDB88320), over a value made of repeats of one block.
uint32_t Crc32Update(uint32_t crc, const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

// A long value of a workload's own: "len crc" of what the server stored for
// id 1, against what was sent; prints the extra figures of the run.
int CheckLongValue(Child& ch, const std::string& table, const std::string& column, long long length, uint32_t crc) {
  const long long stored = QueryNumber(ch, "SELECT LENGTH(" + column + ") FROM " + table + " WHERE id = 1");
  const long long storedCrc = QueryNumber(ch, "SELECT CRC32(" + column + ") FROM " + table + " WHERE id = 1");
  if (stored != length || storedCrc != static_cast<long long>(crc)) {
    std::fprintf(stderr, "  the server holds %lld bytes of CRC32 %lld; sent %lld bytes of CRC32 %u\n", stored, storedCrc,
                 length, crc);
    return 1;
  }
  return 0;
}

// execputdata: SQLExecDirect("INSERT ... VALUES (?, ?)") with a LONGBLOB of
// OMBRIX_BENCH_LONG_MIB MiB (default 256) sent by SQLPutData in 64 KiB
// pieces; exectext: the same into a utf8mb4 LONGTEXT as SQL_C_WCHAR (the
// UTF-8 size about the same, pieces of about 64 KiB of UTF-8); execbound:
// the LONGBLOB bound whole; exectextbound: the SQL_C_WCHAR text bound whole. The pieces repeat one block made by the
// application as it goes (so the application itself holds 64 KiB, or the
// whole value when bound); the block holds every byte value (the blob) or
// ASCII, quotes, backslashes, 2-, 3- and 4-byte characters (the text). The
// server's LENGTH and CRC32 of the stored value must be the client's.
int RunExecLong(Child& ch, const std::string& work) {
  const bool text = work == "exectext" || work == "exectextbound";
  const bool bound = work == "execbound" || work == "exectextbound";
  const long mib = EnvNumber("OMBRIX_BENCH_LONG_MIB", 256);
  std::vector<uint8_t> block;   // one piece in the C type's bytes
  std::vector<uint8_t> stored;  // the same piece as the server stores it
  if (text) {
    // One cycle: "a'é\€😀" is 12 bytes of UTF-8; 5461 cycles are 65,532 bytes.
    const uint32_t cycle[] = {'a', '\'', 0xE9, '\\', 0x20AC, 0x1F600};
    for (int c = 0; c < 5461; ++c)
      for (uint32_t cp : cycle) {
        if (ch.A.WideBytes == 4) {
          for (int k = 0; k < 4; ++k) block.push_back(static_cast<uint8_t>(cp >> (8 * k)));
        } else if (cp >= 0x10000) {
          const uint32_t v = cp - 0x10000;
          const uint16_t hi = static_cast<uint16_t>(0xD800 + (v >> 10)), lo = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
          for (uint16_t u : {hi, lo}) {
            block.push_back(static_cast<uint8_t>(u));
            block.push_back(static_cast<uint8_t>(u >> 8));
          }
        } else {
          block.push_back(static_cast<uint8_t>(cp));
          block.push_back(static_cast<uint8_t>(cp >> 8));
        }
        if (cp < 0x80) {
          stored.push_back(static_cast<uint8_t>(cp));
        } else if (cp < 0x800) {
          stored.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
          stored.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          stored.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
          stored.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
          stored.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        } else {
          stored.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
          stored.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
          stored.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
          stored.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
        }
      }
  } else {
    // Every byte value, in an order of its own (an odd step through 0..255).
    block.resize(65536);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>((i * 167 + i / 256) & 0xFF);
    stored = block;
  }
  const long pieces = std::max(1L, mib * 1048576L / static_cast<long>(stored.size()));
  const long long length = static_cast<long long>(pieces) * static_cast<long long>(stored.size());
  const long long cLength = static_cast<long long>(pieces) * static_cast<long long>(block.size());
  uint32_t crc = 0;
  for (long i = 0; i < pieces; ++i) crc = Crc32Update(crc, stored.data(), stored.size());
  std::vector<uint8_t> whole;
  if (bound) {
    whole.resize(static_cast<size_t>(cLength));
    for (long i = 0; i < pieces; ++i) std::memcpy(whole.data() + i * block.size(), block.data(), block.size());
  }
  ch.ExecDirect("DROP TABLE IF EXISTS bench_exec");
  ch.ExecDirect(text ? "CREATE TABLE bench_exec (id INT PRIMARY KEY, v LONGTEXT CHARACTER SET utf8mb4) ENGINE=MyISAM"
                     : "CREATE TABLE bench_exec (id INT PRIMARY KEY, v LONGBLOB) ENGINE=MyISAM");
  SQLINTEGER id = 1;
  SQLLEN idInd = 0;
  SQLLEN valueInd = bound ? static_cast<SQLLEN>(cLength) : SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(cLength));
  const SQLULEN columnSize = text ? static_cast<SQLULEN>(length) : static_cast<SQLULEN>(cLength);
  if (!SQL_SUCCEEDED(ch.A.BindParameter(ch.St, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &idInd)) ||
      !SQL_SUCCEEDED(ch.A.BindParameter(ch.St, 2, SQL_PARAM_INPUT, text ? SQL_C_WCHAR : SQL_C_BINARY,
                                        text ? SQL_WLONGVARCHAR : SQL_LONGVARBINARY, columnSize, 0,
                                        bound ? whole.data() : reinterpret_cast<SQLPOINTER>(2),
                                        static_cast<SQLLEN>(cLength), &valueInd)))
    ch.Fail("SQLBindParameter", SQL_HANDLE_STMT, ch.St);
  const std::string sql = "INSERT INTO bench_exec (id, v) VALUES (?, ?)";
  std::vector<uint8_t> q = Text(sql, ch.Wide, ch.A.WideBytes);
  auto t0 = Clock::now();
  SQLRETURN r = ch.Wide ? ch.A.ExecDirectW(ch.St, q.data(), SQL_NTS) : ch.A.ExecDirect(ch.St, q.data(), SQL_NTS);
  if (!bound) {
    if (r != SQL_NEED_DATA) ch.Fail("SQLExecDirect (data at execution)", SQL_HANDLE_STMT, ch.St);
    SQLPOINTER token = nullptr;
    if (ch.A.ParamData(ch.St, &token) != SQL_NEED_DATA) ch.Fail("SQLParamData", SQL_HANDLE_STMT, ch.St);
    for (long i = 0; i < pieces; ++i)
      if (!SQL_SUCCEEDED(ch.A.PutData(ch.St, block.data(), static_cast<SQLLEN>(block.size()))))
        ch.Fail("SQLPutData", SQL_HANDLE_STMT, ch.St);
    r = ch.A.ParamData(ch.St, &token);
  }
  if (!SQL_SUCCEEDED(r)) ch.Fail(bound ? "SQLExecDirect" : "SQLParamData", SQL_HANDLE_STMT, ch.St);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ch.A.FreeStmt(ch.St, SQL_RESET_PARAMS);
  whole.clear();
  whole.shrink_to_fit();
  if (CheckLongValue(ch, "bench_exec", "v", length, crc) != 0) return 1;
  ch.ExecDirect("DROP TABLE bench_exec");
  EndWrite(ch);
  std::printf("%.6f %lld\nMiB %.1f\n", seconds, length, static_cast<double>(length) / 1048576.0);
  return 0;
}

// The row of a one-row SELECT fetched: the seconds the execute and fetch
// took.
double FetchOneRow(Child& ch, const std::string& sql) {
  auto t0 = Clock::now();
  ch.ExecDirect(sql);
  if (!SQL_SUCCEEDED(ch.A.Fetch(ch.St))) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One SQLGetData call of a pieced read of column 1 into buf, counted:
// false at SQL_NO_DATA.
bool GetPiece(Child& ch, SQLSMALLINT ctype, std::vector<uint8_t>& buf, SQLLEN& ind, long long& calls) {
  const SQLRETURN r = ch.A.GetData(ch.St, 1, ctype, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
  if (r == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(r)) ch.Fail("SQLGetData", SQL_HANDLE_STMT, ch.St);
  ++calls;
  return true;
}

// The end of a pieced read: the table dropped and the figures printed (the
// SQLGetData calls' seconds, the units read, the calls and the fetch).
int EndPieces(Child& ch, const std::string& table, double seconds, long long at, long long calls,
              double fetchSeconds) {
  ch.A.FreeStmt(ch.St, SQL_CLOSE);
  ch.ExecDirect("DROP TABLE " + table);
  EndWrite(ch);
  std::printf("%.6f %lld\nns_call %.1f\ncalls %lld\nfetch_s %.3f\n", seconds, at,
              seconds * 1e9 / static_cast<double>(calls), calls, fetchSeconds);
  return 0;
}

// getpieces: a LONGBLOB of OMBRIX_BENCH_GET_MIB MiB (default 64) read with
// SQLGetData in 256-byte pieces; getbytes: one of OMBRIX_BENCH_GETBYTES_MIB
// (default 4) in 1-byte pieces. The value repeats the bytes 0..255 (made on
// the server); every piece is compared with it. The time is the SQLGetData
// calls' alone (the fetch that brings the row is timed apart).
int RunGetPieces(Child& ch, const std::string& work) {
  const bool bytes = work == "getbytes";
  const long mib = bytes ? EnvNumber("OMBRIX_BENCH_GETBYTES_MIB", 4) : EnvNumber("OMBRIX_BENCH_GET_MIB", 64);
  const size_t piece = bytes ? 1 : 256;
  const long long length = mib * 1048576LL;
  std::string hex256;
  static const char* hex = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) hex256 += {hex[b >> 4], hex[b & 15]};
  ch.ExecDirect("DROP TABLE IF EXISTS bench_get");
  ch.ExecDirect("CREATE TABLE bench_get (id INT PRIMARY KEY, b LONGBLOB) ENGINE=MyISAM");
  ch.ExecDirect("INSERT INTO bench_get VALUES (1, REPEAT(UNHEX('" + hex256 + "'), " + std::to_string(length / 256) + "))");
  uint8_t pattern[512];
  for (int i = 0; i < 512; ++i) pattern[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> buf(piece);
  const double fetchSeconds = FetchOneRow(ch, "SELECT b FROM bench_get WHERE id = 1");
  long long at = 0, calls = 0;
  auto t1 = Clock::now();
  for (SQLLEN ind = 0; GetPiece(ch, SQL_C_BINARY, buf, ind, calls);) {
    const size_t got = ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(piece) ? piece : static_cast<size_t>(ind);
    if (std::memcmp(buf.data(), pattern + (at & 255), got) != 0) {
      std::fprintf(stderr, "  the piece at %lld differs from the value\n", at);
      return 1;
    }
    at += static_cast<long long>(got);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t1).count();
  if (at != length) {
    std::fprintf(stderr, "  read %lld bytes of %lld\n", at, length);
    return 1;
  }
  return EndPieces(ch, "bench_get", seconds, at, calls, fetchSeconds);
}

// getlongfwd, getlongstatic: a long value of OMBRIX_BENCH_GET_MIB MiB
// (default 64, made on the server) read on a forward-only or a static
// cursor (SQL_CURSOR_STATIC: read whole at execution and held as the server
// sent it) as OMBRIX_BENCH_LONG_READ says: binary (a LONGBLOB by SQLGetData
// as SQL_C_BINARY, whole), binpieces (in 4 KiB pieces), char, charpieces,
// wchar, wcharpieces (a utf8mb4 LONGTEXT of ASCII as SQL_C_CHAR or
// SQL_C_WCHAR), bound (the LONGBLOB bound as SQL_C_BINARY). The peak holds
// the application's buffer of the whole value where it reads it whole.
// Every byte or character read is checked; figures: the execute and fetch
// (fetch_s, where a static cursor reads its rows) and the reads (read_s).
int RunGetLong(Child& ch, const std::string& work) {
  const bool isStatic = work == "getlongstatic";
  const std::string read = EnvOr("OMBRIX_BENCH_LONG_READ", "binary");
  const bool text = read.rfind("char", 0) == 0 || read.rfind("wchar", 0) == 0;
  const bool wide = read.rfind("wchar", 0) == 0;
  const bool pieces = read.size() > 6 && read.compare(read.size() - 6, 6, "pieces") == 0;
  const bool bound = read == "bound";
  if (!bound && read != "binary" && read != "binpieces" && !text) {
    std::fprintf(stderr, "  OMBRIX_BENCH_LONG_READ=%s is not a read of getlong\n", read.c_str());
    return 1;
  }
  const long long length = EnvNumber("OMBRIX_BENCH_GET_MIB", 64) * 1048576LL;
  ch.ExecDirect("DROP TABLE IF EXISTS bench_long");
  ch.ExecDirect("CREATE TABLE bench_long (id INT PRIMARY KEY, v LONGBLOB, t LONGTEXT CHARACTER SET utf8mb4) "
                "ENGINE=MyISAM");
  // Bytes 0..255 again and again, or the letters a..z.
  std::string hex256;
  static const char* hex = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) hex256 += {hex[b >> 4], hex[b & 15]};
  ch.ExecDirect(text ? "INSERT INTO bench_long VALUES (1, NULL, REPEAT('abcdefghijklmnopqrstuvwxyz', " +
                           std::to_string(length / 26) + "))"
                     : "INSERT INTO bench_long VALUES (1, REPEAT(UNHEX('" + hex256 + "'), " +
                           std::to_string(length / 256) + "), NULL)");
  const long long count = text ? length / 26 * 26 : length;
  const size_t unit = wide ? static_cast<size_t>(ch.A.WideBytes) : 1;
  const SQLSMALLINT ctype = wide ? SQL_C_WCHAR : text ? SQL_C_CHAR : SQL_C_BINARY;
  const size_t room = pieces ? 4096 : static_cast<size_t>(count) * unit + unit;
  std::vector<uint8_t> buf(room);
  // (The driver managers take the cursor type only on a statement without
  // a cursor.)
  ch.A.FreeStmt(ch.St, SQL_CLOSE);
  const SQLULEN cursor = isStatic ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
  if (!SQL_SUCCEEDED(ch.A.SetStmtAttr(ch.St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0)))
    ch.Fail("SQLSetStmtAttr(SQL_ATTR_CURSOR_TYPE)", SQL_HANDLE_STMT, ch.St);
  SQLLEN ind = 0;
  if (bound && !SQL_SUCCEEDED(ch.A.BindCol(ch.St, 1, SQL_C_BINARY, buf.data(), static_cast<SQLLEN>(room), &ind)))
    ch.Fail("SQLBindCol", SQL_HANDLE_STMT, ch.St);
  const double fetchSeconds =
      FetchOneRow(ch, text ? "SELECT t FROM bench_long WHERE id = 1" : "SELECT v FROM bench_long WHERE id = 1");
  long long at = 0, calls = 0;
  auto t1 = Clock::now();
  // The units of a piece (a character buffer ends in a terminator).
  const size_t terminator = ctype == SQL_C_BINARY ? 0 : unit;
  auto check = [&](size_t got) {
    for (size_t k = 0; k < got; ++k) {
      uint32_t c = 0;
      std::memcpy(&c, buf.data() + k * unit, unit);
      const long long i = at + static_cast<long long>(k);
      if (c != (text ? static_cast<uint32_t>('a' + i % 26) : static_cast<uint32_t>(i & 255))) {
        std::fprintf(stderr, "  the unit at %lld differs from the value\n", i);
        return false;
      }
    }
    at += static_cast<long long>(got);
    return true;
  };
  if (bound) {
    if (ind != count || !check(static_cast<size_t>(count))) return 1;
  } else {
    for (ind = 0; GetPiece(ch, ctype, buf, ind, calls);) {
      const size_t most = (room - terminator) / unit;
      const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / unit > most ? most
                                                                                      : static_cast<size_t>(ind) / unit;
      if (!check(got)) return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t1).count();
  if (at != count) {
    std::fprintf(stderr, "  read %lld units of %lld\n", at, count);
    return 1;
  }
  ch.A.FreeStmt(ch.St, SQL_CLOSE);
  ch.ExecDirect("DROP TABLE bench_long");
  EndWrite(ch);
  std::printf("%.6f %lld\nfetch_s %.3f\nread_s %.3f\ncalls %lld\n", fetchSeconds + seconds, at, fetchSeconds, seconds,
              calls);
  return 0;
}

// getconv: a utf8mb4 LONGTEXT of OMBRIX_BENCH_GET_MIB MiB (default 64) read
// with SQLGetData in 4 KiB pieces as SQL_C_WCHAR, which the driver converts
// from its UTF-8 (into UTF-16, or into 4-byte characters under iODBC);
// getconv8: the same as SQL_C_CHAR, converted into the code set of the
// process's locale (run it in an ISO-8859-1 locale). The text repeats
// "Grüße éÿ" (12 bytes of UTF-8, Latin-1 characters, made on the server);
// every piece is compared with it. The time is the SQLGetData calls' alone.
int RunGetConverted(Child& ch, const std::string& work) {
  const bool narrow = work == "getconv8";
  const long mib = EnvNumber("OMBRIX_BENCH_GET_MIB", 64);
  static const uint32_t cycle[] = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0xE9, 0xFF};
  const long long repeats = mib * 1048576LL / 12;
  ch.ExecDirect("DROP TABLE IF EXISTS bench_conv");
  ch.ExecDirect("CREATE TABLE bench_conv (id INT PRIMARY KEY, t LONGTEXT CHARACTER SET utf8mb4) ENGINE=MyISAM");
  ch.ExecDirect("INSERT INTO bench_conv VALUES (1, REPEAT(CONVERT(X'4772C3BCC39F6520C3A9C3BF' USING utf8mb4), " +
                std::to_string(repeats) + "))");
  const size_t unit = narrow ? 1 : static_cast<size_t>(ch.A.WideBytes);
  const size_t piece = 4096, room = piece / unit - 1;
  std::vector<uint8_t> buf(piece);
  const double fetchSeconds = FetchOneRow(ch, "SELECT t FROM bench_conv WHERE id = 1");
  long long at = 0, calls = 0;
  auto t1 = Clock::now();
  for (SQLLEN ind = 0; GetPiece(ch, narrow ? SQL_C_CHAR : SQL_C_WCHAR, buf, ind, calls);) {
    const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / unit > room ? room
                                                                                     : static_cast<size_t>(ind) / unit;
    for (size_t k = 0; k < got; ++k) {
      uint32_t c = 0;
      std::memcpy(&c, buf.data() + k * unit, unit);
      if (c != cycle[(at + static_cast<long long>(k)) % 8]) {
        std::fprintf(stderr, "  the character at %lld differs from the value%s\n", at + static_cast<long long>(k),
                     narrow ? " (is the locale's code set ISO-8859-1?)" : "");
        return 1;
      }
    }
    at += static_cast<long long>(got);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t1).count();
  if (at != repeats * 8) {
    std::fprintf(stderr, "  read %lld characters of %lld\n", at, repeats * 8);
    return 1;
  }
  return EndPieces(ch, "bench_conv", seconds, at, calls, fetchSeconds);
}

// A static cursor answering 100 rows a fetch, their count in fetched.
void SetStaticBlocks(Child& ch, SQLULEN& fetched) {
  ch.A.SetStmtAttr(ch.St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  ch.A.SetStmtAttr(ch.St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0);
  ch.A.SetStmtAttr(ch.St, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
}

// Fetches the executed statement to its end: the rows counted into got,
// their keys summed into check (fetched: the statement's rows-fetched count).
void FetchAll(Child& ch, const Columns& cols, const SQLULEN& fetched, long& got, long long& check) {
  for (;;) {
    const SQLRETURN r = ch.A.Fetch(ch.St);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
    for (size_t i = 0; i < fetched; ++i) check += cols.Id(i);
    got += static_cast<long>(fetched);
  }
}

// static: the bench table read through a static cursor (SQL_CURSOR_STATIC),
// every column bound in the mode's C types, rowsets of 100; static5: five
// of its columns (id, big, dbl, txt, ts) of at most 300,000 rows. The
// execute (where the rows are stored) and the fetch are timed apart.
int RunStatic(Child& ch, const std::string& work, long rows, int textBytes) {
  const bool five = work == "static5";
  const long want = five ? std::min(rows, 300000L) : rows;
  Columns cols(ch.Native, textBytes, 100);
  const int map5[] = {0, 1, 2, 5, 6};
  const int used = five ? 5 : kColumns;
  SQLULEN fetched = 0;
  SetStaticBlocks(ch, fetched);
  for (int k = 0; k < used; ++k) {
    const int c = five ? map5[k] : k;
    if (!SQL_SUCCEEDED(ch.A.BindCol(ch.St, static_cast<SQLUSMALLINT>(k + 1), cols.Type[c], cols.Data[c].data(),
                                    cols.Size[c], cols.Ind[c].data())))
      ch.Fail("SQLBindCol", SQL_HANDLE_STMT, ch.St);
  }
  // Column 0 stays the key in both lists, so cols.Id reads it.
  auto t0 = Clock::now();
  ch.ExecDirect(five ? "SELECT id, big, dbl, txt, ts FROM bench_peer WHERE id <= " + std::to_string(want)
                     : std::string(kSelect));
  const double executeSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long got = 0;
  long long check = 0;
  auto t1 = Clock::now();
  FetchAll(ch, cols, fetched, got, check);
  const double fetchSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
  if (got != want || check != static_cast<long long>(want) * (want + 1) / 2) {
    std::fprintf(stderr, "  wrong result: %ld rows, key sum %lld\n", got, check);
    return 1;
  }
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("%.6f %lld\nexecute_s %.3f\nfetch_s %.3f\n", executeSeconds + fetchSeconds, check, executeSeconds,
              fetchSeconds);
  return 0;
}

// The number at the end of a workload's name (0: none).
long NameNumber(const std::string& work) {
  size_t at = work.size();
  while (at > 0 && work[at - 1] >= '0' && work[at - 1] <= '9') --at;
  return at < work.size() ? std::atol(work.c_str() + at) : 0;
}

// The resident memory of this process now (VmRSS), in KiB.
// The resident memory now (VmRSS) or at its highest so far (VmHWM).
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const size_t n = std::strlen(field);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return 0;
}

long ResidentKiB() { return StatusKiB("VmRSS:"); }

double CpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// catsetup: the database bench_cat_N of N tables of ten columns (made again
// only when it does not hold N tables).
int RunCatalogSetup(Child& ch, long tables) {
  const std::string db = "bench_cat_" + std::to_string(tables);
  ch.ExecDirect("CREATE DATABASE IF NOT EXISTS " + db);
  if (QueryNumber(ch, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db + "'") != tables) {
    ch.ExecDirect("DROP DATABASE " + db);
    ch.ExecDirect("CREATE DATABASE " + db);
    for (long i = 1; i <= tables; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "t%05ld", i);
      ch.ExecDirect("CREATE TABLE " + db + "." + name +
                    " (id INT PRIMARY KEY, name VARCHAR(64) NOT NULL DEFAULT 'x', amount DECIMAL(12,2), "
                    "created DATETIME, note TEXT, flag TINYINT, ratio DOUBLE, code CHAR(8), data BLOB, "
                    "updated TIMESTAMP NULL) COMMENT 'bench table'");
    }
  }
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("0 %ld\n", tables);
  return 0;
}

// columnsN, tablesN: SQLColumns(bench_cat_N, NULL, "%", "%") or
// SQLTables(bench_cat_N, NULL, "%", NULL) over the N tables of ten columns
// catsetup made, every row fetched one by one with TABLE_NAME (and
// ORDINAL_POSITION) bound, OMBRIX_BENCH_CATALOG_CALLS times (default 3).
// tablesnameN: SQLTables(bench\_cat\_N, NULL, "%", NULL), the database by
// its plain name (its underscores escaped: bench_cat_N is a pattern, which
// a driver may answer another way). Prints the time of a call and the
// child's CPU time of a call.
int RunCatalog(Child& ch, const std::string& work) {
  const bool columns = work.rfind("columns", 0) == 0;
  const bool plainName = work.rfind("tablesname", 0) == 0;
  const long tables = NameNumber(work);
  const long calls = EnvNumber("OMBRIX_BENCH_CATALOG_CALLS", 3);
  const std::string number = std::to_string(tables);
  std::vector<uint8_t> cat =
      Text(plainName ? "bench\\_cat\\_" + number : "bench_cat_" + number, ch.Wide, ch.A.WideBytes);
  std::vector<uint8_t> any = Text("%", ch.Wide, ch.A.WideBytes);
  std::vector<uint8_t> name(256 * static_cast<size_t>(ch.Wide ? ch.A.WideBytes : 1));
  SQLLEN nameInd = 0, ordinalInd = 0;
  SQLINTEGER ordinal = 0;
  long long check = 0;
  const double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  for (long c = 0; c < calls; ++c) {
    SQLRETURN r;
    if (columns)
      r = (ch.Wide ? ch.A.ColumnsW : ch.A.Columns)(ch.St, cat.data(), SQL_NTS, nullptr, 0, any.data(), SQL_NTS,
                                                   any.data(), SQL_NTS);
    else
      r = (ch.Wide ? ch.A.TablesW : ch.A.Tables)(ch.St, cat.data(), SQL_NTS, nullptr, 0, any.data(), SQL_NTS,
                                                 nullptr, 0);
    if (!SQL_SUCCEEDED(r)) ch.Fail(columns ? "SQLColumns" : "SQLTables", SQL_HANDLE_STMT, ch.St);
    ch.A.BindCol(ch.St, 3, ch.Wide ? SQL_C_WCHAR : SQL_C_CHAR, name.data(), static_cast<SQLLEN>(name.size()),
                 &nameInd);
    if (columns) ch.A.BindCol(ch.St, 17, SQL_C_SLONG, &ordinal, 0, &ordinalInd);
    long got = 0;
    long long sum = 0;
    for (;;) {
      r = ch.A.Fetch(ch.St);
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
      ++got;
      sum += columns ? ordinal : 1;
    }
    ch.A.FreeStmt(ch.St, SQL_CLOSE);
    ch.A.FreeStmt(ch.St, SQL_UNBIND);
    if (got != (columns ? 10 : 1) * tables || sum != (columns ? 55 : 1) * tables) {
      std::fprintf(stderr, "  wrong result: %ld rows, sum %lld\n", got, sum);
      return 1;
    }
    check += sum;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("%.6f %lld\ncall_ms %.3f\ncpu_ms_call %.3f\n", seconds / static_cast<double>(calls), check,
              seconds * 1000 / static_cast<double>(calls), cpu * 1000 / static_cast<double>(calls));
  return 0;
}

// staticback[N]: the bench table's first N rows (all without N) through a
// static cursor, rowsets of 100 bound in the mode's C types, read to the
// end and then scrolled back with SQL_FETCH_PRIOR to the first rowset; then
// SQLCloseCursor. Prints the whole time and, apart, the forward read, the
// first scroll back, the whole scroll back, the peak resident memory of the
// forward read (peak_forward_mb) and the resident memory after the close
// (rss_closed_mb). staticaddback[N]: the same with one row added by
// SQLBulkOperations(SQL_ADD) after the forward read (then deleted again),
// the scroll back starting with SQL_FETCH_LAST; add_s is the addition's
// time (outside the whole time), added_shown whether the last rowset ends
// with the added row, peak_mb the peak of the whole run.
int RunStaticBack(Child& ch, const std::string& work, long rows, int textBytes) {
  const long limit = NameNumber(work);
  const long want = limit > 0 ? std::min(rows, limit) : rows;
  Columns cols(ch.Native, textBytes, 100);
  SQLULEN fetched = 0;
  SetStaticBlocks(ch, fetched);
  cols.BindAll(ch);
  auto t0 = Clock::now();
  ch.ExecDirect(std::string(kSelect) + " WHERE id <= " + std::to_string(want) + " ORDER BY id");
  long got = 0;
  long long check = 0;
  FetchAll(ch, cols, fetched, got, check);
  const double forward = std::chrono::duration<double>(Clock::now() - t0).count();
  const long peakForward = StatusKiB("VmHWM:");
  const bool adding = work.rfind("staticaddback", 0) == 0;
  const long long addedId = 2000000000LL;
  const auto tAdd = Clock::now();
  if (adding) {
    // The row added: the last rowset's first row with another key.
    ch.A.SetStmtAttr(ch.St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    cols.SetId(0, addedId);
    if (!SQL_SUCCEEDED(ch.A.BulkOperations(ch.St, SQL_ADD))) ch.Fail("SQLBulkOperations", SQL_HANDLE_STMT, ch.St);
    ch.A.SetStmtAttr(ch.St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0);
  }
  auto t1 = Clock::now();
  const double addSeconds = std::chrono::duration<double>(t1 - tAdd).count();
  double first = 0;
  long back = 0;
  long long backCheck = 0;
  long long lastId = 0;
  for (;;) {
    const SQLRETURN r = ch.A.FetchScroll(ch.St, adding && back == 0 ? SQL_FETCH_LAST : SQL_FETCH_PRIOR, 0);
    if (adding && back == 0 && SQL_SUCCEEDED(r) && fetched > 0) lastId = cols.Id(fetched - 1);
    if (back == 0) first = std::chrono::duration<double>(Clock::now() - t1).count();
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) ch.Fail("SQLFetchScroll(SQL_FETCH_PRIOR)", SQL_HANDLE_STMT, ch.St);
    for (size_t i = 0; i < fetched; ++i) backCheck += cols.Id(i);
    back += static_cast<long>(fetched);
  }
  const double backSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
  const long long sum = static_cast<long long>(want) * (want + 1) / 2;
  // (With the added row: the last rowset ends with it, or, where the cursor
  // does not show it, with the last row.)
  const bool wrong = adding ? (lastId != addedId && lastId != want) || back < want
                            : want % 100 == 0 && (back != want || backCheck != sum);
  if (got != want || check != sum || wrong) {
    std::fprintf(stderr, "  wrong result: %ld rows, key sum %lld; back %ld rows, key sum %lld\n", got, check, back,
                 backCheck);
    return 1;
  }
  if (!SQL_SUCCEEDED(ch.A.CloseCursor(ch.St))) ch.Fail("SQLCloseCursor", SQL_HANDLE_STMT, ch.St);
  const long closed = ResidentKiB();
  const long peak = StatusKiB("VmHWM:");
  if (adding) {
    ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
    ch.A.AllocHandle(SQL_HANDLE_STMT, ch.Dbc, &ch.St);
    ch.ExecDirect("DELETE FROM bench_peer WHERE id = " + std::to_string(addedId));
  }
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("%.6f %lld\nforward_s %.3f\nfirst_back_s %.6f\nback_s %.3f\npeak_forward_mb %.1f\nrss_closed_mb %.1f\n",
              forward + backSeconds, check, forward, first, backSeconds, static_cast<double>(peakForward) / 1024,
              static_cast<double>(closed) / 1024);
  if (adding)
    std::printf("add_s %.6f\nadded_shown %d\npeak_mb %.1f\n", addSeconds, lastId == addedId ? 1 : 0,
                static_cast<double>(peak) / 1024);
  return 0;
}

// static1: OMBRIX_BENCH_STATIC1_RUNS (default 3,000) SQLExecDirect of a
// one-row SELECT on a static cursor, the row fetched, the cursor closed.
int RunStaticOne(Child& ch, long rows) {
  const long runs = EnvNumber("OMBRIX_BENCH_STATIC1_RUNS", 3000);
  ch.A.SetStmtAttr(ch.St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  SQLINTEGER id = 0;
  SQLLEN idInd = 0;
  long long check = 0;
  auto t0 = Clock::now();
  for (long i = 0; i < runs; ++i) {
    const long key = (i * 7919) % rows + 1;
    ch.ExecDirect("SELECT id, txt FROM bench_peer WHERE id = " + std::to_string(key));
    ch.A.BindCol(ch.St, 1, SQL_C_SLONG, &id, 0, &idInd);
    if (!SQL_SUCCEEDED(ch.A.Fetch(ch.St)) || id != key) {
      std::fprintf(stderr, "  the row %ld was not read\n", key);
      return 1;
    }
    check += id;
    ch.A.FreeStmt(ch.St, SQL_CLOSE);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("%.6f %lld\nus_each %.1f\n", seconds, check, seconds * 1e6 / static_cast<double>(runs));
  return 0;
}

// maxrows: SQL_ATTR_MAX_ROWS = 10 on a cross join of OMBRIX_BENCH_CROSS
// rows (default 20,000,000), fetched to SQL_NO_DATA and closed with
// SQLFreeStmt(SQL_CLOSE), OMBRIX_BENCH_MAXROWS_RUNS times (default 10). The
// server's Com_kill and Rows_sent (global status) are read over a second
// connection before and after: the change shows whether the server stopped
// at the limit and whether the close killed a query.
int RunMaxRows(Child& ch, const std::string& connstr) {
  const long cross = EnvNumber("OMBRIX_BENCH_CROSS", 20000000);
  const long runs = EnvNumber("OMBRIX_BENCH_MAXROWS_RUNS", 10);
  const long outer = std::max(1L, cross / 1000);
  Child watch;
  watch.A = ch.A;
  watch.Wide = ch.Wide;
  watch.Env = ch.Env;
  watch.Connect(connstr);
  watch.A.AllocHandle(SQL_HANDLE_STMT, watch.Dbc, &watch.St);
  auto status = [&](const char* name) {
    return QueryNumber(watch, std::string("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                                          "VARIABLE_NAME = '") + name + "'");
  };
  const long long kill0 = status("COM_KILL");
  const long long sent0 = status("ROWS_SENT");
  const std::string sql = "SELECT a.seq, b.seq FROM seq_1_to_" + std::to_string(outer) + " a, seq_1_to_1000 b";
  SQLINTEGER a = 0, b = 0;
  SQLLEN aInd = 0, bInd = 0;
  long long check = 0;
  auto t0 = Clock::now();
  for (long i = 0; i < runs; ++i) {
    ch.A.SetStmtAttr(ch.St, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(10), 0);
    ch.ExecDirect(sql);
    ch.A.BindCol(ch.St, 1, SQL_C_SLONG, &a, 0, &aInd);
    ch.A.BindCol(ch.St, 2, SQL_C_SLONG, &b, 0, &bInd);
    long got = 0;
    for (;;) {
      const SQLRETURN r = ch.A.Fetch(ch.St);
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
      ++got;
    }
    if (got != 10) {
      std::fprintf(stderr, "  SQL_ATTR_MAX_ROWS 10 gave %ld rows\n", got);
      return 1;
    }
    if (!SQL_SUCCEEDED(ch.A.FreeStmt(ch.St, SQL_CLOSE))) ch.Fail("SQLFreeStmt(SQL_CLOSE)", SQL_HANDLE_STMT, ch.St);
    check += got;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The second reading's row is sent after its value is read; the first's
  // is counted in the change.
  const long long kills = status("COM_KILL") - kill0;
  const long long sent = status("ROWS_SENT") - sent0 - 2;
  watch.A.FreeHandle(SQL_HANDLE_STMT, watch.St);
  watch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
  ch.Disconnect();
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("%.6f %lld\nms_each %.1f\ncom_kill %lld\nrows_sent_each %.0f\n", seconds, check,
              seconds * 1000 / static_cast<double>(runs), kills, static_cast<double>(sent) / static_cast<double>(runs));
  return 0;
}

// One run: prints "seconds checksum" on stdout.
int RunChild(int argc, char** argv) {
  if (argc < 8) return 2;
  const std::string dm = argv[2], api = argv[3], ctypes = argv[4], work = argv[5];
  const long count = std::atol(argv[6]);
  const std::string connstr = argv[7];
  Child ch;
  ch.A = LoadManager(dm);
  ch.Wide = api == "w";
  ch.Native = ctypes == "native";
  // Text columns of the native modes in the API's own character type.
  const int textBytes = ch.Wide ? ch.A.WideBytes : 1;
  ch.A.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &ch.Env);
  ch.A.SetEnvAttr(ch.Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  long long check = 0;
  double seconds = 0;

  if (work == "connect") {
    auto t0 = Clock::now();
    for (long i = 0; i < count; ++i) {
      ch.Connect(connstr);
      ch.Disconnect();
      ++check;
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  } else {
    ch.Connect(connstr);
    ch.A.AllocHandle(SQL_HANDLE_STMT, ch.Dbc, &ch.St);
    if (work == "setup") {
      ch.ExecDirect("DROP TABLE IF EXISTS bench_peer");
      ch.ExecDirect(
          "CREATE TABLE bench_peer (id INT PRIMARY KEY, big BIGINT, dbl DOUBLE, dbl_long DOUBLE, "
          "dec_v DECIMAL(18,4), txt VARCHAR(64), ts DATETIME, blb BLOB)");
      // dbl holds short texts (seq / 7 is a DECIMAL quotient of 4 places),
      // dbl_long a double quotient: 15 to 17 significant digits.
      ch.ExecDirect(
          "INSERT INTO bench_peer SELECT seq, seq * 1000003, seq / 7, seq / 3e0, seq * 1.2345, "
          "CONCAT('row number ', seq), "
          "TIMESTAMP('2024-01-01 00:00:00') + INTERVAL seq SECOND, UNHEX(MD5(seq)) FROM seq_1_to_" +
          std::to_string(count));
      // Long values (the workloads of 64 MiB and more) need packets of up
      // to 1 GiB on the server; new sessions take it.
      if (argc > 8 && std::string(argv[8]) == "big") ch.ExecDirect("SET GLOBAL max_allowed_packet = 1073741824");
      check = count;
    } else if (work == "insert1" || work == "arraycol" || work == "arrayrow" || work == "update" ||
               work == "bulkadd") {
      return RunWrite(ch, work, count);
    } else if (work == "putdata" || work == "bigparam") {
      return RunLong(ch, work, count);
    } else if (work == "execputdata" || work == "exectext" || work == "execbound" || work == "exectextbound") {
      return RunExecLong(ch, work);
    } else if (work == "getconv" || work == "getconv8") {
      return RunGetConverted(ch, work);
    } else if (work == "getlongfwd" || work == "getlongstatic") {
      return RunGetLong(ch, work);
    } else if (work == "getpieces" || work == "getbytes") {
      return RunGetPieces(ch, work);
    } else if (work == "static" || work == "static5") {
      return RunStatic(ch, work, count, textBytes);
    } else if (work == "maxrows") {
      return RunMaxRows(ch, connstr);
    } else if (work == "catsetup") {
      return RunCatalogSetup(ch, count);
    } else if (work.rfind("columns", 0) == 0 || work.rfind("tables", 0) == 0) {
      return RunCatalog(ch, work);
    } else if (work.rfind("staticback", 0) == 0 || work.rfind("staticaddback", 0) == 0) {
      return RunStaticBack(ch, work, count, textBytes);
    } else if (work == "static1") {
      return RunStaticOne(ch, count);
    } else if (work == "point") {
      Columns cols(ch.Native, textBytes, 1);
      ch.Prepare(std::string(kSelect) + " WHERE id = ?");
      SQLINTEGER key = 0;
      SQLLEN keyInd = 0;
      if (!SQL_SUCCEEDED(ch.A.BindParameter(ch.St, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0,
                                            &keyInd)))
        ch.Fail("SQLBindParameter", SQL_HANDLE_STMT, ch.St);
      cols.BindAll(ch);
      const long rows = std::atol(argv[8]);
      auto t0 = Clock::now();
      for (long i = 0; i < count; ++i) {
        key = static_cast<SQLINTEGER>((i * 7919) % rows + 1);
        if (!SQL_SUCCEEDED(ch.A.Execute(ch.St))) ch.Fail("SQLExecute", SQL_HANDLE_STMT, ch.St);
        if (!SQL_SUCCEEDED(ch.A.Fetch(ch.St))) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
        if (cols.Id(0) != key) {
          std::fprintf(stderr, "  point query %d answered %lld\n", key, cols.Id(0));
          return 1;
        }
        // The fetch that finds the end of the result.
        const SQLRETURN end = ch.A.Fetch(ch.St);
        if (end != SQL_NO_DATA) {
          if (!SQL_SUCCEEDED(end)) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
          std::fprintf(stderr, "  point query %d answered a second row\n", key);
          return 1;
        }
        check += key;
        ch.A.FreeStmt(ch.St, SQL_CLOSE);
      }
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    } else {
      const bool getdata = work == "getdata";
      const size_t rowset = work == "fetch100" ? 100 : 1;
      Columns cols(ch.Native, textBytes, rowset);
      SQLULEN fetched = 0;
      if (rowset > 1) {
        ch.A.SetStmtAttr(ch.St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        ch.A.SetStmtAttr(ch.St, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
      }
      if (!getdata) cols.BindAll(ch);
      auto t0 = Clock::now();
      ch.ExecDirect(kSelect);
      long got = 0;
      for (;;) {
        SQLRETURN r = ch.A.Fetch(ch.St);
        if (r == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(r)) ch.Fail("SQLFetch", SQL_HANDLE_STMT, ch.St);
        if (getdata) {
          for (int c = 0; c < kColumns; ++c)
            if (!SQL_SUCCEEDED(ch.A.GetData(ch.St, static_cast<SQLUSMALLINT>(c + 1), cols.Type[c],
                                            cols.Data[c].data(), cols.Size[c], cols.Ind[c].data())))
              ch.Fail("SQLGetData", SQL_HANDLE_STMT, ch.St);
        }
        size_t n = rowset > 1 ? fetched : 1;
        for (size_t i = 0; i < n; ++i) check += cols.Id(i);
        got += static_cast<long>(n);
      }
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      if (got != count || check != static_cast<long long>(count) * (count + 1) / 2) {
        std::fprintf(stderr, "  wrong result: %ld rows, key sum %lld\n", got, check);
        return 1;
      }
    }
    ch.A.FreeHandle(SQL_HANDLE_STMT, ch.St);
    ch.Disconnect();
  }
  ch.A.FreeHandle(SQL_HANDLE_ENV, ch.Env);
  std::printf("%.6f %lld\n", seconds, check);
  return 0;
}

// --------------------------------------------------------------- parent side

struct Outcome {
  bool Ok = false;
  double Seconds = 0;
  long long Check = 0;
  long long Statements = -1;  // the server's INSERT and UPDATE count (writes)
  long PeakKiB = 0;
  long long Instructions = 0;
  double ClientCpu = 0;  // the child's user and system time
  double ServerCpu = 0;  // the server's, over the child's run
  // Further figures of a workload ("name value" lines after the first).
  std::vector<std::pair<std::string, double>> Extras;
  std::string Errors;
};

bool g_callgrind = false;
long g_serverPid = 0;

// The server's CPU seconds so far (user and system, all its threads); 0
// when its process cannot be read.
double ServerCpuSeconds() {
  if (g_serverPid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(g_serverPid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name start at the third: utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Outcome Spawn(const std::vector<std::string>& args) {
  Outcome out;
  char errTemplate[] = "/tmp/ombrix_peer_err_XXXXXX";
  int errFd = mkstemp(errTemplate);
  int pipefd[2];
  if (errFd < 0 || pipe(pipefd) != 0) return out;
  std::vector<std::string> full;
  if (g_callgrind) {
    // OMBRIX_BENCH_CALLGRIND_OUT: a folder that keeps each child's profile.
    const char* keep = std::getenv("OMBRIX_BENCH_CALLGRIND_OUT");
    full = {"valgrind", "--tool=callgrind",
            keep && *keep ? "--callgrind-out-file=" + std::string(keep) + "/callgrind.%p" : "--callgrind-out-file=/dev/null"};
  }
  full.push_back("/proc/self/exe");
  if (g_callgrind) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    full.back() = std::string(self, n > 0 ? static_cast<size_t>(n) : 0);
  }
  full.insert(full.end(), args.begin(), args.end());
  std::fflush(stdout);
  const double serverBefore = ServerCpuSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  out.ServerCpu = ServerCpuSeconds() - serverBefore;
  out.ClientCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (std::getenv("OMBRIX_BENCH_SPLIT"))
    std::fprintf(stderr, "split %s user %.3f sys %.3f minflt %ld vcsw %ld ivcsw %ld\n", full.size() > 6 ? full[6].c_str() : "",
                 usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
                 usage.ru_minflt, usage.ru_nvcsw, usage.ru_nivcsw);
  std::ifstream errIn(errTemplate);
  std::stringstream errText;
  errText << errIn.rdbuf();
  close(errFd);
  unlink(errTemplate);
  out.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::istringstream printed(text);
  std::string first;
  std::getline(printed, first);
  std::istringstream(first) >> out.Seconds >> out.Check >> out.Statements;
  for (std::string line; std::getline(printed, line);) {
    std::istringstream fields(line);
    std::string name;
    double value = 0;
    if (fields >> name >> value) out.Extras.emplace_back(name, value);
  }
  out.PeakKiB = usage.ru_maxrss;
  std::string err = errText.str();
  size_t at = err.find("Collected : ");
  if (at != std::string::npos) out.Instructions = std::atoll(err.c_str() + at + 12);
  // What the child said, less valgrind's own lines.
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("==", 0) != 0) out.Errors += line + "\n";
  return out;
}

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool Wanted(const char* envName, const std::string& item) {
  const char* v = std::getenv(envName);
  if (!v || !*v) return true;
  std::string list = std::string(",") + v + ",";
  return list.find("," + item + ",") != std::string::npos;
}

// Named in the list itself (not taken as wanted by an empty list).
bool Named(const char* envName, const std::string& item) {
  const char* v = std::getenv(envName);
  return v && *v && Wanted(envName, item);
}

// Catalog calls over N tables (columnsN, tablesN), a static cursor read to
// its end and scrolled back (staticback, staticbackN) and one-row static
// cursors (static1): only when named.
bool IsCatalogWork(const std::string& work) {
  return (work.rfind("columns", 0) == 0 || work.rfind("tables", 0) == 0) && NameNumber(work) > 0;
}
bool IsNamedOnlyWork(const std::string& work) {
  return IsCatalogWork(work) || work.rfind("staticback", 0) == 0 || work.rfind("staticaddback", 0) == 0 ||
         work == "static1" || work == "getconv" || work == "getconv8" || work == "exectextbound" ||
         work == "getlongfwd" || work == "getlongstatic";
}

// The workloads named in a list, in its order.
std::vector<std::string> ListedWorks(const char* envName) {
  std::vector<std::string> out;
  const char* v = std::getenv(envName);
  std::istringstream in(v ? v : "");
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// The workloads of long values, pieced reads, static cursors and the row
// limit: run only when named, as their values and results are large.
bool IsLongWork(const std::string& work) {
  for (const char* w : {"execputdata", "exectext", "execbound", "getpieces", "getbytes", "static", "static5", "maxrows"})
    if (work == w) return true;
  return IsNamedOnlyWork(work);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  const long rows = argc > 1 ? std::atol(argv[1]) : 300000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const long points = argc > 3 ? std::atol(argv[3]) : 10000;
  const long connects = argc > 4 ? std::atol(argv[4]) : 300;
  g_callgrind = std::getenv("OMBRIX_BENCH_CALLGRIND") && *std::getenv("OMBRIX_BENCH_CALLGRIND") == '1';
#ifdef OMBRIX_DRIVER_DEFAULT
  const std::string driver = EnvOr("OMBRIX_BENCH_DRIVER", ombrix_bench::BuildFile(OMBRIX_DRIVER_DEFAULT));
#else
  const std::string driver = EnvOr("OMBRIX_BENCH_DRIVER", "");
#endif
#ifdef OMBRIX_PEER_SHIM_DEFAULT
  const std::string shim = EnvOr("OMBRIX_BENCH_PEER_SHIM", ombrix_bench::BuildFile(OMBRIX_PEER_SHIM_DEFAULT));
#else
  const std::string shim = EnvOr("OMBRIX_BENCH_PEER_SHIM", "");
#endif
  const std::string peer = EnvOr("OMBRIX_BENCH_PEER_DRIVER", "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so");
  // A build of this driver from before a change, measured beside it.
  const std::string before = EnvOr("OMBRIX_BENCH_BEFORE_DRIVER", "");
  if (!before.empty() && !Exists(before)) {
    std::fprintf(stderr, "the driver library '%s' is not there (OMBRIX_BENCH_BEFORE_DRIVER)\n", before.c_str());
    return 1;
  }
  bool longForm = !before.empty();
  bool bigValues = false;
  for (const char* w : {"execputdata", "exectext", "execbound", "getpieces", "getbytes", "static", "static5", "maxrows"})
    if (Named("OMBRIX_BENCH_ONLY", w)) {
      longForm = true;
      bigValues = bigValues || std::string(w).rfind("exec", 0) == 0 || std::string(w).rfind("get", 0) == 0;
    }
  std::vector<std::string> works = {"fetch1",    "fetch100", "getdata",     "point",    "connect",   "insert1",
                                    "arraycol",  "arrayrow", "update",      "bulkadd",  "putdata",   "bigparam",
                                    "execputdata", "exectext", "execbound", "getpieces", "getbytes", "static",
                                    "static5",   "maxrows"};
  for (const std::string& w : ListedWorks("OMBRIX_BENCH_ONLY"))
    if (IsNamedOnlyWork(w)) {
      works.push_back(w);
      longForm = true;
      bigValues = bigValues || w.rfind("exec", 0) == 0 || w.rfind("get", 0) == 0;
    }
  if (driver.empty() || !Exists(driver)) {
    std::fprintf(stderr, "the driver library '%s' is not there (OMBRIX_BENCH_DRIVER)\n", driver.c_str());
    return 1;
  }
  if (!Exists(peer)) {
    std::fprintf(stderr, "the peer '%s' is not installed (apt-get install odbc-mariadb)\n", peer.c_str());
    return 1;
  }

  Server server;
  if (!server.Open()) return 1;
  auto& e = server.Env;
  g_serverPid = std::atol(e["OMBRIX_MYSQL_PID"].c_str());

  // Private registration: both drivers, the peer's ANSI-only front, and a
  // data source for each (the connect figure reads them).
  char dirTemplate[] = "/tmp/ombrix_odbcpeer_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string where = "Server = " + e["OMBRIX_MYSQL_HOST"] + "\nPort = " + e["OMBRIX_MYSQL_PORT"] +
                            "\nDatabase = " + e["OMBRIX_MYSQL_DATABASE"] + "\nUID = " + e["OMBRIX_MYSQL_USER"] +
                            "\nPWD = " + e["OMBRIX_MYSQL_PASSWORD"] + "\n";
  // OMBRIX_BENCH_TRANSPORT=tls: both drivers over TLS with the server's test
  // CA; =ssh: this driver through sshd (OMBRIX_BENCH_SSHD_ENV, the env file
  // of scripts/sshd_integration.sh for this server), the peer over TLS.
  const std::string transport = EnvOr("OMBRIX_BENCH_TRANSPORT", "tcp");
  std::string oursKeys, peerKeys;
  if (transport == "tls" || transport == "ssh") {
    if (e["OMBRIX_MYSQL_SSL_CA"].empty()) {
      std::fprintf(stderr, "the server runs without its test certificates\n");
      return 1;
    }
    peerKeys = "SSLCA=" + e["OMBRIX_MYSQL_SSL_CA"] + "\nSSLVERIFY=1\nFORCETLS=1\n";
  }
  if (transport == "tls") oursKeys = "Use SSL=True\nSSL CA Cert=" + e["OMBRIX_MYSQL_SSL_CA"] + "\n";
  if (transport == "ssh") {
    auto sshd = ombrix_bench::ReadEnv(EnvOr("OMBRIX_BENCH_SSHD_ENV", ""));
    if (sshd["OMBRIX_SSHD_PORT"].empty()) {
      std::fprintf(stderr, "OMBRIX_BENCH_SSHD_ENV names no sshd env file\n");
      return 1;
    }
    oursKeys = "Use SSH=True\nSSH Host name=" + sshd["OMBRIX_SSHD_HOST"] + "\nSSH Port=" + sshd["OMBRIX_SSHD_PORT"] +
               "\nSSH User Name=" + sshd["OMBRIX_SSHD_USER"] + "\nSSH Client Key=" + sshd["OMBRIX_SSHD_CLIENT_KEY"] +
               "\nSSH Storage Path=" + dir + "/ssh_keys\n";
    // A folder of this run: a host key kept by a run against another sshd
    // would not match.
    mkdir((dir + "/ssh_keys").c_str(), 0700);
  }
  {
    std::ofstream inst(dir + "/odbcinst.ini");
    inst << "[Ombrix Bench Driver]\nDriver=" << driver << "\n\n[MariaDB Bench Peer]\nDriver=" << peer
         << "\n\n[MariaDB Bench Peer ANSI]\nDriver=" << shim << "\n";
    if (!before.empty()) inst << "\n[Ombrix Bench Before]\nDriver=" << before << "\n";
    std::ofstream ini(dir + "/odbc.ini");
    ini << "[ODBC Data Sources]\nombrix_bench=Ombrix Bench Driver\nmariadb_bench=MariaDB Bench Peer\n"
        << "mariadb_bench_ansi=MariaDB Bench Peer ANSI\n" << (before.empty() ? "" : "ombrix_before=Ombrix Bench Before\n")
        << "\n"
        << "[ombrix_bench]\nDriver = Ombrix Bench Driver\nDescription = this driver\n" << where << oursKeys
        << "\n[mariadb_bench]\nDriver = MariaDB Bench Peer\nDescription = the peer\n" << where << peerKeys
        << "\n[mariadb_bench_ansi]\nDriver = MariaDB Bench Peer ANSI\nDescription = the peer, ANSI only\n"
        << where << peerKeys;
    if (!before.empty())
      ini << "\n[ombrix_before]\nDriver = Ombrix Bench Before\nDescription = this driver before a change\n" << where
          << oursKeys;
  }
  for (const char* n : {"ODBCINSTINI", "SYSODBCINSTINI"}) setenv(n, (dir + "/odbcinst.ini").c_str(), 1);
  for (const char* n : {"ODBCINI", "SYSODBCINI"}) setenv(n, (dir + "/odbc.ini").c_str(), 1);
  setenv("ODBCSYSINI", "/", 1);
  setenv("OMBRIX_BENCH_PEER_DRIVER", peer.c_str(), 1);

  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("rows %ld, %d interleaved runs per figure (median), %ld point queries, %ld connects; "
              "transport %s; %ld cores, load average %.1f%s\n",
              rows, g_callgrind ? 1 : repeats, points, connects, transport.c_str(), cores, load[0],
              g_callgrind ? "; instructions under callgrind" : "");

  // The table, through this driver.
  {
    Outcome o = Spawn({"--child", "unixodbc", "w", "native", "setup", std::to_string(rows), "DSN=ombrix_bench",
                       bigValues ? "big" : "-"});
    if (!o.Ok) {
      std::fprintf(stderr, "creating the table failed:\n%s", o.Errors.c_str());
      ombrix_bench::Run("rm -rf '" + dir + "'");
      return 1;
    }
  }

  // The databases of the catalog workloads, through this driver.
  for (const std::string& w : works) {
    if (!IsCatalogWork(w)) continue;
    Outcome o = Spawn({"--child", "unixodbc", "w", "native", "catsetup", std::to_string(NameNumber(w)),
                       "DSN=ombrix_bench", "-"});
    if (!o.Ok) {
      std::fprintf(stderr, "creating the tables of %s failed:\n%s", w.c_str(), o.Errors.c_str());
      ombrix_bench::Run("rm -rf '" + dir + "'");
      return 1;
    }
  }

  // Timed runs also show the CPU seconds of a run (median): the child's own
  // and the server's while the child ran ("client+server"), which tells a
  // figure the server bounds from one the driver bounds.
  //
  // With a driver of before a change (OMBRIX_BENCH_BEFORE_DRIVER), and for
  // the workloads of one long value, a pieced read, a static cursor and the
  // row limit, each side gets a line of its own: the median time of the
  // child's measured part (or its instructions), that time over the peer's,
  // the peak memory, and the workload's own figures (medians).
  if (!longForm)
    std::printf("%-9s %-9s %-10s %14s %14s %9s %10s %10s%s\n", "manager", "workload", "mode",
                g_callgrind ? "ours instr." : "ours /s", g_callgrind ? "peer instr." : "peer /s", "ours/peer",
                "ours peak", "peer peak", g_callgrind ? "" : "   ours cpu c+s   peer cpu c+s");
  else
    std::printf("%-9s %-11s %-10s %-6s %14s %9s %10s %13s  %s\n", "manager", "workload", "mode", "side",
                g_callgrind ? "instr." : "seconds", "/peer", "peak", g_callgrind ? "" : "cpu c+s", "figures");
  int status = 0;
  struct Side {
    Side(std::string label, std::string dsn) : Label(std::move(label)), Dsn(std::move(dsn)) {}
    std::string Label, Dsn;
    bool Runs = true, Failed = false;
    std::vector<double> Rate, Seconds, Client, Server;
    std::vector<std::pair<std::string, std::vector<double>>> Extras;
    long Peak = 0;
    long long Instr = 0, Statements = -1;
  };
  for (std::string dm : {"unixodbc", "iodbc"}) {
    if (!Wanted("OMBRIX_BENCH_DM", dm)) continue;
    const bool iodbc = dm == "iodbc";
    for (const std::string& work : works) {
      if (!Wanted("OMBRIX_BENCH_ONLY", work)) continue;
      if (IsLongWork(work) && !Named("OMBRIX_BENCH_ONLY", work)) continue;
      const bool writes = work == "insert1" || work == "arraycol" || work == "arrayrow" || work == "update" ||
                          work == "bulkadd" || work == "putdata" || work == "bigparam";
      // One value or one C type of their own: one mode.
      const bool oneMode = writes || work == "execputdata" || work == "exectext" || work == "execbound" ||
                           work == "exectextbound" || work == "getconv" || work == "getconv8" ||
                           work == "getlongfwd" || work == "getlongstatic" ||
                           work == "getpieces" || work == "getbytes" || work == "maxrows" || IsCatalogWork(work) ||
                           work == "static1";
      for (std::string mode : {"native", "char", "ansi", "ansinative"}) {
        if (!Wanted("OMBRIX_BENCH_MODES", mode)) continue;
        // Writes bind their own C types (text as SQL_C_CHAR): one mode.
        if (oneMode && mode != "ansinative") continue;
        // No columns: native and ansi differ by API only.
        if (work == "connect" && (mode == "char" || mode == "ansinative")) continue;
        const std::string api = mode == "ansi" || mode == "ansinative" ? "a" : "w";
        const std::string ctypes = mode == "native" || mode == "ansinative" ? "native" : "char";
        // Under iODBC the peer writes and reads 2-byte characters in
        // SQL_C_WCHAR buffers.
        // SQL_C_CHAR in the locale's code set is this driver's own (the
        // peer gives its session's bytes); the peer reads each piece of a
        // converted text in time in proportion to the text, so it runs
        // only up to 16 MiB of it.
        const bool longRead = work == "getlongfwd" || work == "getlongstatic";
        const std::string longReadForm = EnvOr("OMBRIX_BENCH_LONG_READ", "");
        const bool peerRuns =
            !(iodbc && ((mode == "native" && work != "connect") || work == "exectext" || work == "exectextbound" ||
                        work == "getconv" || (longRead && longReadForm.rfind("wchar", 0) == 0))) &&
            !(longRead && longReadForm == "wcharpieces" && EnvNumber("OMBRIX_BENCH_GET_MIB", 64) > 16) &&
            work != "getconv8" && !(work == "getconv" && EnvNumber("OMBRIX_BENCH_GET_MIB", 64) > 16);
        const bool lines = longForm;
        const long n = work == "point" ? points : work == "connect" ? connects : rows;
        auto args = [&](const std::string& dsn) {
          std::vector<std::string> a = {"--child", dm, api, ctypes, work, std::to_string(n), "DSN=" + dsn,
                                        std::to_string(rows)};
          return a;
        };
        std::vector<Side> sides;
        if (!before.empty()) sides.emplace_back("before", "ombrix_before");
        sides.emplace_back("ours", "ombrix_bench");
        sides.emplace_back("peer", iodbc ? "mariadb_bench_ansi" : "mariadb_bench");
        sides.back().Runs = peerRuns;
        bool failed = false;
        for (int r = 0; r < (g_callgrind ? 1 : repeats) && !failed; ++r) {
          for (Side& side : sides) {
            if (!side.Runs) continue;
            Outcome o = Spawn(args(side.Dsn));
            if (!o.Ok) {
              std::fprintf(stderr, "%s %s %s %s failed:\n%s", dm.c_str(), work.c_str(), mode.c_str(),
                           side.Label.c_str(), o.Errors.c_str());
              status = 1;
              // A side of its own line is left out; the others go on.
              if (lines) {
                side.Runs = false;
                side.Failed = true;
                continue;
              }
              failed = true;
              break;
            }
            side.Rate.push_back(static_cast<double>(n) / o.Seconds);
            side.Seconds.push_back(o.Seconds);
            side.Client.push_back(o.ClientCpu);
            side.Server.push_back(o.ServerCpu);
            side.Peak = std::max(side.Peak, o.PeakKiB);
            side.Instr = o.Instructions;
            side.Statements = o.Statements;
            for (auto& [name, value] : o.Extras) {
              auto at = std::find_if(side.Extras.begin(), side.Extras.end(),
                                     [&](const auto& e) { return e.first == name; });
              if (at == side.Extras.end()) at = side.Extras.insert(side.Extras.end(), {name, {}});
              at->second.push_back(value);
            }
          }
        }
        if (failed) continue;
        const Side& ours = sides[sides.size() - 2];
        const Side& peer = sides.back();
        if (lines) {
          for (const Side& side : sides) {
            if (side.Failed)
              std::printf("%-9s %-11s %-10s %-6s %14s\n", dm.c_str(), work.c_str(), mode.c_str(), side.Label.c_str(),
                          "failed");
            if (!side.Runs) continue;
            const double mine = g_callgrind ? static_cast<double>(side.Instr) : Median(side.Seconds);
            const double theirs = g_callgrind ? static_cast<double>(peer.Instr) : Median(peer.Seconds);
            char ratio[32] = "-";
            if (peer.Runs && theirs > 0) std::snprintf(ratio, sizeof ratio, "%.3f", mine / theirs);
            char value[32], cpu[32] = "";
            if (g_callgrind) std::snprintf(value, sizeof value, "%lld", side.Instr);
            else std::snprintf(value, sizeof value, "%.4g", mine);
            if (!g_callgrind) std::snprintf(cpu, sizeof cpu, "%.2f+%.2f", Median(side.Client), Median(side.Server));
            std::string figures;
            for (auto& [name, values] : side.Extras) {
              char f[64];
              std::snprintf(f, sizeof f, "%s%s %.10g", figures.empty() ? "" : ", ", name.c_str(), Median(values));
              figures += f;
            }
            if (writes) figures += (figures.empty() ? "" : ", ") + std::string("statements ") +
                                   std::to_string(side.Statements);
            std::printf("%-9s %-11s %-10s %-6s %14s %9s %7.1f MB %13s  %s\n", dm.c_str(), work.c_str(), mode.c_str(),
                        side.Label.c_str(), value, ratio, static_cast<double>(side.Peak) / 1024, cpu,
                        figures.c_str());
          }
        } else if (g_callgrind) {
          // Instructions: this driver's over the peer's (below 1: fewer).
          char ratio[32] = "-";
          if (peerRuns && peer.Instr > 0)
            std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(ours.Instr) / static_cast<double>(peer.Instr));
          std::printf("%-9s %-9s %-10s %14lld %14lld %9s\n", dm.c_str(), work.c_str(), mode.c_str(), ours.Instr,
                      peer.Instr, ratio);
        } else if (peerRuns) {
          // Time: this driver's over the peer's (the peer's rate over this
          // driver's; below 1: faster).
          double a = Median(ours.Rate), b = Median(peer.Rate);
          std::printf("%-9s %-9s %-10s %14.0f %14.0f %9.3f %7.1f MB %7.1f MB %7.2f+%-6.2f %7.2f+%-6.2f\n",
                      dm.c_str(), work.c_str(), mode.c_str(), a, b, b / a, static_cast<double>(ours.Peak) / 1024,
                      static_cast<double>(peer.Peak) / 1024, Median(ours.Client), Median(ours.Server),
                      Median(peer.Client), Median(peer.Server));
        } else {
          std::printf("%-9s %-9s %-10s %14.0f %14s %9s %7.1f MB %10s %7.2f+%-6.2f %14s\n", dm.c_str(), work.c_str(),
                      mode.c_str(), Median(ours.Rate), "-", "-", static_cast<double>(ours.Peak) / 1024, "-",
                      Median(ours.Client), Median(ours.Server), "-");
        }
        if (writes && !lines)
          std::printf("%-9s %-9s %-10s server statements: ours %lld, peer %lld\n", dm.c_str(), work.c_str(),
                      mode.c_str(), ours.Statements, peer.Statements);
        std::fflush(stdout);
      }
    }
  }
  ombrix_bench::Run("rm -rf '" + dir + "'");
  return status;
}
