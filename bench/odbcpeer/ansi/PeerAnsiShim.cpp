// An ANSI-only front for MariaDB Connector/ODBC under iODBC: iODBC hands a
// driver that exports wide functions 4-byte characters, which the peer reads
// as 2-byte ones. This library exports only the ANSI entry points and passes
// each call on to the peer (OMBRIX_BENCH_PEER_DRIVER, or Debian's path), so
// that iODBC converts the application's wide calls to ANSI ones itself.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>

namespace {

// Looks up one entry point of the peer by its exported name. The peer is loaded on the first
// lookup and stays loaded until the process ends, because the function pointers kept by the
// forwarders below point into it.
void* Peer(const char* name) {
  // The initialiser of a function-local static runs once, and threads that arrive meanwhile wait
  // for it. A failed load is remembered as null and not tried again, so setting the variable after
  // the first call has no effect.
  static void* lib = [] {
    // A variable that is set but empty counts as unset and gives the default path.
    const char* p = std::getenv("OMBRIX_BENCH_PEER_DRIVER");
    // RTLD_LOCAL keeps the peer's symbols out of the global scope, where they would share their
    // names with the functions exported here. RTLD_NOW makes a peer with unresolved functions fail
    // at load instead of in the middle of a later call.
    return dlopen(p && *p ? p : "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so", RTLD_NOW | RTLD_LOCAL);
  }();
  // The null test matters: glibc takes a null handle as RTLD_DEFAULT and searches the global
  // scope, where a lookup could find this library's own function of that name, which would then
  // call itself without end.
  return lib ? dlsym(lib, name) : nullptr;
}

}  // namespace

// Defines one exported function and its forwarding. The name serves both as the C symbol and,
// through #name, as the lookup string, so the two cannot drift apart. The parameter list also
// forms the pointer type, while args has to repeat the parameter names in the same order. Both
// lists are parenthesised so that their commas do not split the macro's arguments. Each function
// keeps its own static pointer, so dlsym runs once per entry point; when the lookup gives null,
// calls return SQL_ERROR and leave the output arguments untouched.
#define OMBRIX_FORWARD(name, params, args)                                      \
  extern "C" __attribute__((visibility("default"))) SQLRETURN SQL_API name params { \
    using Fn = SQLRETURN(SQL_API*) params;                                      \
    static Fn fn = reinterpret_cast<Fn>(Peer(#name));                           \
    return fn ? fn args : SQL_ERROR;                                            \
  }

// Handles pass through unwrapped: what SQLAllocHandle stores in out is the peer's own handle, and
// later calls hand it straight back. No table or state has to be kept per connection or statement.
// For example, SQLFreeHandle(t, h) becomes a function that finds the peer's SQLFreeHandle on its
// first call and returns fn(t, h). The parameter types have to match the prototypes in sql.h and
// sqlext.h, since a C function cannot be overloaded.
OMBRIX_FORWARD(SQLAllocHandle, (SQLSMALLINT t, SQLHANDLE in, SQLHANDLE* out), (t, in, out))
OMBRIX_FORWARD(SQLFreeHandle, (SQLSMALLINT t, SQLHANDLE h), (t, h))
OMBRIX_FORWARD(SQLSetEnvAttr, (SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l), (h, a, v, l))
OMBRIX_FORWARD(SQLGetEnvAttr, (SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l),
               (h, a, v, b, l))
OMBRIX_FORWARD(SQLSetConnectAttr, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l), (h, a, v, l))
OMBRIX_FORWARD(SQLGetConnectAttr, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l),
               (h, a, v, b, l))
OMBRIX_FORWARD(SQLDriverConnect,
               (SQLHDBC h, SQLHWND w, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                SQLSMALLINT* outLen, SQLUSMALLINT c),
               (h, w, in, inLen, out, outMax, outLen, c))
OMBRIX_FORWARD(SQLConnect,
               (SQLHDBC h, SQLCHAR* d, SQLSMALLINT dl, SQLCHAR* u, SQLSMALLINT ul, SQLCHAR* p, SQLSMALLINT pl),
               (h, d, dl, u, ul, p, pl))
OMBRIX_FORWARD(SQLDisconnect, (SQLHDBC h), (h))
OMBRIX_FORWARD(SQLGetInfo, (SQLHDBC h, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT b, SQLSMALLINT* l),
               (h, t, v, b, l))
OMBRIX_FORWARD(SQLGetFunctions, (SQLHDBC h, SQLUSMALLINT f, SQLUSMALLINT* s), (h, f, s))
OMBRIX_FORWARD(SQLSetStmtAttr, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l), (h, a, v, l))
OMBRIX_FORWARD(SQLGetStmtAttr, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l),
               (h, a, v, b, l))
OMBRIX_FORWARD(SQLExecDirect, (SQLHSTMT h, SQLCHAR* s, SQLINTEGER l), (h, s, l))
OMBRIX_FORWARD(SQLPrepare, (SQLHSTMT h, SQLCHAR* s, SQLINTEGER l), (h, s, l))
OMBRIX_FORWARD(SQLExecute, (SQLHSTMT h), (h))
OMBRIX_FORWARD(SQLBindCol,
               (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN b, SQLLEN* i),
               (h, c, t, v, b, i))
OMBRIX_FORWARD(SQLBindParameter,
               (SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT ct, SQLSMALLINT st, SQLULEN size,
                SQLSMALLINT dd, SQLPOINTER v, SQLLEN b, SQLLEN* i),
               (h, n, io, ct, st, size, dd, v, b, i))
OMBRIX_FORWARD(SQLFetch, (SQLHSTMT h), (h))
OMBRIX_FORWARD(SQLFetchScroll, (SQLHSTMT h, SQLSMALLINT o, SQLLEN off), (h, o, off))
OMBRIX_FORWARD(SQLGetData,
               (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN b, SQLLEN* i),
               (h, c, t, v, b, i))
OMBRIX_FORWARD(SQLFreeStmt, (SQLHSTMT h, SQLUSMALLINT o), (h, o))
OMBRIX_FORWARD(SQLCloseCursor, (SQLHSTMT h), (h))
OMBRIX_FORWARD(SQLCancel, (SQLHSTMT h), (h))
OMBRIX_FORWARD(SQLNumResultCols, (SQLHSTMT h, SQLSMALLINT* n), (h, n))
OMBRIX_FORWARD(SQLNumParams, (SQLHSTMT h, SQLSMALLINT* n), (h, n))
OMBRIX_FORWARD(SQLRowCount, (SQLHSTMT h, SQLLEN* n), (h, n))
OMBRIX_FORWARD(SQLMoreResults, (SQLHSTMT h), (h))
OMBRIX_FORWARD(SQLDescribeCol,
               (SQLHSTMT h, SQLUSMALLINT c, SQLCHAR* n, SQLSMALLINT b, SQLSMALLINT* l, SQLSMALLINT* t,
                SQLULEN* s, SQLSMALLINT* d, SQLSMALLINT* nu),
               (h, c, n, b, l, t, s, d, nu))
OMBRIX_FORWARD(SQLGetDiagRec,
               (SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT r, SQLCHAR* s, SQLINTEGER* n, SQLCHAR* m,
                SQLSMALLINT b, SQLSMALLINT* l),
               (t, h, r, s, n, m, b, l))
OMBRIX_FORWARD(SQLGetDiagField,
               (SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLSMALLINT b,
                SQLSMALLINT* l),
               (t, h, r, f, v, b, l))
OMBRIX_FORWARD(SQLError,
               (SQLHENV e, SQLHDBC c, SQLHSTMT s, SQLCHAR* st, SQLINTEGER* n, SQLCHAR* m, SQLSMALLINT b,
                SQLSMALLINT* l),
               (e, c, s, st, n, m, b, l))
OMBRIX_FORWARD(SQLEndTran, (SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT c), (t, h, c))
OMBRIX_FORWARD(SQLParamData, (SQLHSTMT h, SQLPOINTER* v), (h, v))
OMBRIX_FORWARD(SQLPutData, (SQLHSTMT h, SQLPOINTER v, SQLLEN l), (h, v, l))
