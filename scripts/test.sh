#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test in
# three configurations: the plain build (the driver, the setup program, the
# benchmarks, the integration tests against real peers on loopback and the
# unit-test folders not listed below), the unit-test folders under
# AddressSanitizer and UndefinedBehaviorSanitizer (each unit test is compiled
# and run there, not in the plain build as well) with two live programs
# against the driver library built the same way, and the threaded tests under
# ThreadSanitizer (built from only the files that define them). Exits non-zero
# on any failure (a test that fails and then passes when run once more is
# listed at the end but does not fail it), and ends with the CPU and wall time
# of each phase.
#
#   SANITIZE_SUITES="runtime:runtime security/crypto:crypto"
#       test folders (folder:label) run under the sanitizers instead of in the
#       plain build; empty runs every folder in the plain build
#   TSAN_SUITES="security/tls:^TlsStress[.]"
#       test folders (folder:ctest-regex) whose matching tests rerun under
#       ThreadSanitizer; empty skips it
#   JOBS=8, SANITIZER_TEST_JOBS=4
#       compiles and plain tests at a time (default: the number of cores),
#       and sanitizer tests at a time (default: half of JOBS, at least two)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
# The sanitizer tests run half as many at a time (at least two): their
# programs fault in shadow memory at every start and allocation, and on this
# project's 8-core machine eight at once took 1.7 times the CPU of four for
# 10% less wall time.
sanitizer_test_jobs=${SANITIZER_TEST_JOBS:-$((jobs / 2 > 2 ? jobs / 2 : 2))}
# One compiler cache for every checkout of the project on this machine: paths
# are hashed relative to the checkout and the working folder is not hashed, so
# a clone in another folder compiles from what an earlier build cached.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# The threaded tests under ThreadSanitizer: the TLS plumbing's stress tests and
# secure sockets (records taken by the transport's receive thread), the TLS
# client's connects and handshakes cancelled from another thread, a
# fetch broken from another thread, handles validated or pinned while another
# thread frees them, concurrent information calls, a statement cancelled from
# another thread (through the ODBC API and against the server), the
# statements of one connection used by 16 threads with cancels, scrollable
# cursors, streamed results and arrays (the ODBC layer in process against
# the server), connections opened from many threads at once, query time-outs and killed sessions (the
# integration ones start MariaDB), key-store items moved between two lists
# in opposite directions, revocation lists replaced while other checks use
# them, the SSH socket's receive loop, the TCP listening thread, SSH channels
# and forwarding with their copy threads, the HTTP connection pool's
# validation thread and download watchdog, and the HTTP tunnel's keep-alive
# timer, start-request connector and reading thread while it closes.
tsan_suites=${TSAN_SUITES-'security/tls:^((TlsStress|SecureSocket)[.]|SSLClient[.](ArrivingData|CancelledToken)) mysql/provider:^MyFetchCancel[.]
  odbc/api:^(HandlesTest[.](ValidationAndFreeingOnManyThreads|PinnedHandleOutlivesItsFreeing)|CallLock[.]|StatementTest[.]CancelFromAnotherThread|InfoOrderTracker[.]ConcurrentCalls)
  integration:^(MyConnectionThreads[.]|MyConnectionTimeouts[.]|MyRecordSetTest[.]ALongStatementIsCancelledFromAnotherThread$|TlsRecordStream[.])
  odbc/live:SharedConnectionMix[.]
  security/pki:^(KelvaneStorageList|CRLSupplier)[.]
  security/ssh:^((SshSocket|TQbTCPServerThread|SshChannel|SshForwarding|SshFlowControl|SshServerRole|SshCopyPairs)[.]|Ssh2Sshd[.](ReexchangesByVolumeAndKeepAlive|FailuresAfterSetUpDisconnectAndWakeChannels)$)
  http:^(HttpClient[.](PooledConnectionsAreReusedAndReplaced|RevocationListDownload)|HttpTunnel[.](KeepAliveReadsWritesAndCloseOnTheirOwnThreads|KeepsItsConnectionsAndGathersWrites))$'}
suites=${SANITIZE_SUITES-runtime:runtime security/crypto:crypto security/pki:pki provider:provider transport:transport mysql/client:mysql_client mysql/provider:mysql_provider odbc/conversion:odbc odbc/api:odbc odbc/mysql:odbc security/tls:tls security/ssh:ssh http:http}

status=0
failed_list=$(mktemp)
ctest_log=$(mktemp)
account=$(mktemp)
trap 'rm -f "$failed_list" "$ctest_log" "$account"' EXIT
# phase NAME COMMAND...: runs the command and notes its CPU time (user and
# system, of every process it waited for) and wall time for the account at
# the end.
ticks=$(getconf CLK_TCK)
child_ticks() { awk '{print $16 + $17}' "/proc/$$/stat"; }
run_start=$(date +%s.%N)
phase() {
  local name=$1 rc=0 c0 c1 t0 t1
  shift
  c0=$(child_ticks); t0=$(date +%s.%N)
  "$@" || rc=$?
  c1=$(child_ticks); t1=$(date +%s.%N)
  awk -v n="$name" -v c="$((c1 - c0))" -v k="$ticks" -v t0="$t0" -v t1="$t1" \
    'BEGIN{printf "%-34s %9.1f %9.1f\n", n, c / k / 60, (t1 - t0) / 60}' >> "$account"
  return $rc
}
print_account() {
  echo "== where the time went (minutes; CPU = user + system of the phase's processes, on $(nproc) cores)"
  printf '%-34s %9s %9s\n' phase CPU wall
  cat "$account"
  awk -v t0="$run_start" -v t1="$(date +%s.%N)" \
    '{c += $(NF-1)} END{printf "%-34s %9.1f %9.1f\n", "total", c, (t1 - t0) / 60}' "$account"
}

# The unit-test folders that run under the sanitizers are not built in the
# plain configuration.
sanitized_folders=""
for s in $suites; do sanitized_folders+="${sanitized_folders:+;}${s%%:*}"; done

phase "install missing packages" bash "$root/scripts/deps.sh"
phase "build: plain" env BUILD_DIR="$build" OMBRIX_TEST_FOLDERS=all \
  OMBRIX_TEST_FOLDERS_EXCLUDED="$sanitized_folders" bash "$root/scripts/build.sh"
# run_ctest DIR JOBS ARGS...: runs ctest in DIR, JOBS tests at a time. A
# test that fails is run once more: one that then passes does not fail the
# run but is listed at the end as unsteady (it needs mending all the same);
# one that fails twice fails it.
run_ctest() {
  local dir=$1 parallel=$2
  shift 2
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  if ! (cd "$dir" && ctest --output-on-failure -j "$parallel" --repeat until-pass:2 "$@") | tee "$ctest_log"; then
    status=1
    if [[ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
      sed "s|^|$(basename "$dir"): failed: |" "$dir/Testing/Temporary/LastTestsFailed.log" >> "$failed_list"
    else
      echo "$(basename "$dir"): ctest failed without a list of failed tests" >> "$failed_list"
    fi
  fi
  sed -n "s|^.*Test *#\([0-9]*\): \([^ ]*\) .*\*\*\*.*$|$(basename "$dir"): failed once: \1:\2|p" "$ctest_log" >> "$failed_list"
}
phase "tests: plain" run_ctest "$build" "$jobs" ${CTEST_ARGS:-}

if [[ -n "$suites" ]]; then
  asan=$build-sanitize
  targets=()
  labels=()
  for s in $suites; do
    folder=${s%%:*}
    targets+=("test_${folder//\//_}")
    labels+=("${s##*:}")
  done
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON \
    "-DOMBRIX_TEST_FOLDERS=$sanitized_folders" -DOMBRIX_TEST_FOLDERS_EXCLUDED= -DOMBRIX_TEST_SELECT= \
    ${CMAKE_ARGS:-} >/dev/null
  # The driver library as well (two files more than the unit tests compile),
  # for the live programs below.
  targets+=(ombrixodbcmysql)
  phase "build: address sanitizer" cmake --build "$asan" -j "$jobs" --target "${targets[@]}"
  regex=$(IFS='|'; echo "^(${labels[*]})\$")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    phase "tests: address sanitizer" run_ctest "$asan" "$sanitizer_test_jobs" -L "$regex"

  # Two live programs of the plain build against the sanitized driver, each
  # with AddressSanitizer's run-time put in front of it alone, against a
  # MariaDB of their own: scrollable cursors with positioned deletes, updates
  # and additions through unixODBC (dm_scroll), positioned changes through
  # iODBC (dm_setpos). A value released twice or read after its release on
  # these paths fails at once here, where the plain run may read on. What the
  # driver managers keep to their end is theirs.
  live_asan() {
    local helpers=$build/tests/integration/odbc peers=$asan/live-peers mode rc=0
    if [[ ! -x $helpers/dm_scroll_unixodbc || ! -x $helpers/dm_setpos_iodbc ]]; then
      echo "live programs under the address sanitizer: not built (driver managers missing), not run"
      return 0
    fi
    mkdir -p "$peers"
    printf '%s\n' 'leak:libodbc.so' 'leak:libodbcinst.so' 'leak:libiodbc.so' 'leak:libiodbcinst.so' >"$peers/lsan.supp"
    bash "$root/scripts/mariadb.sh" start "$peers/mariadb.env" || return 1
    for mode in scroll_unixodbc setpos_iodbc; do
      if ! OMBRIX_TEST_ENV_DIR=$peers \
        OMBRIX_LIVE_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
        ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 LSAN_OPTIONS=suppressions=$peers/lsan.supp \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        bash "$root/tests/integration/odbc/run_live.sh" "$mode" "$asan/src/libombrixodbcmysql.so" "$helpers"; then
        rc=1
        echo "$(basename "$asan"): failed: live_$mode" >>"$failed_list"
      fi
    done
    bash "$root/scripts/mariadb.sh" stop "$peers/mariadb.env" || rc=1
    return $rc
  }
  phase "tests: live, address sanitizer" live_asan || status=1
fi
if [[ -n "$tsan_suites" ]]; then
  tsan=$build-tsan
  tsan_folders=""
  tsan_select=""
  for s in $tsan_suites; do
    tsan_folders+="${tsan_folders:+;}${s%%:*}"
    tsan_select+="${tsan_select:+;}$s"
  done
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_TSAN=ON \
    "-DOMBRIX_TEST_FOLDERS=$tsan_folders" -DOMBRIX_TEST_FOLDERS_EXCLUDED= "-DOMBRIX_TEST_SELECT=$tsan_select" \
    ${CMAKE_ARGS:-} >/dev/null
  targets=()
  for s in $tsan_suites; do
    folder=${s%%:*}
    targets+=("test_${folder//\//_}")
  done
  phase "build: thread sanitizer" cmake --build "$tsan" -j "$jobs" --target "${targets[@]}"
  tsan_run() {
    local s
    for s in $tsan_suites; do
      # --no-tests=error: a group whose tests were not built fails the run.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$tsan" "$sanitizer_test_jobs" -R "${s#*:}" --no-tests=error
    done
  }
  phase "tests: thread sanitizer" tsan_run
fi
print_account
# Repeat what failed at the very end, so the last lines of a long log say it.
if [[ -s $failed_list ]]; then
  echo "== tests that failed (build folder: failed: number:name; failed once = passed when run again):"
  sort -u "$failed_list"
fi
exit $status
