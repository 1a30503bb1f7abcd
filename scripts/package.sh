#!/usr/bin/env bash
# Builds the Debian packages from the tree with CPack, reusing the build tree:
# kestrelune_<version>-<revision>_<arch>.deb (services, KestrAdmin,
# KestrConfig, KestrMonitor, kestrel, KestrWeb) and kestrelune-console_....deb
# (SrvDesk), in BUILD/packages/.
#
#   scripts/package.sh [BUILD]    BUILD defaults to build/
#
# KSL_PACKAGE_REVISION sets the Debian revision (default 1); a package with a
# higher one upgrades an installed one. KSL_SKIP_BUILD=1 packs what is built.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
build=${1:-$repo_root/build}

if [ "${KSL_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j"$(nproc)" --target KestrMainSvr KestrProjSvr KestrUpgdSvr KestrWeb KestrAdmin \
    KestrConfig KestrMonitor kestrel SrvDesk
fi
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" -D CPACK_DEBIAN_PACKAGE_RELEASE="${KSL_PACKAGE_REVISION:-1}" \
  >"$build/packages.log" 2>&1) || {
  cat "$build/packages.log" >&2
  exit 1
}
rm -rf "$build/packages/_CPack_Packages"
ls -l "$build"/packages/*.deb
