/* Loads the driver through a driver manager (unixODBC or iODBC, chosen at
   link time) from temporary ini files and checks what an application sees:
   environments and connections allocate and free, the ODBC version attribute,
   invalid handles, a connect attempt that fails with the driver's own
   diagnostic, and numeric key values outside their ranges.
   Usage: dm_check <dsn> <connection string> */
#include <sql.h>
#include <sqlext.h>

#include "app_strings.h"

static void diag(SQLSMALLINT type, SQLHANDLE h, char* state, char* msg, size_t n) {
  app_char st[8], text[1024];
  SQLINTEGER native = -1;
  SQLSMALLINT len = 0;
  state[0] = msg[0] = 0;
  SQLRETURN r = SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)st, &native, (SQLWCHAR*)text, 1024, &len);
  CHECK(r == SQL_SUCCESS, "SQLGetDiagRecW answered %d", r);
  if (r != SQL_SUCCESS) return;
  from_app(st, state, 6);
  from_app(text, msg, n);
}

static void check_connect_fails(SQLHDBC dbc, int use_dsn, const char* arg) {
  app_char in[512], out[512];
  SQLSMALLINT outlen = 0;
  char state[8], msg[1024];
  to_app(arg, in);
  SQLRETURN r = use_dsn
      ? SQLConnectW(dbc, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, 0)
      : SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 512, &outlen,
                          SQL_DRIVER_NOPROMPT);
  CHECK(r == SQL_ERROR, "connect answered %d", r);
  diag(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
  printf("%s: %s %s\n", use_dsn ? "SQLConnectW" : "SQLDriverConnectW", state, msg);
  CHECK(strcmp(state, "08001") == 0, "state %s", state);
  CHECK(strstr(msg, "[Ombrix][ODBC][MySQL]") != NULL, "message %s", msg);
  /* Nothing listens on the port of the test registration. */
  CHECK(strstr(msg, "Cannot connect to server") != NULL, "message %s", msg);
}

/* All states of a handle's records, separated by blanks. */
static void all_states(SQLHDBC dbc, char* out, size_t n) {
  out[0] = 0;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    app_char st[8], text[1024];
    SQLINTEGER native;
    SQLSMALLINT len;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, (SQLWCHAR*)st, &native, (SQLWCHAR*)text, 1024, &len) !=
        SQL_SUCCESS)
      break;
    char s[8];
    from_app(st, s, sizeof s);
    if (strlen(out) + 7 < n) {
      strcat(out, s);
      strcat(out, " ");
    }
  }
}

/* SQLDriverConnectW up to the point where the server connection would open:
   the data source's keys merged with the application's, unknown keys, the
   output string and its truncation, a missing data source. */
static void check_keys(SQLHDBC dbc, const char* dsn) {
  app_char in[512], out[512];
  char text[1024], states[256];
  SQLSMALLINT outlen = 0;
  char cs[512];

  snprintf(cs, sizeof cs, "DSN=%s;StringTypes=Unicode;ODBC Behavior=;Foo={x;y}", dsn);
  to_app(cs, in);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 512, &outlen,
                                  SQL_DRIVER_NOPROMPT);
  CHECK(r == SQL_ERROR, "merged connect answered %d", r);
  from_app(out, text, sizeof text);
  all_states(dbc, states, sizeof states);
  printf("merged: %s -> [%s] %s\n", cs, text, states);
  CHECK(strncmp(text, "DSN=", 4) == 0, "output %s", text);
  CHECK(strstr(text, "String Types=Unicode") != NULL, "application key wins: %s", text);
  CHECK(strstr(text, "ODBC Behavior=2") != NULL, "empty key dropped: %s", text);
  CHECK(strstr(text, "Description=") == NULL, "description not written: %s", text);
  CHECK(strstr(text, "Foo={x;y}") != NULL, "unknown key kept: %s", text);
#if APP_WIDTH == 4
  /* iODBC reports the driver's output length in bytes of its wchar_t. */
  CHECK(outlen == (SQLSMALLINT)strlen(text) || outlen == (SQLSMALLINT)(4 * strlen(text)), "length %d",
        outlen);
#else
  CHECK(outlen == (SQLSMALLINT)strlen(text), "length %d", outlen);
#endif
  CHECK(strstr(states, "08001") != NULL && strstr(states, "01S00") != NULL, "states %s", states);

  r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 8, &outlen,
                        SQL_DRIVER_NOPROMPT);
  all_states(dbc, states, sizeof states);
  from_app(out, text, sizeof text);
  printf("truncated: [%s] %d %s\n", text, outlen, states);
  CHECK(strstr(states, "01004") != NULL, "states %s", states);
  CHECK(strlen(text) == 7 && outlen > 8, "text %s length %d", text, outlen);

  snprintf(cs, sizeof cs, "DRIVER={Ombrix Test Driver};DSN=ombrix_no_such_dsn");
  to_app(cs, in);
  r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  all_states(dbc, states, sizeof states);
  printf("missing data source: %s\n", states);
  CHECK(r == SQL_ERROR && strncmp(states, "IM002", 5) == 0, "states %s", states);
  {
    char state[8], msg[1024];
    diag(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
    CHECK(strstr(msg, "[Ombrix][ODBC]Data source name not found") != NULL, "IM002 from %s", msg);
  }

  to_app("DRIVER={Ombrix Test Driver};PWD={a;b", in);
  r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  all_states(dbc, states, sizeof states);
  printf("unparsable: %s\n", states);
  CHECK(r == SQL_ERROR && strstr(states, "08001") == NULL, "states %s", states);
}

/* The numeric keys take only the values of their ranges: a value outside
   (or no number) is refused with the general error (HY000, or S1000 in its
   ODBC 2 name, as the managers report it) naming the key and the value,
   before any connect; the edge values are accepted and the connect goes on
   to fail on the port where nothing listens (08001). */
static void check_key_ranges(SQLHDBC dbc, const char* connstr) {
  static const struct {
    const char* key;
    const char* shown; /* NULL: accepted */
  } cases[] = {
      {"Port=70000", "Port=70000"},
      {"Port=0", "Port=0"},
      {"Port=-1", "Port=-1"},
      {"Port=9x", "Port=9x"},
      {"Port=1", NULL},
      {"Port=65535", NULL},
      {"SSH Port=65536", "SSH Port=65536"},
      {"SSH Port=0", "SSH Port=0"},
      {"SSH Port=65535", NULL},
      {"Proxy Port=70000", "Proxy Port=70000"},
      {"Proxy Port=-1", "Proxy Port=-1"},
      {"Proxy Port=0", NULL},
      {"Proxy Port=65535", NULL},
      {"Connection Timeout=-1", "Connection Timeout=-1"},
      {"Connect Timeout=-2147483648", "Connection Timeout=-2147483648"},
      {"Connection Timeout=0", NULL},
      {"Query Timeout=-1", "Query Timeout=-1"},
      {"Query Timeout=0", NULL},
      {"QueryTimeout=2147483647", NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char cs[512], state[8], msg[1024];
    app_char in[512];
    snprintf(cs, sizeof cs, "%s;%s", connstr, cases[i].key);
    to_app(cs, in);
    SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    CHECK(r == SQL_ERROR, "%s: connect answered %d", cases[i].key, r);
    diag(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
    printf("%s: %s %s\n", cases[i].key, state, msg);
    if (cases[i].shown) {
      CHECK(strcmp(state, "HY000") == 0 || strcmp(state, "S1000") == 0, "%s: state %s", cases[i].key, state);
      CHECK(strstr(msg, "Invalid connection parameter or value") != NULL && strstr(msg, cases[i].shown) != NULL,
            "%s: message %s", cases[i].key, msg);
    } else {
      CHECK(strcmp(state, "08001") == 0, "%s: state %s", cases[i].key, state);
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: dm_check <dsn> <connection string>\n");
    return 2;
  }
  static const SQLINTEGER versions[] = {SQL_OV_ODBC2, SQL_OV_ODBC3};
  for (int v = 0; v < 2; ++v) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    CHECK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS, "env");
    CHECK(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)versions[v], 0) == SQL_SUCCESS,
          "version %d", (int)versions[v]);
    SQLINTEGER got = -1;
    CHECK(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &got, 0, NULL) == SQL_SUCCESS, "get version");
    CHECK(got == versions[v], "version read back %d", (int)got);
    CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS, "dbc");
    check_connect_fails(dbc, 1, argv[1]);
    check_connect_fails(dbc, 0, argv[2]);
    /* The connection is still usable after the failed attempts. */
    check_connect_fails(dbc, 0, argv[2]);
    check_keys(dbc, argv[1]);
    check_key_ranges(dbc, argv[2]);
    CHECK(SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS, "free dbc");
    /* A freed handle is not passed again: both managers read the freed
       memory to check it. */
    CHECK(SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS, "free env");
  }
  CHECK(SQLFreeHandle(SQL_HANDLE_DBC, SQL_NULL_HANDLE) == SQL_INVALID_HANDLE, "null dbc");
  CHECK(SQLGetEnvAttr(SQL_NULL_HENV, SQL_ATTR_ODBC_VERSION, NULL, 0, NULL) == SQL_INVALID_HANDLE,
        "null env");
  if (g_failures) fprintf(stderr, "%d check(s) failed\n", g_failures);
  else printf("all checks passed\n");
  return g_failures ? 1 : 0;
}
