/* Through a driver manager (unixODBC or iODBC, chosen at link time):
     dm_chains chain <name> <expected> <connection string>
       one connect with "Use SSL" to a MariaDB that serves a certificate
       chain made by the test; expected 1: it connects and the session runs
       TLS, 0: the driver refuses it with 08001.
     dm_chains keys <connection string without TLS keys> <CA file> <folder>
       other drivers' TLS keys in a connection string and in data sources
       (SQLConnect and DSN=) refuse the connection
       with 08001 and get no warning that they were ignored; an unknown key
       of a data source gets its 01S00; SAVEFILE leaves no password in the
       file. The data sources are named in the environment
       (OMBRIX_CHAINS_DSN_*) and open the harness's MariaDB.
   Exit code: the number of failed checks. */
#include <sql.h>
#include <sqlext.h>

#include "dm_connect.h"

/* Every diagnostic record of the connection as "STATE message" lines. */
static void all_diags(SQLHDBC dbc, char* out, size_t n) {
  out[0] = 0;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    app_char st[8], m[1024];
    char state[8], msg[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, (SQLWCHAR*)st, &native, (SQLWCHAR*)m, 1024, &len) != SQL_SUCCESS)
      break;
    from_app(st, state, sizeof state);
    from_app(m, msg, sizeof msg);
    size_t used = strlen(out);
    snprintf(out + used, n - used, "%s %s\n", state, msg);
  }
}

/* SQLDriverConnectW (text) or, with dsn, SQLConnectW; the diagnostics. */
static SQLRETURN connect_any(SQLHENV envh, const char* text, const char* dsn, SQLHDBC* dbc, char* diags, size_t n) {
  static app_char in[8192], written[8192];
  SQLSMALLINT written_len = 0;
  *dbc = NULL;
  SQLAllocHandle(SQL_HANDLE_DBC, envh, dbc);
  SQLRETURN r;
  if (dsn) {
    to_app(dsn, in);
    r = SQLConnectW(*dbc, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, 0);
  } else {
    to_app(text, in);
    r = SQLDriverConnectW(*dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)written, 8192, &written_len,
                          SQL_DRIVER_NOPROMPT);
  }
  all_diags(*dbc, diags, n);
  return r;
}

static int chain(SQLHENV envh, const char* name, int expected, const char* text) {
  SQLHDBC dbc = NULL;
  char diags[8192];
  SQLRETURN r = connect_any(envh, text, NULL, &dbc, diags, sizeof diags);
  if (SQL_SUCCEEDED(r)) {
    char version[64];
    query_value(dbc,
                "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_VERSION'",
                version, sizeof version);
    printf("%-48s connected %s\n", name, version);
    CHECK(expected == 1, "%s: openssl verify refuses the chain, the driver connected", name);
    CHECK(version[0] != 0, "%s: the session runs without TLS", name);
    SQLDisconnect(dbc);
  } else {
    printf("%-48s refused: %s", name, diags);
    CHECK(expected == 0, "%s: openssl verify accepts the chain, the driver refused it: %s", name, diags);
    CHECK(strncmp(diags, "08001 ", 6) == 0, "%s: refused with %s", name, diags);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return g_failures;
}

/* A connect that another driver's TLS key must refuse: 08001 naming the
   key, and no record that says the key was ignored. */
static void refused_for(SQLHENV envh, const char* name, const char* text, const char* dsn, const char* key) {
  SQLHDBC dbc = NULL;
  char diags[8192], ignored[256];
  SQLRETURN r = connect_any(envh, text, dsn, &dbc, diags, sizeof diags);
  printf("%-48s %d %s", name, (int)r, diags);
  CHECK(r == SQL_ERROR && strstr(diags, "08001 ") != NULL &&
            strstr(diags, "another MySQL driver's key asking for TLS") != NULL && strstr(diags, key) != NULL,
        "%s: answered %d: %s", name, (int)r, diags);
  snprintf(ignored, sizeof ignored, "%s is no key of this driver and was ignored", key);
  CHECK(strstr(diags, ignored) == NULL, "%s: the refused key is said to be ignored: %s", name, diags);
  if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

static int keys(SQLHENV envh, const char* base, const char* ca, const char* folder) {
  static const char* const others[] = {"SSLCAPATH", "SSLCIPHER", "TLSPEERFP", "SSL-CA",
                                       "SSL-CERT",  "SSL-KEY",   "SSL-CAPATH", "SSL-CIPHER"};
  char text[4096], name[128];
  for (size_t i = 0; i < sizeof others / sizeof others[0]; ++i) {
    snprintf(text, sizeof text, "%s;%s=%s", base, others[i], ca);
    snprintf(name, sizeof name, "string %s", others[i]);
    refused_for(envh, name, text, NULL, others[i]);
  }
  /* Data sources holding another driver's key: by SQLConnect and by DSN=. */
  static const struct {
    const char* Variable;
    const char* Key;
  } sources[] = {{"OMBRIX_CHAINS_DSN_SSLCA", "SSLCA"},
                 {"OMBRIX_CHAINS_DSN_SSLMODE", "SSLMODE"},
                 {"OMBRIX_CHAINS_DSN_FORCETLS", "FORCETLS"},
                 {"OMBRIX_CHAINS_DSN_SSLVERIFY", "SSLVERIFY"}};
  for (size_t i = 0; i < sizeof sources / sizeof sources[0]; ++i) {
    const char* dsn = env(sources[i].Variable);
    snprintf(name, sizeof name, "data source %s by SQLConnect", sources[i].Key);
    refused_for(envh, name, NULL, dsn, sources[i].Key);
    snprintf(text, sizeof text, "DSN=%s", dsn);
    snprintf(name, sizeof name, "data source %s by DSN=", sources[i].Key);
    refused_for(envh, name, text, NULL, sources[i].Key);
  }
  /* An unknown key of a data source: its warning, and the connection. */
  {
    SQLHDBC dbc = NULL;
    char diags[8192];
    SQLRETURN r = connect_any(envh, NULL, env("OMBRIX_CHAINS_DSN_UNKNOWN"), &dbc, diags, sizeof diags);
    printf("%-48s %d %s", "data source with an unknown key", (int)r, diags);
    CHECK(r == SQL_SUCCESS_WITH_INFO && strstr(diags, "01S00 ") != NULL && strstr(diags, "NOSUCHKEY") != NULL,
          "data source with an unknown key: answered %d: %s", (int)r, diags);
    if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }

  /* SAVEFILE: the manager writes the connection string back into the file
     and leaves the password out. */
  {
    const char* password = env("OMBRIX_CHAINS_PASSWORD");
    char file[1024];
    snprintf(file, sizeof file, "%s/saved.dsn", folder);
    remove(file);
    snprintf(text, sizeof text, "%s;SAVEFILE=%s", base, file);
    /* The narrow call, as isql -k makes it (the managers write the file there). */
    SQLHDBC dbc = NULL;
    char diags[8192];
    static SQLCHAR written[8192];
    SQLSMALLINT written_len = 0;
    SQLAllocHandle(SQL_HANDLE_DBC, envh, &dbc);
    SQLRETURN r = SQLDriverConnect(dbc, NULL, (SQLCHAR*)text, SQL_NTS, written, sizeof written, &written_len,
                                   SQL_DRIVER_NOPROMPT);
    all_diags(dbc, diags, sizeof diags);
    CHECK(SQL_SUCCEEDED(r), "SAVEFILE: connect answered %d: %s", (int)r, diags);
    if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    char saved[8192] = "";
    FILE* f = fopen(file, "r");
    if (f) {
      size_t got = fread(saved, 1, sizeof saved - 1, f);
      saved[got] = 0;
      fclose(f);
    }
    printf("SAVEFILE holds: %s\n", f ? saved : "(no file)");
    CHECK(f != NULL && strstr(saved, "DRIVER") != NULL, "SAVEFILE: no file written: %s", saved);
    CHECK(strstr(saved, password) == NULL, "SAVEFILE: the password is in the file: %s", saved);
  }
  return g_failures;
}

int main(int argc, char** argv) {
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  int failures;
  if (argc == 5 && strcmp(argv[1], "chain") == 0)
    failures = chain(envh, argv[2], atoi(argv[3]), argv[4]);
  else if (argc == 5 && strcmp(argv[1], "keys") == 0)
    failures = keys(envh, argv[2], argv[3], argv[4]);
  else {
    fprintf(stderr, "usage: dm_chains chain <name> <expected> <text> | keys <text> <CA file> <folder>\n");
    return 2;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  return failures > 125 ? 125 : failures;
}
