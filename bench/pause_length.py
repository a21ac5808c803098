#!/usr/bin/env python3
"""How long the closing pause of an operation really lasts.

Runs the program in an 80x25 pseudo-terminal, resets the all-time high
score (choice C, then Y) and measures the time from the last byte of the
frame that shows the closing message to the first byte of the menu drawn
after the pause: the pause, plus the drawing of one frame. The program
draws the menu right before it waits for the next key, so the second time
stamp is also the moment of its next read, within the drawing time.

    python3 bench/pause_length.py build/boral-setup [runs]

On the PC a pause of two seconds ends at the 36th tick of its clock, and
the first tick comes anywhere within 54.9 ms of the start: the pause lasts
between 1921.5 and 1976.4 ms. The window it reports is that, rounded: 1920
to 1980 ms. On a loaded machine the scheduler can wake the program late;
compare runs made together.
"""
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import tempfile
import termios
import time


def read_until(fd, needle, timeout):
    """Reads until `needle` has arrived and 50 ms pass quietly; returns the
    time of the last byte."""
    data, last, deadline = b"", None, time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
            last = time.monotonic()
        elif needle in data and last is not None:
            return last
    raise RuntimeError("no %r in time" % needle)


def first_byte(fd, timeout):
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        raise RuntimeError("nothing after the pause")
    stamp = time.monotonic()
    os.read(fd, 65536)
    return stamp


def one_run(binary):
    directory = tempfile.mkdtemp(prefix="boral-pause-")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.environ.update(TERM="xterm-256color", LANG="C.UTF-8")
        os.execv(binary, [binary])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    read_until(fd, b"Select:", 5)
    os.write(fd, b"c\r")
    read_until(fd, b"(Y/N)", 5)
    os.write(fd, b"y\r")
    shown = read_until(fd, b"has been reset!", 5)
    back = first_byte(fd, 5)
    os.write(fd, b"d\r")
    os.waitpid(pid, 0)
    os.close(fd)
    return (back - shown) * 1000.0


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/boral-setup")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    figures = [one_run(binary) for _ in range(runs)]
    print("pause(2), closing frame -> menu frame, ms: min %.1f median %.1f max %.1f (%d runs)"
          % (min(figures), statistics.median(figures), max(figures), runs))
    inside = sum(1 for f in figures if 1920.0 <= f <= 1980.0)
    print("spread %.1f ms; the PC's window 1921.5-1976.4 ms (aimed at 1949.0);"
          " inside 1920-1980 ms: %d of %d"
          % (max(figures) - min(figures), inside, runs))
    print("each run, ms: " + " ".join("%.1f" % f for f in sorted(figures)))


if __name__ == "__main__":
    main()
