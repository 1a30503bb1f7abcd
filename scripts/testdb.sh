#!/usr/bin/env bash
# A private MariaDB server for the tests and the local run, kept entirely in one folder.
#
#   scripts/testdb.sh start DIR   start it (creating DIR/data on first use); no-op when it runs
#   scripts/testdb.sh stop DIR    shut it down; no-op when it does not run
#   scripts/testdb.sh env DIR     print DIR/env.sh (the KSL_TEST_DB_* settings of the running server)
#
# The server listens on 127.0.0.1 at a port chosen when DIR is first used and kept for later
# starts (so settings that name it stay right; a new one is chosen, with a warning, only when
# another program holds it), and on its own unix socket; it holds the account kestrel/kofu (all privileges: suites create their own
# databases) and the database kestrelune_demo with sql/schema.sql loaded. The demo database
# is loaded again when sql/schema.sql changed since it was last loaded.
set -euo pipefail

readonly kDbUser=kestrel
readonly kDbPassword=kofu
readonly kDbName=kestrelune_demo
readonly kStartTimeout=60
readonly kStopTimeout=60

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}

die() {
  echo "testdb: $*" >&2
  exit 1
}

(($# == 2)) || usage
command=$1
dir_arg=$2

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
schema="$(dirname "$script_dir")/sql/schema.sql"

if [[ "$command" == start ]]; then
  mkdir -p "$dir_arg"
fi
if [[ -d "$dir_arg" ]]; then
  dir=$(cd "$dir_arg" && pwd)
else
  dir=$dir_arg
fi

cnf="$dir/my.cnf"
data="$dir/data"
pid_file="$dir/mysqld.pid"
err_log="$dir/mysqld.err"
env_file="$dir/env.sh"
schema_sum_file="$dir/schema.cksum"

# A unix socket path is limited to about 107 bytes; a deep DIR gets a socket in the temp folder.
socket="$dir/mysqld.sock"
if ((${#socket} > 100)); then
  socket="${TMPDIR:-/tmp}/ksl-testdb-$(printf '%s' "$dir" | cksum | cut -d' ' -f1).sock"
fi

root_client=(--no-defaults --protocol=socket "--socket=$socket" --user=root)

# Prints the pid of the server of this folder when it runs, nothing otherwise. Only a process
# started with this folder's option file counts, so a reused pid is never taken for ours.
server_pid() {
  [[ -f "$pid_file" ]] || return 0
  local pid
  pid=$(tr -dc '0-9' <"$pid_file" 2>/dev/null || true)
  [[ -n "$pid" && -r "/proc/$pid/cmdline" ]] || return 0
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "--defaults-file=$cnf"; then
    echo "$pid"
  fi
}

answers() {
  mariadb-admin "${root_client[@]}" --connect-timeout=2 ping >/dev/null 2>&1
}

# Only a listener holds a port: the closed connections of a server just
# stopped linger in TIME_WAIT on it, and the server binds past them.
port_in_use() {
  local port=$1
  if command -v ss >/dev/null 2>&1; then
    [[ -n "$(ss -Htln "sport = :$port" 2>/dev/null)" ]] && return 0
  fi
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
  return 1
}

# Below the kernel's ephemeral range, so outgoing connections do not take it meanwhile.
pick_port() {
  local port i
  for ((i = 0; i < 200; i++)); do
    port=$((20000 + RANDOM % 12000))
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

write_cnf() {
  local port=$1
  {
    echo "[mysqld]"
    echo "datadir=$data"
    echo "socket=$socket"
    echo "pid-file=$pid_file"
    echo "log-error=$err_log"
    echo "port=$port"
    echo "bind-address=127.0.0.1"
    if ((EUID == 0)); then
      echo "user=root"
    fi
    echo "lower_case_table_names=1"
    echo "character-set-server=latin1"
    echo "collation-server=latin1_swedish_ci"
    echo "skip-log-bin"
    echo "skip-name-resolve"
    echo "innodb_flush_log_at_trx_commit=2"
    echo "innodb_doublewrite=0"
    echo "innodb_buffer_pool_size=64M"
    echo "innodb_log_file_size=32M"
    # Containers often refuse asynchronous I/O set-up; plain I/O is enough for tests.
    echo "innodb_use_native_aio=0"
    echo "performance_schema=OFF"
    echo "max_connections=400"
    echo "max_allowed_packet=64M"
  } >"$cnf"
}

cnf_port() {
  sed -n 's/^port=//p' "$cnf" 2>/dev/null | head -n 1
}

print_log_tail() {
  if [[ -f "$err_log" ]]; then
    echo "---- last lines of $err_log ----" >&2
    tail -n 30 "$err_log" >&2
    echo "----" >&2
  fi
}

install_data() {
  # A folder left by an interrupted installation is made again from scratch.
  if [[ -d "$data" && ! -f "$data/.ksl-installed" ]]; then
    rm -rf -- "$data"
  fi
  [[ -d "$data" ]] && return 0
  echo "testdb: creating data folder $data"
  local install_args=("--defaults-file=$cnf" --auth-root-authentication-method=normal --skip-test-db
    --skip-name-resolve)
  if ((EUID == 0)); then
    install_args+=(--user=root)
  fi
  if ! mariadb-install-db "${install_args[@]}" >"$dir/install.log" 2>&1; then
    echo "testdb: mariadb-install-db failed" >&2
    tail -n 30 "$dir/install.log" >&2
    rm -rf -- "$data"
    exit 1
  fi
  touch "$data/.ksl-installed"
}

# Starts the server once; returns 0 when it answers, 3 when its port was taken meanwhile,
# exits on any other failure.
launch() {
  local log_offset=0
  [[ -f "$err_log" ]] && log_offset=$(stat -c %s "$err_log")
  rm -f "$pid_file"
  [[ -S "$socket" ]] && rm -f "$socket"
  # Outlives this script (the local run keeps it); stop DIR ends it.
  nohup mariadbd "--defaults-file=$cnf" >>"$dir/mysqld.out" 2>&1 </dev/null &
  local child=$!
  local waited=0
  while ! answers; do
    if ! kill -0 "$child" 2>/dev/null; then
      if [[ -f "$err_log" ]] && tail -c +"$((log_offset + 1))" "$err_log" | grep -q "Address already in use"; then
        return 3
      fi
      echo "testdb: the server stopped during start-up" >&2
      print_log_tail
      exit 1
    fi
    if ((waited >= kStartTimeout * 2)); then
      echo "testdb: the server did not answer within ${kStartTimeout} s" >&2
      print_log_tail
      kill -TERM "$child" 2>/dev/null || true
      exit 1
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  return 0
}

setup_accounts() {
  # The installer also names root by the host name, which a server without name
  # resolution only warns about at every start.
  local host_name
  host_name=$(uname -n | tr -dc 'A-Za-z0-9._-')
  mariadb "${root_client[@]}" <<SQL
DROP USER IF EXISTS 'root'@'$host_name';
CREATE USER IF NOT EXISTS '$kDbUser'@'localhost' IDENTIFIED BY '$kDbPassword';
CREATE USER IF NOT EXISTS '$kDbUser'@'127.0.0.1' IDENTIFIED BY '$kDbPassword';
ALTER USER '$kDbUser'@'localhost' IDENTIFIED BY '$kDbPassword';
ALTER USER '$kDbUser'@'127.0.0.1' IDENTIFIED BY '$kDbPassword';
GRANT ALL PRIVILEGES ON *.* TO '$kDbUser'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO '$kDbUser'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
}

load_demo_database() {
  local port=$1
  local sum
  sum=$(cksum <"$schema")
  local exists
  exists=$(mariadb "${root_client[@]}" -N -e \
    "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='$kDbName'")
  if [[ "$exists" == 1 && -f "$schema_sum_file" && "$(cat "$schema_sum_file")" == "$sum" ]]; then
    return 0
  fi
  echo "testdb: loading $schema into $kDbName"
  rm -f "$schema_sum_file"
  mariadb "${root_client[@]}" -e "DROP DATABASE IF EXISTS $kDbName;
    CREATE DATABASE $kDbName CHARACTER SET latin1 COLLATE latin1_swedish_ci;"
  # Loaded through the test account over TCP, which proves both work.
  if ! MYSQL_PWD=$kDbPassword mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$port" \
    -u "$kDbUser" "$kDbName" <"$schema"; then
    echo "testdb: $schema does not load" >&2
    mariadb "${root_client[@]}" -e "DROP DATABASE IF EXISTS $kDbName" || true
    return 1
  fi
  echo "$sum" >"$schema_sum_file"
}

write_env() {
  local port=$1
  local tmp="$env_file.tmp"
  {
    printf 'export KSL_TEST_DB_HOST=127.0.0.1\n'
    printf 'export KSL_TEST_DB_PORT=%q\n' "$port"
    printf 'export KSL_TEST_DB_SOCKET=%q\n' "$socket"
    printf 'export KSL_TEST_DB_USER=%q\n' "$kDbUser"
    printf 'export KSL_TEST_DB_PASSWORD=%q\n' "$kDbPassword"
    printf 'export KSL_TEST_DB_NAME=%q\n' "$kDbName"
    printf 'export KSL_SCHEMA=%q\n' "$schema"
  } >"$tmp"
  mv -f "$tmp" "$env_file"
}

stop_server() {
  local pid
  pid=$(server_pid)
  if [[ -z "$pid" ]]; then
    rm -f "$pid_file" "$env_file"
    [[ -S "$socket" ]] && rm -f "$socket"
    echo "testdb: not running ($dir)"
    return 0
  fi
  mariadb-admin "${root_client[@]}" --connect-timeout=5 shutdown >/dev/null 2>&1 || true
  local waited=0
  while [[ -d "/proc/$pid" ]] && ((waited < kStopTimeout * 2)); do
    sleep 0.5
    waited=$((waited + 1))
  done
  if [[ -d "/proc/$pid" ]]; then
    echo "testdb: server $pid did not shut down; terminating it" >&2
    kill -TERM "$pid" 2>/dev/null || true
    waited=0
    while [[ -d "/proc/$pid" ]] && ((waited < 60)); do
      sleep 0.5
      waited=$((waited + 1))
    done
    if [[ -d "/proc/$pid" ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$pid_file" "$env_file"
  [[ -S "$socket" ]] && rm -f "$socket"
  echo "testdb: stopped ($dir)"
}

start_server() {
  [[ -f "$schema" ]] || die "schema file $schema is missing"
  command -v mariadbd >/dev/null 2>&1 || die "mariadbd not found (run scripts/deps.sh)"

  if [[ -n "$(server_pid)" ]]; then
    answers || die "a server runs in $dir but does not answer on $socket"
    local port
    port=$(cnf_port)
    [[ -f "$env_file" ]] || write_env "$port"
    echo "testdb: already running on 127.0.0.1:$port ($dir)"
    return 0
  fi

  local attempt port status kept
  kept=$(cnf_port || true)
  for attempt in 1 2 3; do
    if [[ -n "$kept" ]] && ! port_in_use "$kept"; then
      port=$kept
    else
      port=$(pick_port) || die "no free loopback port found"
      if [[ -n "$kept" ]]; then
        echo "testdb: port $kept of $dir is taken by another program; moving to $port (update DBH)" >&2
      fi
    fi
    kept=""
    write_cnf "$port"
    install_data
    status=0
    launch || status=$?
    if ((status == 0)); then
      break
    fi
    echo "testdb: port $port was taken meanwhile; trying another" >&2
    if ((attempt == 3)); then
      print_log_tail
      die "the server could not bind a port"
    fi
  done

  if ! setup_accounts || ! load_demo_database "$port"; then
    echo "testdb: set-up failed; stopping the server" >&2
    stop_server >&2
    exit 1
  fi
  write_env "$port"
  echo "testdb: running on 127.0.0.1:$port, socket $socket ($dir)"
}

case "$command" in
  start) start_server ;;
  stop)
    if [[ -d "$dir" ]]; then
      stop_server
    else
      echo "testdb: not running ($dir)"
    fi
    ;;
  env)
    [[ -f "$env_file" ]] || die "no running server in $dir (run: $0 start $dir_arg)"
    cat "$env_file"
    ;;
  *) usage ;;
esac
