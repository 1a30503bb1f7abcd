#!/usr/bin/env bash
# The log and attachment benchmarks with one command: builds, starts a private
# MariaDB server in its own folder, runs bench/log_bench (its arguments are
# passed on), prints the table and stops the server.
#
#   scripts/bench_logs.sh [--logs N] [--file-mb N] [--skip list,pages,add,files,load,expiry,move] ...
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target log_bench

db_dir="$repo_root/build/benchdb"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null || true' EXIT
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
build/bin/log_bench "$@"
