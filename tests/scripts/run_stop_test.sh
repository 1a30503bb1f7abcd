#!/usr/bin/env bash
# scripts/run.sh stop must signal only the programs it started: a stored pid
# that now belongs to another process is left alone.
set -euo pipefail
repo=$1
tmp=$(mktemp -d)
sleep 300 &
other=$!
cleanup() {
  kill "$other" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
for exe in KestrMainSvr KestrProjSvr KestrUpgdSvr SrvDesk; do echo "$other" >"$tmp/$exe.pid"; done
KSL_RUN_DIR=$tmp bash "$repo/scripts/run.sh" stop >/dev/null
sleep 0.2
if ! kill -0 "$other" 2>/dev/null; then
  echo "FAIL: run.sh stop signalled process $other, which it did not start"
  exit 1
fi
[ ! -e "$tmp/KestrProjSvr.pid" ] || { echo "FAIL: the stale pid file stayed"; exit 1; }
echo "run.sh stop left the foreign process alone"
