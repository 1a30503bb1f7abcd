#!/usr/bin/env bash
# The coordination-list and log-search benchmarks with one command: builds,
# starts a private MariaDB server in its own folder, runs bench/search_bench
# (its arguments are passed on), prints the table and stops the server.
#
#   scripts/bench_search.sh [--containers N] [--marks N] [--projects N] [--search-containers N] [--logs N]
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target search_bench

db_dir="$repo_root/build/benchdb"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null || true' EXIT
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
build/bin/search_bench "$@"
