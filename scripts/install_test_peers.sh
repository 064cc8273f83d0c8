#!/usr/bin/env bash
# Installs the MCP clients the tests use as real peers (the official TypeScript SDK) into
# <build>/node_peer. Idempotent: a second run with the package present does nothing.
set -euo pipefail
build=${1:?usage: install_test_peers.sh BUILD_DIR}
sdk_version=1.32.2
prefix="$build/node_peer"
if [[ -f "$prefix/node_modules/@modelcontextprotocol/sdk/package.json" ]] &&
   grep -q "\"version\": \"$sdk_version\"" "$prefix/node_modules/@modelcontextprotocol/sdk/package.json"; then
  exit 0
fi
command -v npm >/dev/null || { echo "npm is missing: run scripts/install_deps.sh test" >&2; exit 1; }
mkdir -p "$prefix"
npm install --silent --no-audit --no-fund --prefix "$prefix" "@modelcontextprotocol/sdk@$sdk_version" >&2
