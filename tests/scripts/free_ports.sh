# shellcheck shell=bash
# Sourced by the script tests. free_port_base prints a base whose service
# ports (main +1, project +2, upgrade +5, web +80) are all free. The range
# lies below the kernel's ephemeral ports, where outgoing connections of
# other tests could take a port between the check and the service's bind,
# and below testdb.sh's database ports (20000-32000).
free_port_base() {
  local base port
  for _ in $(seq 100); do
    base=$((12000 + RANDOM % 7800))
    for port in $((base + 1)) $((base + 2)) $((base + 5)) $((base + 80)); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue 2; fi
    done
    echo "$base"
    return 0
  done
  echo "free_port_base: no free ports between 12000 and 19880" >&2
  return 1
}
