#!/usr/bin/env bash
# Starts and stops the proxies that the integration tests connect through,
# all on loopback:
#   - tinyproxy (Debian's) as an HTTP CONNECT proxy without authentication,
#     allowing CONNECT to any port (a closed target port gives a refusal);
#   - a second tinyproxy that requires Basic authentication (no credentials
#     give "407 Proxy Authentication Required");
#   - scripts/socks_peer.py, a SOCKS4/SOCKS5 proxy (nothing packaged fits),
#     with optional user name and password authentication.
#
#   scripts/proxies.sh start ENVFILE   install tinyproxy when missing, start
#                                      the three proxies, write ENVFILE
#   scripts/proxies.sh stop ENVFILE    stop exactly those processes (by pid)
#                                      and remove their temporary folder
#
# ENVFILE holds KEY='VALUE' lines like scripts/mariadb.sh writes:
#   OMBRIX_TINYPROXY_HOST, OMBRIX_TINYPROXY_PORT,
#   OMBRIX_TINYPROXY_AUTH_PORT, OMBRIX_TINYPROXY_USER, OMBRIX_TINYPROXY_PASSWORD,
#   OMBRIX_SOCKS_HOST, OMBRIX_SOCKS_PORT, OMBRIX_SOCKS_USER, OMBRIX_SOCKS_PASSWORD
# or OMBRIX_PROXIES_UNAVAILABLE='reason' when the environment allows no proxy
# (then the tests skip; with CI=true or OMBRIX_REQUIRE_PEERS=1 it fails).
# Under CTest the fixture of tests/integration writes it as proxies.env in
# OMBRIX_TEST_ENV_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/peers.sh"

peers_parse_args "$@"

unavailable() { peers_unavailable proxies OMBRIX_PROXIES_UNAVAILABLE "$envfile" "tests that need them" "$1"; }

ensure_installed() {
  command -v tinyproxy >/dev/null && return 0
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo="sudo -n"
    else
      unavailable "tinyproxy is not installed and cannot be installed without root"
    fi
  fi
  echo "proxies: installing tinyproxy" >&2
  $sudo apt-get update -qq </dev/null >/dev/null || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    tinyproxy </dev/null >/dev/null || unavailable "tinyproxy could not be installed"
  command -v tinyproxy >/dev/null || unavailable "tinyproxy not found after installing"
}

stop_all() {
  peers_stop_env "$envfile" OMBRIX_PROXIES_DIR ombrix-proxies OMBRIX_TINYPROXY_PID OMBRIX_TINYPROXY_AUTH_PID \
    OMBRIX_SOCKS_PID
}

# write_tinyproxy_conf FILE PORT [USER PASSWORD]
write_tinyproxy_conf() {
  local file=$1 port=$2 user=${3:-} password=${4:-}
  local name
  name=$(basename "$file" .conf)
  {
    echo "Port $port"
    echo "Listen 127.0.0.1"
    echo "Timeout 60"
    echo "Allow 127.0.0.1"
    echo "MaxClients 64"
    echo "LogLevel Info"
    echo "LogFile \"$dir/$name.log\""
    echo "DisableViaHeader Yes"
    if [[ $(id -u) -eq 0 ]]; then echo "User root"; echo "Group root"; fi
    # Without ConnectPort lines every port may be tunnelled.
    if [[ -n $user ]]; then echo "BasicAuth $user $password"; fi
  } >"$file"
}

start_tinyproxy() {
  local conf=$1 port=$2 pid
  tinyproxy -d -c "$conf" </dev/null >/dev/null 2>&1 &
  pid=$!
  if ! peers_wait_port 127.0.0.1 "$port" 20 "$pid"; then
    peers_stop_pid "$dir" "$pid"
    cat "${conf%.conf}.log" >&2 2>/dev/null || true
    return 1
  fi
  echo "$pid"
}

start_all() {
  ensure_installed
  if [[ -f $envfile ]]; then stop_all; fi
  mkdir -p "$(dirname "$envfile")"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-proxies.XXXXXX")

  local tport tpid aport apid
  local tuser=ombrix tpassword spassword
  tpassword=$(peers_random_secret)
  spassword=$(peers_random_secret)

  printf "OMBRIX_PROXIES_DIR='%s'\n" "$dir" >"$envfile"
  tport=$(peers_free_port)
  write_tinyproxy_conf "$dir/tinyproxy.conf" "$tport"
  tpid=$(start_tinyproxy "$dir/tinyproxy.conf" "$tport") || { stop_all; echo "proxies: tinyproxy did not start" >&2; exit 1; }
  printf "OMBRIX_TINYPROXY_PID='%s'\n" "$tpid" >>"$envfile"

  aport=$(peers_free_port)
  write_tinyproxy_conf "$dir/tinyproxy-auth.conf" "$aport" "$tuser" "$tpassword"
  apid=$(start_tinyproxy "$dir/tinyproxy-auth.conf" "$aport") || { stop_all; echo "proxies: tinyproxy (auth) did not start" >&2; exit 1; }
  printf "OMBRIX_TINYPROXY_AUTH_PID='%s'\n" "$apid" >>"$envfile"

  local spid sport
  SOCKS_PEER_PASSWORD=$spassword "$PEERS_PYTHON" "$here/socks_peer.py" \
    --ready "$dir/socks.port" --user ombrix </dev/null >"$dir/socks.log" 2>&1 &
  spid=$!
  printf "OMBRIX_SOCKS_PID='%s'\n" "$spid" >>"$envfile"
  if ! peers_wait_ready "$dir/socks.port" "$spid" 100; then
    cat "$dir/socks.log" >&2
    stop_all
    echo "proxies: the SOCKS peer did not start" >&2
    exit 1
  fi
  sport=$(cat "$dir/socks.port")

  {
    printf "OMBRIX_TINYPROXY_HOST='127.0.0.1'\n"
    printf "OMBRIX_TINYPROXY_PORT='%s'\n" "$tport"
    printf "OMBRIX_TINYPROXY_AUTH_PORT='%s'\n" "$aport"
    printf "OMBRIX_TINYPROXY_USER='%s'\n" "$tuser"
    printf "OMBRIX_TINYPROXY_PASSWORD='%s'\n" "$tpassword"
    printf "OMBRIX_SOCKS_HOST='127.0.0.1'\n"
    printf "OMBRIX_SOCKS_PORT='%s'\n" "$sport"
    printf "OMBRIX_SOCKS_USER='ombrix'\n"
    printf "OMBRIX_SOCKS_PASSWORD='%s'\n" "$spassword"
    printf "OMBRIX_TINYPROXY_PID='%s'\n" "$tpid"
    printf "OMBRIX_TINYPROXY_AUTH_PID='%s'\n" "$apid"
    printf "OMBRIX_SOCKS_PID='%s'\n" "$spid"
    printf "OMBRIX_PROXIES_DIR='%s'\n" "$dir"
  } | peers_write_env "$envfile"
  echo "proxies: tinyproxy on 127.0.0.1:$tport (auth: $aport), SOCKS on 127.0.0.1:$sport"
}

case $action in
  start) start_all ;;
  stop) stop_all ;;
  *) peers_usage ;;
esac
