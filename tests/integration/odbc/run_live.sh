#!/usr/bin/env bash
# Connects the real driver library to the harness's MariaDB through the driver
# managers and their tools, registered from private ini files (never /etc).
#   run_live.sh <mode> <driver.so> <helper folder>
# Modes:
#   unixodbc   isql and iusql connect (data source and connection string), a
#              wrong password fails with the server's message
#   iodbc      iodbctest and iodbctestw connect (a connect warning shown by iodbctest)
#   pyodbc     pyodbc (Debian's python3) connects, reads SQLGetInfo answers,
#              turns autocommit off, commits and rolls back; rollback() after
#              a failed first statement and autocommit set on after a failed
#              CALL that switched it off keep the rows the application meant
#   marks      every tool runs through a shim driver that records the
#              SQLGetInfoW calls reaching the driver; replayed through the
#              application recognition, none of them may set a mark
#   exit       programs that end without disconnecting (exit, and dlclose of
#              the driver with a connection still open) end cleanly
#   statements_unixodbc, statements_iodbc
#              dm_statements (built for the manager's wide-character width)
#              runs statements, fetching and parameters through the manager
#              (and an explicit ARD shared by two statements: each fetch
#              converts for its own result; freed, both revert; a prepared
#              SELECT whose describe failed is described again, never as a
#              statement without columns)
#   check_unixodbc, check_iodbc
#              dm_check (also run without a server by run_driver_manager.sh)
#              with its live cases: an unknown key named in its warning on a
#              connect that succeeds, a certificate rejected in class 08
#              naming it (a wrong CA, a host the certificate does not name),
#              the auth proxy's 401 and 407 naming the proxy, empty values and
#              Character Set=utf8mb3 that connect
#   tls_unixodbc, tls_iodbc
#              dm_tls connects with "Use SSL" in a table of cases (CA, client
#              certificate, wrong CA, trusted server certificate, a CA file
#              with the CA second; TLS keys without "Use SSL" and other
#              drivers' TLS keys refused; folders, a wrong key and files that
#              hold no certificate or key named, a certificate without its
#              key), and reads the string written back for a data source with
#              secrets
#   chains_unixodbc, chains_iodbc
#              dm_chains: certificate chains made with the openssl CLI (name
#              constraints of every form, a CA file with the intermediate or
#              an expired copy of the root, a leaf for any purpose), served
#              one after the other by a MariaDB of the test's own (FLUSH
#              SSL): each verdict must be openssl verify's (-x509_strict
#              -purpose sslserver -verify_hostname); then other drivers' keys
#              in every spelling, in connection strings, data sources and
#              file data sources, are refused (TLS asked for, INITSTMT),
#              unknown data-source keys warned about, and SAVEFILE keeps the
#              password out of the file
#   ssh_unixodbc, ssh_iodbc
#              dm_ssh connects with "Use SSH" through the harness's sshd in a
#              table of cases (password, keyboard-interactive, client keys,
#              TLS in the channel, a wrong server key, a refused channel)
#   http_unixodbc, http_iodbc
#              dm_http connects with "Use Http" through the harness's tunnel
#              peer in a table of cases (plain, Basic, Digest, trusted https,
#              TLS inside the tunnel; refusals and the peer's error text);
#              then through scripts/tunnel_cut_relay.py, connections cut
#              after a request went through and an answer cut short
#   secrets_unixodbc, secrets_iodbc
#              dm_secrets: connects refused by MariaDB, the auth proxy, sshd
#              (password, a client key it lacks, a wrong key pass phrase) and
#              a web server that shows the tunnel's request
#              (scripts/http_echo_peer.py --challenge; also a CONNECT proxy
#              that repeats the request and sets a cookie), and the tunnel
#              through the auth proxy, name what was refused
#              and show none of the secrets given, nor their Basic token, nor
#              cookies; files that cannot be opened and certificates refused
#              name their key; an Http Url whose password holds "@", "/" or
#              "#" is refused; no SQLGetInfoW or SQLGetConnectAttrW answer
#              shows a secret key's value
#   transports_unixodbc, transports_iodbc
#              dm_transports runs the real job (a 100,000-row table, a 16 MiB
#              BLOB each way) through every transport
#   answers_unixodbc, answers_iodbc
#              dm_answers: answers withheld under a cancel, broken in
#              arrays, endless rows under a closed cursor, and a row past
#              the client's 1 GiB limit in a CALL's results, a prepared CALL
#              and a SELECT array (scripts/answer_relay.py) end in time and
#              end the connection;
#              the HTTP tunnel's connect through a web server that never
#              answers or trickles (scripts/slow_web_peer.py) ends in time
#   stall_unixodbc, stall_iodbc
#              dm_stall: peers that go silent in the middle of an answer
#              (scripts/stall_relay.py), while the statement executes or
#              while it fetches, end it with HYT00 in time
#   values_unixodbc, values_iodbc
#              dm_values: doubles, zero dates, BIT, binary and numeric
#              values written and read (integer text, bytes under wide types,
#              GUIDs, doubles into DECIMAL on prepared statements too; time
#              stamps and other values bound with character and long
#              character types, as their whole text), wide
#              pieces and SQLPutData's sequence rules at execution, what the
#              server stored checked with a second query
#   waits_unixodbc, waits_iodbc
#              dm_waits: UPDATE arrays whose answers are waited for several
#              at a time (one ended by a duplicate key), each followed by a
#              one-byte answer, a long value in pieces, 100,000 rows read
#              slowly and a CALL's results on the statement and on a second
#              one, while other connections of the process come and go
#   arrays_unixodbc, arrays_iodbc
#              dm_arrays: parameter arrays of 1,000 sets (INSERT and UPDATE,
#              column-wise and row-wise) as few statements on the server,
#              each set with its own status; a set that violates a key, sets
#              excluded by the operation array, data at execution in an array;
#              arrays that must not run a set twice or wait twice (temporary
#              tables, triggers, lock waits, time-outs, max_allowed_packet,
#              a value the character set lacks); SQLCancel at random moments
#              under DELETE and UPDATE arrays, every set true to the table;
#              SELECT and CALL arrays giving one result per set through
#              SQLMoreResults, a set in error passed over, closed part way;
#              values stored by an UPDATE array, an INSERT array and one
#              execution compared (doubles, time stamps, gbk and sjis text,
#              NO_BACKSLASH_ESCAPES, NaN as text, number text past a type);
#              SQL_C_DEFAULT arrays bound column-wise with a BufferLength of 0
#   catalog_types_unixodbc, catalog_types_iodbc
#              dm_catalog_types compares the catalog's and the type table's
#              answers with the column descriptions, through the manager
#   poswrites_unixodbc, poswrites_iodbc
#              dm_poswrites: positioned writes store what the application
#              gave (text as long as its buffer, out-of-range numbers, cut
#              fractions, '' under EMPTY_STRING_IS_NULL, sql_select_limit)
#   paths_unixodbc, paths_iodbc
#              dm_paths: one table of edge values per server type read into
#              every C type through every path (forward-only, server-prepared,
#              static and keyset cursors, bound and SQLGetData, rowsets of 1
#              and 10, SQL_REFRESH, the ANSI API), and one C value written by
#              every write path: each path gives what the first one gives
#   charsets_unixodbc, charsets_iodbc
#              dm_charsets: SQL_C_CHAR parameters reach the server with the
#              application's bytes and length; in ISO-8859-1, CP1251 and UTF-8
#              process locales (made with localedef) W API text, names and
#              parameters arrive as UTF-8; with "Character Set" latin1, cp1251
#              and sjis values (by literal, parameter and server-prepared
#              statement), names and error texts travel in that set, and
#              every byte of sjis and of single-byte sets reads and writes as
#              the server's CONVERT does; text read and written by
#              SQLSetPos/SQLBulkOperations with "String Types" Ansi and
#              Default in each locale; the functions without W in the C,
#              Shift_JIS, GBK and ISO-8859-1 locales (backslashes, text that
#              is no text of the code set, NULs within a given length, name
#              limits in bytes, a locale the program sets); the octet
#              lengths of text columns of latin1, cp932 and utf8mb4 in
#              sessions of those sets, in UTF-8, ISO-8859-1 and Shift_JIS
#              locales, with the longest values read whole into them
#   textsets_unixodbc, textsets_iodbc
#              dm_textsets: characters written and read through cp932, big5,
#              gbk, euckr, utf8mb3 (and sjis, latin1) as the server's CONVERT
#              says, stored values read with HEX() over a second connection,
#              text columns as SQL_C_BINARY in a UTF-8 and an ISO-8859-1
#              locale, "Character Set=binary" refused, characters that cannot
#              be shown reported as such
#   apps_unixodbc, apps_iodbc
#              dm_apps: timestamps sent to time parameters, positioned writes
#              of terminated text, each batch statement's result or error in
#              its own step, statements without markers in parameter sets,
#              a statement while a large result streams in a transaction
#   setpos_unixodbc, setpos_iodbc
#              dm_setpos: positioned updates and deletes change only the row
#              under the cursor, honour SQL_CONCUR_VALUES against another
#              connection's change, write only changed columns and refuse
#              columns outside the updated table, scroll a static cursor by
#              number, offset and bookmark after a delete and additions, keep
#              the statuses of an SQLExtendedFetch rowset in its own array;
#              each case reads the whole table on the server afterwards
#   scroll_unixodbc, scroll_iodbc
#              dm_scroll: the rowset keeps its place after positioned
#              deletes; a batch or CALL with results left lets another
#              statement run and keeps its later results; empty long values
#              stay empty after a positioned update; ODBC 2 fetches by
#              bookmark; seeded random scrolls with positioned changes
#              compared with a model read forward-only; a long value of a
#              static cursor read again after positioning, scrolls, other
#              statements, updates and refreshes as the server holds it, and
#              read with no more memory than on a forward-only cursor
#   names_unixodbc, names_iodbc
#              dm_names: a dotted table name beside a database of that name,
#              tables and columns named by reserved words (null among them),
#              quotes, blanks, dots and backticks through every positioned
#              operation and catalog function under a table of 19
#              sql_modes, with typed rows, escapes and attribute statements
#              in each; names of 64 characters, beyond ASCII, with pattern
#              characters, differing in case; rows added with SQL_ADD
#              as the server stored them, after the result's rows; an INSERT
#              array under ORACLE as one statement; a database, tables,
#              columns, a procedure and a function of one name and their
#              parameters named with quotes, leading digits and a leading
#              blank under six sql_modes ({call} names in backticks,
#              brackets and double quotes, SQLProcedures of both routines)
#   transactions_unixodbc, transactions_iodbc
#              dm_transactions: with autocommit off a COMMIT or ROLLBACK sent
#              as text, CREATE TABLE and a deadlock leave the next statements
#              in a transaction, arrays that fail at one set keep the stored
#              sets for the commit, time-stamp fractions are cut to
#              microseconds on every path, SQL_ATTR_RESET_CONNECTION gives a
#              new connection's session; a table of cases where the
#              session's state decides: transactions opened in SQL text under
#              autocommit ended by SQLEndTran, SQL_ATTR_AUTOCOMMIT and
#              SQLDisconnect (25000), a commit mode switched in text,
#              read-only switches (HY011 inside a transaction, sql_mode
#              ORACLE), SQLEndTran and SQL_ATTR_AUTOCOMMIT after a failed
#              statement, read-only under manual commit ended by SQLEndTran,
#              the application's START TRANSACTION, BEGIN and XA read-only
#              and unwrapped, 08007 for a connection lost at
#              SQLEndTran(SQL_COMMIT); with the manager's pooling on
#              (Pooling=Yes, CPTimeout) what the next user of a pooled
#              connection gets
#   session_unixodbc, session_iodbc
#              dm_session: statements, attribute switches and 16 threads of
#              connections beside results left open, each connection one
#              server session; SQLCancel during a fetch and a SLEEP; closing
#              a 1 GB result after 10 rows; the session's state changed in
#              SQL text (USE, sql_select_limit beside SQL_ATTR_MAX_ROWS, the
#              isolation level, the read-only mode, the character set)
#              followed by the driver, also while a batch that changed it is
#              still being read, and given back by SQL_ATTR_RESET_CONNECTION
#   catalogs_unixodbc, catalogs_iodbc
#              dm_catalogs: catalog answers whole under the application's
#              sql_select_limit, column and table privileges of the database
#              asked for (two named alike but for case), one privilege a
#              row, also under PAD_CHAR_TO_FULL_LENGTH; the current catalog
#              once its database is dropped
#   load_unixodbc, load_iodbc
#              dm_load under LeakSanitizer: a few threads in a loop of
#              connect, arrays, SQLSetPos, transactions, resets, cancels and
#              disconnect; no leak at exit, resident memory flat after a
#              warm-up
#   procedures_unixodbc, procedures_iodbc
#              dm_procedures: OUT and INOUT parameters of every type read as
#              the procedure set them into the application's C type, each
#              procedure run once an execution (direct, prepared, with data
#              at execution), warnings read under both, no byte past a
#              BufferLength written (SQL_C_DEFAULT of a DECIMAL is text, not
#              a numeric structure wider than the buffer), a date or a time
#              into too short a text buffer 22003; a {call} after a text of
#              fewer markers on the statement keeps the bindings beyond
#              them and reads its output value; {escape 'c'} in either
#              sql_mode; SQLNativeSql's text runs as the statement does; the
#              fetch that ends a CALL's or batch's first result answers before
#              the next result exists
#   once_unixodbc, once_iodbc
#              dm_once: each statement runs once as the server counts it (a
#              static cursor's SELECT after the driver's own session commands,
#              a CALL described before it runs), the later sets of CALL and
#              SELECT arrays run with what they held at SQLExecute whatever the
#              application does next, a failing INSERT array on a table moved
#              to MyISAM stores each set once, SQLCancel stops a CALL whose
#              results are being read (also while SQLMoreResults waits), a CALL array's sets have all run
#              before another statement, a commit or a disconnect answers,
#              a cancel the server refuses (a procedure of the first account
#              called by the database's own account) answers the refusal and the
#              CALL ends as uncancelled; through unixODBC also pyodbc's
#              fast_executemany and Perl DBI's execute_array of a CALL
#              (apps_once.py)
#   reads_unixodbc, reads_iodbc
#              dm_reads: SQL_C_NUMERIC by SQLGetData with the default scale,
#              integer text at the 64-bit edges (01S07), zeros cut by a scale,
#              native CALLs after comments, equal column names as the server
#              gives them, indicators apart from lengths (also in rowsets
#              bound row-wise under a bind offset: a NULL leaves the length
#              as it was), SQLExtendedFetch beside a shorter row status
#              array, SQL_C_DEFAULT arrays bound column-wise with a
#              BufferLength of 0, SQLNativeSql's {? = call} and buffer of
#              length 0, ARD records unbound by a change of a field
#   convert_unixodbc, convert_iodbc
#              dm_convert: parameter values alike on every path (numbers under
#              decimal and character types, dates as text, zero dates, NULLs,
#              numeric structures), read back with HEX() over a second
#              connection; SQLGetData in pieces of 1 to 8 units of every
#              column type; SQL_REFRESH during pieces; SQL_C_DEFAULT of
#              BIT(1); ODBC 2 column attributes
# unixodbc, iodbc and pyodbc also print rows of a query (text outside ASCII
# and outside the BMP included) through each tool, and pyodbc reads and writes
# every common type (pyodbc_rows.py). The tools' rows and the statement cases
# fail when a function they use answers IM001; only pyodbc's parts that need
# a catalog function the driver does not provide yet (SQLGetTypeInfo) are
# reported as WAITING, naming it; everything else has to pass.
# The helper folder holds the test programs the build made: odbc_info_shim.so,
# odbc_info_marks, odbc_exit_connected and, when it could be built, iodbctestw.
# Exit code 77 (skip) when the environment forbids the server.
# OMBRIX_LIVE_PRELOAD: libraries put in front of the test program alone in
# the scroll and setpos modes, not in front of this script and the tools it
# runs: AddressSanitizer's run-time for a driver built with it
# (scripts/test.sh), whose leak check would otherwise judge the shell too.
set -euo pipefail

mode=$1
driver=$(readlink -f "$2")
helpers=$(readlink -f "$3")

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

envfile=${OMBRIX_TEST_ENV_DIR:-}/mariadb.env
[[ -n ${OMBRIX_TEST_ENV_DIR:-} && -f $envfile ]] || fail "no $envfile: the integration_peers fixture did not run"
# shellcheck disable=SC1090
source "$envfile"
if [[ -n ${OMBRIX_MYSQL_UNAVAILABLE:-} ]]; then
  [[ ${CI:-} == true ]] && fail "MariaDB unavailable: $OMBRIX_MYSQL_UNAVAILABLE"
  skip "MariaDB unavailable: $OMBRIX_MYSQL_UNAVAILABLE"
fi
host=$OMBRIX_MYSQL_HOST port=$OMBRIX_MYSQL_PORT db=$OMBRIX_MYSQL_DATABASE
user=$OMBRIX_MYSQL_USER pass=$OMBRIX_MYSQL_PASSWORD

# need_transport_peers: MariaDB's certificates and the sshd, tunnel and proxy
# peers of the fixture, their values read; fails (under CI) or skips without one.
need_transport_peers() {
  [[ -n ${OMBRIX_MYSQL_SSL_CA:-} ]] || fail "the harness's MariaDB runs without its test certificates"
  local peer why
  for peer in sshd tunnel proxies; do
    [[ -f $OMBRIX_TEST_ENV_DIR/$peer.env ]] || fail "no $peer.env: the integration_peers fixture did not start it"
    # shellcheck disable=SC1090
    source "$OMBRIX_TEST_ENV_DIR/$peer.env"
  done
  for why in "${OMBRIX_SSHD_UNAVAILABLE:-}" "${OMBRIX_TUNNEL_UNAVAILABLE:-}" "${OMBRIX_PROXIES_UNAVAILABLE:-}"; do
    [[ -z $why ]] && continue
    [[ ${CI:-} == true ]] && fail "a peer is unavailable: $why"
    skip "a peer is unavailable: $why"
  done
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A database whose name is UTF-8 text outside ASCII, named by a data source
# (odbc.ini holds UTF-8): the connect must reach exactly that database.
utf8_db="ombrix_live_dé"
utf8_db_hex=$(printf '%s' "$utf8_db" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)

# The driver under its own name, and the recording shim in front of it.
register() {  # <driver library>
  cat >"$dir/odbcinst.ini" <<INI
[Ombrix Live Driver]
Description=Ombrix ODBC driver for MySQL (live test registration)
Driver=$1
Setup=$1
INI
}
register "$driver"
# A data source of the UTF-8-named database (in odbc.ini, and below in a system file).
utf8_source="Driver=Ombrix Live Driver
Server=$host
Port=$port
Database=$utf8_db
UID=$user
PWD=$pass"
# The data source names a wrong user and port: the tools' arguments and the
# connection strings' keys must override them.
cat >"$dir/odbc.ini" <<INI
[ombrix_live]
Driver=Ombrix Live Driver
Description=harness MariaDB
Data Source=$host
Port=$port
Database=$db
User ID=$user
Password=$pass

[ombrix_live_nouser]
Driver=Ombrix Live Driver
Server=$host
Port=$port
Database=$db
UID=nobody_here

[ombrix_live_utf8]
$utf8_source
INI
export ODBCSYSINI=/ ODBCINSTINI="$dir/odbcinst.ini" ODBCINI="$dir/odbc.ini"
export SYSODBCINSTINI="$dir/odbcinst.ini" SYSODBCINI="$dir/odbc.ini"

connstr="DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}"

expect_in() {  # <what> <output> <text>...
  local what=$1 out=$2
  shift 2
  for t in "$@"; do
    grep -qF -- "$t" <<<"$out" || { echo "$out" >&2; fail "$what: output lacks '$t'"; }
  done
}

python=/usr/bin/python3
iodbctestw=$helpers/iodbctestw
here=$(cd "$(dirname "$0")" && pwd)
live_program() { LD_PRELOAD=${OMBRIX_LIVE_PRELOAD:-${LD_PRELOAD:-}} "$@"; }

# A query whose rows every tool prints: a number, text with characters outside
# ASCII and outside the BMP, and a NULL. The text travels in the query as a
# hex literal: the tools pass their 8-bit input to the managers, which widen
# it byte by byte for a Unicode driver, so only the way back is tested here.
wide_text="Grüße 日本 😀 𝄞 end"
wide_hex=$(printf '%s' "$wide_text" | od -An -tx1 | tr -d ' \n')
query="SELECT 42 AS n, CAST(CONVERT(X'$wide_hex' USING utf8mb4) AS CHAR(40)) AS s UNION ALL SELECT 7, NULL"
export LC_ALL=C.UTF-8

# The functions among those the tools need to show rows (describing,
# fetching, reading columns) that the driver does not provide yet, asked
# through the given build of dm_statements.
missing_functions() {  # <dm_statements program>
  local all f out=""
  all=$("$1" --probe "$connstr") || return 1
  for f in $all; do
    case $f in SQLDescribeColW | SQLColAttributeW | SQLFetch | SQLGetData) out+=" $f" ;; esac
  done
  echo "${out# }"
}
waiting() { echo "WAITING: $*"; }

run_isql() { isql -v ombrix_live_nouser "$user" "$pass" </dev/null 2>&1 || true; }
run_isql_dsn() { isql -v ombrix_live </dev/null 2>&1 || true; }
run_iusql() { iusql -v ";$connstr" </dev/null 2>&1 || true; }
run_iodbctest() { echo quit | iodbctest "DSN=ombrix_live_nouser;UID=$user;PWD=$pass" 2>&1 || true; }
run_iodbctestw() { echo quit | "$iodbctestw" "$connstr" 2>&1 || true; }
run_pyodbc() {
  "$python" - "$connstr" <<'PY' 2>&1 || true
import sys, pyodbc
c = pyodbc.connect(sys.argv[1])
print("pyodbc connected:", c.getinfo(pyodbc.SQL_DBMS_NAME))
c.close()
PY
}

# Creates the UTF-8-named database (through the server's own client).
make_utf8_db() {
  mariadb --protocol=TCP -h "$host" -P "$port" -u "$user" -p"$pass" --default-character-set=utf8mb4 \
    -e "CREATE DATABASE IF NOT EXISTS \`$utf8_db\`" || fail "could not create the database $utf8_db"
}
utf8_query="SELECT HEX(DATABASE()) AS d"

case $mode in
  unixodbc)
    make_utf8_db
    out=$(echo "$utf8_query" | isql -v ombrix_live_utf8 2>&1 || true)
    echo "$out"
    expect_in "isql, a data source naming a UTF-8 database" "$out" "| $utf8_db_hex"
    # Data sources of the system file and of both files (the driver reads the
    # section's key names from the files the installer names): a section the
    # user file lacks comes from the system file; one both files hold comes
    # whole from the user file, a key only the system file's copy holds is
    # not taken.
    mkdir -p "$dir/sys"
    cp "$dir/odbcinst.ini" "$dir/sys/odbcinst.ini"
    cat >"$dir/sys/odbc.ini" <<INI
[ombrix_sys]
$utf8_source

[ombrix_both]
Driver=Ombrix Live Driver
Database=$utf8_db
INI
    cat >"$dir/user.ini" <<INI
[other]
Driver=Ombrix Live Driver
  Database=$utf8_db

[OMBRIX_BOTH]
Driver=Ombrix Live Driver
Server=$host
Port=$port
UID=$user
PWD=$pass
INI
    both_files() { ODBCSYSINI="$dir/sys" ODBCINSTINI=odbcinst.ini ODBCINI="$dir/user.ini" "$@"; }
    out=$(echo "$utf8_query" | both_files isql -v ombrix_sys 2>&1 || true)
    echo "$out"
    expect_in "isql, a data source of the system file" "$out" "| $utf8_db_hex"
    out=$(echo "SELECT COALESCE(DATABASE(), 'no database') AS d" | both_files isql -v ombrix_both 2>&1 || true)
    echo "$out"
    expect_in "isql, a data source in both files" "$out" "| no database"
    out=$(run_isql)
    echo "$out"
    expect_in "isql <dsn> <user> <password>" "$out" "Connected!"
    out=$(run_isql_dsn)
    echo "$out"
    expect_in "isql <dsn>" "$out" "Connected!"
    out=$(run_iusql)
    echo "$out"
    expect_in "iusql <connection string>" "$out" "Connected!"
    out=$(isql -v -b ombrix_live "$user" "not-the-password" </dev/null 2>&1 || true)
    echo "$out"
    expect_in "isql with a wrong password" "$out" "[28000]" "[Ombrix][ODBC][MySQL]" "Access denied"
    grep -qF -- "not-the-password" <<<"$out" && fail "a password appears in the output"

    missing=$(missing_functions "$helpers/dm_statements_unixodbc") || fail "the probe of the driver's functions failed"
    if [[ -n $missing ]]; then
      fail "isql and iusql rows: the driver does not provide $missing"
    else
      out=$(echo "$query" | isql -v ombrix_live 2>&1 || true)
      echo "$out"
      expect_in "isql rows" "$out" "| n " "| s " "| 42 " "| $wide_text" "| 7 " "2 rows fetched"
      out=$(echo "$query" | iusql -v ";$connstr" 2>&1 || true)
      echo "$out"
      # iusql reads SQL_C_WCHAR and prints the low byte of every UTF-16 unit
      # up to the first zero byte: what it shows of correct text is exactly that.
      iusql_text=$("$python" -c 'import sys; t = sys.argv[1]; sys.stdout.buffer.write(bytes(t.encode("utf-16-le")[0::2]).split(b"\0")[0])' "$wide_text")
      expect_in "iusql rows" "$out" "| n " "| s " "| 42 " "| 7 " "2 rows fetched"
      LC_ALL=C grep -aqF -- "| $iusql_text" <<<"$out" || fail "iusql rows: the text is not the narrowed form of '$wide_text'"
    fi
    ;;

  iodbc)
    make_utf8_db
    out=$(printf '%s\nquit\n' "$utf8_query" | iodbctest "DSN=ombrix_live_utf8" 2>&1 || true)
    echo "$out"
    expect_in "iodbctest, a data source naming a UTF-8 database" "$out" "$utf8_db_hex"
    out=$(run_iodbctest)
    echo "$out"
    expect_in "iodbctest DSN=" "$out" "Driver: " "$(basename "$driver")"
    out=$(echo quit | iodbctest "$connstr" 2>&1 || true)
    echo "$out"
    expect_in "iodbctest DRIVER=" "$out" "Driver: " "$(basename "$driver")"
    # The connect's warning reaches the tool, though iODBC calls the driver
    # again before the tool reads it.
    out=$(echo quit | iodbctest "$connstr;NoSuchKey=1" 2>&1 || true)
    echo "$out"
    expect_in "iodbctest, a key the driver does not know" "$out" "SQLSTATE=01S00" "NoSuchKey is no key of this driver"
    if [[ -x $iodbctestw ]]; then
      out=$(run_iodbctestw)
      echo "$out"
      expect_in "iodbctestw" "$out" "Driver: " "$(basename "$driver")"
    else
      [[ ${CI:-} == true ]] && fail "iodbctestw was not built"
      echo "iodbctestw was not built (libiodbc2-dev could not be fetched): not run"
    fi

    missing=$(missing_functions "$helpers/dm_statements_iodbc") || fail "the probe of the driver's functions failed"
    if [[ -n $missing ]]; then
      fail "iodbctest and iodbctestw rows: the driver does not provide $missing"
    else
      out=$(printf '%s\nquit\n' "$query" | iodbctest "$connstr" 2>&1 || true)
      echo "$out"
      expect_in "iodbctest rows" "$out" "42" "$wide_text" "7" "result set 1 returned 2 rows"
      if [[ -x $iodbctestw ]]; then
        out=$(printf '%s\nquit\n' "$query" | "$iodbctestw" "$connstr" 2>&1 || true)
        echo "$out"
        expect_in "iodbctestw rows" "$out" "42" "$wide_text" "7" "result set 1 returned 2 rows"
      fi
    fi
    ;;

  pyodbc)
    "$python" -c "import pyodbc" 2>/dev/null || {
      [[ ${CI:-} == true ]] && fail "pyodbc is not importable by $python"
      skip "pyodbc is not importable by $python"
    }
    "$python" - "$connstr" "$driver" "$OMBRIX_MYSQL_VERSION" "$db" "$user" "$pass" <<'PY'
import os, re, sys
import pyodbc

connstr, driver, version, db, user, password = sys.argv[1:7]

# pyodbc turns autocommit off right after connecting.
c = pyodbc.connect(connstr)
assert c.autocommit is False, c.autocommit
assert c.getinfo(pyodbc.SQL_DBMS_NAME) == "MySQL"
assert c.getinfo(pyodbc.SQL_DRIVER_NAME) == os.path.basename(driver), c.getinfo(pyodbc.SQL_DRIVER_NAME)
major, minor, release = (int(x) for x in re.match(r"(\d+)\.(\d+)\.(\d+)", version).groups())
want = "%02d.%02d.%04d" % (major, minor, release)
assert c.getinfo(pyodbc.SQL_DBMS_VER) == want, (c.getinfo(pyodbc.SQL_DBMS_VER), want)
assert c.getinfo(pyodbc.SQL_DATABASE_NAME) == db, c.getinfo(pyodbc.SQL_DATABASE_NAME)
assert c.getinfo(pyodbc.SQL_USER_NAME).startswith(user + "@"), c.getinfo(pyodbc.SQL_USER_NAME)
assert c.getinfo(pyodbc.SQL_SERVER_NAME) == re.search(r"Server=([^;]*)", connstr).group(1)
assert c.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION) == 15
c.commit()
c.rollback()
c.autocommit = True
assert c.autocommit is True
c.close()

# After a statement that failed, rollback() and autocommit act on the
# session as the server holds it: a CALL that wrote and failed as the first
# statement of a transaction is rolled back, and a CALL that switched
# autocommit off and failed leaves no row of the next ones uncommitted once
# autocommit is set on. The rows are counted over a second connection.
c = pyodbc.connect(connstr)
reader = pyodbc.connect(connstr, autocommit=True)
cur = c.cursor()
cur.execute("DROP TABLE IF EXISTS pyodbc_tx")
cur.execute("DROP PROCEDURE IF EXISTS pyodbc_tx_fail")
cur.execute("CREATE TABLE pyodbc_tx (id INT PRIMARY KEY) ENGINE=InnoDB")
cur.execute("CREATE PROCEDURE pyodbc_tx_fail(IN ac INT, IN v INT) BEGIN IF ac >= 0 THEN SET autocommit = ac; "
            "END IF; INSERT INTO pyodbc_tx VALUES (v); SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fails'; END")
def failing_call(ac, v):
    try:
        cur.execute("CALL pyodbc_tx_fail(%d, %d)" % (ac, v))
        raise SystemExit("the CALL did not fail")
    except pyodbc.Error as e:
        assert e.args[0] == "45000", e.args
def stored():
    return reader.cursor().execute("SELECT GROUP_CONCAT(id ORDER BY id) FROM pyodbc_tx").fetchone()[0]
failing_call(-1, 1)
c.rollback()
cur.execute("INSERT INTO pyodbc_tx VALUES (50)")
c.commit()
assert stored() == "50", stored()
c.autocommit = True
failing_call(0, 2)
c.autocommit = True
for i in range(100, 110):
    cur.execute("INSERT INTO pyodbc_tx VALUES (?)", i)
c.close()
assert stored() == "2,50," + ",".join(str(i) for i in range(100, 110)), stored()
reader.cursor().execute("DROP TABLE pyodbc_tx").execute("DROP PROCEDURE pyodbc_tx_fail")
reader.close()

# A data source whose user the connection string overrides; an unknown key
# is a warning only.
c = pyodbc.connect("DSN=ombrix_live_nouser;UID=%s;PWD={%s};NoSuchKey=1" % (user, password))
assert c.getinfo(pyodbc.SQL_DATA_SOURCE_NAME) == "ombrix_live_nouser"
c.close()

# A wrong password fails with the server's 28000 and message, never the
# password itself.
try:
    pyodbc.connect(connstr.replace("PWD={%s}" % password, "PWD={wrong;pass}"))
    raise SystemExit("connected with a wrong password")
except pyodbc.Error as e:
    text = str(e)
    assert e.args[0] == "28000", e.args
    assert "Access denied" in text, text
    assert "wrong;pass" not in text, text
print("pyodbc: passed")
PY
    rc=0
    "$python" "$here/pyodbc_rows.py" "$connstr" pyodbc_rows || rc=$?
    case $rc in
      0) ;;
      3) echo "(pyodbc rows and parameters: parts wait for functions the driver does not provide yet)" ;;
      *) fail "pyodbc rows and parameters" ;;
    esac
    "$python" "$here/pyodbc_numbers.py" "$connstr" pyodbc_numbers || fail "pyodbc numbers through fast_executemany"
    ;;

  statements_unixodbc | statements_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    base="DRIVER={Ombrix Live Driver};Server=$host;Port=$port;UID=$user;PWD={$pass}"
    OMBRIX_DM_DSN=ombrix_live_nouser "$prog" "$base" "$db" "${mode#statements_}" ||
      fail "dm_statements through ${mode#statements_}"
    ;;

  apps_unixodbc | apps_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#apps_}" || fail "dm_apps through ${mode#apps_}"
    ;;

  setpos_unixodbc | setpos_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    live_program "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#setpos_}" || fail "dm_setpos through ${mode#setpos_}"
    ;;

  scroll_unixodbc | scroll_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    live_program "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#scroll_}" || fail "dm_scroll through ${mode#scroll_}"
    ;;

  reads_unixodbc | reads_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#reads_}" || fail "dm_reads through ${mode#reads_}"
    ;;

  names_unixodbc | names_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#names_}" || fail "dm_names through ${mode#names_}"
    ;;

  procedures_unixodbc | procedures_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#procedures_}" || fail "dm_procedures through ${mode#procedures_}"
    ;;

  once_unixodbc | once_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    # The refused cancel calls a procedure of the first account from the
    # account of the test database only.
    OMBRIX_MYSQL_DB_USER=${OMBRIX_MYSQL_DB_USER:-} OMBRIX_MYSQL_DB_PASSWORD=${OMBRIX_MYSQL_DB_PASSWORD:-} \
      "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#once_}" || fail "dm_once through ${mode#once_}"
    # pyodbc and Perl DBI run on unixODBC.
    if [[ $mode == once_unixodbc ]]; then
      "$python" "$here/apps_once.py" "$connstr" apps_once || fail "arrays of a CALL through pyodbc and Perl DBI"
    fi
    ;;

  waits_unixodbc | waits_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#waits_}" || fail "dm_waits through ${mode#waits_}"
    ;;

  arrays_unixodbc | arrays_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#arrays_}" || fail "dm_arrays through ${mode#arrays_}"
    ;;

  load_unixodbc | load_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    # LeakSanitizer's run-time library, put in front of the program: the
    # leaks of the driver (and of the program) are reported at its exit.
    lsan=$(gcc -print-file-name=liblsan.so.0 2>/dev/null || true)
    [[ -f $lsan ]] || lsan=/usr/lib/x86_64-linux-gnu/liblsan.so.0
    [[ -f $lsan ]] || fail "LeakSanitizer's library (liblsan0) is missing"
    # What the driver managers themselves keep to their end is theirs.
    printf '%s\n' 'leak:libodbc.so' 'leak:libodbcinst.so' 'leak:libiodbc.so' 'leak:libiodbcinst.so' \
      >"$dir/lsan.supp"
    LD_PRELOAD=$lsan LSAN_OPTIONS="suppressions=$dir/lsan.supp:exitcode=23:print_suppressions=0" \
      "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#load_}" 8 || fail "dm_load through ${mode#load_} (exit code 23: LeakSanitizer found leaks; see above)"
    ;;

  values_unixodbc | values_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#values_}" || fail "dm_values through ${mode#values_}"
    ;;

  poswrites_unixodbc | poswrites_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#poswrites_}" || fail "dm_poswrites through ${mode#poswrites_}"
    ;;

  paths_unixodbc | paths_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#paths_}" || fail "dm_paths through ${mode#paths_}"
    ;;

  convert_unixodbc | convert_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "${mode#convert_}" || fail "dm_convert through ${mode#convert_}"
    ;;

  charsets_unixodbc | charsets_iodbc)
    prog=$helpers/dm_${mode}
    manager=${mode#charsets_}
    [[ -x $prog ]] || fail "$prog was not built"
    base="DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}"
    # The 8-bit locales, compiled into a private folder.
    command -v localedef >/dev/null && [[ -d /usr/share/i18n/locales ]] || {
      [[ ${CI:-} == true ]] && fail "localedef or the locale sources (package locales) are missing"
      skip "localedef or the locale sources (package locales) are missing"
    }
    mkdir -p "$dir/locales"
    localedef -i de_DE -f ISO-8859-1 "$dir/locales/de_DE.ISO-8859-1" ||
      fail "localedef de_DE.ISO-8859-1"
    localedef -i ru_RU -f CP1251 "$dir/locales/ru_RU.CP1251" || fail "localedef ru_RU.CP1251"
    rc=0
    "$prog" "$base" "p_$manager" params || rc=1
    "$prog" "$base" "c_$manager" charsets || rc=1
    "$prog" "$base" "l0_$manager" locale UTF-8 || rc=1
    [[ $(LOCPATH=$dir/locales LC_ALL=de_DE.ISO-8859-1 locale charmap) == ISO-8859-1 ]] ||
      fail "the locale de_DE.ISO-8859-1 does not load"
    LOCPATH=$dir/locales LC_ALL=de_DE.ISO-8859-1 "$prog" "$base" "l1_$manager" locale ISO-8859-1 || rc=1
    LOCPATH=$dir/locales LC_ALL=ru_RU.CP1251 "$prog" "$base" "l2_$manager" locale CP1251 || rc=1
    "$prog" "$base" "a0_$manager" ansi UTF-8 || rc=1
    LOCPATH=$dir/locales LC_ALL=de_DE.ISO-8859-1 "$prog" "$base" "a1_$manager" ansi ISO-8859-1 || rc=1
    LOCPATH=$dir/locales LC_ALL=ru_RU.CP1251 "$prog" "$base" "a2_$manager" ansi CP1251 || rc=1
    # The functions without W in the C locale, Shift_JIS (whose iconv table
    # reads 0x5C and 0x7E as U+00A5 and U+203E; localedef warns that it is
    # not ASCII-compatible and answers 1), GBK and ISO-8859-1.
    localedef -i ja_JP -f SHIFT_JIS "$dir/locales/ja_JP.SJIS" 2>/dev/null || true
    localedef -i zh_CN -f GBK "$dir/locales/zh_CN.GBK" || fail "localedef zh_CN.GBK"
    [[ $(LOCPATH=$dir/locales LC_ALL=ja_JP.SJIS locale charmap) == SHIFT_JIS ]] ||
      fail "the locale ja_JP.SJIS does not load"
    LC_ALL=C "$prog" "$base" "k0_$manager" ansicalls UTF-8 || rc=1
    LOCPATH=$dir/locales LC_ALL=ja_JP.SJIS "$prog" "$base" "k1_$manager" ansicalls SHIFT_JIS || rc=1
    LOCPATH=$dir/locales LC_ALL=zh_CN.GBK "$prog" "$base" "k2_$manager" ansicalls GBK || rc=1
    LOCPATH=$dir/locales LC_ALL=de_DE.ISO-8859-1 "$prog" "$base" "k3_$manager" ansicalls ISO-8859-1 || rc=1
    # The octet lengths of text columns in a UTF-8, a Latin-1 and a Shift_JIS locale.
    LC_ALL=C.UTF-8 "$prog" "$base" "o0_$manager" octets UTF-8 || rc=1
    LOCPATH=$dir/locales LC_ALL=de_DE.ISO-8859-1 "$prog" "$base" "o1_$manager" octets ISO-8859-1 || rc=1
    LOCPATH=$dir/locales LC_ALL=ja_JP.SJIS "$prog" "$base" "o2_$manager" octets SHIFT_JIS || rc=1
    if [[ $manager == unixodbc ]] && "$python" -c "import pyodbc" 2>/dev/null; then
      # pyodbc with setencoding('utf-8') binds str as SQL_C_CHAR with its length.
      "$python" - "$base" <<'PY' || rc=1
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
c.setencoding(encoding="utf-8")
cur = c.cursor()
cur.execute("DROP TABLE IF EXISTS dm_cs_pyodbc")
cur.execute("CREATE TABLE dm_cs_pyodbc (id INT, s VARCHAR(40) CHARACTER SET utf8mb4)")
cases = [(1, "ab\x00cd"), (2, "a'b\"c\\d\x00e"), (3, "Gr\u00fc\u00dfe \u65e5\u672c \U0001F600")]
for i, text in cases:
    cur.execute("INSERT INTO dm_cs_pyodbc VALUES (?, ?)", i, text)
bad = 0
for i, text in cases:
    got = cur.execute("SELECT HEX(s) FROM dm_cs_pyodbc WHERE id = ?", i).fetchone()[0]
    if got != text.encode("utf-8").hex().upper():
        print("pyodbc: %r stored as %s" % (text, got))
        bad += 1
cur.execute("DROP TABLE dm_cs_pyodbc")
sys.exit(1 if bad else 0)
PY
    fi
    ((rc == 0)) || fail "dm_charsets through $manager"
    ;;

  textsets_unixodbc | textsets_iodbc)
    prog=$helpers/dm_${mode}
    manager=${mode#textsets_}
    [[ -x $prog ]] || fail "$prog was not built"
    base="DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}"
    command -v localedef >/dev/null && [[ -d /usr/share/i18n/locales ]] || {
      [[ ${CI:-} == true ]] && fail "localedef or the locale sources (package locales) are missing"
      skip "localedef or the locale sources (package locales) are missing"
    }
    mkdir -p "$dir/locales"
    localedef -i de_DE -f ISO-8859-1 "$dir/locales/de_DE.ISO-8859-1" || fail "localedef de_DE.ISO-8859-1"
    rc=0
    LC_ALL=C.UTF-8 "$prog" "$base" "t0_$manager" || rc=1
    LOCPATH=$dir/locales LC_ALL=de_DE.ISO-8859-1 "$prog" "$base" "t1_$manager" || rc=1
    if [[ $manager == unixodbc ]]; then
      # ANSI applications (the functions without W) in a UTF-8 locale and in
      # the C locale: Perl's DBD::ODBC, PHP's odbc and PDO_ODBC, isql.
      php_modules=$(php -m 2>/dev/null || true)
      perl -MDBD::ODBC -e 1 2>/dev/null && grep -qx PDO_ODBC <<<"$php_modules" || {
        [[ ${CI:-} == true ]] && fail "libdbd-odbc-perl or php-odbc is missing"
        skip "libdbd-odbc-perl or php-odbc is missing"
      }
      for loc in C.UTF-8 C; do
        t=${loc//[^A-Za-z0-9]/}
        LC_ALL=$loc perl "$here/ansi_apps.pl" "$base" "${t}_$manager" || rc=1
        LC_ALL=$loc php "$here/ansi_apps.php" "$base" "${t}_$manager" || rc=1
      done
      # isql in the C locale: a literal beyond ASCII stored as its UTF-8.
      got=$(printf '%s\n' "DROP TABLE IF EXISTS dm_ansi_isql" \
        "CREATE TABLE dm_ansi_isql (v VARCHAR(20) CHARACTER SET utf8mb4)" \
        "INSERT INTO dm_ansi_isql VALUES ('Grüße')" "SELECT HEX(v) FROM dm_ansi_isql" "DROP TABLE dm_ansi_isql" |
        LC_ALL=C isql -b ombrix_live 2>&1 || true)
      if grep -q 4772C3BCC39F65 <<<"$got"; then
        echo "ok isql C: literal stored as its UTF-8"
      else
        echo "FAIL isql C: literal stored otherwise: $got"
        rc=1
      fi
      # isql in the C locale with bytes that are no UTF-8: refused (22018,
      # 22005 to isql's ODBC 2, naming the first), nothing stored.
      got=$(printf '%s\n' "DROP TABLE IF EXISTS dm_ansi_isql" \
        "CREATE TABLE dm_ansi_isql (v VARCHAR(20) CHARACTER SET utf8mb4)" \
        "$(printf "INSERT INTO dm_ansi_isql VALUES ('Gr\xfc\xdfe')")" "SELECT CONCAT('rows=', COUNT(*)) FROM dm_ansi_isql" \
        "DROP TABLE dm_ansi_isql" | LC_ALL=C isql -b -v ombrix_live 2>&1 || true)
      if grep -Eq "22018|22005" <<<"$got" && grep -q "from byte 37 on" <<<"$got" && grep -q "rows=0" <<<"$got"; then
        echo "ok isql C: bytes that are no UTF-8 refused"
      else
        echo "FAIL isql C: bytes that are no UTF-8 not refused: $got"
        rc=1
      fi
      # A PHP page that escapes its input with addslashes in a Shift_JIS
      # locale (localedef warns that the set is not ASCII-compatible).
      localedef -i ja_JP -f SHIFT_JIS "$dir/locales/ja_JP.SJIS" 2>/dev/null || true
      LOCPATH=$dir/locales LC_ALL=ja_JP.SJIS php "$here/ansi_apps.php" "$base" "sjis_$manager" addslashes || rc=1
    fi
    ((rc == 0)) || fail "dm_textsets through $manager"
    ;;

  transactions_unixodbc | transactions_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    manager=${mode#transactions_}
    rc=0
    "$prog" "$connstr" "$manager" || rc=1
    # The same registration with the manager's connection pooling on (the
    # program asks for it with SQL_ATTR_CONNECTION_POOLING as well).
    mkdir -p "$dir/pool"
    { printf '[ODBC]\nPooling=Yes\n\n'; cat "$dir/odbcinst.ini"; printf 'CPTimeout=120\n'; } >"$dir/pool/odbcinst.ini"
    ODBCINSTINI="$dir/pool/odbcinst.ini" SYSODBCINSTINI="$dir/pool/odbcinst.ini" \
      "$prog" "$connstr" "pool_$manager" pool || rc=1
    ((rc == 0)) || fail "dm_transactions through $manager"
    ;;

  session_unixodbc | session_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    tag=${mode#session_}
    # The users of the test, each allowed as many connections as it is meant
    # to use (made by root over the server's socket, as the harness made its
    # own users).
    root=(mariadb --no-defaults --protocol=socket --socket="$OMBRIX_MYSQL_SOCKET" -uroot)
    users=""
    for spec in 1:1 2:1 3:16 4:4; do
      u="dms${spec%%:*}_$tag"
      users+="DROP USER IF EXISTS '$u'@'%'; CREATE USER '$u'@'%' IDENTIFIED BY 'pw_$tag' "
      users+="WITH MAX_USER_CONNECTIONS ${spec#*:}; GRANT ALL ON \`$db\`.* TO '$u'@'%';"
    done
    "${root[@]}" -e "$users" || fail "the users of dm_session could not be made"
    rc=0
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db" "$user" "$pass" "$tag" || rc=$?
    "${root[@]}" -e "$(printf "DROP USER IF EXISTS 'dms%s_$tag'@'%%';" 1 2 3 4)" || true
    ((rc == 0)) || fail "dm_session through $tag"
    ;;

  catalogs_unixodbc | catalogs_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    tag=${mode#catalogs_}
    # Two databases named alike but for case, a user with other grants on
    # each who may read mysql.tables_priv, and a database it may create
    # (made by root over the server's socket).
    root=(mariadb --no-defaults --default-character-set=utf8mb4 --protocol=socket --socket="$OMBRIX_MYSQL_SOCKET"
      -uroot)
    u="dmc_$tag" lo="dmcat_$tag" up="DMCAT_$tag"
    # A database named by 64 fullwidth letters, the first one the run's own
    # (as dm_catalogs names it), on which the user holds every privilege.
    long=$([[ $tag == iodbc ]] && printf '\xef\xbc\xa9' || printf '\xef\xbc\xb5')
    for ((i = 0; i < 63; ++i)); do long+=$(printf '\xef\xbc\xa4'); done
    "${root[@]}" -e "DROP USER IF EXISTS '$u'@'%'; DROP DATABASE IF EXISTS $lo; DROP DATABASE IF EXISTS $up;
      DROP DATABASE IF EXISTS \`$long\`; CREATE DATABASE \`$long\`;
      CREATE DATABASE $lo; CREATE DATABASE $up;
      CREATE TABLE $lo.\`a.b\` (id INT, \`order\` INT); CREATE TABLE $up.\`a.b\` (id INT, v INT);
      CREATE TABLE $lo.c (id INT, v INT); CREATE TABLE $lo.t1 (id INT); CREATE TABLE $lo.t2 (id INT);
      CREATE TABLE $lo.t3 (id INT); CREATE TABLE $lo.t4 (id INT);
      CREATE USER '$u'@'%' IDENTIFIED BY 'pw_$tag';
      GRANT SELECT ON $lo.* TO '$u'@'%'; GRANT SELECT ON mysql.tables_priv TO '$u'@'%';
      GRANT SELECT, INSERT ON $lo.\`a.b\` TO '$u'@'%'; GRANT UPDATE, SELECT (id) ON $up.\`a.b\` TO '$u'@'%';
      GRANT SELECT (v) ON $lo.c TO '$u'@'%'; GRANT CREATE, DROP ON \`dmcx_$tag\`.* TO '$u'@'%';
      GRANT ALL ON \`$long\`.* TO '$u'@'%' WITH GRANT OPTION;" ||
      fail "the databases and user of dm_catalogs could not be made"
    rc=0
    "$prog" "DRIVER={Ombrix Live Driver};Server=$host;Port=$port" "pw_$tag" "$tag" || rc=1
    "${root[@]}" -e "DROP USER IF EXISTS '$u'@'%'; DROP DATABASE IF EXISTS $lo; DROP DATABASE IF EXISTS $up;
      DROP DATABASE IF EXISTS \`$long\`;" || true
    ((rc == 0)) || fail "dm_catalogs through $tag"
    ;;

  catalog_types_unixodbc | catalog_types_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    base="DRIVER={Ombrix Live Driver};Server=$host;Port=$port;UID=$user;PWD={$pass}"
    "$prog" "$base" "$db" "${mode#catalog_types_}" || fail "dm_catalog_types through ${mode#catalog_types_}"
    ;;

  check_unixodbc | check_iodbc)
    # dm_check's cases against the harness's server too: the driver also
    # under the test registration's name, and a data source on a port where
    # nothing listens, as run_driver_manager.sh gives them.
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    [[ -n ${OMBRIX_MYSQL_SSL_CA:-} ]] || fail "the harness's MariaDB runs without its test certificates"
    export OMBRIX_MYSQL_SSL_CA OMBRIX_MYSQL_SSL_OTHER_CA
    # The proxy that asks for credentials, for the proxy's refusals.
    if [[ -f $OMBRIX_TEST_ENV_DIR/proxies.env ]]; then
      # shellcheck disable=SC1090
      source "$OMBRIX_TEST_ENV_DIR/proxies.env"
    fi
    if [[ -n ${OMBRIX_PROXIES_UNAVAILABLE:-} || -z ${OMBRIX_TINYPROXY_AUTH_PORT:-} ]]; then
      [[ ${CI:-} == true ]] && fail "proxies unavailable: ${OMBRIX_PROXIES_UNAVAILABLE:-no proxies.env}"
      OMBRIX_TINYPROXY_AUTH_PORT=
    fi
    export OMBRIX_TINYPROXY_AUTH_PORT OMBRIX_TINYPROXY_USER=${OMBRIX_TINYPROXY_USER:-}
    printf '\n[Ombrix Test Driver]\nDriver=%s\n' "$driver" >>"$dir/odbcinst.ini"
    printf '\n[ombrix_check]\nDriver=Ombrix Test Driver\nServer=127.0.0.1\nPort=9\nStringTypes=Ansi\nODBC Behavior=2\n' \
      >>"$dir/odbc.ini"
    "$prog" ombrix_check "DRIVER={Ombrix Test Driver};SERVER=127.0.0.1;PORT=9" "$connstr" ||
      fail "dm_check through ${mode#check_}"
    ;;

  tls_unixodbc | tls_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    [[ -n ${OMBRIX_MYSQL_SSL_CA:-} ]] || fail "the harness's MariaDB runs without its test certificates"
    export OMBRIX_MYSQL_SSL_CA OMBRIX_MYSQL_SSL_OTHER_CA OMBRIX_MYSQL_SSL_CERT OMBRIX_MYSQL_SSL_KEY
    export OMBRIX_MYSQL_SSL_USER OMBRIX_MYSQL_SSL_PASSWORD OMBRIX_MYSQL_X509_USER OMBRIX_MYSQL_X509_PASSWORD
    # A CA file with another CA first; a folder; a key of no certificate of the test.
    cat "$OMBRIX_MYSQL_SSL_OTHER_CA" "$OMBRIX_MYSQL_SSL_CA" >"$dir/bundle.pem"
    mkdir -p "$dir/a_folder"
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/other.key" 2>/dev/null ||
      fail "openssl could not make a key"
    export OMBRIX_MYSQL_SSL_BUNDLE=$dir/bundle.pem OMBRIX_TLS_FOLDER=$dir/a_folder OMBRIX_TLS_OTHER_KEY=$dir/other.key
    # A data source holding the TLS user's password and the secrets of other
    # keys, which no output string may show; one with a CA and no "Use SSL".
    cat >>"$dir/odbc.ini" <<INI

[ombrix_tls_secret]
Driver=Ombrix Live Driver
Data Source=localhost
Port=$port
Database=$db
User ID=$OMBRIX_MYSQL_SSL_USER
Password=$OMBRIX_MYSQL_SSL_PASSWORD
Use SSL=True
SSL CA Cert=$OMBRIX_MYSQL_SSL_CA
Proxy Password=proxy-secret-4711
SSH Password=ssh-secret-4711
SSH Client Key Password=key-secret-4711
Http Password=http-secret-4711
Http Url=http://tunnel:url-secret-4711@127.0.0.1:1/

[ombrix_tls_keys]
Driver=Ombrix Live Driver
Data Source=localhost
Port=$port
Database=$db
User ID=$OMBRIX_MYSQL_SSL_USER
Password=$OMBRIX_MYSQL_SSL_PASSWORD
SSL CA Cert=$OMBRIX_MYSQL_SSL_CA
INI
    export OMBRIX_TLS_SECRET_DSN=ombrix_tls_secret OMBRIX_TLS_KEYS_DSN=ombrix_tls_keys
    export OMBRIX_MYSQL_USER=$user OMBRIX_MYSQL_PASSWORD=$pass
    "$prog" "DRIVER={Ombrix Live Driver};Port=$port;Database=$db" || fail "dm_tls through ${mode#tls_}"
    ;;

  chains_unixodbc | chains_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    command -v openssl >/dev/null || fail "openssl is missing"
    # A MariaDB of this test's own: each chain replaces its certificate
    # files and is loaded with FLUSH SSL.
    scripts=$(cd "$here/../../../scripts" && pwd)
    own_env=$dir/chains_mariadb.env
    trap 'bash "$scripts/mariadb.sh" stop "$own_env" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
    bash "$scripts/mariadb.sh" start "$own_env" >"$dir/chains_mariadb.log" 2>&1 ||
      { cat "$dir/chains_mariadb.log" >&2; fail "the test's own MariaDB did not start"; }
    own() { (source "$own_env" && eval "printf '%s' \"\${$1:-}\""); }
    [[ -z $(own OMBRIX_MYSQL_UNAVAILABLE) ]] || fail "the test's own MariaDB: $(own OMBRIX_MYSQL_UNAVAILABLE)"
    own_port=$(own OMBRIX_MYSQL_PORT) own_cert=$(own OMBRIX_MYSQL_SSL_SERVER_CERT)
    own_key=$(own OMBRIX_MYSQL_SSL_SERVER_KEY) own_user=$(own OMBRIX_MYSQL_USER) own_pass=$(own OMBRIX_MYSQL_PASSWORD)
    own_ssl_user=$(own OMBRIX_MYSQL_SSL_USER) own_ssl_pass=$(own OMBRIX_MYSQL_SSL_PASSWORD)
    [[ -n $own_cert ]] || fail "the test's own MariaDB runs without certificates"

    # The chains, made with the openssl CLI.
    ch=$dir/chains
    mkdir -p "$ch"
    : >"$ch/index.txt"
    echo 3000 >"$ch/serial"
    names='[allowed]\nO = Allowed\n'
    printf '[ca]\ndefault_ca = d\n[d]\ndatabase = %s\nnew_certs_dir = %s\nserial = %s\npolicy = p\nunique_subject = no\ndefault_md = sha256\n[p]\ncommonName = optional\n[req]\ndistinguished_name = dn\n[dn]\n' \
      "$ch/index.txt" "$ch" "$ch/serial" >"$ch/ca.cnf"
    ca_ext='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n'
    inter_ext="${ca_ext}authorityKeyIdentifier=keyid:always\n"
    leaf_ext='basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n'
    leaf_names='subjectAltName=DNS:localhost,IP:127.0.0.1'
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$ch/key_ca" 2>/dev/null &&
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$ch/key_leaf" 2>/dev/null ||
      fail "openssl could not make the keys"
    # cert <name> <issuer> <subject> <extensions> [openssl ca date options]
    cert() {
      local name=$1 issuer=$2 subject=$3 ext=$4 dates=${5:--days 30} key=ca
      [[ $name == leaf* ]] && key=leaf
      cp "$ch/key_$key" "$ch/$name.key"
      printf "[v3]\n$ext\n$names" >"$ch/$name.ext"
      local signer=(-cert "$ch/$issuer.pem")
      [[ $issuer == "$name" ]] && signer=(-selfsign)
      # shellcheck disable=SC2086
      openssl req -new -key "$ch/$name.key" -subj "$subject" -config "$ch/ca.cnf" -out "$ch/$name.csr" 2>/dev/null &&
        openssl ca -batch -notext -preserveDN -config "$ch/ca.cnf" "${signer[@]}" -keyfile "$ch/$issuer.key" \
          -in "$ch/$name.csr" -out "$ch/$name.pem" -extfile "$ch/$name.ext" -extensions v3 $dates \
          >"$ch/openssl.log" 2>&1 || { cat "$ch/openssl.log" >&2; fail "openssl could not make $name"; }
    }
    cert root root "/O=Ombrix Test/CN=Chain Root" "$ca_ext"
    cert oldroot oldroot "/O=Ombrix Test/CN=Chain Root" "$ca_ext" "-startdate 20200101000000Z -enddate 20200201000000Z"
    cert inter root "/CN=Chain Intermediate" "$inter_ext"
    cert inter_dn root "/CN=Intermediate dirName" "${inter_ext}nameConstraints=critical,permitted;dirName:allowed\n"
    cert inter_dnx root "/CN=Intermediate excluded dirName" "${inter_ext}nameConstraints=excluded;dirName:allowed\n"
    cert inter_mix root "/CN=Intermediate mixed" \
      "${inter_ext}nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,permitted;dirName:allowed\n"
    cert inter_em root "/CN=Intermediate email" "${inter_ext}nameConstraints=critical,permitted;email:.example.org\n"
    cert inter_uri root "/CN=Intermediate URI" "${inter_ext}nameConstraints=critical,permitted;URI:.example.org\n"
    cert root_dn root_dn "/O=Allowed/CN=Root dirName" "${ca_ext}nameConstraints=critical,permitted;dirName:allowed\n"
    cert inter_a root_dn "/O=Allowed/CN=Intermediate" "$inter_ext"
    cert leaf_other_dn inter_dn "/O=Other/CN=localhost" "$leaf_ext$leaf_names\n"
    cert leaf_allowed_dn inter_dn "/O=Allowed/CN=localhost" "$leaf_ext$leaf_names\n"
    cert leaf_allowed_dnx inter_dnx "/O=Allowed/CN=localhost" "$leaf_ext$leaf_names\n"
    cert leaf_anchor_dn inter_a "/O=Other/CN=localhost" "$leaf_ext$leaf_names\n"
    cert leaf_mix inter_mix "/O=Other/CN=localhost" "$leaf_ext$leaf_names\n"
    cert leaf_em inter_em "/CN=localhost" "$leaf_ext$leaf_names,email:a@evil.org\n"
    cert leaf_uri inter_uri "/CN=localhost" "$leaf_ext$leaf_names,URI:https://evil.org/\n"
    cert leaf inter "/CN=localhost" "$leaf_ext$leaf_names\n"
    cert leaf_any inter "/CN=localhost" "$leaf_ext$leaf_names\nextendedKeyUsage=anyExtendedKeyUsage\n"
    pem() { for n in "$@"; do cat "$ch/$n.pem"; done; }
    # <number and name> <CA file's certificates> <certificates the server sends, leaf first>
    chains=(
      "1 directory name permitted, leaf of another organisation|root|leaf_other_dn inter_dn"
      "1 directory name excluded|root|leaf_allowed_dnx inter_dnx"
      "1 directory name constraint of the anchor|root_dn|leaf_anchor_dn inter_a"
      "1 DNS and address inside, directory name outside|root|leaf_mix inter_mix"
      "1 e-mail domain, address of another domain|root|leaf_em inter_em"
      "1 URI domain, URI of another host|root|leaf_uri inter_uri"
      "1 directory name permitted, leaf inside|root|leaf_allowed_dn inter_dn"
      "2 root and intermediate in the CA file, leaf sent alone|root inter|leaf"
      "3 expired copy of the root before the valid one|oldroot root|leaf inter"
      "4 leaf for any purpose only|root|leaf_any inter"
    )
    differing=()
    for entry in "${chains[@]}"; do
      IFS='|' read -r name cafile sent <<<"$entry"
      # shellcheck disable=SC2086
      pem $cafile >"$ch/cafile.pem"
      read -r -a served <<<"$sent"
      pem "${served[@]:1}" >"$ch/untrusted.pem"
      untrusted=()
      [[ -s $ch/untrusted.pem ]] && untrusted=(-untrusted "$ch/untrusted.pem")
      expected=0
      openssl verify -x509_strict -purpose sslserver -verify_hostname localhost -CAfile "$ch/cafile.pem" \
        "${untrusted[@]}" "$ch/${served[0]}.pem" >/dev/null 2>&1 && expected=1
      # shellcheck disable=SC2086
      pem $sent >"$own_cert"
      cp "$ch/${served[0]}.key" "$own_key"
      mariadb --protocol=TCP -h 127.0.0.1 -P "$own_port" -u "$own_user" -p"$own_pass" -e "FLUSH SSL" ||
        fail "$name: FLUSH SSL failed"
      "$prog" chain "$name" "$expected" \
        "DRIVER={Ombrix Live Driver};Server=localhost;Port=$own_port;UID=$own_ssl_user;PWD={$own_ssl_pass};Use SSL=True;SSL CA Cert=$ch/cafile.pem" ||
        differing+=("$name (openssl: $expected)")
    done

    # Other drivers' keys wherever they are written: dm_chains writes their
    # data sources and file data sources itself; here one with an unknown key.
    cat >>"$dir/odbc.ini" <<INI

[ombrix_chains_NOSUCHKEY]
Driver=Ombrix Live Driver
Server=$host
Port=$port
Database=$db
UID=$user
PWD=$pass
NOSUCHKEY=1
INI
    export OMBRIX_CHAINS_DSN_UNKNOWN=ombrix_chains_NOSUCHKEY OMBRIX_CHAINS_PASSWORD=$pass
    keys_ok=true
    "$prog" keys "DRIVER={Ombrix Live Driver};Server=$host;Port=$port;Database=$db;UID=$user;PWD={$pass}" \
      "$OMBRIX_MYSQL_SSL_CA" "$dir" || keys_ok=false
    for d in "${differing[@]}"; do echo "differs from openssl verify: $d" >&2; done
    ((${#differing[@]} == 0)) || fail "${#differing[@]} verdicts differ from openssl verify's through ${mode#chains_}"
    $keys_ok || fail "dm_chains keys through ${mode#chains_}"
    ;;

  ssh_unixodbc | ssh_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    sshenv=$OMBRIX_TEST_ENV_DIR/sshd.env
    [[ -f $sshenv ]] || fail "no $sshenv: the integration_peers fixture did not start sshd"
    # shellcheck disable=SC1090
    source "$sshenv"
    if [[ -n ${OMBRIX_SSHD_UNAVAILABLE:-} ]]; then
      [[ ${CI:-} == true ]] && fail "sshd unavailable: $OMBRIX_SSHD_UNAVAILABLE"
      skip "sshd unavailable: $OMBRIX_SSHD_UNAVAILABLE"
    fi
    [[ -n ${OMBRIX_MYSQL_SSL_CA:-} ]] || fail "the harness's MariaDB runs without its test certificates"
    export OMBRIX_MYSQL_PORT OMBRIX_MYSQL_USER OMBRIX_MYSQL_PASSWORD OMBRIX_MYSQL_SSL_CA
    export OMBRIX_MYSQL_SSL_USER OMBRIX_MYSQL_SSL_PASSWORD
    export OMBRIX_SSHD_HOST OMBRIX_SSHD_KBD_HOST OMBRIX_SSHD_PORT OMBRIX_SSHD_USER OMBRIX_SSHD_CLIENT_KEY
    export OMBRIX_SSHD_CLIENT_RSA_PEM_KEY OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE OMBRIX_SSHD_HOST_KEYS
    export OMBRIX_SSHD_AUTH_USER=${OMBRIX_SSHD_AUTH_USER:-} OMBRIX_SSHD_AUTH_PASSWORD=${OMBRIX_SSHD_AUTH_PASSWORD:-}
    export OMBRIX_SSHD_AUTH_UNAVAILABLE=${OMBRIX_SSHD_AUTH_UNAVAILABLE:-}
    export OMBRIX_SSH_STORAGE=$dir/ssh_host_keys
    "$prog" "DRIVER={Ombrix Live Driver};Database=$db" || fail "dm_ssh through ${mode#ssh_}"
    [[ $(stat -c %a "$OMBRIX_SSH_STORAGE") == 700 ]] || fail "the learned host keys' folder is not 0700"
    ;;

  http_unixodbc | http_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    tunnelenv=$OMBRIX_TEST_ENV_DIR/tunnel.env
    [[ -f $tunnelenv ]] || fail "no $tunnelenv: the integration_peers fixture did not start the tunnel peer"
    # shellcheck disable=SC1090
    source "$tunnelenv"
    if [[ -n ${OMBRIX_TUNNEL_UNAVAILABLE:-} ]]; then
      [[ ${CI:-} == true ]] && fail "tunnel peer unavailable: $OMBRIX_TUNNEL_UNAVAILABLE"
      skip "tunnel peer unavailable: $OMBRIX_TUNNEL_UNAVAILABLE"
    fi
    [[ -n ${OMBRIX_MYSQL_SSL_CA:-} ]] || fail "the harness's MariaDB runs without its test certificates"
    export OMBRIX_MYSQL_PORT OMBRIX_MYSQL_USER OMBRIX_MYSQL_PASSWORD OMBRIX_MYSQL_SSL_CA
    export OMBRIX_MYSQL_SSL_USER OMBRIX_MYSQL_SSL_PASSWORD
    export OMBRIX_TUNNEL_HTTP_PORT OMBRIX_TUNNEL_BASIC_PORT OMBRIX_TUNNEL_DIGEST_PORT OMBRIX_TUNNEL_SELFSIGNED_PORT
    export OMBRIX_TUNNEL_USER OMBRIX_TUNNEL_PASSWORD
    # A relay in front of the peer's plain listener that cuts connections
    # after a request went through and cuts an answer short.
    "$python" "$here/../../../scripts/tunnel_cut_relay.py" --target "127.0.0.1:$OMBRIX_TUNNEL_HTTP_PORT" \
      --ready "$dir/cut.port" &
    cut_relay=$!
    stop_cut_relay() { kill "$cut_relay" 2>/dev/null || true; rm -rf "$dir"; }
    trap stop_cut_relay EXIT
    for _ in $(seq 100); do [[ -s $dir/cut.port ]] && break; sleep 0.05; done
    [[ -s $dir/cut.port ]] || fail "the cutting relay did not start"
    OMBRIX_TUNNEL_CUT_PORT=$(<"$dir/cut.port")
    export OMBRIX_TUNNEL_CUT_PORT
    "$prog" "DRIVER={Ombrix Live Driver};Database=$db" || fail "dm_http through ${mode#http_}"
    ;;

  secrets_unixodbc | secrets_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    need_transport_peers
    export OMBRIX_MYSQL_PORT OMBRIX_MYSQL_USER OMBRIX_MYSQL_PASSWORD
    export OMBRIX_TINYPROXY_AUTH_PORT OMBRIX_TINYPROXY_USER
    export OMBRIX_SSHD_PORT OMBRIX_SSHD_USER OMBRIX_SSHD_CLIENT_RSA_PASS_KEY OMBRIX_TUNNEL_HTTP_PORT
    export OMBRIX_MYSQL_SSL_CA OMBRIX_MYSQL_SSL_CERT OMBRIX_MYSQL_SSL_KEY OMBRIX_MYSQL_SSL_OTHER_CA
    # A client key that sshd does not know.
    ssh-keygen -q -t ed25519 -N "" -f "$dir/stranger_key" || fail "ssh-keygen did not make a key"
    export OMBRIX_STRANGER_KEY=$dir/stranger_key
    export OMBRIX_SSH_STORAGE=$dir/ssh_host_keys
    # A web server that asks for Basic credentials, then answers with the
    # request it got.
    "$python" "$here/../../../scripts/http_echo_peer.py" --challenge --ready "$dir/echo.port" &
    echo_peer=$!
    stop_echo_peer() { kill "$echo_peer" 2>/dev/null || true; rm -rf "$dir"; }
    trap stop_echo_peer EXIT
    for _ in $(seq 100); do [[ -s $dir/echo.port ]] && break; sleep 0.05; done
    [[ -s $dir/echo.port ]] || fail "the echo peer did not start"
    OMBRIX_ECHO_PORT=$(<"$dir/echo.port")
    export OMBRIX_ECHO_PORT
    "$prog" "DRIVER={Ombrix Live Driver};Database=$db" || fail "dm_secrets through ${mode#secrets_}"
    ;;

  transports_unixodbc | transports_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    need_transport_peers
    export OMBRIX_MYSQL_PORT OMBRIX_MYSQL_DATABASE OMBRIX_MYSQL_USER OMBRIX_MYSQL_PASSWORD OMBRIX_MYSQL_SSL_CA
    export OMBRIX_MYSQL_SSL_USER OMBRIX_MYSQL_SSL_PASSWORD
    export OMBRIX_SSHD_HOST OMBRIX_SSHD_PORT OMBRIX_SSHD_USER OMBRIX_SSHD_CLIENT_KEY
    export OMBRIX_TUNNEL_HTTP_PORT OMBRIX_TUNNEL_SELFSIGNED_PORT OMBRIX_TINYPROXY_HOST OMBRIX_TINYPROXY_PORT
    export OMBRIX_TINYPROXY_AUTH_PORT OMBRIX_TINYPROXY_USER OMBRIX_TINYPROXY_PASSWORD
    export OMBRIX_SSH_STORAGE=$dir/ssh_host_keys
    # Relays that hand MariaDB's and sshd's bytes on in random pieces.
    relays=()
    stop_relays() { for p in "${relays[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
    trap stop_relays EXIT
    for peer in mysql:$OMBRIX_MYSQL_PORT ssh:$OMBRIX_SSHD_PORT; do
      "$python" "$here/../../../scripts/stall_relay.py" --target "127.0.0.1:${peer#*:}" --mode split \
        --ready "$dir/${peer%%:*}.port" &
      relays+=($!)
    done
    for name in mysql ssh; do
      for _ in $(seq 100); do [[ -s $dir/$name.port ]] && break; sleep 0.05; done
      [[ -s $dir/$name.port ]] || fail "the $name relay did not start"
    done
    OMBRIX_SPLIT_MYSQL_PORT=$(<"$dir/mysql.port") OMBRIX_SPLIT_SSH_PORT=$(<"$dir/ssh.port")
    export OMBRIX_SPLIT_MYSQL_PORT OMBRIX_SPLIT_SSH_PORT
    "$prog" "${mode#transports_}" all || fail "dm_transports through ${mode#transports_}"
    ;;

  answers_unixodbc | answers_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    "$python" "$here/../../../scripts/answer_relay.py" --target "127.0.0.1:$port" --ready "$dir/answers.port" &
    answer_relay=$!
    "$python" "$here/../../../scripts/slow_web_peer.py" --ready "$dir/web.ports" &
    web_peer=$!
    stop_answer_relay() { kill "$answer_relay" "$web_peer" 2>/dev/null || true; rm -rf "$dir"; }
    trap stop_answer_relay EXIT
    for name in answers.port web.ports; do
      for _ in $(seq 100); do [[ -s $dir/$name ]] && break; sleep 0.05; done
      [[ -s $dir/$name ]] || fail "the peer writing $name did not start"
    done
    OMBRIX_ANSWER_RELAY_PORT=$(<"$dir/answers.port")
    read -r OMBRIX_SILENT_WEB_PORT OMBRIX_TRICKLE_WEB_PORT <"$dir/web.ports"
    export OMBRIX_SILENT_WEB_PORT OMBRIX_TRICKLE_WEB_PORT
    OMBRIX_MYSQL_DATABASE=$db OMBRIX_MYSQL_USER=$user OMBRIX_MYSQL_PASSWORD=$pass
    export OMBRIX_ANSWER_RELAY_PORT OMBRIX_MYSQL_DATABASE OMBRIX_MYSQL_USER OMBRIX_MYSQL_PASSWORD
    "$prog" "${mode#answers_}" ${OMBRIX_ANSWER_CASE:-} || fail "dm_answers through ${mode#answers_}"
    ;;

  stall_unixodbc | stall_iodbc)
    prog=$helpers/dm_${mode}
    [[ -x $prog ]] || fail "$prog was not built"
    need_transport_peers
    # Three relays that go silent in the first piece of an answer: TLS
    # records in front of MariaDB (cut in the middle of one), MariaDB's
    # bytes, sshd's; and three that do so after 400,000 bytes of it.
    relays=()
    stop_relays() { for p in "${relays[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
    trap stop_relays EXIT
    relay() {  # <name> <target port> <mode> [<quiet seconds> [<bytes before the cut>]]
      "$python" "$here/../../../scripts/stall_relay.py" --target "127.0.0.1:$2" --mode "$3" --idle "${4:-1.5}" \
        --after "${5:-0}" --ready "$dir/$1.port" &
      relays+=($!)
    }
    relay tls "$OMBRIX_MYSQL_PORT" tls
    relay raw "$OMBRIX_MYSQL_PORT" raw
    relay ssh "$OMBRIX_SSHD_PORT" raw
    relay tls_late "$OMBRIX_MYSQL_PORT" tls 1.5 400000
    relay raw_late "$OMBRIX_MYSQL_PORT" raw 1.5 400000
    relay ssh_late "$OMBRIX_SSHD_PORT" raw 1.5 400000
    # And one that cuts the server's first TLS record: the handshake stalls.
    relay hello "$OMBRIX_MYSQL_PORT" tls 0
    # And one in front of which every connect takes a second.
    relay slow "$OMBRIX_MYSQL_PORT" slow
    for name in tls raw ssh tls_late raw_late ssh_late hello slow; do
      for _ in $(seq 100); do [[ -s $dir/$name.port ]] && break; sleep 0.05; done
      [[ -s $dir/$name.port ]] || fail "the $name relay did not start"
    done
    OMBRIX_STALL_TLS_PORT=$(<"$dir/tls.port") OMBRIX_STALL_RAW_PORT=$(<"$dir/raw.port")
    OMBRIX_STALL_SSH_PORT=$(<"$dir/ssh.port") OMBRIX_STALL_HELLO_PORT=$(<"$dir/hello.port")
    OMBRIX_STALL_TLS_LATE_PORT=$(<"$dir/tls_late.port") OMBRIX_STALL_RAW_LATE_PORT=$(<"$dir/raw_late.port")
    OMBRIX_STALL_SSH_LATE_PORT=$(<"$dir/ssh_late.port")
    OMBRIX_STALL_SLOW_PORT=$(<"$dir/slow.port")
    export OMBRIX_STALL_TLS_PORT OMBRIX_STALL_RAW_PORT OMBRIX_STALL_SSH_PORT OMBRIX_STALL_HELLO_PORT
    export OMBRIX_STALL_TLS_LATE_PORT OMBRIX_STALL_RAW_LATE_PORT OMBRIX_STALL_SSH_LATE_PORT OMBRIX_STALL_SLOW_PORT
    export OMBRIX_MYSQL_PORT OMBRIX_MYSQL_DATABASE OMBRIX_MYSQL_USER OMBRIX_MYSQL_PASSWORD OMBRIX_MYSQL_SSL_CA
    export OMBRIX_MYSQL_SSL_USER OMBRIX_MYSQL_SSL_PASSWORD OMBRIX_SSHD_USER OMBRIX_SSHD_CLIENT_KEY
    export OMBRIX_TUNNEL_HTTP_PORT OMBRIX_TINYPROXY_HOST OMBRIX_TINYPROXY_PORT
    export OMBRIX_SSH_STORAGE=$dir/ssh_host_keys
    "$prog" "${mode#stall_}" || fail "dm_stall through ${mode#stall_}"
    ;;

  marks)
    shim=$helpers/odbc_info_shim.so
    marks=$helpers/odbc_info_marks
    # The replay recognises an application that follows a signature.
    printf '%s\n' 23 24 81 79 83 78 81 72 82 44 43 144 150 167 146 151 168 111 16 >"$dir/sig1"
    if "$marks" "sig1 sample" "$dir/sig1" >/dev/null; then fail "the replay does not recognise signature 1"; fi
    register "$shim"
    export OMBRIX_SHIM_DRIVER=$driver
    tools=(isql iusql iodbctest pyodbc)
    [[ -x $iodbctestw ]] && tools+=(iodbctestw)
    for tool in "${tools[@]}"; do
      export OMBRIX_SHIM_LOG=$dir/$tool.log
      : >"$OMBRIX_SHIM_LOG"
      case $tool in
        isql) out=$(run_isql) ;;
        iusql) out=$(run_iusql) ;;
        iodbctest) out=$(run_iodbctest) ;;
        iodbctestw) out=$(run_iodbctestw) ;;
        pyodbc) out=$(run_pyodbc) ;;
      esac
      grep -qE "Connected!|Driver: |pyodbc connected" <<<"$out" || { echo "$out" >&2; fail "$tool did not connect through the shim"; }
      "$marks" "$tool" "$OMBRIX_SHIM_LOG" || fail "$tool triggers an application mark"
    done
    if [[ ! -x $iodbctestw ]]; then
      [[ ${CI:-} == true ]] && fail "iodbctestw was not built"
      echo "iodbctestw was not built: not checked"
    fi
    ;;

  exit)
    prog=$helpers/odbc_exit_connected
    out=$("$prog" dm "$connstr" 2>&1) || { echo "$out" >&2; fail "exit with an open connection through unixODBC"; }
    echo "$out"
    out=$("$prog" dlclose "$connstr" "$driver" 2>&1) || { echo "$out" >&2; fail "dlclose with an open connection"; }
    echo "$out"
    ;;

  *) fail "unknown mode $mode" ;;
esac
echo "$mode: passed"
