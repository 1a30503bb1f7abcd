#!/usr/bin/env bash
# A private MariaDB server for the tests and the local run, kept entirely in one folder.
#
#   scripts/testdb.sh start DIR   start it (creating DIR/data on first use); no-op when it runs
#   scripts/testdb.sh stop DIR    shut it down; no-op when it does not run
#   scripts/testdb.sh env DIR     print DIR/env.sh (the KSL_TEST_DB_* settings of the running server)
#   scripts/testdb.sh cluster start DIR N          N cluster nodes in DIR/node1..N (node1 starts it)
#   scripts/testdb.sh cluster stop DIR             stop every node
#   scripts/testdb.sh cluster kill DIR NODE        SIGKILL one node, as a machine that fails
#   scripts/testdb.sh cluster start-node DIR NODE  start one node again; it rejoins the others
#
# A cluster writes DIR/env.sh as a single server does (node1's address) plus
# KSL_TEST_CLUSTER_HOSTS, the "host:port,..." list of every node.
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
  echo "       $0 cluster start DIR N | cluster stop DIR | cluster kill DIR NODE | cluster start-node DIR NODE" >&2
  exit 2
}

die() {
  echo "testdb: $*" >&2
  exit 1
}

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
schema="$(dirname "$script_dir")/sql/schema.sql"

# Points the functions below at the server kept in one folder.
use_dir() {
  dir=$1
  cnf="$dir/my.cnf"
  data="$dir/data"
  pid_file="$dir/mysqld.pid"
  err_log="$dir/mysqld.err"
  # Servers set up at the same time name their temporary tables alike: a
  # shared temp folder made mariadb-install-db fail now and then.
  tmp_dir="$dir/tmp"
  env_file="$dir/env.sh"
  schema_sum_file="$dir/schema.cksum"
  # A unix socket path is limited to about 107 bytes; a deep DIR gets a socket in the temp folder.
  socket="$dir/mysqld.sock"
  if ((${#socket} > 100)); then
    socket="${TMPDIR:-/tmp}/ksl-testdb-$(printf '%s' "$dir" | cksum | cut -d' ' -f1).sock"
  fi
  root_client=(--no-defaults --protocol=socket "--socket=$socket" --user=root)
}

# Extra options of the next launch (a cluster node's start position).
launch_args=()
# Options a cluster node adds to its option file.
node_options=()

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
  mkdir -p "$tmp_dir"
  {
    echo "[mysqld]"
    echo "datadir=$data"
    echo "socket=$socket"
    echo "pid-file=$pid_file"
    echo "log-error=$err_log"
    echo "tmpdir=$tmp_dir"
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
    local option
    for option in "${node_options[@]}"; do
      echo "$option"
    done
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
  nohup mariadbd "--defaults-file=$cnf" "${launch_args[@]}" >>"$dir/mysqld.out" 2>&1 </dev/null &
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

# ------------------------------------------------------------------ cluster
# N nodes of a synchronous multi-master cluster on the loopback, one folder each
# (DIR/node1 ...). Node i listens for SQL on base+4(i-1) and for the cluster's own
# traffic on the next three ports (group communication, incremental and full state
# transfer), all below the ephemeral range: a port there may be taken by an
# outgoing connection at any moment.

readonly kGaleraProvider=/usr/lib/galera/libgalera_smm.so
readonly kSyncTimeout=120

node_dir() { echo "$cluster_dir/node$1"; }
node_port() { echo $((base_port + 4 * ($1 - 1))); }

read_cluster() {
  [[ -f "$cluster_dir/cluster.conf" ]] || die "no cluster in $cluster_dir (run: $0 cluster start DIR N)"
  # shellcheck disable=SC1091
  source "$cluster_dir/cluster.conf"
}

pick_base_port() {
  local base i p free
  for ((i = 0; i < 200; i++)); do
    base=$((20000 + RANDOM % (32000 - 20000 - 4 * nodes)))
    free=1
    for ((p = base; p < base + 4 * nodes; p++)); do
      if port_in_use "$p"; then
        free=0
        break
      fi
    done
    if ((free)); then
      echo "$base"
      return 0
    fi
  done
  return 1
}

# Sets the globals of node i and writes its option file.
prepare_node() {
  local i=$1 n port gcomm peers=""
  use_dir "$(node_dir "$i")"
  mkdir -p "$dir"
  for ((n = 1; n <= nodes; n++)); do
    peers+="${peers:+,}127.0.0.1:$(($(node_port "$n") + 1))"
  done
  port=$(node_port "$i")
  gcomm=$((port + 1))
  node_options=(
    "wsrep_on=ON"
    "wsrep_provider=$kGaleraProvider"
    "wsrep_cluster_name=ksl_test"
    "wsrep_cluster_address=gcomm://$peers"
    "wsrep_node_name=node$i"
    "wsrep_node_address=127.0.0.1:$gcomm"
    "wsrep_provider_options=gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$((port + 2));gcache.size=64M"
    "wsrep_sst_receive_address=127.0.0.1:$((port + 3))"
    # Streams through socat as the server's own user (rsync's daemon, started by
    # root, turns into a user that cannot write the data folder).
    "wsrep_sst_method=mariabackup"
    "wsrep_sst_auth=root:"
    # A read right after a commit on another node sees it.
    "wsrep_sync_wait=1"
    "binlog_format=ROW"
    "default_storage_engine=InnoDB"
    "innodb_autoinc_lock_mode=2"
  )
  write_cnf "$port"
}

node_state() {
  mariadb "${root_client[@]}" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2
}

wait_synced() {
  local waited=0
  until [[ "$(node_state)" == Synced ]]; do
    if ((waited >= kSyncTimeout * 2)); then
      print_log_tail
      die "node in $dir did not reach the synced state within ${kSyncTimeout} s"
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
}

# Starts node i: the first of a new cluster bootstraps it; a node that ran before
# rejoins from the position it recovers from its own data, so it needs only the
# changes it missed instead of a full copy.
start_node() {
  local i=$1 bootstrap=$2 position status
  prepare_node "$i"
  if [[ -n "$(server_pid)" ]]; then
    echo "testdb: node$i already running on 127.0.0.1:$(node_port "$i")"
    return 0
  fi
  launch_args=()
  if [[ -f "$data/.ksl-installed" && -f "$data/grastate.dat" ]]; then
    local log_offset=0
    [[ -f "$err_log" ]] && log_offset=$(stat -c %s "$err_log")
    mariadbd "--defaults-file=$cnf" --wsrep-recover >>"$dir/mysqld.out" 2>&1 </dev/null || true
    position=$(tail -c +"$((log_offset + 1))" "$err_log" |
      sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' | tail -n 1)
    if [[ -n "$position" ]]; then
      launch_args+=("--wsrep_start_position=$position")
    fi
  else
    install_data
  fi
  if ((bootstrap)); then
    if [[ -f "$data/grastate.dat" ]]; then
      sed -i 's/^safe_to_bootstrap:.*/safe_to_bootstrap: 1/' "$data/grastate.dat"
    fi
    launch_args+=(--wsrep-new-cluster)
  fi
  status=0
  launch || status=$?
  launch_args=()
  ((status == 0)) || die "node$i could not bind its port $(node_port "$i")"
  wait_synced
  echo "testdb: node$i running on 127.0.0.1:$(node_port "$i")${position:+ (from $position)}"
}

write_cluster_env() {
  local hosts="" n
  for ((n = 1; n <= nodes; n++)); do
    hosts+="${hosts:+,}127.0.0.1:$(node_port "$n")"
  done
  use_dir "$(node_dir 1)"
  {
    printf 'export KSL_TEST_DB_HOST=127.0.0.1\n'
    printf 'export KSL_TEST_DB_PORT=%q\n' "$(node_port 1)"
    printf 'export KSL_TEST_DB_SOCKET=%q\n' "$socket"
    printf 'export KSL_TEST_DB_USER=%q\n' "$kDbUser"
    printf 'export KSL_TEST_DB_PASSWORD=%q\n' "$kDbPassword"
    printf 'export KSL_TEST_DB_NAME=%q\n' "$kDbName"
    printf 'export KSL_SCHEMA=%q\n' "$schema"
    printf 'export KSL_TEST_CLUSTER_DIR=%q\n' "$cluster_dir"
    # Loopback addresses, ports and commas only: no quoting needed (%q would escape the commas).
    printf 'export KSL_TEST_CLUSTER_HOSTS=%s\n' "$hosts"
  } >"$cluster_dir/env.sh"
}

any_node_running() {
  local n
  for ((n = 1; n <= nodes; n++)); do
    use_dir "$(node_dir "$n")"
    [[ -n "$(server_pid)" ]] && return 0
  done
  return 1
}

cluster_start() {
  command -v mariadbd >/dev/null 2>&1 || die "mariadbd not found (run scripts/deps.sh)"
  [[ -f "$kGaleraProvider" ]] || die "$kGaleraProvider not found (run scripts/deps.sh)"
  if [[ -f "$cluster_dir/cluster.conf" ]]; then
    read_cluster
  else
    [[ "$1" =~ ^[1-9][0-9]?$ ]] || die "the number of nodes must be 1..99"
    nodes=$1
    base_port=$(pick_base_port) || die "no free loopback ports found"
    printf 'nodes=%d\nbase_port=%d\n' "$nodes" "$base_port" >"$cluster_dir/cluster.conf"
  fi
  local n bootstrap=1
  any_node_running && bootstrap=0
  use_dir "$(node_dir 2)"
  local fresh=0
  [[ -f "$data/.ksl-installed" ]] || fresh=1
  start_node 1 "$bootstrap"
  use_dir "$(node_dir 1)"
  setup_accounts
  load_demo_database "$(node_port 1)"
  if ((fresh && nodes > 1)); then
    # New nodes start as copies of the first one taken at rest, so they join by a
    # short incremental transfer instead of a full copy.
    stop_server >/dev/null
    for ((n = 2; n <= nodes; n++)); do
      prepare_node "$n"
      rm -rf -- "$data"
      cp -a -- "$(node_dir 1)/data" "$data"
      rm -f -- "$data/gvwstate.dat"
    done
    start_node 1 1
  fi
  for ((n = 2; n <= nodes; n++)); do
    start_node "$n" 0
  done
  write_cluster_env
  echo "testdb: cluster of $nodes nodes running ($cluster_dir/env.sh)"
}

cluster_stop() {
  read_cluster
  local n
  # The first node goes last, so it holds the latest state and starts the next cluster.
  for ((n = nodes; n >= 1; n--)); do
    use_dir "$(node_dir "$n")"
    stop_server
  done
  rm -f "$cluster_dir/env.sh"
}

check_node_arg() {
  if [[ ! "$1" =~ ^[0-9]+$ ]] || (($1 < 1 || $1 > nodes)); then
    die "no node $1 in $cluster_dir"
  fi
}

cluster_kill() {
  read_cluster
  check_node_arg "$1"
  use_dir "$(node_dir "$1")"
  local pid
  pid=$(server_pid)
  [[ -n "$pid" ]] || die "node$1 does not run"
  kill -KILL "$pid"
  while [[ -d "/proc/$pid" ]]; do sleep 0.1; done
  echo "testdb: node$1 killed"
}

cluster_start_node() {
  read_cluster
  check_node_arg "$1"
  local bootstrap=1
  any_node_running && bootstrap=0
  start_node "$1" "$bootstrap"
}

if [[ "${1:-}" == cluster ]]; then
  (($# >= 3)) || usage
  sub=$2
  mkdir -p "$3"
  cluster_dir=$(cd "$3" && pwd)
  case "$sub" in
    start)
      (($# == 4)) || usage
      cluster_start "$4"
      ;;
    stop) cluster_stop ;;
    kill)
      (($# == 4)) || usage
      cluster_kill "$4"
      ;;
    start-node)
      (($# == 4)) || usage
      cluster_start_node "$4"
      ;;
    *) usage ;;
  esac
  exit 0
fi

(($# == 2)) || usage
command=$1
dir_arg=$2
if [[ "$command" == start ]]; then
  mkdir -p "$dir_arg"
fi
if [[ -d "$dir_arg" ]]; then
  use_dir "$(cd "$dir_arg" && pwd)"
else
  use_dir "$dir_arg"
fi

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
