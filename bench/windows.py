#!/usr/bin/env python3
"""The Windows build's rows of the performance record: rovatel.exe under wine
on a pty pair (the script holds the master as the remote device, a link
$WINEPREFIX/dosdevices/com5 makes the slave COM5), measured as bench/run.py
measures the Linux build, and the Linux build's same rows beside them.

    bench/windows.sh   (builds both, then runs this inside scripts/wine-namespace.sh)
    bench/windows.py --exe build-windows/rovatel.exe --binary build-release/rovatel [--quick]

CPU is that of the program's own process (its threads, from wait4); wine's
server, through which the program's calls on the port go, is given in rows
of its own (its CPU over the same wall time, from /proc). Exits non-zero
when a Windows figure misses the Linux build's goal."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (bench/run.py: the pty, the timed child, the measures)

COM = 5


def windows_rovatel(exe):
    """run.rovatel for rovatel.exe: COM5 linked to the pty's slave."""
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com%d" % COM)

    def start(binary, args, line, trace=None, **kw):
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(line.path, link)
        env = dict(os.environ, ROVATEL_COM1="COM%d" % COM)
        env.pop("ROVATEL_TRACE", None)
        return run.Child(["wine", exe] + args, env=env, **kw)
    return start


def process_cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wine_server_pid():
    """This namespace's wineserver (scripts/wine-namespace.sh started it):
    the process of that name in the same mount namespace; None without."""
    own = os.readlink("/proc/self/ns/mnt")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
            if name.startswith("wineserver") and os.readlink("/proc/%s/ns/mnt" % entry) == own:
                return int(entry)
        except OSError:
            continue
    return None


class ServerShare:
    """The wine server's CPU over the wall time between start and stop."""

    def __init__(self):
        self.pid = wine_server_pid()
        self.cpu = process_cpu_s(self.pid) if self.pid else 0.0
        self.wall = time.monotonic()

    def stop(self):
        if not self.pid:
            return float("nan")
        return (process_cpu_s(self.pid) - self.cpu) / (time.monotonic() - self.wall)


def measure_held(binary, hold_s=3.0):
    """CPU / wall of a run that XOFF holds for `hold_s`, and the wine
    server's over the same time."""
    line = run.Pty()
    name = run.data_file(b"x" * 4000)
    try:
        child = run.rovatel(binary, ["-b9600", "-fX", "-c", "-d", name], line)
        line.read_for(10, until_bytes=100)
        os.write(line.master, run.XOFF)
        line.read_for(0.3)
        cpu_before, wall_before = process_cpu_s(child.proc.pid), time.monotonic()
        server = ServerShare()
        line.read_for(hold_s)
        cpu = process_cpu_s(child.proc.pid) - cpu_before
        wall = time.monotonic() - wall_before
        server_share = server.stop()
        os.write(line.master, run.XON)
        line.read_for(10, until_bytes=3900)
        child.wait(30)
        return cpu / wall, server_share
    finally:
        line.close()
        os.unlink(name)


def rows_of(binary, size):
    out = {}
    for rate in (9600, 2400):
        server = ServerShare()
        t = run.measure_transfer(binary, size if rate == 9600 else size // 4, rate)
        out["efficiency %d" % rate] = (t["efficiency"], t["exact"])
        if rate == 9600:
            out["cpu transfer"] = t["cpu_wall"]
            out["server transfer"] = server.stop()
    f = run.measure_flow(binary)
    out["after xoff"] = f["after_xoff"]
    out["xon median"] = f["xon_median_ms"]
    out["xon worst"] = f["xon_worst_ms"]
    out["flow exact"] = f["exact"]
    out["cpu held"], out["server held"] = measure_held(binary)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default="build-windows/rovatel.exe")
    ap.add_argument("--binary", default="build-release/rovatel")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("bench/windows.py runs inside scripts/wine-namespace.sh (bench/windows.sh)")
    size = 2000 if args.quick else 9600
    linux_start = run.rovatel
    linux = rows_of(os.path.abspath(args.binary), size)
    linux["server transfer"] = linux["server held"] = None  # no server of its own
    run.rovatel = windows_rovatel(os.path.abspath(args.exe))
    windows = rows_of(os.path.abspath(args.exe), size)
    run.rovatel = linux_start
    failed = False
    print("| %-50s | %10s | %10s | %-9s | %-3s |" % ("figure (pty)", "Linux", "wine", "goal", "met"))
    print("|%s|%s|%s|%s|%s|" % ("-" * 52, "-" * 12, "-" * 12, "-" * 11, "-" * 5))

    def row(label, key, fmt, goal="-", met=None):
        nonlocal failed
        lv, wv = linux[key], windows[key]
        if isinstance(lv, tuple):
            lv, wv = lv[0], wv[0]
        mark = "" if met is None else ("yes" if met(wv) else "NO")
        failed = failed or mark == "NO"
        shown = "-" if lv is None else fmt % lv
        print("| %-50s | %10s | %10s | %-9s | %-3s |" % (label, shown, fmt % wv, goal, mark))

    row("line efficiency at 9600 8N1 (bytes/s / 960)", "efficiency 9600", "%.3f", "0.98-1.02",
        lambda v: 0.98 <= v <= 1.02 and windows["efficiency 9600"][1])
    row("line efficiency at 2400 8N1", "efficiency 2400", "%.3f", "0.98-1.02",
        lambda v: 0.98 <= v <= 1.02 and windows["efficiency 2400"][1])
    row("CPU / wall during a transfer at 9600", "cpu transfer", "%.4f", "<= 0.02", lambda v: v <= 0.02)
    row("CPU / wall held by XOFF (3 s)", "cpu held", "%.4f", "<= 0.02", lambda v: v <= 0.02)
    row("wine's server: CPU / wall in that transfer", "server transfer", "%.4f")
    row("wine's server: CPU / wall while held (3 s)", "server held", "%.4f")
    row("bytes sent after an XOFF arrives (worst of 9)", "after xoff", "%d", "<= 1", lambda v: v <= 1)
    row("XON to next byte (ms, median of 9; byte 1.04 ms)", "xon median", "%.2f", "<= 2.08",
        lambda v: v <= 2.08)
    row("XON to next byte (ms, worst of 9)", "xon worst", "%.2f")
    if not windows["flow exact"]:
        print("wine: the flow-control transfer did not arrive exact")
        failed = True
    load = os.getloadavg()
    print("load average %.1f %.1f %.1f; CPU of the program's own process, wine's server in rows"
          " of its own (none for the Linux build)" % load)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
