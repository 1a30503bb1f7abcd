#!/usr/bin/env bash
# Layout and agreed checks over the whole tree: clang-format (.clang-format)
# on every C++ file, clang-tidy (.clang-tidy, including the naming rule of
# docs/naming.md) on every source file of src/. Needs a configured build
# folder for clang-tidy's compile commands. Run by scripts/test.sh.
#
#   scripts/lint.sh [BUILD_DIR]     BUILD_DIR defaults to build
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
build_dir=${1:-build}

status=0
mapfile -t cxx_files < <(git ls-files '*.h' '*.cpp')
if ! clang-format --dry-run -Werror "${cxx_files[@]}"; then
  echo "lint: clang-format finds files to reformat (run clang-format -i on them)" >&2
  status=1
fi

if [[ ! -f "$build_dir/compile_commands.json" ]]; then
  echo "lint: no $build_dir/compile_commands.json; configure the build first" >&2
  exit 1
fi
mapfile -t sources < <(git ls-files 'src/*.cpp')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$(nproc)" -n 6 clang-tidy -p "$build_dir" --quiet 2>/dev/null |
  grep -E '(warning|error):' | sort -u >"$report" || true
if [[ -s "$report" ]]; then
  cat "$report" >&2
  echo "lint: clang-tidy reports $(wc -l <"$report") finding(s)" >&2
  status=1
fi

if ((status == 0)); then
  echo "lint: ${#cxx_files[@]} files formatted, ${#sources[@]} sources clean under clang-tidy"
fi
exit "$status"
