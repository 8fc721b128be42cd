#!/usr/bin/env python3
"""End-to-end runs of rovatel.exe under wine beyond windows/e2e.py's first
ones: the texts of every outcome byte-exact, the statuses as batch files
see them in ERRORLEVEL, XOFF at many points of a byte, sequences, Ctrl-C in
each kind of wait with the port's settings given back, wildcards with
hidden and system files, the settings saved with -C over several saves and
refused in a folder that can't be written, missing ports, invalid options
and transfers at several rates and frames. Each test holds a pty's master
as the device on COM5 (windows/e2e.py's Remote).

    windows/e2e_jobs.py BUILD_DIR [unittest arguments]

Runs only inside scripts/wine-namespace.sh, as windows/e2e.py does."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import e2e
from e2e import Remote, run, start

XON, XOFF = b"\x11", b"\x13"

# What the device control block carries, and so what a run can give back
# on a pty under wine: the rate, the frame and the driver's flow control.
# wine's own translation of every SetCommState sets IGNBRK, CLOCAL and
# NOFLSH besides, whatever the block holds (also for a program that only
# reads the block and writes it back), so the rest of the termios is not
# compared.
DCB_CFLAG = termios.CSIZE | termios.CSTOPB | termios.PARENB | termios.PARODD | termios.CRTSCTS
DCB_IFLAG = termios.IXON | termios.IXOFF


def dcb_part(attrs):
    return {"iflag": attrs[0] & DCB_IFLAG, "cflag": attrs[2] & DCB_CFLAG,
            "ispeed": attrs[4], "ospeed": attrs[5]}


def set_found_state(remote):
    """The pty as another program left it: 1200 bit/s, two stop bits, the
    kernel's XON/XOFF on; the runs below use 9600 8N1 and their own flow
    control, so each of these must come back."""
    attrs = termios.tcgetattr(remote.slave)
    attrs[4] = attrs[5] = termios.B1200
    attrs[2] |= termios.CSTOPB
    attrs[0] |= termios.IXON | termios.IXOFF
    termios.tcsetattr(remote.slave, termios.TCSANOW, attrs)
    return dcb_part(termios.tcgetattr(remote.slave))


def wait_until(condition, limit_s=30):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return False


def received_count(remote):
    with remote.lock:
        return len(remote.received)


def steady_count(remote, quiet_s=0.4):
    """The count once nothing has arrived for `quiet_s` (a held line)."""
    count = received_count(remote)
    while True:
        time.sleep(quiet_s)
        now = received_count(remote)
        if now == count:
            return count
        count = now


class Job(unittest.TestCase):
    """A folder of the job's files and the device on COM5, fresh per test."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="rovatel-jobs-", dir=e2e.BUILD_DIR)
        self.remote = Remote(5)

    def tearDown(self):
        self.remote.close()
        shutil.rmtree(self.folder)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def fresh_remote(self):
        self.remote.close()
        self.remote = Remote(5)


# (arguments, status, stdout): the texts of the Linux build, byte for byte.
OUTCOME_TEXTS = [
    (["-v", "-fN", '-cM001m"READY>"', "A.TXT"], 4,
     b"<ROVATEL: Trying to connect>\r\n"
     b'<<< ROVATEL: Failed to connect/disconnect: String "READY>" could not be matched >>>\r\n'
     b"<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n"),
    (["-v", "-fN", '-dM001m"BYE"', "A.TXT"], 5,
     b"<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
     b"<ROVATEL: A.TXT - transmitted>\r\n<ROVATEL: Trying to disconnect>\r\n"
     b'<<< ROVATEL: Failed to connect/disconnect: String "BYE" could not be matched >>>\r\n'),
    (["-v", "-fN", '-cM001m"READY>"', '-dM001m"BYE"', "A.TXT"], 6,
     b"<ROVATEL: Trying to connect>\r\n"
     b'<<< ROVATEL: Failed to connect/disconnect: String "READY>" could not be matched >>>\r\n'
     b"<ROVATEL: Trying to disconnect>\r\n"
     b'<<< ROVATEL: Failed to connect/disconnect: String "BYE" could not be matched >>>\r\n'),
    (["-v", "-fN", "A.TXT", "NONE.TXT"], 2,
     b"<ROVATEL: Trying to connect>\r\n<ROVATEL: Connected>\r\n"
     b"<ROVATEL: A.TXT - transmitted>\r\nNONE.TXT - no matching files\r\n"
     b"<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n"),
    (["-fN", "A.TXT", "NONE.TXT"], 2, b"NONE.TXT - no matching files\r\n"),
    (["-v", "NONE.TXT", "NO2.TXT"], 3,
     b"NONE.TXT - no matching files\r\nNO2.TXT - no matching files\r\n"),
    (["-v", "-fN", "-cX", "A.TXT"], 4,
     b"<ROVATEL: Trying to connect>\r\nX<-\r\n"
     b'<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION "<-": Invalid Character >>>\r\n'
     b"<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n"),
    (["-v", "-fN", '-c"HI"m"x', "A.TXT"], 4,
     b'<ROVATEL: Trying to connect>\r\n"HI"m"x<-\r\n'
     b'<<< ROVATEL: ERROR IN CONNECT/DISCONNECT SEQUENCE AT LOCATION "<-": Character expected >>>\r\n'
     b"<ROVATEL: Trying to disconnect>\r\n<ROVATEL: Disconnected>\r\n"),
    (["-v", "-fN", '-cd"Dialling"', "A.TXT"], 0,
     b"<ROVATEL: Trying to connect>\r\nDialling<ROVATEL: Connected>\r\n"
     b"<ROVATEL: A.TXT - transmitted>\r\n<ROVATEL: Trying to disconnect>\r\n"
     b"<ROVATEL: Disconnected>\r\n"),
]

INVALID_OPTIONS = ["-x", "-b1234", "-b", "-pX", "-n9", "-s3", "-m3", "-fZ", "-gx"]


class Texts(Job):
    def test_each_outcome_writes_the_linux_builds_text_byte_for_byte(self):
        self.write("A.TXT", b"hello\r\n")
        for args, status, text in OUTCOME_TEXTS:
            with self.subTest(args=args):
                self.fresh_remote()
                got_status, out, err = run(args, self.folder)
                self.assertEqual((got_status, out, err), (status, text, b""))

    def test_an_invalid_option_is_status_1_its_text_and_the_port_untouched(self):
        self.write("A.TXT", b"a")
        found = set_found_state(self.remote)
        for option in INVALID_OPTIONS:
            with self.subTest(option=option):
                status, out, err = run([option, "A.TXT"], self.folder)
                self.assertEqual((status, out), (1, option.encode() + b": Invalid Option\r\n"))
                # Hints on stderr are the platform's own lines, ended by LF alone.
                self.assertTrue(all(line.startswith(b"rovatel: ")
                                    for line in err.splitlines()), err)
                self.assertNotIn(b"\r", err)
        self.assertEqual(bytes(self.remote.received), b"")
        self.assertEqual(dcb_part(termios.tcgetattr(self.remote.slave)), found)


# A batch file's jobs: (arguments as the batch file types them, status).
BATCH_JOBS = [
    ("-fN A.TXT", 0),
    ("-v -fN -c\"HELLO\"r A.TXT", 0),  # a sequence with quotes, as typed under DOS
    ("-x A.TXT", 1),
    ("-fN A.TXT NONE.TXT", 2),
    ("NONE.TXT", 3),
    ("-fN -cM001m\"READY>\" A.TXT", 4),
    ("-fN -dM001m\"BYE\" A.TXT", 5),
    ("-fN -cM001m\"READY>\" -dM001m\"BYE\" A.TXT", 6),
]


class BatchFiles(Job):
    def test_a_batch_file_reads_each_status_by_errorlevel_and_by_its_value(self):
        """One batch file runs every job; after each it writes the value of
        %ERRORLEVEL% and the step of an `if errorlevel` ladder it stands
        on, as the DOS program's batch files test it."""
        self.write("A.TXT", b"data\r\n")
        shutil.copy(os.path.join(e2e.BUILD_DIR, "rovatel.exe"), self.folder)
        jobs = BATCH_JOBS + [("-fN A.TXT", 7)]
        lines = [b"@echo off"]
        for n, (args, _) in enumerate(jobs):
            if n == len(jobs) - 1:
                lines.append(b"set ROVATEL_COM1=COM9")
            lines.append(b"rovatel.exe " + args.encode())
            lines.append(b"echo job %d value %%ERRORLEVEL%%" % n)
            for level in range(9, 0, -1):
                lines.append(b"if errorlevel %d goto ladder%d_%d" % (level, n, level))
            lines.append(b"goto ladder%d_0" % n)
            for level in range(10):
                lines.append(b":ladder%d_%d" % (n, level))
                lines.append(b"echo job %d ladder %d& goto next%d" % (n, level, n))
            lines.append(b":next%d" % n)
        self.write("JOBS.BAT", b"\r\n".join(lines) + b"\r\n")
        env = dict(os.environ, ROVATEL_COM1="COM5")
        p = subprocess.run(["wine", "cmd", "/c", "JOBS.BAT"], cwd=self.folder, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        out = p.stdout.replace(b"\r\n", b"\n")
        for n, (args, status) in enumerate(jobs):
            with self.subTest(job=args):
                self.assertIn(b"job %d value %d\n" % (n, status), out)
                self.assertIn(b"job %d ladder %d\n" % (n, status), out)
        # The sequence typed with its quotes in the batch file ran as written.
        self.assertIn(b"HELLO\r", bytes(self.remote.received))


class FlowControl(Job):
    def test_xoff_at_nine_points_of_a_byte_stops_the_line_within_one(self):
        """The device sends XOFF right after a read (so nothing is waiting
        in the pty then), at nine points of the transfer that fall at other
        phases of a byte; what arrives after it is the byte in flight and at
        most one that had left the program for wine's server already."""
        data = bytes(0x41 + (i % 26) for i in range(5000))
        self.write("DATA.TXT", data)
        points = [300 + 450 * i + 37 * i % 11 for i in range(9)]
        marks = []

        def hold(remote, count):
            if len(marks) < len(points) and count >= points[len(marks)] and \
                    (not marks or "xon" in marks[-1]):
                remote.send(XOFF)
                marks.append({"xoff": count})
        self.remote.on_byte = hold
        p = start(["-b9600", "-fX", "DATA.TXT"], self.folder)
        for i in range(len(points)):
            self.assertTrue(wait_until(lambda: len(marks) > i))
            held = steady_count(self.remote)
            marks[i]["held"] = held
            self.remote.send(XON)
            marks[i]["xon"] = True
            self.assertTrue(wait_until(lambda: received_count(self.remote) > held))
        out, err = p.communicate(timeout=e2e.RUN_LIMIT_S)
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(self.remote.wait_for(len(data)))
        self.assertEqual(bytes(self.remote.received), data)
        after = [m["held"] - m["xoff"] for m in marks]
        self.assertLessEqual(max(after), 2, after)

    def test_an_xoff_during_the_connect_sequence_holds_the_first_byte_of_data(self):
        data = b"DATA" * 50
        self.write("A.TXT", data)

        def answer(remote, count):
            if bytes(remote.received).endswith(b"HELLO\r"):
                remote.send(XOFF + b"READY>")
        self.remote.on_byte = answer
        p = start(["-fX", '-c"HELLO"rM005m"READY>"', "A.TXT"], self.folder)
        self.assertTrue(self.remote.wait_for(6))
        self.assertEqual(steady_count(self.remote, quiet_s=1.0), 6)
        self.remote.send(XON)
        out, err = p.communicate(timeout=e2e.RUN_LIMIT_S)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(bytes(self.remote.received), b"HELLO\r" + data)

    def test_xoff_and_xon_in_one_read_the_last_of_them_counts(self):
        data = bytes(0x41 + (i % 26) for i in range(3000))
        self.write("DATA.TXT", data)
        p = start(["-b9600", "-fX", "DATA.TXT"], self.folder)
        self.assertTrue(self.remote.wait_for(200))
        self.remote.send(XOFF + XON)  # goes on
        count = received_count(self.remote)
        self.assertTrue(self.remote.wait_for(count + 300, limit_s=10))
        self.remote.send(XON + XOFF)  # held
        held = steady_count(self.remote)
        self.assertLess(held, len(data))
        time.sleep(0.5)
        self.assertEqual(received_count(self.remote), held)
        self.remote.send(XON)
        out, err = p.communicate(timeout=e2e.RUN_LIMIT_S)
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(self.remote.wait_for(len(data)))
        self.assertEqual(bytes(self.remote.received), data)


class Sequences(Job):
    def test_a_login_dialogue_answered_in_pieces_matches_and_the_data_follows(self):
        self.write("JOB.NC", b"G0 X0\r\nM30\r\n")
        answers = {b"\r": [b"log", b"in: "], b"demo\r": [b"Pass", b"word: "],
                   b"secret\r": [b"REA", b"DY>"]}

        def answer(remote, count):
            got = bytes(remote.received)
            for ending, pieces in answers.items():
                if got.endswith(ending) and not getattr(remote, "done_" + ending.hex(), False):
                    setattr(remote, "done_" + ending.hex(), True)
                    for piece in pieces:
                        remote.send(piece)
                        time.sleep(0.05)
        self.remote.on_byte = answer
        seq = '-cr' + 'M005m"login:\\s""demo"r' + 'm"Password:\\s""secret"r' + 'm"READY>"'
        status, out, err = run(["-v", "-fN", seq, '-d"BYE"', "JOB.NC"], self.folder)
        self.assertEqual(status, 0, (out, err))
        self.assertTrue(self.remote.wait_for(27))
        self.assertEqual(bytes(self.remote.received), b"\rdemo\rsecret\rG0 X0\r\nM30\r\nBYE")

    def test_a_text_the_connect_sequence_watches_for_fails_it_with_its_message(self):
        self.write("A.TXT", b"DATA")

        def answer(remote, count):
            if bytes(remote.received).endswith(b"ATD\r"):
                remote.send(b"NO CARRIER\r\n")
        self.remote.on_byte = answer
        status, out, err = run(["-v", "-fN", '-c"ATD"rq"NO CARRIER""Line is dead"M005m"CONNECT"',
                                "A.TXT"], self.folder)
        self.assertEqual(status, 4, (out, err))
        self.assertIn(b"Line is dead", out)
        self.assertTrue(out.endswith(b"<ROVATEL: Trying to disconnect>\r\n"
                                     b"<ROVATEL: Disconnected>\r\n"), out)
        time.sleep(0.2)
        self.assertEqual(bytes(self.remote.received), b"ATD\r")


class Interrupt(Job):
    """Ctrl-C (SIGINT to the wine process: its console's Ctrl-C event) in
    each kind of wait, and the ordinary ends: the block's part of the pty's
    termios as found."""

    def interrupt_after(self, args, ready):
        found = set_found_state(self.remote)
        p = start(args, self.folder)
        self.assertTrue(wait_until(ready), bytes(self.remote.received)[:40])
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=e2e.RUN_LIMIT_S)
        self.assertEqual(p.returncode, e2e.STATUS_CONTROL_C_EXIT, (out, err))
        self.assertEqual(dcb_part(termios.tcgetattr(self.remote.slave)), found)

    def test_ctrl_c_while_a_connect_sequence_waits_for_text(self):
        self.write("A.TXT", b"DATA")
        self.interrupt_after(["-b9600", "-fN", '-c"ATZ"rM030m"NEVER"', "A.TXT"],
                             lambda: bytes(self.remote.received).endswith(b"ATZ\r"))
        self.assertNotIn(b"DATA", bytes(self.remote.received))

    def test_ctrl_c_while_the_line_is_held_by_xoff(self):
        self.write("LONG.TXT", b"y" * 20000)

        def hold(remote, count):
            if count >= 100 and not getattr(remote, "held", False):
                remote.held = True
                remote.send(XOFF)
        self.remote.on_byte = hold
        self.interrupt_after(["-b9600", "-fX", "LONG.TXT"],
                             lambda: received_count(self.remote) >= 100)

    def test_ctrl_c_during_a_pause_of_the_disconnect_sequence(self):
        self.write("A.TXT", b"DATA")
        self.interrupt_after(["-b9600", "-fN", '-d"BYE"D300', "A.TXT"],
                             lambda: bytes(self.remote.received).endswith(b"BYE"))

    def test_every_status_gives_the_settings_back(self):
        self.write("A.TXT", b"DATA")
        for args, status in (([ "-b9600", "-fX", "A.TXT"], 0),
                             (["-b2400", "-s2", "-fN", "A.TXT", "NONE.TXT"], 2),
                             (["-b9600", "-fN", '-cM001m"X"', "A.TXT"], 4),
                             (["-b4800", "-fN", '-dM001m"X"', "A.TXT"], 5)):
            with self.subTest(args=args):
                self.fresh_remote()
                found = set_found_state(self.remote)
                got, out, err = run(args, self.folder)
                self.assertEqual(got, status, (out, err))
                self.assertEqual(dcb_part(termios.tcgetattr(self.remote.slave)), found)


class Wildcards(Job):
    def setUp(self):
        super().setUp()
        for name, content in (("ONE.NC", b"1"), ("two.nc", b"2"), ("T3.NC", b"3"),
                              ("NODOT", b"4"), ("notes.txt", b"5"), ("HID.NC", b"h"),
                              ("SYS.NC", b"s")):
            self.write(name, content)
        os.makedirs(os.path.join(self.folder, "DIR.NC"))
        os.makedirs(os.path.join(self.folder, "SUB"))
        self.write(os.path.join("SUB", "IN.NC"), b"6")
        for attribute, name in (("+h", "HID.NC"), ("+s", "SYS.NC")):
            subprocess.run(["wine", "cmd", "/c", "attrib", attribute, name], cwd=self.folder,
                           check=True, capture_output=True, timeout=e2e.RUN_LIMIT_S)

    def test_patterns_match_by_dos_rules_passing_over_hidden_system_and_folders(self):
        for pattern, sent in (("*.NC", b"123"), ("*.nc", b"123"), ("*.*", b"12345"),
                              ("T?.NC", b"3"), ("?????", b"34"), ("SUB\\*.NC", b"6"),
                              ("SUB/*.nc", b"6"), ("*", b"12345")):
            with self.subTest(pattern=pattern):
                self.fresh_remote()
                status, out, err = run(["-fN", pattern], self.folder)
                self.assertEqual(status, 0, (out, err))
                self.assertTrue(self.remote.wait_for(len(sent)))
                time.sleep(0.1)
                self.assertEqual(bytes(sorted(self.remote.received)), sent)

    def test_a_hidden_or_system_file_named_exactly_is_not_found(self):
        for name in ("HID.NC", "SYS.NC", "H?D.NC"):
            with self.subTest(name=name):
                status, out, err = run(["-fN", name], self.folder)
                self.assertEqual((status, out), (3, name.encode() + b" - no matching files\r\n"))
        self.assertEqual(bytes(self.remote.received), b"")


class SaveConfiguration(Job):
    def save(self, program, rate):
        keys = rate + b"\r" + b"\r" * 8
        p = start(["-C"], self.folder, program=program, stdin=subprocess.PIPE)
        return p.communicate(keys, timeout=e2e.RUN_LIMIT_S) + (p.returncode,)

    def test_saves_in_turn_each_set_aside_then_removed_at_the_next_start(self):
        program = os.path.join(self.folder, "rovatel.exe")
        shutil.copy(os.path.join(e2e.BUILD_DIR, "rovatel.exe"), program)
        self.write("A.TXT", b"a" * 50)
        for rate, speed in ((b"2400", termios.B2400), (b"300", termios.B300)):
            with self.subTest(rate=rate):
                out, err, status = self.save(program, rate)
                self.assertEqual(status, 1, (out, err))
                self.assertIn(b"CONFIGURATION DONE\r\n", out)
                # The running file was renamed aside; it is gone at the next start.
                self.assertTrue(os.path.exists(program + ".old"))
                p = start(["-fN", "A.TXT"], self.folder, program=program)
                self.assertTrue(self.remote.wait_for(1))
                self.assertEqual(self.remote.speed(), speed)
                out, err = p.communicate(timeout=e2e.RUN_LIMIT_S)
                self.assertEqual(p.returncode, 0, err)
                self.assertFalse(os.path.exists(program + ".old"))
                self.fresh_remote()
        self.assertEqual(sorted(os.listdir(self.folder)), ["A.TXT", "rovatel.exe"])

    def test_a_folder_that_cant_be_written_is_refused_and_the_file_kept(self):
        """A read-only mount (this test's mount namespace) stands for a
        folder the user may not write, as Program Files."""
        locked = os.path.join(self.folder, "locked")
        os.makedirs(locked)
        program = os.path.join(locked, "rovatel.exe")
        shutil.copy(os.path.join(e2e.BUILD_DIR, "rovatel.exe"), program)
        with open(program, "rb") as f:
            before = f.read()
        subprocess.run(["mount", "--bind", locked, locked], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,bind,ro", locked], check=True)
            out, err, status = self.save(program, b"2400")
        finally:
            subprocess.run(["umount", locked], check=True)
        self.assertEqual(status, 1, (out, err))
        self.assertNotIn(b"CONFIGURATION DONE", out)
        self.assertNotIn(b"BAUD RATE", out.upper())  # refused before the dialogue
        with open(program, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.listdir(locked), ["rovatel.exe"])


class Ports(Job):
    def test_a_missing_port_is_status_7_with_one_line_naming_it(self):
        self.write("A.TXT", b"a")
        for env, args, line in (
                ({"ROVATEL_COM1": "COM9"}, [], b"rovatel: COM1 (COM9): no such port\n"),
                ({"ROVATEL_COM1": "\\\\.\\COM9"}, [], b"rovatel: COM1 (\\\\.\\COM9): no such port\n"),
                # Unset: the machine's own COM1 and COM2 (here wine's map of
                # the hidden /dev/ttyS0 and ttyS1, which are no serial ports).
                ({"ROVATEL_COM1": None}, [], b"rovatel: COM1 (\\\\.\\COM1): "),
                ({"ROVATEL_COM2": None}, ["-m2"], b"rovatel: COM2 (\\\\.\\COM2): "),
                ({"ROVATEL_COM1": ""}, [], b"rovatel: COM1: ROVATEL_COM1 is set but empty\n")):
            with self.subTest(env=env, args=args):
                p_env = {k: v for k, v in os.environ.items() if k not in env}
                p_env.update({k: v for k, v in env.items() if v is not None})
                p = subprocess.Popen(["wine", os.path.join(e2e.BUILD_DIR, "rovatel.exe")] + args
                                     + ["-v", "-fN", "A.TXT"], cwd=self.folder, env=p_env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                out, err = p.communicate(timeout=e2e.RUN_LIMIT_S)
                self.assertEqual((p.returncode, out), (7, b""))
                self.assertTrue(err.startswith(line) and err.count(b"\n") == 1, err)
                if line.endswith(b"\n"):
                    self.assertEqual(err, line)


class LineRate(Job):
    def test_transfers_arrive_whole_at_the_rate_and_frame_asked(self):
        """Every byte value, paced by the frame: 10 bits at 8N1, 11 with two
        stop bits (the pty keeps the rate and CSTOPB, not parity)."""
        for rate, speed, stop, bits in ((9600, termios.B9600, "1", 10),
                                        (4800, termios.B4800, "2", 11),
                                        (1200, termios.B1200, "1", 10)):
            with self.subTest(rate=rate, stop=stop):
                self.fresh_remote()
                data = bytes(range(256)) * max(1, rate // 1200)
                self.write("DATA.BIN", data)
                seen = {}

                def look(remote, count):
                    if "attrs" not in seen:
                        seen["attrs"] = termios.tcgetattr(remote.slave)
                self.remote.on_byte = look
                status, out, err = run(["-b%d" % rate, "-s" + stop, "-fN", "DATA.BIN"],
                                       self.folder)
                self.assertEqual(status, 0, err)
                self.assertTrue(self.remote.wait_for(len(data)))
                self.assertEqual(bytes(self.remote.received), data)
                self.assertEqual(seen["attrs"][4], speed)
                self.assertEqual(bool(seen["attrs"][2] & termios.CSTOPB), stop == "2")
                elapsed = self.remote.times[-1] - self.remote.times[0]
                line_s = (len(data) - 1) * bits / rate
                self.assertGreaterEqual(elapsed, 0.97 * line_s)
                self.assertLess(elapsed, 2.0 * line_s)  # generous: a shared machine


if __name__ == "__main__":
    if len(sys.argv) < 2 or not e2e.PREFIX:
        sys.exit("usage (inside scripts/wine-namespace.sh): windows/e2e_jobs.py BUILD_DIR")
    e2e.BUILD_DIR = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
