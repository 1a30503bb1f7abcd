#!/usr/bin/env bash
# Crash safety of log uploads with one command: builds, starts a private
# MariaDB server in its own folder, and runs the crash test with many
# uploads: the project service runs as its own process and is killed with
# SIGKILL at random moments while a client adds logs with attachments; after
# every restart no log row lacks its body, no log folder lacks its row, every
# confirmed upload is whole, and nothing is left in staging. The test suite
# runs the same test with a few uploads.
#
#   scripts/crash_uploads.sh [UPLOADS] [SEED]     UPLOADS defaults to 200
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target projsvc_crash_uploads_test KestrProjSvr

db_dir="$repo_root/build/crashdb"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null || true' EXIT
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"
export KSL_SOURCE_DIR="$repo_root" KSL_BIN_DIR="$repo_root/build/bin"
export KSL_CRASH_UPLOADS="${1:-200}"
[ -z "${2:-}" ] || export KSL_CRASH_SEED="$2"
build/tests/projsvc_crash_uploads_test --gtest_brief=1
