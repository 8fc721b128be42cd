"""ROVATEL's footprint beside the floor and its peers (picocom, tio, a cat
the kernel holds), measured in one run: wake-ups a second and CPU / wall
while a run only waits (held by XOFF, waiting for text, inside a -g gap),
system calls a byte of a transfer (strace -c), instructions a byte
(callgrind), the start-up (--version, the time to the first byte on the
line, the system calls of a one-byte run) and the peak resident memory.

bench/run.py calls measure_footprint(); `bench/run.py --footprint` runs
these rows alone.
"""
import os
import re
import select
import shutil
import statistics
import subprocess
import tempfile
import time

import run as bench

IDLE_WINDOW_S = 3.0


def thread_counters(pid):
    """(context switches, CPU ns) summed over the threads of `pid`: every
    switch of a thread that sleeps is a wake-up."""
    switches, cpu_ns = 0, 0
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        with open(base + "status") as f:
            for row in f:
                if row.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(row.split()[1])
        with open(base + "schedstat") as f:
            cpu_ns += int(f.read().split()[0])
    return switches, cpu_ns


def idle_window(pid, seconds=IDLE_WINDOW_S):
    """Wake-ups a second and CPU / wall of `pid` over `seconds` from now."""
    s0, c0 = thread_counters(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    s1, c1 = thread_counters(pid)
    wall = time.monotonic() - t0
    return {"wakeups_per_s": (s1 - s0) / wall, "cpu_wall": (c1 - c0) / 1e9 / wall}


def end_child(child):
    try:
        os.killpg(child.proc.pid, 9)
    except ProcessLookupError:
        pass
    child.wait(10)


def idle_held_by_xoff(binary):
    """A -fX transfer that the remote holds with XOFF: the window starts
    half a second after the XOFF."""
    line = bench.Pty()
    data = bytes(0x41 + (i % 26) for i in range(4000))
    name = bench.data_file(data)
    try:
        child = bench.rovatel(binary, ["-b9600", "-fX", "-c", "-d", name], line)
        line.read_for(10, until_bytes=100)
        os.write(line.master, bench.XOFF)
        line.read_for(0.5)
        figures = idle_window(child.proc.pid)
        end_child(child)
        return figures
    finally:
        line.close()
        os.unlink(name)


def idle_waiting_for_text(binary):
    """A connect sequence that waits 10 s for text that never comes."""
    line = bench.Pty()
    try:
        child = bench.rovatel(binary, ['-cM010m"NEVER"', "-d"], line)
        time.sleep(0.5)
        figures = idle_window(child.proc.pid)
        end_child(child)
        return figures
    finally:
        line.close()


def idle_in_gap(binary):
    """-g9999: a gap of about ten seconds after the first byte."""
    line = bench.Pty()
    name = bench.data_file(b"AB")
    try:
        child = bench.rovatel(binary, ["-b9600", "-fN", "-c", "-d", "-g9999", name], line)
        line.read_for(5, until_bytes=1)
        time.sleep(0.3)
        figures = idle_window(child.proc.pid)
        end_child(child)
        return figures
    finally:
        line.close()
        os.unlink(name)


def idle_cat_held():
    """The floor of a held sender: cat into the pty, stopped by the
    kernel's own XOFF (ixon on the slave)."""
    line = bench.Pty()
    line.set_slave_ixon()
    name = bench.data_file(b"A" * 200000)
    try:
        slave_fd = os.open(line.path, os.O_WRONLY | os.O_NOCTTY)
        child = bench.Child(["cat", name], stdout_fd=slave_fd)
        os.close(slave_fd)
        line.read_for(1, until_bytes=10, chunk_size=1)
        os.write(line.master, bench.XOFF)
        line.read_for(0.5)
        figures = idle_window(child.proc.pid)
        end_child(child)
        return figures
    finally:
        line.close()
        os.unlink(name)


def peer_on_terminal(argv_of_path):
    """A peer connected to the line, its standard streams on a terminal of
    its own (a second pty), left idle."""
    line, term = bench.Pty(), bench.Pty()
    try:
        child = bench.Child(argv_of_path(line.path), stdin=term.slave, stdout_fd=term.slave)
        time.sleep(0.8)
        return child, line, term
    except Exception:
        line.close()
        term.close()
        raise


def idle_peer(argv_of_path):
    child, line, term = peer_on_terminal(argv_of_path)
    try:
        figures = idle_window(child.proc.pid)
        figures["peak_rss_kib"] = child.peak_rss_kib()
        end_child(child)
        return figures
    finally:
        line.close()
        term.close()


def picocom_argv(path):
    return ["picocom", "-q", "-b", "9600", path]


def tio_argv(path):
    return ["tio", "--mute", "-b", "9600", path]


def strace_calls(argv, env=None, stdin=subprocess.DEVNULL):
    """Every system call of a run (strace -f -c): {name: count}."""
    out = tempfile.NamedTemporaryFile(delete=False, suffix=".strace")
    out.close()
    try:
        subprocess.run(["strace", "-f", "-c", "-o", out.name] + argv, env=env, stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        calls = {}
        with open(out.name) as f:
            for row in f:
                fields = row.split()
                if len(fields) >= 5 and re.match(r"^[0-9.]+$", fields[0]) and \
                        fields[-1] != "total":
                    calls[fields[-1]] = int(fields[3])
        return calls
    finally:
        os.unlink(out.name)


def transfer_calls(binary, floor, size):
    """System calls a byte of a 9600 8N1 transfer of `size` bytes, ROVATEL's
    and the floor's; and ROVATEL's calls of a one-byte run."""
    line = bench.Pty()
    data = bytes((i * 7 + 3) & 0xFF for i in range(size))
    name = bench.data_file(data)
    one = bench.data_file(b"x")
    env = dict(os.environ, ROVATEL_COM1=line.path)
    env.pop("ROVATEL_TRACE", None)
    drained = []
    try:
        # The master is read meanwhile, so that the pty never fills.
        import threading
        stop = threading.Event()

        def drain():
            while not stop.is_set():
                r, _, _ = select.select([line.master], [], [], 0.05)
                if r:
                    drained.append(len(line.drain()))
        reader = threading.Thread(target=drain)
        reader.start()
        try:
            ours = strace_calls([binary, "-b9600", "-fN", "-c", "-d", name], env)
            single = strace_calls([binary, "-b9600", "-fN", "-c", "-d", one], env)
            base = strace_calls([floor, str(size), str(int(bench.BYTE_TIME_9600_S * 1e9))], env)
        finally:
            stop.set()
            reader.join()
        return {"ours_per_byte": sum(ours.values()) / size, "ours": ours,
                "floor_per_byte": sum(base.values()) / size,
                "one_byte_run": sum(single.values()), "one_byte_calls": single}
    finally:
        line.close()
        os.unlink(name)
        os.unlink(one)


def peer_one_byte_calls():
    """The system calls of picocom and tio sending one byte and ending."""
    line = bench.Pty()
    try:
        pico = strace_calls(["picocom", "-q", "-b", "9600", "-t", "x", "-X", line.path])
        line.drain()
        r, w = os.pipe()
        os.write(w, b"x")
        os.close(w)
        tio = strace_calls(tio_argv(line.path), stdin=r)
        os.close(r)
        return {"picocom": sum(pico.values()), "tio": sum(tio.values())}
    finally:
        line.close()


def callgrind_instructions(argv, env):
    out = tempfile.NamedTemporaryFile(delete=False, suffix=".callgrind")
    out.close()
    try:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name]
                       + argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)
        with open(out.name) as f:
            for row in f:
                if row.startswith("summary:") or row.startswith("totals:"):
                    return int(row.split()[1])
        return 0
    finally:
        os.unlink(out.name)


def instructions_per_byte(binary, floor, size=960):
    """Instructions (callgrind's Ir) a byte: a run of `size` bytes less a
    run of one byte, over size - 1, for ROVATEL and the floor; and the
    whole run's instructions over its bytes."""
    line = bench.Pty()
    data = bytes((i * 7 + 3) & 0xFF for i in range(size))
    name = bench.data_file(data)
    one = bench.data_file(b"x")
    env = dict(os.environ, ROVATEL_COM1=line.path)
    env.pop("ROVATEL_TRACE", None)
    import threading
    stop = threading.Event()

    def drain():
        while not stop.is_set():
            r, _, _ = select.select([line.master], [], [], 0.05)
            if r:
                line.drain()
    reader = threading.Thread(target=drain)
    reader.start()
    try:
        frame = str(int(bench.BYTE_TIME_9600_S * 1e9))
        ours = callgrind_instructions([binary, "-b9600", "-fN", "-c", "-d", name], env)
        ours_one = callgrind_instructions([binary, "-b9600", "-fN", "-c", "-d", one], env)
        base = callgrind_instructions([floor, str(size), frame], env)
        base_one = callgrind_instructions([floor, "1", frame], env)
        return {"ours": (ours - ours_one) / (size - 1), "ours_whole": ours / size,
                "floor": (base - base_one) / (size - 1), "floor_whole": base / size}
    finally:
        stop.set()
        reader.join()
        line.close()
        os.unlink(name)
        os.unlink(one)


def median_wall(argv, runs, env=None):
    walls = []
    for _ in range(runs):
        t0 = time.monotonic()
        subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        walls.append(time.monotonic() - t0)
    return walls


def version_times(binary, rounds=30):
    """Median wall of `--version` (picocom: -h, which prints its version and
    ends), the three taken in turns."""
    times = {"ours": [], "picocom": [], "tio": []}
    for _ in range(rounds):
        times["ours"] += median_wall([binary, "--version"], 1)
        times["picocom"] += median_wall(["picocom", "-h"], 1)
        times["tio"] += median_wall(["tio", "--version"], 1)
    return {k: statistics.median(v) for k, v in times.items()}


def first_byte_once(argv, env=None, stdin_bytes=None):
    line = bench.Pty()
    try:
        argv = [a.replace("@LINE@", line.path) for a in argv]
        env = dict(env or os.environ, ROVATEL_COM1=line.path)
        r, w = os.pipe()
        if stdin_bytes is not None:
            os.write(w, stdin_bytes)
        t0 = time.monotonic()
        child = subprocess.Popen(argv, env=env, stdin=r, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        ready, _, _ = select.select([line.master], [], [], 5)
        t1 = time.monotonic()
        os.close(w)
        os.close(r)
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, 9)
            child.wait()
        return (t1 - t0) if ready else float("nan")
    finally:
        line.close()


def first_byte_times(binary, rounds=20):
    """From the start of the process to the first byte on the line: ROVATEL
    sending a one-byte file, picocom its init string (-t x -X), tio a byte
    piped into it; the three taken in turns, the median of each."""
    one = bench.data_file(b"x")
    times = {"ours": [], "picocom": [], "tio": []}
    try:
        for _ in range(rounds):
            times["ours"].append(first_byte_once([binary, "-b9600", "-fN", "-c", "-d", one]))
            times["picocom"].append(first_byte_once(
                ["picocom", "-q", "-b", "9600", "-t", "x", "-X", "@LINE@"]))
            times["tio"].append(first_byte_once(["tio", "--mute", "-b", "9600", "@LINE@"],
                                                stdin_bytes=b"x"))
        return {k: statistics.median(v) for k, v in times.items()}
    finally:
        os.unlink(one)


def measure_footprint(binary, floor, size, rows, goal_row):
    have = {p: shutil.which(p) is not None for p in ("picocom", "tio", "strace", "valgrind")}
    cat = idle_cat_held()
    pico = idle_peer(picocom_argv) if have["picocom"] else None
    tio = idle_peer(tio_argv) if have["tio"] else None
    for label, measure in (("held by XOFF", idle_held_by_xoff),
                           ('waiting for text (-cM010m"NEVER")', idle_waiting_for_text),
                           ("inside a -g9999 gap", idle_in_gap)):
        m = measure(binary)
        goal_row("idle %s: wake-ups a second" % label, "%.1f" % m["wakeups_per_s"], "<= 1",
                 m["wakeups_per_s"] <= 1)
        goal_row("idle %s: CPU / wall" % label, "%.5f" % m["cpu_wall"], "<= 0.0005",
                 m["cpu_wall"] <= 0.0005)
    rows.append(("floor: cat held by the kernel's XOFF: wake-ups a second / CPU / wall",
                 "%.1f / %.5f" % (cat["wakeups_per_s"], cat["cpu_wall"]), "-", None))
    for name, m in (("picocom", pico), ("tio", tio)):
        if m is not None:
            rows.append(("peer %s idle on the line: wake-ups a second / CPU / wall" % name,
                         "%.1f / %.5f" % (m["wakeups_per_s"], m["cpu_wall"]), "-", None))
    if have["strace"] and floor is not None:
        c = transfer_calls(binary, floor, size // 5)
        goal_row("system calls a byte, transfer at 9600 (strace -c, %d bytes)" % (size // 5),
                 "%.2f" % c["ours_per_byte"], "<= 2.1", c["ours_per_byte"] <= 2.1)
        rows.append(("floor: system calls a byte", "%.2f" % c["floor_per_byte"], "-", None))
        top = sorted(c["ours"].items(), key=lambda kv: -kv[1])[:4]
        rows.append(("  of them: " + ", ".join("%s %d" % kv for kv in top), "", "-", None))
        rows.append(("system calls of a run sending one byte",
                     str(c["one_byte_run"]), "-", None))
        rows.append(("  of them rt_sigaction / rt_sigprocmask",
                     "%d / %d" % (c["one_byte_calls"].get("rt_sigaction", 0),
                                  c["one_byte_calls"].get("rt_sigprocmask", 0)), "-", None))
        if have["picocom"] and have["tio"]:
            p = peer_one_byte_calls()
            rows.append(("peers sending one byte: system calls (picocom / tio)",
                         "%d / %d" % (p["picocom"], p["tio"]), "-", None))
    if have["valgrind"] and floor is not None:
        i = instructions_per_byte(binary, floor)
        goal_row("instructions a byte (callgrind, 960 less 1 byte)", "%.0f" % i["ours"],
                 "<= 2000", i["ours"] <= 2000)
        rows.append(("  whole run over its bytes", "%.0f" % i["ours_whole"], "-", None))
        rows.append(("floor: instructions a byte / whole run over its bytes",
                     "%.0f / %.0f" % (i["floor"], i["floor_whole"]), "-", None))
    if have["picocom"] and have["tio"]:
        v = version_times(binary)
        goal_row("--version (ms, median of 30)", "%.2f" % (v["ours"] * 1000),
                 "<= 1.3 pico", v["ours"] <= 1.3 * v["picocom"])
        rows.append(("peers: picocom -h / tio --version (ms, median of 30)",
                     "%.2f / %.2f" % (v["picocom"] * 1000, v["tio"] * 1000), "-", None))
        f = first_byte_times(binary)
        goal_row("start to the first byte on the line (ms, median of 20)",
                 "%.2f" % (f["ours"] * 1000), "<= 1.3 pico", f["ours"] <= 1.3 * f["picocom"])
        rows.append(("peers: picocom -t / tio piped (ms, median of 20)",
                     "%.2f / %.2f" % (f["picocom"] * 1000, f["tio"] * 1000), "-", None))
    t = bench.measure_transfer(binary, size // 5, 9600)
    goal_row("peak resident memory of a transfer run (KiB)", str(t["peak_rss_kib"]), "<= 2560",
             t["peak_rss_kib"] <= 2560)
    rows.append(("peers idle on the line: peak resident memory (KiB, picocom / tio)",
                 "%s / %s" % (pico["peak_rss_kib"] if pico else "-",
                              tio["peak_rss_kib"] if tio else "-"), "-", None))


def paired_cpu_per_byte(binary, floor, size, rounds=5):
    """CPU a byte of ROVATEL's transfer over the floor's, each round one of
    each under the same load: the median of the rounds' ratios."""
    ratios = []
    for _ in range(rounds):
        ours = bench.measure_transfer(binary, size, 9600)
        base = bench.measure_floor(floor, size)
        if base.get("cpu", 0) > 0:
            ratios.append(ours["cpu"] / base["cpu"])
    return statistics.median(ratios) if ratios else float("nan")
