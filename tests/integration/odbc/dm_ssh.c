/* "Use SSH" through a driver manager (unixODBC or iODBC, chosen at link
   time): a table of connections to the harness's MariaDB through the
   harness's sshd, which opens channels only to the MariaDB's port. Each case
   connects (and runs a query, over TLS where asked) or must fail with the
   expected text. The values come from the environment (mariadb.env and
   sshd.env); OMBRIX_SSH_STORAGE is a fresh folder for learned host keys.
   A key file that cannot serve (an encrypted key without or with a wrong
   pass phrase, a missing file, a server key file that holds no key) fails
   with its error within half a second: nothing is retried. A host key
   refused (another key in SSH Server Key, or a learned key that no longer
   matches: the learned file replaced by another key) names the key offered,
   the SSH server's host and port and the file compared with.
   Usage: dm_ssh <connection string without server, port, user and SSH keys> */
#include <sql.h>
#include <sqlext.h>

#include <dirent.h>
#include <stdlib.h>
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
  const char* error; /* NULL: connects; else the texts of the failure, tab-separated */
  int fast;          /* a failure within half a second */
  int tamper;        /* before connecting, the learned keys of the second folder become another key */
};

/* Every learned key file in folder gets the text of the file pub. */
static void replace_learned(const char* folder, const char* pub) {
  char text[4096];
  FILE* in = fopen(pub, "rb");
  CHECK(in != NULL, "cannot read %s", pub);
  if (!in) return;
  const size_t n = fread(text, 1, sizeof text, in);
  fclose(in);
  DIR* d = opendir(folder);
  CHECK(d != NULL, "cannot list %s", folder);
  if (!d) return;
  int replaced = 0;
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    if (e->d_name[0] == '.') continue;
    char path[2048];
    snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
    FILE* out = fopen(path, "wb");
    CHECK(out != NULL, "cannot write %s", path);
    if (!out) continue;
    fwrite(text, 1, n, out);
    fclose(out);
    ++replaced;
  }
  closedir(d);
  CHECK(replaced == 1, "%d learned key files in %s", replaced, folder);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_ssh <connection string>\n");
    return 2;
  }
  static char password[512], ed[1024], pem[2048], tls[2048], wrong_host_key[2048];
  static char no_phrase[1024], wrong_phrase[1024], missing[1024], broken_server_key[2048], tls_protocol[2048];
  static char second[2048], wrong_host_key_error[2048], broken_error[1024], learned_error[2048];
  char folder[] = "/tmp/ombrix_learned_XXXXXX";
  if (!mkdtemp(folder)) {
    fprintf(stderr, "cannot make %s\n", folder);
    return 2;
  }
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
  snprintf(password, sizeof password, ";SSH Password={%s}", env("OMBRIX_SSHD_AUTH_PASSWORD"));
  snprintf(ed, sizeof ed, ";SSH Client Key=%s", env("OMBRIX_SSHD_CLIENT_KEY"));
  snprintf(pem, sizeof pem, ";SSH Client Key=%s;SSH Client Key Password={%s}", env("OMBRIX_SSHD_CLIENT_RSA_PEM_KEY"),
           env("OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE"));
  snprintf(broken_server_key, sizeof broken_server_key, "%s;SSH Server Key=%s", ed, broken);
  snprintf(broken_error, sizeof broken_error, "Unexpected end of data\tthe file '%s' given as SSH Server Key", broken);
  snprintf(tls, sizeof tls, "%s;Use SSL=True;SSL CA Cert=%s", ed, env("OMBRIX_MYSQL_SSL_CA"));
  /* TLS asked for by the Protocol key alone: refused, as on plain TCP. */
  snprintf(tls_protocol, sizeof tls_protocol, "%s;Protocol=mpSSL", ed);
  /* A key the server does not have: the client's own public key. */
  snprintf(wrong_host_key, sizeof wrong_host_key, "%s;SSH Server Key=%s.pub", ed, env("OMBRIX_SSHD_CLIENT_KEY"));
  snprintf(wrong_host_key_error, sizeof wrong_host_key_error,
           "Host key not verified: the server offered the \t key SHA256:\ttried %s port %s (the SSH server)"
           "\tnot the one in the SSH Server Key file '%s.pub'",
           env("OMBRIX_SSHD_HOST"), env("OMBRIX_SSHD_PORT"), env("OMBRIX_SSHD_CLIENT_KEY"));
  /* Host keys learned into a folder of their own, which the test then spoils. */
  snprintf(second, sizeof second, "%s;SSH Storage Path=%s", ed, folder);
  snprintf(learned_error, sizeof learned_error,
           "Host key not verified: the server offered the \t key SHA256:\ttried %s port %s (the SSH server)"
           "\tnot the one learned at an earlier connect, kept in '%s/\t.key'\tremove that file",
           env("OMBRIX_SSHD_HOST"), env("OMBRIX_SSHD_PORT"), folder);
  const char* host = env("OMBRIX_SSHD_HOST");
  const char* kbd = env("OMBRIX_SSHD_KBD_HOST");
  const struct ssh_case cases[] = {
      {"password", host, 1, 0, 0, password, NULL, 0, 0},
      {"keyboard-interactive", kbd, 1, 0, 0, password, NULL, 0, 0},
      {"Ed25519 key", host, 0, 0, 0, ed, NULL, 0, 0},
      {"PEM key with passphrase", host, 0, 0, 0, pem, NULL, 0, 0},
      {"learned host key again", host, 0, 0, 0, ed, NULL, 0, 0},
      {"TLS in the channel", host, 0, 1, 0, tls, NULL, 0, 0},
      {"Protocol=mpSSL without TLS", host, 0, 0, 0, tls_protocol, "Wrong or unknown protocol", 0, 0},
      {"another server key", host, 0, 0, 0, wrong_host_key, wrong_host_key_error, 0, 0},
      {"learn into a second folder", host, 0, 0, 0, second, NULL, 0, 0},
      {"learned host key changed", host, 0, 0, 0, second, learned_error, 0, 1},
      {"port outside PermitOpen", host, 0, 0, 1, ed, "open failed", 0, 0},
      {"encrypted key, no phrase", host, 0, 0, 0, no_phrase, "Password not specified", 1, 0},
      /* A wrong phrase decrypts to bytes whose padding may or may not look
         right: "Key is broken" or "Wrong data format", by the key. */
      {"encrypted key, wrong phrase", host, 0, 0, 0, wrong_phrase, "", 1, 0},
      {"missing key file", host, 0, 0, 0, missing, "Cannot open file", 1, 0},
      {"broken server key file", host, 0, 0, 0, broken_server_key, broken_error, 1, 0},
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
    if (c->tamper) {
      char pub[1024];
      snprintf(pub, sizeof pub, "%s.pub", env("OMBRIX_SSHD_CLIENT_KEY"));
      replace_learned(folder, pub);
    }
    const double start = now_s();
    connect_case(envh, text, c->name, c->tls, c->error);
    const double took = now_s() - start;
    if (c->fast) {
      printf("%-28s failed in %.3f s\n", c->name, took);
      CHECK(took < 0.5, "%s: the failure took %.3f s", c->name, took);
    }
  }
  /* The SSH server's port given as the database's, without Use SSH: the
     banner it sends first is named with the host and port tried. */
  {
    static char text[4096], said[1024];
    snprintf(text, sizeof text, "%s;Data Source=%s;Port=%s;UID=%s;PWD={%s}", argv[1], host, env("OMBRIX_SSHD_PORT"),
             env("OMBRIX_MYSQL_USER"), env("OMBRIX_MYSQL_PASSWORD"));
    snprintf(said, sizeof said, "is not a MySQL server: it sent 'SSH-' first\ttried %s port %s (the database server)",
             host, env("OMBRIX_SSHD_PORT"));
    connect_case(envh, text, "SSH server's port as Port", 0, said);
  }
  unlink(broken);
  {
    DIR* d = opendir(folder);
    for (struct dirent* e; d && (e = readdir(d)) != NULL;) {
      char path[2048];
      if (e->d_name[0] == '.') continue;
      snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
      unlink(path);
    }
    if (d) closedir(d);
    rmdir(folder);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
