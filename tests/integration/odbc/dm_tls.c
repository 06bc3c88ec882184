/* "Use SSL" through a driver manager (unixODBC or iODBC, chosen at link
   time): a table of connections to the harness's MariaDB, whose certificate
   comes from a test CA and names localhost and 127.0.0.1. Each case connects
   or must fail; a connection must run TLS 1.2 with an ECDHE GCM suite. On
   the cases that say so, a statement cut off by its query time-out answers
   HYT00 and the next statement on the connection gets its own answer.
   The server's values come from the environment (mariadb.env).
   Usage: dm_tls <connection string without user and TLS keys> */
#include <sql.h>
#include <sqlext.h>

#include "dm_connect.h"

/* The session's status value as text ("" when the query fails). */
static void status_value(SQLHDBC dbc, const char* name, char* out, size_t n) {
  char text[256];
  snprintf(text, sizeof text,
           "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '%s'", name);
  query_value(dbc, text, out, n);
}

/* SELECT SLEEP(4) under a query time-out of 1 s, then SELECT 12345 on the
   same connection: HYT00, then 12345 (not a dropped connection, nor the cut-off
   statement's row or error). */
static void timed_out_then_answer(SQLHDBC dbc, const char* name) {
  SQLHSTMT st = NULL;
  app_char sql[64], state[8], message[512];
  char text[8] = "";
  SQLINTEGER native = 0, value = 0;
  SQLSMALLINT len = 0;
  SQLLEN ind = 0;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) {
    CHECK(0, "%s: no statement handle", name);
    return;
  }
  SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
  to_app("SELECT SLEEP(4)", sql);
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)state, &native, (SQLWCHAR*)message, 512, &len) ==
      SQL_SUCCESS)
    from_app(state, text, sizeof text);
  CHECK(r == SQL_ERROR && strcmp(text, "HYT00") == 0, "%s: time-out answered %d %s", name, r, text);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = NULL;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) {
    CHECK(0, "%s: no statement handle after the time-out", name);
    return;
  }
  to_app("SELECT 12345", sql);
  r = SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
  if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) SQLGetData(st, 1, SQL_C_SLONG, &value, 0, &ind);
  printf("%-24s after the time-out: %s, then %d\n", name, text, (int)value);
  CHECK(SQL_SUCCEEDED(r) && value == 12345, "%s: after the time-out %d, value %d", name, r, (int)value);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

struct tls_case {
  const char* name;
  const char* host;
  int x509;          /* 1: the certificate user, 2: the plain user, else the TLS user */
  const char* keys;  /* after the user */
  int expect;        /* 0: connects; 1045: refused by the server; -1: refused by the driver */
  int time_out;      /* runs the query time-out check */
  const char* said;  /* refused by the driver: a part of its 08001 message */
  int clear;         /* connects without TLS */
};

/* SQLDriverConnectW with the text on a new handle; every diagnostic record
   as "STATE message" lines into diags, the output string into out. */
static SQLRETURN connect_all(SQLHENV envh, const char* text, SQLHDBC* dbc, char* diags, size_t n, char* out,
                             size_t out_n) {
  static app_char in[8192], written[4096];
  to_app(text, in);
  written[0] = 0;
  diags[0] = 0;
  *dbc = NULL;
  SQLAllocHandle(SQL_HANDLE_DBC, envh, dbc);
  SQLSMALLINT out_len = 0;
  SQLRETURN r = SQLDriverConnectW(*dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)written, 4096, &out_len,
                                  SQL_DRIVER_NOPROMPT);
  if (out) from_app(written, out, out_n);
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    app_char st[8], m[1024];
    char state[8], msg[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, *dbc, i, (SQLWCHAR*)st, &native, (SQLWCHAR*)m, 1024, &len) != SQL_SUCCESS)
      break;
    from_app(st, state, sizeof state);
    from_app(m, msg, sizeof msg);
    size_t used = strlen(diags);
    snprintf(diags + used, n - used, "%s %s\n", state, msg);
  }
  return r;
}

/* The string SQLDriverConnect writes back: DSN= and the keys the
   application gave, with what the driver settled for them; never a secret
   of the data source, never a scrambled form. The data source
   (OMBRIX_TLS_SECRET_DSN) holds the TLS user, its password, TLS keys and the
   other secrets of the driver's keys. */
static void written_back(SQLHENV envh, const char* port) {
  const char* dsn = env("OMBRIX_TLS_SECRET_DSN");
  const char* password = env("OMBRIX_MYSQL_SSL_PASSWORD");
  static char texts[7][1024], wants[7][1024];
  snprintf(texts[0], sizeof texts[0], "DSN=%s", dsn);
  snprintf(wants[0], sizeof wants[0], "DSN=%s", dsn);
  snprintf(texts[1], sizeof texts[1], "DSN=%s;Port=%s;connection timeout=20", dsn, port);
  snprintf(wants[1], sizeof wants[1], "DSN=%s;Port=%s;Connection Timeout=20", dsn, port);
  /* The password the application gives goes back as it gave it, under
     its name (the managers keep PWD out of the files they write). */
  snprintf(texts[2], sizeof texts[2], "DSN=%s;PWD={%s};Use SSL=true", dsn, password);
  snprintf(wants[2], sizeof wants[2], "PWD=");
  snprintf(texts[3], sizeof texts[3], "DSN=%s;UID=%s;Use SSL=1", dsn, env("OMBRIX_MYSQL_SSL_USER"));
  snprintf(wants[3], sizeof wants[3], "DSN=%s;User ID=%s;Use SSL=True", dsn, env("OMBRIX_MYSQL_SSL_USER"));
  /* Secret keys given empty leave the data source's values in force: they
     go back empty, never with the data source's secrets. */
  snprintf(texts[4], sizeof texts[4],
           "DSN=%s;PWD=;SSH Password=;Proxy Password=;Http Password=;SSH ClientKeyPassword=", dsn);
  snprintf(wants[4], sizeof wants[4],
           "DSN=%s;PWD=;SSH Password=;Proxy Password=;Http Password=;SSH ClientKeyPassword=", dsn);
  snprintf(texts[5], sizeof texts[5], "DSN=%s;PWD={}", dsn);
  snprintf(wants[5], sizeof wants[5], "DSN=%s;PWD=", dsn);
  /* Nor the data source's Http Url, which carries a password. */
  snprintf(texts[6], sizeof texts[6], "DSN=%s;Http Url=", dsn);
  snprintf(wants[6], sizeof wants[6], "DSN=%s;Http Url=", dsn);
  /* What the data source alone holds. */
  static const char* const never[] = {"User ID", "Password=",   "Proxy",     "SSH",         "Http",
                                      "secret-4711", "SSL CA Cert", "Database=", "Data Source", "$A"};
  for (int i = 0; i < 7; ++i) {
    SQLHDBC dbc = NULL;
    char diags[4096], out[4096];
    SQLRETURN r = connect_all(envh, texts[i], &dbc, diags, sizeof diags, out, sizeof out);
    printf("written back %d: %d %s\n", i, r, out);
    CHECK(SQL_SUCCEEDED(r), "written back %d: connect answered %d: %s", i, r, diags);
    if (i == 2) {
      char pwd[512];
      snprintf(pwd, sizeof pwd, "PWD=%s", password);
      char braced[512];
      snprintf(braced, sizeof braced, "PWD={%s}", password);
      CHECK(strstr(out, pwd) != NULL || strstr(out, braced) != NULL, "written back %d: no plain PWD in %s", i, out);
      CHECK(strncmp(out, "DSN=", 4) == 0 && strstr(out, "Use SSL=True") != NULL, "written back %d: %s", i, out);
    } else {
      CHECK(strcmp(out, wants[i]) == 0, "written back %d: '%s', not '%s'", i, out, wants[i]);
      CHECK(strstr(out, password) == NULL, "written back %d: the data source's password in %s", i, out);
    }
    for (size_t k = 0; k < sizeof never / sizeof never[0]; ++k)
      if (strstr(wants[i], never[k]) == NULL)
        CHECK(strstr(out, never[k]) == NULL, "written back %d: '%s' in %s", i, never[k], out);
    if (SQL_SUCCEEDED(r)) {
      char cipher[128];
      status_value(dbc, "SSL_CIPHER", cipher, sizeof cipher);
      CHECK(cipher[0] != 0, "written back %d: the session runs without TLS", i);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  /* A data source with "SSL CA Cert" and without "Use SSL" connects nowhere. */
  SQLHDBC dbc = NULL;
  char diags[4096], text[512];
  snprintf(text, sizeof text, "DSN=%s", env("OMBRIX_TLS_KEYS_DSN"));
  SQLRETURN r = connect_all(envh, text, &dbc, diags, sizeof diags, NULL, 0);
  printf("data source without Use SSL: %d %s", r, diags);
  CHECK(r == SQL_ERROR && strstr(diags, "08001 ") != NULL &&
            strstr(diags, "\"SSL CA Cert\" is given without \"Use SSL\"") != NULL &&
            strstr(diags, "\"Use SSL=True\"") != NULL,
        "data source without Use SSL: %d %s", r, diags);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_tls <connection string>\n");
    return 2;
  }
  static char ca[1024], other[1024], cert[2048];
  snprintf(ca, sizeof ca, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  snprintf(other, sizeof other, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_OTHER_CA"));
  snprintf(cert, sizeof cert, "%s;SSL Cert=%s;SSL Key=%s", ca, env("OMBRIX_MYSQL_SSL_CERT"),
           env("OMBRIX_MYSQL_SSL_KEY"));
  static char trusted[1100];
  snprintf(trusted, sizeof trusted, "%s;Trust Server Certificate=True", other);
  static char bundle[1024], ca_alone[1024], cert_alone[2048], clear_ca[1024], other_ssl_ca[1024];
  static char folder_ca[1024], folder_cert[2048], folder_key[2048], wrong_key[2048];
  snprintf(bundle, sizeof bundle, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_BUNDLE"));
  snprintf(ca_alone, sizeof ca_alone, ";SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  snprintf(cert_alone, sizeof cert_alone, ";SSL Cert=%s;SSL Key=%s", env("OMBRIX_MYSQL_SSL_CERT"),
           env("OMBRIX_MYSQL_SSL_KEY"));
  snprintf(clear_ca, sizeof clear_ca, ";Use SSL=False;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  snprintf(other_ssl_ca, sizeof other_ssl_ca, ";SSLCA=%s", env("OMBRIX_MYSQL_SSL_CA"));
  snprintf(folder_ca, sizeof folder_ca, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_TLS_FOLDER"));
  snprintf(folder_cert, sizeof folder_cert, "%s;SSL Cert=%s;SSL Key=%s", ca, env("OMBRIX_TLS_FOLDER"),
           env("OMBRIX_MYSQL_SSL_KEY"));
  snprintf(folder_key, sizeof folder_key, "%s;SSL Cert=%s;SSL Key=%s", ca, env("OMBRIX_MYSQL_SSL_CERT"),
           env("OMBRIX_TLS_FOLDER"));
  snprintf(wrong_key, sizeof wrong_key, "%s;SSL Cert=%s;SSL Key=%s", ca, env("OMBRIX_MYSQL_SSL_CERT"),
           env("OMBRIX_TLS_OTHER_KEY"));
  /* Files that hold no certificate or no key where one is wanted. */
  static char key_as_ca[1024], key_as_cert[2048], cert_as_key[2048], cert_without_key[2048], key_without_cert[2048];
  snprintf(key_as_ca, sizeof key_as_ca, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_KEY"));
  snprintf(key_as_cert, sizeof key_as_cert, "%s;SSL Cert=%s;SSL Key=%s", ca, env("OMBRIX_MYSQL_SSL_KEY"),
           env("OMBRIX_MYSQL_SSL_KEY"));
  snprintf(cert_as_key, sizeof cert_as_key, "%s;SSL Cert=%s;SSL Key=%s", ca, env("OMBRIX_MYSQL_SSL_CERT"),
           env("OMBRIX_MYSQL_SSL_CERT"));
  snprintf(cert_without_key, sizeof cert_without_key, "%s;SSL Cert=%s", ca, env("OMBRIX_MYSQL_SSL_CERT"));
  snprintf(key_without_cert, sizeof key_without_cert, "%s;SSL Key=%s", ca, env("OMBRIX_MYSQL_SSL_KEY"));
  const char* const other_driver = "is another MySQL driver's key asking for TLS";
  const struct tls_case cases[] = {
      {"DNS name", "localhost", 0, ca, 0, 1, NULL, 0},
      {"IPv4 address", "127.0.0.1", 0, ca, 0, 0, NULL, 0},
      {"client certificate", "localhost", 1, cert, 0, 0, NULL, 0},
      {"no client certificate", "localhost", 1, ca, 1045, 0, NULL, 0},
      {"another CA", "localhost", 0, other, -1, 0, NULL, 0},
      {"another CA, trusted", "127.0.0.1", 0, trusted, 0, 0, NULL, 0},
      /* Every certificate of a CA file anchors: the server's CA second. */
      {"CA second in its file", "localhost", 0, bundle, 0, 0, NULL, 0},
      /* A TLS key of this driver without "Use SSL" never connects in clear
         text; "Use SSL=False" does, leaving the key unused. */
      {"CA without Use SSL", "localhost", 0, ca_alone, -1, 0, "\"SSL CA Cert\" is given without \"Use SSL\"", 0},
      {"client certificate without Use SSL", "localhost", 1, cert_alone, -1, 0,
       "\"SSL Cert\" is given without \"Use SSL\"", 0},
      {"trusted without Use SSL", "localhost", 0, ";Trust Server Certificate=True", -1, 0,
       "\"Trust Server Certificate\" is given without \"Use SSL\"", 0},
      {"Use SSL=False with a CA", "localhost", 2, clear_ca, 0, 0, NULL, 1},
      /* Another driver's keys that ask for TLS refuse; those that ask for
         none connect in clear text with their warning. */
      {"SSLMODE=REQUIRED", "localhost", 0, ";SSLMODE=REQUIRED", -1, 0, other_driver, 0},
      {"SSLMODE=VERIFY_IDENTITY", "localhost", 0, ";sslmode=verify_identity", -1, 0, other_driver, 0},
      {"SSLVERIFY=1", "localhost", 0, ";SSLVERIFY=1", -1, 0, other_driver, 0},
      {"FORCETLS=1", "localhost", 0, ";FORCETLS=1", -1, 0, other_driver, 0},
      {"SSL=1", "localhost", 0, ";SSL=1", -1, 0, other_driver, 0},
      {"SSLCA", "localhost", 0, other_ssl_ca, -1, 0, "\"SSL CA Cert\" naming the same file", 0},
      {"SSLMODE=DISABLED", "localhost", 2, ";SSLMODE=DISABLED", 0, 0, NULL, 1},
      {"SSLMODE=PREFERRED", "localhost", 2, ";SSLMODE=PREFERRED", 0, 0, NULL, 1},
      /* File keys that name a folder or a key of another certificate. */
      {"folder as SSL CA Cert", "localhost", 0, folder_ca, -1, 0, "\"SSL CA Cert\" names the folder", 0},
      {"folder as SSL Cert", "localhost", 1, folder_cert, -1, 0, "\"SSL Cert\" names the folder", 0},
      {"folder as SSL Key", "localhost", 1, folder_key, -1, 0, "\"SSL Key\" names the folder", 0},
      {"key of another certificate", "localhost", 1, wrong_key, -1, 0, "does not belong to the certificate file", 0},
      {"a key as SSL CA Cert", "localhost", 0, key_as_ca, -1, 0,
       "given as \"SSL CA Cert\" holds no certificate the driver can read", 0},
      {"a key as SSL Cert", "localhost", 1, key_as_cert, -1, 0,
       "given as \"SSL Cert\" holds no certificate the driver can read", 0},
      {"a certificate as SSL Key", "localhost", 1, cert_as_key, -1, 0,
       "given as \"SSL Key\" holds no private key the driver can read", 0},
      {"SSL Cert without SSL Key", "localhost", 1, cert_without_key, -1, 0,
       "came without its private key: name the file of that key in \"SSL Key\"", 0},
      /* A key alone would go unused: named, with the key that is missing. */
      {"SSL Key without SSL Cert", "localhost", 1, key_without_cert, -1, 0, "without \"SSL Cert\": name the file", 0},
  };
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct tls_case* c = &cases[i];
    static char text[4096];
    snprintf(text, sizeof text, "%s;Data Source=%s;UID=%s;PWD={%s}%s", argv[1], c->host,
             env(c->x509 == 2 ? "OMBRIX_MYSQL_USER" : c->x509 ? "OMBRIX_MYSQL_X509_USER" : "OMBRIX_MYSQL_SSL_USER"),
             env(c->x509 == 2   ? "OMBRIX_MYSQL_PASSWORD"
                 : c->x509 ? "OMBRIX_MYSQL_X509_PASSWORD"
                           : "OMBRIX_MYSQL_SSL_PASSWORD"),
             c->keys);
    SQLHDBC dbc = NULL;
    char state[8], msg[1024];
    SQLINTEGER native = 0;
    if (c->said || c->clear) {
      /* Every record: a refusal's 08001 may follow the warnings. */
      char diags[4096];
      SQLRETURN r = connect_all(envh, text, &dbc, diags, sizeof diags, NULL, 0);
      printf("%-24s %d %s", c->name, r, diags[0] ? diags : "\n");
      if (c->clear) {
        CHECK(SQL_SUCCEEDED(r), "%s: connect answered %d: %s", c->name, r, diags);
        if (SQL_SUCCEEDED(r)) {
          char cipher[128];
          status_value(dbc, "SSL_CIPHER", cipher, sizeof cipher);
          CHECK(cipher[0] == 0, "%s: the session runs %s", c->name, cipher);
          SQLDisconnect(dbc);
        }
      } else {
        char want[512];
        snprintf(want, sizeof want, "08001 %s", c->said);
        CHECK(r == SQL_ERROR, "%s: connect answered %d", c->name, r);
        CHECK(strstr(diags, "08001 ") != NULL && strstr(diags, c->said) != NULL, "%s: no 08001 with '%s' in %s",
              c->name, c->said, diags);
        if (strstr(c->said, "given without") || strstr(c->said, "another MySQL driver"))
          CHECK(strstr(diags, "\"Use SSL=True\"") != NULL, "%s: Use SSL=True not named: %s", c->name, diags);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      continue;
    }
    SQLRETURN r = connect_text(envh, text, &dbc, state, &native, msg, sizeof msg);
    if (c->expect == 0) {
      CHECK(SQL_SUCCEEDED(r), "%s: connect answered %d: %s %s", c->name, r, state, msg);
      if (SQL_SUCCEEDED(r)) {
        char version[64], cipher[128];
        status_value(dbc, "SSL_VERSION", version, sizeof version);
        status_value(dbc, "SSL_CIPHER", cipher, sizeof cipher);
        printf("%-24s connected: %s %s\n", c->name, version, cipher);
        CHECK(strcmp(version, "TLSv1.2") == 0, "%s: version %s", c->name, version);
        CHECK(strncmp(cipher, "ECDHE-", 6) == 0 && strstr(cipher, "-GCM-") != NULL, "%s: cipher %s", c->name,
              cipher);
        if (c->time_out) timed_out_then_answer(dbc, c->name);
        SQLDisconnect(dbc);
      }
    } else {
      printf("%-24s refused: %d %s %s\n", c->name, (int)native, state, msg);
      CHECK(r == SQL_ERROR, "%s: connect answered %d", c->name, r);
      if (c->expect > 0) CHECK(native == c->expect, "%s: native error %d", c->name, (int)native);
      if (c->expect < 0) CHECK(native != 1045 && msg[0] != 0, "%s: native error %d", c->name, (int)native);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  const char* port = strstr(argv[1], "Port=");
  char port_text[16] = "";
  if (port) snprintf(port_text, sizeof port_text, "%.*s", (int)strcspn(port + 5, ";"), port + 5);
  written_back(envh, port_text);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
