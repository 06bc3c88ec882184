/* Loads the driver through a driver manager (unixODBC or iODBC, chosen at
   link time) from temporary ini files and checks what an application sees:
   environments and connections allocate and free, the ODBC version attribute,
   invalid handles, a connect attempt that fails with the driver's own
   diagnostic, numeric key values outside their ranges, and the messages of
   keys and failed connects (check_messages; its live cases when the
   harness's server is given).
   Usage: dm_check <dsn> <connection string> [<live connection string>] */
#include <sql.h>
#include <sqlext.h>

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
   to fail on the port where nothing listens (08001). The keys with a list
   of names take a name's number in the list as well (data sources written
   with numbers), and no number outside it. */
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
      {"String Types=2", NULL},
      {"StringTypes=0", NULL},
      {"String Types=3", "String Types=3"},
      {"IP Version=0", NULL},
      {"IPVersion=2", NULL},
      {"IP Version=-1", "IP Version=-1"},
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

/* The text of the first record of a state ("" when there is none), and all
   records' states. */
static void find_record(SQLHDBC dbc, const char* want, char* msg, size_t n, char* states, size_t sn) {
  msg[0] = states[0] = 0;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    app_char st[8], text[1024];
    SQLINTEGER native;
    SQLSMALLINT len;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, (SQLWCHAR*)st, &native, (SQLWCHAR*)text, 1024, &len) != SQL_SUCCESS)
      break;
    char s[8];
    from_app(st, s, sizeof s);
    if (strlen(states) + 7 < sn) {
      strcat(states, s);
      strcat(states, " ");
    }
    if (msg[0] == 0 && strcmp(s, want) == 0) from_app(text, msg, n);
  }
}

/* What a user coming from another MySQL ODBC driver meets: keys this driver
   does not know are named in their warning, misspelt values of keys with a
   fixed list are refused naming the key, the value and the list, a failed
   connect names the host, port and hop it tried, a certificate the driver
   rejects is class 08 naming the certificate, a text given with a length
   beyond its NUL ends at the NUL (what follows is never used or echoed),
   and a part without "=" is reported without its text.
   Each case appends its keys to a base text: the port where nothing listens,
   or (live cases, when the harness's server is given) the server itself.
   "|" in a case's keys stands for a NUL character. Every message is one
   line. */
/* A port whose listener takes each connection and closes it at once (as
   another service or a refusing server does): a child process, which the
   caller ends. Its port is written into `port`; 0 when none could be made. */
static pid_t listener(char* port, size_t n, int greet);
static pid_t closing_listener(char* port, size_t n) { return listener(port, n, 0); }

/* A MySQL server's greeting that asks for mysql_clear_password (MariaDB asks
   for it only through PAM, which the harness does not set up): sent on each
   connection, which is then closed once the client has gone. */
static void clear_text_greeting(int c) {
  static const char version[] = "5.5.5-10.11.6-MariaDB";
  static const char plugin[] = "mysql_clear_password";
  unsigned char p[128];
  size_t n = 4;
  p[n++] = 10;
  memcpy(p + n, version, sizeof version);
  n += sizeof version;
  memcpy(p + n, "\x01\0\0\0", 4); /* connection id */
  n += 4;
  memcpy(p + n, "abcdefgh", 8); /* scramble, first part */
  n += 8;
  p[n++] = 0;
  p[n++] = 0x01; /* long password, protocol 4.1, transactions, secure connection */
  p[n++] = 0xA2;
  p[n++] = 45; /* utf8mb4 */
  p[n++] = 0x02;
  p[n++] = 0;
  p[n++] = 0x08; /* plugin authentication */
  p[n++] = 0;
  p[n++] = 21;
  memset(p + n, 0, 10);
  n += 10;
  memcpy(p + n, "ijklmnopqrst", 13); /* scramble, second part, and its NUL */
  n += 13;
  memcpy(p + n, plugin, sizeof plugin);
  n += sizeof plugin;
  p[0] = (unsigned char)(n - 4);
  p[1] = p[2] = p[3] = 0;
  if (write(c, p, n) == (ssize_t)n) {
    char sink[256];
    while (read(c, sink, sizeof sink) > 0) {
    }
  }
}

/* A listener in a child process, which the caller ends: with greet, each
   connection gets the clear-text greeting, else it is closed at once. */
static pid_t listener(char* port, size_t n, int greet) {
  snprintf(port, n, "0");
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, (struct sockaddr*)&a, &len) != 0) {
    close(s);
    return 0;
  }
  snprintf(port, n, "%d", (int)ntohs(a.sin_port));
  const pid_t child = fork();
  if (child == 0) {
    for (;;) {
      const int c = accept(s, NULL, NULL);
      if (c < 0) continue;
      if (greet) clear_text_greeting(c);
      close(c);
    }
  }
  close(s);
  return child > 0 ? child : 0;
}

static void check_messages(SQLHDBC dbc, const char* dsn_name, const char* offline, const char* live) {
  char closing[16], greeter_port[16];
  const pid_t closer = closing_listener(closing, sizeof closing);
  CHECK(closer > 0, "no listener that closes its connections");
  const pid_t greeter = listener(greeter_port, sizeof greeter_port, 1);
  CHECK(greeter > 0, "no listener that greets");
  char other_ca[512] = "", ca[512] = "", proxy_wrong[512] = "", proxy_none[512] = "";
  /* The harness's tinyproxy that asks for Basic credentials: 401 for wrong
     ones, 407 for none. */
  const char* proxy_port = getenv("OMBRIX_TINYPROXY_AUTH_PORT");
  const char* proxy_user = getenv("OMBRIX_TINYPROXY_USER");
  if (live && proxy_port && *proxy_port && proxy_user && *proxy_user) {
    snprintf(proxy_wrong, sizeof proxy_wrong,
             "Proxy Host Name=127.0.0.1;Proxy Port=%s;Proxy User Name=%s;Proxy Password={not the password}",
             proxy_port, proxy_user);
    snprintf(proxy_none, sizeof proxy_none, "Proxy Host Name=127.0.0.1;Proxy Port=%s", proxy_port);
  } else if (live) {
    printf("the proxy cases are skipped: OMBRIX_TINYPROXY_AUTH_PORT is not set\n");
  }
  if (live) {
    const char* o = getenv("OMBRIX_MYSQL_SSL_OTHER_CA");
    const char* c = getenv("OMBRIX_MYSQL_SSL_CA");
    CHECK(o && *o && c && *c, "OMBRIX_MYSQL_SSL_OTHER_CA and OMBRIX_MYSQL_SSL_CA are not set");
    snprintf(other_ca, sizeof other_ca, "%s", o ? o : "");
    snprintf(ca, sizeof ca, "%s", c ? c : "");
  }
  static const struct {
    int live;           /* 1: against the harness's server */
    const char* keys;   /* appended; %s: the other CA (wrong CA) or the server's CA */
    int ca;             /* 0: none, 1: the other CA, 2: the server's CA, 3: the closing listener's port,
                           4: the proxy's keys with a wrong password, 5: the proxy's keys without a user,
                           6: the port of a server that asks for mysql_clear_password;
                           10 + n: as n, the keys before the connection string instead of after it */
    SQLRETURN result;   /* SQL_ERROR, or SQL_SUCCESS_WITH_INFO (connected) */
    const char* state;  /* the record whose text is checked */
    const char* words[4];
    const char* never;  /* a text the message must not hold */
  } cases[] = {
      {0, "SSLMODE=VERIFY_CA", 0, SQL_ERROR, "08001",
       {"SSLMODE=VERIFY_CA is another MySQL driver's key asking for TLS", NULL}, "was ignored"},
      /* Another driver's key that asks for TLS refuses the connection,
         naming this driver's keys; one that asks for none keeps its warning. */
      {1, "SSLMODE=VERIFY_CA;DB=elsewhere", 0, SQL_ERROR, "08001",
       {"SSLMODE=VERIFY_CA is another MySQL driver's key asking for TLS", "\"Use SSL=True\" with \"SSL CA Cert\""},
       NULL},
      {1, "SSLMODE=PREFERRED;DB=elsewhere", 0, SQL_SUCCESS_WITH_INFO, "01S00",
       {"Invalid connection string attribute", "SSLMODE"}, NULL},
      {0, "String Types=Unicod", 0, SQL_ERROR, "HY000",
       {"Invalid connection parameter or value", "String Types=Unicod", "Default, Ansi, Unicode"}, NULL},
      {0, "IP Version=bogus", 0, SQL_ERROR, "HY000",
       {"Invalid connection parameter or value", "IP Version=bogus", "ivIPv4, ivIPv6, ivIPBoth"}, NULL},
      {0, "Protocol=mpSSL", 0, SQL_ERROR, "08001", {"Wrong or unknown protocol", "Use SSL"}, NULL},
      {0, "Port=9", 0, SQL_ERROR, "08001",
       {"Cannot connect to server on host '127.0.0.1'", "port 9", "(the database server)"}, NULL},
      {0, "Proxy Host Name=127.0.0.1", 0, SQL_ERROR, "08001",
       {"Cannot connect to server on host '127.0.0.1'", "port 0 (the proxy"}, NULL},
      /* An SSH server that takes the connection and closes it (the socket's
         text is a clean close or a reset, as the timing falls). */
      {0, "Use SSH=True;SSH Hostname=127.0.0.1;SSH Port=%s;SSH Username=u;SSH Password=p", 3, SQL_ERROR, "08001",
       {"tried 127.0.0.1 port ", "(the SSH server), which closed the connection"}, NULL},
      /* A database server that takes the connection and closes it before
         its greeting: a connect that failed, never a lost query. */
      {0, "Port=%s", 3, SQL_ERROR, "08001",
       {"Cannot connect to server on host '127.0.0.1': the connection was lost before the server's greeting",
        "; tried 127.0.0.1 port ", "(the database server)"},
       "during query"},
      {1, "Use SSL=True;SSL CA Cert=%s", 1, SQL_ERROR, "08001",
       {"The certificate signature is not valid", "the server's certificate '"}, NULL},
      {1, "Use SSL=True;SSL CA Cert=%s;Data Source=::1;IP Version=ivIPv6", 2, SQL_ERROR, "08001",
       {"The certificate does not name the server's host", "the host asked for is '::1'", "'localhost'"}, NULL},
      /* The text ends at its first NUL within the length, as the driver
         managers end it: what follows is neither used nor written back. */
      {0, "UID=odbc|x;Port=1", 0, SQL_ERROR, "08001", {"Cannot connect to server", "port 9"}, "Port=1"},
      {0, "Database=odbc|test", 0, SQL_ERROR, "08001", {"Cannot connect to server", "port 9"}, "test"},
      {0, "PWD=odbcpw|junk", 0, SQL_ERROR, "08001", {"Cannot connect to server", "port 9"}, "junk"},
      /* A length that counts the terminating NUL: the text ends there. */
      {0, "Database=odbc|", 0, SQL_ERROR, "08001", {"Cannot connect to server", "port 9"}, NULL},
      /* A part without "=" (the rest of a password cut at its ";") is
         neither named nor written back. */
      {0, "PWD=odbc;pwrest", 0, SQL_ERROR, "01S00", {"Invalid connection string attribute", "after the key PWD"},
       "pwrest"},
      {1, "Description=x;pwrest", 0, SQL_SUCCESS_WITH_INFO, "01S00", {"text without", "after the key Description"},
       "pwrest"},
      /* A key written without "=" changes nothing: the port given before
         stays (never 3306), and only the key before it is named. */
      {1, "Port", 0, SQL_SUCCESS_WITH_INFO, "01S00", {"text without \"=\"", "after the key "}, NULL},
      /* mysql_clear_password sends the password as it is: only over TLS. */
      {0, "Port=%s", 6, SQL_ERROR, "08001",
       {"asks for the authentication method mysql_clear_password", "only over TLS", "Use SSL=True"}, NULL},
      /* A proxy that refuses: its answer, then the proxy named and what to do. */
      {1, "%s", 4, SQL_ERROR, "08001",
       {"HTTP error: 401", "(the proxy, on the way to the database server)",
        "refused the user name and password given as Proxy User Name and Proxy Password"},
       "not the password"},
      {1, "%s", 5, SQL_ERROR, "08001",
       {"HTTP error: 407", "(the proxy, on the way to the database server)",
        "wants a user name and password: give them as Proxy User Name and Proxy Password"},
       NULL},
      /* Empty values are keys not given: the later Port, the default Use SSL
         (an unknown key makes the warning that the table reads). */
      {1, "Port=;Use SSL=;Database=;Character Set=;Unknown Key=1", 10, SQL_SUCCESS_WITH_INFO, "01S00",
       {"Invalid connection string attribute", "Unknown Key"}, NULL},
      /* MariaDB 10.6's name of the 3-byte utf8. */
      {1, "Character Set=utf8mb3;Unknown Key=1", 0, SQL_SUCCESS_WITH_INFO, "01S00",
       {"Invalid connection string attribute", "Unknown Key"}, NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].live && !live) continue;
    const int what = cases[i].ca % 10, before = cases[i].ca >= 10;
    if ((what == 4 || what == 5) && !proxy_wrong[0]) continue;
    char keys[1024], cs[2048], states[256], msg[1024], out_text[1024];
    app_char in[2048], out[1024];
    snprintf(keys, sizeof keys, cases[i].keys,
             what == 1   ? other_ca
             : what == 3 ? closing
             : what == 4 ? proxy_wrong
             : what == 5 ? proxy_none
             : what == 6 ? greeter_port
                         : ca);
    if (before)
      snprintf(cs, sizeof cs, "%s;%s", keys, cases[i].live ? live : offline);
    else
      snprintf(cs, sizeof cs, "%s;%s", cases[i].live ? live : offline, keys);
    to_app(cs, in);
    SQLSMALLINT length = 0;
    for (; in[length]; ++length)
      if (in[length] == '|') in[length] = 0;
    SQLSMALLINT outlen = 0;
    out[0] = 0;
    SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, length, (SQLWCHAR*)out, 1024, &outlen,
                                    SQL_DRIVER_NOPROMPT);
    find_record(dbc, cases[i].state, msg, sizeof msg, states, sizeof states);
    printf("%s: %d [%s] %s\n", cases[i].keys, (int)r, states, msg);
    if (cases[i].result == SQL_ERROR)
      CHECK(r == SQL_ERROR, "%s: connect answered %d", cases[i].keys, r);
    else
      CHECK(r == cases[i].result, "%s: connect answered %d", cases[i].keys, r);
    /* Under ODBC 2 the general error is S1000. */
    if (msg[0] == 0 && strcmp(cases[i].state, "HY000") == 0)
      find_record(dbc, "S1000", msg, sizeof msg, states, sizeof states);
    CHECK(msg[0] != 0, "%s: no %s record among %s", cases[i].keys, cases[i].state, states);
    for (int w = 0; w < 4 && cases[i].words[w]; ++w)
      CHECK(strstr(msg, cases[i].words[w]) != NULL, "%s: the message lacks '%s': %s", cases[i].keys,
            cases[i].words[w], msg);
    CHECK(strchr(msg, '\r') == NULL && strchr(msg, '\n') == NULL, "%s: a line break in %s", cases[i].keys, msg);
    if (cases[i].never) {
      CHECK(strstr(msg, cases[i].never) == NULL, "%s: the message shows '%s': %s", cases[i].keys,
            cases[i].never, msg);
      /* A password the application passed whole comes back as given in the
         string written back (the proxy's, case 4); a cut-off part never. */
      from_app(out, out_text, sizeof out_text);
      if (cases[i].ca % 10 != 4)
        CHECK(strstr(out_text, cases[i].never) == NULL, "%s: the output string shows '%s': %s", cases[i].keys,
              cases[i].never, out_text);
    }
    if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
  }
  /* SQLConnectW's user name with a NUL inside its length. */
  {
    app_char dsn[64], user[16], pwd[16];
    char states[256], msg[1024];
    to_app(dsn_name, dsn);
    to_app("odbc|x", user);
    user[4] = 0;
    to_app("pw", pwd);
    SQLRETURN r = SQLConnectW(dbc, (SQLWCHAR*)dsn, SQL_NTS, (SQLWCHAR*)user, 6, (SQLWCHAR*)pwd, SQL_NTS);
    find_record(dbc, "HY000", msg, sizeof msg, states, sizeof states);
    if (msg[0] == 0) find_record(dbc, "S1000", msg, sizeof msg, states, sizeof states);
    printf("SQLConnectW user with a NUL: %d [%s] %s\n", (int)r, states, msg);
    CHECK(r == SQL_ERROR && strstr(msg, "NUL character") != NULL, "SQLConnectW: %d %s %s", (int)r, states, msg);
  }
  /* Its native code is the connect failure's (2003), as when nothing
     listens, not the lost connection's (2013) nor none. */
  if (closer > 0) {
    char cs[1024];
    app_char in[1024], st[8], text[1024];
    snprintf(cs, sizeof cs, "%s;Port=%s", offline, closing);
    to_app(cs, in);
    SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    SQLINTEGER native = -1;
    SQLSMALLINT len = 0;
    char state[8] = "", msg[1024] = "";
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, (SQLWCHAR*)st, &native, (SQLWCHAR*)text, 1024, &len) == SQL_SUCCESS) {
      from_app(st, state, sizeof state);
      from_app(text, msg, sizeof msg);
    }
    printf("closed before the greeting: %d [%s] %d %s\n", (int)r, state, (int)native, msg);
    CHECK(r == SQL_ERROR && strcmp(state, "08001") == 0 && native == 2003,
          "closed before the greeting: connect answered %d %s %d", (int)r, state, (int)native);
    if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
  }
  for (int k = 0; k < 2; ++k) {
    const pid_t child = k == 0 ? closer : greeter;
    if (child <= 0) continue;
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: dm_check <dsn> <connection string> [<live connection string>]\n");
    return 2;
  }
  const char* live = argc > 3 ? argv[3] : NULL;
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
    check_messages(dbc, argv[1], argv[2], live);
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
