#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run locally.
# Fast when everything is present: only missing packages trigger apt-get.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev
  libmariadb-dev mariadb-server mariadb-client
  galera-4 mariadb-backup socat
  qt6-base-dev xvfb xauth
  clang libclang-rt-14-dev clang-format clang-tidy
  libcpp-httplib-dev
  chromium chromium-driver python3-selenium
  firefox-esr python3-websocket
  dpkg-dev lintian
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != ii* ]]; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "deps: all ${#packages[@]} packages present"
  exit 0
fi

as_root=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "deps: missing packages (${missing[*]}) and neither root nor sudo available" >&2
    exit 1
  fi
fi

echo "deps: installing ${missing[*]}"

# The tests and the local run start their own private database server; keep the
# package scripts from starting the system-wide one while we install.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [[ ! -e "$policy" ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  added_policy=1
fi
remove_policy() {
  if ((added_policy)); then
    "${as_root[@]}" rm -f "$policy"
  fi
}
trap remove_policy EXIT

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
echo "deps: done"
