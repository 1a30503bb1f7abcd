#!/usr/bin/env bash
# Builds the services, tools and their tests with the thread sanitizer in
# build-tsan/ (no benchmarks, and no console: it hands work to its threads
# through Qt, which is not built with the sanitizer, so every handover would
# be reported), runs every test against a private database, and prints how
# many races the sanitizer reported and how many tests failed. Exit status 0
# when both are 0. The first build takes about half an hour on two cores, the
# tests five to ten minutes; CI does not run it.
#
#   scripts/tsan.sh [ctest arguments]   e.g. scripts/tsan.sh -R FileUtil
#
# Every program writes its reports to build-tsan/tsan/ (also the services the
# tests start), so a report is counted even where a test drops the output.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
build="$repo_root/build-tsan"

bash scripts/deps.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DKSL_SANITIZE=thread -DKSL_BUILD_CONSOLE=OFF -DKSL_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

db_dir="$build/testdb"
trap 'bash "$repo_root/scripts/testdb.sh" stop "$db_dir" || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/testdb.sh start "$db_dir"
# shellcheck source=/dev/null
source "$db_dir/env.sh"

reports="$build/tsan"
rm -rf "$reports"
mkdir -p "$reports"
# history_size=4 keeps the earlier access of a report findable in long tests;
# tsan.supp says why each of its entries is not a race of ours.
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 history_size=4 log_path=$reports/report suppressions=$repo_root/tsan.supp"
# Services usually run without TZ, the case where the C library redoes its
# time-zone set-up on each mktime.
unset TZ

started=$SECONDS
set +e
ctest --test-dir "$build" --no-tests=error -j2 --timeout 900 --output-on-failure "$@" 2>&1 | tee "$build/tsan-ctest.log"
status=$?
set -e

races=$(cat "$reports"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
failed=$(sed -n 's/.* \([0-9]\+\) tests\? failed out of \([0-9]\+\).*/\1/p' "$build/tsan-ctest.log" | tail -1)
total=$(sed -n 's/.* failed out of \([0-9]\+\).*/\1/p' "$build/tsan-ctest.log" | tail -1)
echo
echo "thread sanitizer run: $(((SECONDS - started) / 60)) min"
if ((races > 0)); then
  echo "reports by place (the full reports are in $reports):"
  cat "$reports"/report.* | grep '^SUMMARY: ThreadSanitizer' | sort | uniq -c | sort -rn
fi
echo "races found: $races"
echo "tests failed: ${failed:-?} of ${total:-?}"
if ((races > 0)) || [ "${failed:-1}" != 0 ] || ((status != 0)); then
  exit 1
fi
