#!/usr/bin/env bash
# An installation moved here and restored elsewhere, as an administrator
# does it from the terminal:
#  - its program folder, copied as from a Windows machine (configuration
#    files with drive letters and backslashes, "DATA" spelled in capitals,
#    two names that the old file system merged), is adopted into a new home
#    with KestrAdmin adopt; the new home's services serve its logs through
#    kestrel, and the schema check and verify agree;
#  - `scripts/run.sh db` in a new run folder prints a restore command that
#    works as printed.
set -euo pipefail
repo=$1
bin="${KSL_BIN_DIR:-$repo/build/bin}"
tmp=$(mktemp -d)
source "$(dirname "$0")/free_ports.sh"

export KSL_RUN_DIR=$tmp/run KSL_SKIP_BUILD=1 KSL_PORT_BASE
KSL_PORT_BASE=$(free_port_base)
home=$KSL_RUN_DIR/home
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash "$repo/scripts/run.sh" stop >/dev/null 2>&1 || true
  KSL_RUN_DIR=$tmp/run2 bash "$repo/scripts/run.sh" stop >/dev/null 2>&1 || true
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
    --project-server "127.0.0.1:$((KSL_PORT_BASE + 2))" --user ann --user-no 1 "$@"
}
wait_port() {
  for _ in $(seq 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  fail "nothing answers on port $1"
}

bash "$repo/scripts/run.sh" >"$tmp/run.out" 2>&1 || { cat "$tmp/run.out" >&2; fail "run.sh did not start"; }
printf 'a-Secret-1\n' | admin user add ann --name "Ann Example" --admin >/dev/null
admin project create Alpha >/dev/null
admin distribute >/dev/null
head -c 50000 /dev/urandom >"$tmp/plan.bin"
printf 'the body\n' >"$tmp/body.txt"
k add Alpha/Plan >/dev/null
k post Alpha/Plan --title "Moved along" --body "$tmp/body.txt" --attach "$tmp/plan.bin" >/dev/null
admin backup "$tmp/backup" >"$tmp/backup.out" || { cat "$tmp/backup.out" >&2; fail "backup"; }

# The services stop; the database stays (the old machine's dump, loaded).
bash "$repo/scripts/run.sh" stop >/dev/null
KSL_SKIP_BUILD=1 bash "$repo/scripts/run.sh" db >/dev/null

# The old machine's folder: Windows paths, its data folder spelled DATA.
old=$tmp/copied
cp -a "$home" "$old"
mv "$old/Data" "$old/DATA"
mkdir -p "$old/Update/v0.9.50"
printf 'Version : v0.9.50\n' >"$old/Update/v0.9.50/Update_Desc.txt"
printf 'one' >"$old/Update/v0.9.50/readme.txt"
printf 'two' >"$old/Update/v0.9.50/README.TXT"
for service in main proj upgd; do
  "$bin/KestrConfig" --home "$old" "$service" 'LOGS=C:\Kestrelune\Logs\' 'DATA=C:\Kestrelune\DATA\' \
    'TEMP=C:\Kestrelune\Temp\' >/dev/null
done
new=$tmp/new
status=0
"$bin/KestrAdmin" --home "$new" adopt "$old" --dry-run >"$tmp/dry.out" || fail "adopt --dry-run: $(cat "$tmp/dry.out")"
[ ! -e "$new/Conf" ] || fail "--dry-run wrote $new/Conf"
"$bin/KestrAdmin" --home "$new" adopt "$old" >"$tmp/adopt.out" || status=$?
[ "$status" = 1 ] || fail "adopt exited $status, not 1 (the merged names): $(cat "$tmp/adopt.out")"
grep -q 'DATA: C:\\Kestrelune\\DATA\\/ -> '"$new/Data/" "$tmp/adopt.out" || fail "no rewrite of DATA: $(cat "$tmp/adopt.out")"
grep -q '"README.TXT" "readme.txt"\|"readme.txt" "README.TXT"' "$tmp/adopt.out" || fail "twins not named: $(cat "$tmp/adopt.out")"
grep -q "Schema check: the database .* has the schema" "$tmp/adopt.out" || fail "schema check: $(cat "$tmp/adopt.out")"
grep -q "Disagreements: 0" "$tmp/adopt.out" || fail "verify: $(cat "$tmp/adopt.out")"
"$bin/KestrConfig" --home "$new" proj >"$tmp/conf.out"
grep -q "$new/Data/" "$tmp/conf.out" || fail "ProjSvc.cfg: $(cat "$tmp/conf.out")"
grep -q "PORT *$((KSL_PORT_BASE + 2))" "$tmp/conf.out" || fail "the port was not kept: $(cat "$tmp/conf.out")"
[ -f "$new/Data/Users.dat" ] || fail "the distribution files were not brought in"
[ -f "$new/Update/v0.9.50/Update_Desc.txt" ] || fail "the upgrade folder was not brought in"

# The new home serves the old logs.
for exe in KestrMainSvr KestrProjSvr; do
  "$bin/$exe" -DEBUG --home "$new" >"$tmp/$exe.out" 2>&1 &
  started+=($!)
done
wait_port $((KSL_PORT_BASE + 2))
k logs Alpha/Plan >"$tmp/logs.out" || fail "kestrel logs: $(cat "$tmp/logs.out")"
grep -q "Moved along" "$tmp/logs.out" || fail "the adopted log is not listed: $(cat "$tmp/logs.out")"
mkdir "$tmp/down"
k get Alpha/Plan:1 plan.bin -o "$tmp/down" >/dev/null
cmp -s "$tmp/plan.bin" "$tmp/down/plan.bin" || fail "the adopted attachment differs"
for pid in "${started[@]}"; do kill "$pid"; done

# A restore into a new run folder, with the command run.sh db prints.
export KSL_RUN_DIR=$tmp/run2
KSL_PORT_BASE=$(free_port_base)
bash "$repo/scripts/run.sh" db >"$tmp/db.out" || fail "run.sh db: $(cat "$tmp/db.out")"
restore=$(sed -n 's/^Restore with: //p' "$tmp/db.out")
[ -n "$restore" ] || fail "run.sh db prints no restore command: $(cat "$tmp/db.out")"
${restore/BACKUP/$tmp/backup} >"$tmp/restore.out" 2>&1 || fail "the printed restore failed: $(cat "$tmp/restore.out")"
grep -q "Users.dat: restored" "$tmp/restore.out" || fail "restore: $(cat "$tmp/restore.out")"
echo "an installation was adopted from a copied folder and restored with the printed command"
