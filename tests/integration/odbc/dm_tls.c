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
  int x509;          /* the certificate user, else the TLS user */
  const char* keys;  /* after the user */
  int expect;        /* 0: connects; 1045: refused by the server; -1: refused by the driver */
  int time_out;      /* runs the query time-out check */
};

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
  const struct tls_case cases[] = {
      {"DNS name", "localhost", 0, ca, 0, 1},
      {"IPv4 address", "127.0.0.1", 0, ca, 0, 0},
      {"client certificate", "localhost", 1, cert, 0, 0},
      {"no client certificate", "localhost", 1, ca, 1045, 0},
      {"another CA", "localhost", 0, other, -1, 0},
      {"another CA, trusted", "127.0.0.1", 0, trusted, 0, 0},
  };
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct tls_case* c = &cases[i];
    static char text[4096];
    snprintf(text, sizeof text, "%s;Data Source=%s;UID=%s;PWD={%s}%s", argv[1], c->host,
             env(c->x509 ? "OMBRIX_MYSQL_X509_USER" : "OMBRIX_MYSQL_SSL_USER"),
             env(c->x509 ? "OMBRIX_MYSQL_X509_PASSWORD" : "OMBRIX_MYSQL_SSL_PASSWORD"), c->keys);
    SQLHDBC dbc = NULL;
    char state[8], msg[1024];
    SQLINTEGER native = 0;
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
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
