#!/usr/bin/env python3
"""Runs a check program once and judges how it ended.

The program runs with a temporary directory of its own as TMPDIR, so that everything of the
run can be found afterwards: the run passes only when it ended with the expected exit status,
its combined standard output and standard error hold every expected text, and (with
--expect-clean) its isolated home is gone and no process that it started is still alive.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

RUN_TIMEOUT_S = 120


def processes_of_run(marker: bytes) -> list[int]:
    """Ids of live processes whose environment names the run's temporary directory."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environment = (entry / "environ").read_bytes()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if marker in environment:
            found.append(int(entry.name))
    return found


def judge(args: argparse.Namespace, status: int, output: str, tmpdir: str) -> list[str]:
    problems = []
    if status != args.status:
        problems.append(f"exit status {status}, expected {args.status}")
    for text in args.expect:
        if text not in output:
            problems.append(f"output lacks {text!r}")
    if args.expect_clean:
        left_over = os.listdir(tmpdir)
        if left_over:
            problems.append(f"left in the temporary directory: {left_over}")
        running = processes_of_run(f"KDX_HOME={tmpdir}/".encode())
        if running:
            problems.append(f"processes of the run still alive: {running}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--expect-clean", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="race-run-") as tmpdir:
        environment = dict(os.environ, TMPDIR=tmpdir)
        run = subprocess.run(args.command, env=environment, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=RUN_TIMEOUT_S, check=False)
        output = run.stdout.decode("utf-8", errors="replace")
        problems = judge(args, run.returncode, output, tmpdir)
    if problems:
        sys.stdout.write(output)
        for problem in problems:
            print(f"FAIL: {problem}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
