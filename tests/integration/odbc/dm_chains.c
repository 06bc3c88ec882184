/* Through a driver manager (unixODBC or iODBC, chosen at link time):
     dm_chains chain <name> <expected> <connection string>
       one connect with "Use SSL" to a MariaDB that serves a certificate
       chain made by the test; expected 1: it connects and the session runs
       TLS, 0: the driver refuses it with 08001.
     dm_chains keys <connection string without TLS keys> <CA file> <folder>
       other drivers' keys in every spelling (a table) in a connection
       string, in a data source (SQLConnect and DSN=) and in a file data
       source (FILEDSN=): those that ask for TLS, or run a statement at
       connect, refuse the connection with 08001 naming this driver's key
       and get no warning that they were ignored; the others connect in
       clear text with their warning. The data sources are appended to the
       file ODBCINI names, the file data sources written into the folder.
       Then an unknown key of a data source (OMBRIX_CHAINS_DSN_UNKNOWN) gets
       its 01S00; SAVEFILE leaves no password in the file.
   Exit code: the number of failed checks. */
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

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

/* The keys of other drivers and their spellings, each tried in a connection
   string (SQLDriverConnectW), in a data source (SQLConnectW and DSN=) and in
   a file data source (FILEDSN= through SQLDriverConnect, which both managers
   open there). A key that asks for TLS refuses the connection with 08001
   naming this driver's key to write (said), and no record says it was
   ignored; a key that asks for no TLS connects in clear text with its 01S00.
   Values are written as the other drivers' users write them; "%CA%" stands
   for the harness's CA file. */
struct key_case {
  const char* key;
  const char* value;
  const char* said;  /* a part of the 08001 message; NULL: connects in clear text */
  int no_server;     /* the data source and string name no Server: the key names the host */
};

static const struct key_case key_cases[] = {
    /* The MariaDB connector's pinning keys. */
    {"SSLFP", "3A:5F:0C:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11", "\"SSL CA Cert\" naming the CA", 0},
    {"SSLFPLIST", "%CA%", "\"SSL CA Cert\" naming the CA", 0},
    {"TLSPEERFP", "3A:5F:0C:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11", "\"SSL CA Cert\" naming the CA", 0},
    {"TLSPEERFPLIST", "%CA%", "\"SSL CA Cert\" naming the CA", 0},
    /* Every SSLMODE but DISABLED and PREFERRED, in any spelling. */
    {"SSLMODE", "REQUIRED", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLMODE", "require", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLMODE", "verify-full", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLMODE", "VERIFY-CA", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLMODE", "1", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLMODE", "true", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLMODE", "SOME_FUTURE_MODE", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSL MODE", "REQUIRED", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"Ssl Mode", "Required", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSL_MODE", "REQUIRED", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSL-MODE", "VERIFY_IDENTITY", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSL", "required", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"SSLVERIFY", "1", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"FORCETLS", "1", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    {"Use_SSL", "True", "\"Use SSL=True\" with \"SSL CA Cert\"", 0},
    /* Keys that name a CA, a certificate, a key or a cipher. */
    {"SSLCA", "%CA%", "\"SSL CA Cert\" naming the same file", 0},
    {"SSL_CA", "%CA%", "\"SSL CA Cert\" naming the same file", 0},
    {"SSL-CA", "%CA%", "\"SSL CA Cert\" naming the same file", 0},
    {"SSLCERT", "%CA%", "\"SSL Cert\" and \"SSL Key\"", 0},
    {"SSL_CERT", "%CA%", "\"SSL Cert\" and \"SSL Key\"", 0},
    {"SSL-CERT", "%CA%", "\"SSL Cert\" and \"SSL Key\"", 0},
    {"SSLKEY", "%CA%", "\"SSL Cert\" and \"SSL Key\"", 0},
    {"SSL-KEY", "%CA%", "\"SSL Cert\" and \"SSL Key\"", 0},
    {"SSLCAPATH", "/etc/ssl/certs", "one PEM file that holds the CAs", 0},
    {"SSL-CAPATH", "/etc/ssl/certs", "one PEM file that holds the CAs", 0},
    {"SSLCIPHER", "ECDHE-RSA-AES128-GCM-SHA256", "its own cipher suites", 0},
    {"SSL-CIPHER", "ECDHE-RSA-AES128-GCM-SHA256", "its own cipher suites", 0},
    /* A statement run at connect, which the driver would drop. */
    {"INITSTMT", "SET time_zone='+05:00'", "run the statement after connecting", 0},
    /* The peer's alias of SERVER names the host. */
    {"SERVERNAME", "nosuchhost.invalid", "nosuchhost.invalid", 1},
    /* A port after a comma is refused, never tried as a host name on 3306. */
    {"SERVER", "localhost,3307", "write Data Source=localhost;Port=3307", 1},
    /* No TLS asked for: clear text, with the key's warning. */
    {"ssl_mode", "PREFERRED", NULL, 0},
    {"SSLMODE", "DISABLED", NULL, 0},
};

/* The value with %CA% replaced. */
static void key_value(const struct key_case* c, const char* ca, char* out, size_t n) {
  if (strcmp(c->value, "%CA%") == 0)
    snprintf(out, n, "%s", ca);
  else
    snprintf(out, n, "%s", c->value);
}

/* The pairs of the base text, one "key=value" a line (braces taken off), to
   a file: a data source's section or a file data source's [ODBC] section.
   Server is left out when skip_server. */
static void write_pairs(FILE* f, const char* base, int skip_server) {
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", base);
  for (char* part = strtok(copy, ";"); part; part = strtok(NULL, ";")) {
    char* eq = strchr(part, '=');
    if (!eq) continue;
    *eq = 0;
    char* value = eq + 1;
    size_t len = strlen(value);
    if (len >= 2 && value[0] == '{' && value[len - 1] == '}') {
      value[len - 1] = 0;
      ++value;
    }
    if (skip_server && strcasecmp(part, "Server") == 0) continue;
    fprintf(f, "%s=%s\n", part, value);
  }
}

/* The base text without its Server pair. */
static void without_server(const char* base, char* out, size_t n) {
  out[0] = 0;
  const char* p = base;
  while (*p) {
    const char* end = strchr(p, ';');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (!(len > 7 && strncasecmp(p, "Server=", 7) == 0)) {
      size_t used = strlen(out);
      snprintf(out + used, n - used, "%s%.*s", used ? ";" : "", (int)len, p);
    }
    p += len;
    if (*p == ';') ++p;
  }
}

/* Writes a data source ombrix_key_<i> into odbc.ini and a file data source
   key_<i>.dsn into the folder for every case: before the first connect, so
   that no manager has read the file yet. */
static int write_key_sources(const char* base, const char* ca, const char* folder) {
  const char* ini = env("ODBCINI");
  FILE* f = fopen(ini, "a");
  if (!f) {
    fprintf(stderr, "cannot append to %s\n", ini);
    return 0;
  }
  for (size_t i = 0; i < sizeof key_cases / sizeof key_cases[0]; ++i) {
    char value[1024], path[1024];
    key_value(&key_cases[i], ca, value, sizeof value);
    fprintf(f, "\n[ombrix_key_%u]\n", (unsigned)i);
    write_pairs(f, base, key_cases[i].no_server);
    fprintf(f, "%s=%s\n", key_cases[i].key, value);
    snprintf(path, sizeof path, "%s/key_%u.dsn", folder, (unsigned)i);
    FILE* d = fopen(path, "w");
    if (!d) {
      fclose(f);
      return 0;
    }
    fprintf(d, "[ODBC]\n");
    write_pairs(d, base, key_cases[i].no_server);
    fprintf(d, "%s=%s\n", key_cases[i].key, value);
    fclose(d);
  }
  fclose(f);
  return 1;
}

/* SQLDriverConnect (narrow, where both managers open a FILEDSN). */
static SQLRETURN connect_narrow(SQLHENV envh, const char* text, SQLHDBC* dbc, char* diags, size_t n) {
  static SQLCHAR written[8192];
  SQLSMALLINT written_len = 0;
  *dbc = NULL;
  SQLAllocHandle(SQL_HANDLE_DBC, envh, dbc);
  SQLRETURN r =
      SQLDriverConnect(*dbc, NULL, (SQLCHAR*)text, SQL_NTS, written, sizeof written, &written_len, SQL_DRIVER_NOPROMPT);
  all_diags(*dbc, diags, n);
  return r;
}

/* Whether text holds part, ASCII letters in any case (a data source's key
   may come back upper-cased). */
static int holds_nocase(const char* text, const char* part) {
  const size_t n = strlen(part);
  for (; *text; ++text)
    if (strncasecmp(text, part, n) == 0) return 1;
  return 0;
}

/* One case in one place: refused with 08001 naming the key to write, and
   no record saying the key was ignored; or connected in clear text with
   the key's 01S00. */
static void key_case_in(SQLHENV envh, const struct key_case* c, const char* where, const char* text, const char* dsn,
                        int narrow) {
  SQLHDBC dbc = NULL;
  char diags[8192], ignored[256], name[256];
  snprintf(name, sizeof name, "%s %s=%s", where, c->key, c->value);
  SQLRETURN r = narrow ? connect_narrow(envh, text, &dbc, diags, sizeof diags)
                       : connect_any(envh, text, dsn, &dbc, diags, sizeof diags);
  printf("%-56s %d %s", name, (int)r, diags[0] ? diags : "\n");
  snprintf(ignored, sizeof ignored, "%s is no key of this driver and was ignored", c->key);
  if (c->said) {
    CHECK(r == SQL_ERROR && strstr(diags, "08001 ") != NULL && strstr(diags, c->said) != NULL,
          "%s: answered %d, not 08001 with '%s': %s", name, (int)r, c->said, diags);
    CHECK(!holds_nocase(diags, ignored), "%s: the refused key is said to be ignored: %s", name, diags);
  } else {
    CHECK(SQL_SUCCEEDED(r) && holds_nocase(diags, ignored), "%s: answered %d: %s", name, (int)r, diags);
  }
  if (SQL_SUCCEEDED(r)) {
    char cipher[128];
    query_value(dbc, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'",
                cipher, sizeof cipher);
    CHECK(c->said == NULL && cipher[0] == 0, "%s: connected (cipher '%s')", name, cipher);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

static int keys(SQLHENV envh, const char* base, const char* ca, const char* folder) {
  char text[4096], dsn[64], value[1024], trimmed[4096];
  for (size_t i = 0; i < sizeof key_cases / sizeof key_cases[0]; ++i) {
    const struct key_case* c = &key_cases[i];
    key_value(c, ca, value, sizeof value);
    if (c->no_server)
      without_server(base, trimmed, sizeof trimmed);
    else
      snprintf(trimmed, sizeof trimmed, "%s", base);
    snprintf(text, sizeof text, "%s;%s={%s}", trimmed, c->key, value);
    key_case_in(envh, c, "string", text, NULL, 0);
    snprintf(dsn, sizeof dsn, "ombrix_key_%u", (unsigned)i);
    key_case_in(envh, c, "data source by SQLConnect", NULL, dsn, 0);
    snprintf(text, sizeof text, "DSN=%s", dsn);
    key_case_in(envh, c, "data source by DSN=", text, NULL, 0);
    snprintf(text, sizeof text, "FILEDSN=%s/key_%u.dsn", folder, (unsigned)i);
    key_case_in(envh, c, "file data source", text, NULL, 1);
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
  if (argc == 5 && strcmp(argv[1], "keys") == 0 && !write_key_sources(argv[2], argv[3], argv[4])) return 1;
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
