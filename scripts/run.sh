#!/usr/bin/env bash
# Sets up and runs the suite on this machine: installs what is missing,
# builds, starts a private database with the schema, and starts the main
# service stand-in, the project service, the upgrade service and the web gateway in debug mode
# with one shared program folder (run/home). The console starts too when a
# display is available.
#
#   scripts/run.sh [start] [--demo]  set up and start everything (again: restarts the
#                                     services); --demo also adds a demo user and project
#   scripts/run.sh db       start only the database (for KestrAdmin restore)
#   scripts/run.sh status   one line per part (database, services, web gateway): up or
#                           down, address, sessions and pools; exit status 1 when a
#                           part that should run does not
#   scripts/run.sh stop     stop the services and the database; exit status 1 when
#                           something of this installation still runs afterwards
#
# KSL_RUN_DIR names the run folder (default: run/ in the repository);
# KSL_PORT_BASE moves the services' ports (main +1, project +2, repository +3,
# messenger +4, upgrade +5; default 10100); KSL_SKIP_BUILD=1 starts what is
# built without installing or building first; KSL_BIN_DIR starts the programs
# of another build tree (default: build/bin).
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
# KSL_RUN_DIR moves the run folder (tests use a temporary one).
run_dir="${KSL_RUN_DIR:-$repo_root/run}"
home="$run_dir/home"
db_dir="$run_dir/db"
bin="${KSL_BIN_DIR:-$repo_root/build/bin}"
services=(KestrMainSvr KestrProjSvr KestrUpgdSvr KestrWeb)
port_base=${KSL_PORT_BASE:-10100}
main_port=$((port_base + 1))
proj_port=$((port_base + 2))
upgd_port=$((port_base + 5))
web_port=$((port_base + 80))

# A folder path as the programs may have been given it ("home/", "home",
# "./run/../run/home"), made comparable.
normal_path() { realpath -m -- "$1" 2>/dev/null || printf '%s' "$1"; }

# The --home of a process's command line ("--home DIR" or "--home=DIR").
home_of() {
  local pid=$1 prev="" arg
  while IFS= read -r -d '' arg; do
    if [ "$prev" = "--home" ]; then
      printf '%s' "$arg"
      return 0
    fi
    case "$arg" in --home=*) printf '%s' "${arg#--home=}"; return 0 ;; esac
    prev=$arg
  done <"/proc/$pid/cmdline" 2>/dev/null
  return 1
}

# True when the process is one of our programs running for this
# installation: its executable is ours and its home is ours, however it was
# started (by this script, the console, or by hand). A stored pid may belong
# to another process by now (after a reboot, or a crash).
is_ours() {
  local pid=$1 exe=$2 given
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$bin/$exe")" ] || return 1
  given=$(home_of "$pid") || return 1
  [ "$(normal_path "$given")" = "$(normal_path "$home")" ]
}

# The pids of every program of this installation that runs now.
our_pids() {
  local dir pid exe
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    exe=$(basename "$(readlink "$dir/exe" 2>/dev/null)" 2>/dev/null) || continue
    case " ${services[*]} SrvDesk " in *" $exe "*) ;; *) continue ;; esac
    if is_ours "$pid" "$exe"; then echo "$pid"; fi
  done
}

# Stops every program of the installation; false when one still runs.
stop_services() {
  local pids pid
  pids=$(our_pids)
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $pids; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  for exe in "${services[@]}" SrvDesk; do rm -f "$run_dir/$exe.pid"; done
  pids=$(our_pids)
  if [ -n "$pids" ]; then
    echo "run.sh: still running after SIGTERM: $(echo "$pids" | tr '\n' ' ')(see ps -p PID)" >&2
    return 1
  fi
}

start_db() {
  mkdir -p "$home"
  bash scripts/testdb.sh start "$db_dir"
  # shellcheck source=/dev/null
  source "$db_dir/env.sh"
}

# Every part of the installation as its configuration describes it; false
# when one that should run does not.
# The configuration files of the program folder for the private database and
# the ports of KSL_PORT_BASE. The repository and messenger services are peers
# the suite does not ship: their files are written (the console shows them)
# but they are not enabled, so status does not wait for them.
configure() {
  local dbh="127.0.0.1:$KSL_TEST_DB_PORT" offset=1 service enabled
  for service in main proj repo chat upgd; do
    enabled=true
    case "$service" in repo | chat) enabled=false ;; esac
    "$bin/KestrConfig" --home "$home" "$service" "DBH=$dbh" "DBD=$KSL_TEST_DB_NAME" \
      "DBU=$KSL_TEST_DB_USER" "DBP=$KSL_TEST_DB_PASSWORD" "PORT=$((port_base + offset))" \
      "ENABLED=$enabled" >/dev/null
    offset=$((offset + 1))
  done
  "$bin/KestrWeb" --home "$home" -CONFIG "PORT=$web_port" >/dev/null
}

status() {
  if [ ! -e "$home/Conf/ProjSvc.cfg" ]; then
    echo "run.sh: nothing is set up in $home yet; start it with: scripts/run.sh" >&2
    return 1
  fi
  "$bin/KestrMonitor" --home "$home"
}

demo=0
command=start
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    start | stop | status | db) command=$arg ;;
    *)
      echo "usage: scripts/run.sh [start [--demo]|db|status|stop]" >&2
      exit 2
      ;;
  esac
done

case "$command" in
  stop)
    status=0
    stop_services || status=1
    bash scripts/testdb.sh stop "$db_dir" || status=1
    exit "$status"
    ;;
  status)
    status_code=0
    status || status_code=1
    exit "$status_code"
    ;;
  db)
    start_db
    # A restore reads the database settings from the program folder.
    configure
    echo "The database runs (127.0.0.1:$KSL_TEST_DB_PORT); the services do not."
    echo "Restore with: $bin/KestrAdmin --home $home restore BACKUP"
    exit 0
    ;;
  start) ;;
esac

if [ "${KSL_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j"$(nproc)"
fi

start_db
configure

# The services find each other through the server table.
mariadb --socket="$KSL_TEST_DB_SOCKET" -uroot "$KSL_TEST_DB_NAME" <<SQL
delete from tblSvrConf where No in (1, 2);
insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values
  (1, 0, '127.0.0.1', $main_port, now()),
  (2, 1, '127.0.0.1', $proj_port, now());
SQL

stop_services || {
  echo "run.sh: the services above did not stop; not starting a second set" >&2
  exit 1
}
for exe in "${services[@]}"; do
  nohup "$bin/$exe" -DEBUG --home "$home" >"$run_dir/$exe.out" 2>&1 &
  echo $! >"$run_dir/$exe.pid"
done

# Wait until every port answers (the project service opens its port once the
# database answers).
# A service that is not there after a minute is named with what it printed,
# instead of leaving the first client to find a refused connection.
silent=0
for pair in "KestrMainSvr:$main_port" "KestrProjSvr:$proj_port" "KestrUpgdSvr:$upgd_port" "KestrWeb:$web_port"; do
  exe=${pair%%:*}
  port=${pair##*:}
  answered=0
  for _ in $(seq 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      answered=1
      break
    fi
    kill -0 "$(cat "$run_dir/$exe.pid")" 2>/dev/null || break
    sleep 0.2
  done
  if ((!answered)); then
    silent=1
    echo "run.sh: $exe does not answer on 127.0.0.1:$port; its output ($run_dir/$exe.out):" >&2
    tail -n 20 "$run_dir/$exe.out" >&2 || true
    echo "run.sh: its log is in $home/Logs/" >&2
  fi
done
status || silent=1
if ((silent)); then
  echo "run.sh: not every service started; stop the rest with: scripts/run.sh stop" >&2
  exit 1
fi

if ((demo)); then
  # A demo user (an administrator, so it owns the demo project) with a
  # password made for this installation, shown once.
  if ! "$bin/KestrAdmin" --home "$home" user list --json | grep -q '"id":"demo"'; then
    password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
    printf '%s\n' "$password" | "$bin/KestrAdmin" --home "$home" user add demo --name "Demo User" --admin
    echo "The demo user's password: $password"
  fi
  if ! "$bin/KestrAdmin" --home "$home" project list --json | grep -q '"name":"Demo"'; then
    "$bin/KestrAdmin" --home "$home" project create Demo --owner demo
  fi
  "$bin/KestrAdmin" --home "$home" distribute
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/SrvDesk" ]; then
  nohup "$bin/SrvDesk" --home "$home" >"$run_dir/SrvDesk.out" 2>&1 &
  echo $! >"$run_dir/SrvDesk.pid"
fi

cat <<MSG

The suite runs with its program folder in $home
  logs:      $home/Logs/
  database:  127.0.0.1:$KSL_TEST_DB_PORT (user $KSL_TEST_DB_USER), socket $KSL_TEST_DB_SOCKET
  services:  main $main_port, project $proj_port, upgrade $upgd_port
  web:       http://127.0.0.1:$web_port/ (sign in as a user of tblUser)
  console:   $bin/SrvDesk --home $home
Stop everything with: scripts/run.sh stop
MSG
