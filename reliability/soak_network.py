#!/usr/bin/env python3
"""Soak of ROVATEL's network lines against a real ser2net on 127.0.0.1.

Sends one file (every byte value) many times in a row over raw TCP and over
RFC 2217, then many runs at once, each to its own ser2net port (its own pty,
as a site with several machines has one server port per machine). The
script holds the pty masters as the machines and checks that every run ends
with status 0 and that each machine received the file exactly: no byte lost,
none doubled, none changed. Prints its figures; exits 1 on any fault, 2 when
it cannot run (no ser2net, no build).

    reliability/soak_network.py [--runs 300] [--at-once 32] [--size 256]
                                [--rate 9600] [--binary build/rovatel]

Every wait is bounded: a run that overruns its time is killed and counted as
a fault.
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

SCHEMES = ("tcp", "rfc2217")
# Time a run may take beyond its bytes' frame times.
RUN_SLACK_S = 20
# After a run has ended, bytes still on their way have this long to arrive,
# and once the file's count is in, doubled ones this long to show.
ARRIVAL_S = 1.0
SETTLE_S = 0.05
# The server lets go of a device when a connection ends; the next run waits
# this long before it connects.
GAP_S = 0.05


def file_body(size):
    return bytes((i * 7 + i // 256) & 0xFF for i in range(size))


def free_ports(count):
    """Ports on 127.0.0.1 that were free a moment ago, all different."""
    holders = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        holders.append(s)
    ports = [s.getsockname()[1] for s in holders]
    for s in holders:
        s.close()
    return ports


def listening(port):
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == wanted and fields[3] == "0A":
                return True
    return False


class Machine:
    """One pty pair: the slave is the server's device, the master the machine.
    The script keeps the slave open so the pty lives while the server reopens
    it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        self.ports = {}
        self.received = bytearray()

    def url(self, scheme):
        return "%s://127.0.0.1:%d" % (scheme, self.ports[scheme])

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Reader:
    """Collects what every machine receives, in one thread, until stopped."""

    def __init__(self, machines):
        self.machines = {m.master: m for m in machines}
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping:
            ready, _, _ = select.select(list(self.machines), [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    continue
                with self.lock:
                    self.machines[fd].received += data

    def take_file(self, machine, size):
        """What the machine received, once `size` bytes are in and a moment
        has passed (or the arrival time is over)."""
        deadline = time.monotonic() + ARRIVAL_S
        while len(machine.received) < size and time.monotonic() < deadline:
            time.sleep(0.005)
        time.sleep(SETTLE_S)
        return self.take(machine)

    def take(self, machine):
        with self.lock:
            got = bytes(machine.received)
            machine.received.clear()
        return got

    def stop(self):
        self.stopping = True
        self.thread.join(2)


class Server:
    """ser2net with one raw and one RFC 2217 port per machine."""

    def __init__(self, binary, machines, rate, work):
        self.config = os.path.join(work, "ser2net.yaml")
        self.log_path = os.path.join(work, "ser2net.log")
        ports = free_ports(2 * len(machines))
        lines = ["%YAML 1.1", "---"]
        for i, m in enumerate(machines):
            m.ports = {"rfc2217": ports[2 * i], "tcp": ports[2 * i + 1]}
            device = "serialdev,%s,%dn81,local" % (m.path, rate)
            for scheme, accepter in (("rfc2217", "telnet(rfc2217),tcp"), ("tcp", "tcp")):
                lines += [
                    "connection: &machine%d-%s" % (i + 1, scheme),
                    "  accepter: %s,127.0.0.1,%d" % (accepter, m.ports[scheme]),
                    "  connector: " + device,
                    "  options:",
                    "    mdns: false",
                ]
        with open(self.config, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [binary, "-n", "-d", "-c", self.config],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            start_new_session=True)
        deadline = time.monotonic() + 10
        while not all(listening(p) for m in machines for p in m.ports.values()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("ser2net did not start: " + open(self.log_path).read())
            time.sleep(0.02)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Tally:
    def __init__(self, what):
        self.what = what
        self.runs = 0
        self.failed = 0  # status other than 0, or killed at the time limit
        self.lost = 0
        self.doubled = 0
        self.changed = 0  # runs whose bytes differ from the file's
        self.seconds = 0.0
        self.notes = []

    def add(self, status, err, sent, got):
        self.runs += 1
        if status != 0:
            self.failed += 1
            self.note("status %s: %s" % (status, err.strip()))
        self.lost += max(0, len(sent) - len(got))
        self.doubled += max(0, len(got) - len(sent))
        if got != sent:
            self.changed += 1
            at = next((i for i, (a, b) in enumerate(zip(sent, got)) if a != b),
                      min(len(sent), len(got)))
            self.note("%d of %d bytes arrived, first difference at byte %d"
                      % (len(got), len(sent), at))

    def note(self, text):
        if len(self.notes) < 5:
            self.notes.append(text)

    def faults(self):
        return self.failed + self.lost + self.doubled + self.changed

    def row(self):
        return "%-26s %6d %7d %7d %8d %8d %9.1f %8.0f" % (
            self.what, self.runs, self.failed, self.lost, self.doubled, self.changed,
            self.seconds, 1000 * self.seconds / max(1, self.runs))


def start_run(args, work, url):
    env = dict(os.environ, ROVATEL_COM1=url)
    return subprocess.Popen(
        [args.binary, "-b%d" % args.rate, "-fN", "-c", "-d", "DATA.BIN"],
        cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, start_new_session=True)


def finish_run(process, limit_s):
    try:
        out, err = process.communicate(timeout=limit_s)
        return process.returncode, (out + err).decode(errors="replace")
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return "killed after %.0f s" % limit_s, ""


def run_limit_s(args):
    return args.size * 10 / args.rate + RUN_SLACK_S


def in_a_row(args, work, data, machine, reader, scheme):
    tally = Tally("%d in a row, %s" % (args.runs, scheme))
    started = time.monotonic()
    for _ in range(args.runs):
        reader.take(machine)
        status, err = finish_run(start_run(args, work, machine.url(scheme)), run_limit_s(args))
        tally.add(status, err, data, reader.take_file(machine, len(data)))
        time.sleep(GAP_S)
    tally.seconds = time.monotonic() - started
    return tally


def at_once(args, work, data, machines, reader, scheme):
    tally = Tally("%d at once, %s" % (len(machines), scheme))
    started = time.monotonic()
    for m in machines:
        reader.take(m)
    runs = [(m, start_run(args, work, m.url(scheme))) for m in machines]
    ended = [(m, finish_run(p, run_limit_s(args))) for m, p in runs]
    for m, (status, err) in ended:
        tally.add(status, err, data, reader.take_file(m, len(data)))
    tally.seconds = time.monotonic() - started
    time.sleep(GAP_S)
    return tally


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=300, help="runs in a row per kind of line")
    parser.add_argument("--at-once", type=int, default=32, help="runs at the same time")
    parser.add_argument("--size", type=int, default=256, help="bytes in the file")
    parser.add_argument("--rate", type=int, default=9600, help="bit/s of the runs and ports")
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "rovatel"))
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    ser2net = shutil.which("ser2net") or shutil.which("ser2net", path="/usr/sbin:/usr/local/sbin")
    if not ser2net:
        print("soak_network: ser2net is not installed (apt-get install -y ser2net)")
        return 2
    if not os.access(args.binary, os.X_OK):
        print("soak_network: %s is not built" % args.binary)
        return 2

    data = file_body(args.size)
    machines = [Machine() for _ in range(max(1, args.at_once))]
    tallies = []
    with tempfile.TemporaryDirectory(prefix="rovatel-soak-") as work:
        with open(os.path.join(work, "DATA.BIN"), "wb") as out:
            out.write(data)
        server = Server(ser2net, machines, args.rate, work)
        reader = Reader(machines)
        try:
            for scheme in SCHEMES:
                tallies.append(in_a_row(args, work, data, machines[0], reader, scheme))
            for scheme in SCHEMES:
                tallies.append(at_once(args, work, data, machines, reader, scheme))
        finally:
            reader.stop()
            server.stop()
            for m in machines:
                m.close()

    print("soak_network: %d-byte file at %d bit/s, ser2net on 127.0.0.1 bridging ptys"
          % (args.size, args.rate))
    print("%-26s %6s %7s %7s %8s %8s %9s %8s" % (
        "", "runs", "failed", "lost", "doubled", "changed", "time (s)", "ms/run"))
    for t in tallies:
        print(t.row())
    faults = 0
    for t in tallies:
        for n in t.notes:
            print("  %s: %s" % (t.what, n))
        faults += t.faults()
    print("soak_network: %s" % ("every file arrived whole" if faults == 0 else "FAULTS"))
    return 0 if faults == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
