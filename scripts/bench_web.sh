#!/usr/bin/env bash
# The web gateway's benchmarks with one command: builds, starts a private
# MariaDB server in its own folder, runs bench/web_bench twice (its
# arguments are passed on), prints the tables and stops the server.
#
#   scripts/bench_web.sh [--mib N] [--clients N] [--containers N] [--seconds S] [--large N] [--links-per-user N]
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target web_bench

db_dir="$repo_root/build/benchdb_web"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null || true' EXIT
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
status=0
for run in 1 2; do
  echo "=== run $run"
  build/bin/web_bench "$@" || status=1
done
exit $status
