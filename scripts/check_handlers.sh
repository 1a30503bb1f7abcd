#!/usr/bin/env bash
# Fails when a request handler of the project service reaches the database
# layer itself: handlers call the store, which alone includes src/db and
# holds SQL. Run by the test suite.
#
#   scripts/check_handlers.sh [FOLDER]   FOLDER defaults to src/projsvc/handlers
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-"$repo_root/src/projsvc/handlers"}

if [[ ! -d "$dir" ]]; then
  echo "check_handlers: no folder $dir" >&2
  exit 2
fi

status=0
report() {
  echo "check_handlers: $1" >&2
  status=1
}

# The first line of the file that matches the pattern, empty when none.
first_match() {
  grep -nE "$@" | head -1 || true
}

while IFS= read -r -d '' file; do
  name=${file#"$repo_root"/}
  hit=$(first_match '#include[[:space:]]+[<"](db/|mysql|mariadb)' "$file")
  [[ -z "$hit" ]] || report "$name includes the database layer: $hit"
  hit=$(first_match '\b(SetSQL|AddSQL|ExecSQL|ParamByName|SetParam|ForEachRow|ReadFirstRow|StreamRows)\b' "$file")
  [[ -z "$hit" ]] || report "$name runs statements itself: $hit"
  hit=$(first_match -i '"[^"]*(\bselect\b[^"]*\bfrom\b|\binsert[[:space:]]+into\b|\bupdate[[:space:]]+tbl|\bdelete[[:space:]]+from\b)' "$file")
  [[ -z "$hit" ]] || report "$name builds SQL: $hit"
done < <(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if ((status == 0)); then
  echo "check_handlers: handlers in $dir call the store only"
fi
exit "$status"
