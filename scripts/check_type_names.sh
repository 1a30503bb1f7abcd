#!/usr/bin/env bash
# Fails when a type declared in the tree carries the "T" prefix that only the
# system's own types keep (docs/system_type_names.txt lists them). Our own
# types are plain CamelCase (docs/naming.md). Run by the test suite.
#
#   scripts/check_type_names.sh [FOLDER...]   defaults to src tests bench fuzz
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
names_file="$repo_root/docs/system_type_names.txt"
skip=()
if (($# == 0)); then
  set -- "$repo_root/src" "$repo_root/tests" "$repo_root/bench" "$repo_root/fuzz"
  # The check's own sample of what it refuses.
  skip=(--exclude-dir=type_names_sample)
fi

declare -A known=()
while IFS= read -r name; do
  [[ -z "$name" || "$name" == \#* ]] || known[$name]=1
done <"$names_file"

status=0
# Declarations of classes, structs, enums and aliases whose name starts with a
# "T" prefix: "T" and a capital letter, or the forms' "Tfrm".
while IFS= read -r hit; do
  name=$(grep -oE '(class|struct|enum|using)[[:space:]]+T([A-Z]|frm)[A-Za-z0-9_]*' <<<"${hit#*:*:}" |
    awk '{print $NF}' | head -1)
  [[ -n "$name" && -z "${known[$name]:-}" ]] || continue
  echo "check_type_names: ${hit#"$repo_root"/}" >&2
  echo "  $name is ours: name it without the T prefix, or list it in docs/system_type_names.txt" >&2
  echo "  if the system's own description gives it" >&2
  status=1
done < <(grep -rnE --include='*.h' --include='*.cpp' "${skip[@]}" \
  '\b(class|struct|enum( class)?|using)[[:space:]]+T([A-Z]|frm)[A-Za-z0-9_]*\b[^;(]*([{:=]|$)' "$@" || true)

if ((status == 0)); then
  echo "check_type_names: every T-prefixed type is one of the system's own"
fi
exit "$status"
