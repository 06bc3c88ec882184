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
#                                   wins over them; from the first "Match"
#                                   line on they go after them
#   scripts/sshd.sh stop ENVFILE    stop exactly that process (by pid) and
#                                   remove its folder
#
# ENVFILE holds KEY='VALUE' lines like scripts/mariadb.sh writes:
#   OMBRIX_SSHD_HOST, OMBRIX_SSHD_PORT, OMBRIX_SSHD_USER,
#   OMBRIX_SSHD_CLIENT_KEY (an Ed25519 private key file without passphrase),
#   OMBRIX_SSHD_CLIENT_RSA_KEY, OMBRIX_SSHD_HOST_KEYS (the folder's *.pub host
#   keys), OMBRIX_SSHD_PID, OMBRIX_SSHD_DIR,
#   OMBRIX_SSHD_CLIENT_ECDSA_KEY, OMBRIX_SSHD_CLIENT_RSA_PASS_KEY with its
#   passphrase OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE (all client keys are
#   authorized for both users), and when run as root a throwaway user made
#   for this server and removed at stop: OMBRIX_SSHD_AUTH_USER,
#   OMBRIX_SSHD_AUTH_PASSWORD (else OMBRIX_SSHD_AUTH_UNAVAILABLE='reason';
#   with CI=true or OMBRIX_REQUIRE_PEERS=1 that is a failure)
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
  remove_user "$(peers_env_value "$envfile" OMBRIX_SSHD_AUTH_USER)"
  peers_remove_dir "$dir" ombrix-sshd
  rm -f -- "$envfile"
}

# Runs a command that changes the user database, one script at a time:
# the account tools fail at once when another one holds its lock.
users_locked() {
  flock -w 60 /tmp/ombrix-sshd-users.lock "$@"
}

# The throwaway login user: a name of this script's own pattern, made by
# add_user and removed here only when its home is in one of our folders.
remove_user() {
  local user=$1 home
  [[ $user =~ ^ombrixssh[0-9a-f]{8}$ ]] || return 0
  home=$(getent passwd "$user" | cut -d: -f6) || return 0
  [[ $home == */ombrix-sshd.*/home ]] || return 0
  users_locked userdel -f "$user" 2>/dev/null || true
}

# Throwaway users whose server folder is gone (their test died before its
# stop) are removed too.
remove_stale_users() {
  local user home
  while IFS=: read -r user _ _ _ _ home _; do
    [[ $user =~ ^ombrixssh[0-9a-f]{8}$ && ! -d ${home%/home} ]] && remove_user "$user"
  done < <(getent passwd)
  return 0
}

# Adds the throwaway user with a random password and its authorized keys
# in DIR/home; prints the name and the password.
add_user() {
  local dir=$1 user pw
  user=ombrixssh$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  pw=$(peers_random_secret)
  users_locked useradd --no-create-home --home-dir "$dir/home" --shell /bin/sh "$user" >/dev/null || return 1
  printf "OMBRIX_SSHD_AUTH_USER='%s'\n" "$user" >>"$envfile"
  echo "$user:$pw" | users_locked chpasswd || return 1
  mkdir -m 0700 "$dir/home"
  cp "$dir/authorized_keys" "$dir/home/authorized_keys"
  chown -R "$user:" "$dir/home"
  # sshd reads the user's keys as the user.
  chmod 0711 "$dir"
  printf '%s %s\n' "$user" "$pw"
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
  ssh-keygen -q -t ecdsa -b 256 -N '' -C "ombrix test client" -f "$dir/client_ecdsa" </dev/null
  local passphrase
  passphrase=$(peers_random_secret)
  ssh-keygen -q -t rsa -b 2048 -N "$passphrase" -C "ombrix test client" -f "$dir/client_rsa_pass" </dev/null
  cat "$dir"/client_*.pub >"$dir/authorized_keys"
  chmod 0600 "$dir/authorized_keys"
  local auth_user='' auth_pw='' auth_reason=''
  if [[ $(id -u) -ne 0 ]]; then
    auth_reason="sshd runs as $(id -un), not root: no throwaway login user"
  elif ! command -v useradd >/dev/null || ! command -v chpasswd >/dev/null || ! command -v flock >/dev/null; then
    auth_reason="useradd, chpasswd or flock is missing"
  elif remove_stale_users && ! read -r auth_user auth_pw < <(add_user "$dir"); then
    auth_reason="the throwaway login user could not be added"
    remove_user "$(peers_env_value "$envfile" OMBRIX_SSHD_AUTH_USER)"
  fi
  if [[ -n $auth_reason ]] && peers_must_run; then
    stop_all
    echo "sshd: $auth_reason" >&2
    exit 1
  fi

  port=$(peers_free_port)
  {
    local line match=0
    for line in "${extra_lines[@]}"; do
      [[ $line == Match\ * ]] && match=1
      ((match)) || echo "$line"
    done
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
    echo "AuthorizedKeysFile $dir/authorized_keys %h/authorized_keys"
    echo "PermitRootLogin prohibit-password"
    echo "AllowTcpForwarding yes"
    echo "GatewayPorts no"
    echo "X11Forwarding no"
    echo "PrintMotd no"
    echo "LogLevel VERBOSE"
    echo "Subsystem sftp internal-sftp"
    match=0
    for line in "${extra_lines[@]}"; do
      [[ $line == Match\ * ]] && match=1
      ((match)) && echo "$line"
    done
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
  {
    printf "OMBRIX_SSHD_DIR='%s'\n" "$dir"
    printf "OMBRIX_SSHD_PID='%s'\n" "$pid"
    printf "OMBRIX_SSHD_HOST='127.0.0.1'\n"
    printf "OMBRIX_SSHD_PORT='%s'\n" "$port"
    printf "OMBRIX_SSHD_USER=%q\n" "$user"
    printf "OMBRIX_SSHD_CLIENT_KEY='%s'\n" "$dir/client_ed25519"
    printf "OMBRIX_SSHD_CLIENT_RSA_KEY='%s'\n" "$dir/client_rsa"
    printf "OMBRIX_SSHD_HOST_KEYS='%s'\n" "$dir"
    printf "OMBRIX_SSHD_CLIENT_ECDSA_KEY='%s'\n" "$dir/client_ecdsa"
    printf "OMBRIX_SSHD_CLIENT_RSA_PASS_KEY='%s'\n" "$dir/client_rsa_pass"
    printf "OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE='%s'\n" "$passphrase"
    if [[ -n $auth_user ]]; then
      printf "OMBRIX_SSHD_AUTH_USER='%s'\n" "$auth_user"
      printf "OMBRIX_SSHD_AUTH_PASSWORD='%s'\n" "$auth_pw"
    else
      printf "OMBRIX_SSHD_AUTH_UNAVAILABLE='%s'\n" "${auth_reason//\'/}"
    fi
  } | peers_write_env "$envfile"
}

case $action in
  start) start_all ;;
  stop) stop_all ;;
  *) usage ;;
esac
