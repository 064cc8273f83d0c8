#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimized build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer in which any report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install_deps.sh" test

jobs=$(nproc)
run_suite() {
  local name=$1; shift
  local build="$root/build/$name"
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
  ninja -C "$build"
  "$root/scripts/install_test_peers.sh" "$build"
  echo "== $name: ctest"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

run_suite release -DCMAKE_BUILD_TYPE=Release
# A sanitizer report aborts the process, so the test that saw it fails.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_suite asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKHOLD_SANITIZE=ON -DLARKHOLD_BUILD_BENCHMARKS=OFF
echo "== all suites passed"
