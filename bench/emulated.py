#!/usr/bin/env python3
"""The time figures of a cross build under qemu-user: a wait's accuracy and
the CPU of a hold, which show whether the build's timed waits (ppoll with a
time-out in nanoseconds) keep their time-outs on that target's C library.

    python3 bench/emulated.py armhf [--binary build-armhf/rovatel]

The program runs under qemu-arm-static (or qemu-aarch64-static for arm64)
on a pty whose master this script holds as the remote device. CPU is the
emulator process's own (wait4), so it counts the emulation too: a wait that
turned into a busy loop shows as CPU near the wall time, a real wait as a
small fraction of it."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import Child, Pty, XOFF, XON, data_file  # noqa: E402

TARGETS = {"armhf": ("qemu-arm-static", "/usr/arm-linux-gnueabihf"),
           "arm64": ("qemu-aarch64-static", "/usr/aarch64-linux-gnu")}


def run(command, args, line):
    env = dict(os.environ, ROVATEL_COM1=line.path)
    env.pop("ROVATEL_TRACE", None)
    return Child(command + args, env=env)


def startup(command):
    line = Pty()
    try:
        walls = []
        for _ in range(5):
            c = run(command, ["-q"], line)
            c.wait(30)
            walls.append(c.wall)
        return sorted(walls)[2]
    finally:
        line.close()


def timed_waits(command, startup_s):
    line = Pty()
    try:
        d010 = run(command, ["-cD010D010D010D010D010", "-d"], line)
        d_ok = d010.wait(60) == 0
        pause = run(command, ["-cD030", "-d"], line)
        p_ok = pause.wait(60) == 0
        return {"d010_error_ms": abs(d010.wall - startup_s - 5.0) * 1000, "d010_ok": d_ok,
                "pause_cpu_s": pause.cpu, "pause_wall_s": pause.wall, "pause_ok": p_ok}
    finally:
        line.close()


def xoff_hold(command, hold_s=3.0):
    """A 9600 bit/s transfer under -fX held by an XOFF for hold_s seconds,
    then let go: the CPU of the whole run, and the bytes sent during the hold."""
    line = Pty()
    data = bytes(0x41 + (i % 26) for i in range(400))
    name = data_file(data)
    try:
        child = run(command, ["-b9600", "-fX", "-c", "-d", name], line)
        got = list(line.read_for(20, until_bytes=50))
        os.write(line.master, XOFF)
        got.extend(line.read_for(0.05))
        held = line.read_for(hold_s)
        os.write(line.master, XON)
        got.extend(held)
        got.extend(line.read_for(10, until_bytes=len(data) - len(got)))
        status = child.wait(30)
        return {"cpu_s": child.cpu, "wall_s": child.wall, "during_hold": len(held),
                "exact": bytes(b for _, b in got) == data and status == 0}
    finally:
        line.close()
        os.unlink(name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("target", choices=sorted(TARGETS))
    ap.add_argument("--binary")
    args = ap.parse_args()
    emulator, libraries = TARGETS[args.target]
    binary = os.path.abspath(args.binary or "build-%s/rovatel" % args.target)
    command = [emulator, "-L", libraries, binary]
    s = startup(command)
    w = timed_waits(command, s)
    h = xoff_hold(command)
    print("| figure (%s under qemu-user)                       | value |" % args.target)
    print("|---------------------------------------------------------|-------|")
    print("| start-up to exit of an invalid-option run (ms, median 5)| %5.0f |" % (s * 1000))
    print("| D010 five times: error (ms)                             | %5.1f |" % w["d010_error_ms"])
    print("| a 3-second pause (D030): CPU (s)                        | %5.3f |" % w["pause_cpu_s"])
    print("| a 3-second XOFF hold in a transfer: CPU of the run (s)  | %5.3f |" % h["cpu_s"])
    print("| that run's wall time (s)                                | %5.2f |" % h["wall_s"])
    print("| bytes sent during the hold                              | %5d |" % h["during_hold"])
    ok = w["d010_ok"] and w["pause_ok"] and h["exact"]
    if not ok:
        print("a run did not end as it should", w, h)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
