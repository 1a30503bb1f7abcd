#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 120] [target ...]
# Targets: frame_fuzz, streamdata_fuzz, server_fuzz (the whole receive path
# of the upgrade and project services); all three when none is named.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(frame_fuzz streamdata_fuzz server_fuzz)
bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKSL_BUILD_FUZZ=ON -DKSL_SANITIZE=address,undefined -DKSL_BUILD_TESTS=OFF \
  -DKSL_BUILD_BENCH=OFF -DKSL_BUILD_CONSOLE=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]}"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  seeds=(); [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  build-fuzz/bin/$target "$corpus" "${seeds[@]}" -artifact_prefix=build-fuzz/ -max_total_time="$seconds" -max_len=16384 \
    -rss_limit_mb=2048 -print_final_stats=1
done
