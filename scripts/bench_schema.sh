#!/usr/bin/env bash
# How long KestrAdmin's schema check and schema upgrade take on a large
# installation of an older schema: starts a private MariaDB server in its own
# folder, loads sql/schema.sql, turns it into the older forms (the unique keys
# where the primary keys now are, tables without their Id, no LastTaskNo, the
# log list's old keys), fills it (100,000 containers and 1,000,000 logs by
# default, with read marks, change rows and deletion records), then times a
# check, a dry run, the upgrade, a second upgrade (nothing to do) and a last
# check. Prints the figures and stops the server.
#
#   scripts/bench_schema.sh [--containers N] [--logs N]
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
containers=100000
logs=1000000
while (($#)); do
  case "$1" in
    --containers) containers=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    *) echo "usage: scripts/bench_schema.sh [--containers N] [--logs N]" >&2; exit 2 ;;
  esac
done
projects=100
per_project=$((containers / projects))
per_container=$((logs / containers))

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target KestrAdmin KestrConfig >/dev/null

db_dir="$repo_root/build/benchdb"
home=$(mktemp -d)
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null || true; rm -rf "$home"' EXIT
bash scripts/testdb.sh start "$db_dir" >/dev/null
# shellcheck source=/dev/null
source "$db_dir/env.sh"
sql() { mariadb --socket="$KSL_TEST_DB_SOCKET" -uroot "$KSL_TEST_DB_NAME" "$@"; }
seconds() { awk "BEGIN { printf \"%.1f\", ($(date +%s%N) - $1) / 1e9 }"; }

start=$(date +%s%N)
sql <<SQL
alter table tblProject drop column LastTaskNo;
alter table tblTaskChangeLog drop primary key, add unique key ixChangeItem (PrjNo, TaskNo);
alter table tblUserReadLog drop primary key, add unique key ixReadUser (UserNo, ReadType, PrjNo, TaskNo, LogNo);
alter table tblDeletedTaskLog drop column Id;
alter table tblPrjUsers drop column Id;
alter table tblRepoUsers drop column Id;
alter table tblUserMemo drop column Id;
alter table tblTaskLog drop index ixLogAuthor, drop index ixLogThread,
  add key ixLogThread (PrjNo, TaskNo, Manifest, ref_num, ans_num);
insert into tblProject (No, PNo, Name, ProjSvrNo, LogDate, FormulaFields)
  select seq, seq, concat('Project ', seq), 1, now(), '' from seq_1_to_$projects;
insert into tblTask (PrjNo, No, Name, TreeParent, TreeOrder, TreeParentNos, LogDate, LogCount, FormulaFields)
  select p.seq, t.seq, concat('Task ', t.seq), 0, t.seq, '0|', now(), $per_container, ''
  from seq_1_to_$projects p, seq_1_to_$per_project t;
insert into tblTaskChangeLog (PrjNo, TaskNo, TaskName, ChangeDate) select PrjNo, No, Name, now() from tblTask;
insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType)
  select 1 + No % 20, PrjNo, No, 0, now(), 'T' from tblTask;
insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType)
  select PrjNo, PrjNo, No, 1, now(), 'L' from tblTask;
SQL
# In slices: one statement of a million rows would hold a huge transaction.
for ((from = 0; from < logs; from += 100000)); do
  to=$((from + 100000 < logs ? from + 100000 - 1 : logs - 1))
  sql -e "insert into tblTaskLog (PrjNo, TaskNo, No, UserNo, UserID, Title, Cdate, LastUp, Size, ref_num, ans_num,
      Content, Manifest)
    select 1 + (s.seq div $per_container) % $projects, (s.seq div $per_container) div $projects + 1,
      s.seq % $per_container + 1, s.seq % 40 + 1, concat('user', s.seq % 40 + 1), concat('Log ', s.seq), now(), now(),
      100, s.seq % $per_container + 1, 0, 'A few words of the log body, as users write them.', 0
    from seq_${from}_to_${to} s"
done
sql -e "analyze table tblTask, tblTaskLog, tblUserReadLog, tblTaskChangeLog, tblDeletedTaskLog" >/dev/null
echo "generated $containers containers and $logs logs in an older schema in $(seconds "$start") s"

build/bin/KestrConfig --home "$home" proj "DBH=127.0.0.1:$KSL_TEST_DB_PORT" "DBD=$KSL_TEST_DB_NAME" \
  "DBU=$KSL_TEST_DB_USER" "DBP=$KSL_TEST_DB_PASSWORD" >/dev/null
run() {
  local what=$1 begin status=0
  shift
  begin=$(date +%s%N)
  build/bin/KestrAdmin --home "$home" "$@" >"$home/out" 2>&1 || status=$?
  printf '%-28s %8s s  (exit %d)\n' "$what" "$(seconds "$begin")" "$status"
  sed 's/^/    /' "$home/out"
}
run "schema check" schema check
run "schema upgrade --dry-run" schema upgrade --dry-run
run "schema upgrade" schema upgrade
run "schema upgrade (again)" schema upgrade
run "schema check (after)" schema check
