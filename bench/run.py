#!/usr/bin/env python3
"""ROVATEL's performance record: measures ROVATEL and its peers on the same
kind of line (a pty pair, the script holding the master as the remote
device) in one run, then ROVATEL on the kernel's own 8250, FTDI and CDC-ACM drivers in
a QEMU guest (the hardware bed), prints a table, and exits non-zero when a
ROVATEL figure misses its goal.

    bench/run.py [--binary build-release/rovatel] [--floor build-release/bench-floor]
                 [--quick] [--no-hardware]

Every child is timed on its own: CPU from wait4() of that process, wall from
its start to its end. Children that overrun their time are killed with their
process group, so a stuck peer cannot hang the run.
"""
import argparse
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty

XON, XOFF = b"\x11", b"\x13"
BYTE_TIME_9600_S = 10 / 9600


class Pty:
    """A pty pair: the master is the remote device, the slave is COM1."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def read_for(self, seconds, until_bytes=None, chunk_size=4096):
        """Reads the master for up to `seconds` (or until `until_bytes`
        arrived); returns [(arrival time, byte)]."""
        got = []
        end = time.monotonic() + seconds
        while until_bytes is None or len(got) < until_bytes:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if not r:
                continue
            try:
                chunk = os.read(self.master, chunk_size)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:  # EIO: the other side is closed
                break
            now = time.monotonic()
            got.extend((now, b) for b in chunk)
        return got

    def drain(self):
        """Takes whatever is waiting on the master now; returns its bytes."""
        out = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, InterruptedError, OSError):
                return out
            if not chunk:
                return out
            out += chunk

    def set_slave_ixon(self):
        attrs = termios.tcgetattr(self.slave)
        attrs[0] |= termios.IXON
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Child:
    """A process timed on its own; stdout and stderr go to files."""

    def __init__(self, argv, env=None, cwd=None, stdin=subprocess.DEVNULL, stdout_fd=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin,
                                     stdout=stdout_fd if stdout_fd is not None else self.out,
                                     stderr=self.err, start_new_session=True)
        self.status = None
        self.wall = None
        self.rusage = None

    def wait(self, timeout):
        """Waits for the end (killing the process group after `timeout`);
        returns the exit status (negative: ended by that signal)."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status, rusage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                pid, status, rusage = os.wait4(self.proc.pid, 0)
                break
            time.sleep(0.002)
        self.wall = time.monotonic() - self.start
        self.rusage = rusage
        self.status = os.waitstatus_to_exitcode(status)
        self.proc.returncode = self.status  # reaped here, not by Popen
        return self.status

    @property
    def cpu(self):
        return self.rusage.ru_utime + self.rusage.ru_stime

    def peak_rss_kib(self):
        """VmHWM of the running process: its own peak since exec (wait4's
        ru_maxrss would count the forked script before the exec)."""
        try:
            with open("/proc/%d/status" % self.proc.pid) as status:
                for row in status:
                    if row.startswith("VmHWM:"):
                        return int(row.split()[1])
        except OSError:
            pass
        return 0

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        self.err.seek(0)
        return self.err.read()


def data_file(data):
    f = tempfile.NamedTemporaryFile(delete=False, suffix=".dat")
    f.write(data)
    f.close()
    return f.name


def rovatel(binary, args, line, trace=None, **kw):
    env = dict(os.environ, ROVATEL_COM1=line.path)
    env.pop("ROVATEL_TRACE", None)
    if trace is not None:
        env["ROVATEL_TRACE"] = trace
    return Child([binary] + args, env=env, **kw)


def traced_bytes(trace):
    """The bytes of the TX lines of a run trace, and whether it ends with
    the run's exit status."""
    sent = bytearray()
    ended = False
    with open(trace) as f:
        for row in f:
            fields = row.split()
            if len(fields) > 2 and fields[1] == "TX":
                sent.extend(int(h, 16) for h in fields[4:4 + int(fields[2])])
            ended = ended or (len(fields) > 1 and fields[1] == "EXIT")
    return bytes(sent), ended


class Trace:
    """A trace file for one run (ROVATEL_TRACE), removed afterwards."""

    def __init__(self):
        handle, self.path = tempfile.mkstemp(suffix=".trace")
        os.close(handle)

    def check(self, data):
        sent, ended = traced_bytes(self.path)
        os.unlink(self.path)
        return sent == data and ended


def efficiency(got, rate):
    """Bytes per second between the first and the last arrival, over the
    line's rate in bytes per second (10 bits a byte at 8N1)."""
    if len(got) < 2 or got[-1][0] <= got[0][0]:
        return float("nan")
    return (len(got) - 1) / (got[-1][0] - got[0][0]) / (rate / 10)


def measure_transfer(binary, size, rate, traced=False):
    """A transfer of `size` bytes at `rate` 8N1 without flow control (with
    `traced`, under ROVATEL_TRACE, the trace holding every byte)."""
    line = Pty()
    data = bytes((i * 7 + 3) & 0xFF for i in range(size))
    name = data_file(data)
    trace = Trace() if traced else None
    try:
        child = rovatel(binary, ["-b%d" % rate, "-pN", "-n8", "-s1", "-fN", "-c", "-d", name],
                        line, trace=trace.path if trace else None)
        limit_s = size / (rate / 10) * 1.5 + 5
        got = line.read_for(limit_s, until_bytes=size // 2)
        peak_kib = child.peak_rss_kib()
        got.extend(line.read_for(limit_s, until_bytes=size - len(got)))
        peak_kib = max(peak_kib, child.peak_rss_kib())
        status = child.wait(30)
        exact = bytes(b for _, b in got) == data and status == 0
        if trace is not None:
            exact = trace.check(data) and exact
        return {"efficiency": efficiency(got, rate), "cpu_wall": child.cpu / child.wall,
                "cpu": child.cpu, "wall": child.wall,
                "exact": exact, "peak_rss_kib": peak_kib, "status": status}
    finally:
        line.close()
        os.unlink(name)


def measure_network_transfer(binary, size, pause_s=0.0, read_period_s=0.0):
    """A transfer at 9600 bit/s over a raw TCP line (ROVATEL_COM1=tcp://...)
    to a socket of this script on the loopback: the time per byte and the
    efficiency by arrival times, as on the pty. With `pause_s` the socket
    reads nothing for that long after the connection, then (as with
    `read_period_s` alone) takes what has come every `read_period_s`, as a
    device server with a FIFO does: the efficiency is then the bytes over
    the time from the connection to the last arrival."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    data = bytes((i * 7 + 3) & 0xFF for i in range(size))
    name = data_file(data)
    try:
        url = "tcp://127.0.0.1:%d" % server.getsockname()[1]
        child = Child([binary, "-b9600", "-pN", "-n8", "-s1", "-fN", "-c", "-d", name],
                      env=dict(os.environ, ROVATEL_COM1=url))
        server.settimeout(10)
        conn, _ = server.accept()
        connected = time.monotonic()
        time.sleep(pause_s)
        got = []
        end = time.monotonic() + size * BYTE_TIME_9600_S * 1.5 + 5
        while len(got) < size and time.monotonic() < end:
            if read_period_s > 0:
                time.sleep(read_period_s)
            r, _, _ = select.select([conn], [], [], 0.05)
            if not r:
                continue
            chunk = conn.recv(65536)
            if not chunk:
                break
            now = time.monotonic()
            got.extend((now, b) for b in chunk)
        status = child.wait(30)
        conn.close()
        if read_period_s > 0 and got:
            eff = len(got) / (got[-1][0] - connected) / 960
        else:
            eff = efficiency(got, 9600)
        return {"efficiency": eff, "ms_per_byte": BYTE_TIME_9600_S * 1000 / eff,
                "cpu_wall": child.cpu / child.wall,
                "exact": bytes(b for _, b in got) == data and status == 0}
    finally:
        server.close()
        os.unlink(name)


def measure_floor(floor, size):
    """The reference floor: one write and one wait a byte, nothing else."""
    line = Pty()
    try:
        child = Child([floor, str(size), str(int(BYTE_TIME_9600_S * 1e9))],
                      env=dict(os.environ, ROVATEL_COM1=line.path))
        got = line.read_for(size * BYTE_TIME_9600_S * 1.5 + 5, until_bytes=size)
        child.wait(30)
        return {"efficiency": efficiency(got, 9600), "cpu_wall": child.cpu / child.wall,
                "cpu": child.cpu}
    finally:
        line.close()


def measure_pause(binary):
    """D050 and nothing else: five seconds of waiting on the clock."""
    line = Pty()
    try:
        child = rovatel(binary, ["-cD050", "-d"], line)
        status = child.wait(30)
        return {"cpu_wall": child.cpu / child.wall, "wall": child.wall, "status": status}
    finally:
        line.close()


def measure_timed_waits(binary, startup_s):
    """D010 five times (5 s), and a 2-second match time-out (T-1 to T s).
    The process start-up and end (measured apart) are taken off the wall."""
    line = Pty()
    try:
        d010 = rovatel(binary, ["-cD010D010D010D010D010", "-d"], line)
        d_status = d010.wait(30)
        match = rovatel(binary, ['-cM002m"NEVER"', "-d"], line)
        m_status = match.wait(30)
        return {"d010_error_s": abs(d010.wall - startup_s - 5.0),
                "d010_ok": d_status == 0,
                "match_wall_s": match.wall - startup_s,
                "match_ok": m_status == 4 and b'"NEVER"' in match.stdout()}
    finally:
        line.close()


def measure_flow(binary, trials=9, traced=False):
    """ROVATEL at 9600 bit/s under -fX: the remote sends XOFF at a moment of
    the transfer and counts the bytes that reach it after that; then XON, and
    the time to the next byte. What was waiting on the master is taken just
    before the XOFF is written, so only bytes sent after it count (a byte
    already inside the pty at that instant, microseconds old, counts too)."""
    line = Pty()
    size = 4000
    data = bytes(0x41 + (i % 26) for i in range(size))
    name = data_file(data)
    trace = Trace() if traced else None
    try:
        child = rovatel(binary, ["-b9600", "-pN", "-n8", "-s1", "-fX", "-c", "-d", name], line,
                        trace=trace.path if trace else None)
        got = line.read_for(10, until_bytes=300)
        after_xoff, xon_to_next = [], []
        for trial in range(trials):
            got.extend((time.monotonic(), b) for b in line.drain())
            os.write(line.master, XOFF)
            held = line.read_for(0.3)  # 290 byte times
            after_xoff.append(len(held))
            got.extend(held)
            os.write(line.master, XON)
            xon_time = time.monotonic()
            first = line.read_for(1.0, until_bytes=1)
            if first:
                xon_to_next.append(first[0][0] - xon_time)
            got.extend(first)
            # On to another point of the transfer (a random phase of a byte).
            got.extend(line.read_for(0.05 + 0.0137 * trial))
        got.extend(line.read_for(size * BYTE_TIME_9600_S * 2 + 5, until_bytes=size - len(got)))
        status = child.wait(30)
        exact = bytes(b for _, b in got) == data and status == 0
        if trace is not None:
            exact = trace.check(data) and exact
        complete = len(xon_to_next) == trials
        xon_to_next.sort()
        return {"after_xoff": max(after_xoff),
                "xon_median_ms": xon_to_next[trials // 2] * 1000 if complete else float("nan"),
                "xon_worst_ms": xon_to_next[-1] * 1000 if complete else float("nan"),
                "exact": exact}
    finally:
        line.close()
        os.unlink(name)


def measure_gap(binary, gap_ms, count):
    """-gN at 9600 8N1 without flow control: each byte's arrival after the
    previous one less its frame and the gap, the mean and the worst (largest
    in size) of those errors in ms."""
    line = Pty()
    data = bytes(0x41 + (i % 26) for i in range(count))
    name = data_file(data)
    try:
        child = rovatel(binary, ["-b9600", "-pN", "-n8", "-s1", "-fN", "-c", "-d",
                                 "-g%d" % gap_ms, name], line)
        period_s = BYTE_TIME_9600_S + gap_ms / 1000
        got = line.read_for(count * period_s * 2 + 5, until_bytes=count)
        status = child.wait(30)
        errors = [(b[0] - a[0] - period_s) * 1000 for a, b in zip(got, got[1:])]
        exact = bytes(b for _, b in got) == data and status == 0
        if not errors:
            return {"mean_ms": float("nan"), "worst_ms": float("nan"), "exact": False}
        return {"mean_ms": sum(errors) / len(errors), "worst_ms": max(errors, key=abs),
                "exact": exact}
    finally:
        line.close()
        os.unlink(name)


def measure_prompted_lines(binary, lines=200, delay_ms=10):
    """A file of `lines` lines of 19 bytes sent with -l'm"#"' to a remote
    that answers each LF with its prompt `delay_ms` after it: lines a second,
    and the best possible. On a pty a byte arrives as it is written, so the
    best is the remote's delay plus the frames from a line's first byte to
    its last."""
    line = Pty()
    data = b"".join(b"set value %03d = 42\n" % (i % 1000) for i in range(lines))
    name = data_file(data)
    try:
        child = rovatel(binary, ["-b9600", "-pN", "-n8", "-s1", "-fN", "-c", "-d",
                                 "-lm\"#\"", name], line)
        got = bytearray()
        due = []  # when each prompt is to go
        end = time.monotonic() + lines * 0.2 + 10
        first = last = None
        while (len(got) < len(data) or due) and time.monotonic() < end:
            wait = min(0.05, max(0.0, due[0] - time.monotonic())) if due else 0.05
            r, _, _ = select.select([line.master], [], [], wait)
            now = time.monotonic()
            while due and due[0] <= now:
                os.write(line.master, b"#")
                due.pop(0)
            if not r:
                continue
            try:
                chunk = os.read(line.master, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                break
            first = first if first is not None else now
            got.extend(chunk)
            for _ in range(chunk.count(b"\n")):
                due.append(now + delay_ms / 1000)
            last = now
        status = child.wait(30)
        line_s = (len(data) / lines - 1) * BYTE_TIME_9600_S + delay_ms / 1000
        rate = (lines - 1) / (last - first) if first is not None and last > first else 0.0
        return {"lines_per_s": rate, "best_per_s": 1 / line_s,
                "exact": bytes(got) == data and status == 0}
    finally:
        line.close()
        os.unlink(name)


def measure_peer_cat(size=4000):
    """`cat` into the pty with the kernel's own XON/XOFF (ixon on the slave):
    bytes that reach the remote after its XOFF, and CPU / wall. The remote
    reads one byte at a time up to the XOFF; what cat had already written
    is inside the pty then, and nothing is drained before the XOFF: that
    is what a remote gets after its XOFF from a sender the kernel stops."""
    line = Pty()
    line.set_slave_ixon()
    data = bytes(0x41 + (i % 26) for i in range(size))
    name = data_file(data)
    try:
        slave_fd = os.open(line.path, os.O_WRONLY | os.O_NOCTTY)
        child = Child(["cat", name], stdout_fd=slave_fd)
        os.close(slave_fd)
        got = line.read_for(10, until_bytes=200, chunk_size=1)
        os.write(line.master, XOFF)
        held = line.read_for(0.3)
        os.write(line.master, XON)
        rest = line.read_for(10, until_bytes=size - len(got) - len(held))
        child.wait(30)
        exact = bytes(b for _, b in got + held + rest) == data
        return {"after_xoff": len(held), "to_come": size - len(got),
                "cpu_wall": child.cpu / child.wall, "exact": exact}
    finally:
        line.close()
        os.unlink(name)


def measure_peer_ascii_xfr(size, char_delay_ms=None):
    """`ascii-xfr -s -n` (its stdin and stdout on the pty, as a terminal
    program runs it): efficiency on the pty and CPU / wall; with -c, paced
    by a delay after each character."""
    line = Pty()
    data = bytes(0x41 + (i % 26) for i in range(size))
    name = data_file(data)
    try:
        fd = os.open(line.path, os.O_RDWR | os.O_NOCTTY)
        argv = ["ascii-xfr", "-s", "-n"]
        if char_delay_ms is not None:
            argv += ["-c", str(char_delay_ms)]
        child = Child(argv + [name], stdin=fd, stdout_fd=fd)
        os.close(fd)
        got = line.read_for(size * BYTE_TIME_9600_S * 3 + 5, until_bytes=size)
        child.wait(10)
        # Unpaced, the whole file may come in one read: count from its start.
        span = got[-1][0] - child.start if got else float("nan")
        return {"efficiency": len(got) / span / 960, "cpu_wall": child.cpu / child.wall,
                "exact": bytes(b for _, b in got) == data}
    finally:
        line.close()
        os.unlink(name)


def measure_save(binary, runs=3):
    """`rovatel -C` on a copy named rovatel in an empty directory, every
    answer Enter: the dialogue, the search of the file and the save (which
    syncs the new copy to the disk). The median of `runs`."""
    results = sorted((measure_save_once(binary) for _ in range(runs)),
                     key=lambda r: r["save_s"])
    median = results[len(results) // 2]
    median["done"] = all(r["done"] for r in results)
    return median


def measure_save_once(binary):
    work = tempfile.mkdtemp()
    try:
        copy = os.path.join(work, "rovatel")
        shutil.copy2(binary, copy)
        keys = tempfile.TemporaryFile()
        keys.write(b"\r" * 8)
        keys.seek(0)
        child = Child([copy, "-C"], cwd=work, stdin=keys)
        status = child.wait(30)
        return {"save_s": child.wall, "done": b"CONFIGURATION DONE" in child.stdout(),
                "status": status}
    finally:
        shutil.rmtree(work)


def measure_many_names(binary, count=10000):
    """`rovatel -v` with `count` names, as a shell glob gives them, in a
    folder of `count` files (empty, so that the time is the names' and not
    the line's): the whole run, and whether every file got its line."""
    work = tempfile.mkdtemp()
    line = Pty()
    try:
        names = ["P%05d.NC" % i for i in range(count)]
        for name in names:
            open(os.path.join(work, name), "wb").close()
        child = rovatel(binary, ["-v", "-fN", "-c", "-d"] + names, line, cwd=work)
        status = child.wait(300)
        sent = child.stdout().count(b" - transmitted>\r\n")
        return {"wall_s": child.wall, "all_sent": status == 0 and sent == count}
    finally:
        line.close()
        shutil.rmtree(work)


def measure_startup(binary, runs=50):
    """An invalid option: start, the message, exit (mean of `runs`)."""
    walls = []
    for _ in range(runs):
        child = Child([binary, "-x"], env=dict(os.environ, ROVATEL_COM1="/nonexistent"))
        child.wait(10)
        walls.append(child.wall)
    return sum(walls) / len(walls)


def trace_rows(binary, size, goal_row, rows):
    """The same transfer and XOFF figures with ROVATEL_TRACE set, and its
    cost: untraced and traced transfers taken in turns, twice, under the same
    load; CPU over wall of each kind summed."""
    plain, traced = [], []
    for _ in range(2):
        plain.append(measure_transfer(binary, size, 9600))
        traced.append(measure_transfer(binary, size, 9600, traced=True))
    t = traced[0]
    goal_row("traced: line efficiency at 9600 8N1", "%.3f" % t["efficiency"], "0.98-1.02",
             all(0.98 <= r["efficiency"] <= 1.02 and r["exact"] for r in traced))
    f = measure_flow(binary, traced=True)
    goal_row("traced: bytes sent after an XOFF arrives (worst of 9)", str(f["after_xoff"]),
             "<= 1", f["after_xoff"] <= 1 and f["exact"])
    goal_row("traced: XON to next byte (ms, median of 9)", "%.2f" % f["xon_median_ms"],
             "<= 2.08", f["xon_median_ms"] <= 2.08)
    traced_load = sum(r["cpu"] for r in traced) / sum(r["wall"] for r in traced)
    plain_load = sum(r["cpu"] for r in plain) / sum(r["wall"] for r in plain)
    rows.append(("traced: CPU / wall during a transfer at 9600 (2 runs)", "%.4f" % traced_load,
                 "-", None))
    rows.append(("untraced, in turns with those: CPU / wall (2 runs)", "%.4f" % plain_load, "-",
                 None))
    goal_row("traced CPU / wall over untraced", "%.3f" % (traced_load / plain_load), "<= 1.20",
             traced_load <= 1.20 * plain_load)


def measure_hardware(binary, size, rows, goal_row):
    """The transfer figures on the kernel's own serial drivers: the 8250
    driver (ttyS1 on an emulated 16550A), the FTDI driver (ttyUSB0 on
    QEMU's FTDI adapter) and the CDC-ACM driver (ttyACM0 on a USB gadget)
    in one QEMU guest of the hardware bed (hardware/bed.py). The emulator does not pace its transmitters, so line
    efficiency is ROVATEL's own clock against the host's (arrival times at
    the host's pty); CPU / wall is ROVATEL's in the guest, from 20 % to 90 %
    of the run (the guest runs under software emulation here, so it is high
    on both drivers: the FTDI rows are measured against the 8250 rows)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hardware"))
    import bed
    guest, _ = bed.boot(binary, os.path.join(os.path.dirname(binary), "hardware"))
    if guest is None:
        rows.append(("real drivers in a QEMU guest (hardware/bed.py)", "skipped", "-", None))
        return
    try:
        b = bed.Bed(guest, False)
        rows.append(("guest: boot to its shell (s, %s)" % guest.accel, "%.1f" % guest.boot_s,
                     "-", None))
        timer = bed.parse_fields(guest.check_sh("rovatel-probe timer 1000"))
        rows.append(("guest: a 1 ms sleep wakes late by (ms, median / worst of 1000)",
                     "%.2f / %.2f" % (int(timer["median_late_us"]) / 1000,
                                      int(timer["worst_late_us"]) / 1000), "-", None))
        drivers = (("8250", "8250 driver"), ("usb", "FTDI driver"))
        host_start, guest_start = guest.clocks()
        t = {(port, flow): bed.measure_transfer(b, bed.PORTS[port], flow, size)
             for port, _ in drivers for flow in "NXD"}
        host_end, guest_end = guest.clocks()
        rows.append(("guest: its clock over the host's during the transfers",
                     "%.4f" % ((guest_end - guest_start) / (host_end - host_start)), "-", None))
        for flow in "NXD":
            for port, label in drivers:
                m = t[port, flow]
                goal_row("%s, -f%s: line efficiency%s" % (label, flow,
                                                          "" if m["exact"] else ", NOT EXACT"),
                         "%.3f" % m["efficiency"], "0.98-1.02",
                         0.98 <= m["efficiency"] <= 1.02 and m["exact"])
        for flow in "NXD":
            on_8250, on_usb = t["8250", flow]["cpu_wall"], t["usb", flow]["cpu_wall"]
            rows.append(("8250 driver, -f%s: CPU / wall in the transfer" % flow,
                         "%.4f" % on_8250, "-", None))
            goal_row("FTDI driver, -f%s: CPU / wall in the transfer" % flow, "%.4f" % on_usb,
                     "<= 8250+10%", on_usb <= on_8250 * 1.1)
        for flow in "NXD":
            per_s = t["usb", flow]["modem_status_per_s"]
            goal_row("FTDI driver, -f%s: modem-status requests a second" % flow,
                     "%.1f" % per_s, "<= 10", per_s <= 10)
        held, run, exact = bed.xoff_trials(b, bed.PORTS["8250"], 9)
        rows.append(("8250 driver, FIFO trigger 8: bytes after an XOFF (worst of 9)%s"
                     % ("" if exact and run.status == 0 else ", NOT EXACT"), str(max(held)), "-",
                     None))
        for port, label, trigger in (("8250", "8250 driver, FIFO trigger 1", 1),
                                     ("usb", "FTDI driver", None)):
            held, run, exact = bed.xoff_trials(b, bed.PORTS[port], 9, rx_trigger=trigger)
            goal_row("%s: bytes after an XOFF (worst of 9)" % label, str(max(held)),
                     "<= 1", max(held) <= 1 and exact and run.status == 0)
        acm_rows(b, size, rows, goal_row)
        run, after_s, cpu_s = bed.unplug_during_transfer(b, bed.PORTS["usb"])
        goal_row("FTDI unplug mid-transfer: status 7, end after it (ms)",
                 "%.0f" % (after_s * 1000), "<= 1000", run.status == 7 and after_s <= 1.0)
        rows.append(("FTDI unplug mid-transfer: CPU after it (ms)", "%.0f" % (cpu_s * 1000),
                     "-", None))
        for kind in bed.GADGET_UNPLUGS:
            run, after_s, _ = bed.unplug_during_transfer(b, bed.PORTS["acm"], kind=kind)
            goal_row("CDC-ACM %s: status 7, end after it (ms)" % kind.replace("-", " "),
                     "%.0f" % (after_s * 1000), "<= 1000", run.status == 7 and after_s <= 1.0)
    except (bed.CaseFailure, bed.guestlib.GuestError) as e:
        rows.append(("real drivers in a QEMU guest: FAILED (%s)" % str(e)[:60], "-", "-",
                     False))
    finally:
        guest.close()


def measure_arm64_hardware(binary, size, rows, goal_row):
    """The same figures in the arm64 guest of the hardware bed (hardware/bed.py
    --arch arm64: the virt board, software emulation), from an arm64 build
    (scripts/build-cross.sh arm64): line efficiency and bytes after an XOFF
    on its PL011 (ttyAMA0) and on ftdi_sio behind its xHCI controller."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hardware"))
    import bed
    pc_ports = dict(bed.PORTS)
    bed.PORTS.clear()
    bed.PORTS.update(bed.ARM64_PORTS)
    guest = None
    try:
        guest, _ = bed.boot(binary, os.path.join(os.path.dirname(binary), "hardware"), "arm64")
        if guest is None:
            rows.append(("real drivers in the arm64 guest (bed.py --arch arm64)", "skipped", "-",
                         None))
            return
        b = bed.Bed(guest, False)
        rows.append(("arm64 guest: boot to its shell (s, tcg)", "%.1f" % guest.boot_s, "-", None))
        timer = bed.parse_fields(guest.check_sh("rovatel-probe timer 1000"))
        rows.append(("arm64 guest: a 1 ms sleep wakes late by (ms, median / worst of 1000)",
                     "%.2f / %.2f" % (int(timer["median_late_us"]) / 1000,
                                      int(timer["worst_late_us"]) / 1000), "-", None))
        drivers = (("pl011", "arm64 PL011 driver"), ("usb", "arm64 FTDI driver"))
        for flow in "NX":
            for port, label in drivers:
                m = bed.measure_transfer(b, bed.PORTS[port], flow, size)
                goal_row("%s, -f%s: line efficiency%s" % (label, flow,
                                                          "" if m["exact"] else ", NOT EXACT"),
                         "%.3f" % m["efficiency"], "0.98-1.02",
                         0.98 <= m["efficiency"] <= 1.02 and m["exact"])
        for port, label in drivers:
            held, run, exact = bed.xoff_trials(b, bed.PORTS[port], 9)
            goal_row("%s: bytes after an XOFF (worst of 9)" % label, str(max(held)),
                     "<= 1", max(held) <= 1 and exact and run.status == 0)
    except (bed.CaseFailure, bed.guestlib.GuestError) as e:
        rows.append(("real drivers in the arm64 guest: FAILED (%s)" % str(e)[:60], "-", "-",
                     False))
    finally:
        if guest is not None:
            guest.close()
        bed.PORTS.clear()
        bed.PORTS.update(pc_ports)


def acm_rows(b, size, rows, goal_row):
    """The CDC-ACM driver (ttyACM0 on a USB gadget in the same guest, its
    device end played there): line efficiency at 9600 and 2400 (arrival
    times at the gadget, the guest's clock), bytes after an XOFF and XON to
    the next byte (both from the gadget's log)."""
    import bed
    port = bed.PORTS["acm"]
    for rate in (9600, 2400):
        m = bed.measure_transfer(b, port, "N", size if rate == 9600 else size // 4, rate)
        goal_row("CDC-ACM driver, %d -fN: line efficiency%s" % (rate, "" if m["exact"]
                                                                 else ", NOT EXACT"),
                 "%.3f" % m["efficiency"], "0.98-1.02",
                 0.98 <= m["efficiency"] <= 1.02 and m["exact"])
    held, run, exact = bed.xoff_trials(b, port, 9)
    goal_row("CDC-ACM driver: bytes after an XOFF (worst of 9)", str(max(held)), "<= 1",
             max(held) <= 1 and exact and run.status == 0)
    delays = sorted(bed.xon_to_next_byte(port.remote))
    if delays:
        goal_row("CDC-ACM driver: XON to next byte (ms, median of %d)" % len(delays),
                 "%.2f" % (delays[len(delays) // 2] * 1000), "<= 2.08",
                 delays[len(delays) // 2] <= 0.00208)
        rows.append(("CDC-ACM driver: XON to next byte (ms, worst of %d)" % len(delays),
                     "%.2f" % (delays[-1] * 1000), "-", None))


def machine_line():
    load = os.getloadavg()
    return "%s, %d cores, load %.2f %.2f %.2f, %s" % (
        time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(), load[0], load[1],
        load[2], os.uname().release)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build-release/rovatel")
    ap.add_argument("--floor", default="build-release/bench-floor",
                    help="the reference sender (bench/floor.c); skipped when missing")
    ap.add_argument("--quick", action="store_true", help="shorter transfers")
    ap.add_argument("--no-hardware", action="store_true",
                    help="leave out the rows of the real drivers in a QEMU guest")
    ap.add_argument("--arm64-binary", default="build-arm64/rovatel",
                    help="the arm64 build for the arm64 guest's rows (scripts/build-cross.sh "
                         "arm64); its rows are left out when it is missing")
    ap.add_argument("--only-arm64-guest", action="store_true",
                    help="print only the arm64 guest's rows")
    ap.add_argument("--footprint", action="store_true",
                    help="only the rows of idle, system calls, instructions, start-up and memory")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    size = 2400 if args.quick else 9600
    begin = machine_line()

    rows = []  # (figure, value, goal text, met: True/False, or None for no goal)

    def goal_row(name, value, goal, met):
        rows.append((name, value, goal, bool(met)))

    arm64_binary = os.path.abspath(args.arm64_binary)
    if args.only_arm64_guest:
        measure_arm64_hardware(arm64_binary, size // 3, rows, goal_row)
        return print_rows(rows, begin)

    floor_path = os.path.abspath(args.floor) if os.path.exists(args.floor) else None
    footprint_rows(binary, floor_path, size, rows, goal_row)
    if args.footprint:
        print_rows(rows, begin)

    t = measure_transfer(binary, size, 9600)
    # The reference sender right after, under the same load.
    floor = None
    if os.path.exists(args.floor):
        floor = measure_floor(os.path.abspath(args.floor), size)
    goal_row("line efficiency at 9600 8N1 (bytes/s / 960)", "%.3f" % t["efficiency"],
             "0.98-1.02", 0.98 <= t["efficiency"] <= 1.02 and t["exact"])
    for rate, seconds in ((2400, 4), (300, 4), (110, 4)):
        r = measure_transfer(binary, max(int(seconds * rate / 10), 20), rate)
        goal_row("line efficiency at %d 8N1" % rate, "%.3f" % r["efficiency"], "0.98-1.02",
                 0.98 <= r["efficiency"] <= 1.02 and r["exact"])
    goal_row("CPU / wall during a transfer at 9600", "%.4f" % t["cpu_wall"], "<= 0.02",
             t["cpu_wall"] <= 0.02)
    p = measure_pause(binary)
    goal_row("CPU / wall during a 5-second pause (D050)", "%.4f" % p["cpu_wall"], "<= 0.02",
             p["cpu_wall"] <= 0.02 and p["status"] == 0)
    f = measure_flow(binary)
    goal_row("bytes sent after an XOFF arrives (worst of 9)", str(f["after_xoff"]), "<= 1",
             f["after_xoff"] <= 1 and f["exact"])
    goal_row("XON to next byte (ms, median of 9; byte 1.04 ms)", "%.2f" % f["xon_median_ms"],
             "<= 2.08", f["xon_median_ms"] <= 2.08)
    rows.append(("XON to next byte (ms, worst of 9)", "%.2f" % f["xon_worst_ms"], "-", None))
    trace_rows(binary, size, goal_row, rows)
    n = measure_many_names(binary)
    goal_row("10,000 names in a folder of 10,000 files, one run (s)", "%.2f" % n["wall_s"],
             "< 5", n["wall_s"] < 5 and n["all_sent"])
    startup_s = measure_startup(binary)
    w = measure_timed_waits(binary, startup_s)
    goal_row("D010 five times: error (ms)", "%.1f" % (w["d010_error_s"] * 1000), "<= 20",
             w["d010_error_s"] <= 0.020 and w["d010_ok"])
    goal_row("2-second match time-out: wait (s)", "%.3f" % w["match_wall_s"], "1.0-2.0",
             1.0 <= w["match_wall_s"] <= 2.0 and w["match_ok"])
    for gap_ms, count in ((5, 300), (20, 100)):
        g = measure_gap(binary, gap_ms, count)
        goal_row("-g%d at 9600: mean gap error (ms, %d bytes)" % (gap_ms, count),
                 "%.3f" % g["mean_ms"], "<= 0.2", abs(g["mean_ms"]) <= 0.2 and g["exact"])
        rows.append(("-g%d at 9600: worst gap error (ms)" % gap_ms, "%.3f" % g["worst_ms"], "-",
                     None))
    pl = measure_prompted_lines(binary)
    goal_row("200 lines to a prompting remote (10 ms): lines/s over best (%.1f)"
             % pl["best_per_s"], "%.3f" % (pl["lines_per_s"] / pl["best_per_s"]), ">= 0.9",
             pl["lines_per_s"] >= 0.9 * pl["best_per_s"] and pl["exact"])
    rows.append(("200 lines to a prompting remote: lines/s", "%.1f" % pl["lines_per_s"], "-",
                 None))
    s = measure_save(binary)
    goal_row("save with -C into the program file (s, median of 3)", "%.3f" % s["save_s"], "< 0.2",
             s["save_s"] < 0.2 and s["done"])
    rows.append(("start-up to exit of an invalid-option run (ms)", "%.2f" % (startup_s * 1000),
                 "-", None))
    rows.append(("peak resident memory of a transfer run (KiB)", str(t["peak_rss_kib"]), "-",
                 None))

    if floor is not None:
        rows.append(("reference: one write + one wait a byte, in C: CPU / wall",
                     "%.4f" % floor["cpu_wall"], "-", None))
    n = measure_network_transfer(binary, size // 4)
    rows.append(("raw TCP line at 9600: ms per byte (byte 1.04 ms)%s"
                 % ("" if n["exact"] else ", NOT EXACT"), "%.3f" % n["ms_per_byte"], "-", None))
    rows.append(("raw TCP line at 9600: CPU / wall", "%.4f" % n["cpu_wall"], "-", None))
    late = measure_network_transfer(binary, size // 4, pause_s=2.0, read_period_s=0.02)
    goal_row("raw TCP at 9600, server reads every 20 ms after 2 s: efficiency%s"
             % ("" if late["exact"] else ", NOT EXACT"), "%.3f" % late["efficiency"], ">= 0.95",
             late["efficiency"] >= 0.95 and late["exact"])
    cat = measure_peer_cat()
    rows.append(("peer cat + stty ixon: bytes after XOFF (of %d to come)" % cat["to_come"],
                 str(cat["after_xoff"]), "-", None))
    rows.append(("peer cat + stty ixon: CPU / wall", "%.4f" % cat["cpu_wall"], "-", None))
    if shutil.which("ascii-xfr"):
        ax = measure_peer_ascii_xfr(size)
        rows.append(("peer ascii-xfr: efficiency from its start (not paced)",
                     "%.1f" % ax["efficiency"], "-", None))
        rows.append(("peer ascii-xfr: CPU / wall", "%.4f" % ax["cpu_wall"], "-", None))
        axc = measure_peer_ascii_xfr(size // 4, char_delay_ms=1)
        rows.append(("peer ascii-xfr -c 1: efficiency", "%.3f" % axc["efficiency"], "-", None))
        rows.append(("peer ascii-xfr -c 1: CPU / wall", "%.4f" % axc["cpu_wall"], "-", None))
    else:
        rows.append(("peer ascii-xfr", "not installed", "-", None))

    if not args.no_hardware:
        measure_hardware(binary, size // 3, rows, goal_row)
        if os.path.exists(arm64_binary):
            measure_arm64_hardware(arm64_binary, size // 3, rows, goal_row)
    print_rows(rows, begin)


def footprint_rows(binary, floor, size, rows, goal_row):
    """The rows of bench/footprint.py, and CPU a byte against the floor's."""
    import footprint
    footprint.measure_footprint(binary, floor, size, rows, goal_row)
    if floor is not None:
        ratio = footprint.paired_cpu_per_byte(binary, floor, size // 5)
        goal_row("CPU a byte over the floor's (median of 5 paired rounds)", "%.3f" % ratio,
                 "<= 1.05", ratio <= 1.05)


def print_rows(rows, begin):
    width = max(len(r[0]) for r in rows)
    print("| %-*s | %10s | %-9s | %s |" % (width, "figure", "value", "goal", "met"))
    print("|%s|%s|%s|%s|" % ("-" * (width + 2), "-" * 12, "-" * 11, "-" * 5))
    missed = 0
    for name, value, goal, met in rows:
        mark = "" if met is None else ("yes" if met else "NO")
        missed += met is False
        print("| %-*s | %10s | %-9s | %-3s |" % (width, name, value, goal, mark))
    print()
    print("start: %s" % begin)
    print("end:   %s" % machine_line())
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
