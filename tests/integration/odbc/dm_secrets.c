/* Secrets in what the driver hands back, through a driver manager (unixODBC
   or iODBC, chosen at link time): a table of connects that fail, each with
   secrets of its own (the MySQL password, the proxy's, the SSH password and
   key pass phrase, the HTTP tunnel's password and the credentials in its
   URL) that no diagnostic record may show, neither as given nor as the
   Basic token the request carried, nor a cookie of the server's; each
   record must still say what was refused and name the key to change (a
   file that cannot be opened, a server certificate refused, an Http Url
   whose password the URL cannot carry). Then one connect that succeeds with every secret key given: no
   SQLGetInfoW or SQLGetConnectAttrW answer shows one of them.
   The peers' values come from the environment (mariadb.env, proxies.env,
   sshd.env, tunnel.env); run_live.sh starts scripts/http_echo_peer.py --challenge
   (OMBRIX_ECHO_PORT), a web server that asks for Basic credentials and then
   answers with the request it got (a CONNECT with a refusal that repeats it
   and sets a cookie; a path under /cookie/ with a redirect that sets one),
   and makes a client key that sshd does not
   know (OMBRIX_STRANGER_KEY); OMBRIX_SSH_STORAGE is a fresh folder for
   learned host keys.
   Usage: dm_secrets <connection string with DRIVER and Database> */
#include <sql.h>
#include <sqlext.h>

#include "dm_connect.h"

/* The Basic token of user ":" password. */
static void basic_token(const char* user, const char* password, char* out, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char pair[512];
  snprintf(pair, sizeof pair, "%s:%s", user, password);
  const size_t len = strlen(pair);
  size_t o = 0;
  for (size_t i = 0; i < len && o + 5 < n; i += 3) {
    const unsigned b0 = (unsigned char)pair[i];
    const unsigned b1 = i + 1 < len ? (unsigned char)pair[i + 1] : 0;
    const unsigned b2 = i + 2 < len ? (unsigned char)pair[i + 2] : 0;
    out[o++] = digits[b0 >> 2];
    out[o++] = digits[((b0 & 3) << 4) | (b1 >> 4)];
    out[o++] = i + 1 < len ? digits[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out[o++] = i + 2 < len ? digits[b2 & 63] : '=';
  }
  out[o] = 0;
}

/* Every diagnostic record of the handle as "STATE [native] message" lines. */
static void all_records(SQLSMALLINT type, SQLHANDLE h, char* out, size_t n) {
  out[0] = 0;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    app_char st[8], m[2048];
    char state[8], msg[2048];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, (SQLWCHAR*)st, &native, (SQLWCHAR*)m, 2048, &len))) break;
    from_app(st, state, sizeof state);
    from_app(m, msg, sizeof msg);
    const size_t used = strlen(out);
    snprintf(out + used, n - used, "%s [%d] %s\n", state, (int)native, msg);
  }
}

struct secret_case {
  const char* name;
  char keys[2048];     /* after the base text */
  const char* state;   /* of the first record */
  char said[1024];     /* tab-separated texts the records must hold */
  char never[4][256];  /* texts no record may hold */
};

static void run_case(SQLHENV envh, const char* base, const struct secret_case* c) {
  static char text[8192], records[16384];
  static app_char in[8192];
  snprintf(text, sizeof text, "%s%s", base, c->keys);
  to_app(text, in);
  SQLHDBC dbc = NULL;
  SQLAllocHandle(SQL_HANDLE_DBC, envh, &dbc);
  const SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  all_records(SQL_HANDLE_DBC, dbc, records, sizeof records);
  printf("%-30s %d %s", c->name, r, records);
  CHECK(r == SQL_ERROR, "%s: connect answered %d", c->name, r);
  CHECK(strncmp(records, c->state, 5) == 0, "%s: not %s first: %s", c->name, c->state, records);
  for (const char* part = c->said; *part;) {
    const char* tab = strchr(part, '\t');
    const size_t n = tab ? (size_t)(tab - part) : strlen(part);
    char want[512];
    snprintf(want, sizeof want, "%.*s", (int)n, part);
    CHECK(strstr(records, want) != NULL, "%s: the records lack '%s'", c->name, want);
    part += n + (tab ? 1 : 0);
  }
  for (int k = 0; k < 4; ++k)
    if (c->never[k][0]) CHECK(strstr(records, c->never[k]) == NULL, "%s: '%s' shown", c->name, c->never[k]);
  if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* A connection with every secret key given: no answer of SQLGetInfoW or
   SQLGetConnectAttrW holds one of the secrets (the MySQL password is the
   real one; the others are unused without their transport). */
static void answers_hold_no_secret(SQLHENV envh, const char* base) {
  const char* const secrets[] = {env("OMBRIX_MYSQL_PASSWORD"), "sshSECRET-4711", "keySECRET-4711",
                                 "httpSECRET-4711", "proxySECRET-4711"};
  static char text[8192];
  snprintf(text, sizeof text,
           "%s;Server=127.0.0.1;Port=%s;UID=%s;Password={%s};SSH Password={%s};SSH Client Key Password={%s};"
           "Http Password={%s};Proxy Password={%s}",
           base, env("OMBRIX_MYSQL_PORT"), env("OMBRIX_MYSQL_USER"), secrets[0], secrets[1], secrets[2], secrets[3],
           secrets[4]);
  SQLHDBC dbc = NULL;
  char state[8], msg[2048];
  SQLINTEGER native = 0;
  SQLRETURN r = connect_text(envh, text, &dbc, state, &native, msg, sizeof msg);
  CHECK(SQL_SUCCEEDED(r), "every secret key: connect answered %d: %s %s", r, state, msg);
  if (!SQL_SUCCEEDED(r)) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return;
  }
  /* Each secret in the application's width and as 8-bit text. */
  static app_char wide[5][64];
  for (int k = 0; k < 5; ++k) to_app(secrets[k], wide[k]);
  int answers = 0;
  static unsigned char buffer[16384];
  for (int round = 0; round < 2; ++round) {
    const int ranges[][2] = {{0, 200}, {1000, 1300}, {10000, 10030}, {-4, 0}};
    for (size_t g = 0; g < sizeof ranges / sizeof ranges[0]; ++g)
      for (int id = ranges[g][0]; id < ranges[g][1]; ++id) {
        memset(buffer, 0, sizeof buffer);
        SQLRETURN got;
        if (round == 0) {
          SQLSMALLINT len = 0;
          got = SQLGetInfoW(dbc, (SQLUSMALLINT)id, buffer, sizeof buffer - 8, &len);
        } else {
          SQLINTEGER len = 0;
          got = SQLGetConnectAttrW(dbc, id, buffer, sizeof buffer - 8, &len);
        }
        if (!SQL_SUCCEEDED(got)) continue;
        ++answers;
        for (int k = 0; k < 5; ++k) {
          const size_t n8 = strlen(secrets[k]), nw = n8 * sizeof(app_char);
          for (size_t at = 0; at + n8 <= sizeof buffer; ++at) {
            const int plain = memcmp(buffer + at, secrets[k], n8) == 0;
            const int width = at + nw <= sizeof buffer && memcmp(buffer + at, wide[k], nw) == 0;
            CHECK(!plain && !width, "%s %d answers '%s'", round == 0 ? "SQLGetInfoW" : "SQLGetConnectAttrW", id,
                  secrets[k]);
            if (plain || width) break;
          }
        }
      }
  }
  printf("every secret key: %d answers read, none holds a secret\n", answers);
  CHECK(answers > 50, "only %d answers read", answers);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_secrets <connection string>\n");
    return 2;
  }
  static char base[4096];
  const char* port = env("OMBRIX_MYSQL_PORT");
  snprintf(base, sizeof base, "%s;Server=127.0.0.1;Port=%s;UID=%s", argv[1], port, env("OMBRIX_MYSQL_USER"));
  const char* pass = env("OMBRIX_MYSQL_PASSWORD");
  const char* echo = env("OMBRIX_ECHO_PORT");
  const char* proxy_user = env("OMBRIX_TINYPROXY_USER");
  const char* ssh_user = env("OMBRIX_SSHD_USER");
  const char* storage = env("OMBRIX_SSH_STORAGE");
  char token[4][256];
  basic_token("ombrix", "proxySECRET-4711", token[3], sizeof token[3]);
  basic_token("ombrix", "httpSECRET-4711", token[0], sizeof token[0]);
  basic_token("ombrix", "urlSECRET-4711", token[1], sizeof token[1]);
  basic_token(proxy_user, "proxySECRET-4711", token[2], sizeof token[2]);
  static struct secret_case cases[40];
  int n = 0;
  struct secret_case* c;

  /* A web server that shows the request it got shows its Authorization
     header: the token of the tunnel's user and password. */
  c = &cases[n++];
  c->name = "tunnel's password";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use Http=True;Http Url=http://127.0.0.1:%s/;Http User Name=ombrix;Http Password={httpSECRET-4711}",
           pass, echo);
  c->state = "08001";
  snprintf(c->said, sizeof c->said, "Cannot establish HTTP connection: HTTP script unknown error: GET /\t"
                                    "Authorization: Basic ********");
  snprintf(c->never[0], sizeof c->never[0], "httpSECRET-4711");
  snprintf(c->never[1], sizeof c->never[1], "%s", token[0]);

  /* A cookie that the web server set on the way (a redirect) goes back
     with the next request, which the server shows. */
  c = &cases[n++];
  c->name = "tunnel's cookie";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use Http=True;Http Url=http://127.0.0.1:%s/cookie/t.php;Http User Name=ombrix;"
           "Http Password={httpSECRET-4711}",
           pass, echo);
  c->state = "08001";
  snprintf(c->said, sizeof c->said, "HTTP script unknown error: GET /\tCookie: ********");
  snprintf(c->never[0], sizeof c->never[0], "cookieSECRET-4711");
  snprintf(c->never[1], sizeof c->never[1], "httpSECRET-4711");

  c = &cases[n++];
  c->name = "credentials in the tunnel's URL";
  snprintf(c->keys, sizeof c->keys, ";PWD={%s};Use Http=True;Http Url=http://ombrix:urlSECRET-4711@127.0.0.1:%s/",
           pass, echo);
  c->state = "08001";
  snprintf(c->said, sizeof c->said, "HTTP script unknown error\tAuthorization: Basic ********");
  snprintf(c->never[0], sizeof c->never[0], "urlSECRET-4711");
  snprintf(c->never[1], sizeof c->never[1], "%s", token[1]);

  c = &cases[n++];
  c->name = "MySQL password";
  snprintf(c->keys, sizeof c->keys, ";Password={mysqlSECRET-4711}");
  c->state = "28000";
  snprintf(c->said, sizeof c->said, "Access denied for user");
  snprintf(c->never[0], sizeof c->never[0], "mysqlSECRET-4711");

  c = &cases[n++];
  c->name = "proxy's password";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Proxy Host Name=127.0.0.1;Proxy Port=%s;Proxy User Name=%s;Proxy Password={proxySECRET-4711}",
           pass, env("OMBRIX_TINYPROXY_AUTH_PORT"), proxy_user);
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "the proxy refused the user name and password given as Proxy User Name and Proxy Password");
  snprintf(c->never[0], sizeof c->never[0], "proxySECRET-4711");
  snprintf(c->never[1], sizeof c->never[1], "%s", token[2]);

  /* The tunnel through the auth proxy: its refusal names the proxy's keys
     (the proxy answers a wrong password with 401, which a web server may
     send as well: both pairs of keys are named). */
  c = &cases[n++];
  c->name = "tunnel, proxy's password";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use Http=True;Http Url=http://127.0.0.1:%s/;Proxy Host Name=127.0.0.1;Proxy Port=%s;"
           "Proxy User Name=%s;Proxy Password={proxySECRET-4711}",
           pass, env("OMBRIX_TUNNEL_HTTP_PORT"), env("OMBRIX_TINYPROXY_AUTH_PORT"), proxy_user);
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "Cannot establish HTTP connection\tthe web server of the Http Url, or the proxy on the way, refused the "
           "request: check Http User Name and Http Password, and Proxy User Name and Proxy Password");
  snprintf(c->never[0], sizeof c->never[0], "proxySECRET-4711");
  snprintf(c->never[1], sizeof c->never[1], "%s", token[2]);

  c = &cases[n++];
  c->name = "tunnel, proxy without user";
  snprintf(c->keys, sizeof c->keys, ";PWD={%s};Use Http=True;Http Url=http://127.0.0.1:%s/;Proxy Host Name=127.0.0.1;"
           "Proxy Port=%s", pass, env("OMBRIX_TUNNEL_HTTP_PORT"), env("OMBRIX_TINYPROXY_AUTH_PORT"));
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "Cannot establish HTTP connection: Proxy Authentication Required; the proxy wants a user name and "
           "password: give them as Proxy User Name and Proxy Password");

  /* A refused SSH login names the server, the user and what was refused. */
  c = &cases[n++];
  c->name = "SSH password";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=%s;SSH Storage Path=%s;SSH User Name=%s;"
           "SSH Password={sshSECRET-4711}",
           pass, env("OMBRIX_SSHD_PORT"), storage, ssh_user);
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "Authentication failed\t(the SSH server): it refused the login of '%s' given as SSH User Name with "
           "the password given as SSH Password",
           ssh_user);
  snprintf(c->never[0], sizeof c->never[0], "sshSECRET-4711");

  c = &cases[n++];
  c->name = "SSH without password or key";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=%s;SSH Storage Path=%s;SSH User Name=%s", pass,
           env("OMBRIX_SSHD_PORT"), storage, ssh_user);
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "Authentication failed\t(the SSH server): it refused the login of '%s' given as SSH User Name, for which "
           "neither SSH Password nor SSH Client Key is given: give one of them",
           ssh_user);

  c = &cases[n++];
  c->name = "SSH client key sshd lacks";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=%s;SSH Storage Path=%s;SSH User Name=%s;"
           "SSH Client Key=%s",
           pass, env("OMBRIX_SSHD_PORT"), storage, ssh_user, env("OMBRIX_STRANGER_KEY"));
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "Authentication failed\t(the SSH server): it refused the login of '%s' given as SSH User Name with "
           "the key of the file '%s' given as SSH Client Key",
           ssh_user, env("OMBRIX_STRANGER_KEY"));

  c = &cases[n++];
  c->name = "SSH key's pass phrase";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Use SSH=True;SSH Host Name=127.0.0.1;SSH Port=%s;SSH Storage Path=%s;SSH User Name=%s;"
           "SSH Client Key=%s;SSH ClientKeyPassword={keySECRET-4711}",
           pass, env("OMBRIX_SSHD_PORT"), storage, ssh_user, env("OMBRIX_SSHD_CLIENT_RSA_PASS_KEY"));
  c->state = "08001";
  snprintf(c->said, sizeof c->said, "did not open with the pass phrase given");
  snprintf(c->never[0], sizeof c->never[0], "keySECRET-4711");

  /* A proxy whose refusal repeats the request it got (its Proxy-Authorization
     header) in its own header block and sets a cookie: the head is quoted
     with those values hidden. */
  c = &cases[n++];
  c->name = "proxy showing the request";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={%s};Proxy Host Name=127.0.0.1;Proxy Port=%s;Proxy User Name=ombrix;Proxy Password={proxySECRET-4711}",
           pass, echo);
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "HTTP error: 403 Forbidden\tX-Seen: Proxy-Authorization: Basic ********\tSet-Cookie: ********\t"
           "(the proxy, on the way to the database server)");
  snprintf(c->never[0], sizeof c->never[0], "proxySECRET-4711");
  snprintf(c->never[1], sizeof c->never[1], "%s", token[3]);
  snprintf(c->never[2], sizeof c->never[2], "cookieSECRET-4711");

  /* A file that cannot be opened is named with the key that named it. */
  static char missing[6][1024];
  const struct {
    const char* name;
    const char* key;    /* as the message names it */
    const char* keys;   /* before the missing file's key */
    const char* file_key;
  } files[] = {
      {"missing SSL CA Cert", "\"SSL CA Cert\"", ";Use SSL=True", "SSL CA Cert"},
      {"missing SSL Cert", "\"SSL Cert\"", ";Use SSL=True;SSL Key=", "SSL Cert"},
      {"missing SSL Key", "\"SSL Key\"", ";Use SSL=True;SSL Cert=", "SSL Key"},
      {"missing SSH Client Key", "SSH Client Key", ";Use SSH=True", "SSH Client Key"},
      {"missing SSH Server Key", "SSH Server Key", ";Use SSH=True", "SSH Server Key"},
  };
  for (size_t f = 0; f < sizeof files / sizeof files[0]; ++f) {
    snprintf(missing[f], sizeof missing[f], "%s/no-such-%zu.pem", storage, f);
    c = &cases[n++];
    c->name = files[f].name;
    char before[1024];
    snprintf(before, sizeof before, "%s", files[f].keys);
    /* SSL Key and SSL Cert go together: the other one is a file that exists. */
    if (strstr(before, "SSL Key=") || strstr(before, "SSL Cert="))
      snprintf(before + strlen(before), sizeof before - strlen(before), "%s",
               env(strstr(before, "SSL Key=") ? "OMBRIX_MYSQL_SSL_KEY" : "OMBRIX_MYSQL_SSL_CERT"));
    if (strstr(before, "Use SSH"))
      snprintf(before + strlen(before), sizeof before - strlen(before),
               ";SSH Host Name=127.0.0.1;SSH Port=%s;SSH Storage Path=%s;SSH User Name=%s%s", env("OMBRIX_SSHD_PORT"),
               storage, ssh_user,
               strcmp(files[f].file_key, "SSH Server Key") == 0 ? ";SSH Password={sshSECRET-4711}" : "");
    snprintf(c->keys, sizeof c->keys, ";PWD={%s}%s;%s=%s", pass, before, files[f].file_key, missing[f]);
    c->state = "08001";
    snprintf(c->said, sizeof c->said, "Cannot open file \"%s\"\tthe file given as %s", missing[f], files[f].key);
    snprintf(c->never[0], sizeof c->never[0], "sshSECRET-4711");
  }

  /* A server certificate that the CA given did not issue. */
  c = &cases[n++];
  c->name = "server certificate of another CA";
  snprintf(c->keys, sizeof c->keys, ";PWD={mysqlSECRET-4711};Use SSL=True;SSL CA Cert=%s",
           env("OMBRIX_MYSQL_SSL_OTHER_CA"));
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "The certificate signature is not valid: the server's certificate\tthe CA of the file '%s' given as "
           "\"SSL CA Cert\" did not issue it: name the CA that did",
           env("OMBRIX_MYSQL_SSL_OTHER_CA"));
  snprintf(c->never[0], sizeof c->never[0], "mysqlSECRET-4711");

  /* A host that the server's certificate does not name. */
  c = &cases[n++];
  c->name = "host the certificate lacks";
  snprintf(c->keys, sizeof c->keys,
           ";PWD={mysqlSECRET-4711};Use SSL=True;SSL CA Cert=%s;Server=::1;IP Version=ivIPv6",
           env("OMBRIX_MYSQL_SSL_CA"));
  c->state = "08001";
  snprintf(c->said, sizeof c->said,
           "The certificate does not name the server's host\tthe host asked for is '::1'\t"
           "give one of the certificate's names as \"Data Source\"");
  snprintf(c->never[0], sizeof c->never[0], "mysqlSECRET-4711");

  /* A password in the tunnel's URL that holds "@", "/" or "#": the URL's
     pieces would carry a part of it as the host or the port. */
  const char* const cut[] = {"url@SECRET-4711", "url/SECRET-4711", "url#SECRET-4711"};
  for (size_t k = 0; k < sizeof cut / sizeof cut[0]; ++k) {
    c = &cases[n++];
    c->name = k == 0 ? "'@' in the URL's password" : k == 1 ? "'/' in the URL's password" : "'#' in the URL's password";
    snprintf(c->keys, sizeof c->keys, ";PWD={%s};Use Http=True;Http Url=http://ombrix:%s@127.0.0.1:%s/", pass, cut[k],
             echo);
    c->state = "08001";
    snprintf(c->said, sizeof c->said,
             "Cannot establish HTTP connection: the Http Url holds a user name or password with\t"
             "give the user name and password as Http User Name and Http Password");
    snprintf(c->never[0], sizeof c->never[0], "SECRET-4711");
    snprintf(c->never[1], sizeof c->never[1], "url");
  }

  /* A value that cannot be split is named by its key alone. */
  c = &cases[n++];
  c->name = "password without its brace";
  snprintf(c->keys, sizeof c->keys, ";PWD={braceSECRET-4711");
  c->state = "HY000";
  snprintf(c->said, sizeof c->said, "Connection parameter value has no closing brace: PWD");
  snprintf(c->never[0], sizeof c->never[0], "braceSECRET-4711");

  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (int i = 0; i < n; ++i) run_case(envh, base, &cases[i]);
  answers_hold_no_secret(envh, argv[1]);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
