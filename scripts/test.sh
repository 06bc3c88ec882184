#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# (unit tests and the integration tests against real peers on loopback), then
# runs the memory-layout-heavy suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on any failure (a test that fails
# and then passes when run once more is listed at the end but does not fail it).
#
#   SANITIZE_SUITES="runtime:runtime security/crypto:crypto"
#       test folders (folder:label) rerun under the sanitizers; empty skips it
#   TSAN_SUITES="security/tls:^TlsStress[.]"
#       test folders (folder:ctest-regex) whose matching tests rerun under
#       ThreadSanitizer; empty skips it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
# One compiler cache for every checkout of the project on this machine: paths
# are hashed relative to the checkout and the working folder is not hashed, so
# a clone in another folder compiles from what an earlier build cached.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# The threaded tests under ThreadSanitizer: the TLS plumbing's stress tests and
# secure sockets (records taken by the transport's receive thread), a
# fetch broken from another thread, handles validated or pinned while another
# thread frees them, concurrent information calls, a statement cancelled from
# another thread (through the ODBC API and against the server), connections
# opened from many threads at once, query time-outs and killed sessions (the
# integration ones start MariaDB), key-store items moved between two lists
# in opposite directions, revocation lists replaced while other checks use
# them, the SSH socket's receive loop, the TCP listening thread, SSH channels
# and forwarding with their copy threads, the HTTP connection pool's
# validation thread and download watchdog, and the HTTP tunnel's keep-alive
# timer, start-request connector and reading thread while it closes.
tsan_suites=${TSAN_SUITES-'security/tls:^((TlsStress|SecureSocket)[.]|SSLClient[.]ArrivingData) mysql/provider:^MyFetchCancel[.]
  odbc/api:^(HandlesTest[.](ValidationAndFreeingOnManyThreads|PinnedHandleOutlivesItsFreeing)|CallLock[.]|StatementTest[.]CancelFromAnotherThread|InfoOrderTracker[.]ConcurrentCalls)
  integration:^(MyConnectionThreads[.]|MyConnectionTimeouts[.]|MyRecordSetTest[.]ALongStatementIsCancelledFromAnotherThread$|TlsRecordStream[.])
  security/pki:^(KelvaneStorageList|CRLSupplier)[.]
  security/ssh:^((SshSocket|TQbTCPServerThread|SshChannel|SshForwarding)[.]|Ssh2Sshd[.](ReexchangesByVolumeAndKeepAlive|FailuresAfterSetUpDisconnectAndWakeChannels)$)
  http:^(HttpClient[.](PooledConnectionsAreReusedAndReplaced|RevocationListDownload)|HttpTunnel[.]KeepAliveReadsWritesAndCloseOnTheirOwnThreads)$'}
suites=${SANITIZE_SUITES-runtime:runtime security/crypto:crypto security/pki:pki provider:provider transport:transport mysql/client:mysql_client mysql/provider:mysql_provider odbc/conversion:odbc odbc/api:odbc odbc/mysql:odbc security/tls:tls security/ssh:ssh http:http}

bash "$root/scripts/deps.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

status=0
failed_list=$(mktemp)
ctest_log=$(mktemp)
trap 'rm -f "$failed_list" "$ctest_log"' EXIT
# run_ctest DIR ARGS...: runs ctest in DIR. A test that fails is run once
# more: one that then passes does not fail the run but is listed at the end
# as unsteady (it needs mending all the same); one that fails twice fails it.
run_ctest() {
  local dir=$1
  shift
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2 "$@") | tee "$ctest_log"; then
    status=1
    if [[ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
      sed "s|^|$(basename "$dir"): failed: |" "$dir/Testing/Temporary/LastTestsFailed.log" >> "$failed_list"
    else
      echo "$(basename "$dir"): ctest failed without a list of failed tests" >> "$failed_list"
    fi
  fi
  sed -n "s|^.*Test *#\([0-9]*\): \([^ ]*\) .*\*\*\*.*$|$(basename "$dir"): failed once: \1:\2|p" "$ctest_log" >> "$failed_list"
}
run_ctest "$build" ${CTEST_ARGS:-}

if [[ -n "$suites" ]]; then
  asan=$build-sanitize
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON ${CMAKE_ARGS:-} >/dev/null
  targets=()
  labels=()
  for s in $suites; do
    folder=${s%%:*}
    targets+=("test_${folder//\//_}")
    labels+=("${s##*:}")
  done
  cmake --build "$asan" -j "$jobs" --target "${targets[@]}"
  regex=$(IFS='|'; echo "^(${labels[*]})\$")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest "$asan" -L "$regex"
fi
if [[ -n "$tsan_suites" ]]; then
  tsan=$build-tsan
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_TSAN=ON ${CMAKE_ARGS:-} >/dev/null
  for s in $tsan_suites; do
    folder=${s%%:*}
    cmake --build "$tsan" -j "$jobs" --target "test_${folder//\//_}"
  done
  for s in $tsan_suites; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$tsan" -R "${s#*:}"
  done
fi
# Repeat what failed at the very end, so the last lines of a long log say it.
if [[ -s $failed_list ]]; then
  echo "== tests that failed (build folder: failed: number:name; failed once = passed when run again):"
  sort -u "$failed_list"
fi
exit $status
