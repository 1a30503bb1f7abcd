#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with warnings as errors,
# starts a private database server for the run, runs every test, then clang-format and
# clang-tidy over the tree (scripts/lint.sh).
#
#   scripts/test.sh [extra cmake configure arguments]
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

bash scripts/deps.sh

cmake -S . -B build -G Ninja -DKSL_WERROR=ON "$@"
cmake --build build -j"$(nproc)"

db_dir="$repo_root/build/testdb"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
export QT_QPA_PLATFORM=offscreen

status=0
ctest --test-dir build --output-on-failure --no-tests=error -j2 --timeout 300 || status=$?
# Layout, agreed checks and the naming rule (docs/naming.md).
bash scripts/lint.sh build || status=1
exit "$status"
