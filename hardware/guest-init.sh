#!/bin/busybox sh
# /init of the hardware test bed's guest: mounts what the tools need, loads
# the USB serial modules and the gadget stack, waits for ttyUSB0, ttyACM0 and
# ttyGS0, and hands the console (ttyS0) to
# a shell that the harness drives; the cases run from there.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
mount -t debugfs debugfs /sys/kernel/debug
dmesg -n 1
while read -r m arguments; do
  # shellcheck disable=SC2086 # the arguments are words of their own
  insmod /lib/modules/$m.ko $arguments || echo "guest: insmod $m failed"
done </lib/modules/order
# The arm64 virt board: its one PL011 (ttyAMA0) is the line under test, the
# shell is on the virtio console (hvc0); there is no gadget.
if grep -q 'bed.arch=arm64' /proc/cmdline; then
  for device in ttyUSB0 hvc0; do
    i=0
    while [ ! -e /dev/$device ] && [ $i -lt 200 ]; do
      sleep 0.05
      i=$((i + 1))
    done
    [ -e /dev/$device ] || echo "guest: no $device" >/dev/hvc0
  done
  # Held open from here on: the virtio console resets its modes at its
  # last close.
  exec 3<>/dev/hvc0
  stty raw -echo <&3
  mkdir -p /tmp/run
  ln -sf ttyAMA0 /dev/bed-pl011
  ip link set lo up 2>/dev/null || true
  echo "guest: ready $(cat /proc/uptime)" >&3
  sh <&3 2>&1 | cat >&3
  poweroff -f
fi
# The gadget's ACM function logs each control request of the host side
# (SET_CONTROL_LINE_STATE: DTR and RTS) in the kernel's log.
echo 'module usb_f_acm +p' >/sys/kernel/debug/dynamic_debug/control 2>/dev/null ||
  echo "guest: no dynamic debug for usb_f_acm"
for device in ttyUSB0 ttyACM0 ttyGS0; do
  i=0
  while [ ! -e /dev/$device ] && [ $i -lt 100 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  [ -e /dev/$device ] || echo "guest: no $device"
done
# The console (the guest's own ttyS0) is the control channel: raw, no echo. The shell writes into a
# pipe, so it runs as a script (no prompt, no line editing), and opening
# /dev/console gives it no controlling terminal: ROVATEL has none either.
stty -F /dev/ttyS0 raw -echo
mkdir -p /tmp/run
# The bed's name for the 8250 port (bed.py's PORTS): a link, so that a run
# resolves it to the kernel's device as it would a /dev/serial/by-id name.
ln -sf ttyS1 /dev/bed-8250
# The loopback, for a device server in the guest (rovatel-probe serve).
ip link set lo up || echo "guest: no loopback"
echo "guest: ready $(cat /proc/uptime)"
sh </dev/console 2>&1 | cat >/dev/console
poweroff -f
