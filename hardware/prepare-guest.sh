#!/usr/bin/env bash
# Prepares the guest of the hardware test bed:
#   hardware/prepare-guest.sh --fetch          fetch the kernel into the cache (needs apt)
#   hardware/prepare-guest.sh BINARY OUTDIR    OUTDIR/vmlinuz and OUTDIR/initramfs.gz
#                                              with BINARY as /bin/rovatel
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

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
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
  (cd "$work" && apt-get download -qq "$package" >/dev/null 2>&1) || return 1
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

if [ "${1:-}" = "--fetch" ]; then
  # apt-cache knows no kernel before the first apt-get update.
  if [ -z "$(kernel_package)" ] && [ "$(id -u)" -eq 0 ]; then apt-get update -qq || true; fi
  cached_kernel >/dev/null || { echo "prepare-guest: no kernel package could be had" >&2; exit 3; }
  exit 0
fi
[ $# -eq 2 ] || { echo "usage: $0 --fetch | BINARY OUTDIR" >&2; exit 2; }
binary=$1
out=$2
kernel=$(cached_kernel) || { echo "prepare-guest: no kernel in $cache and none could be fetched" >&2; exit 3; }
busybox=$(command -v busybox || true)
[ -x /bin/busybox ] && busybox=/bin/busybox
# ldd fails on a static executable.
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
  { echo "prepare-guest: no static busybox (busybox-static)" >&2; exit 3; }

mkdir -p "$out"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
install -m 755 "$busybox" "$root/bin/busybox"
copy_with_libraries "$binary" /bin/rovatel "$root"
copy_with_libraries "$(command -v strace)" /bin/strace "$root"
cc -static -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 -o "$root/bin/rovatel-probe" "$here/probe.c"
cp "$kernel"/modules/*.ko "$root/lib/modules/"
for m in "${modules[@]}"; do
  echo "$m ${module_arguments[$m]:-}"
done >"$root/lib/modules/order"
install -m 755 "$here/guest-init.sh" "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out/initramfs.gz.new"
mv "$out/initramfs.gz.new" "$out/initramfs.gz"
cp "$kernel/vmlinuz" "$out/vmlinuz"
