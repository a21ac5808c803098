#!/usr/bin/python3
"""Faults at every system call of every file save, checked against what a
save promises.

    save_faults.py PROGRAM [--cases NAME,...] [--files NAME,...] [--jobs N]

For each case below and each of the three files, one clean run under strace
finds the calls the save makes: every call after the first answer is read that
names the game's directory or a file in it. Each of those calls, by its count
since the start, then gets each fault of its case: an errno (the call is not
made) or SIGKILL. Then, for each kind of call the save makes, one run has every
other call of that kind interrupted (EINTR): the save must succeed as if
nothing happened. After each run:

  torn   every name of the target holds the old or the new content, byte for
         byte, all the same;
  stray  no new name in the directories; after a SIGKILL, checked after one
         more clean save;
  wrong  either no report and the new content (a fault the program got
         round), or a report naming the fault's error and the old content.

Prints each failure and a summary; exits 1 on a failure, 77 when strace cannot
trace here. As root, the read-only directory case runs the program as nobody,
since root may write any directory, and the other-owner case gives the game's
directory and files to nobody while root runs the program (without root it is
skipped). The filters are for development only.
"""

import argparse
import collections
import concurrent.futures
import dataclasses
import itertools
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

RECORD = b"Nobody" + b" " * 19 + b"0" + b" " * 22 + b"00-00-0000"
FORM = [b"C:\\BBS\\DORINFO1.DEF", b"Harbour Light BBS", b"Ada", b"Quill", b"30"]
# Shorter than every new content: no tail to cut.
OLD = b"stale\r\n"
# Longer than every new content: in place, the tail is cut after the write,
# and a failure of any step must put the old bytes back.
LONG_OLD = b"long stale line\r\n" * 100


def lines(texts):
    return b"".join(text + b"\r\n" for text in texts)


@dataclasses.dataclass(frozen=True)
class GameFile:
    name: str
    answers: list  # the menu choice through to D, one line each
    new: bytes


FILES = [
    GameFile("BORAL.CFG", [b"A", b"Y", *FORM, b"D"], lines(FORM)),
    GameFile("FENNSCOR.DAT", [b"B", b"Y", b"D"], lines([RECORD] * 10)),
    GameFile("ALLTIME.DAT", [b"C", b"Y", b"D"], lines([RECORD])),
]


# Each fixture writes the old content and returns the target's names, all of
# which must show the same content after a run.
def plain(job, target, old):
    (job / "game" / target).write_bytes(old)
    return [f"game/{target}"]


def hard_link(job, target, old):
    (job / "game" / target).write_bytes(old)
    os.link(job / "game" / target, job / "game" / "second.lnk")
    return [f"game/{target}", "game/second.lnk"]


def symlink_here(job, target, old):
    (job / "game" / "real.dat").write_bytes(old)
    os.symlink("real.dat", job / "game" / target)
    return [f"game/{target}", "game/real.dat"]


def symlink_away(job, target, old):
    (job / "other").mkdir()
    (job / "other" / "real.dat").write_bytes(old)
    os.symlink("../other/real.dat", job / "game" / target)
    return [f"game/{target}", "other/real.dat"]


ERRNO_FAULTS = ["ENOSPC", "EDQUOT", "EFBIG", "EIO", "EACCES", "EROFS", "ENOMEM"]


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    fixture: object
    old: bytes = OLD
    read_only: bool = False  # the directory may not be written
    other_owner: bool = False  # root saves files that nobody owns
    faults: tuple = (*ERRNO_FAULTS, "SIGKILL")


CASES = [
    Case("plain", plain),
    Case("hard link", hard_link),
    # In place, a kill between the write and the cut of the tail mixes the
    # file; only errors are promised to leave it old or new.
    Case("hard link longer", hard_link, old=LONG_OLD, faults=tuple(ERRNO_FAULTS)),
    Case("symlink here", symlink_here),
    Case("symlink away", symlink_away),
    Case("read-only dir", plain, read_only=True),
    # A run killed at any call leaves nothing that the next run, as root,
    # does not remove, though the names it left belong to nobody.
    Case("other owner", plain, other_owner=True, faults=("SIGKILL",)),
]

# The report that each injected error must give.
MESSAGES = {
    "ENOSPC": "Disk full",
    "EDQUOT": "Disk full",
    "EFBIG": "Disk full",
    "EIO": "Device I/O error",
    "EACCES": "Path/File access error",
    "EROFS": "Permission denied",
    "ENOMEM": "Out of memory",
}
# A call whose failure means one thing whatever its errno.
MESSAGE_BY_CALL = {"getcwd": "Path not found"}

RUN_TIMEOUT = 60  # seconds; a run takes about two, most of it the closing pause
REPORT = re.compile(rb"([^\r\n]*) in module SETUP {4}at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")
TRACE_LINE = re.compile(r"^\d+\s+(\w+)\(")


@dataclasses.dataclass(frozen=True)
class Call:
    name: str
    when: int  # its count among all calls of that name since the start
    nth: int  # its count among the save's calls of that name

    def label(self):
        return f"{self.name}#{self.nth}"


@dataclasses.dataclass
class Outcome:
    failures: list = dataclasses.field(default_factory=list)  # (kind, text)
    runs: int = 0
    injected: bool = False
    missed: str = ""


class Harness:
    def __init__(self, program, base):
        self.base = base
        self.program = base / "boral-setup"
        # A copy in the work folder: "nobody" may not reach the build folder.
        shutil.copy(program, self.program)
        os.chmod(self.program, 0o755)
        self.owner = None
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.owner = (nobody.pw_uid, nobody.pw_gid)
        self.serials = itertools.count(1)  # next() is atomic: jobs run in threads

    def new_job(self, case, game_file):
        job = self.base / f"run-{next(self.serials)}"
        (job / "game").mkdir(parents=True)
        job = Path(os.path.realpath(job))
        names = case.fixture(job, game_file.name, case.old)
        (job / "answers").write_bytes(lines(game_file.answers))
        if (case.read_only or case.other_owner) and self.owner:
            for path in [job / "game", *(job / "game").iterdir()]:
                os.chown(path, *self.owner, follow_symlinks=False)
        if case.read_only:
            os.chmod(job / "game", 0o555)
        return job, names

    def run(self, job, case, strace_args):
        user = ["-u", "nobody"] if case.read_only and self.owner else []
        command = ["strace", "-f", "-qq", "-y", "-o", str(job / "log"), *user,
                   *strace_args, str(self.program)]
        with open(job / "answers", "rb") as stdin, \
                open(job / "out", "wb") as stdout:
            process = subprocess.Popen(
                command, cwd=job / "game", stdin=stdin, stdout=stdout,
                stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                status = process.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                status = None
        log = job / "log"
        return (status, (job / "out").read_bytes(),
                log.read_text(errors="replace") if log.exists() else "")

    def listing(self, job):
        return {f"{folder}/{name}" for folder in ("game", "other")
                if (job / folder).is_dir() for name in os.listdir(job / folder)}

    def remove(self, job):
        if (job / "game").exists():
            os.chmod(job / "game", 0o755)
        shutil.rmtree(job)


def content(job, names, old, new):
    """'old', 'new', or a description of how the names disagree."""
    seen = {}
    for name in names:
        try:
            data = (job / name).read_bytes()
        except OSError as error:
            seen[name] = f"unreadable ({error.strerror})"
            continue
        seen[name] = ("old" if data == old else "new" if data == new
                      else f"{len(data)} bytes, neither old nor new")
    states = set(seen.values())
    if len(states) == 1 and states <= {"old", "new"}:
        return states.pop()
    return ", ".join(f"{name} {state}" for name, state in seen.items())


def ending(status):
    if status is None:
        return f"no end within {RUN_TIMEOUT} s"
    if status < 0:
        return f"ended by signal {-status}"
    return f"exit status {status}" if status else ""


def judge(status, output, state, expected):
    """Failures of one handled ending: (kind, text) pairs."""
    failures = []
    reports = [m.decode(errors="replace") for m in REPORT.findall(output)]
    if state not in ("old", "new"):
        failures.append(("torn", state))
    if ending(status):
        failures.append(("wrong", ending(status)))
    elif state == "new" and reports:
        failures.append(("wrong", f"report {reports} with the new content"))
    elif state != "new" and not reports:
        failures.append(("wrong", f"no report, content {state}"))
    elif reports and any(report != expected for report in reports):
        failures.append(("wrong", f"report {reports}, expected '{expected}'"))
    return failures


def check_stray(harness, job, before, after_what):
    stray = sorted(harness.listing(job) - before)
    return [("stray", f"{after_what}{' '.join(stray)}")] if stray else []


def save_calls(log, job):
    """The calls of the save, in order, from a full trace."""
    names_dir = re.compile("|".join(re.escape(str(job / folder)) + r'[/>"]'
                                    for folder in ("game", "other")))
    counts = collections.Counter()
    in_save = collections.Counter()
    calls = []
    answered = False
    for line in log.splitlines():
        match = TRACE_LINE.match(line)
        if not match:
            continue
        name = match.group(1)
        counts[name] += 1
        if name == "read" and line[match.end():].startswith("0<"):
            answered = True
        elif answered and names_dir.search(line):
            in_save[name] += 1
            calls.append(Call(name, counts[name], in_save[name]))
    return calls


def discover(harness, case, game_file):
    job, names = harness.new_job(case, game_file)
    before = harness.listing(job)
    status, output, log = harness.run(job, case, ["-e", "trace=all"])
    state = content(job, names, case.old, game_file.new)
    failures = judge(status, output, state, None)
    if state != "new":
        failures.append(("wrong", f"clean run left {state}"))
    failures += check_stray(harness, job, before, "")
    calls = save_calls(log, job)
    harness.remove(job)
    return calls, failures


def inject(harness, case, game_file, call, fault):
    outcome = Outcome(runs=1)
    job, names = harness.new_job(case, game_file)
    before = harness.listing(job)
    if fault == "SIGKILL":
        # Signal injection does not work together with --seccomp-bpf.
        args = ["-e", f"trace={call.name}",
                "-e", f"inject={call.name}:signal=SIGKILL:when={call.when}"]
    else:
        args = ["--seccomp-bpf", "-e", f"trace={call.name}",
                "-e", f"inject={call.name}:error={fault}:when={call.when}"]
    status, output, log = harness.run(job, case, args)
    outcome.injected = ("+++ killed by SIGKILL +++" in log if fault == "SIGKILL"
                        else "(INJECTED)" in log)
    if not outcome.injected:
        outcome.missed = "the call was not reached"
    state = content(job, names, case.old, game_file.new)
    if fault == "SIGKILL":
        if state not in ("old", "new"):
            outcome.failures.append(("torn", state))
        # The next clean save must leave nothing of the killed one.
        status, output, _ = harness.run(job, case, ["-e", "trace=none"])
        outcome.runs += 1
        state = content(job, names, case.old, game_file.new)
        outcome.failures += [(kind, f"after the next save: {text}") for kind, text
                             in judge(status, output, state, None)]
        outcome.failures += check_stray(harness, job, before, "after the next save: ")
    else:
        expected = MESSAGE_BY_CALL.get(call.name, MESSAGES[fault])
        outcome.failures += judge(status, output, state, expected)
        outcome.failures += check_stray(harness, job, before, "")
    harness.remove(job)
    return outcome


def interrupt(harness, case, game_file, name, first):
    """Every other call of kind `name`, from the save's first on, fails with
    EINTR: the save must succeed with no report and leave nothing behind."""
    outcome = Outcome(runs=1)
    job, names = harness.new_job(case, game_file)
    before = harness.listing(job)
    args = ["--seccomp-bpf", "-e", f"trace={name}",
            "-e", f"inject={name}:error=EINTR:when={first}+2"]
    status, output, log = harness.run(job, case, args)
    outcome.injected = "(INJECTED)" in log
    if not outcome.injected:
        outcome.missed = "the call was not reached"
    state = content(job, names, case.old, game_file.new)
    outcome.failures += judge(status, output, state, None)
    outcome.failures += check_stray(harness, job, before, "")
    harness.remove(job)
    return outcome


def pick(table, wanted, key):
    if not wanted:
        return table
    chosen = [row for row in table if key(row) in wanted.split(",")]
    if not chosen:
        sys.exit(f"nothing matches {wanted}")
    return chosen


def strace_works():
    probe = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--cases", help="comma-separated case names")
    parser.add_argument("--files", help="comma-separated file names")
    # Most runs sleep through the closing pause: many at a time cost little.
    parser.add_argument("--jobs", type=int, default=16)
    options = parser.parse_args()
    if not shutil.which("strace") or not strace_works():
        print("faults: strace cannot trace here; skipped")
        return 77
    cases = pick(CASES, options.cases, lambda case: case.name)
    if os.geteuid() != 0:
        cases = [case for case in cases if not case.other_owner]
    files = pick(FILES, options.files, lambda game_file: game_file.name)
    scenarios = [(case, game_file) for case in cases for game_file in files]

    failures = []  # (kind, case, file, call label, fault, text)
    runs = injected = 0
    base = Path(tempfile.mkdtemp(prefix="boral-faults."))
    os.chmod(base, 0o755)
    try:
        harness = Harness(options.program, base)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            found = list(pool.map(lambda s: discover(harness, *s), scenarios))
            work = []
            for (case, game_file), (calls, clean_failures) in zip(scenarios, found):
                runs += 1
                failures += [(kind, case.name, game_file.name, "clean run", "-", text)
                             for kind, text in clean_failures]
                if not calls:
                    failures.append(("missed", case.name, game_file.name, "clean run",
                                     "-", "no call of the save found"))
                for call in calls:
                    for fault in case.faults:
                        work.append(((case, game_file, call, fault),
                                     pool.submit(inject, harness, case, game_file, call, fault)))
                for call in calls:
                    if call.nth == 1:
                        interrupted = dataclasses.replace(call, nth=0)
                        work.append(((case, game_file, interrupted, "EINTR"),
                                     pool.submit(interrupt, harness, case, game_file,
                                                 call.name, call.when)))
            for (case, game_file, call, fault), future in work:
                outcome = future.result()
                runs += outcome.runs
                injected += outcome.injected
                label = (f"every other {call.name} from when={call.when}" if call.nth == 0
                         else f"{call.label()} (when={call.when})")
                where = (case.name, game_file.name, label, fault)
                if outcome.missed:
                    failures.append(("missed", *where, outcome.missed))
                failures += [(kind, *where, text) for kind, text in outcome.failures]
    finally:
        for job in base.glob("run-*/game"):
            os.chmod(job, 0o755)
        shutil.rmtree(base, ignore_errors=True)

    for failure in failures:
        print("  ".join(failure))
    count = collections.Counter(kind for kind, *_ in failures)
    print(f"faults: {runs} runs, {injected} faults injected, {count['torn']} torn, "
          f"{count['stray']} stray, {count['wrong']} wrong reports"
          + (f", {count['missed']} missed" if count["missed"] else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
