#!/usr/bin/env bash
# Sets up and runs the main job on a new machine: installs what is missing,
# builds the driver, starts a throwaway MariaDB on loopback, registers the
# driver with unixODBC and iODBC through private ini files (never /etc), and
# connects to the server through each driver manager (the run fails when isql
# cannot connect). Everything it starts is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

driver=$build/src/libombrixodbcmysql.so
[[ -f $driver ]] || { echo "run: $driver was not built" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  bash "$root/scripts/mariadb.sh" stop "$work/mariadb.env" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting a throwaway MariaDB on loopback"
bash "$root/scripts/mariadb.sh" start "$work/mariadb.env"
# shellcheck disable=SC1091
source "$work/mariadb.env"
echo "   MariaDB $OMBRIX_MYSQL_VERSION on $OMBRIX_MYSQL_HOST:$OMBRIX_MYSQL_PORT"

cat >"$work/odbcinst.ini" <<INI
[Ombrix ODBC Driver for MySQL]
Description=Ombrix ODBC driver for MySQL
Driver=$driver
Setup=$driver
INI
cat >"$work/odbc.ini" <<INI
[ombrix_demo]
Driver=Ombrix ODBC Driver for MySQL
Description=throwaway MariaDB of scripts/run.sh
Data Source=$OMBRIX_MYSQL_HOST
Port=$OMBRIX_MYSQL_PORT
Database=$OMBRIX_MYSQL_DATABASE
User ID=$OMBRIX_MYSQL_USER
INI
export ODBCSYSINI=/ ODBCINSTINI="$work/odbcinst.ini" ODBCINI="$work/odbc.ini"
export SYSODBCINSTINI="$work/odbcinst.ini" SYSODBCINI="$work/odbc.ini"

query="SELECT VERSION(), 1+1"
connstr="DRIVER={Ombrix ODBC Driver for MySQL};Data Source=$OMBRIX_MYSQL_HOST;Port=$OMBRIX_MYSQL_PORT;User ID=$OMBRIX_MYSQL_USER;Password={$OMBRIX_MYSQL_PASSWORD};Database=$OMBRIX_MYSQL_DATABASE"

# isql connects to the data source with the user and password as arguments;
# the run fails when it cannot.
echo
echo "== unixODBC: isql ombrix_demo <user> <password>"
out=$(echo "$query" | isql -v ombrix_demo "$OMBRIX_MYSQL_USER" "$OMBRIX_MYSQL_PASSWORD" 2>&1 || true)
echo "$out"
if ! grep -qF "Connected!" <<<"$out"; then
  echo "run: isql could not connect" >&2
  exit 1
fi
echo
echo "== unixODBC: iusql with a connection string"
echo "$query" | iusql -v ";$connstr" 2>&1 || true
echo
echo "== iODBC: iodbctest with a connection string"
printf '%s\nquit\n' "$query" | iodbctest "$connstr" 2>&1 || true
