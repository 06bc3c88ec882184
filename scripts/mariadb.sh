#!/usr/bin/env bash
# Starts and stops a throwaway MariaDB server for the integration tests.
#
#   scripts/mariadb.sh start ENVFILE   install mariadb-server when missing,
#                                      create a data directory in a new
#                                      temporary folder, start mariadbd on a
#                                      free loopback port, create the test
#                                      database and users, write ENVFILE
#   scripts/mariadb.sh stop ENVFILE    stop exactly the server that ENVFILE
#                                      describes (by its pid), remove its folder
#
# How tests find the server: ENVFILE holds KEY='VALUE' lines (shell-sourceable;
# values never contain a quote):
#   OMBRIX_MYSQL_HOST=127.0.0.1        OMBRIX_MYSQL_HOST6=::1 (empty without IPv6)
#   OMBRIX_MYSQL_PORT                  OMBRIX_MYSQL_SOCKET (unix socket path)
#   OMBRIX_MYSQL_USER / OMBRIX_MYSQL_PASSWORD        mysql_native_password user
#                                      with all privileges
#   OMBRIX_MYSQL_ED25519_USER / OMBRIX_MYSQL_ED25519_PASSWORD   a user that
#                                      authenticates only with ed25519
#   OMBRIX_MYSQL_DB_USER / OMBRIX_MYSQL_DB_PASSWORD   a mysql_native_password
#                                      user with the privileges of the test
#                                      database only (no global ones: it may
#                                      not stop the statements of another
#                                      user, nor of routines another user
#                                      defined)
#   OMBRIX_MYSQL_DATABASE              an empty database for the tests
#   OMBRIX_MYSQL_SSL_CA                the test CA (PEM) that signed the
#                                      server's certificate (RSA key; names
#                                      localhost and 127.0.0.1, not ::1; no CRL
#                                      distribution point)
#   OMBRIX_MYSQL_SSL_OTHER_CA          a CA that signed nothing of the server
#   OMBRIX_MYSQL_SSL_SERVER_CERT / OMBRIX_MYSQL_SSL_SERVER_KEY   the server's
#                                      certificate and key (for other TLS peers)
#   OMBRIX_MYSQL_SSL_CERT / OMBRIX_MYSQL_SSL_KEY   a client certificate of the
#                                      test CA and its EC key (PEM, PKCS#8)
#   OMBRIX_MYSQL_SSL_USER / OMBRIX_MYSQL_SSL_PASSWORD     a user that must use TLS
#   OMBRIX_MYSQL_X509_USER / OMBRIX_MYSQL_X509_PASSWORD   a user that must show
#                                      a certificate of the test CA
#                                      (the five SSL values are empty when
#                                      openssl could not make the certificates)
#   OMBRIX_MYSQL_VERSION               the server's version text
#   OMBRIX_MYSQL_PID, OMBRIX_MYSQL_DIR the server process and its folder
# or, when the environment does not allow a server at all (no mariadbd and no
# way to install it), only OMBRIX_MYSQL_UNAVAILABLE='reason'; the tests then
# skip. With CI=true (or OMBRIX_REQUIRE_PEERS=1) that case fails instead.
#
# Under CTest the fixture in tests/integration/CMakeLists.txt runs start/stop
# once per test run and gives every integration test OMBRIX_TEST_ENV_DIR, the
# folder that holds mariadb.env (read it with tests/integration/TestPeers.h).
# By hand:
#   bash scripts/mariadb.sh start /tmp/peers/mariadb.env
#   OMBRIX_TEST_ENV_DIR=/tmp/peers build/tests/integration/test_integration
#   bash scripts/mariadb.sh stop /tmp/peers/mariadb.env
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/peers.sh"

peers_parse_args "$@"

unavailable() { peers_unavailable mariadb OMBRIX_MYSQL_UNAVAILABLE "$envfile" "integration tests that need it" "$1"; }

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    if [[ -x /usr/sbin/$name ]]; then echo "/usr/sbin/$name"; return 0; fi
  done
  return 1
}

ensure_installed() {
  find_tool mariadbd >/dev/null && find_tool mariadb-install-db >/dev/null && return 0
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo="sudo -n"
    else
      unavailable "mariadb-server is not installed and cannot be installed without root"
    fi
  fi
  echo "mariadb: installing mariadb-server" >&2
  $sudo apt-get update -qq </dev/null >/dev/null || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    mariadb-server mariadb-client </dev/null >/dev/null ||
    unavailable "mariadb-server could not be installed"
  # The package starts the system's own server; the tests never use it.
  find_tool mariadbd >/dev/null || unavailable "mariadbd not found after installing"
}

# make_certificates FOLDER: ca.pem, other_ca.pem, server.pem/.key (RSA 2048,
# for localhost and 127.0.0.1, not ::1), client.pem/.key (EC, PKCS#8).
make_certificates() {
  local d=$1
  command -v openssl >/dev/null || { echo "openssl is missing"; return 1; }
  mkdir -p "$d" && chmod 700 "$d"
  (
    cd "$d" || exit 1
    set -e
    for ca in ca other_ca; do
      openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $ca.key
      openssl req -x509 -new -key $ca.key -days 3 -subj "/CN=Ombrix Test ${ca/_/ } $$" -out $ca.pem \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    done
    printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature,keyEncipherment' \
      'extendedKeyUsage=serverAuth' 'subjectAltName=DNS:localhost,IP:127.0.0.1' >server.ext
    printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
      'extendedKeyUsage=clientAuth' >client.ext
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out server.key
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out client.key
    openssl req -new -key server.key -subj /CN=localhost -out server.csr
    openssl req -new -key client.key -subj /CN=ombrix_x509 -out client.csr
    for n in server client; do
      openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $n.ext -out $n.pem
    done
    rm -f ./*.csr ./*.ext ./*.srl
    chmod 600 ./*.key
  )
}

stop_server() {
  local pid dir
  pid=$(peers_env_value "$envfile" OMBRIX_MYSQL_PID)
  dir=$(peers_env_value "$envfile" OMBRIX_MYSQL_DIR)
  # The server's own pid file names it too (should the env file be stale).
  local own=""
  if [[ -n $dir && -r $dir/mysqld.pid ]]; then own=$(tr -dc '0-9' <"$dir/mysqld.pid"); fi
  peers_stop_pid "$dir" "$pid" "$own"
  peers_remove_dir "$dir" ombrix-mariadb
  rm -f -- "$envfile"
}

start_server() {
  ensure_installed
  local mariadbd install_db client
  mariadbd=$(find_tool mariadbd)
  install_db=$(find_tool mariadb-install-db mysql_install_db)
  client=$(find_tool mariadb mysql) || unavailable "the mariadb client is missing"

  # A server left over from an earlier run with the same env file goes first.
  if [[ -f $envfile ]]; then stop_server; fi
  mkdir -p "$(dirname "$envfile")"

  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-mariadb.XXXXXX")
  mkdir -p "$dir/data" "$dir/tmp"
  local user_opt=()
  if [[ $(id -u) -eq 0 ]]; then user_opt=(--user=root); fi

  # The bootstrap server's temporary tables go to this server's own folder:
  # in the shared /tmp, installs running side by side remove each other's.
  if ! "$install_db" --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
      --tmpdir="$dir/tmp" --auth-root-authentication-method=socket --skip-test-db \
      >"$dir/install.log" 2>&1 </dev/null; then
    cat "$dir/install.log" >&2
    rm -rf -- "$dir"
    echo "mariadb: mariadb-install-db failed" >&2
    exit 1
  fi

  # The test CA and the server's and a client's certificates: EC keys where
  # the protocol allows (cheap to make), RSA for the server so that the
  # ECDHE_RSA suites apply.
  local tls=$dir/tls ssl_opts=()
  if make_certificates "$tls" >"$dir/tls.log" 2>&1; then
    ssl_opts=(--ssl-ca="$tls/ca.pem" --ssl-cert="$tls/server.pem" --ssl-key="$tls/server.key")
  else
    cat "$dir/tls.log" >&2
    echo "mariadb: the test certificates could not be made; the server runs without TLS" >&2
  fi

  local bind="127.0.0.1" host6=""
  if peers_have_ipv6; then bind="127.0.0.1,::1"; host6="::1"; fi

  local port pid attempt
  for attempt in 1 2 3; do
    port=$(peers_free_port)
    # OMBRIX_MARIADB_OWN_SESSION=1: the server in a session of its own, for a
    # caller that stops it (SIGSTOP). In the caller's process group, the exit
    # of any other member (an sshd child, a helper) while the server is
    # stopped lets the kernel send the orphaned group SIGHUP and SIGCONT,
    # which resumes the server in the middle of the caller's case.
    ${OMBRIX_MARIADB_OWN_SESSION:+setsid} "$mariadbd" --no-defaults "${user_opt[@]}" \
      --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
      --port="$port" --bind-address="$bind" --skip-name-resolve \
      --log-error="$dir/error.log" --plugin-maturity=gamma \
      --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
      --max-connections=200 --max-allowed-packet=64M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      "${ssl_opts[@]}" \
      </dev/null >/dev/null 2>&1 &
    pid=$!
    # Record the pid at once, so that stop finds the server whatever happens
    # to this script from here on.
    printf "OMBRIX_MYSQL_PID='%s'\nOMBRIX_MYSQL_DIR='%s'\n" "$pid" "$dir" >"$envfile"
    if peers_wait_port 127.0.0.1 "$port" 60 "$pid"; then break; fi
    peers_stop_pid "$dir" "$pid"
    pid=""
  done
  if [[ -z $pid ]]; then
    tail -n 30 "$dir/error.log" >&2 || true
    rm -rf -- "$dir"
    rm -f -- "$envfile"
    echo "mariadb: mariadbd did not start" >&2
    exit 1
  fi

  local sql=("$client" --no-defaults --protocol=socket --socket="$dir/mysqld.sock" -uroot)
  # The port answers a little before the server takes statements.
  local i
  for ((i = 0; i < 100; i++)); do
    "${sql[@]}" -e "SELECT 1" >/dev/null 2>&1 </dev/null && break
    sleep 0.2
  done

  local password ed_password db_password ssl_password x509_password database=ombrix_test
  password=$(peers_random_secret)
  db_password=$(peers_random_secret)
  ed_password=$(peers_random_secret)
  ssl_password=$(peers_random_secret)
  x509_password=$(peers_random_secret)
  # The statements go through stdin, so the passwords never show in ps.
  if ! "${sql[@]}" >"$dir/setup.log" 2>&1 <<SQL
CREATE DATABASE $database CHARACTER SET utf8mb4;
CREATE USER 'ombrix'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$password');
GRANT ALL PRIVILEGES ON *.* TO 'ombrix'@'%';
INSTALL SONAME 'auth_ed25519';
CREATE USER 'ombrix_ed25519'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('$ed_password');
GRANT ALL PRIVILEGES ON $database.* TO 'ombrix_ed25519'@'%';
CREATE USER 'ombrix_db'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$db_password');
GRANT ALL PRIVILEGES ON $database.* TO 'ombrix_db'@'%';
CREATE USER 'ombrix_ssl'@'%' IDENTIFIED BY '$ssl_password' REQUIRE SSL;
GRANT ALL PRIVILEGES ON $database.* TO 'ombrix_ssl'@'%';
CREATE USER 'ombrix_x509'@'%' IDENTIFIED BY '$x509_password' REQUIRE X509;
GRANT ALL PRIVILEGES ON $database.* TO 'ombrix_x509'@'%';
FLUSH PRIVILEGES;
SQL
  then
    cat "$dir/setup.log" >&2
    stop_server
    echo "mariadb: creating the test users failed" >&2
    exit 1
  fi
  local version
  version=$("${sql[@]}" -N -B -e "SELECT VERSION()" </dev/null)

  {
    printf "OMBRIX_MYSQL_HOST='127.0.0.1'\n"
    printf "OMBRIX_MYSQL_HOST6='%s'\n" "$host6"
    printf "OMBRIX_MYSQL_PORT='%s'\n" "$port"
    printf "OMBRIX_MYSQL_SOCKET='%s'\n" "$dir/mysqld.sock"
    printf "OMBRIX_MYSQL_USER='ombrix'\n"
    printf "OMBRIX_MYSQL_PASSWORD='%s'\n" "$password"
    printf "OMBRIX_MYSQL_ED25519_USER='ombrix_ed25519'\n"
    printf "OMBRIX_MYSQL_ED25519_PASSWORD='%s'\n" "$ed_password"
    printf "OMBRIX_MYSQL_DB_USER='ombrix_db'\n"
    printf "OMBRIX_MYSQL_DB_PASSWORD='%s'\n" "$db_password"
    printf "OMBRIX_MYSQL_DATABASE='%s'\n" "$database"
    if ((${#ssl_opts[@]})); then
      printf "OMBRIX_MYSQL_SSL_CA='%s'\n" "$tls/ca.pem"
      printf "OMBRIX_MYSQL_SSL_OTHER_CA='%s'\n" "$tls/other_ca.pem"
      printf "OMBRIX_MYSQL_SSL_SERVER_CERT='%s'\n" "$tls/server.pem"
      printf "OMBRIX_MYSQL_SSL_SERVER_KEY='%s'\n" "$tls/server.key"
      printf "OMBRIX_MYSQL_SSL_CERT='%s'\n" "$tls/client.pem"
      printf "OMBRIX_MYSQL_SSL_KEY='%s'\n" "$tls/client.key"
      printf "OMBRIX_MYSQL_SSL_USER='ombrix_ssl'\n"
      printf "OMBRIX_MYSQL_SSL_PASSWORD='%s'\n" "$ssl_password"
      printf "OMBRIX_MYSQL_X509_USER='ombrix_x509'\n"
      printf "OMBRIX_MYSQL_X509_PASSWORD='%s'\n" "$x509_password"
    fi
    printf "OMBRIX_MYSQL_VERSION='%s'\n" "${version//\'/}"
    printf "OMBRIX_MYSQL_PID='%s'\n" "$pid"
    printf "OMBRIX_MYSQL_DIR='%s'\n" "$dir"
  } | peers_write_env "$envfile"
  echo "mariadb: $version on 127.0.0.1${host6:+ and [::1]} port $port (pid $pid)"
}

case $action in
  start) start_server ;;
  stop) stop_server ;;
  *) peers_usage ;;
esac
