#!/usr/bin/env bash
# The server's own time per point query, this driver beside the peer: runs the
# point workload of bench_odbcpeer against a running throwaway server with the
# server's slow query log catching every statement (long_query_time 0), then
# prints, per connection that ran the point queries, how many it ran and the
# median and 10th percentile of the server's Query_time. This driver sends
# each execute as a text statement, which the server parses; the peer
# executes a statement it prepared on the server once.
#
#   bench/odbcpeer/server_time.sh ENVFILE [points]
#       ENVFILE  written by scripts/mariadb.sh start (the server's root account
#                is reached through its socket)
#   BUILD_DIR    the build folder (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
envfile=$(readlink -f "$1")
points=${2:-10000}
build=${BUILD_DIR:-$root/build}
# shellcheck disable=SC1090
source "$envfile"
log=$(mktemp /tmp/ombrix_slow_XXXXXX.log)
chmod 666 "$log"
sql() { mariadb -S "$OMBRIX_MYSQL_SOCKET" -u root -N -e "$1"; }
sql "SET GLOBAL slow_query_log_file='$log'; SET GLOBAL long_query_time=0; SET GLOBAL slow_query_log=1"
trap 'sql "SET GLOBAL slow_query_log=0" || true; rm -f "$log"' EXIT
OMBRIX_BENCH_MARIADB_ENV=$envfile OMBRIX_BENCH_ONLY=point OMBRIX_BENCH_DM=${OMBRIX_BENCH_DM:-unixodbc} \
  OMBRIX_BENCH_MODES=${OMBRIX_BENCH_MODES:-char} "$build/bench/bench_odbcpeer" 1000000 1 "$points"
sql "SET GLOBAL slow_query_log=0"
python3 - "$log" <<'PY'
import re, sys
thread = qt = None
times = {}
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"# Thread_id: (\d+)", line)
    if m:
        thread = int(m.group(1))
        continue
    m = re.match(r"# Query_time: ([\d.]+)", line)
    if m:
        qt = float(m.group(1))
        continue
    if "FROM bench_peer WHERE id" in line and thread is not None and qt is not None:
        times.setdefault(thread, []).append(qt)
# The bench runs this driver first, then the peer, in each repeat.
print("%-12s %8s %12s %12s" % ("driver", "queries", "median us", "p10 us"))
n = 0
for t, v in sorted(times.items()):
    if len(v) < 100:
        continue
    n += 1
    v.sort()
    print("%-12s %8d %12.1f %12.1f" % ("this driver" if n % 2 else "peer", len(v), v[len(v) // 2] * 1e6,
                                        v[len(v) // 10] * 1e6))
PY
