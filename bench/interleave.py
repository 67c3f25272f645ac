#!/usr/bin/env python3
"""Runs several programs in interleaved rounds and reports wall time, CPU time and peak memory.

    interleave.py [--rounds N] [--warmup N] [--reference NAME] --json FILE NAME=COMMAND...

Each round runs every program once, in an order that rotates from round to round, so that a
change in the machine's load falls on all of them alike. A program's standard output goes into a
pipe that is read to its end (as a person piping the output would); standard error is kept only
to be shown when the program fails. Wall time runs from just before the start to the reaping of
the process; user and system time and the peak resident set come from the kernel's accounting of
the reaped process. With --reference, each round also gives every program's time as a ratio to
the reference program's time in that same round: the ratios are what stays comparable when the
load changes between rounds.

The JSON file holds, per program, the lists of every measure, round by round, and the summary
is printed as a Markdown table on standard output.
"""

import argparse
import json
import os
import selectors
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, peak_file):
    """Wall seconds, user seconds, system seconds, peak KiB, exit status, standard error."""
    # The kernel's peak for a process counts what the process was before its exec too, and a
    # child of this script starts as a copy of the Python interpreter; GNU time's child starts
    # as a copy of GNU time, which is smaller than any program measured here.
    argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file, "--"] + argv
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Both pipes are read at once, so that neither can fill and stall the child.
    out_chunks = []
    err_chunks = []
    with selectors.DefaultSelector() as selector:
        selector.register(child.stdout, selectors.EVENT_READ, out_chunks)
        selector.register(child.stderr, selectors.EVENT_READ, err_chunks)
        open_pipes = 2
        while open_pipes:
            for key, _ in selector.select():
                chunk = os.read(key.fileobj.fileno(), 1 << 16)
                if chunk:
                    key.data.append(chunk)
                else:
                    selector.unregister(key.fileobj)
                    open_pipes -= 1
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)  # keeps Popen from waiting again
    child.stdout.close()
    child.stderr.close()
    with open(peak_file) as peak:
        peak_kib = int(peak.read().split()[-1]) if child.returncode == 0 else 0
    return wall, usage.ru_utime, usage.ru_stime, peak_kib, child.returncode, b"".join(err_chunks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2, help="rounds run first and dropped")
    parser.add_argument("--reference", help="the program the ratios are taken to")
    parser.add_argument("--json", required=True, help="where the round-by-round figures go")
    parser.add_argument("programs", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()

    programs = []
    for argument in args.programs:
        name, sep, command = argument.partition("=")
        if not sep or not command:
            parser.error(f"not NAME=COMMAND: {argument}")
        programs.append((name, shlex.split(command)))
    names = [name for name, _ in programs]
    if args.reference and args.reference not in names:
        parser.error(f"no program named {args.reference}")

    peak_file = tempfile.NamedTemporaryFile(prefix="interleave-peak-", delete=False).name
    figures = {name: {"wall": [], "user": [], "system": [], "peak_kib": []} for name in names}
    for round_index in range(args.warmup + args.rounds):
        shift = round_index % len(programs)
        for name, argv in programs[shift:] + programs[:shift]:
            wall, user, system, peak, status, err = run_once(argv, peak_file)
            if status != 0:
                sys.stderr.write(err.decode(errors="replace"))
                sys.exit(f"{name} ended with status {status}")
            if round_index >= args.warmup:
                for key, value in zip(("wall", "user", "system", "peak_kib"),
                                      (wall, user, system, peak)):
                    figures[name][key].append(value)

    os.unlink(peak_file)
    if args.reference:
        reference = figures[args.reference]["wall"]
        for name in names:
            figures[name]["ratio"] = [w / r for w, r in zip(figures[name]["wall"], reference)]
    with open(args.json, "w") as out:
        json.dump({"rounds": args.rounds, "reference": args.reference, "programs": figures}, out,
                  indent=1)

    ms = lambda seconds: f"{seconds * 1000:.1f} ms"
    ratio_column = f" | time / {args.reference}, median (min … max)" if args.reference else ""
    print(f"| program | wall, median (min … max) | user | system | peak memory{ratio_column} |")
    print("| --- | ---: | ---: | ---: | ---:" + (" | ---:" if args.reference else "") + " |")
    for name in names:
        f = figures[name]
        row = (f"| {name} | {ms(statistics.median(f['wall']))} ({ms(min(f['wall']))} … "
               f"{ms(max(f['wall']))}) | {ms(statistics.median(f['user']))} "
               f"| {ms(statistics.median(f['system']))} "
               f"| {statistics.median(f['peak_kib']) / 1024:.1f} MiB")
        if args.reference:
            r = f["ratio"]
            row += f" | {statistics.median(r):.3f} ({min(r):.3f} … {max(r):.3f})"
        print(row + " |")


if __name__ == "__main__":
    main()
