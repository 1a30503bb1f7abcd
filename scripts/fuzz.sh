#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 120]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKSL_BUILD_FUZZ=ON -DKSL_SANITIZE=address,undefined -DKSL_BUILD_TESTS=OFF \
  -DKSL_BUILD_BENCH=OFF -DKSL_BUILD_CONSOLE=OFF >/dev/null
cmake --build build-fuzz --target frame_fuzz streamdata_fuzz
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in frame_fuzz streamdata_fuzz; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  build-fuzz/bin/$target "$corpus" -artifact_prefix=build-fuzz/ -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1
done
