#!/usr/bin/env bash
# Times KestrAdmin backup on an installation of 100,000 log rows with 1 GiB of
# attachments next to a plain copy (cp -a) of the same log store, in one run,
# then times verify of the backup and the installation.
#
#   scripts/bench_backup.sh [WORK_DIR]
#
# WORK_DIR (default: a new folder under the temp folder) receives a private
# MariaDB, the installation and the backup; it is removed at the end unless
# KEEP=1. LOGS and MIB change the size (defaults 100000 and 1024). Needs a
# build in build/ (KestrAdmin, KestrConfig).
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$script_dir")
bin="$repo/build/bin"
logs=${LOGS:-100000}
mib=${MIB:-1024}
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/ksl_bench_backup_XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)

for tool in KestrAdmin KestrConfig; do
  [[ -x "$bin/$tool" ]] || { echo "bench_backup: build $tool first (cmake --build build)" >&2; exit 1; }
done

cleanup() {
  bash "$script_dir/testdb.sh" stop "$work/db" >/dev/null 2>&1 || true
  if [[ "${KEEP:-0}" != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

bash "$script_dir/testdb.sh" start "$work/db" >/dev/null
# shellcheck disable=SC1091
source "$work/db/env.sh"
client=(mariadb --no-defaults "--socket=$KSL_TEST_DB_SOCKET" "--user=$KSL_TEST_DB_USER"
        "--password=$KSL_TEST_DB_PASSWORD" --default-character-set=latin1)
db=ksl_bench_backup
"${client[@]}" -e "drop database if exists $db; create database $db character set latin1"
"${client[@]}" "$db" <"$repo/sql/schema.sql"

home="$work/home"
"$bin/KestrConfig" --home "$home" proj "DBH=$KSL_TEST_DB_SOCKET" "DBU=$KSL_TEST_DB_USER" \
  "DBP=$KSL_TEST_DB_PASSWORD" "DBD=$db" >/dev/null

echo "Generating $logs logs with $mib MiB of attachments ..."
python3 - "$home/Data/Container_Logs" "$work/rows.sql" "$logs" "$mib" <<'EOF'
import os, struct, sys
root, sql_path, logs, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
group, per_container = 3, 1000
containers = (logs + per_container - 1) // per_container
attachment = max(1, mib * 1024 * 1024 // logs)

def number_file(path, value):
    with open(path, "wb") as f:
        f.write(bytes([0x04]) + struct.pack("<i", value))

def body(text):
    data = text.encode()
    return (bytes([0x24, 3]) + b"VER" + struct.pack("<i", 101) +
            bytes([0x31, 4]) + b"DATA" + struct.pack("<I", len(data)) + data)

with open(sql_path, "w") as sql:
    sql.write(f"insert into tblProject (No,PNo,Name) values ({group},{group},'Bench');\n")
    os.makedirs(f"{root}/{group}", exist_ok=True)
    number_file(f"{root}/{group}/MaxNo.dat", containers)
    n = 0
    for c in range(1, containers + 1):
        sql.write(f"insert into tblTask (PrjNo,No,Name,TreeParentNos,LogDate) values ({group},{c},'C{c}','0|',now() - interval 1 day);\n")
        count = min(per_container, logs - n)
        rows = []
        for l in range(1, count + 1):
            title = f"log {c}/{l}"
            rows.append(f"({group},{c},{l},'{title}','text of {title}',{len(body(title)) + attachment},now() - interval 1 day,now() - interval 1 day)")
            d = f"{root}/{group}/{c}/{l}"
            os.makedirs(f"{d}/files")
            with open(f"{d}/logs_body.dat", "wb") as f:
                f.write(body(title))
            with open(f"{d}/files/a.bin", "wb") as f:
                f.write((title.encode() * (attachment // len(title) + 1))[:attachment])
        number_file(f"{root}/{group}/{c}/MaxNo.dat", count)
        sql.write("insert into tblTaskLog (PrjNo,TaskNo,No,Title,Content,Size,Cdate,LastUp) values " + ",".join(rows) + ";\n")
        n += count
EOF
"${client[@]}" "$db" <"$work/rows.sql"
sync

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
size=$(du -sb "$home/Data/Container_Logs" | cut -f1)

start=$(seconds)
cp -a "$home/Data/Container_Logs" "$work/plain_copy"
sync
copy_s=$(elapsed "$start" "$(seconds)")
rm -rf "$work/plain_copy"
sync

start=$(seconds)
"$bin/KestrAdmin" --home "$home" backup "$work/backup" | tee "$work/backup.out"
sync
backup_s=$(elapsed "$start" "$(seconds)")

start=$(seconds)
"$bin/KestrAdmin" --home "$home" verify "$work/backup" | head -2
verify_backup_s=$(elapsed "$start" "$(seconds)")

start=$(seconds)
"$bin/KestrAdmin" --home "$home" verify | head -2
verify_s=$(elapsed "$start" "$(seconds)")

held=$(sed -n 's/^Writers were held for \([0-9.]*\) s.*/\1/p' "$work/backup.out")
echo
echo "log store: $logs logs, $((size / 1024 / 1024)) MiB (same file system as the backup)"
printf '%-44s %8s s\n' "plain copy of the log store (cp -a)" "$copy_s" \
  "KestrAdmin backup (dump, links, checksums)" "$backup_s" \
  "  of which writers were held" "$held" \
  "KestrAdmin verify of the backup" "$verify_backup_s" \
  "KestrAdmin verify of the installation" "$verify_s"
