#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build}; BUILD_TARGETS
# names the targets to build (default: everything, tests included).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
# One compiler cache for every checkout of the project on this machine: paths
# are hashed relative to the checkout and the working folder is not hashed, so
# a clone in another folder compiles from what an earlier build cached.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# OMBRIX_TEST_FOLDERS / OMBRIX_TEST_FOLDERS_EXCLUDED: which test folders the
# build defines (every one unless said; see cmake/Ombrix.cmake).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  "-DOMBRIX_TEST_FOLDERS=${OMBRIX_TEST_FOLDERS:-all}" \
  "-DOMBRIX_TEST_FOLDERS_EXCLUDED=${OMBRIX_TEST_FOLDERS_EXCLUDED:-}" \
  -DOMBRIX_TEST_SELECT= ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
