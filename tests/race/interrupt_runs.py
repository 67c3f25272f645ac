#!/usr/bin/env python3
"""Interrupts runs of a check program and checks that nothing of them is left.

Each run gets a temporary directory of its own as TMPDIR; a signal arrives at a chosen moment.
After SIGINT, SIGTERM or SIGHUP the program must end by that same signal (a shell shows
128 + the signal's number), no process of the run may be alive, its isolated home must be gone
and a report that had begun must be closed. After SIGKILL, every process of the run must end within a second; the home may stay.
A run that ended before its signal must simply have ended (it had nothing left to clean up).

    interrupt_runs.py matrix PROGRAM[@MOMENTS[@SIGNALS]] ...
                                                       every signal at every moment
    interrupt_runs.py soak PROGRAM --runs 500 --kills 100 [--seed S]
                                                       random signals at random moments

MOMENTS is a comma-separated list of seconds after the start (default: 0,0.05,0.3,0.52,0.6),
SIGNALS a comma-separated list of signal names (default: INT,TERM,HUP,KILL).
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from expect_outcome import processes_of_run  # noqa: E402

DEFAULT_MOMENTS = [0.0, 0.05, 0.3, 0.52, 0.6]
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]
END_TIMEOUT_S = 60
PROCESS_GRACE_S = 1.0
# A signal sent just as the program leaves can meet it already inside its exit, where no signal
# changes how it ends: a complete run that ends this soon after the signal is no fault.
EXITING_S = 0.1


def wait_for_no_processes(tmpdir: str, pid: int) -> list[int]:
    deadline = time.monotonic() + PROCESS_GRACE_S
    while True:
        alive = processes_of_run(tmpdir, pid)
        if not alive or time.monotonic() >= deadline:
            return alive
        time.sleep(0.02)


def kill_left_over(pids: list[int]) -> None:
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def default_signals() -> None:
    """In the child before its exec: a signal that this script was started with ignored (as a
    background job of a script is with SIGINT) would stay ignored in the program too."""
    for sig in SIGNALS[:3]:
        signal.signal(sig, signal.SIG_DFL)


def interrupted_run(program: str, sig: signal.Signals, moment: float) -> list[str]:
    """Runs `program`, sends `sig` after `moment` seconds; the problems found."""
    tmpdir = tempfile.mkdtemp(prefix="race-interrupt-")
    try:
        with tempfile.TemporaryFile() as output:
            run = subprocess.Popen([program], env=dict(os.environ, TMPDIR=tmpdir),
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, preexec_fn=default_signals)
            time.sleep(moment)
            ended_first = run.poll() is not None
            if not ended_first:
                run.send_signal(sig)
            signalled_at = time.monotonic()
            try:
                run.wait(timeout=END_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                run.kill()
                run.wait()
                return [f"still running {END_TIMEOUT_S} s after {sig.name}"]
            ended_after_s = time.monotonic() - signalled_at
            output.seek(0)
            text = output.read().decode("utf-8", "replace")
            problems = []
            already_exiting = ended_after_s < EXITING_S and "\ntest result: " in text
            if not ended_first and run.returncode != -sig and not already_exiting:
                problems.append(f"ended with {run.returncode} {ended_after_s:.3f} s after "
                                f"{sig.name}, not by it:\n{text[-2000:]}")
            # Under the test runner the check's clean-up hands the signal on to the runner, which
            # closes its report: once the report has begun, it ends.
            report_begun = "\nrunning 1 test\n" in text
            if (sig != signal.SIGKILL and run.returncode == -sig and report_begun
                    and "\ntest result: " not in text):
                problems.append(f"the report was left open after {sig.name}:\n{text[-2000:]}")
            alive = wait_for_no_processes(tmpdir, run.pid)
            if alive:
                kill_left_over(alive)
                problems.append(f"processes still alive: {alive}")
            left = os.listdir(tmpdir)
            if left and (sig != signal.SIGKILL or ended_first):
                problems.append(f"left in the temporary directory: {left}")
            return problems
    finally:
        shutil.rmtree(tmpdir, ignore_errors=True)


def parse_target(text: str) -> tuple[str, list[float], list[signal.Signals]]:
    program, _, rest = text.partition("@")
    moments, _, signals = rest.partition("@")
    return (program,
            [float(m) for m in moments.split(",")] if moments else DEFAULT_MOMENTS,
            [signal.Signals["SIG" + name] for name in signals.split(",")] if signals else SIGNALS)


def run_matrix(targets: list[str]) -> int:
    failures = 0
    runs = 0
    for target in targets:
        program, moments, signals = parse_target(target)
        for sig in signals:
            for moment in moments:
                runs += 1
                problems = interrupted_run(program, sig, moment)
                label = f"{Path(program).name} {sig.name} at {moment:.2f} s"
                if problems:
                    failures += 1
                    print(f"FAIL {label}: " + "; ".join(problems))
                else:
                    print(f"ok   {label}")
    print(f"{runs} interrupted runs, {failures} failed")
    return 1 if failures else 0


def run_soak(program: str, runs: int, kills: int, seed: int, longest: float) -> int:
    chooser = random.Random(seed)
    plan = [chooser.choice(SIGNALS[:3]) for _ in range(runs)] + [signal.SIGKILL] * kills
    chooser.shuffle(plan)
    failures = 0
    started = time.monotonic()
    for number, sig in enumerate(plan, 1):
        moment = chooser.uniform(0.0, longest)
        problems = interrupted_run(program, sig, moment)
        if problems:
            failures += 1
            print(f"FAIL run {number}, {sig.name} at {moment:.3f} s: " + "; ".join(problems))
    seconds = time.monotonic() - started
    print(f"{len(plan)} interrupted runs ({runs} by SIGINT, SIGTERM or SIGHUP, {kills} by "
          f"SIGKILL), seed {seed}: {failures} failed, {seconds:.0f} s")
    return 1 if failures else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    matrix = commands.add_parser("matrix")
    matrix.add_argument("targets", nargs="+")
    soak = commands.add_parser("soak")
    soak.add_argument("program")
    soak.add_argument("--runs", type=int, default=500)
    soak.add_argument("--kills", type=int, default=100)
    soak.add_argument("--seed", type=int, default=1)
    soak.add_argument("--longest", type=float, default=0.7,
                      help="latest moment of a signal, in seconds (default 0.7)")
    args = parser.parse_args()
    if args.command == "matrix":
        return run_matrix(args.targets)
    return run_soak(args.program, args.runs, args.kills, args.seed, args.longest)


if __name__ == "__main__":
    sys.exit(main())
