/* "Use SSH" through a driver manager (unixODBC or iODBC, chosen at link
   time): a table of connections to the harness's MariaDB through the
   harness's sshd, which opens channels only to the MariaDB's port. Each case
   connects (and runs a query, over TLS where asked) or must fail with the
   expected text. The values come from the environment (mariadb.env and
   sshd.env); OMBRIX_SSH_STORAGE is a fresh folder for learned host keys.
   A key file that cannot serve (an encrypted key without or with a wrong
   pass phrase, a missing file, a server key file that holds no key) fails
   with its error within half a second: nothing is retried.
   Usage: dm_ssh <connection string without server, port, user and SSH keys> */
#include <sql.h>
#include <sqlext.h>

#include <time.h>
#include <unistd.h>

#include "dm_connect.h"

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct ssh_case {
  const char* name;
  const char* ssh_host;
  int auth_user; /* the password user of sshd, else the key user */
  int tls;       /* the TLS user of MariaDB with "Use SSL" */
  int port_off;  /* added to the MariaDB port */
  const char* keys;
  const char* error; /* NULL: connects; else a text of the failure */
  int fast;          /* a failure within half a second */
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_ssh <connection string>\n");
    return 2;
  }
  static char password[512], ed[1024], pem[2048], tls[2048], wrong_host_key[2048];
  static char no_phrase[1024], wrong_phrase[1024], missing[1024], broken_server_key[2048], tls_protocol[2048];
  char broken[] = "/tmp/ombrix_broken_key_XXXXXX";
  const int fd = mkstemp(broken);
  if (fd < 0 || write(fd, "ssh-ed25519 not-base64-at-all\n", 30) != 30) {
    fprintf(stderr, "cannot write %s\n", broken);
    return 2;
  }
  close(fd);
  snprintf(no_phrase, sizeof no_phrase, ";SSH Client Key=%s", env("OMBRIX_SSHD_CLIENT_RSA_PEM_KEY"));
  snprintf(wrong_phrase, sizeof wrong_phrase, ";SSH Client Key=%s;SSH Client Key Password={not the phrase}",
           env("OMBRIX_SSHD_CLIENT_RSA_PEM_KEY"));
  snprintf(missing, sizeof missing, ";SSH Client Key=%s.missing", env("OMBRIX_SSHD_CLIENT_KEY"));
  snprintf(broken_server_key, sizeof broken_server_key, "%s;SSH Server Key=%s", ed, broken);
  snprintf(password, sizeof password, ";SSH Password={%s}", env("OMBRIX_SSHD_AUTH_PASSWORD"));
  snprintf(ed, sizeof ed, ";SSH Client Key=%s", env("OMBRIX_SSHD_CLIENT_KEY"));
  snprintf(pem, sizeof pem, ";SSH Client Key=%s;SSH Client Key Password={%s}", env("OMBRIX_SSHD_CLIENT_RSA_PEM_KEY"),
           env("OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE"));
  snprintf(tls, sizeof tls, "%s;Use SSL=True;SSL CA Cert=%s", ed, env("OMBRIX_MYSQL_SSL_CA"));
  /* TLS asked for by the Protocol key alone: refused, as on plain TCP. */
  snprintf(tls_protocol, sizeof tls_protocol, "%s;Protocol=mpSSL", ed);
  /* A key the server does not have: the client's own public key. */
  snprintf(wrong_host_key, sizeof wrong_host_key, "%s;SSH Server Key=%s.pub", ed, env("OMBRIX_SSHD_CLIENT_KEY"));
  const char* host = env("OMBRIX_SSHD_HOST");
  const char* kbd = env("OMBRIX_SSHD_KBD_HOST");
  const struct ssh_case cases[] = {
      {"password", host, 1, 0, 0, password, NULL, 0},
      {"keyboard-interactive", kbd, 1, 0, 0, password, NULL, 0},
      {"Ed25519 key", host, 0, 0, 0, ed, NULL, 0},
      {"PEM key with passphrase", host, 0, 0, 0, pem, NULL, 0},
      {"learned host key again", host, 0, 0, 0, ed, NULL, 0},
      {"TLS in the channel", host, 0, 1, 0, tls, NULL, 0},
      {"Protocol=mpSSL without TLS", host, 0, 0, 0, tls_protocol, "Wrong or unknown protocol", 0},
      {"another server key", host, 0, 0, 0, wrong_host_key, "Host key not verified", 0},
      {"port outside PermitOpen", host, 0, 0, 1, ed, "open failed", 0},
      {"encrypted key, no phrase", host, 0, 0, 0, no_phrase, "Password not specified", 1},
      /* A wrong phrase decrypts to bytes whose padding may or may not look
         right: "Key is broken" or "Wrong data format", by the key. */
      {"encrypted key, wrong phrase", host, 0, 0, 0, wrong_phrase, "", 1},
      {"missing key file", host, 0, 0, 0, missing, "Cannot open file", 1},
      {"broken server key file", host, 0, 0, 0, broken_server_key, "Unexpected end of data", 1},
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
    const double start = now_s();
    connect_case(envh, text, c->name, c->tls, c->error);
    const double took = now_s() - start;
    if (c->fast) {
      printf("%-28s failed in %.3f s\n", c->name, took);
      CHECK(took < 0.5, "%s: the failure took %.3f s", c->name, took);
    }
  }
  unlink(broken);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
