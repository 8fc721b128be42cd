"""The QEMU guest of the hardware test bed, seen from the host.

One guest runs Debian's kernel with three real serial drivers: the 8250
driver on an emulated 16550A (the guest's ttyS1), ftdi_sio on QEMU's emulated
FTDI adapter behind an xHCI controller (ttyUSB0), and cdc-acm on a USB gadget
inside the guest (ttyACM0; dummy_hcd joins the guest's own gadget, g_serial,
to its host side). The 8250's and the FTDI's far ends are ptys on the host
(`Remote`), where the harness plays the remote device; the gadget's far end
is its ttyGS0 in the guest, played there by rovatel-probe (`GadgetRemote`). The guest's
console (ttyS0, a unix socket here) is the control channel: a shell that runs
what `Guest.sh` sends and answers with its output and exit status. QMP finds
the ptys and unplugs the adapter; QEMU's usb_serial trace logs every control
request the guest's driver sends the adapter.

Every wait is bounded, and `Guest.close` always kills QEMU.
"""
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import threading
import time
import tty

BOOT_TIMEOUT_S = 90
DEFAULT_COMMAND_TIMEOUT_S = 30


class GuestError(Exception):
    pass


# The guests: the x86 PC (its 8250 on ttyS1) and the arm64 virt board (its
# PL011 on ttyAMA0, the shell on a virtio console). Each also has QEMU's FTDI
# adapter on an xHCI controller.
ARCHES = ("x86_64", "arm64")


def qemu_binary(arch="x86_64"):
    return shutil.which("qemu-system-aarch64" if arch == "arm64" else "qemu-system-x86_64")


def line_chardevs(arch="x86_64"):
    """QEMU's ptys of the lines the host end plays."""
    return {"linepl011", "lineusb"} if arch == "arm64" else {"line8250", "lineusb"}


def accelerator():
    """Hardware KVM where it can run a stock kernel; software emulation where
    /dev/kvm is missing or is the paravirtual KVM (kvm_pvm), which runs only
    kernels built for it. ROVATEL_HARDWARE_ACCEL=tcg|kvm overrides."""
    forced = os.environ.get("ROVATEL_HARDWARE_ACCEL")
    if forced in ("tcg", "kvm"):
        return forced
    if os.path.exists("/sys/module/kvm_pvm"):
        return "tcg"
    if os.access("/dev/kvm", os.R_OK | os.W_OK) and (
            os.path.exists("/sys/module/kvm_intel") or os.path.exists("/sys/module/kvm_amd")):
        return "kvm"
    return "tcg"


def die_with_parent():
    """In the child before exec: SIGKILL when the harness ends, however it
    ends, so no QEMU outlives it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Remote:
    """The host end of one of the guest's serial lines: a pty that QEMU made.
    A thread reads it all the time and keeps every byte with its arrival
    time (host monotonic clock)."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.arrivals = []  # (time, byte)
        self.lock = threading.Lock()
        self.stopping = False
        self.answers = []  # (trigger bytes, reply bytes), sent once each
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopping:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                with self.lock:
                    self._take_waiting()

    def _take_waiting(self):
        """Under the lock: every byte waiting on the pty now, with its time."""
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:  # no reader on the guest side yet
                time.sleep(0.01)
                return
            if not chunk:
                return
            now = time.monotonic()
            self.arrivals.extend((now, b) for b in chunk)
            self._answer()

    def _answer(self):
        if not self.answers:
            return
        text = bytes(b for _, b in self.arrivals)
        for pair in list(self.answers):
            if pair[0] in text:
                self.answers.remove(pair)
                os.write(self.fd, pair[1])

    def answer(self, trigger, reply):
        """Sends `reply` once `trigger` has arrived (since the last clear)."""
        with self.lock:
            self.answers.append((trigger, reply))
            self._answer()

    def clear(self, keep_answers=False):
        with self.lock:
            self.arrivals = []
            if not keep_answers:
                self.answers = []

    def received(self):
        with self.lock:
            return list(self.arrivals)

    def data(self):
        return bytes(b for _, b in self.received())

    def wait_for(self, count, timeout_s):
        """Waits until `count` bytes arrived or `timeout_s` passed."""
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            if len(self.received()) >= count:
                return True
            time.sleep(0.005)
        return False

    def send(self, data):
        os.write(self.fd, data)

    def send_counting(self, data):
        """Takes what is waiting on the pty, then sends `data`; returns how
        many bytes had arrived before it, so that only bytes the guest sent
        after it count after this mark."""
        with self.lock:
            self._take_waiting()
            os.write(self.fd, data)
            return len(self.arrivals)

    def close(self):
        self.stopping = True
        self.thread.join(1)
        try:
            os.close(self.fd)
        except OSError:
            pass


class GadgetRemote:
    """The device end of the guest's USB gadget (ttyGS0), played inside the
    guest by `rovatel-probe device`: the same calls as `Remote`, each a
    command through the guest's shell. Times are the guest's clock."""

    def __init__(self, guest, device, folder):
        self.guest = guest
        self.device = device
        self.folder = folder
        guest.check_sh("mkdir -p %s; rovatel-probe device %s %s >%s/player.out 2>&1 & "
                       "echo $! >%s/player.pid" % (folder, device, folder, folder, folder))
        self.tell("count")  # answers once it is up

    def tell(self, *words, timeout_s=DEFAULT_COMMAND_TIMEOUT_S):
        """One command to the player; its answer (a number)."""
        # The player may be starting: its FIFO appears at once, the answer after.
        out = self.guest.check_sh("i=0; while [ ! -p %s/ctl ] && [ $i -lt 100 ]; do sleep 0.05; "
                                  "i=$((i+1)); done; rovatel-probe tell %s %s"
                                  % (self.folder, self.folder, " ".join(words)), timeout_s)
        return int(out.split()[-1])

    def events(self):
        """Every event of the log since the last clear: (kind, time, bytes),
        kind R (read), S (sent) or H (hang-up)."""
        out = self.guest.check_sh("cat %s/log" % self.folder)
        found = []
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("R", "S", "H") and parts[1].isdigit():
                data = bytes.fromhex(parts[2]) if len(parts) > 2 else b""
                found.append((parts[0], int(parts[1]) / 1e6, data))
        return found

    def received(self):
        return [(t, b) for kind, t, data in self.events() if kind == "R" for b in data]

    def data(self):
        return bytes(b for _, b in self.received())

    def wait_for(self, count, timeout_s):
        end = time.monotonic() + timeout_s
        while True:
            if self.tell("count") >= count:
                return True
            if time.monotonic() >= end:
                return False
            time.sleep(0.05)

    def clear(self, keep_answers=False):
        self.tell("clear", "keep" if keep_answers else "all")

    def answer(self, trigger, reply):
        self.tell("answer", trigger.hex(), reply.hex())

    def send(self, data):
        self.tell("send", data.hex())

    def send_counting(self, data):
        return self.tell("mark", data.hex())

    def stop_reading(self):
        self.tell("stop")

    def go_on_reading(self):
        self.tell("go")

    def reopen(self):
        """Opens the device end again, after a hang-up closed it."""
        self.tell("open")

    def close(self):
        pass  # the player ends with the guest


class Guest:
    """Boots the guest (paused, ptys opened on the host, then running) and
    drives its shell."""

    def __init__(self, kernel, initrd, workdir, memory_mib=512, arch="x86_64"):
        self.arch = arch
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        self.console_path = os.path.join(workdir, "console.sock")
        self.trace_path = os.path.join(workdir, "usb-serial.trace")
        self.log_path = os.path.join(workdir, "qemu.log")
        for p in (self.qmp_path, self.console_path, self.trace_path):
            if os.path.exists(p):
                os.unlink(p)
        console = ["-chardev", "socket,id=console,path=%s,server=on,wait=off"
                   % self.console_path]
        if arch == "arm64":
            # Software emulation always; the board's one PL011 is the line,
            # so the shell has a virtio console and the kernel none at all.
            self.accel = "tcg"
            machine = ["-machine", "virt", "-cpu", "cortex-a57"]
            append = "console=hvc0 quiet loglevel=1 panic=-1 bed.arch=arm64"
            console += ["-device", "virtio-serial-device",
                        "-device", "virtconsole,chardev=console"]
            lines = ["-chardev", "pty,id=linepl011", "-serial", "chardev:linepl011"]
        else:
            self.accel = accelerator()
            machine = ["-machine", "pc,accel=%s" % self.accel,
                       "-cpu", "host" if self.accel == "kvm" else "max"]
            append = "console=ttyS0 quiet loglevel=1 panic=-1"
            console += ["-serial", "chardev:console"]
            lines = ["-chardev", "pty,id=line8250", "-serial", "chardev:line8250"]
        argv = [qemu_binary(arch), "-nodefaults", "-display", "none", "-no-reboot",
                "-m", str(memory_mib), "-smp", "1"] + machine + [
                "-kernel", kernel, "-initrd", initrd, "-append", append,
                "-S", "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path] + console + lines + [
                "-device", "qemu-xhci,id=xhci",
                "-chardev", "pty,id=lineusb",
                "-device", "usb-serial,bus=xhci.0,chardev=lineusb,id=ftdi",
                "-trace", "usb_serial_*", "-D", self.trace_path]
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=die_with_parent)
        self.qmp = None
        self.console = None
        self.console_buffer = b""
        self.remotes = {}
        self.sequence = 0
        self.boot_s = None
        self.lost = False

    # --- QMP -------------------------------------------------------------
    def _connect(self, path, timeout_s=10):
        end = time.monotonic() + timeout_s
        while True:
            if self.proc.poll() is not None:
                raise GuestError("QEMU ended (status %s): %s" % (self.proc.returncode,
                                                                 self.qemu_log()[-400:]))
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > end:
                    raise GuestError("no socket %s" % path)
                time.sleep(0.05)

    def qmp_command(self, name, arguments=None, timeout_s=10):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.qmp.sendall(json.dumps(message).encode() + b"\n")
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            reply = self._qmp_line(end)
            if reply is None:
                break
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise GuestError("QMP %s: %s" % (name, reply["error"]))
        raise GuestError("QMP %s: no answer" % name)

    def _qmp_line(self, end):
        while b"\n" not in self.qmp_buffer:
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.qmp], [], [], left)
            if r:
                chunk = self.qmp.recv(65536)
                if not chunk:
                    return None
                self.qmp_buffer += chunk
        line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
        return json.loads(line)

    # --- boot ------------------------------------------------------------
    def boot(self):
        start = time.monotonic()
        self.qmp = self._connect(self.qmp_path)
        self.qmp_buffer = b""
        self._qmp_line(time.monotonic() + 10)  # the greeting
        self.qmp_command("qmp_capabilities")
        for chardev in self.qmp_command("query-chardev"):
            if chardev["filename"].startswith("pty:"):
                self.remotes[chardev["label"]] = Remote(chardev["filename"][4:])
        if set(self.remotes) != line_chardevs(self.arch):
            raise GuestError("ptys not found: %s" % sorted(self.remotes))
        self.console = self._connect(self.console_path)
        self.qmp_command("cont")
        text = self._console_until(re.compile(rb"guest: ready [^\n]*\n"),
                                   start + BOOT_TIMEOUT_S)
        if text is None:
            raise GuestError("the guest did not come up within %d s; console: %r"
                             % (BOOT_TIMEOUT_S, self.console_buffer[-600:]))
        self.boot_s = time.monotonic() - start
        self.boot_notes = text.decode(errors="replace")

    def _console_until(self, pattern, end):
        while True:
            m = pattern.search(self.console_buffer)
            if m:
                text = self.console_buffer[:m.end()]
                self.console_buffer = self.console_buffer[m.end():]
                return text
            left = end - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                return None
            r, _, _ = select.select([self.console], [], [], min(left, 0.5))
            if r:
                chunk = self.console.recv(65536)
                if not chunk:
                    return None
                self.console_buffer += chunk

    # --- the guest's shell -------------------------------------------------
    def sh(self, command, timeout_s=DEFAULT_COMMAND_TIMEOUT_S):
        """Runs `command` in the guest's shell (stdin /dev/null, stderr into
        stdout); returns (exit status, output text)."""
        self.sequence += 1
        marker = "@@done-%d" % self.sequence
        script = "{ %s\n} </dev/null 2>&1; echo \"%s:$?@@\"\n" % (command, marker)
        self.console.sendall(script.encode())
        text = self._console_until(re.compile(re.escape(marker.encode()) + rb":(\d+)@@\n"),
                                   time.monotonic() + timeout_s)
        if text is None:
            # What it answers from now on can't be told apart from this
            # command's output: the guest is lost.
            self.lost = True
            raise GuestError("guest command timed out after %d s: %s" % (timeout_s, command))
        m = re.search(re.escape(marker.encode()) + rb":(\d+)@@\n$", text)
        return int(m.group(1)), text[:m.start()].decode(errors="replace")

    def check_sh(self, command, timeout_s=DEFAULT_COMMAND_TIMEOUT_S):
        status, out = self.sh(command, timeout_s)
        if status != 0:
            raise GuestError("guest command failed (%d): %s\n%s" % (status, command, out))
        return out

    def clocks(self):
        """(host monotonic time, guest uptime) at the same moment, within half
        a command's round trip (a few ms): two of them tell how the guest's
        clock runs against the host's."""
        before = time.monotonic()
        out = self.check_sh("cat /proc/uptime")
        return (before + time.monotonic()) / 2, float(out.split()[0])

    # --- the USB adapter -----------------------------------------------------
    def unplug_usb(self):
        self.qmp_command("device_del", {"id": "ftdi"})

    def trace_lines(self):
        try:
            with open(self.trace_path, "rb") as f:
                return f.read().decode(errors="replace").splitlines()
        except OSError:
            return []

    def qemu_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def close(self):
        for remote in self.remotes.values():
            remote.close()
        for s in (self.qmp, self.console):
            if s is not None:
                s.close()
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.log.close()
