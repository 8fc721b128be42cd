#!/usr/bin/env bash
# Prepares the guest of the hardware test bed:
#   hardware/prepare-guest.sh [--arch arm64] --fetch          fetch the kernel into the cache
#   hardware/prepare-guest.sh [--arch arm64] BINARY OUTDIR    OUTDIR/vmlinuz and
#                                              OUTDIR/initramfs.gz with BINARY as /bin/rovatel
# With --arch arm64 the guest is the arm64 virt board: Debian's arm64 kernel
# and static busybox, fetched through apt lists of our own for that
# architecture (no dpkg architecture is added), the USB serial and virtio
# console modules, rovatel-probe built with aarch64-linux-gnu-gcc, and
# BINARY (an arm64 build) with the target's libraries from
# /usr/aarch64-linux-gnu; strace is left out there.
# The kernel and its USB serial modules come from the Debian package that
# linux-image-amd64 depends on (apt-get download, unpacked with dpkg-deb -x,
# never installed). They are kept in a cache outside the build tree
# ($ROVATEL_HARDWARE_CACHE, default /var/cache/rovatel-hardware as root, else
# $XDG_CACHE_HOME/rovatel-hardware) and fetched only when the package changed.
# The initramfs is made anew each time: static busybox, the binary and strace
# with the shared libraries ldd names, rovatel-probe (hardware/probe.c, built
# static here), the modules and hardware/guest-init.sh as /init.
# Exit status 3: no kernel can be had (not cached and not fetchable).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=x86_64
if [ "${1:-}" = "--arch" ]; then
  arch=${2:-}
  shift 2
fi
case "$arch" in
  x86_64 | arm64) ;;
  *) echo "prepare-guest: no guest for architecture $arch" >&2; exit 2 ;;
esac

if [ -n "${ROVATEL_HARDWARE_CACHE:-}" ]; then
  cache=$ROVATEL_HARDWARE_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/rovatel-hardware
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/rovatel-hardware
fi
# The modules ftdi_sio and xhci-pci need, then the USB gadget stack (a
# virtual host and device controller pair, the gadget's serial function and
# the host side's CDC-ACM class driver), in load order (each after what its
# modinfo depends= names; usb_f_acm before g_serial, which asks for it by
# name and would find no modules.dep). The arguments each one is loaded with
# are in module_arguments.
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio
  configfs udc-core dummy_hcd libcomposite u_serial usb_f_acm cdc-acm g_serial)
declare -A module_arguments=([g_serial]="use_acm=1")
# apt as it is, or with lists of our own for arm64 (in the cache).
apt_options=()
if [ "$arch" = arm64 ]; then
  cache=$cache/arm64
  modules=(virtio_mmio virtio_console usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
  apt_options=(-o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
    -o APT::Architecture=arm64 -o APT::Architectures::=arm64)
fi

kernel_package() {
  local image=linux-image-amd64
  [ "$arch" = arm64 ] && image=linux-image-arm64
  apt-cache "${apt_options[@]}" depends "$image" 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

# arm64: the apt lists of our own, read anew when they are missing.
update_arm64_lists() {
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  apt-get "${apt_options[@]}" update -qq >/dev/null 2>&1
}

# Unpacks PACKAGE's kernel and modules into the cache as $cache/PACKAGE/,
# staged beside it and moved into place whole (a second bed fetching at the
# same time keeps the first one's).
fetch_kernel() {
  local package=$1 work staged
  work=$(mktemp -d)
  staged=$(mktemp -d "$cache/.$package.XXXXXX")
  if unpack_kernel "$package" "$work" "$staged"; then
    chmod 755 "$staged"
    mv -T "$staged" "$cache/$package" 2>/dev/null || true
    echo "$package" >"$cache/current.new.$$" && mv "$cache/current.new.$$" "$cache/current"
  fi
  rm -rf "$work" "$staged"
  [ -f "$cache/$package/vmlinuz" ]
}

unpack_kernel() {
  local package=$1 work=$2 staged=$3
  (cd "$work" && apt-get "${apt_options[@]}" download -qq "$package" >/dev/null 2>&1) || return 1
  dpkg-deb -x "$work"/*.deb "$work/x"
  local release
  release=$(ls "$work/x/lib/modules")
  mkdir -p "$staged/modules"
  cp "$work/x/boot/vmlinuz-$release" "$staged/vmlinuz"
  local m file
  for m in "${modules[@]}"; do
    file=$(find "$work/x/lib/modules/$release" -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" | head -1)
    [ -n "$file" ] || { echo "prepare-guest: module $m not in $package" >&2; return 1; }
    case $file in
      *.xz) xz -dc "$file" >"$staged/modules/$m.ko" ;;
      *.zst) zstd -qdc "$file" >"$staged/modules/$m.ko" ;;
      *) cp "$file" "$staged/modules/$m.ko" ;;
    esac
  done
  echo "$release" >"$staged/release"
  if [ "$arch" = arm64 ]; then
    # The board's own static busybox comes with its kernel.
    (cd "$work" && apt-get "${apt_options[@]}" download -qq busybox-static >/dev/null 2>&1) || return 1
    dpkg-deb -x "$work"/busybox-static_*.deb "$work/b"
    cp "$work/b/bin/busybox" "$staged/busybox"
  fi
}

# Makes sure a kernel is in the cache; prints its folder.
cached_kernel() {
  mkdir -p "$cache"
  local package
  package=$(kernel_package || true)
  if [ -n "$package" ] && [ ! -f "$cache/$package/vmlinuz" ]; then
    fetch_kernel "$package" || echo "prepare-guest: could not fetch $package" >&2
  fi
  [ -f "$cache/current" ] && package=$(cat "$cache/current")
  [ -n "$package" ] && [ -f "$cache/$package/vmlinuz" ] || return 3
  # A kernel cached before a module joined the list is unpacked again.
  if ! has_every_module "$cache/$package"; then
    refetch_kernel "$package" || { echo "prepare-guest: $package lacks modules" >&2; return 3; }
  fi
  echo "$cache/$package"
}

has_every_module() {
  local m
  for m in "${modules[@]}"; do [ -f "$1/modules/$m.ko" ] || return 1; done
  [ "$arch" != arm64 ] || [ -f "$1/busybox" ]
}

# Unpacks PACKAGE again and puts it in place of the cached one whole.
refetch_kernel() {
  local package=$1 work staged old
  work=$(mktemp -d)
  staged=$(mktemp -d "$cache/.$package.XXXXXX")
  old="$cache/.$package.old.$$"
  if unpack_kernel "$package" "$work" "$staged"; then
    chmod 755 "$staged"
    mv -T "$cache/$package" "$old" 2>/dev/null || true
    mv -T "$staged" "$cache/$package" 2>/dev/null || true
  fi
  rm -rf "$work" "$staged" "$old"
  has_every_module "$cache/$package"
}

# Copies an executable and the shared libraries ldd names into the tree.
copy_with_libraries() {
  local program=$1 target=$2 root=$3 lib
  install -D -m 755 "$program" "$root$target"
  for lib in $(ldd "$program" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
    [ -e "$root$lib" ] || install -D -m 755 "$(readlink -f "$lib")" "$root$lib"
  done
}

# A foreign executable and the libraries it needs (readelf's NEEDED, then
# theirs) from the target's library folder, all into /lib, which the
# target's dynamic loader searches.
copy_with_target_libraries() {
  local program=$1 target=$2 root=$3 libraries=$4/lib needed lib
  install -D -m 755 "$program" "$root$target"
  install -D -m 755 "$(readlink -f "$libraries/ld-linux-aarch64.so.1")" "$root/lib/ld-linux-aarch64.so.1"
  local pending=("$program")
  while [ "${#pending[@]}" -gt 0 ]; do
    needed=$(readelf -d "${pending[0]}" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    pending=("${pending[@]:1}")
    for lib in $needed; do
      [ -e "$root/lib/$lib" ] && continue
      install -m 755 "$(readlink -f "$libraries/$lib")" "$root/lib/$lib"
      pending+=("$libraries/$lib")
    done
  done
}

if [ "${1:-}" = "--fetch" ]; then
  # apt-cache knows no kernel before the first apt-get update.
  if [ -z "$(kernel_package)" ] && [ "$arch" = arm64 ]; then update_arm64_lists || true; fi
  if [ -z "$(kernel_package)" ] && [ "$(id -u)" -eq 0 ]; then apt-get update -qq || true; fi
  cached_kernel >/dev/null || { echo "prepare-guest: no kernel package could be had" >&2; exit 3; }
  exit 0
fi
[ $# -eq 2 ] || { echo "usage: $0 --fetch | BINARY OUTDIR" >&2; exit 2; }
binary=$1
out=$2
if [ "$arch" = arm64 ] && [ -z "$(kernel_package)" ]; then update_arm64_lists || true; fi
kernel=$(cached_kernel) || { echo "prepare-guest: no kernel in $cache and none could be fetched" >&2; exit 3; }
busybox=$(command -v busybox || true)
[ -x /bin/busybox ] && busybox=/bin/busybox
host_busybox=$busybox  # runs here, to make the archive
[ "$arch" = arm64 ] && busybox=$kernel/busybox
# ldd fails on a static executable.
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
  { echo "prepare-guest: no static busybox (busybox-static)" >&2; exit 3; }

mkdir -p "$out"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
install -m 755 "$busybox" "$root/bin/busybox"
if [ "$arch" = arm64 ]; then
  copy_with_target_libraries "$binary" /bin/rovatel "$root" /usr/aarch64-linux-gnu
  aarch64-linux-gnu-gcc -static -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 \
    -o "$root/bin/rovatel-probe" "$here/probe.c"
else
  copy_with_libraries "$binary" /bin/rovatel "$root"
  copy_with_libraries "$(command -v strace)" /bin/strace "$root"
  cc -static -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 -o "$root/bin/rovatel-probe" "$here/probe.c"
fi
cp "$kernel"/modules/*.ko "$root/lib/modules/"
for m in "${modules[@]}"; do
  echo "$m ${module_arguments[$m]:-}"
done >"$root/lib/modules/order"
install -m 755 "$here/guest-init.sh" "$root/init"
(cd "$root" && find . | "$host_busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out/initramfs.gz.new"
mv "$out/initramfs.gz.new" "$out/initramfs.gz"
cp "$kernel/vmlinuz" "$out/vmlinuz"
