/* "Use SSH" through a driver manager (unixODBC or iODBC, chosen at link
   time): a table of connections to the harness's MariaDB through the
   harness's sshd, which opens channels only to the MariaDB's port. Each case
   connects (and runs a query, over TLS where asked) or must fail with the
   expected text. The values come from the environment (mariadb.env and
   sshd.env); OMBRIX_SSH_STORAGE is a fresh folder for learned host keys.
   Usage: dm_ssh <connection string without server, port, user and SSH keys> */
#include <sql.h>
#include <sqlext.h>

#include "dm_connect.h"

struct ssh_case {
  const char* name;
  const char* ssh_host;
  int auth_user; /* the password user of sshd, else the key user */
  int tls;       /* the TLS user of MariaDB with "Use SSL" */
  int port_off;  /* added to the MariaDB port */
  const char* keys;
  const char* error; /* NULL: connects; else a text of the failure */
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_ssh <connection string>\n");
    return 2;
  }
  static char password[512], ed[1024], pem[2048], tls[2048], wrong_host_key[2048];
  snprintf(password, sizeof password, ";SSH Password={%s}", env("OMBRIX_SSHD_AUTH_PASSWORD"));
  snprintf(ed, sizeof ed, ";SSH Client Key=%s", env("OMBRIX_SSHD_CLIENT_KEY"));
  snprintf(pem, sizeof pem, ";SSH Client Key=%s;SSH Client Key Password={%s}", env("OMBRIX_SSHD_CLIENT_RSA_PEM_KEY"),
           env("OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE"));
  snprintf(tls, sizeof tls, "%s;Use SSL=True;SSL CA Cert=%s", ed, env("OMBRIX_MYSQL_SSL_CA"));
  /* A key the server does not have: the client's own public key. */
  snprintf(wrong_host_key, sizeof wrong_host_key, "%s;SSH Server Key=%s.pub", ed, env("OMBRIX_SSHD_CLIENT_KEY"));
  const char* host = env("OMBRIX_SSHD_HOST");
  const char* kbd = env("OMBRIX_SSHD_KBD_HOST");
  const struct ssh_case cases[] = {
      {"password", host, 1, 0, 0, password, NULL},
      {"keyboard-interactive", kbd, 1, 0, 0, password, NULL},
      {"Ed25519 key", host, 0, 0, 0, ed, NULL},
      {"PEM key with passphrase", host, 0, 0, 0, pem, NULL},
      {"learned host key again", host, 0, 0, 0, ed, NULL},
      {"TLS in the channel", host, 0, 1, 0, tls, NULL},
      {"another server key", host, 0, 0, 0, wrong_host_key, "Host key not verified"},
      {"port outside PermitOpen", host, 0, 0, 1, ed, "open failed"},
  };
  const int have_auth_user = env("OMBRIX_SSHD_AUTH_USER")[0] != 0;
  const int port = atoi(env("OMBRIX_MYSQL_PORT"));
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct ssh_case* c = &cases[i];
    if (c->auth_user && !have_auth_user) {
      printf("%-28s skipped: %s\n", c->name, env("OMBRIX_SSHD_AUTH_UNAVAILABLE"));
      continue;
    }
    static char text[8192];
    snprintf(text, sizeof text,
             "%s;Data Source=127.0.0.1;Port=%d;UID=%s;PWD={%s};Use SSH=True;SSH Host name=%s;SSH Port=%s;"
             "SSH User Name=%s;SSH Storage Path=%s%s",
             argv[1], port + c->port_off, env(c->tls ? "OMBRIX_MYSQL_SSL_USER" : "OMBRIX_MYSQL_USER"),
             env(c->tls ? "OMBRIX_MYSQL_SSL_PASSWORD" : "OMBRIX_MYSQL_PASSWORD"), c->ssh_host,
             env("OMBRIX_SSHD_PORT"), env(c->auth_user ? "OMBRIX_SSHD_AUTH_USER" : "OMBRIX_SSHD_USER"),
             env("OMBRIX_SSH_STORAGE"), c->keys);
    connect_case(envh, text, c->name, c->tls, c->error);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
