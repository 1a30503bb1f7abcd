#!/usr/bin/env bash
# scripts/run.sh stop must stop a service of its installation however it was
# started: here without a pid file and with the home spelled with a trailing
# slash, as the console passes it. The upgrade service needs no database.
set -euo pipefail
repo=$1
# KSL_BIN_DIR names the programs to test (another build tree, e.g. a sanitizer build).
bin="${KSL_BIN_DIR:-$repo/build/bin}"
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
home="$tmp/home"
mkdir -p "$home"
source "$(dirname "$0")/free_ports.sh"
port=$(($(free_port_base) + 5))
"$bin/KestrConfig" --home "$home" upgd "PORT=$port" >/dev/null
"$bin/KestrUpgdSvr" -DEBUG --home "$home/" >"$tmp/upgd.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { cat "$tmp/upgd.out"; echo "FAIL: the service did not start"; exit 1; }

status=0
KSL_RUN_DIR=$tmp bash "$repo/scripts/run.sh" stop >"$tmp/stop.out" 2>&1 || status=$?
for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  cat "$tmp/stop.out"
  echo "FAIL: run.sh stop left the service started with --home $home/ running"
  exit 1
fi
pid=""
[ "$status" = 0 ] || { cat "$tmp/stop.out"; echo "FAIL: run.sh stop exited $status after stopping everything"; exit 1; }
echo "run.sh stop found the service by its home, trailing slash and all"
