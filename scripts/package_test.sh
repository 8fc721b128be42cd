#!/usr/bin/env bash
# The Debian package end to end, as root on this machine: builds the .deb of
# a build folder and one of a higher version, shows lintian's report of the
# first (no error and no warning allowed), installs it, saves settings with
# rovatel -C into /usr/bin/rovatel, upgrades to the higher version and finds
# the settings kept, also when an upgrade left unpacked is run again, with a
# link planted at the kept file or a lock folder not root's, and when the
# package is removed and installed again; a saved block this version can't
# read is left out and said; then purges the package and finds nothing of it
# left, and a reinstall after the purge starts with the shipped settings.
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
known=$(dpkg-query -W -f='${Status}' rovatel 2>/dev/null || true)
if [ -n "${known%%*not-installed}" ] || [ -e /usr/bin/rovatel ] ||
  [ -e /var/lib/rovatel ] || [ -L /var/lib/rovatel ]; then
  skip "a rovatel is installed on this machine already (or its settings kept); it is left alone"
fi

work=$(mktemp -d /tmp/rovatel-package-XXXXXX)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" -eq 1 ]; then
    rm -rf /var/lib/rovatel  # a folder or link a check put there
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

# The settings every check below expects: 2400 bit/s, even parity, ATZ.
save_settings() {
  local saved
  saved=$(configure '2400\rE\r\r\r\r\r"ATZ"r\r\r')
  case $saved in
    *"CONFIGURATION DONE"*"SAVED IN /usr/bin/rovatel"*) ;;
    *) fail "root's -C said: $saved" ;;
  esac
}
# The dialogue's current values, Enter at every prompt (nothing changes).
settings_now() {
  configure '\r\r\r\r\r\r\r\r'
}
expect_kept() {
  local now
  now=$(settings_now)
  for kept in "[2400]" "[E]" '["ATZ"r]'; do
    case $now in
      *"$kept"*) ;;
      *) fail "$1: the settings lost $kept: $(echo "$now" | grep -o '\[[^]]*\]' | tr '\n' ' ')" ;;
    esac
  done
}
expect_shipped() {
  local now
  now=$(settings_now)
  case $now in
    *"[9600]"*"[N]"*"(MAX 173 CHARS)"$'\r\n'"[] :"*) ;;
    *) fail "$1: not the shipped settings: $(echo "$now" | grep -o '\[[^]]*\]' | tr '\n' ' ')" ;;
  esac
}
# dpkg itself, its output kept in dpkg.log for the checks.
dpkg_run() {
  dpkg "$@" >"$work/dpkg.log" 2>&1
}
no_lib_folder_left() {
  [ ! -e /var/lib/rovatel ] && [ ! -L /var/lib/rovatel ] || fail "/var/lib/rovatel is left $1"
}

save_settings
apt_get install "$high"
[ "$(dpkg-query -W -f='${Version}' rovatel)" = "$version+1" ] || fail "the upgrade did not install"
cat "$work/apt.log" | grep '^rovatel:' || true
expect_kept "after the upgrade"
no_lib_folder_left "after the upgrade"
echo "package test: upgraded to $version+1, the settings saved with -C kept"

# An upgrade left unpacked (its /usr/bin/rovatel the shipped one, the old
# program file with the settings kept), then run again with dpkg -i: the
# first kept copy is the one carried.
dpkg_run --unpack "$high" || fail "dpkg --unpack: $(cat "$work/dpkg.log")"
dpkg_run -i "$high" || fail "dpkg -i after --unpack: $(cat "$work/dpkg.log")"
expect_kept "after an upgrade left unpacked and run again"
no_lib_folder_left "after an upgrade run again"

# A link planted at the kept file is replaced, never written through: the
# file it names keeps its bytes, and the settings are carried all the same.
printf 'a file of root'"'"'s\n' >"$work/victim"
chmod 600 "$work/victim"
cp -p "$work/victim" "$work/victim.before"
mkdir -m 755 /var/lib/rovatel
ln -s "$work/victim" /var/lib/rovatel/previous-program
dpkg_run -i "$high" || fail "dpkg -i with a link at the kept file: $(cat "$work/dpkg.log")"
cmp -s "$work/victim" "$work/victim.before" || fail "the upgrade wrote through a link at the kept file"
expect_kept "after an upgrade with a link at the kept file"
no_lib_folder_left "after an upgrade with a link at the kept file"

# A /var/lib/rovatel that is not a folder of root's (another user's folder,
# a link to a folder) is refused: the upgrade stops before anything is
# unpacked, says why, and writes nothing there.
mkdir -m 755 "$work/elsewhere"
for kind in "another user's folder" "a link to a folder"; do
  rm -rf "${work:?}/elsewhere/"*
  case $kind in
    "another user's folder") mkdir -m 755 /var/lib/rovatel && chown 65534:65534 /var/lib/rovatel ;;
    *) ln -s "$work/elsewhere" /var/lib/rovatel ;;
  esac
  if dpkg_run -i "$high"; then
    fail "an upgrade went on with $kind at /var/lib/rovatel"
  fi
  grep -q "rovatel: /var/lib/rovatel is not a folder of root's" "$work/dpkg.log" ||
    fail "an upgrade refused for $kind did not say why: $(cat "$work/dpkg.log")"
  [ -z "$(ls -A /var/lib/rovatel/)" ] && [ -z "$(ls -A "$work/elsewhere")" ] ||
    fail "the upgrade wrote into $kind: $(ls -lA /var/lib/rovatel/)"
  dpkg-query -W -f='${Status}' rovatel | grep -q ' installed$' ||
    fail "a refused upgrade left the package $(dpkg-query -W -f='${Status}' rovatel)"
  expect_kept "after an upgrade refused for $kind"
  rm -rf /var/lib/rovatel
done

# A saved connect sequence this version can't read is refused whole, as a
# bad rate is, and said: the new program starts with the shipped settings.
configure '\r\r\r\r\r\rX\r\r' >/dev/null
dpkg_run -i "$high" || fail "dpkg -i with a bad sequence saved: $(cat "$work/dpkg.log")"
grep -q 'rovatel: the connect sequence saved before the upgrade ("X")' "$work/dpkg.log" ||
  fail "a refused sequence was not said: $(cat "$work/dpkg.log")"
expect_shipped "after an upgrade that refused a saved sequence"
no_lib_folder_left "after an upgrade that refused a saved sequence"

# apt-get remove keeps the settings, as configuration; a reinstall carries
# them into its program file. Only a purge forgets them.
save_settings
apt_get remove rovatel
[ ! -e /usr/bin/rovatel ] || fail "apt-get remove left /usr/bin/rovatel"
apt_get install "$high"
expect_kept "after apt-get remove and a reinstall"
no_lib_folder_left "after a reinstall"
echo "package test: removed and installed again, the settings saved with -C kept"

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

# After a remove, the purge forgets the settings kept: a new install starts
# with the shipped ones.
installed_by_us=1
apt_get install "$high"
save_settings
apt_get remove rovatel
apt_get purge rovatel
no_lib_folder_left "after a purge of a removed package"
apt_get install "$high"
expect_shipped "after a purge and a new install"
apt_get purge rovatel
installed_by_us=0
exit $failed
