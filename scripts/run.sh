#!/usr/bin/env bash
# Builds larkhold (optimized) and serves MCP over stdio against knowledge.db in the current
# directory. Extra arguments go to larkhold (e.g. -db-path DIR, -http ADDR -auth-token T).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install_deps.sh" >&2
build="$root/build/run"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLARKHOLD_BUILD_TESTS=OFF -DLARKHOLD_BUILD_BENCHMARKS=OFF >&2
fi
ninja -C "$build" larkhold >&2
exec "$build/larkhold" "$@"
