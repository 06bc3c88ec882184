#!/usr/bin/env bash
# Starts and stops scripts/tunnel_peer.py, the web-server side of the HTTP
# tunnel, on loopback, with five listeners sharing one table of sessions:
# plain http, http demanding Basic and Digest credentials, https with a
# certificate for "localhost" issued by a test CA made here, and https with a
# self-signed certificate.
#
#   scripts/tunnel.sh start ENVFILE   make the certificates, start the peer,
#                                     write ENVFILE
#   scripts/tunnel.sh stop ENVFILE    stop exactly that process (by pid) and
#                                     remove its temporary folder
#
# ENVFILE holds KEY='VALUE' lines like scripts/mariadb.sh writes:
#   OMBRIX_TUNNEL_HTTP_PORT, OMBRIX_TUNNEL_BASIC_PORT, OMBRIX_TUNNEL_DIGEST_PORT,
#   OMBRIX_TUNNEL_HTTPS_PORT, OMBRIX_TUNNEL_SELFSIGNED_PORT, OMBRIX_TUNNEL_USER,
#   OMBRIX_TUNNEL_PASSWORD, OMBRIX_TUNNEL_CA (the test CA's certificate),
#   OMBRIX_TUNNEL_LOG (one "LETTER PORT" line per request),
#   OMBRIX_TUNNEL_TIMEOUT (seconds before an idle session ends)
# or OMBRIX_TUNNEL_UNAVAILABLE='reason' when the environment allows no peer
# (then the tests skip; with CI=true or OMBRIX_REQUIRE_PEERS=1 it fails).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/peers.sh"

peers_parse_args "$@"
timeout=8

unavailable() { peers_unavailable tunnel OMBRIX_TUNNEL_UNAVAILABLE "$envfile" "tests that need it" "$1"; }

stop_all() { peers_stop_env "$envfile" OMBRIX_TUNNEL_DIR ombrix-tunnel OMBRIX_TUNNEL_PID; }

make_certificates() {
  local d=$1
  {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ombrix tunnel test CA" \
      -keyout "$d/ca.key" -out "$d/ca.pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$d/localhost.key" -out "$d/localhost.csr" &&
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf" &&
    openssl x509 -req -in "$d/localhost.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
      -extfile "$d/ext.cnf" -out "$d/localhost.pem" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
      -addext subjectAltName=DNS:localhost -keyout "$d/self.key" -out "$d/self.pem"
  } </dev/null >"$d/openssl.log" 2>&1
}

start_all() {
  command -v openssl >/dev/null || unavailable "openssl is not installed"
  [[ -x $PEERS_PYTHON ]] || command -v "$PEERS_PYTHON" >/dev/null || unavailable "python3 is not installed"
  if [[ -f $envfile ]]; then stop_all; fi
  mkdir -p "$(dirname "$envfile")"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-tunnel.XXXXXX")
  printf "OMBRIX_TUNNEL_DIR='%s'\n" "$dir" >"$envfile"
  if ! make_certificates "$dir"; then
    cat "$dir/openssl.log" >&2
    stop_all
    echo "tunnel: openssl could not make the certificates" >&2
    exit 1
  fi
  local user=ombrix password pid
  password=$(peers_random_secret)
  : >"$dir/requests.log"
  TUNNEL_PEER_PASSWORD=$password "$PEERS_PYTHON" "$here/tunnel_peer.py" --ready "$dir/ports" \
    --log "$dir/requests.log" --timeout "$timeout" --listen http --basic basic "$user" \
    --digest digest "$user" --tls https "$dir/localhost.pem" "$dir/localhost.key" \
    --tls selfsigned "$dir/self.pem" "$dir/self.key" </dev/null >"$dir/peer.log" 2>&1 &
  pid=$!
  printf "OMBRIX_TUNNEL_PID='%s'\n" "$pid" >>"$envfile"
  if ! peers_wait_ready "$dir/ports" "$pid" 200; then
    cat "$dir/peer.log" >&2
    stop_all
    echo "tunnel: the tunnel peer did not start" >&2
    exit 1
  fi
  port() { awk -v n="$1" '$1 == n { print $2 }' "$dir/ports"; }
  {
    printf "OMBRIX_TUNNEL_HTTP_PORT='%s'\n" "$(port http)"
    printf "OMBRIX_TUNNEL_BASIC_PORT='%s'\n" "$(port basic)"
    printf "OMBRIX_TUNNEL_DIGEST_PORT='%s'\n" "$(port digest)"
    printf "OMBRIX_TUNNEL_HTTPS_PORT='%s'\n" "$(port https)"
    printf "OMBRIX_TUNNEL_SELFSIGNED_PORT='%s'\n" "$(port selfsigned)"
    printf "OMBRIX_TUNNEL_USER='%s'\n" "$user"
    printf "OMBRIX_TUNNEL_PASSWORD='%s'\n" "$password"
    printf "OMBRIX_TUNNEL_CA='%s'\n" "$dir/ca.pem"
    printf "OMBRIX_TUNNEL_LOG='%s'\n" "$dir/requests.log"
    printf "OMBRIX_TUNNEL_TIMEOUT='%s'\n" "$timeout"
    printf "OMBRIX_TUNNEL_PID='%s'\n" "$pid"
    printf "OMBRIX_TUNNEL_DIR='%s'\n" "$dir"
  } | peers_write_env "$envfile"
  echo "tunnel: peer on 127.0.0.1:$(port http) (basic $(port basic), digest $(port digest), https $(port https), self-signed $(port selfsigned))"
}

case $action in
  start) start_all ;;
  stop) stop_all ;;
  *) peers_usage ;;
esac
