#!/usr/bin/env bash
# A new installation used as a team would, with nothing typed into SQL: from
# an empty database and log store, scripts/run.sh starts the suite,
# KestrAdmin makes a user and a project, kestrel adds, moves and removes
# containers and posts logs with and without bodies and attachments; then
# verify agrees (exit 0), finds a file planted among a log's attachments
# (exit 1, naming it), --repair quarantines it, and verify agrees again.
# Finally run.sh stop stops everything and says so; status tells each part
# as it is, before and after (exit 1 once a part is down, each error once).
set -euo pipefail
repo=$1
# KSL_BIN_DIR names the programs to test (another build tree, e.g. a sanitizer build).
bin="${KSL_BIN_DIR:-$repo/build/bin}"
tmp=$(mktemp -d)

source "$(dirname "$0")/free_ports.sh"

export KSL_RUN_DIR=$tmp/run KSL_SKIP_BUILD=1 KSL_PORT_BASE
KSL_PORT_BASE=$(free_port_base)
home=$KSL_RUN_DIR/home
cleanup() {
  bash "$repo/scripts/run.sh" stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
admin() { "$bin/KestrAdmin" --home "$home" "$@"; }
k() {
  "$bin/kestrel" --server "127.0.0.1:$((KSL_PORT_BASE + 1))" \
    --project-server "127.0.0.1:$((KSL_PORT_BASE + 2))" --user ann --user-no "$ann_no" "$@"
}
expect_status() {
  local want=$1 got=0
  shift
  "$@" >"$tmp/out" 2>&1 || got=$?
  [ "$got" = "$want" ] || { cat "$tmp/out" >&2; fail "$* exited $got, not $want"; }
}

bash "$repo/scripts/run.sh" >"$tmp/run.out" 2>&1 || { cat "$tmp/run.out" >&2; fail "run.sh did not start"; }

status_parts() {
  local want=$1 part
  for part in database main project upgrade "web gateway"; do
    grep -q "^$part  *$want " "$tmp/out" || fail "status does not show $part $want: $(cat "$tmp/out")"
  done
}
expect_status 0 bash "$repo/scripts/run.sh" status
status_parts up
grep -q "^project .*sessions [0-9]*  pool [0-9]*/[0-9]* busy" "$tmp/out" || fail "no pool: $(cat "$tmp/out")"
! grep -q "^repository\|^messenger" "$tmp/out" || fail "status shows peers that are not set up: $(cat "$tmp/out")"
web="127.0.0.1:$((KSL_PORT_BASE + 80))"
ann_no=1
expect_status 0 k status --web "$web"
grep -q "^web  *$web  *running" "$tmp/out" || fail "kestrel status does not agree: $(cat "$tmp/out")"

printf 'a-Secret-1\n' | admin user add ann --name "Ann Example" --admin >/dev/null
admin project create Alpha >/dev/null
admin project create "Alpha Sub" --parent 1 >/dev/null
admin distribute >/dev/null
admin project list --json | grep -q '"name":"Alpha","group":1' || fail "project list: $(admin project list --json)"
ann_no=$(admin user list --json | grep -o '"no":[0-9]*,"id":"ann"' | grep -o '[0-9]\+' | head -1)
[ -n "$ann_no" ] || fail "user list: $(admin user list --json)"
k projects | grep -q Alpha || fail "kestrel projects does not show the new project"

printf 'the body\n' >"$tmp/body.txt"
head -c 70000 /dev/urandom >"$tmp/data.bin"
printf 'notes' >"$tmp/notes.txt"
for path in Alpha/Plan Alpha/Plan/Design Alpha/Build Alpha/Old "Alpha Sub/Tasks"; do k add "$path" >/dev/null; done
k post Alpha/Plan --title "With body and files" --body "$tmp/body.txt" --attach "$tmp/data.bin" \
  --attach "$tmp/notes.txt" >/dev/null
k post Alpha/Plan --title "Title only" >/dev/null
k post Alpha/Plan/Design --title "Files only" --attach "$tmp/notes.txt" >/dev/null
k post Alpha --title "On the project" --body "$tmp/body.txt" >/dev/null
k post Alpha/Old --title "Going away" --body "$tmp/body.txt" --attach "$tmp/data.bin" >/dev/null
k post "Alpha Sub/Tasks" --title "In the sub-project" --attach "$tmp/data.bin" >/dev/null
k mv Alpha/Plan/Design Alpha/Build >/dev/null
k mv-log Alpha/Plan:2 Alpha/Build >/dev/null
k rm Alpha/Old >/dev/null
k add Alpha/Later >/dev/null

expect_status 0 admin verify
grep -q "Disagreements: 0" "$tmp/out" || fail "verify: $(cat "$tmp/out")"

attachments=$(find "$home/Data/Container_Logs" -type d -name files | head -1)
[ -n "$attachments" ] || fail "no log with attachments in the store"
printf 'dropped in by hand' >"$attachments/planted.txt"
expect_status 1 admin verify
grep -q "planted.txt" "$tmp/out" || fail "verify does not name the planted file: $(cat "$tmp/out")"
expect_status 1 admin verify --repair
[ ! -e "$attachments/planted.txt" ] || fail "--repair left the planted file in place"
find "$home/Data/Quarantine" -name planted.txt | grep -q . || fail "the planted file is not in the quarantine"
expect_status 0 admin verify

expect_status 0 bash "$repo/scripts/run.sh" stop
expect_status 1 bash "$repo/scripts/run.sh" status
status_parts down
for port in $((KSL_PORT_BASE + 1)) $((KSL_PORT_BASE + 2)) $((KSL_PORT_BASE + 5)) $((KSL_PORT_BASE + 80)); do
  [ "$(grep -c "127.0.0.1:$port)" "$tmp/out")" = 1 ] || fail "the error of port $port is not said once: $(cat "$tmp/out")"
done
expect_status 3 k status --web "$web"
grep -q "^web  *$web  *not reachable" "$tmp/out" || fail "kestrel status does not agree: $(cat "$tmp/out")"
for pid_file in "$KSL_RUN_DIR"/*.pid; do [ ! -e "$pid_file" ] || fail "pid file $pid_file left"; done
echo "a new installation is usable from the terminal, and verify tells the truth"
