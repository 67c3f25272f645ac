#!/usr/bin/env python3
"""An exploration split into shards plans exactly the runs of the whole one, and their merged
records give the summary and a chart that renders; for a sweep of hook delays and for one of
listener resumes.

Usage: shard_merge.py RACE_EXPLORER RSVG_CONVERT

Timings differ from one exploration to the next, so the runs are compared by their plan (run
number, hook delay, resume moment, fault, kill moment), not by which road won.
"""

import json
import os
import subprocess
import sys
import tempfile

PLAN = ("run", "delay_ms", "nominal_delay_ms", "resume_ms", "nominal_resume_ms", "fault",
        "kill_at_ms")
COMMON = ["--runs", "9", "--jobs", "2", "--fault", "none,kill:random", "--seed", "4242",
          "--no-progress"]
# By the name the summary's table gives each sweep.
SWEEPS = {"delay": ["--delays", "0,15"], "resume": ["--resume", "-3,8"]}
TIMEOUT_S = 120


def explore(explorer, *arguments):
    result = subprocess.run([explorer, *arguments], capture_output=True, text=True,
                            timeout=TIMEOUT_S)
    if result.returncode not in (0, 1):
        sys.exit(f"{arguments} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def plans(path):
    with open(path) as records:
        return sorted(tuple(record[key] for key in PLAN)
                      for record in map(json.loads, records))


def check_sweep(explorer, rsvg_convert, name, sweep, folder):
    """The problems found with the shards of one sweep."""
    problems = []
    arguments = [*COMMON, *sweep]
    whole = os.path.join(folder, f"{name}-whole.jsonl")
    explore(explorer, *arguments, "--records", whole)
    shards = [os.path.join(folder, f"{name}-shard{k}.jsonl") for k in (1, 2, 3)]
    for k, path in enumerate(shards, start=1):
        explore(explorer, *arguments, "--shard", f"{k}/3", "--records", path)
    shard_plans = [plans(path) for path in shards]
    if sorted(sum(shard_plans, [])) != plans(whole):
        problems.append(f"{name}: the shards do not plan the runs of the whole exploration")
    if [len(p) for p in shard_plans] != [3, 3, 3]:
        problems.append(f"{name}: shards of {[len(p) for p in shard_plans]} runs, not 3 each")

    chart = os.path.join(folder, f"{name}-merged.svg")
    merged = explore(explorer, "merge", "--chart", chart, *shards)
    if "merged 9 runs from 3 files\n" not in merged.stdout:
        problems.append(f"{name}: merge said:\n{merged.stdout}")
    if f"{name} ms fault " not in merged.stdout:
        problems.append(f"{name}: the merged table is not one of {name}:\n{merged.stdout}")
    png = os.path.join(folder, f"{name}-merged.png")
    rendered = subprocess.run([rsvg_convert, "--output", png, chart], capture_output=True,
                              text=True, timeout=TIMEOUT_S)
    if rendered.returncode != 0 or os.path.getsize(png) < 1000:
        problems.append(f"{name}: the chart does not render: {rendered.stderr}")

    twice = subprocess.run([explorer, "merge", shards[0], shards[0]], capture_output=True,
                           text=True, timeout=TIMEOUT_S)
    if twice.returncode != 2 or "is recorded twice" not in twice.stderr:
        problems.append(f"{name}: a run recorded twice was not refused")
    return problems


def main():
    explorer, rsvg_convert = sys.argv[1:3]
    problems = []
    with tempfile.TemporaryDirectory(prefix="explorer-shards-") as folder:
        for name, sweep in SWEEPS.items():
            problems += check_sweep(explorer, rsvg_convert, name, sweep, folder)
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
