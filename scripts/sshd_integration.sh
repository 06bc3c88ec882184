#!/usr/bin/env bash
# The integration fixture's OpenSSH server (scripts/sshd.sh): it forwards
# TCP only to the fixture's MariaDB (read from mariadb.env in the same
# folder as ENVFILE, which the MariaDB start writes first), logs users in by
# password, public key or keyboard-interactive (PAM) on 127.0.0.1, and only
# by keyboard-interactive on 127.0.0.2. Tests running side by side may log
# in at the same time: no connection is dropped for want of start-ups.
#
#   scripts/sshd_integration.sh start ENVFILE
#   scripts/sshd_integration.sh stop ENVFILE
#
# ENVFILE gets the values of scripts/sshd.sh plus OMBRIX_SSHD_PERMIT_OPEN
# (the one host:port the server opens channels to, or "none") and
# OMBRIX_SSHD_KBD_HOST (the address that asks for keyboard-interactive) and
# OMBRIX_SSHD_CLIENT_RSA_PEM_KEY (the passphrase key as a PEM file).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/peers.sh"

(($# == 2)) || { echo "usage: $0 start|stop ENVFILE" >&2; exit 2; }
action=$1
envfile=$2

case $action in
  stop) exec bash "$here/sshd.sh" stop "$envfile" ;;
  start) ;;
  *) echo "usage: $0 start|stop ENVFILE" >&2; exit 2 ;;
esac

mariadb_env=$(dirname "$envfile")/mariadb.env
port=$(peers_env_value "$mariadb_env" OMBRIX_MYSQL_PORT 2>/dev/null || true)
permit=none
if [[ $port =~ ^[0-9]+$ ]]; then permit=127.0.0.1:$port; fi

bash "$here/sshd.sh" start "$envfile" \
  "UsePAM yes" "PasswordAuthentication yes" "KbdInteractiveAuthentication yes" \
  "AllowTcpForwarding yes" "PermitOpen $permit" "MaxStartups 200" \
  "ListenAddress 127.0.0.2" \
  "Match LocalAddress 127.0.0.2" "AuthenticationMethods keyboard-interactive"
if ! grep -q '^OMBRIX_SSHD_UNAVAILABLE=' "$envfile"; then
  # The passphrase key once more as a traditional PEM file (DEK-Info).
  dir=$(peers_env_value "$envfile" OMBRIX_SSHD_DIR)
  pass=$(peers_env_value "$envfile" OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE)
  cp "$dir/client_rsa_pass" "$dir/client_rsa_pem"
  ssh-keygen -q -p -m PEM -P "$pass" -N "$pass" -f "$dir/client_rsa_pem" </dev/null >/dev/null
  {
    printf "OMBRIX_SSHD_PERMIT_OPEN='%s'\nOMBRIX_SSHD_KBD_HOST='127.0.0.2'\n" "$permit"
    printf "OMBRIX_SSHD_CLIENT_RSA_PEM_KEY='%s'\n" "$dir/client_rsa_pem"
  } >>"$envfile"
fi
