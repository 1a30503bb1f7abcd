#!/usr/bin/env bash
# A database folder keeps its port across restarts, so the services'
# settings that name it stay right.
set -euo pipefail
repo=$1
tmp=$(mktemp -d)
cleanup() {
  bash "$repo/scripts/testdb.sh" stop "$tmp" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
port_of() { sed -n 's/^export KSL_TEST_DB_PORT=//p' "$tmp/env.sh"; }
bash "$repo/scripts/testdb.sh" start "$tmp" >/dev/null
first=$(port_of)
bash "$repo/scripts/testdb.sh" stop "$tmp" >/dev/null
bash "$repo/scripts/testdb.sh" start "$tmp" >/dev/null
second=$(port_of)
if [ "$first" != "$second" ]; then
  echo "FAIL: the port moved from $first to $second on restart"
  exit 1
fi
echo "port $first kept across a restart"
