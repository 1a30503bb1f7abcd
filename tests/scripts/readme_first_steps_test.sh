#!/usr/bin/env bash
# The README's first steps, run as written from the repository: each command
# of its block in order, with only what a test must change: the run folder
# (KSL_RUN_DIR, and "run/home" read as that folder's home), free ports
# (KSL_PORT_BASE, KESTREL_SERVER, KESTREL_PROJECT_SERVER), no build
# (KSL_SKIP_BUILD=1), "build/bin" read as KSL_BIN_DIR when that is set, and
# the password typed on standard input. At most six commands; afterwards the
# log with its attachment is there and verify agrees.
set -euo pipefail
repo=$1
# KSL_BIN_DIR names the programs to test (another build tree, e.g. a sanitizer build).
bin="${KSL_BIN_DIR:-$repo/build/bin}"
tmp=$(mktemp -d)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source "$(dirname "$0")/free_ports.sh"
base=$(free_port_base)
export KSL_RUN_DIR=$tmp/run KSL_SKIP_BUILD=1 KSL_PORT_BASE=$base
export KESTREL_SERVER=127.0.0.1:$((base + 1)) KESTREL_PROJECT_SERVER=127.0.0.1:$((base + 2))
export KESTREL_CONFIG=$tmp/kestrel.conf
: >"$KESTREL_CONFIG"
chmod 600 "$KESTREL_CONFIG"
cleanup() {
  (cd "$repo" && bash scripts/run.sh stop >/dev/null 2>&1) || true
  rm -rf "$tmp"
}
trap cleanup EXIT

sed -n '/<!-- first-steps -->/,/<!-- \/first-steps -->/p' "$repo/README.md" |
  grep -v '^<!--\|^```' | grep -v '^[[:space:]]*$' >"$tmp/steps"
count=$(wc -l <"$tmp/steps")
((count >= 1 && count <= 6)) || fail "the first steps hold $count commands"

cd "$repo"
n=0
while IFS= read -r step; do
  n=$((n + 1))
  command=${step//run\/home/$KSL_RUN_DIR/home}
  command=${command//build\/bin/$bin}
  if ! bash -c "$command" <<<"a-Secret-1" >"$tmp/out.$n" 2>&1; then
    cat "$tmp/out.$n" >&2
    fail "step $n failed: $step"
  fi
done <"$tmp/steps"

"$bin/kestrel" --user ann --user-no 1 logs Alpha/Plan >"$tmp/logs" 2>&1 || fail "logs: $(cat "$tmp/logs")"
grep -q Hello "$tmp/logs" || fail "the log is not there: $(cat "$tmp/logs")"
find "$KSL_RUN_DIR/home/Data/Container_Logs" -name running.md | grep -q . || fail "the attachment is not in the log store"
"$bin/KestrAdmin" --home "$KSL_RUN_DIR/home" verify >"$tmp/verify" 2>&1 || fail "verify: $(cat "$tmp/verify")"
echo "the README's first steps work as written ($count commands)"
