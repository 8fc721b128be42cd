#!/bin/busybox sh
# /init of the hardware test bed's guest: mounts what the tools need, loads
# the USB serial modules, waits for ttyUSB0, and hands the console (ttyS0) to
# a shell that the harness drives; the cases run from there.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
dmesg -n 1
for m in $(cat /lib/modules/order); do
  insmod /lib/modules/$m.ko || echo "guest: insmod $m failed"
done
i=0
while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 100 ]; do
  sleep 0.05
  i=$((i + 1))
done
[ -e /dev/ttyUSB0 ] || echo "guest: no ttyUSB0"
# The console (the guest's own ttyS0) is the control channel: raw, no echo. The shell writes into a
# pipe, so it runs as a script (no prompt, no line editing), and opening
# /dev/console gives it no controlling terminal: ROVATEL has none either.
stty -F /dev/ttyS0 raw -echo
mkdir -p /tmp/run
echo "guest: ready $(cat /proc/uptime)"
sh </dev/console 2>&1 | cat >/dev/console
poweroff -f
