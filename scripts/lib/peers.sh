# Shared helpers of the scripts that start throwaway test peers on loopback.
# Sourced, not run.

# The Debian interpreter: the peers' helper scripts need nothing else.
PEERS_PYTHON=/usr/bin/python3
[[ -x $PEERS_PYTHON ]] || PEERS_PYTHON=python3

# A loopback TCP port that is free right now.
peers_free_port() {
  "$PEERS_PYTHON" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Whether ::1 can be bound here (IPv6 on the loopback interface).
peers_have_ipv6() {
  "$PEERS_PYTHON" -c 'import socket
s = socket.socket(socket.AF_INET6)
s.bind(("::1", 0))' 2>/dev/null
}

# peers_wait_port HOST PORT SECONDS [PID]: waits until HOST:PORT accepts a
# connection; fails early when PID has died.
peers_wait_port() {
  local host=$1 port=$2 seconds=$3 pid=${4:-}
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    if "$PEERS_PYTHON" -c 'import socket, sys
socket.create_connection((sys.argv[1], int(sys.argv[2])), 1).close()' "$host" "$port" 2>/dev/null; then
      return 0
    fi
    if [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.2
  done
  return 1
}

# A random password of 24 hex digits (never a fixed one).
peers_random_secret() {
  od -An -N12 -tx1 /dev/urandom | tr -d ' \n'
}

# peers_ours MARK PID: whether PID is alive and its command line contains MARK
# (the peer's temporary folder), so that a recycled pid is never signalled.
peers_ours() {
  local mark=$1 pid=$2
  [[ -n $pid && -n $mark ]] || return 1
  [[ -r /proc/$pid/cmdline ]] || return 1
  tr '\0' ' ' </proc/"$pid"/cmdline | grep -qF -- "$mark"
}

# peers_stop_pid MARK PID...: stops exactly those processes (all asked at
# once), waiting up to 20 s before killing what is left. Only processes whose
# command line contains MARK are touched.
peers_stop_pid() {
  local mark=$1 pid i alive
  shift
  for pid in "$@"; do
    if peers_ours "$mark" "$pid"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for ((i = 0; i < 200; i++)); do
    alive=0
    for pid in "$@"; do
      if peers_ours "$mark" "$pid"; then alive=1; fi
    done
    ((alive)) || return 0
    sleep 0.1
  done
  for pid in "$@"; do
    if peers_ours "$mark" "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
}

# peers_env_value FILE KEY: the value of KEY in an env file written by these
# scripts (KEY=VALUE lines, values shell-quoted with printf %q).
peers_env_value() {
  local file=$1 key=$2
  [[ -f $file ]] || return 0
  (set +u; source "$file"; printf '%s' "${!key:-}")
}

# peers_must_run: whether a peer that cannot be started here is a failure
# (CI, or a developer who asks for it) rather than a reason to skip.
peers_must_run() {
  [[ ${CI:-} == true || ${OMBRIX_REQUIRE_PEERS:-} == 1 ]]
}

# peers_unavailable NAME KEY ENVFILE WHO REASON: a peer cannot be started here.
# Where it must run (peers_must_run) that is an error; otherwise ENVFILE gets
# KEY='REASON' so that WHO (the tests that need it) skip. Never returns.
peers_unavailable() {
  local name=$1 key=$2 envfile=$3 who=$4 reason=$5
  if peers_must_run; then
    echo "$name: $reason" >&2
    exit 1
  fi
  echo "$name: $reason; $who will be skipped" >&2
  mkdir -p "$(dirname "$envfile")"
  printf "%s='%s'\n" "$key" "${reason//\'/}" >"$envfile"
  exit 0
}

# The arguments of a peer script that takes "start|stop ENVFILE": into action
# and envfile (anything else shows the usage and exits with 2).
peers_usage() { echo "usage: $0 start|stop ENVFILE" >&2; exit 2; }
peers_parse_args() {
  (($# == 2)) || peers_usage
  action=$1
  envfile=$2
}

# peers_remove_dir DIR PREFIX: removes DIR only when it is a folder these
# scripts made (mktemp -d PREFIX.XXXXXX).
peers_remove_dir() {
  local dir=$1 prefix=$2
  if [[ -n $dir && -d $dir && $(basename "$dir") == "$prefix".* ]]; then
    rm -rf -- "$dir"
  fi
}

# peers_stop_env ENVFILE DIRKEY PREFIX PIDKEY...: stops the processes whose
# pids ENVFILE names under the PIDKEYs (marked by the folder under DIRKEY),
# removes that folder and ENVFILE.
peers_stop_env() {
  local envfile=$1 dir key pids=()
  dir=$(peers_env_value "$envfile" "$2")
  local prefix=$3
  shift 3
  for key in "$@"; do
    pids+=("$(peers_env_value "$envfile" "$key")")
  done
  peers_stop_pid "$dir" "${pids[@]}"
  peers_remove_dir "$dir" "$prefix"
  rm -f -- "$envfile"
}

# peers_wait_ready FILE PID TENTHS: waits up to TENTHS tenths of a second for
# FILE to have content (a peer writes its ports there once it listens);
# fails early when PID has died.
peers_wait_ready() {
  local file=$1 pid=$2 tenths=$3 i
  for ((i = 0; i < tenths; i++)); do
    [[ -s $file ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $file ]]
}

# peers_write_env ENVFILE: standard input becomes ENVFILE, mode 0600 (it
# holds passwords), replacing the old one in one step.
peers_write_env() {
  local tmp="$1.tmp"
  cat >"$tmp"
  chmod 600 "$tmp"
  mv -f -- "$tmp" "$1"
}
