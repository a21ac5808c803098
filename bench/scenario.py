#!/usr/bin/python3
"""The program and an ncurses program of the same screens, side by side.

Runs each program in an 80x25 pseudo-terminal (TERM=xterm-256color,
LANG=C.UTF-8, a fresh temporary directory) through one scenario: the menu's
first frame, one typed key, an invalid answer and the menu drawn again,
choice A, Y, the five answers of the form, the closing pause, back to the
menu, D. Prints the medians (and the range) of the bytes each program writes
for the steps that matter, its CPU time and peak RSS, and, with valgrind
installed, the instructions it runs from its start to its first frame.

    /usr/bin/python3 bench/scenario.py [-n RUNS] [--no-callgrind] \\
        ours=build/boral-setup curses=build-bench/bench/curses_setup \\
        floor=build-bench/bench/floor_setup

A program named floor (bench/floor_setup.c: the scenario written by hand
in C, a write of escapes a screen) is the yardstick of the others: each of
their figures is followed by its ratio to the floor's.

Every step waits for a condition: the text its screen must show, then 50 ms
without output; a program that misses it within the step's timeout fails
the run. Runs alternate between the programs, so that a change in the
machine's load hits them alike; compare figures of one run of this script.
"""
import argparse
import glob
import os
import select
import shutil
import signal
import statistics
import sys
import tempfile
import time

import fcntl
import struct
import termios

ROWS, COLS = 25, 80
QUIET = 0.05

# (label, keys sent, text the step's output must hold, timeout in s).
SCENARIO = [
    ("menu", b"", b"Select:", 5),
    ("key", b"x", None, 5),
    ("redraw", b"\r", None, 5),
    ("question", b"a\r", b"(Y/N)", 5),
    ("form", b"y\r", b"DORINFO1.DEF", 5),
    ("answers", b"C:\\BBS\\DORINFO1.DEF\r", b"name of your BBS", 5),
    ("answers", b"My BBS\r", b"first name", 5),
    ("answers", b"John\r", b"last name", 5),
    ("answers", b"Doe\r", b"How many turns", 5),
    ("answers", b"30\r", b"winner", 5),
    ("back", b"", None, 6),  # the pause runs out
    ("exit", b"d\r", None, 5),
]

# The figures printed, by step label; None: the whole scenario.
BYTE_ROWS = [
    ("menu first frame, bytes", "menu"),
    ("one key, bytes", "key"),
    ("redraw after an answer, bytes", "redraw"),
    ("menu -> Y/N question, bytes", "question"),
    ("back to the menu after the pause, bytes", "back"),
    ("whole scenario, bytes", None),
]

# What a terminal answers: the cursor's place and the device attributes.
ANSWERS = [
    (b"\x1b[6n", b"\x1b[1;1R"),
    (b"\x1b[c", b"\x1b[?62;22c"),
    (b"\x1b[0c", b"\x1b[?62;22c"),
]

# Callgrind dumps its counters before each of these, so the dumps written
# while the program waits for its first key hold everything it ran before.
WAITS_AND_IO = ["read", "__libc_read", "__read*", "write", "__libc_write",
                "__write*", "poll", "__poll*", "ppoll", "__ppoll*", "select",
                "__select*", "pselect*", "epoll_wait*", "epoll_pwait*"]


class Failed(Exception):
    pass


class Session:
    """One program in a pseudo-terminal, its output kept per step."""

    def __init__(self, argv, directory):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", ROWS, COLS, 0, 0))
        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color",
               "LANG": "C.UTF-8", "HOME": directory}
        # With a new session, opening the slave by name makes it the
        # program's controlling terminal, as a terminal emulator does.
        actions = [(os.POSIX_SPAWN_CLOSE, master),
                   (os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
                   (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
        here = os.getcwd()
        os.chdir(directory)
        try:
            self.pid = os.posix_spawn(argv[0], argv, env,
                                      file_actions=actions, setsid=True)
        finally:
            os.chdir(here)
            os.close(slave)
        self.fd = master
        self.output = b""
        self.ended = False
        self.peak_kib = 0
        self.rusage = None

    def read(self, timeout):
        """Reads what arrives within `timeout`; False when nothing did."""
        if self.ended:
            return False
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.ended = True
            return False
        tail = len(self.output)
        self.output += chunk
        self.answer(tail)
        self.sample_memory()
        return True

    def answer(self, tail):
        window_start = max(0, tail - 8)
        window = self.output[window_start:]
        for query, reply in ANSWERS:
            at = window.find(query)
            while at >= 0:
                if window_start + at + len(query) > tail:
                    os.write(self.fd, reply)
                at = window.find(query, at + 1)

    def sample_memory(self):
        try:
            with open("/proc/%d/status" % self.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        self.peak_kib = max(self.peak_kib, int(line.split()[1]))
        except OSError:
            pass

    def step(self, keys, text, timeout, quiet=QUIET):
        """Sends `keys`, waits for `text` (if any), at least one byte and
        `quiet` s of silence; returns the bytes of the step."""
        start = len(self.output)
        if keys:
            os.write(self.fd, keys)
        deadline = time.monotonic() + timeout
        while True:
            step_output = self.output[start:]
            if step_output and (text is None or text in step_output):
                if not self.read(quiet):
                    return self.output[start:]
                continue
            if self.ended:
                raise Failed("ended before %r" % text)
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed("no %r within %g s; got %r"
                             % (text or "output", timeout, step_output[-200:]))
            self.read(left)

    def finish(self, timeout):
        """Waits for the program's exit, reading what it still writes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.rusage = rusage
                os.close(self.fd)
                return self.output
            self.read(0.01)
        self.stop()
        raise Failed("no exit within %g s" % timeout)

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)


def run_once(program):
    """Bytes per step label, CPU ms and peak RSS of one run."""
    with tempfile.TemporaryDirectory(prefix="boral-scenario-") as directory:
        session = Session([program], directory)
        figures = {}
        try:
            for label, keys, text, timeout in SCENARIO:
                if label == "exit":
                    session.sample_memory()
                    os.write(session.fd, keys)
                    before = len(session.output)
                    session.finish(timeout)
                    figures[label] = len(session.output) - before
                    continue
                got = session.step(keys, text, timeout)
                figures[label] = figures.get(label, 0) + len(got)
        except Failed:
            session.stop()
            raise
        figures[None] = len(session.output)
        usage = session.rusage
        cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000.0
        return figures, cpu_ms, session.peak_kib


def dump_totals(paths):
    total = 0
    for path in paths:
        with open(path, encoding="latin-1") as dump:
            for line in dump:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total += int(line.split()[1])
                    break
    return total


def instructions_to_first_frame(program):
    """Instructions run before the program waits for its first key, by
    callgrind: the dumps written by then, while it sits idle."""
    with tempfile.TemporaryDirectory(prefix="boral-callgrind-") as directory:
        prefix = os.path.join(directory, "cg")
        argv = [shutil.which("valgrind"), "-q", "--tool=callgrind",
                "--callgrind-out-file=%s.%%p" % prefix]
        argv += ["--dump-before=" + name for name in WAITS_AND_IO]
        session = Session(argv + [program], directory)
        try:
            session.step(b"", b"Select:", 60, quiet=0.5)
            before_key = glob.glob(prefix + ".*")
            os.write(session.fd, b"d\r")
            session.finish(60)
        except Failed:
            session.stop()
            raise
        if not before_key:
            raise Failed("callgrind wrote no dump before the first key")
        return dump_totals(before_key)


def median_and_range(values, unit=""):
    middle = statistics.median(values)
    low, high = min(values), max(values)
    if isinstance(middle, float) and not middle.is_integer():
        text = "%.1f" % middle
        spread = "%.1f-%.1f" % (low, high)
    else:
        text = "%d" % middle
        spread = "%d-%d" % (low, high)
    return text if low == high else "%s (%s)" % (text, spread)


def thousands(count):
    if count >= 1e6:
        return "%.2f M" % (count / 1e6)
    return "%d k" % round(count / 1e3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-n", "--runs", type=int, default=5)
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("programs", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()
    programs = []
    for given in args.programs:
        name, _, path = given.partition("=")
        if not path or not os.access(path, os.X_OK):
            parser.error("%s: want NAME=PATH of a program" % given)
        programs.append((name, os.path.abspath(path)))

    results = {name: [] for name, _ in programs}
    for number in range(args.runs):
        for name, path in programs:
            results[name].append(run_once(path))
        print("run %d of %d done" % (number + 1, args.runs), file=sys.stderr, flush=True)

    names = [name for name, _ in programs]
    # Each row: its title and, per program, (cell text, the median).
    rows = []
    def add(title, per_program):
        rows.append((title, [(median_and_range(values), statistics.median(values))
                             for values in per_program]))
    for title, label in BYTE_ROWS:
        add(title, [[r[0][label] for r in results[n]] for n in names])
    add("CPU, whole scenario, ms", [[r[1] for r in results[n]] for n in names])
    add("peak RSS, KiB", [[r[2] for r in results[n]] for n in names])
    if not args.no_callgrind and shutil.which("valgrind"):
        counts = [instructions_to_first_frame(p) for _, p in programs]
        rows.append(("instructions, start to first frame",
                     [(thousands(c), c) for c in counts]))
    # With a program named floor, every figure also shows its ratio to it.
    if "floor" in names:
        floor = names.index("floor")
        rows = [(title, [(text if i == floor or not cells[floor][1] else
                          "%s x%.2f" % (text, value / cells[floor][1]), value)
                         for i, (text, value) in enumerate(cells)])
                for title, cells in rows]
    rows = [(title, [text for text, _ in cells]) for title, cells in rows]

    first = max(len(title) for title, _ in rows)
    widths = [max([len(n)] + [len(cells[i]) for _, cells in rows])
              for i, n in enumerate(names)]
    print("medians of %d runs (range)" % args.runs)
    print("  ".join(["metric".ljust(first)] + [n.rjust(w) for n, w in zip(names, widths)]))
    for title, cells in rows:
        print("  ".join([title.ljust(first)] + [c.rjust(w) for c, w in zip(cells, widths)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
