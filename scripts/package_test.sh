#!/usr/bin/env bash
# The Debian package end to end, as root on this machine: builds the .deb of
# a build folder and one of a higher version, shows lintian's report of the
# first (no error and no warning allowed), installs it, saves settings with
# rovatel -C into /usr/bin/rovatel, upgrades to the higher version and finds
# the settings kept, then purges the package and finds nothing of it left.
# It installs into /usr, so it runs alone, after the other tests
# (scripts/test.sh runs it last); it puts the machine back as it found it.
#   scripts/package_test.sh [BUILD_DIR]
# Exits 77 (skipped) when not root, or when a rovatel is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

skip() {
  echo "package test: skipped: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "it installs a package: run it as root"
if dpkg-query -W -f='${Status}' rovatel 2>/dev/null | grep -q ' installed$' ||
  [ -e /usr/bin/rovatel ]; then
  skip "a rovatel is installed on this machine already; it is left alone"
fi

work=$(mktemp -d /tmp/rovatel-package-XXXXXX)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" -eq 1 ]; then
    dpkg --purge rovatel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
fail() {
  echo "package test: FAILED: $1"
  failed=1
}
# apt-get waits for another apt or dpkg to finish instead of failing.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; return 1; }
}
# The configuration mode of the installed program, keys on its stdin.
configure() {
  printf "$1" | rovatel -C 2>&1 || true
}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/low" >/dev/null 2>&1
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/high" \
  -D CPACK_PACKAGE_VERSION="$version+1" >/dev/null 2>&1
low=$(echo "$work"/low/rovatel_*.deb)
high=$(echo "$work"/high/rovatel_*.deb)

echo "package test: lintian $(basename "$low"):"
if lintian --fail-on error,warning --display-info "$low" >"$work/lintian" 2>&1; then
  sed 's/^/  /' "$work/lintian"
  echo "  (no error, no warning)"
else
  sed 's/^/  /' "$work/lintian"
  fail "lintian reports errors or warnings"
fi

installed_by_us=1
apt_get install "$low"
dpkg-query -W -f='${Files}' rovatel >/dev/null
dpkg -L rovatel | sort >"$work/files"
echo "package test: installed $(dpkg-query -W -f='${Version}' rovatel), $(wc -l <"$work/files") paths"
for page in rovatel rovatel-remote rovatel-sequences rovatel-trace; do
  man -w "$page" >/dev/null 2>&1 || fail "man finds no page $page"
  warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $page: $warnings"
done
bash -c 'source /usr/share/bash-completion/completions/rovatel && complete -p rovatel' >/dev/null ||
  fail "no bash completion for rovatel"

# A user can't write /usr/bin/rovatel: told before the dialogue, with the
# commands for a copy of one's own.
as_user=$(setpriv --reuid=65534 --regid=65534 --clear-groups rovatel -C </dev/null 2>&1 || true)
case $as_user in
  "ERROR: CANNOT WRITE /usr/bin/rovatel: access denied"*"cp /usr/bin/rovatel ~/bin/rovatel && ~/bin/rovatel -C"*) ;;
  *) fail "a user's -C said: $as_user" ;;
esac

saved=$(configure '2400\rE\r\r\r\r\r"ATZ"r\r\r')
case $saved in
  *"CONFIGURATION DONE"*"SAVED IN /usr/bin/rovatel"*) ;;
  *) fail "root's -C said: $saved" ;;
esac

apt_get install "$high"
[ "$(dpkg-query -W -f='${Version}' rovatel)" = "$version+1" ] || fail "the upgrade did not install"
cat "$work/apt.log" | grep '^rovatel:' || true
after=$(configure '\r\r\r\r\r\r\r\r')
for kept in "[2400]" "[E]" '["ATZ"r]'; do
  case $after in
    *"$kept"*) ;;
    *) fail "after the upgrade the settings lost $kept: $after" ;;
  esac
done
[ ! -e /var/lib/rovatel ] || fail "/var/lib/rovatel is left after the upgrade"
echo "package test: upgraded to $version+1, the settings saved with -C kept"

apt_get purge rovatel
installed_by_us=0
left=()
while read -r path; do
  [ -d "$path" ] && [ ! -L "$path" ] && continue  # shared folders (/usr, /usr/bin) stay
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done <"$work/files"
for path in /usr/libexec/rovatel /usr/share/doc/rovatel /var/lib/rovatel /usr/bin/.rovatel.new-*; do
  [ -e "$path" ] && left+=("$path")
done
dpkg-query -W -f='${Status}' rovatel 2>/dev/null | grep -q 'not-installed' ||
  ! dpkg-query -W rovatel >/dev/null 2>&1 || fail "dpkg still knows rovatel after the purge"
[ "${#left[@]}" -eq 0 ] || fail "the purge left: ${left[*]}"
[ "$failed" -eq 0 ] && echo "package test: purged, nothing left"
exit $failed
