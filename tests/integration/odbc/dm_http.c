/* "Use Http" through a driver manager (unixODBC or iODBC, chosen at link
   time): a table of connections to the harness's MariaDB through the
   harness's tunnel peer (scripts/tunnel_peer.py). Each case connects and
   reads a value (over TLS where asked), or must fail with the expected text.
   The values come from the environment (mariadb.env and tunnel.env).
   Usage: dm_http <connection string without port, user and HTTP keys> */
#include <sql.h>
#include <sqlext.h>

#include "dm_connect.h"

struct http_case {
  const char* name;
  const char* url_format; /* with the listener's port */
  const char* port_key;   /* the listener, from the environment */
  int mysql_port;         /* 0: the harness's MariaDB */
  int tls;                /* the TLS user of MariaDB with "Use SSL" */
  const char* keys;
  const char* error; /* NULL: connects; else a text of the failure */
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_http <connection string>\n");
    return 2;
  }
  static char credentials[512], tls[2048];
  snprintf(credentials, sizeof credentials, ";Http User Name=%s;Http Password={%s}", env("OMBRIX_TUNNEL_USER"),
           env("OMBRIX_TUNNEL_PASSWORD"));
  snprintf(tls, sizeof tls, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  const struct http_case cases[] = {
      {"plain http", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_HTTP_PORT", 0, 0, "", NULL},
      {"script name, no slash", "  http://127.0.0.1:%s/tunnel.php  ", "OMBRIX_TUNNEL_HTTP_PORT", 0, 0, "", NULL},
      {"Basic", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_BASIC_PORT", 0, 0, credentials, NULL},
      {"Digest", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_DIGEST_PORT", 0, 0, credentials, NULL},
      {"self-signed, trusted", "https://localhost:%s/", "OMBRIX_TUNNEL_SELFSIGNED_PORT", 0, 0,
       ";Http Trust Server Certificate=True", NULL},
      {"TLS inside the tunnel", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_HTTP_PORT", 0, 1, tls, NULL},
      {"Basic without credentials", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_BASIC_PORT", 0, 0, "",
       "Cannot establish HTTP connection"},
      {"self-signed", "https://localhost:%s/", "OMBRIX_TUNNEL_SELFSIGNED_PORT", 0, 0, "",
       "Cannot establish HTTP connection"},
      {"no server behind the peer", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_HTTP_PORT", 1, 0, "",
       "Cannot establish HTTP connection: Cannot connect to 127.0.0.1:1"},
      {"no peer", "http://127.0.0.1:1/%s", "", 0, 0, "", "Cannot establish HTTP connection"},
  };
  const int port = atoi(env("OMBRIX_MYSQL_PORT"));
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct http_case* c = &cases[i];
    static char url[512], text[8192];
    snprintf(url, sizeof url, c->url_format, c->port_key[0] ? env(c->port_key) : "");
    snprintf(text, sizeof text, "%s;Server=127.0.0.1;Port=%d;UID=%s;PWD={%s};Use Http=True;Http Url=%s%s", argv[1],
             c->mysql_port ? c->mysql_port : port, env(c->tls ? "OMBRIX_MYSQL_SSL_USER" : "OMBRIX_MYSQL_USER"),
             env(c->tls ? "OMBRIX_MYSQL_SSL_PASSWORD" : "OMBRIX_MYSQL_PASSWORD"), url, c->keys);
    connect_case(envh, text, c->name, c->tls, c->error);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
