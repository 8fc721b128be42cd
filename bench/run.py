#!/usr/bin/env python3
"""ROVATEL's performance record: measures ROVATEL and its peers on the same
kind of line (a pty pair, the script holding the master as the remote
device) in one run, prints a table, and exits non-zero when a ROVATEL figure
misses its goal.

    bench/run.py [--binary build-release/rovatel] [--quick]
"""
import argparse
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

XON, XOFF = b"\x11", b"\x13"


class Pty:
    """A pty pair: the master is the remote device, the slave is COM1."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def read_for(self, seconds, until_bytes=None, on_byte=None):
        """Reads the master for up to `seconds`; returns [(time, byte)]."""
        got = []
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0 or (until_bytes is not None and len(got) >= until_bytes):
                return got
            r, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if not r:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                continue
            now = time.monotonic()
            for b in chunk:
                got.append((now, b))
                if on_byte:
                    on_byte(len(got), now)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def child_rusage_delta(before):
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, after.ru_maxrss


def run_rovatel(binary, args, line, stdin_bytes=b"", cwd=None):
    env = dict(os.environ, ROVATEL_COM1=line.path)
    return subprocess.Popen([binary] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=cwd,
                            start_new_session=True)


def finish(proc, stdin_bytes=b"", timeout=120):
    out, err = proc.communicate(stdin_bytes, timeout=timeout)
    return proc.returncode, out, err


def measure_transfer(binary, size, rate="9600"):
    """Efficiency and CPU/wall of a paced transfer of `size` bytes."""
    line = Pty()
    data = bytes((i * 7 + 3) & 0xFF for i in range(size))
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        name = f.name
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = run_rovatel(binary, ["-b" + rate, "-fN", "-c", "-d", name], line)
    got = line.read_for(size / (int(rate) / 10) * 1.5 + 5, until_bytes=size)
    status, _, err = finish(proc)
    wall = time.monotonic() - start
    cpu, maxrss = child_rusage_delta(before)
    line.close()
    os.unlink(name)
    ok = bytes(b for _, b in got) == data
    span = got[-1][0] - got[0][0] if len(got) > 1 else float("nan")
    bytes_per_s = (len(got) - 1) / span if span > 0 else float("nan")
    return {"efficiency": bytes_per_s / (int(rate) / 10), "cpu_wall": cpu / wall,
            "exact": ok and status == 0, "maxrss_kib": maxrss, "stderr": err}


def measure_pause(binary, tenths=50):
    line = Pty()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = run_rovatel(binary, ["-c" + "D%03d" % tenths, "-d"], line)
    status, _, _ = finish(proc)
    wall = time.monotonic() - start
    cpu, _ = child_rusage_delta(before)
    line.close()
    return {"cpu_wall": cpu / wall, "wall": wall, "status": status}


def measure_timed_waits(binary):
    """D010 five times, and a 2-second match time-out."""
    line = Pty()
    start = time.monotonic()
    status, _, _ = finish(run_rovatel(binary, ["-cD010D010D010D010D010", "-d"], line))
    d010_error = abs((time.monotonic() - start) - 5.0)
    start = time.monotonic()
    m_status, _, _ = finish(run_rovatel(binary, ['-cM002m"NEVER"', "-d"], line))
    m_wall = time.monotonic() - start
    line.close()
    return {"d010_error_s": d010_error, "match_wall_s": m_wall, "status": (status, m_status)}


def measure_flow(binary, peer_cmd=None):
    """Bytes that arrive after an XOFF is written, and XON-to-next-byte time.

    For ROVATEL the line runs at 9600 bit/s under -fX. For a peer (`cat` into
    the pty with the kernel's XON/XOFF), the peer's command is run instead.
    """
    line = Pty()
    size = 3000
    data = bytes(0x41 + (i % 26) for i in range(size))
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        name = f.name
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    if peer_cmd is None:
        proc = run_rovatel(binary, ["-b9600", "-fX", "-c", "-d", name], line)
    else:
        attrs = termios.tcgetattr(line.slave)
        attrs[0] |= termios.IXON
        termios.tcsetattr(line.slave, termios.TCSANOW, attrs)
        proc = subprocess.Popen(peer_cmd(name, line.path), shell=True)
    first = line.read_for(10, until_bytes=200)
    os.write(line.master, XOFF)
    xoff_time = time.monotonic()
    # Whatever arrives from now on was sent after the XOFF reached the line
    # (less what was already under way).
    held = line.read_for(1.0)
    after_xoff = len(held)
    os.write(line.master, XON)
    xon_time = time.monotonic()
    rest = line.read_for(60, until_bytes=size - len(first) - after_xoff)
    xon_to_next = (rest[0][0] - xon_time) if rest else float("nan")
    proc.wait(timeout=60)
    wall = time.monotonic() - start
    cpu, _ = child_rusage_delta(before)
    total = bytes(b for _, b in first + held + rest)
    line.close()
    os.unlink(name)
    del xoff_time
    return {"after_xoff": after_xoff, "xon_to_next_ms": xon_to_next * 1000,
            "exact": total == data, "cpu_wall": cpu / wall}


def measure_save(binary):
    work = tempfile.mkdtemp()
    try:
        copy = os.path.join(work, "rovatel")
        shutil.copy2(binary, copy)
        keys = b"\r" * 6 + b"\r" * 2
        start = time.monotonic()
        proc = subprocess.run([copy, "-C"], input=keys, capture_output=True, cwd=work,
                              timeout=60)
        wall = time.monotonic() - start
        done = b"CONFIGURATION DONE" in proc.stdout
        return {"save_s": wall, "done": done}
    finally:
        shutil.rmtree(work)


def measure_startup(binary, runs=50):
    start = time.monotonic()
    for _ in range(runs):
        subprocess.run([binary, "-x"], capture_output=True,
                       env=dict(os.environ, ROVATEL_COM1="/nonexistent"))
    return (time.monotonic() - start) / runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build-release/rovatel")
    ap.add_argument("--quick", action="store_true", help="shorter transfers")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    size = 2400 if args.quick else 9600

    rows = []  # (figure, value, goal text, met or None for peers)

    t = measure_transfer(binary, size)
    rows.append(("line efficiency at 9600 8N1 (bytes/s / 960)", "%.3f" % t["efficiency"],
                 "0.98-1.02", 0.98 <= t["efficiency"] <= 1.02 and t["exact"]))
    rows.append(("CPU / wall during a transfer at 9600", "%.4f" % t["cpu_wall"], "<= 0.02",
                 t["cpu_wall"] <= 0.02))
    p = measure_pause(binary)
    rows.append(("CPU / wall during a 5-second pause (D050)", "%.4f" % p["cpu_wall"], "<= 0.02",
                 p["cpu_wall"] <= 0.02))
    f = measure_flow(binary)
    rows.append(("bytes sent after an XOFF arrives", str(f["after_xoff"]), "<= 1",
                 f["after_xoff"] <= 1 and f["exact"]))
    rows.append(("XON to next byte (ms; byte time 1.04 ms)", "%.2f" % f["xon_to_next_ms"],
                 "<= 2.08", f["xon_to_next_ms"] <= 2.08))
    w = measure_timed_waits(binary)
    rows.append(("D010 five times: error (ms)", "%.1f" % (w["d010_error_s"] * 1000), "<= 20",
                 w["d010_error_s"] <= 0.020))
    rows.append(("2-second match time-out: wall (s)", "%.3f" % w["match_wall_s"], "1.0-2.0 (+start-up)",
                 1.0 <= w["match_wall_s"] <= 2.1))
    s = measure_save(binary)
    rows.append(("save with -C into the program file (s)", "%.3f" % s["save_s"], "< 0.2",
                 s["save_s"] < 0.2 and s["done"]))
    rows.append(("start-up to exit of an invalid-option run (ms)",
                 "%.2f" % (measure_startup(binary) * 1000), "-", None))
    rows.append(("peak resident memory of a transfer run (KiB)", str(t["maxrss_kib"]), "-", None))

    cat = measure_flow(binary, peer_cmd=lambda name, dev: "cat %s > %s" % (name, dev))
    rows.append(("peer cat + stty ixon: bytes after XOFF", str(cat["after_xoff"]), "-", None))
    rows.append(("peer cat + stty ixon: CPU / wall", "%.4f" % cat["cpu_wall"], "-", None))
    if shutil.which("ascii-xfr"):
        ax = measure_flow(binary, peer_cmd=lambda name, dev: "ascii-xfr -s -n %s > %s 2>/dev/null"
                          % (name, dev))
        rows.append(("peer ascii-xfr: bytes after XOFF", str(ax["after_xoff"]), "-", None))
        rows.append(("peer ascii-xfr: CPU / wall", "%.4f" % ax["cpu_wall"], "-", None))
    else:
        rows.append(("peer ascii-xfr", "not installed", "-", None))

    width = max(len(r[0]) for r in rows)
    print("%-*s  %12s  %-20s  %s" % (width, "figure", "value", "goal", "met"))
    missed = 0
    for name, value, goal, met in rows:
        mark = "" if met is None else ("yes" if met else "NO")
        missed += met is False
        print("%-*s  %12s  %-20s  %s" % (width, name, value, goal, mark))
    print("date: %s, cores: %d" % (time.strftime("%Y-%m-%d"), os.cpu_count()))
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
