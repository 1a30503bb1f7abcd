#!/usr/bin/env bash
# The import benchmark with one command: builds, starts a private MariaDB
# server in its own folder, runs bench/import_load (FILES FOLDERS MIB are
# passed on; 10000 1000 1024 by default), and stops the server.
#
#   scripts/bench_import.sh [FILES [FOLDERS [MIB]]]
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target import_load

db_dir="$repo_root/build/benchdb"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null || true' EXIT
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
build/bin/import_load "$@"
