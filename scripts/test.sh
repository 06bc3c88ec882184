#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# (unit tests and the integration tests against real peers on loopback).
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

bash "$root/scripts/deps.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

cd "$build"
ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
