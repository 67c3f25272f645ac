#!/usr/bin/env python3
"""Runs a check program once and judges how it ended.

The program runs with a temporary directory of its own as TMPDIR, so that everything of the
run can be found afterwards: the run passes only when it ended with the expected exit status,
its combined standard output and standard error hold every expected text, and (with
--expect-clean) no process that it started is still alive and, once they are all gone, its
isolated home is gone too (a process left running could write it anew).

The program can be started as a supervisor or script may start it: with SIGCHLD ignored
(--sigchld-ignored), or with few file descriptors (--max-descriptors N).
"""

import argparse
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time

RUN_TIMEOUT_S = 120
# A run past its time is asked to end (SIGTERM: it cleans up after itself) before it is killed.
TERMINATE_GRACE_S = 10
# A process killed as the program ends may take a moment to be gone.
PROCESS_GRACE_S = 2.0


def processes_of_run(tmpdir: str, program_pid: int) -> list[int]:
    """Ids of live processes that the run started: each inherited the run's TMPDIR, and every
    tool process has its KDX_HOME below it; a listener's id holds the check's process id."""
    tmpdir_marker = f"\0TMPDIR={tmpdir}\0".encode()
    home_marker = f"KDX_HOME={tmpdir}/".encode()
    listener_marker = f"stream_hook_race_{program_pid}_".encode()
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environment = (entry / "environ").read_bytes()
            command_line = (entry / "cmdline").read_bytes()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if (tmpdir_marker in b"\0" + environment or home_marker in environment
                or listener_marker in command_line):
            found.append(int(entry.name))
    return found


def judge(args: argparse.Namespace, run: subprocess.Popen, output: str, tmpdir: str) -> list[str]:
    problems = []
    if run.returncode != args.status:
        problems.append(f"exit status {run.returncode}, expected {args.status}")
    for text in args.expect:
        if text not in output:
            problems.append(f"output lacks {text!r}")
    if args.expect_clean:
        running = processes_of_run(tmpdir, run.pid)
        deadline = time.monotonic() + PROCESS_GRACE_S
        while running and time.monotonic() < deadline:
            time.sleep(0.02)
            running = processes_of_run(tmpdir, run.pid)
        if running:
            problems.append(f"processes of the run still alive: {running}")
        left_over = os.listdir(tmpdir)
        if left_over:
            problems.append(f"left in the temporary directory: {left_over}")
    return problems


def start_as_asked(args: argparse.Namespace):
    """What runs in the child before the program: the settings it is to be started with."""
    def prepare() -> None:
        if args.sigchld_ignored:
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        if args.max_descriptors is not None:
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (args.max_descriptors, hard))
    return prepare


def ended_within(run: subprocess.Popen, seconds: float, sig=None) -> bool:
    """Whether the run ends within `seconds`, after `sig` when one is given."""
    if sig is not None:
        run.send_signal(sig)
    try:
        run.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--expect-clean", action="store_true")
    parser.add_argument("--sigchld-ignored", action="store_true")
    parser.add_argument("--max-descriptors", type=int)
    parser.add_argument("--timeout", type=float, default=RUN_TIMEOUT_S,
                        help="seconds the run may take (default %(default)s)")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    # Output goes to a file, not a pipe, so that the judging starts as soon as the program
    # has ended, even when something it left behind still holds its output open.
    with tempfile.TemporaryDirectory(prefix="race-run-") as tmpdir, \
            tempfile.TemporaryFile() as captured:
        environment = dict(os.environ, TMPDIR=tmpdir)
        with subprocess.Popen(args.command, env=environment, stdin=subprocess.DEVNULL,
                              stdout=captured, stderr=subprocess.STDOUT,
                              preexec_fn=start_as_asked(args)) as run:
            timed_out = not ended_within(run, args.timeout)
            if timed_out and not ended_within(run, TERMINATE_GRACE_S, signal.SIGTERM):
                run.kill()
                run.wait()
        captured.seek(0)
        output = captured.read().decode("utf-8", errors="replace")
        problems = judge(args, run, output, tmpdir)
        if timed_out:
            problems.insert(0, f"the run did not end within {args.timeout:g} s")
    if problems:
        sys.stdout.write(output)
        for problem in problems:
            print(f"FAIL: {problem}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
