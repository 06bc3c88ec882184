#!/usr/bin/env bash
# Sets up and runs the main job on a new machine: installs what is missing,
# builds the driver, starts a throwaway MariaDB on loopback, registers the
# driver with unixODBC and iODBC through private ini files (never /etc),
# connects to the server through each driver manager, creates a small table
# and shows its rows through isql, iusql and iodbctest (the run fails when
# isql cannot connect or does not show the rows). Everything it starts is
# stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
# The main job needs only the driver and the setup program, not the tests.
BUILD_DIR=$build BUILD_TARGETS="ombrixodbcmysql mysqlodbcsetup" bash "$root/scripts/build.sh"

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
Threading=1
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

# A small table, filled and read back: every line is one statement for the
# tools.
demo_sql=$(cat <<'SQL'
DROP TABLE IF EXISTS demo_people
CREATE TABLE demo_people (id INT PRIMARY KEY, name VARCHAR(40) CHARACTER SET utf8mb4, born DATE, score DECIMAL(6,2))
INSERT INTO demo_people VALUES (1, 'Ada Lovelace', '1815-12-10', 99.50), (2, 'Alan Turing', '1912-06-23', 97.25), (3, 'Grace Hopper', '1906-12-09', 98.00)
SELECT id, name, born, score FROM demo_people ORDER BY id
SQL
)
query="SELECT id, name, born, score FROM demo_people ORDER BY id"
connstr="DRIVER={Ombrix ODBC Driver for MySQL};Data Source=$OMBRIX_MYSQL_HOST;Port=$OMBRIX_MYSQL_PORT;User ID=$OMBRIX_MYSQL_USER;Password={$OMBRIX_MYSQL_PASSWORD};Database=$OMBRIX_MYSQL_DATABASE"

# isql connects to the data source with the user and password as arguments;
# the run fails when it cannot.
echo
echo "== unixODBC: isql ombrix_demo <user> <password>"
out=$(echo "$demo_sql" | isql -v ombrix_demo "$OMBRIX_MYSQL_USER" "$OMBRIX_MYSQL_PASSWORD" 2>&1 || true)
echo "$out"
if ! grep -qF "Connected!" <<<"$out"; then
  echo "run: isql could not connect" >&2
  exit 1
fi
# The rows must be there, value by value.
missing_rows=()
for want in "| 1 " "| Ada Lovelace" "| 1815-12-10" "| 99.50" "| 2 " "| Alan Turing" "| 3 " "| Grace Hopper" "3 rows fetched"; do
  grep -qF -- "$want" <<<"$out" || missing_rows+=("$want")
done
if ((${#missing_rows[@]})); then
  printf "run: isql does not show '%s'\n" "${missing_rows[@]}" >&2
  exit 1
else
  echo "run: isql shows the 3 rows"
fi
echo
echo "== unixODBC: iusql with a connection string"
echo "$query" | iusql -v ";$connstr" 2>&1 || true
echo
echo "== iODBC: iodbctest with a connection string"
printf '%s\nquit\n' "$query" | iodbctest "$connstr" 2>&1 || true
