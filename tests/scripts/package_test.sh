#!/usr/bin/env bash
# The Debian packages, as an administrator meets them: built from this build
# tree, checked by lintian (no error) and by their contents, installed (a
# system user, the program folder, a unit per service: the units -INSTALL
# writes), the first steps run against the installed programs, upgraded to a
# rebuilt package (configuration, database and log store kept), removed (data
# kept) and purged (saying what it leaves).
#
# It installs into this machine's /usr and /var/lib, so it runs only as root
# under CI (a throwaway machine); elsewhere it is skipped (exit 77). Maintainer
# scripts must cope with no running systemd, as in CI.
set -euo pipefail
repo=$1
build=$2
if [ "${CI:-}" != true ] || ((EUID != 0)); then
  echo "skipped: installs packages system-wide; runs as root under CI=true only"
  exit 77
fi
if dpkg-query -W kestrelune >/dev/null 2>&1 || [ -e /var/lib/kestrelune ]; then
  echo "FAIL: kestrelune is installed here already (or /var/lib/kestrelune exists); not touching it" >&2
  exit 1
fi
tmp=$(mktemp -d)
source "$(dirname "$0")/free_ports.sh"
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  dpkg -P kestrelune-console kestrelune >/dev/null 2>&1 || true
  rm -rf /var/lib/kestrelune
  bash "$repo/scripts/testdb.sh" stop "$tmp/db" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
home=/var/lib/kestrelune
as_service() { runuser -u kestrelune -- "$@"; }

KSL_SKIP_BUILD=1 bash "$repo/scripts/package.sh" "$build" >"$tmp/pkg.out" 2>&1 || fail "package.sh: $(cat "$tmp/pkg.out")"
server_deb=$(ls "$build"/packages/kestrelune_*.deb)
console_deb=$(ls "$build"/packages/kestrelune-console_*.deb)
lintian "$server_deb" "$console_deb" >"$tmp/lintian.out" 2>&1 || true
! grep -q '^E:' "$tmp/lintian.out" || fail "lintian: $(cat "$tmp/lintian.out")"
dpkg-deb -c "$server_deb" >"$tmp/contents"
for path in usr/lib/kestrelune/KestrProjSvr usr/lib/kestrelune/KestrMainSvr usr/lib/kestrelune/KestrUpgdSvr \
  usr/lib/kestrelune/KestrWeb usr/lib/kestrelune/KestrAdmin usr/bin/KestrAdmin usr/bin/KestrConfig \
  usr/bin/KestrMonitor usr/bin/kestrel usr/share/man/man8/KestrProjSvr.8.gz usr/share/man/man1/kestrel.1.gz \
  usr/share/doc/kestrelune/copyright; do
  grep -q "\./$path\( \|$\)" "$tmp/contents" || fail "$path is not in the package"
done
dpkg-deb -c "$console_deb" >"$tmp/console"
grep -q './usr/lib/kestrelune/SrvDesk$' "$tmp/console" || fail "the console package has no SrvDesk"
dpkg-deb -e "$server_deb" "$tmp/control"
for script in postinst prerm postrm; do sh -n "$tmp/control/$script" || fail "$script does not parse"; done

start=$(date +%s%N)
dpkg -i "$server_deb" "$console_deb" >"$tmp/install.out" 2>&1 || fail "dpkg -i: $(cat "$tmp/install.out")"
echo "installed in $((($(date +%s%N) - start) / 1000000)) ms"
getent passwd kestrelune >/dev/null || fail "no system user"
[ "$(stat -c %U "$home/Conf")" = kestrelune ] || fail "$home/Conf is not the system user's"
for exe in KestrMainSvr KestrProjSvr KestrUpgdSvr KestrWeb; do
  mkdir -p "$tmp/units"
  KSL_SYSTEMD_DIR=$tmp/units KSL_SERVICE_USER=kestrelune "/usr/lib/kestrelune/$exe" -INSTALL -SILENT --home "$home"
done
for unit in "$tmp"/units/*.service; do
  cmp -s "$unit" "/lib/systemd/system/$(basename "$unit")" || fail "$(basename "$unit") differs from what -INSTALL writes"
done
grep -q "^ExecStart=/usr/lib/kestrelune/KestrProjSvr --home /var/lib/kestrelune/$" /lib/systemd/system/KestreluneProjSrv.service ||
  fail "unit: $(cat /lib/systemd/system/KestreluneProjSrv.service)"
for program in KestrAdmin kestrel; do "$program" --help >/dev/null || fail "$program --help"; done

# The first steps with the installed programs, the services as the system user.
bash "$repo/scripts/testdb.sh" start "$tmp/db" >/dev/null
source "$tmp/db/env.sh"
base=$(free_port_base)
offset=1
for service in main proj repo chat upgd; do
  as_service KestrConfig "$service" "DBH=127.0.0.1:$KSL_TEST_DB_PORT" "DBD=$KSL_TEST_DB_NAME" "DBU=$KSL_TEST_DB_USER" \
    "DBP=$KSL_TEST_DB_PASSWORD" "PORT=$((base + offset))" >/dev/null
  offset=$((offset + 1))
done
mariadb --socket="$KSL_TEST_DB_SOCKET" -uroot "$KSL_TEST_DB_NAME" -e "insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values
  (1, 0, '127.0.0.1', $((base + 1)), now()), (2, 1, '127.0.0.1', $((base + 2)), now())"
for exe in KestrMainSvr KestrProjSvr; do
  # setpriv runs the service in its own process (runuser would stay between).
  setpriv --reuid=kestrelune --regid=kestrelune --init-groups "/usr/lib/kestrelune/$exe" -DEBUG --home "$home" \
    >"$tmp/$exe.out" 2>&1 &
  started+=($!)
done
for _ in $(seq 150); do (exec 3<>"/dev/tcp/127.0.0.1/$((base + 2))") 2>/dev/null && break; sleep 0.2; done
printf 'a-Secret-1\n' | as_service KestrAdmin user add ann --name "Ann Example" --admin >/dev/null
as_service KestrAdmin project create Alpha >/dev/null
as_service KestrAdmin distribute >/dev/null
k() { kestrel --server "127.0.0.1:$((base + 1))" --project-server "127.0.0.1:$((base + 2))" --user ann --user-no 1 "$@"; }
k add Alpha/Plan >/dev/null
printf 'installed\n' >"$tmp/body.txt"
k post Alpha/Plan --title "From the package" --body "$tmp/body.txt" --attach "$tmp/body.txt" >/dev/null
k logs Alpha/Plan | grep -q "From the package" || fail "the log is not listed"
as_service KestrAdmin verify >"$tmp/verify.out" || fail "verify: $(cat "$tmp/verify.out")"
for pid in "${started[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
started=()

# An upgrade keeps configuration, database and log store.
conf_before=$(md5sum "$home"/Conf/*.cfg)
store_before=$(find "$home/Data" -type f | sort | xargs md5sum)
KSL_SKIP_BUILD=1 KSL_PACKAGE_REVISION=2 bash "$repo/scripts/package.sh" "$build" >"$tmp/pkg2.out" 2>&1 ||
  fail "package.sh: $(cat "$tmp/pkg2.out")"
dpkg -i "$build"/packages/kestrelune_*-2_*.deb "$build"/packages/kestrelune-console_*-2_*.deb >"$tmp/upgrade.out" 2>&1 ||
  fail "upgrade: $(cat "$tmp/upgrade.out")"
[ "$(dpkg-query -W -f '${Version}' kestrelune)" = "$(dpkg-deb -f "$build"/packages/kestrelune_*-2_*.deb Version)" ] ||
  fail "not upgraded"
[ "$(md5sum "$home"/Conf/*.cfg)" = "$conf_before" ] || fail "the upgrade changed the configuration"
[ "$(find "$home/Data" -type f | sort | xargs md5sum)" = "$store_before" ] || fail "the upgrade changed the data folder"
as_service KestrAdmin verify >/dev/null || fail "verify after the upgrade"

# Removing keeps the data; purging says what it leaves.
dpkg -r kestrelune-console kestrelune >"$tmp/remove.out" 2>&1 || fail "dpkg -r: $(cat "$tmp/remove.out")"
[ ! -e /usr/lib/kestrelune/KestrProjSvr ] || fail "the programs stayed"
[ ! -e /lib/systemd/system/KestreluneProjSrv.service ] || fail "the unit stayed"
[ "$(md5sum "$home"/Conf/*.cfg)" = "$conf_before" ] || fail "removing changed the configuration"
dpkg -P kestrelune >"$tmp/purge.out" 2>&1 || fail "dpkg -P: $(cat "$tmp/purge.out")"
grep -q "kept /var/lib/kestrelune" "$tmp/purge.out" || fail "purge does not say what it leaves: $(cat "$tmp/purge.out")"
[ -d "$home/Data" ] || fail "purging removed the data"
! getent passwd kestrelune >/dev/null || fail "purging left the system user"
ls -l "$build"/packages/*.deb | awk '{print "package size: " $5 " " $9}'
echo "the packages build, install, serve, upgrade, remove and purge"
