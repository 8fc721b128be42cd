#!/usr/bin/env python3
"""ROVATEL on the kernel's own serial drivers: the hardware test bed.

    hardware/bed.py --binary build/rovatel [--work DIR] [--functional-only]
                    [--list] [CASE-PATTERN ...]

Boots one QEMU guest (guest.py) for the whole group and runs each case in it:
ROVATEL sends through the guest kernel's 8250 driver (ttyS1, port "8250") or
its FTDI driver (ttyUSB0, port "usb") to a pty on the host, or through its
CDC-ACM driver (ttyACM0, port "acm") to a USB gadget in the same guest
(ttyGS0), where the case plays the remote device. Cases assert order and outcome with loose bounds;
figures go to the benchmark (bench/run.sh) and into each case's line here.

Adding a case: write a function `def name(bed, port)` below and put
`@case("name")` over it (`ports=("usb",)` for one driver only,
`timing=True` when it checks time or rates: the sanitizer pass skips those).
It runs once per port as PORT-name. Use `bed.run(...)` (a ROVATEL run in the
guest, optionally under strace, returns a `Run`), `bed.state(port)`
(termios, DTR and RTS, low latency, read inside the guest), `port.remote`
(the bytes that reached the host with their times; `send` for XOFF, XON and
answers), `bed.guest` (QMP, QEMU's USB trace), `check(condition, text)`, and
`bed.figure(name, value)` for what the case line should show.

A case that fails because of a fault not yet mended gets a row in
KNOWN_FAULTS (case name -> the fault): it is reported as KNOWN FAULT and does
not fail the group. Delete the row when the fix lands (a listed case that
passes says so).

Exit status: 0 passed, 1 a case failed or the guest could not be run, 77 the
group was skipped (no QEMU or no kernel; under CI=true that is a failure).
"""
import argparse
import fnmatch
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest as guestlib  # noqa: E402

# Case name -> the fault that makes it fail today. Reported as KNOWN FAULT.
KNOWN_FAULTS = {
}

SKIPPED = 77
GUEST_RUN = "/tmp/run"
RUN_FILES = ("result", "out", "err", "strace", "samples")  # what a run leaves there
XON, XOFF = b"\x11", b"\x13"

# FTDI vendor requests as QEMU's usb_serial trace shows them (request type
# << 8 | request).
FTDI_REQUESTS = {0x4000: "RESET", 0x4001: "SET_MDM_CTRL", 0x4002: "SET_FLOW_CTRL",
                 0x4003: "SET_BAUD", 0x4004: "SET_DATA", 0xC005: "GET_MDM_ST",
                 0x4006: "SET_EVENT_CHAR", 0x4007: "SET_ERROR_CHAR", 0x4009: "SET_LATENCY",
                 0xC00A: "GET_LATENCY"}


class CaseFailure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise CaseFailure(text)


def pattern(size):
    """The bytes rovatel-probe pattern writes."""
    return bytes((i * 7 + 3) & 0xFF for i in range(size))


class Port:
    def __init__(self, name, device, chardev=None, far_end=None, kernel_name=None):
        self.name = name
        self.device = device  # the path runs are given
        # The guest kernel's name of the tty (sysfs, lock files, --list).
        self.kernel_name = kernel_name or os.path.basename(device)
        self.chardev = chardev  # QEMU's pty for the far end, or
        self.far_end = far_end  # the guest's own tty for it (a gadget's)
        self.remote = None  # set once the guest is up


# The device paths are the guest's own (its kernel's ttyS1, ttyUSB0, ttyACM0 and
# ttyGS0); the host only ever opens the ptys that QEMU bridges the first two to.
# The 8250 port is named by the link guest-init.sh makes to it, so
# that no path of the bed can be mistaken for one of the host's own ports.
PORTS = {"8250": Port("8250", "/dev/bed-8250", chardev="line8250", kernel_name="ttyS1"),
         "usb": Port("usb", "/dev/ttyUSB0", chardev="lineusb"),
         "acm": Port("acm", "/dev/ttyACM0", far_end="/dev/ttyGS0")}
# The arm64 guest (--arch arm64, the virt board): its PL011 (ttyAMA0, by a
# link of the guest's own as the 8250 is) and the same FTDI adapter.
ARM64_PORTS = {"pl011": Port("pl011", "/dev/bed-pl011", chardev="linepl011",
                             kernel_name="ttyAMA0"),
               "usb": Port("usb", "/dev/ttyUSB0", chardev="lineusb")}
# The cases the arm64 guest runs, each on its PL011 (where the PC guest runs
# it on the 8250) and on the FTDI adapter; those that need strace or the
# gadget are the PC guest's.
ARM64_CASES = ("every-byte-once", "xoff-stops-within-one-byte", "settings-back-after-other-frame",
               "settings-back-after-sigint", "lock-file", "exclusive-flag", "unplug-ends-run",
               "config-mode-saves-into-the-program")
GADGET_PLAYER = "/tmp/gadget"  # where rovatel-probe plays ttyGS0
# A case on every driver: @case("name", ports=ALL_DRIVERS).
ALL_DRIVERS = ("8250", "usb", "acm")

CASES = []  # (name, function, port name, timing)


def case(name, ports=("8250", "usb"), timing=False):
    def register(function):
        for p in ports:
            CASES.append(("%s-%s" % (p, name), function, p, timing))
        return function
    return register


def parse_fields(line):
    return dict(re.findall(r"(\w+)=(\S+)", line))


class Run:
    """One ROVATEL run in the guest: the probe's result (status, signal,
    wall_us, cpu_us, gone_us, cpu_at_gone_ms), stdout, stderr, strace text,
    and the CPU time the run had used every 10 ms."""

    def __init__(self, result, stdout, stderr, strace, samples):
        self.fields = parse_fields(result)
        check("status" in self.fields, "no result from the probe: %r" % result)
        self.status = int(self.fields["status"])
        self.signal = int(self.fields["signal"])
        self.timed_out = self.fields["timeout"] == "1"
        self.wall_s = int(self.fields["wall_us"]) / 1e6
        self.cpu_s = int(self.fields["cpu_us"]) / 1e6
        self.stdout = stdout
        self.stderr = stderr
        self.strace = strace
        self.samples = [(int(t) / 1e6, int(c) / 1e3) for t, c in
                        re.findall(r"^(\d+) (\d+)$", samples, re.M)]

    def cpu_wall_between(self, start_s, end_s):
        """CPU / wall between two moments of the run (seconds from its start),
        from the samples: what start-up and end cost is left out."""
        inside = [s for s in self.samples if start_s <= s[0] <= end_s]
        if len(inside) < 2 or inside[-1][0] <= inside[0][0]:
            return float("nan")
        return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])

    def expect_status(self, status):
        check(not self.timed_out, "the run was killed after its time-out")
        check(self.status == status and self.signal == 0,
              "exit status %d (signal %d), expected %d; stdout %r stderr %r"
              % (self.status, self.signal, status, self.stdout[-300:], self.stderr[-300:]))


class Bed:
    def __init__(self, guest, sanitized):
        self.guest = guest
        self.sanitized = sanitized
        self.figures = []
        self.pending = None
        self.lost = False  # the guest stopped answering: the rest is not run

    def figure(self, name, value):
        self.figures.append("%s %s" % (name, value))

    def state(self, port):
        """termios, DTR/RTS/CTS/DSR/CD and low latency of the port, read in
        the guest through the holder's descriptor (a new open would raise
        DTR and RTS)."""
        out = self.guest.check_sh("rovatel-probe state %s/hold-%s.pid %s/state-%s"
                                  % (GUEST_RUN, port.name, GUEST_RUN, port.name))
        return parse_fields(out.strip().splitlines()[-1])

    def termios(self, port):
        s = self.state(port)
        return {k: s[k] for k in ("iflag", "oflag", "cflag", "lflag", "ispeed", "ospeed", "cc")}

    def reset_port(self, port, rate=9600, dtr=1, rts=1):
        """Leaves the port raw at RATE 8N1 with DTR and RTS as given."""
        self.guest.check_sh("rovatel-probe setup %s %d && rovatel-probe modem %s dtr=%d rts=%d"
                            % (port.device, rate, port.device, dtr, rts))

    def pattern_file(self, size):
        self.guest.check_sh("rovatel-probe pattern %d %s/data" % (size, GUEST_RUN))
        return pattern(size)

    def start(self, port, args, strace=False, watch=False, timeout_s=30, keep_answers=False,
              terminal=False, trace=False, com1=None):
        """Starts `rovatel ARGS` (COM1 = the port, or `com1` if given) in the background: under
        strace if asked, watching the device node if asked (an unplug), with
        a controlling terminal if asked (a pty whose output `terminal_text`
        reads), writing a run trace if asked (`trace_text`). What reached
        the remote before is forgotten, and so are its answers unless
        `keep_answers` (set them with port.remote.answer first)."""
        port.remote.clear(keep_answers)
        traced = ""
        if strace:
            # LeakSanitizer cannot run under ptrace (a sanitizer build).
            traced = ("env ASAN_OPTIONS=detect_leaks=0 strace -f --seccomp-bpf -ttt "
                      "-e trace=openat,write,ioctl,close -o %s/strace " % GUEST_RUN)
        options = ("-w %s " % port.device if watch else "") + ("-T terminal " if terminal else "")
        command = ("cd %s && rm -f %s pid runner.pid terminal trace; ROVATEL_COM1=%s %s"
                   "rovatel-probe run -t %d -o out -e err -s samples -p pid %s-- %srovatel %s "
                   ">result & echo $! >runner.pid"
                   % (GUEST_RUN, " ".join(RUN_FILES), com1 or port.device,
                      "ROVATEL_TRACE=%s/trace " % GUEST_RUN if trace else "", timeout_s * 1000,
                      options, traced, args))
        self.guest.check_sh(command)
        self.pending = timeout_s

    def finish(self):
        """Waits for the run started last; returns its Run."""
        timeout_s = self.pending + 10
        self.pending = None
        out = self.guest.check_sh(
            "cd %s && [ -s runner.pid ] && wait $(cat runner.pid); for f in %s; do "
            "echo \"@@file $f\"; cat $f 2>/dev/null; done; true"
            % (GUEST_RUN, " ".join(RUN_FILES)), timeout_s)
        parts = dict(re.findall(r"@@file (\w+)\n(.*?)(?=\n?@@file |\Z)", out, re.S))
        return Run(*(parts.get(f, "") for f in RUN_FILES))

    def run(self, port, args, **kw):
        self.start(port, args, **kw)
        return self.finish()

    def terminal_text(self):
        """What the run started with terminal=True wrote to its terminal."""
        return self.guest.check_sh("cat %s/terminal 2>/dev/null; true" % GUEST_RUN)

    def trace_text(self):
        """The run trace of the run started with trace=True."""
        return self.guest.check_sh("cat %s/trace 2>/dev/null; true" % GUEST_RUN)

    def signal_run(self, signo):
        self.guest.check_sh("kill -%d $(cat %s/pid)" % (signo, GUEST_RUN))

    def usb_requests(self, lines):
        """The FTDI requests in trace lines: their counts by name, and the
        values sent with each name in order."""
        counts, values = {}, {}
        for line in lines:
            m = re.search(r"usb_serial_handle_control .*got control (0x[0-9a-f]+), "
                          r"value (0x[0-9a-f]+)", line)
            if not m:
                continue
            name = FTDI_REQUESTS.get(int(m.group(1), 16), m.group(1))
            counts[name] = counts.get(name, 0) + 1
            values.setdefault(name, []).append(int(m.group(2), 16))
        return counts, values


# --- strace reading ------------------------------------------------------------

def device_calls(strace, device):
    """The calls on the device's descriptors, in order: (time, name, text)."""
    fds = set()
    calls = []
    for line in strace.splitlines():
        m = re.match(r"(?:\d+\s+)?(\d+\.\d+) (\w+)\((.*)", line)
        if not m:
            continue
        t, name, rest = float(m.group(1)), m.group(2), m.group(3)
        if name == "openat" and '"%s"' % device in rest:
            r = re.search(r"= (\d+)$", rest)
            if r:
                fds.add(r.group(1))
            continue
        fd = rest.split(",", 1)[0].split(")", 1)[0]
        if fd in fds:
            calls.append((t, name, rest))
            if name == "close":
                fds.discard(fd)
    return calls


def ioctl_name(rest):
    """The request of an ioctl line; of strace's "A or B" for a number that
    two requests share, the tty one (the last)."""
    parts = rest.split(", ")
    if len(parts) < 2:
        return ""
    return parts[1].split(")")[0].split(" or ")[-1]


# --- the cases -----------------------------------------------------------------

PLAIN = "-b9600 -pN -n8 -s1 -m1 -c -d"


def run_whole_file(bed, port, flow, size, rate=9600):
    data = bed.pattern_file(size)
    run = bed.run(port, "-b%d -pN -n8 -s1 -m1 -c -d -f%s %s/data" % (rate, flow, GUEST_RUN),
                  timeout_s=int(size / (rate / 10) * 3) + 20)
    port.remote.wait_for(size, 2)
    return data, run


def efficiency(arrivals, rate):
    """Bytes per second between the first and the last arrival at the host,
    over the rate's bytes per second (10 bits a byte at 8N1). The emulator
    does not pace its transmitters: this is ROVATEL's own clock against the
    host's."""
    if len(arrivals) < 2 or arrivals[-1][0] <= arrivals[0][0]:
        return float("nan")
    return (len(arrivals) - 1) / (arrivals[-1][0] - arrivals[0][0]) / (rate / 10)


def measure_transfer(bed, port, flow, size=4000, rate=9600):
    """A transfer at RATE 8N1 under -fFLOW, nothing held: line efficiency,
    ROVATEL's CPU / wall in the transfer (from 20 % to 90 % of the run's wall
    time, start-up and end left out), the FTDI requests on the bus a second,
    and whether every byte arrived once in order with status 0."""
    bed.reset_port(port)
    mark = len(bed.guest.trace_lines())
    data, run = run_whole_file(bed, port, flow, size, rate)
    counts, _ = bed.usb_requests(bed.guest.trace_lines()[mark:])
    return {"efficiency": efficiency(port.remote.received(), rate),
            "cpu_wall": run.cpu_wall_between(0.2 * run.wall_s, 0.9 * run.wall_s),
            "modem_status_per_s": counts.get("GET_MDM_ST", 0) / run.wall_s,
            "exact": port.remote.data() == data and run.status == 0 and run.signal == 0}


@case("every-byte-once", ports=ALL_DRIVERS)
def every_byte_once(bed, port):
    """9600 8N1, -fN: every byte of the file once, in order; the port's
    termios, DTR and RTS as before."""
    bed.reset_port(port)
    before = bed.state(port)
    data, run = run_whole_file(bed, port, "N", 2000)
    run.expect_status(0)
    got = port.remote.data()
    check(got == data, "%d bytes arrived of %d, first difference at %s"
          % (len(got), len(data), first_difference(got, data)))
    after = bed.state(port)
    check(after == before, "port state before %s, after %s" % (before, after))
    bed.figure("wall", "%.2fs" % run.wall_s)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def xoff_trials(bed, port, trials, size=3000, rx_trigger=None):
    """-fX at 9600: the remote sends XOFF at `trials` points of the transfer
    and counts the bytes that reach it in the next 0.3 s (what was waiting on
    the pty is taken first), then XON. With `rx_trigger`, the 16550A's
    receive FIFO interrupts at that many bytes for the while (the 8250
    driver's rx_trig_bytes; 8 by default). Returns (bytes after each XOFF,
    the Run, every byte arrived once in order)."""
    bed.reset_port(port)
    data = bed.pattern_file(size)
    trigger_file = "/sys/class/tty/%s/rx_trig_bytes" % port.kernel_name
    found = None
    if rx_trigger is not None:
        found = bed.guest.check_sh("cat %s" % trigger_file).strip()
        bed.guest.check_sh("echo %d >%s" % (rx_trigger, trigger_file))
    try:
        bed.start(port, "%s -fX %s/data" % (PLAIN, GUEST_RUN), timeout_s=30 + trials)
        remote = port.remote
        check(remote.wait_for(300, 15), "the transfer did not start")
        held = []
        for trial in range(trials):
            mark = remote.send_counting(XOFF)
            time.sleep(0.3)
            held.append(len(remote.received()) - mark)
            remote.send(XON)
            time.sleep(0.1 + 0.0137 * trial)  # on to another phase of a byte
        run = bed.finish()
    finally:
        if found is not None:
            bed.guest.sh("echo %s >%s" % (found, trigger_file))
    remote.wait_for(size, 2)
    return held, run, remote.data() == data


def xon_to_next_byte(remote):
    """On the gadget, whose player logs what it sends and reads with the
    guest's clock: from each XON sent to the next byte read, in seconds."""
    events = remote.events()
    delays = []
    for i, (kind, t, data) in enumerate(events):
        if kind == "S" and data == XON:
            after = next((e[1] for e in events[i + 1:] if e[0] == "R"), None)
            if after is not None:
                delays.append(after - t)
    return delays


@case("connect-sequence-answered", ports=ALL_DRIVERS)
def connect_sequence_answered(bed, port):
    """A connect sequence that waits for the remote's answer, the file, then
    a disconnect sequence: the remote sees HELLO, answers OK, and gets the
    file and BYE after it, in that order (received bytes go through the
    driver's receive path: the 16550A's FIFO time-out, the adapter's bulk
    input)."""
    bed.reset_port(port)
    data = bed.pattern_file(500)
    port.remote.clear()
    port.remote.answer(b"HELLO\r", b"OK\r\n")
    bed.start(port, "-b9600 -pN -n8 -s1 -m1 -fN -c'M005\"HELLO\"rm\"OK\"' -d'\"BYE\"r' %s/data"
              % GUEST_RUN, keep_answers=True)
    run = bed.finish()
    port.remote.wait_for(len(data) + 10, 2)
    run.expect_status(0)
    got = port.remote.data()
    check(got == b"HELLO\r" + data + b"BYE\r",
          "the remote got %d bytes: %r ... %r" % (len(got), got[:12], got[-8:]))


@case("stale-input-discarded", ports=ALL_DRIVERS)
def stale_input_discarded(bed, port):
    """What the port received before the run, while another program held it
    open and read nothing (an old prompt left in the driver's input queue),
    is discarded at the run's set-up: it does not answer the connect
    sequence's first m (status 4); the same text sent after the set-up
    does (status 0)."""
    bed.reset_port(port)
    bed.pattern_file(10)
    port.remote.clear()
    bed.guest.check_sh("stty -F %s raw -echo clocal; (sleep 60 <%s) >/dev/null 2>&1 & echo $! >%s/stale.pid"
                       % (port.device, port.device, GUEST_RUN))
    try:
        time.sleep(0.5)  # the holder has the port open
        port.remote.send(b"ABCDEF")
        time.sleep(1.0)  # through the driver's receive path into its queue
        run = bed.run(port, "-b9600 -m1 -fN -cM002em'\"ABCDEF\"' -d %s/data" % GUEST_RUN)
        run.expect_status(4)
        port.remote.answer(b"HELLO\r", b"ABCDEF")
        run = bed.run(port, "-b9600 -m1 -fN -c'M005\"HELLO\"rm\"ABCDEF\"' -d %s/data" % GUEST_RUN,
                      keep_answers=True)
        run.expect_status(0)
    finally:
        bed.guest.sh("kill $(cat %s/stale.pid) 2>/dev/null; true" % GUEST_RUN)


def check_xoff(bed, port, most, rx_trigger=None):
    """Five XOFFs: one byte or none after most of them, `most` at worst;
    then every byte once in order."""
    held, run, exact = xoff_trials(bed, port, 5, rx_trigger=rx_trigger)
    run.expect_status(0)
    check(exact, "bytes lost or repeated")
    bed.figure("after-xoff", held)
    check(sorted(held)[len(held) // 2] <= 1,
          "bytes after an XOFF: %s (one or none in most trials)" % held)
    check(max(held) <= most, "bytes after an XOFF: %s (at most %d in each)" % (held, most))


@case("xoff-stops-within-one-byte", ports=ALL_DRIVERS, timing=True)
def xoff_stops(bed, port):
    """-fX: at each of five points of the transfer the line stops within a
    byte of an XOFF, and after XON the rest follows, every byte once in
    order. Loose bounds, for a guest emulated on a busy host: one or none
    in most trials, 3 at most. On the 8250 driver with the 16550A's receive
    FIFO as the driver leaves it (trigger 8), a lone XOFF is reported at the
    next interrupt, at worst after the FIFO's time-out of 4 character times:
    5 at most there."""
    check_xoff(bed, port, 5 if port.name in ("8250", "pl011") else 3)


@case("xoff-with-fifo-trigger-1", ports=("8250",), timing=True)
def xoff_with_fifo_trigger_1(bed, port):
    """The same with the 16550A interrupting at each received byte
    (rx_trig_bytes 1): what is left is ROVATEL's own stop, within a byte."""
    check_xoff(bed, port, 3, rx_trigger=1)


OTHER_FRAME = "-b2400 -pE -n7 -s1 -m1 -fN -c -d"


@case("settings-back-after-other-frame", ports=ALL_DRIVERS)
def settings_back_after_other_frame(bed, port):
    """A run at 2400 7E1 on a port left at 9600 8N1 gives the port back at
    9600 8N1."""
    bed.reset_port(port)
    before = bed.termios(port)
    data = bed.pattern_file(200)
    run = bed.run(port, "%s %s/data" % (OTHER_FRAME, GUEST_RUN))
    port.remote.wait_for(200, 2)
    run.expect_status(0)
    got = port.remote.data()
    check(bytes(b & 0x7F for b in got) == bytes(b & 0x7F for b in data),
          "%d bytes of %d arrived (7 data bits compared)" % (len(got), len(data)))
    after = bed.termios(port)
    check(after == before, "termios before %s, after %s" % (before, after))


def settings_back_after_signal(bed, port, signo, name):
    """`signo` in the middle of a 2400 7E1 transfer: the run ends by the
    signal soon, the port's termios, DTR and RTS as found."""
    bed.reset_port(port)
    before = bed.state(port)
    bed.pattern_file(2000)
    bed.start(port, "%s %s/data" % (OTHER_FRAME, GUEST_RUN), timeout_s=30)
    check(port.remote.wait_for(50, 15), "the transfer did not start")
    signalled = time.monotonic()
    bed.signal_run(signo)
    run = bed.finish()
    ended_s = time.monotonic() - signalled
    check(run.signal == signo and not run.timed_out,
          "the run ended with status %d signal %d, not by %s; stderr %r"
          % (run.status, run.signal, name, run.stderr))
    check(len(port.remote.data()) < 2000, "the whole file went out before the %s" % name)
    after = bed.state(port)
    check(after == before, "port state before %s, after %s" % (before, after))
    bed.figure("signal-to-result", "%.2fs" % ended_s)


@case("settings-back-after-sigint", ports=ALL_DRIVERS)
def settings_back_after_sigint(bed, port):
    """SIGINT in the middle of a 2400 7E1 transfer: the run ends by the
    signal soon, the port's termios, DTR and RTS as found."""
    settings_back_after_signal(bed, port, signal.SIGINT, "SIGINT")


@case("settings-back-after-crash", ports=ALL_DRIVERS)
def settings_back_after_crash(bed, port):
    """SIGSEGV in the middle of a 2400 7E1 transfer: the crash handler puts
    the termios found back with async-signal-safe calls before the process
    ends by the signal; DTR and RTS as found."""
    settings_back_after_signal(bed, port, signal.SIGSEGV, "SIGSEGV")


@case("drain-before-restore", ports=ALL_DRIVERS)
def drain_before_restore(bed, port):
    """At another rate, the driver's drain (TCSBRK 1 or TCSETSW/TCSETSF)
    comes after the last write and before the settings found are put back."""
    bed.reset_port(port)
    bed.pattern_file(100)
    run = bed.run(port, "-b2400 -pN -n8 -s1 -m1 -fN -c -d %s/data" % GUEST_RUN, strace=True)
    run.expect_status(0)
    calls = device_calls(run.strace, port.device)
    last_write = max((i for i, c in enumerate(calls) if c[1] == "write"), default=None)
    check(last_write is not None, "no write on %s in the strace" % port.device)
    tail = [c[2] for c in calls[last_write + 1:] if c[1] == "ioctl"]
    names = [ioctl_name(t) for t in tail]
    bed.figure("after-last-write", " ".join(n for n in names if n != "TIOCOUTQ") or "-")
    restore = next((i for i, n in enumerate(names) if n in ("TCSETS", "TCSETSW", "TCSETSF")),
                   None)
    check(restore is not None, "no restore of the settings after the last write: %s" % names)
    drained = names[restore] in ("TCSETSW", "TCSETSF") or any(
        re.search(r"TCSBRK, 1\)", t) for t in tail[:restore])
    check(drained, "no drain between the last write and the restore: %s" % names)


@case("drain-before-break")
def drain_before_break(bed, port):
    """A break right after the last byte (the disconnect sequence's b) waits
    for the driver's drain first: TCSBRK 1 between the last write and
    TIOCSBRK, so the byte is not cut short."""
    bed.reset_port(port)
    bed.pattern_file(20)
    run = bed.run(port, "-b2400 -pN -n8 -s1 -m1 -fN -c -d'\"bye\"b' %s/data" % GUEST_RUN,
                  strace=True)
    run.expect_status(0)
    calls = device_calls(run.strace, port.device)
    brk = next((i for i, c in enumerate(calls)
                if c[1] == "ioctl" and ioctl_name(c[2]) == "TIOCSBRK"), None)
    check(brk is not None, "no TIOCSBRK on %s in the strace" % port.device)
    last_write = max((i for i, c in enumerate(calls[:brk]) if c[1] == "write"), default=None)
    check(last_write is not None, "no write before the break")
    between = [c[2] for c in calls[last_write + 1:brk] if c[1] == "ioctl"]
    bed.figure("before-break", " ".join(n for n in map(ioctl_name, between) if n != "TIOCOUTQ")
               or "-")
    check(any(re.search(r"TCSBRK, 1\)", t) for t in between),
          "no drain between the last write and the break: %s" % list(map(ioctl_name, between)))


@case("break-refused", ports=("acm",))
def break_refused(bed, port):
    """The gadget's ACM function offers no break (cdc-acm refuses TIOCSBRK
    with EOPNOTSUPP, as on many USB devices): the disconnect sequence's b
    ends the run with status 7 and a line that names the break, the bytes
    before it sent, the port given back as found."""
    bed.reset_port(port)
    before = bed.state(port)
    data = bed.pattern_file(20)
    run = bed.run(port, "-b9600 -pN -n8 -s1 -m1 -fN -c -d'\"bye\"b' %s/data" % GUEST_RUN)
    port.remote.wait_for(23, 2)
    run.expect_status(7)
    check("COM1" in run.stderr and "break" in run.stderr,
          "stderr %r names neither COM1 nor the break" % run.stderr)
    check(port.remote.data() == data + b"bye", "got %r" % port.remote.data())
    after = bed.state(port)
    check(after == before, "port state before %s, after %s" % (before, after))


# The SET_MDM_CTRL value of "DTR and RTS on", which the kernel sends at every
# O_NONBLOCK open of the port (not ROVATEL's own); on the gadget the
# SET_CONTROL_LINE_STATE value of the same.
RAISE_AT_OPEN = {"usb": 0x303, "acm": 0x3}
# What the modem-line requests on the bus are called, by port.
BUS_REQUEST = {"usb": "SET_MDM_CTRL", "acm": "SET_CONTROL_LINE_STATE"}


def gadget_line_requests(bed):
    """The SET_CONTROL_LINE_STATE requests the gadget's ACM function got, as
    its debug log in the kernel's log shows them ("req21.22 v0002": DTR
    off, RTS on): (guest time in s, value) each, bit 0 DTR, bit 1 RTS."""
    out = bed.guest.check_sh("dmesg | grep 'req21\\.22'; true")
    return [(float(m.group(1)), int(m.group(2), 16))
            for m in re.finditer(r"\[\s*([\d.]+)\][^\n]*req21\.22 v([0-9a-f]{4})", out)]


def modem_mark(bed, port):
    """Where the port's record of modem-line requests on the bus stands now."""
    if port.name == "usb":
        return len(bed.guest.trace_lines())
    if port.name == "acm":
        return len(gadget_line_requests(bed))
    return 0


def bus_modem_values(bed, port, mark):
    """The modem-line values sent over the bus since `mark`, in order."""
    if port.name == "usb":
        return bed.usb_requests(bed.guest.trace_lines()[mark:])[1].get("SET_MDM_CTRL", [])
    if port.name == "acm":
        return [v for _, v in gadget_line_requests(bed)[mark:]]
    return []


def own_modem_changes(bed, port, run, mark):
    """The run's own changes of the modem lines: its TIOCMBIC, TIOCMBIS and
    TIOCMSET on the port (strace) and, on USB, the modem-line requests on
    the bus since `mark` (modem_mark) but the kernel's raise at open."""
    modem = [ioctl_name(c[2]) for c in device_calls(run.strace, port.device)
             if c[1] == "ioctl" and ioctl_name(c[2]) in ("TIOCMBIC", "TIOCMBIS", "TIOCMSET")]
    on_bus = ["0x%x" % v for v in bus_modem_values(bed, port, mark)
              if v != RAISE_AT_OPEN.get(port.name)]
    bed.figure("TIOCMBIC/BIS/SET", len(modem))
    if port.name in BUS_REQUEST:
        bed.figure(BUS_REQUEST[port.name], " ".join(on_bus) or "-")
    return modem, on_bus


def check_modem_lines_as_found(before, after, modem, on_bus):
    check((after["dtr"], after["rts"]) == (before["dtr"], before["rts"]),
          "DTR, RTS before %s %s, after %s %s" % (before["dtr"], before["rts"], after["dtr"],
                                                 after["rts"]))
    check(not modem, "modem-line ioctls of the run: %s" % modem)
    check(not on_bus, "modem-line requests on the bus in the run: %s" % on_bus)


@case("no-modem-ioctls-in-plain-run", ports=ALL_DRIVERS)
def no_modem_ioctls(bed, port):
    """A plain run (no t, no -fD) changes no modem line of its own: no
    TIOCMBIC, TIOCMBIS or TIOCMSET on the port (on USB: no SET_MDM_CTRL on
    the bus but the kernel's raise at open), and DTR and RTS read the same
    before and after. (Both start on: the kernel raises them at every
    open, ROVATEL's too, so a line found off can't be kept off.)"""
    bed.reset_port(port)
    before = bed.state(port)
    data = bed.pattern_file(300)
    mark = modem_mark(bed, port)
    run = bed.run(port, "%s -fN %s/data" % (PLAIN, GUEST_RUN), strace=True)
    modem, on_bus = own_modem_changes(bed, port, run, mark)
    port.remote.wait_for(300, 2)
    run.expect_status(0)
    check(port.remote.data() == data, "bytes lost or repeated")
    check_modem_lines_as_found(before, bed.state(port), modem, on_bus)


@case("modem-lines-as-found-after-sigint", ports=ALL_DRIVERS)
def modem_lines_after_sigint(bed, port):
    """SIGINT in the middle of a transfer: the run ends by the signal and
    gives the port back without changing DTR or RTS on its way out (no
    TIOCMBIC, TIOCMBIS or TIOCMSET; on USB no SET_MDM_CTRL but the kernel's
    raise at open), and they read the same before and after."""
    bed.reset_port(port)
    before = bed.state(port)
    bed.pattern_file(2000)
    mark = modem_mark(bed, port)
    bed.start(port, "%s -fN %s/data" % (PLAIN, GUEST_RUN), strace=True, timeout_s=30)
    check(port.remote.wait_for(50, 15), "the transfer did not start")
    bed.guest.check_sh("kill -2 $(pidof rovatel)")  # the run itself, not strace
    run = bed.finish()
    check(run.status == 128 + 2 or run.signal == 2,
          "the run ended with status %d signal %d, not by SIGINT" % (run.status, run.signal))
    check(len(port.remote.data()) < 2000, "the whole file went out before the SIGINT")
    modem, on_bus = own_modem_changes(bed, port, run, mark)
    check_modem_lines_as_found(before, bed.state(port), modem, on_bus)


@case("t-drops-dtr", ports=ALL_DRIVERS)
def t_drops_dtr(bed, port):
    """The sequence "T003t" drops DTR for 0.3 s, then raises it again; DTR
    is on after the run as found. On the gadget the device sees the drop
    and the raise (SET_CONTROL_LINE_STATE), about 0.3 s apart."""
    bed.reset_port(port)
    mark = modem_mark(bed, port)
    run = bed.run(port, "-b9600 -pN -n8 -s1 -m1 -fN -cT003t -d", strace=True)
    run.expect_status(0)
    calls = device_calls(run.strace, port.device)
    drops = [c[0] for c in calls if c[1] == "ioctl" and ioctl_name(c[2]) in ("TIOCMBIC",)
             and "TIOCM_DTR" in c[2]]
    raises = [c[0] for c in calls if c[1] == "ioctl" and ioctl_name(c[2]) in ("TIOCMBIS",)
              and "TIOCM_DTR" in c[2]]
    check(drops, "no TIOCMBIC of DTR in the run")
    back = [t for t in raises if t > drops[0]]
    check(back, "DTR never raised after its drop")
    held_s = back[0] - drops[0]
    bed.figure("dtr-off", "%.3fs" % held_s)
    check(0.2 <= held_s <= 1.5, "DTR off for %.3f s, expected about 0.3 s" % held_s)
    check(bed.state(port)["dtr"] == "1", "DTR off after the run")
    if port.name == "acm":
        seen = gadget_line_requests(bed)[mark:]
        off = [t for t, v in seen if not v & 1]
        on = [t for t, v in seen if v & 1 and off and t > off[0]]
        check(off and on, "the gadget saw no DTR drop and raise: %s"
              % ["%.3f 0x%x" % tv for tv in seen])
        bed.figure("dtr-off-at-gadget", "%.3fs" % (on[0] - off[0]))
        check(0.2 <= on[0] - off[0] <= 1.5,
              "DTR off at the gadget for %.3f s, expected about 0.3 s" % (on[0] - off[0]))


@case("modem-status-requests", ports=("usb",), timing=True)
def modem_status_requests(bed, port):
    """Transfers at 9600 under -fN, -fX and -fD with nothing changing on the
    modem inputs: GET_MDM_ST requests on the bus at most a few a second in
    each."""
    rates = {}
    for flow in "NXD":
        m = measure_transfer(bed, port, flow, 2000)
        check(m["exact"], "-f%s: bytes lost or repeated, or the run failed" % flow)
        rates[flow] = m["modem_status_per_s"]
    bed.figure("GET_MDM_ST/s", " ".join("-f%s %.1f" % kv for kv in rates.items()))
    check(max(rates.values()) <= 10, "modem-status requests a second: %s" % rates)


@case("low-latency-while-held", ports=("usb",))
def low_latency_while_held(bed, port):
    """While ROVATEL holds the adapter, the driver runs at low latency
    (TIOCGSERIAL shows ASYNC_LOW_LATENCY, the adapter got SET_LATENCY 1);
    afterwards the setting is as found."""
    bed.reset_port(port)
    before = bed.state(port)["low_latency"]
    mark = len(bed.guest.trace_lines())
    bed.pattern_file(1500)
    bed.start(port, "%s -fN %s/data" % (PLAIN, GUEST_RUN))
    check(port.remote.wait_for(100, 15), "the transfer did not start")
    during = bed.state(port)["low_latency"]
    run = bed.finish()
    run.expect_status(0)
    after = bed.state(port)["low_latency"]
    latency = bed.usb_requests(bed.guest.trace_lines()[mark:])[1].get("SET_LATENCY", [])
    bed.figure("low_latency", "%s/%s/%s" % (before, during, after))
    bed.figure("SET_LATENCY", latency)
    check(during == "1", "low latency not set while the port is held")
    check(after == before, "low latency %s after the run, %s before" % (after, before))


# --- sharing the port with the guest's other programs ---------------------------

LOCK_FOLDER = "/var/lock"


def lock_file(port):
    return "%s/LCK..%s" % (LOCK_FOLDER, port.kernel_name)


def by_id_link(bed, port):
    """A stable name for the port, as /dev/serial/by-id gives one: a
    symbolic link that a lock must see through."""
    link = "%s/serial-by-id-%s-if00-port0" % (GUEST_RUN, port.name)
    bed.guest.check_sh("ln -sf %s %s" % (port.device, link))
    return link


def other_run(bed, device, args):
    """A second ROVATEL run in the guest beside the one that bed.start
    keeps: (exit status, stderr)."""
    out = bed.guest.check_sh("cd %s && ROVATEL_COM1=%s rovatel %s >other.out 2>other.err; "
                             "echo \"status=$?\"; cat other.err" % (GUEST_RUN, device, args))
    status = int(re.search(r"status=(\d+)", out).group(1))
    return status, out[out.index("\n", out.index("status=")) + 1:]


def guest_lock_text(pid):
    return "%10d\n" % pid


@case("lock-file")
def lock_file_case(bed, port):
    """The lock file in the guest's /var/lock: while a run holds the port it
    holds the run's process id, a second run (also through a by-id name of
    the port) is refused with status 7 naming it, nothing of that run
    reaches the line, and no lock is left after the run; a stale lock (an
    ended process's) is removed with one line and the run goes on; a live
    process's lock refuses the run."""
    bed.reset_port(port)
    bed.guest.check_sh("mkdir -p %s && rm -f %s" % (LOCK_FOLDER, lock_file(port)))
    try:
        bed.pattern_file(100)
        bed.start(port, "-b9600 -pN -n8 -s1 -m1 -fN -c'\"UP\"D050' -d %s/data" % GUEST_RUN)
        check(port.remote.wait_for(2, 15), "the first run did not take the port")
        first = int(bed.guest.check_sh("cat %s/pid" % GUEST_RUN).strip())
        held = bed.guest.check_sh("cat %s" % lock_file(port))
        check(held == guest_lock_text(first), "the lock holds %r, the run is %d" % (held, first))
        before = len(port.remote.data())
        for device in (port.device, by_id_link(bed, port)):
            status, err = other_run(bed, device, "-m1 -c'\"SECOND\"' -d %s/data" % GUEST_RUN)
            check(status == 7 and err == "rovatel: COM1 (%s): in use by process %d (rovatel)\n"
                  % (device, first), "second run: status %d, stderr %r" % (status, err))
        run = bed.finish()
        run.expect_status(0)
        check(b"SECOND" not in port.remote.data()[before:], "the refused run sent to the line")
        status, _ = bed.guest.sh("[ ! -e %s ]" % lock_file(port))
        check(status == 0, "the run left %s" % lock_file(port))

        ended = int(bed.guest.check_sh("sh -c 'exit 0' & p=$!; wait $p; echo $p").strip())
        bed.guest.check_sh("printf '%%10d\\n' %d >%s" % (ended, lock_file(port)))
        status, err = other_run(bed, port.device, "-m1 -c -d %s/data" % GUEST_RUN)
        check(status == 0 and err == "rovatel: COM1 (%s): removed the stale lock file %s of "
              "process %d, which no longer runs\n" % (port.device, lock_file(port), ended),
              "stale lock: status %d, stderr %r" % (status, err))

        holder = int(bed.guest.check_sh("cat %s/hold-%s.pid" % (GUEST_RUN, port.name)).strip())
        bed.guest.check_sh("printf '%%10d\\n' %d >%s" % (holder, lock_file(port)))
        status, err = other_run(bed, port.device, "-m1 -c -d %s/data" % GUEST_RUN)
        check(status == 7 and "in use by process %d (rovatel-probe)" % holder in err,
              "live lock: status %d, stderr %r" % (status, err))
    finally:
        bed.guest.sh("rm -rf %s" % LOCK_FOLDER)


@case("exclusive-flag")
def exclusive_flag(bed, port):
    """Another program's exclusive flag (TIOCEXCL) stops root too: with no
    lock folder, a holder that takes no flock (a ROVATEL run whose flock
    strace skips) sets the flag; a run as root reads it (TIOCGEXCL), ends
    with status 7 before it changes anything (no TCSETS, no TIOCEXCL, no
    TIOCNXCL: the holder's flag stays, so a third run is refused as well);
    once the holder has gone, a run takes the port."""
    bed.reset_port(port)
    bed.guest.check_sh("rm -rf %s" % LOCK_FOLDER)
    bed.pattern_file(100)
    port.remote.clear()  # so that only the holder's "UP" says it has the port
    # The arm64 guest has no strace: there the holder is rovatel-probe, which
    # sets the flag alone, and the refused run's calls are not looked at.
    traced = bed.guest.arch != "arm64"
    if traced:
        holder = ("ROVATEL_COM1=%s strace -o /dev/null -e trace=flock -e inject=flock:retval=0 "
                  "rovatel -m1 -c'\"UP\"D300' -d data" % port.device)
    else:
        holder = "rovatel-probe exclusive %s UP" % port.device
    bed.guest.check_sh("cd %s; %s >holder.out 2>holder.err & echo $! >holder.pid"
                       % (GUEST_RUN, holder))
    try:
        check(port.remote.wait_for(2, 20), "the holder did not take the port")
        run = bed.run(port, "-m1 -c'\"SECOND\"' -d %s/data" % GUEST_RUN, strace=traced)
        run.expect_status(7)
        # Besides the refusal, only the notice that no lock file can be made
        # (the lock folder is gone).
        lines = run.stderr.rstrip("\n").split("\n")
        check(lines[-1] == "rovatel: COM1 (%s): in use by another program" % port.device and
              all("can't make the lock file" in line for line in lines[:-1]),
              "stderr %r" % run.stderr)
        if traced:
            names = [ioctl_name(c[2]) for c in device_calls(run.strace, port.device)
                     if c[1] == "ioctl"]
            bed.figure("refused-run-ioctls", " ".join(names) or "-")
            check("TIOCGEXCL" in names, "the flag was not read: %s" % names)
            changed = [n for n in names if n in ("TIOCEXCL", "TIOCNXCL", "TCSETS", "TCSETSW",
                                                 "TCSETSF", "TIOCMBIS", "TIOCMBIC", "TIOCMSET")]
            check(not changed, "the refused run changed the port: %s" % changed)
        check(b"SECOND" not in port.remote.data(), "the refused run sent to the line")
        status, err = other_run(bed, port.device, "-m1 -c -d %s/data" % GUEST_RUN)
        check(status == 7 and "in use by another program" in err,
              "the holder's flag did not stay: third run status %d, stderr %r" % (status, err))
    finally:
        # The holder itself, not strace (which would let it go on).
        holder_pid = "$(pidof rovatel)" if traced else "$(cat %s/holder.pid)" % GUEST_RUN
        bed.guest.sh("kill -INT %s; wait $(cat %s/holder.pid)" % (holder_pid, GUEST_RUN))
    status, err = other_run(bed, port.device, "-m1 -c -d %s/data" % GUEST_RUN)
    check(status == 0, "after the holder: status %d, stderr %r" % (status, err))


# The ways a gadget goes away, as shell commands in the guest: a soft
# disconnect of the device controller, the gadget driver unbound, its module
# removed. The last two wait until the device end (ttyGS0) is closed, which
# the player does at the hang-up.
GADGET_UNPLUGS = {
    "soft-disconnect": "echo disconnect >/sys/class/udc/dummy_udc.0/soft_connect",
    "unbind": "echo gadget.0 >/sys/bus/gadget/drivers/g_serial/unbind",
    "module-removed": "rmmod g_serial",
}


def unplug(bed, port, kind):
    """Unplugs the port's device: QMP device_del for the FTDI adapter, one
    of GADGET_UNPLUGS (in the background) for the gadget."""
    if port.name == "usb":
        bed.guest.unplug_usb()
        return
    bed.guest.check_sh("(%s) >%s/unplug.out 2>&1 & echo $! >%s/unplug.pid"
                       % (GADGET_UNPLUGS[kind], GADGET_PLAYER, GADGET_PLAYER))


# --- a device that stops reading ----------------------------------------------

STALLED = "held: the device takes no data"


def stall(bed, port):
    """The gadget's end stops reading and the path to it fills (what its
    tty and the transfers hold): from then on the device takes nothing, one
    byte stays in flight and the driver has room for more. Returns the
    bytes that went before it stalled."""
    port.remote.stop_reading()
    out = bed.guest.check_sh("rovatel-probe fill %s" % port.device, 60)
    return int(parse_fields(out)["filled"])


def unstall(bed, port):
    """The gadget's end reads again; waits until what the stall held has come."""
    port.remote.go_on_reading()
    last = -1
    end = time.monotonic() + 20
    while time.monotonic() < end:
        count = port.remote.tell("count")
        if count == last:
            break
        last = count
        time.sleep(0.3)
    port.remote.clear()


def wait_for_terminal(bed, text, timeout_s):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        if text in bed.terminal_text():
            return True
        time.sleep(0.2)
    return False


@case("stopped-device-held-then-sigint", ports=("acm",))
def stopped_device_held_then_sigint(bed, port):
    """A device that takes nothing more (the gadget's end stopped reading,
    the path to it full): the run's terminal shows the held line with its
    time, the trace has LINE_HELD, SIGINT ends the run at once (the byte
    in flight discarded after its frame and a margin, not after the 10240
    bytes cdc-acm reports queued: 10.7 s at 9600) and the port is given back
    as found."""
    bed.reset_port(port)
    before = bed.state(port)
    bed.pattern_file(6000)  # more than a stalled path could still take
    try:
        filled = stall(bed, port)
        bed.start(port, "%s -fN %s/data" % (PLAIN, GUEST_RUN), timeout_s=60, terminal=True,
                  trace=True)
        shown = wait_for_terminal(bed, STALLED + " 0:02", 20)
        signalled = time.monotonic()
        bed.signal_run(2)
        run = bed.finish()
        ended_s = time.monotonic() - signalled
    finally:
        unstall(bed, port)
    bed.figure("filled", filled)
    bed.figure("signal-to-result", "%.2fs" % ended_s)
    check(shown, "no held line on the terminal: %r" % bed.terminal_text()[-300:])
    check(run.signal == 2 and not run.timed_out,
          "the run ended with status %d signal %d, not by SIGINT; stderr %r"
          % (run.status, run.signal, run.stderr))
    check(ended_s <= 3.0, "the run ended %.2f s after the SIGINT" % ended_s)
    check("LINE_HELD device" in bed.trace_text(), "no LINE_HELD in the run trace")
    after = bed.state(port)
    check(after == before, "port state before %s, after %s" % (before, after))


@case("stopped-device-end-of-data", ports=("acm",))
def stopped_device_end_of_data(bed, port):
    """The data ends (one byte) on a device that takes nothing more, with
    ROVATEL's close the port's last (no holder, as outside the bed): at 300
    and at 9600 bit/s the run ends within a frame and its margins of the
    byte handed over (not after the 10240 bytes cdc-acm reports queued: 341 s
    at 300; nor after the kernel's 30 s wait at the last close), the byte
    discarded, the port's termios given back at 9600 as found."""
    bed.reset_port(port)
    before = bed.termios(port)
    bed.pattern_file(1)
    walls, flushed = [], []
    release_holder(bed, port)
    try:
        stall(bed, port)
        for rate in (300, 9600):
            run = bed.run(port, "-b%d -pN -n8 -s1 -m1 -fN -c -d %s/data" % (rate, GUEST_RUN),
                          timeout_s=60, strace=True)
            run.expect_status(0)
            walls.append(run.wall_s)
            flushed.append("TCFLSH" in [ioctl_name(c[2]) for c in
                                        device_calls(run.strace, port.device) if c[1] == "ioctl"])
    finally:
        unstall(bed, port)
        hold(bed.guest, port)
    bed.figure("wall at 300 / 9600", " / ".join("%.2fs" % w for w in walls))
    check(max(walls) <= 3.0, "the runs took %s s" % walls)
    check(all(flushed), "the byte still held was not discarded: %s" % flushed)
    after = bed.termios(port)
    check(after == before, "termios before %s, after %s" % (before, after))


def release_holder(bed, port):
    """Ends the group's holder of the port, so that a run's close is the
    last (hold() takes it again)."""
    bed.guest.check_sh("p=$(cat %s/hold-%s.pid); kill $p; while kill -0 $p 2>/dev/null; do "
                       "sleep 0.02; done" % (GUEST_RUN, port.name))


def unplug_during_transfer(bed, port, held_by_xoff=False, kind=None):
    """The device unplugged (`unplug`, of `kind` on the gadget) in the
    middle of a transfer (-fN; or -fX with the line held by an XOFF,
    ROVATEL waiting for XON), then plugged back in. Returns the Run, the
    time from the device node's going to the run's end (guest clock; 0 when
    the run ended before the probe saw the node go) and the CPU time used
    in it."""
    bed.reset_port(port)
    bed.pattern_file(6000)
    bed.start(port, "%s -f%s %s/data" % (PLAIN, "X" if held_by_xoff else "N", GUEST_RUN),
              watch=True, timeout_s=20)
    try:
        check(port.remote.wait_for(300, 15), "the transfer did not start")
        if held_by_xoff:
            port.remote.send_counting(XOFF)
            time.sleep(0.3)
        unplug(bed, port, kind)
        run = bed.finish()
    finally:
        replug(bed, port)
    gone_us = int(run.fields["gone_us"])
    if gone_us < 0:
        return run, 0.0, 0.0
    return (run, run.wall_s - gone_us / 1e6,
            run.cpu_s - int(run.fields["cpu_at_gone_ms"]) / 1e3)


def check_unplug(bed, port, held_by_xoff, kind=None):
    """Status 7 and a line naming COM1 and the device on stderr within 1 s
    of the unplug, little CPU after it (no busy loop)."""
    run, after_s, cpu_after_s = unplug_during_transfer(bed, port, held_by_xoff, kind)
    run.expect_status(7)
    check("COM1" in run.stderr and port.device in run.stderr,
          "stderr %r names neither COM1 nor %s" % (run.stderr, port.device))
    bed.figure("exit-after-unplug", "%.3fs" % after_s)
    bed.figure("cpu-after-unplug", "%.3fs" % cpu_after_s)
    check(after_s <= 1.0, "the run ended %.2f s after the device went" % after_s)
    check(cpu_after_s <= 0.05 + 0.25 * after_s,
          "%.3f s of CPU in the %.3f s after the unplug" % (cpu_after_s, after_s))


@case("unplug-ends-run", ports=("usb",), timing=True)
def unplug_ends_run(bed, port):
    """An unplug in the middle of a transfer ends the run (runs last, with
    the other unplug)."""
    check_unplug(bed, port, held_by_xoff=False)


@case("unplug-while-held-ends-run", ports=("usb",), timing=True)
def unplug_while_held_ends_run(bed, port):
    """An unplug while an XOFF holds the line (ROVATEL waiting for XON, no
    write to fail) ends the run just the same."""
    check_unplug(bed, port, held_by_xoff=True)


@case("unplug-soft-disconnect-ends-run", ports=("acm",), timing=True)
def unplug_soft_disconnect_ends_run(bed, port):
    """The gadget's controller disconnects in the middle of a transfer."""
    check_unplug(bed, port, False, "soft-disconnect")


@case("unplug-unbind-ends-run", ports=("acm",), timing=True)
def unplug_unbind_ends_run(bed, port):
    """The gadget driver is unbound in the middle of a transfer."""
    check_unplug(bed, port, False, "unbind")


@case("unplug-module-removed-ends-run", ports=("acm",), timing=True)
def unplug_module_removed_ends_run(bed, port):
    """The gadget's module is removed in the middle of a transfer."""
    check_unplug(bed, port, False, "module-removed")


def replug(bed, port):
    """Plugs the device back in and holds the new one open as the group
    does: the FTDI adapter by QMP device_add (the old one may take a moment
    to go), the gadget by loading g_serial anew."""
    bed.guest.sh("kill $(cat %s/hold-%s.pid) 2>/dev/null" % (GUEST_RUN, port.name))
    if port.name == "acm":
        replug_gadget(bed, port)
        return
    end = time.monotonic() + 3
    while True:
        try:
            bed.guest.qmp_command("device_add", {"driver": "usb-serial", "bus": "xhci.0",
                                                 "chardev": port.chardev, "id": "ftdi"})
            break
        except guestlib.GuestError:
            if time.monotonic() > end:
                raise
            time.sleep(0.1)
    bed.guest.check_sh("i=0; while [ ! -e %s ] && [ $i -lt 60 ]; do sleep 0.05; i=$((i+1)); "
                       "done" % port.device)
    hold(bed.guest, port)


@case("list_shows_port", ports=ALL_DRIVERS)
def list_shows_port(bed, port):
    """`rovatel --list` alone: a line for the port with its driver and, on
    USB, the vendor:product and strings the guest's sysfs holds; a lock
    file naming the bed's holder shows it by pid and name. The port's
    termios, DTR and RTS as before: --list opens no device."""
    name = port.kernel_name
    sysfs = sysfs_values(bed, name)
    holder = bed.guest.check_sh("cat %s/hold-%s.pid" % (GUEST_RUN, port.name)).strip()
    lock = "/var/lock/LCK..%s" % name
    bed.guest.check_sh("mkdir -p /var/lock && printf '%%10s\\n' %s >%s" % (holder, lock))
    before = bed.state(port)
    try:
        run = bed.run(port, "--list", strace=True)
    finally:
        bed.guest.check_sh("rm -f %s" % lock)
    run.expect_status(0)
    # The bed's capture of stdout drops its last line feed.
    check(run.stdout.endswith("\r"), "the list does not end with CR LF: %r" % run.stdout[-80:])
    lines = (run.stdout + "\n").split("\r\n")
    listed = "/dev/" + name  # --list names the kernel's device, not a link to it
    mine = [line for line in lines if line.split("  ")[0] == listed]
    check(len(mine) == 1, "%d lines for %s in %r" % (len(mine), listed, run.stdout))
    line = mine[0]
    fields = line.split("  ")
    check(fields[1] == sysfs["driver"], "driver %r, sysfs says %r" % (fields[1], sysfs["driver"]))
    if "idVendor" in sysfs:
        usb = 'usb %s:%s "%s" "%s"' % (sysfs["idVendor"], sysfs["idProduct"],
                                       sysfs["manufacturer"], sysfs["product"])
        if sysfs.get("serial"):
            usb += ' serial "%s"' % sysfs["serial"]
        check(fields[2] == usb, "USB fields %r, sysfs says %r" % (fields[2], usb))
    else:
        check(" usb " not in line, "USB fields on a port off USB: %r" % line)
    check(line.endswith("locked by %s (rovatel-probe)" % holder),
          "no holder %s in %r" % (holder, line))
    opened = [l for l in run.strace.splitlines()
              if re.search(r'openat\([^"]*"/dev/tty', l)]
    check(not opened, "a device was opened: %s" % opened[:2])
    after = bed.state(port)
    check(after == before, "port state before %s, after %s" % (before, after))
    bed.figure("line", line.replace(listed + "  ", "", 1))


def sysfs_values(bed, name):
    """The driver of the tty's device (above the serial core's own port and
    controller devices) and, for USB, the attributes of its USB device, as
    the guest's shell reads them."""
    script = (
        'd=$(readlink -f /sys/class/tty/%s/device); '
        'while [ "$d" != /sys/devices ] && { [ ! -e "$d/driver" ] || '
        'readlink -f "$d/driver" | grep -q /bus/serial-base/; }; do d=${d%%/*}; done; '
        'echo "driver=$(basename $(readlink -f $d/driver))"; '
        'u=$(readlink -f /sys/class/tty/%s/device); '
        'while [ "$u" != /sys/devices ] && [ ! -e "$u/idVendor" ]; do u=${u%%/*}; done; '
        'if [ -e "$u/idVendor" ]; then for a in idVendor idProduct manufacturer product serial; '
        'do [ -e "$u/$a" ] && echo "$a=$(cat $u/$a)"; done; fi; true' % (name, name))
    values = {}
    for line in bed.guest.check_sh(script).splitlines():
        key, _, value = line.partition("=")
        if key in ("driver", "idVendor", "idProduct", "manufacturer", "product", "serial"):
            values[key] = value
    return values


def replug_gadget(bed, port):
    """After an unplug (GADGET_UNPLUGS): the holder gone (so the new device
    gets ttyACM0 again), the unplug done, g_serial loaded anew with the
    device end closed (a soft disconnect can't be undone by reconnecting:
    the gadget would not enumerate again), the player's end opened again."""
    g = bed.guest
    release_holder(bed, port)
    g.check_sh("[ -s %s/unplug.pid ] && wait $(cat %s/unplug.pid); rm -f %s/unplug.pid; true"
               % (GADGET_PLAYER, GADGET_PLAYER, GADGET_PLAYER))
    port.remote.tell("close")
    g.check_sh("if grep -q '^g_serial ' /proc/modules; then rmmod g_serial; fi; "
               "insmod /lib/modules/g_serial.ko use_acm=1")
    g.check_sh("i=0; while { [ ! -e %s ] || [ ! -e %s ]; } && [ $i -lt 200 ]; do sleep 0.05; "
               "i=$((i+1)); done; [ -e %s ] && [ -e %s ]"
               % (port.device, port.far_end, port.device, port.far_end))
    port.remote.reopen()
    hold(g, port)


def hold(guest, port):
    """Holds the port open in the guest (rovatel-probe hold) for the group;
    Bed.state asks this holder. Returns once the holder has written its
    first state: it takes the signal that asks for it from then on (before,
    that signal would end it)."""
    state = "%s/state-%s" % (GUEST_RUN, port.name)
    guest.check_sh("rm -f %s; rovatel-probe hold %s %s >/dev/null 2>%s/hold-%s.err & "
                   "echo $! >%s/hold-%s.pid"
                   % (state, port.device, state, GUEST_RUN, port.name, GUEST_RUN, port.name))
    guest.check_sh("i=0; while [ ! -e %s ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i+1)); done; "
                   "[ -e %s ] || { cat %s/hold-%s.err; false; }"
                   % (state, state, GUEST_RUN, port.name))


SERVER_PORT = 7001


@case("network-line-through-device-server", ports=("8250",), timing=True)
def network_line_through_device_server(bed, port):
    """ROVATEL on a network line (tcp://) to a device server in the guest
    (rovatel-probe serve) that owns the 8250 port: -fX at 9600, every byte
    once in order, status 0; an XOFF from the remote (the 16550A's receive
    path, the server, TCP) stops the line within a few bytes, and XON lets
    it go on. The group's holder keeps the port, as in the other cases."""
    bed.reset_port(port)
    size = 3000
    data = bed.pattern_file(size)
    bed.guest.check_sh(
        "cd %s && rm -f server.out server.err; rovatel-probe serve %d %s >server.out "
        "2>server.err & echo $! >server.pid; i=0; while ! grep -q listening server.out "
        "2>/dev/null && [ $i -lt 200 ]; do sleep 0.02; i=$((i+1)); done; "
        "grep -q listening server.out || { cat server.err; false; }"
        % (GUEST_RUN, SERVER_PORT, port.device))
    frame_s = 10 / 9600
    held, gaps, held_s = [], [], 0.0
    try:
        bed.start(port, "%s -fX %s/data" % (PLAIN, GUEST_RUN), timeout_s=40,
                  com1="tcp://127.0.0.1:%d" % SERVER_PORT)
        remote = port.remote
        check(remote.wait_for(300, 15), "the transfer did not start")
        for trial in range(3):
            stopped = time.monotonic()
            mark = remote.send_counting(XOFF)
            time.sleep(0.5)
            held.append(len(remote.received()) - mark)
            sent = time.monotonic()
            remote.send(XON)
            check(remote.wait_for(mark + held[-1] + 1, 5), "no byte after XON")
            next_byte = remote.received()[mark + held[-1]][0]
            gaps.append(next_byte - sent)
            held_s += next_byte - stopped
            time.sleep(0.2 + 0.0137 * trial)
        run = bed.finish()
    finally:
        _, server = bed.guest.sh("cd %s; i=0; while kill -0 $(cat server.pid) 2>/dev/null && "
                              "[ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done; "
                              "kill -0 $(cat server.pid) 2>/dev/null && echo still-running; "
                              "kill $(cat server.pid) 2>/dev/null; cat server.err" % GUEST_RUN)
    remote.wait_for(size, 2)
    run.expect_status(0)
    got = remote.data()
    check(got == data, "%d bytes arrived of %d, first difference at %s"
          % (len(got), len(data), first_difference(got, data)))
    check("still-running" not in server, "the server did not end by itself: %r" % server)
    bed.figure("after-xoff", held)
    bed.figure("xon-to-byte", "[%s] ms" % ", ".join("%.0f" % (g * 1000) for g in gaps))
    bed.figure("wall", "%.2fs (%.2fs held) for %.2fs of frames"
               % (run.wall_s, held_s, size * frame_s))
    check(max(held) <= 8, "bytes after an XOFF: %s (a few at most)" % held)


# --- running the group -----------------------------------------------------------

@case("config-mode-saves-into-the-program", ports=("8250",))
def config_mode_saves_into_the_program(bed, port):
    """-C on the guest's own kernel: the settings saved into a copy of the
    program that runs (its own file found through /proc/self/exe), which
    then shows them."""
    program = GUEST_RUN + "/rovatel-configured"
    out = bed.guest.check_sh(
        "cp /bin/rovatel %s && printf '2400\\rE\\r7\\r2\\r2\\rD\\r\\r\\r' | %s -C; echo status=$?"
        % (program, program))
    check("CONFIGURATION DONE" in out and "status=1" in out, "no save: %r" % out[-400:])
    shown = bed.guest.check_sh("%s --settings; rm -f %s" % (program, program))
    for line in ("rate: 2400", "parity: E", "data bits: 7", "stop bits: 2", "port: COM2",
                 "flow control: D"):
        check(line in shown, "%r not in the saved settings: %r" % (line, shown))


def ordered(cases):
    """Cases in order of the table, the unplug cases last."""
    return sorted(cases, key=lambda c: "unplug" in c[0])


def arm64_cases():
    """The cases of the arm64 guest: the 8250's on the PL011, the FTDI's as they are."""
    cases = []
    for name, function, port, timing in CASES:
        base = name.split("-", 1)[1]
        if base in ARM64_CASES and port in ("8250", "usb"):
            port = "pl011" if port == "8250" else port
            cases.append(("%s-%s" % (port, base), function, port, timing))
    return cases


def select_cases(patterns, functional_only, arch="x86_64"):
    chosen = []
    for c in ordered(arm64_cases() if arch == "arm64" else CASES):
        if functional_only and c[3]:
            continue
        if patterns and not any(fnmatch.fnmatch(c[0], p) for p in patterns):
            continue
        chosen.append(c)
    return chosen


def skip(reason):
    if os.environ.get("CI") == "true":
        print("hardware: FAILED: %s (CI=true: the group may not be skipped)" % reason)
        return 1
    print("hardware: skipped: %s" % reason)
    return SKIPPED


def prepare(binary, work, arch):
    here = os.path.dirname(os.path.abspath(__file__))
    start = time.monotonic()
    p = subprocess.run([os.path.join(here, "prepare-guest.sh"), "--arch", arch, binary, work],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return p.returncode, p.stdout.decode(errors="replace").strip(), time.monotonic() - start


def boot(binary, work, arch="x86_64"):
    """Prepares and boots the guest, both ports held open; returns (Guest,
    None) or (None, exit status after a skip or failure)."""
    if guestlib.qemu_binary(arch) is None:
        return None, skip("no %s (Debian package %s)" % (
            "qemu-system-aarch64" if arch == "arm64" else "qemu-system-x86_64",
            "qemu-system-arm" if arch == "arm64" else "qemu-system-x86"))
    status, text, prepare_s = prepare(binary, work, arch)
    if status == 3:
        return None, skip(text.splitlines()[-1] if text else "no guest kernel")
    if status != 0:
        print("hardware: FAILED: preparing the guest: %s" % text)
        return None, 1
    guest = guestlib.Guest(os.path.join(work, "vmlinuz"), os.path.join(work, "initramfs.gz"),
                           work, arch=arch)
    try:
        guest.boot()
        for port in PORTS.values():
            if port.chardev:
                port.remote = guest.remotes[port.chardev]
            else:
                port.remote = guestlib.GadgetRemote(guest, port.far_end, GADGET_PLAYER)
            hold(guest, port)
    except guestlib.GuestError as e:
        print("hardware: FAILED: %s" % e)
        guest.close()
        return None, 1
    print("hardware: guest up in %.1f s (%s, initramfs made in %.1f s)"
          % (guest.boot_s, guest.accel, prepare_s))
    return guest, None


def run_case(bed, name, function, port):
    bed.figures = []
    start = time.monotonic()
    try:
        function(bed, PORTS[port])
        outcome, text = "PASS", ""
    except CaseFailure as e:
        outcome, text = "FAIL", str(e)
    except guestlib.GuestError as e:
        outcome, text = "FAIL", str(e)
        bed.lost = bed.guest.lost
    if bed.pending is not None and not bed.lost:  # a case that failed half-way: let its run end
        try:
            bed.finish()
        except (CaseFailure, guestlib.GuestError):
            pass
    elapsed = time.monotonic() - start
    fault = KNOWN_FAULTS.get(name)
    if fault and outcome == "FAIL":
        outcome, text = "KNOWN FAULT", "%s: %s" % (fault, text)
    elif fault:
        text = "listed as a known fault (%s): delete its row in KNOWN_FAULTS" % fault
    figures = ("  [%s]" % "; ".join(map(str, bed.figures))) if bed.figures else ""
    print("%-11s %s (%.1f s)%s%s" % (outcome, name, elapsed, figures,
                                     ("\n            " + text) if text else ""))
    sys.stdout.flush()
    return outcome


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default="build/rovatel")
    ap.add_argument("--work", default=None, help="folder for the guest's files")
    ap.add_argument("--functional-only", action="store_true",
                    help="skip the cases that check time or rates (sanitizer builds)")
    ap.add_argument("--arch", choices=guestlib.ARCHES, default="x86_64",
                    help="the guest: the PC (8250, FTDI, CDC-ACM) or the arm64 virt board "
                         "(PL011, FTDI; --binary an arm64 build)")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("patterns", nargs="*", help="case names or shell patterns")
    args = ap.parse_args()
    if args.arch == "arm64":
        PORTS.clear()
        PORTS.update(ARM64_PORTS)
    chosen = select_cases(args.patterns, args.functional_only, args.arch)
    if args.list:
        for name, _, _, timing in chosen:
            print(name + ("  (timing)" if timing else ""))
        return 0
    binary = os.path.abspath(args.binary)
    work = os.path.abspath(args.work or os.path.join(os.path.dirname(binary), "hardware"))
    start = time.monotonic()
    guest, status = boot(binary, work, args.arch)
    if guest is None:
        return status
    outcomes = []
    try:
        bed = Bed(guest, args.functional_only)
        for name, function, port, _ in chosen:
            if bed.lost:
                print("FAIL        %s: not run, the guest stopped answering" % name)
                outcomes.append("FAIL")
                continue
            outcomes.append(run_case(bed, name, function, port))
    finally:
        guest.close()
    failed = outcomes.count("FAIL")
    print("hardware: %d passed, %d failed, %d known faults, %.0f s in all"
          % (outcomes.count("PASS"), failed, outcomes.count("KNOWN FAULT"),
             time.monotonic() - start))
    return 1 if failed else 0


def end_on_signal(signo, frame):
    raise SystemExit(128 + signo)  # through the finally that kills QEMU


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGHUP, end_on_signal)
    sys.exit(main())
