#!/usr/bin/env bash
# The many-workstation benchmark with one command: builds bench/workstation_load,
# starts private database servers in build/, prints the tables and stops them.
#
#   scripts/bench_load.sh [OPTIONS]            a plain server: one project service, then two
#   scripts/bench_load.sh --cluster [OPTIONS]  a plain server with one service, then a
#                                              3-node cluster with two services (each on its
#                                              own node), then the same while node 2 is
#                                              killed (after 40 s) and rejoins
#
# OPTIONS go to every run of workstation_load (--workstations N, --projects M,
# --seconds S, --requests N, --think-ms MS, ...; see the program's head).
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

cluster=0
if [[ "${1:-}" == --cluster ]]; then
  cluster=1
  shift
fi

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target workstation_load

db_dir="$repo_root/build/benchdb-load"
cluster_dir="$repo_root/build/benchcluster-load"
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  bash "$repo_root/scripts/testdb.sh" stop "$db_dir" >/dev/null 2>&1 || true
  if [[ -f "$cluster_dir/cluster.conf" ]]; then
    bash "$repo_root/scripts/testdb.sh" cluster stop "$cluster_dir" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

status=0
run() {
  echo
  echo "== workstation_load $*"
  build/bin/workstation_load "$@" || status=$?
}

bash scripts/testdb.sh start "$db_dir"
(
  # shellcheck source=/dev/null
  source "$db_dir/env.sh"
  run --services 1 "$@"
  if ((!cluster)); then
    run --services 2 "$@"
  fi
  exit "$status"
) || status=$?
bash scripts/testdb.sh stop "$db_dir" >/dev/null

if ((cluster)); then
  bash scripts/testdb.sh cluster start "$cluster_dir" 3
  (
    # shellcheck source=/dev/null
    source "$cluster_dir/env.sh"
    run --cluster 1 --services 2 "$@"
    # 40 s before the loss and a minute after it; the node comes back after 20 s.
    run --cluster 1 --services 2 "$@" --seconds 105 --kill-node 2 --kill-at 40 --rejoin-after 20
    exit "$status"
  ) || status=$?
fi
exit "$status"
