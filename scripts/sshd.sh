#!/usr/bin/env bash
# Starts and stops a throwaway OpenSSH server (Debian's sshd) on a free
# loopback port for the SSH tests, with its own configuration, host keys
# (RSA, ECDSA, Ed25519, made fresh), a client key pair that it accepts for
# the current user, and its pid file, all in one temporary folder.
#
#   scripts/sshd.sh start ENVFILE [LINE...]
#                                   start sshd -D -e, write ENVFILE; each
#                                   LINE ("UsePAM yes", "AuthenticationMethods
#                                   password") goes before the defaults, so it
#                                   wins over them
#   scripts/sshd.sh stop ENVFILE    stop exactly that process (by pid) and
#                                   remove its folder
#
# ENVFILE holds KEY='VALUE' lines like scripts/mariadb.sh writes:
#   OMBRIX_SSHD_HOST, OMBRIX_SSHD_PORT, OMBRIX_SSHD_USER,
#   OMBRIX_SSHD_CLIENT_KEY (an Ed25519 private key file without passphrase),
#   OMBRIX_SSHD_CLIENT_RSA_KEY, OMBRIX_SSHD_HOST_KEYS (the folder's *.pub host
#   keys), OMBRIX_SSHD_PID, OMBRIX_SSHD_DIR
# or OMBRIX_SSHD_UNAVAILABLE='reason' when sshd cannot run here (then the
# tests skip; with CI=true or OMBRIX_REQUIRE_PEERS=1 it fails).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/peers.sh"

usage() { echo "usage: $0 start ENVFILE [LINE...] | stop ENVFILE" >&2; exit 2; }
(($# >= 2)) || usage
action=$1
envfile=$2
shift 2
extra_lines=("$@")
sshd_bin=/usr/sbin/sshd

unavailable() { peers_unavailable sshd OMBRIX_SSHD_UNAVAILABLE "$envfile" "tests that need it" "$1"; }

stop_all() {
  local dir pid
  dir=$(peers_env_value "$envfile" OMBRIX_SSHD_DIR)
  pid=$(peers_env_value "$envfile" OMBRIX_SSHD_PID)
  if [[ -n $pid ]]; then peers_stop_pid "$dir" "$pid"; fi
  if [[ -n $dir && -d $dir && $(basename "$dir") == ombrix-sshd.* ]]; then
    rm -rf -- "$dir"
  fi
  rm -f -- "$envfile"
}

start_all() {
  [[ -x $sshd_bin ]] || unavailable "openssh-server is not installed (scripts/deps.sh installs it)"
  command -v ssh-keygen >/dev/null || unavailable "ssh-keygen is not installed"
  if [[ -f $envfile ]]; then stop_all; fi
  mkdir -p "$(dirname "$envfile")"
  # sshd started by root separates privileges into this fixed folder.
  if [[ $(id -u) -eq 0 && ! -d /run/sshd ]]; then mkdir -m 0755 -p /run/sshd; fi

  local dir port pid user t
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-sshd.XXXXXX")
  chmod 0700 "$dir"
  user=$(id -un)
  printf "OMBRIX_SSHD_DIR='%s'\n" "$dir" >"$envfile"
  for t in rsa ecdsa ecdsa384 ecdsa521 ed25519; do
    type=(-t "$t")  # one ECDSA host key per curve: ecdsa (256), ecdsa384, ecdsa521
    if [[ $t == ecdsa[0-9]* ]]; then type=(-t ecdsa -b "${t#ecdsa}"); fi
    ssh-keygen -q "${type[@]}" -N '' -C "ombrix test host key" -f "$dir/ssh_host_${t}_key" </dev/null
  done
  ssh-keygen -q -t ed25519 -N '' -C "ombrix test client" -f "$dir/client_ed25519" </dev/null
  ssh-keygen -q -t rsa -b 3072 -N '' -C "ombrix test client" -f "$dir/client_rsa" </dev/null
  cat "$dir/client_ed25519.pub" "$dir/client_rsa.pub" >"$dir/authorized_keys"
  chmod 0600 "$dir/authorized_keys"

  port=$(peers_free_port)
  {
    local line
    for line in "${extra_lines[@]}"; do echo "$line"; done
    echo "Port $port"
    echo "ListenAddress 127.0.0.1"
    if peers_have_ipv6; then echo "ListenAddress ::1"; fi
    for t in rsa ecdsa ecdsa384 ecdsa521 ed25519; do echo "HostKey $dir/ssh_host_${t}_key"; done
    echo "PidFile $dir/sshd.pid"
    echo "StrictModes no"
    echo "UsePAM no"
    echo "PasswordAuthentication no"
    echo "KbdInteractiveAuthentication no"
    echo "PubkeyAuthentication yes"
    echo "AuthorizedKeysFile $dir/authorized_keys"
    echo "PermitRootLogin prohibit-password"
    echo "AllowTcpForwarding yes"
    echo "GatewayPorts no"
    echo "X11Forwarding no"
    echo "PrintMotd no"
    echo "LogLevel VERBOSE"
    echo "Subsystem sftp internal-sftp"
  } >"$dir/sshd_config"
  "$sshd_bin" -t -f "$dir/sshd_config" || { stop_all; unavailable "sshd refuses its configuration"; }

  "$sshd_bin" -D -e -f "$dir/sshd_config" </dev/null >"$dir/sshd.log" 2>&1 &
  pid=$!
  printf "OMBRIX_SSHD_PID='%s'\n" "$pid" >>"$envfile"
  if ! peers_wait_port 127.0.0.1 "$port" 20 "$pid"; then
    cat "$dir/sshd.log" >&2 || true
    stop_all
    echo "sshd: did not start" >&2
    exit 1
  fi
  local tmp="$envfile.tmp"
  {
    printf "OMBRIX_SSHD_DIR='%s'\n" "$dir"
    printf "OMBRIX_SSHD_PID='%s'\n" "$pid"
    printf "OMBRIX_SSHD_HOST='127.0.0.1'\n"
    printf "OMBRIX_SSHD_PORT='%s'\n" "$port"
    printf "OMBRIX_SSHD_USER=%q\n" "$user"
    printf "OMBRIX_SSHD_CLIENT_KEY='%s'\n" "$dir/client_ed25519"
    printf "OMBRIX_SSHD_CLIENT_RSA_KEY='%s'\n" "$dir/client_rsa"
    printf "OMBRIX_SSHD_HOST_KEYS='%s'\n" "$dir"
  } >"$tmp"
  mv -f "$tmp" "$envfile"
}

case $action in
  start) start_all ;;
  stop) stop_all ;;
  *) usage ;;
esac
