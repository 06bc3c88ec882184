/* Loads the driver library with dlopen, as a driver manager does, and calls
   its entry points directly with the handles a manager would pass: this is
   where the driver's own handle checks, ODBC 2/3 states and string widths show
   without a manager answering first.
   Usage: driver_direct <path of libombrixodbcmysql.so> */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

/* Resolves a fixed set of entry points into static function pointers, then runs one straight
   sequence of checks whose order matters, because each step uses the handles and the ODBC version
   left by the steps before it. After an expected failure, the diagnostic record is read back from
   the handle that should carry it, and its state and message prefix are compared. The first half
   reads text as 2-byte characters; the second starts again with a new environment and plays a
   4-byte application. Connects are expected to fail for want of a data source, so no server is
   needed. */
#define APP_WIDTH 2
#include "app_strings.h"

typedef SQLRETURN (*AllocHandle_t)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
typedef SQLRETURN (*FreeHandle_t)(SQLSMALLINT, SQLHANDLE);
typedef SQLRETURN (*SetEnvAttr_t)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*GetEnvAttr_t)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
/* Text parameters are void* here so that one pointer type can pass either uint16_t or uint32_t
   characters; SQLWCHAR would fix the width at build time. */
typedef SQLRETURN (*ConnectW_t)(SQLHDBC, void*, SQLSMALLINT, void*, SQLSMALLINT, void*, SQLSMALLINT);
typedef SQLRETURN (*Disconnect_t)(SQLHDBC);
typedef SQLRETURN (*GetDiagRecW_t)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, void*, SQLINTEGER*, void*,
                                   SQLSMALLINT, SQLSMALLINT*);
typedef SQLRETURN (*GetDiagFieldW_t)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                                     SQLSMALLINT, SQLSMALLINT*);
typedef SQLRETURN (*Execute_t)(SQLHSTMT);
typedef SQLRETURN (*SetConnectAttrW_t)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*GetInfoW_t)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
typedef SQLRETURN (*GetFunctions_t)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);

static AllocHandle_t pAllocHandle;
static FreeHandle_t pFreeHandle;
static SetEnvAttr_t pSetEnvAttr;
static GetEnvAttr_t pGetEnvAttr;
static ConnectW_t pConnectW;
static Disconnect_t pDisconnect;
static GetDiagRecW_t pGetDiagRecW;
static GetDiagFieldW_t pGetDiagFieldW;
static Execute_t pExecute;
static SetConnectAttrW_t pSetConnectAttrW;
static GetInfoW_t pGetInfoW;
static GetFunctions_t pGetFunctions;

/* Reads record 1 in a given width (2 or 4 bytes per character). */
static SQLRETURN read_diag(SQLSMALLINT type, SQLHANDLE h, unsigned width, char* state, char* msg,
                           size_t n) {
  /* Room for six characters (five and the terminator) at the larger width, plus four guard bytes.
     The text buffer holds 1024 characters at either width, which matches the 1024 passed below, as
     SQLGetDiagRecW counts characters there and not bytes. */
  unsigned char st[6 * 4 + 4], text[1024 * 4];
  SQLINTEGER native = -1;
  SQLSMALLINT len = 0;
  memset(st, 0x5A, sizeof st);
  state[0] = msg[0] = 0;
  SQLRETURN r = pGetDiagRecW(type, h, 1, st, &native, text, 1024, &len);
  /* Both outputs are already empty strings at this point, so a caller that ignores the return
     value sees a state that matches nothing. */
  if (r != SQL_SUCCESS) return r;
  CHECK(native == 0, "native error %d", (int)native);
  /* The first byte after the six characters must still hold the fill: byte 12 at width 2, byte 24
     at width 4. A driver writing 4-byte characters to a 2-byte caller would overwrite byte 12. */
  CHECK(st[6 * width] == 0x5A, "state wider than six characters");
  size_t i;
  for (i = 0; i < 5; ++i) state[i] = (char)(width == 4 ? ((uint32_t*)st)[i] : ((uint16_t*)st)[i]);
  state[5] = 0;
  for (i = 0; i + 1 < n; ++i) {
    uint32_t c = width == 4 ? ((uint32_t*)text)[i] : ((uint16_t*)text)[i];
    if (!c) break;
    msg[i] = c < 128 ? (char)c : '?';
  }
  msg[i] = 0;
  return r;
}

/* The result of read_diag is not looked at: with no record the state is "" and the comparison
   fails. The handle's latest call must be the one under test, since record 1 is what gets read. */
#define EXPECT_STATE(type, h, width, want)                                        \
  do {                                                                            \
    char st_[8], msg_[1024];                                                      \
    read_diag(type, h, width, st_, msg_, sizeof msg_);                            \
    printf("  %s %s\n", st_, msg_);                                               \
    CHECK(strcmp(st_, want) == 0, "state %s, expected %s", st_, want);            \
    CHECK(strncmp(msg_, "[Ombrix][ODBC]", 14) == 0, "message %s", msg_);          \
  } while (0)

/* Exits at once on a missing symbol, so main never calls through a null pointer. */
static void* need(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (!f) {
    fprintf(stderr, "missing entry point %s\n", name);
    exit(1);
  }
  return f;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  /* RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL keeps the
     driver's SQL* names out of the global scope, so they are reached through the pointers alone. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  pAllocHandle = (AllocHandle_t)need(lib, "SQLAllocHandle");
  pFreeHandle = (FreeHandle_t)need(lib, "SQLFreeHandle");
  pSetEnvAttr = (SetEnvAttr_t)need(lib, "SQLSetEnvAttr");
  pGetEnvAttr = (GetEnvAttr_t)need(lib, "SQLGetEnvAttr");
  pConnectW = (ConnectW_t)need(lib, "SQLConnectW");
  pDisconnect = (Disconnect_t)need(lib, "SQLDisconnect");
  pGetDiagRecW = (GetDiagRecW_t)need(lib, "SQLGetDiagRecW");
  pGetDiagFieldW = (GetDiagFieldW_t)need(lib, "SQLGetDiagFieldW");
  pExecute = (Execute_t)need(lib, "SQLExecute");
  pSetConnectAttrW = (SetConnectAttrW_t)need(lib, "SQLSetConnectAttrW");
  pGetInfoW = (GetInfoW_t)need(lib, "SQLGetInfoW");
  pGetFunctions = (GetFunctions_t)need(lib, "SQLGetFunctions");
  const char* path = argv[1];

  SQLHANDLE env = NULL, dbc = NULL, stmt = NULL;
  SQLINTEGER value = -1;

  printf("environment, ODBC 2 and 3 states:\n");
  CHECK(pAllocHandle(SQL_HANDLE_ENV, NULL, NULL) == SQL_ERROR, "null output pointer");
  CHECK(pAllocHandle(SQL_HANDLE_ENV, NULL, &env) == SQL_SUCCESS, "env");
  CHECK(pGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, NULL) == SQL_SUCCESS && value == 0, "v0");
  /* With no version declared yet the environment cannot give out connections. The error is
     recorded on the environment, the only handle there is, and in the ODBC 2 form S1010. */
  CHECK(pAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_ERROR, "dbc before a version");
  EXPECT_STATE(SQL_HANDLE_ENV, env, 2, "S1010");
  CHECK(pSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)2, 0) == SQL_SUCCESS, "v2");
  /* A refused version must leave the old one in force: the next two states are still of the S1
     family, and after version 3 the same value 7 gives HY024 instead of S1009. */
  CHECK(pSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)7, 0) == SQL_ERROR, "v7");
  EXPECT_STATE(SQL_HANDLE_ENV, env, 2, "S1009");
  CHECK(pSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, (SQLPOINTER)0, 0) == SQL_ERROR, "pooling");
  EXPECT_STATE(SQL_HANDLE_ENV, env, 2, "S1C00");
  CHECK(pSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)3, 0) == SQL_SUCCESS, "v3");
  CHECK(pSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)7, 0) == SQL_ERROR, "v7");
  EXPECT_STATE(SQL_HANDLE_ENV, env, 2, "HY024");
  CHECK(pGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, NULL) == SQL_SUCCESS && value == 3, "v3 back");
  CHECK(pGetEnvAttr(env, 1065, &value, 0, NULL) == SQL_SUCCESS && value == 1, "wide type UTF-16");

  printf("connection (UTF-16 environment):\n");
  CHECK(pAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS, "dbc");
  uint16_t dsn16[32];
  {
    const char* s = "ombrix_test";
    size_t i = 0;
    for (; s[i]; ++i) dsn16[i] = (uint16_t)s[i];
    dsn16[i] = 0;
  }
  CHECK(pConnectW(dbc, dsn16, SQL_NTS, NULL, 0, NULL, 0) == SQL_ERROR, "connect");
  EXPECT_STATE(SQL_HANDLE_DBC, dbc, 2, "IM002");  /* no data source registered here */
  {
    unsigned char buf[64];
    SQLSMALLINT len = 0;
    CHECK(pGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_CLASS_ORIGIN, buf, 32, &len) == SQL_SUCCESS,
          "class origin");
    /* The length is in bytes without the terminator: the eight characters of a class origin such
       as "ODBC 3.0" take 16 bytes in UTF-16. */
    CHECK(len == 16, "class origin length %d", len);
  }
  /* No statement handle comes into being, so the state 08003 has to be read from the connection. */
  CHECK(pAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_ERROR, "stmt on a closed connection");
  EXPECT_STATE(SQL_HANDLE_DBC, dbc, 2, "08003");

  printf("invalid and freed handles:\n");
  int not_a_handle = 0;
  /* Live handles of the wrong type come first, then an address that was never a handle. The answer
     must be SQL_INVALID_HANDLE in each case, not an error with a diagnostic. */
  CHECK(pGetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, &value, 0, NULL) == SQL_INVALID_HANDLE, "dbc as env");
  CHECK(pDisconnect(env) == SQL_INVALID_HANDLE, "env as dbc");
  CHECK(pDisconnect(&not_a_handle) == SQL_INVALID_HANDLE, "stack address");
  CHECK(pExecute(dbc) == SQL_INVALID_HANDLE, "dbc as stmt");
  CHECK(pFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS, "free dbc");
  /* The variable still holds the old address. These two checks have to come before the next
     allocation, which could be given the same address and make the stale handle valid again. */
  CHECK(pDisconnect(dbc) == SQL_INVALID_HANDLE, "freed dbc");
  CHECK(pFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_INVALID_HANDLE, "freed dbc twice");
  CHECK(pAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS, "dbc again");
  /* A driver manager would refuse to free an environment that still has connections; called
     directly, the driver is expected to free both, which the next two checks confirm. */
  CHECK(pFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS, "free env with its connection");
  CHECK(pDisconnect(dbc) == SQL_INVALID_HANDLE, "connection of a freed env");
  CHECK(pGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, NULL) == SQL_INVALID_HANDLE, "freed env");

  printf("connection (4-byte application, width decided at the first connect):\n");
  CHECK(pAllocHandle(SQL_HANDLE_ENV, NULL, &env) == SQL_SUCCESS, "env");
  CHECK(pSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)3, 0) == SQL_SUCCESS, "v3");
  CHECK(pAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS, "dbc");
  /* ASCII text in 4-byte characters, read as UTF-16 on a little-endian machine, would end after
     its first letter, because the upper half of each character is zero. */
  uint32_t cs32[64];
  {
    const char* s = "DSN=ombrix_test;SERVER=127.0.0.1";
    size_t i = 0;
    for (; s[i]; ++i) cs32[i] = (uint32_t)s[i];
    cs32[i] = 0;
  }
  /* As iODBC does before every connect: its application-name option, which
     tells a manager of 4-byte characters. */
  {
    uint32_t app[] = {'d', 'i', 'r', 'e', 'c', 't', 0};
    CHECK(pSetConnectAttrW(dbc, 1051 /* SQL_APPLICATION_NAME */, app, SQL_NTS) == SQL_SUCCESS, "application name");
  }
  CHECK(pConnectW(dbc, cs32, SQL_NTS, NULL, 0, NULL, 0) == SQL_ERROR, "connect");
  EXPECT_STATE(SQL_HANDLE_DBC, dbc, 4, "IM002");
  {
    /* The buffer length counts bytes. */
    unsigned char buf[128];
    SQLSMALLINT len = 0;
    /* Eight characters of 4 bytes make 32, and the terminator 4 more, so 36 bytes is the smallest
       buffer that holds the whole value. */
    CHECK(pGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_CLASS_ORIGIN, buf, 36, &len) == SQL_SUCCESS,
          "class origin");
    CHECK(len == 32, "class origin length %d", len);
    /* The text alone fills 32 bytes and leaves no place for the terminator, so the call must
       report truncation. */
    CHECK(pGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_CLASS_ORIGIN, buf, 32, &len) == SQL_SUCCESS_WITH_INFO,
          "class origin in 32 bytes");
  }

  printf("SQLGetInfoW and SQLGetFunctions (answered without a server):\n");
  {
    /* Starts at a value the driver should not return, so the 2 (SQL_CB_PRESERVE) checked next must
       have been written by the call. */
    SQLUSMALLINT v = 0xFFFF;
    SQLSMALLINT len = 0;
    /* iODBC asks these two while connecting. */
    CHECK(pGetInfoW(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &v, 0, &len) == SQL_SUCCESS && v == 2 && len == 2,
          "commit behaviour %u", v);
    CHECK(pGetInfoW(dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &v, 0, &len) == SQL_SUCCESS && v == 2, "rollback");
    uint32_t name[64];
    CHECK(pGetInfoW(dbc, SQL_DRIVER_NAME, name, sizeof name, &len) == SQL_SUCCESS, "driver name");
    char text[64];
    size_t i = 0;
    for (; i < 63 && name[i]; ++i) text[i] = (char)name[i];
    text[i] = 0;
    printf("  SQL_DRIVER_NAME %s\n", text);
    /* The expected name is the last component of the path on the command line, or the whole
       argument if it has no slash. */
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    CHECK(strcmp(text, base) == 0, "driver name %s, library %s", text, base);
    /* This type is the driver manager's own to answer, so the driver is expected to refuse it with
       HYC00. */
    CHECK(pGetInfoW(dbc, SQL_ODBC_VER, &v, 0, &len) == SQL_ERROR, "SQL_ODBC_VER");
    EXPECT_STATE(SQL_HANDLE_DBC, dbc, 4, "HYC00");
    /* One bit for each function number, in 16-bit words: SQLGetCursorName is 17, so its bit is bit
       1 of word 1. */
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    CHECK(pGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap) == SQL_SUCCESS, "bitmap");
    CHECK(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLDRIVERCONNECT) && SQL_FUNC_EXISTS(bitmap, SQL_API_SQLENDTRAN) &&
              SQL_FUNC_EXISTS(bitmap, SQL_API_SQLGETCURSORNAME) &&
              !SQL_FUNC_EXISTS(bitmap, SQL_API_SQLBROWSECONNECT),
          "bitmap contents");
    /* Asked about one function, the call writes a single SQLUSMALLINT and no bitmap. */
    CHECK(pGetFunctions(dbc, SQL_API_SQLGETCURSORNAME, &v) == SQL_SUCCESS && v == SQL_TRUE, "single");
  }
  /* The connection goes with its environment, as checked above. This must come before dlclose,
     after which the function pointers lead nowhere. */
  CHECK(pFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS, "free env");

  dlclose(lib);
  if (g_failures) fprintf(stderr, "%d check(s) failed\n", g_failures);
  else printf("all checks passed\n");
  return g_failures ? 1 : 0;
}
