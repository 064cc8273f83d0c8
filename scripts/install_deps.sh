#!/usr/bin/env bash
# Installs the Debian 12 packages larkhold needs, only those missing. Pass "test" to add
# what the test suite needs (GoogleTest, Google Benchmark, Node.js for the MCP client peers).
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libsqlite3-dev nlohmann-json3-dev libboost-dev libssl-dev)
if [[ "${1:-}" == "test" ]]; then
  packages+=(libgtest-dev googletest libbenchmark-dev)
  # Node.js may come from another packaging that bundles npm; take Debian's only when absent.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
