#!/usr/bin/env bash
# Lost connections and time-outs through unixODBC (dm_lostconn.c), against a
# throwaway MariaDB of this test's own: the program stops and kills that
# server, so the harness's shared server is never touched. With a third
# argument, the same program built for iODBC first runs the cases that leave
# the server running. The stopped-server cases also go through "Use SSL",
# and through "Use SSH" and the HTTP tunnel by an sshd and a tunnel peer of
# this test's own (a row is skipped where its peer cannot run).
#   run_lostconn.sh <driver.so> <dm_lostconn program> [<its iODBC build>]
# Exit code 77 (skip) when the environment forbids a server.
set -euo pipefail
driver=$(readlink -f "$1")
program=$(readlink -f "$2")
iodbc_program=${3:+$(readlink -f "$3")}
root=$(cd "$(dirname "$0")/../../.." && pwd)

dir=$(mktemp -d)
envfile=$dir/mariadb.env
cleanup() {
  [[ -n ${tunnel_pid:-} ]] && kill "$tunnel_pid" 2>/dev/null || true
  for pid in ${endless_pids[@]+"${endless_pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  [[ -f $dir/sshd.env ]] && bash "$root/scripts/sshd.sh" stop "$dir/sshd.env" >/dev/null 2>&1 || true
  # A stopped server is resumed so that it can be stopped.
  if [[ -f $envfile ]]; then
    pid=$(sed -n "s/^OMBRIX_MYSQL_PID='\([0-9]*\)'.*/\1/p" "$envfile")
    [[ -n $pid ]] && kill -CONT "$pid" 2>/dev/null || true
    bash "$root/scripts/mariadb.sh" stop "$envfile" >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The program stops this server: it runs in a session of its own.
OMBRIX_MARIADB_OWN_SESSION=1 bash "$root/scripts/mariadb.sh" start "$envfile" >/dev/null
# shellcheck disable=SC1090
source "$envfile"
if [[ -n ${OMBRIX_MYSQL_UNAVAILABLE:-} ]]; then
  [[ ${CI:-} == true ]] && { echo "FAIL: MariaDB unavailable: $OMBRIX_MYSQL_UNAVAILABLE" >&2; exit 1; }
  echo "SKIP: MariaDB unavailable: $OMBRIX_MYSQL_UNAVAILABLE"
  exit 77
fi

cat >"$dir/odbcinst.ini" <<INI
[Ombrix Lostconn Driver]
Description=Ombrix ODBC driver for MySQL (lost-connection test registration)
Driver=$driver
INI
: >"$dir/odbc.ini"
export ODBCSYSINI=/ ODBCINSTINI="$dir/odbcinst.ini" ODBCINI="$dir/odbc.ini"
export SYSODBCINSTINI="$dir/odbcinst.ini" SYSODBCINI="$dir/odbc.ini"

# The peers of the other transports, all forwarding to this test's server.
export OMBRIX_LOST_SSL_CA=${OMBRIX_MYSQL_SSL_CA:-}
if bash "$root/scripts/sshd.sh" start "$dir/sshd.env" >/dev/null; then
  # shellcheck disable=SC1091
  source "$dir/sshd.env"
  if [[ -z ${OMBRIX_SSHD_UNAVAILABLE:-} ]]; then
    export OMBRIX_LOST_SSH_PORT=$OMBRIX_SSHD_PORT OMBRIX_LOST_SSH_USER=$OMBRIX_SSHD_USER
    export OMBRIX_LOST_SSH_KEY=$OMBRIX_SSHD_CLIENT_KEY OMBRIX_LOST_SSH_STORAGE=$dir/ssh_host_keys
  fi
fi
python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" "$root/scripts/tunnel_peer.py" --ready "$dir/tunnel.ports" --log "$dir/tunnel.log" --listen http \
  </dev/null >"$dir/tunnel.out" 2>&1 &
tunnel_pid=$!
for _ in $(seq 100); do [[ -s $dir/tunnel.ports ]] && break; sleep 0.05; done
if [[ -s $dir/tunnel.ports ]]; then
  OMBRIX_LOST_TUNNEL_PORT=$(sed -n 's/^http \([0-9]*\)$/\1/p' "$dir/tunnel.ports")
  export OMBRIX_LOST_TUNNEL_PORT
fi
# A server whose login answer never ends, in clear text and after TLS.
endless_pids=()
start_endless() {  # <ready file> [<cert> <key> [--eager]]
  "$python" "$root/tests/integration/odbc/endless_login_peer.py" --ready "$1" ${2:+--cert "$2" --key "$3"} ${4:-} \
    </dev/null >>"$dir/endless.out" 2>&1 &
  endless_pids+=($!)
  for _ in $(seq 100); do [[ -s $1 ]] && break; sleep 0.05; done
}
start_endless "$dir/endless.port"
OMBRIX_LOST_ENDLESS_PORT=$(cat "$dir/endless.port" 2>/dev/null || true)
export OMBRIX_LOST_ENDLESS_PORT
if [[ -n $OMBRIX_LOST_SSL_CA ]]; then
  start_endless "$dir/endless_tls.port" "$OMBRIX_MYSQL_SSL_SERVER_CERT" "$OMBRIX_MYSQL_SSL_SERVER_KEY"
  OMBRIX_LOST_ENDLESS_TLS_PORT=$(cat "$dir/endless_tls.port" 2>/dev/null || true)
  export OMBRIX_LOST_ENDLESS_TLS_PORT
  # The frames right after the TLS handshake, before the login is read.
  start_endless "$dir/endless_eager.port" "$OMBRIX_MYSQL_SSL_SERVER_CERT" "$OMBRIX_MYSQL_SSL_SERVER_KEY" --eager
  OMBRIX_LOST_ENDLESS_EAGER_PORT=$(cat "$dir/endless_eager.port" 2>/dev/null || true)
  export OMBRIX_LOST_ENDLESS_EAGER_PORT
fi
if [[ ${CI:-} == true ]]; then
  [[ -n $OMBRIX_LOST_ENDLESS_PORT ]] || { echo "FAIL: the endless login peer did not start" >&2; exit 1; }
  [[ -n $OMBRIX_LOST_SSL_CA ]] || { echo "FAIL: the server has no test certificates" >&2; exit 1; }
  [[ -n ${OMBRIX_LOST_SSH_PORT:-} ]] || { echo "FAIL: sshd did not start" >&2; exit 1; }
  [[ -n ${OMBRIX_LOST_TUNNEL_PORT:-} ]] || { echo "FAIL: the tunnel peer did not start" >&2; exit 1; }
fi

connstr="DRIVER={Ombrix Lostconn Driver};Server=$OMBRIX_MYSQL_HOST;Port=$OMBRIX_MYSQL_PORT;UID=$OMBRIX_MYSQL_USER;PWD={$OMBRIX_MYSQL_PASSWORD}"
status=0
if [[ -n $iodbc_program ]]; then
  echo "== through iODBC"
  "$iodbc_program" "$connstr" "$OMBRIX_MYSQL_DATABASE" "$OMBRIX_MYSQL_PID" kill-only || status=1
fi
echo "== through unixODBC"
"$program" "$connstr" "$OMBRIX_MYSQL_DATABASE" "$OMBRIX_MYSQL_PID" || status=1
exit $status
