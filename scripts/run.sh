#!/usr/bin/env bash
# Sets up and runs the suite on this machine: installs what is missing,
# builds, starts a private database with the schema, and starts the main
# service stand-in, the project service, the upgrade service and the web gateway in debug mode
# with one shared program folder (run/home). The console starts too when a
# display is available.
#
#   scripts/run.sh          set up and start everything (again: restarts the services)
#   scripts/run.sh status   ask the running services for their sessions and pools
#   scripts/run.sh stop     stop the services and the database
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
# KSL_RUN_DIR moves the run folder (tests use a temporary one).
run_dir="${KSL_RUN_DIR:-$repo_root/run}"
home="$run_dir/home"
db_dir="$run_dir/db"
bin="$repo_root/build/bin"
services=(KestrMainSvr KestrProjSvr KestrUpgdSvr KestrWeb)

# True when the process is the program started from this run folder: a stored
# pid may belong to another process by now (after a reboot, or a crash).
is_ours() {
  local pid=$1 exe=$2
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$bin/$exe")" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$home"
}

stop_services() {
  for exe in "${services[@]}" SrvDesk; do
    local pid_file="$run_dir/$exe.pid"
    [ -f "$pid_file" ] || continue
    local pid
    pid=$(cat "$pid_file")
    if is_ours "$pid" "$exe"; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$pid_file"
  done
}

status() {
  for port in 10101 10102; do
    echo "== 127.0.0.1:$port"
    "$bin/KestrMonitor" 127.0.0.1 "$port" || true
  done
  # The upgrade service keeps no database pool: it answers the sessions list only.
  echo "== 127.0.0.1:10105"
  "$bin/KestrMonitor" 127.0.0.1 10105 connections || true
}

case "${1:-start}" in
  stop)
    stop_services
    bash scripts/testdb.sh stop "$db_dir" || true
    exit 0
    ;;
  status)
    status
    exit 0
    ;;
  start) ;;
  *)
    echo "usage: scripts/run.sh [start|status|stop]" >&2
    exit 2
    ;;
esac

bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p "$home"
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
dbh="127.0.0.1:$KSL_TEST_DB_PORT"
for service in main proj repo chat upgd; do
  "$bin/KestrConfig" --home "$home" "$service" "DBH=$dbh" "DBD=$KSL_TEST_DB_NAME" \
    "DBU=$KSL_TEST_DB_USER" "DBP=$KSL_TEST_DB_PASSWORD"
done

# The services find each other through the server table.
mariadb --socket="$KSL_TEST_DB_SOCKET" -uroot "$KSL_TEST_DB_NAME" <<'SQL'
delete from tblSvrConf where No in (1, 2);
insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values
  (1, 0, '127.0.0.1', 10101, now()),
  (2, 1, '127.0.0.1', 10102, now());
SQL

stop_services
for exe in "${services[@]}"; do
  nohup "$bin/$exe" -DEBUG --home "$home" >"$run_dir/$exe.out" 2>&1 &
  echo $! >"$run_dir/$exe.pid"
done

# Wait until every port answers (the project service opens its port once the
# database answers).
for port in 10101 10102 10105 10180; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.2
  done
done
status

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/SrvDesk" ]; then
  nohup "$bin/SrvDesk" --home "$home" >"$run_dir/SrvDesk.out" 2>&1 &
  echo $! >"$run_dir/SrvDesk.pid"
fi

cat <<MSG

The suite runs with its program folder in $home
  logs:      $home/Logs/
  database:  127.0.0.1:$KSL_TEST_DB_PORT (user $KSL_TEST_DB_USER), socket $KSL_TEST_DB_SOCKET
  services:  main 10101, project 10102, upgrade 10105
  web:       http://127.0.0.1:10180/ (sign in as a user of tblUser)
  console:   $bin/SrvDesk --home $home
Stop everything with: scripts/run.sh stop
MSG
