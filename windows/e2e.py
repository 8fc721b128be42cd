#!/usr/bin/env python3
"""End-to-end runs of the Windows build's rovatel.exe under wine against ptys
of this machine: the test holds each pty's master as the remote device, and
a link $WINEPREFIX/dosdevices/comN -> /dev/pts/M makes its slave COMn.

    windows/e2e.py BUILD_DIR [unittest arguments]

Runs only inside scripts/wine-namespace.sh (WINEPREFIX set, the machine's
serial ports hidden); scripts/build-windows.sh runs it so."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

BUILD_DIR = ""
PREFIX = os.environ.get("WINEPREFIX", "")
STATUS_CONTROL_C_EXIT = 0xC000013A & 0xFF  # exit codes reach Linux mod 256
RUN_LIMIT_S = 60


class Remote:
    """The remote device on a pty's master: keeps what arrives with its
    times, answers on its own thread by a rule the test gives."""

    def __init__(self, com):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.link = os.path.join(PREFIX, "dosdevices", "com%d" % com)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        self.received = bytearray()
        self.times = []
        self.on_byte = None  # called with (remote, count) after each read
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        import select
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                continue
            now = time.monotonic()
            with self.lock:
                for b in data:
                    self.received.append(b)
                    self.times.append(now)
                count = len(self.received)
            if self.on_byte is not None:
                self.on_byte(self, count)

    def send(self, data):
        os.write(self.master, data)

    def wait_for(self, count, limit_s=30):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.received) >= count:
                    return True
            time.sleep(0.01)
        return False

    def speed(self):
        return termios.tcgetattr(self.slave)[4]

    def close(self):
        self.running = False
        self.thread.join()
        os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)


def start(args, cwd, program=None, stdin=subprocess.DEVNULL, env_extra=None):
    env = dict(os.environ)
    env["ROVATEL_COM1"] = "COM5"
    env.update(env_extra or {})
    program = program or os.path.join(BUILD_DIR, "rovatel.exe")
    return subprocess.Popen(["wine", program] + args, cwd=cwd, env=env, stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run(args, cwd, **kwargs):
    p = start(args, cwd, **kwargs)
    out, err = p.communicate(timeout=RUN_LIMIT_S)
    return p.returncode, out, err


class WindowsRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="rovatel-win-", dir=BUILD_DIR)
        self.remote = Remote(5)

    def tearDown(self):
        self.remote.close()
        shutil.rmtree(self.folder)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)


class Transfer(WindowsRun):
    def test_a_file_arrives_whole_and_never_faster_than_the_line(self):
        data = bytes(range(256)) * 8  # every byte value, 2048 bytes
        self.write("DATA.BIN", data)
        status, out, err = run(["-b9600", "-fN", "DATA.BIN"], self.folder)
        self.assertEqual(status, 0, err)
        self.assertTrue(self.remote.wait_for(len(data)))
        self.assertEqual(bytes(self.remote.received), data)
        elapsed = self.remote.times[-1] - self.remote.times[0]
        line_s = (len(data) - 1) * 10 / 9600
        # Never faster than the line (a late first read on a busy machine
        # shortens what is seen by a little, hence 0.9).
        self.assertGreaterEqual(elapsed, 0.9 * line_s)
        self.assertLess(elapsed, 2.0 * line_s)  # generous: a shared machine

    def test_progress_messages_are_byte_exact_with_cr_lf(self):
        self.write("A.TXT", b"hello\r\n")
        status, out, err = run(["-v", "-fN", "A.TXT"], self.folder)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b"<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
                              b"<ROVATEL: A.TXT - transmitted>\r\n"
                              b"<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n")
        self.assertEqual(err, b"")

    def test_wildcards_match_by_dos_rules_and_pass_over_hidden_files(self):
        self.write("ONE.NC", b"1")
        self.write("two.nc", b"2")
        self.write("three.txt", b"3")
        self.write(".hidden.nc", b"h")  # wine shows dot files as hidden
        status, out, err = run(["-fN", "*.NC"], self.folder)
        self.assertEqual(status, 0, err)
        self.assertTrue(self.remote.wait_for(2))
        time.sleep(0.2)
        self.assertEqual(sorted(bytes(self.remote.received)), sorted(b"12"))


class RunTrace(WindowsRun):
    def test_a_traced_run_records_its_bytes_and_passes_the_trace_over_as_data(self):
        self.write("A.NC", b"G1 X1\r\n")
        self.write("run.trace", b"# ROVATEL run trace 1: an earlier one\n")  # replaced
        status, out, err = run(["-fN", "*.*"], self.folder, env_extra={"ROVATEL_TRACE": "run.trace"})
        self.assertEqual(status, 0, err)
        self.assertTrue(self.remote.wait_for(7))
        time.sleep(0.2)
        self.assertEqual(bytes(self.remote.received), b"G1 X1\r\n")
        self.assertIn(b"run.trace: the run's trace (ROVATEL_TRACE), passed over", err)
        with open(os.path.join(self.folder, "run.trace"), "rb") as f:
            lines = f.read().decode().splitlines()
        self.assertTrue(lines[0].startswith("# ROVATEL run trace 1:"))
        kinds = [line.split()[1] for line in lines[1:]]
        self.assertIn("TX", kinds)
        self.assertEqual(kinds[-1], "EXIT")

    def test_a_file_that_is_no_trace_is_left_alone_and_the_run_goes_on(self):
        self.write("A.NC", b"data")
        self.write("notes.txt", b"a job's own notes\n")
        status, out, err = run(["-fN", "A.NC"], self.folder, env_extra={"ROVATEL_TRACE": "notes.txt"})
        self.assertEqual(status, 0, err)
        self.assertIn(b"a file that is not a run trace, left alone (the run goes on)", err)
        with open(os.path.join(self.folder, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a job's own notes\n")


class Statuses(WindowsRun):
    def test_no_name_matched_is_status_3_and_nothing_is_sent(self):
        status, out, err = run(["-v", "NOTHING*.XYZ"], self.folder)
        self.assertEqual(status, 3)
        self.assertEqual(out, b"NOTHING*.XYZ - no matching files\r\n")
        self.assertEqual(bytes(self.remote.received), b"")

    def test_an_invalid_option_is_status_1(self):
        status, out, err = run(["-x", "A.TXT"], self.folder)
        self.assertEqual(status, 1)
        self.assertEqual(out, b"-x: Invalid Option\r\n")

    def test_a_missing_port_is_status_7_with_one_line_on_stderr(self):
        self.write("A.TXT", b"a")
        status, out, err = run(["A.TXT"], self.folder, env_extra={"ROVATEL_COM1": "COM9"})
        self.assertEqual(status, 7)
        self.assertEqual(out, b"")
        self.assertEqual(err, b"rovatel: COM1 (COM9): no such port\n")

    def test_com1_is_named_by_rovatel_com1_or_the_run_ends_with_7(self):
        self.write("A.TXT", b"via the device namespace")
        status, out, err = run(["-fN", "A.TXT"], self.folder,
                               env_extra={"ROVATEL_COM1": "\\\\.\\COM5"})
        self.assertEqual(status, 0, err)
        self.assertTrue(self.remote.wait_for(24))
        cases = [("", b"rovatel: COM1: ROVATEL_COM1 is set but empty\n"),
                 ("tcp://127.0.0.1:9", b"rovatel: COM1 (tcp://127.0.0.1:9): network lines are not "
                                       b"available in the Windows build\n")]
        for value, line in cases:
            status, out, err = run(["-fN", "A.TXT"], self.folder, env_extra={"ROVATEL_COM1": value})
            self.assertEqual((status, err), (7, line), value)

    def test_a_batch_file_reads_the_status_in_errorlevel(self):
        with open(os.path.join(self.folder, "JOB.BAT"), "wb") as f:
            f.write(b"@echo off\r\n"
                    b"rovatel.exe -x\r\n"
                    b"if errorlevel 2 goto other\r\n"
                    b"if errorlevel 1 goto invalid\r\n"
                    b"echo ok\r\ngoto end\r\n"
                    b":invalid\r\necho invalid option %ERRORLEVEL%\r\ngoto end\r\n"
                    b":other\r\necho other\r\n"
                    b":end\r\n")
        shutil.copy(os.path.join(BUILD_DIR, "rovatel.exe"), self.folder)
        p = subprocess.run(["wine", "cmd", "/c", "JOB.BAT"], cwd=self.folder, capture_output=True,
                           timeout=RUN_LIMIT_S)
        self.assertIn(b"invalid option 1", p.stdout)


class Sequences(WindowsRun):
    def test_a_connect_sequence_that_matches_lets_the_data_go(self):
        self.write("A.TXT", b"DATA")

        def answer(remote, count):
            if bytes(remote.received).endswith(b"HELLO\r"):
                remote.send(b"READY>")
        self.remote.on_byte = answer
        status, out, err = run(["-v", "-fN", "-c\"HELLO\"rM005m\"READY>\"", "A.TXT"], self.folder)
        self.assertEqual(status, 0, (out, err))
        self.assertTrue(self.remote.wait_for(10))
        self.assertEqual(bytes(self.remote.received), b"HELLO\rDATA")

    def test_a_connect_sequence_that_times_out_is_status_4_and_sends_nothing(self):
        self.write("A.TXT", b"DATA")
        status, out, err = run(["-fN", "-cM001m\"READY>\"", "A.TXT"], self.folder)
        self.assertEqual(status, 4, (out, err))
        self.assertNotIn(b"DATA", bytes(self.remote.received))


class FlowControl(WindowsRun):
    def test_an_xoff_stops_the_line_within_a_byte_and_xon_lets_it_go_on(self):
        data = b"".join(b"%04d\r\n" % i for i in range(400))  # 2400 bytes
        self.write("DATA.TXT", data)
        marks = {}

        def hold(remote, count):
            if count >= 200 and "xoff" not in marks:
                remote.send(b"\x13")
                marks["xoff"] = count
        self.remote.on_byte = hold
        p = start(["-b9600", "-fX", "DATA.TXT"], self.folder)
        self.assertTrue(self.remote.wait_for(200))
        time.sleep(1.0)
        with self.remote.lock:
            held_count = len(self.remote.received)
        time.sleep(0.5)
        with self.remote.lock:
            self.assertEqual(len(self.remote.received), held_count)  # held
        # What was on its way when the XOFF was sent: the byte in flight
        # then, one more that had left the program but not yet arrived.
        self.assertLessEqual(held_count - marks["xoff"], 2)
        self.remote.send(b"\x11")
        out, err = p.communicate(timeout=RUN_LIMIT_S)
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(self.remote.wait_for(len(data)))
        self.assertEqual(bytes(self.remote.received), data)


class Interrupt(WindowsRun):
    def test_ctrl_c_in_a_transfer_gives_the_port_settings_back(self):
        attrs = termios.tcgetattr(self.remote.slave)
        attrs[4] = attrs[5] = termios.B1200
        termios.tcsetattr(self.remote.slave, termios.TCSANOW, attrs)
        self.write("LONG.TXT", b"x" * 20000)
        p = start(["-b9600", "-fN", "LONG.TXT"], self.folder)
        self.assertTrue(self.remote.wait_for(100))
        self.assertEqual(self.remote.speed(), termios.B9600)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=RUN_LIMIT_S)
        self.assertEqual(p.returncode, STATUS_CONTROL_C_EXIT, err)
        self.assertEqual(self.remote.speed(), termios.B1200)
        self.assertLess(len(self.remote.received), 20000)


    def test_ctrl_c_while_standard_input_is_silent_ends_the_run_and_gives_the_port_back(self):
        attrs = termios.tcgetattr(self.remote.slave)
        attrs[4] = attrs[5] = termios.B1200
        termios.tcsetattr(self.remote.slave, termios.TCSANOW, attrs)
        p = start(["-b9600", "-fN"], self.folder, stdin=subprocess.PIPE)
        p.stdin.write(b"first line\n")
        p.stdin.flush()
        self.assertTrue(self.remote.wait_for(len(b"first line")))
        self.assertTrue(bytes(self.remote.received).startswith(b"first line"))
        p.send_signal(signal.SIGINT)  # the run waits on a pipe that stays open
        status = p.wait(timeout=RUN_LIMIT_S)
        out, err = p.stdout.read(), p.stderr.read()
        p.stdin.close()
        self.assertEqual(status, STATUS_CONTROL_C_EXIT, (out, err))
        self.assertEqual(self.remote.speed(), termios.B1200)


class SaveConfiguration(WindowsRun):
    def test_settings_saved_with_c_go_into_the_exe_and_the_next_run_uses_them(self):
        program = os.path.join(self.folder, "rovatel.exe")
        shutil.copy(os.path.join(BUILD_DIR, "rovatel.exe"), program)
        keys = b"1200\r" + b"\r" * 8
        p = start(["-C"], self.folder, program=program, stdin=subprocess.PIPE)
        out, err = p.communicate(keys, timeout=RUN_LIMIT_S)
        self.assertEqual(p.returncode, 1, (out, err))
        self.assertIn(b"CONFIGURATION DONE\r\nSAVED IN ", out)
        with open(program, "rb") as saved, open(os.path.join(BUILD_DIR, "rovatel.exe"), "rb") as built:
            self.assertNotEqual(saved.read(), built.read())
        self.write("A.TXT", b"a" * 200)
        p = start(["-fN", "A.TXT"], self.folder, program=program)
        self.assertTrue(self.remote.wait_for(20))
        self.assertEqual(self.remote.speed(), termios.B1200)
        out, err = p.communicate(timeout=RUN_LIMIT_S)
        self.assertEqual(p.returncode, 0, err)
        # The copy set aside by the save is gone after that next start.
        self.assertFalse(os.path.exists(program + ".old"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["A.TXT", "rovatel.exe"])


if __name__ == "__main__":
    if len(sys.argv) < 2 or not PREFIX:
        sys.exit("usage (inside scripts/wine-namespace.sh): windows/e2e.py BUILD_DIR")
    BUILD_DIR = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
