#!/usr/bin/env python3
"""The race check's program lists its one test as the check's source registers it.

The listing must show the same name, kind, source path, line and columns as the registration in
tests/stream_hook_race.cpp, wherever the program is built.

Windows cannot run the check (it needs a POSIX system), so its program carries only the
registration: there the registration must also be the check's own line, and running the test must
fail with a message that names the need for POSIX, never pass. With --listing-only (the POSIX
program, which really runs the check) only the listings are compared.

    check_race_registration.py [--listing-only] RUN_PREFIX... -- PROGRAM
"""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
CHECK_SOURCE = REPO / "tests" / "stream_hook_race.cpp"
NAME = "stream_and_hook_check_deliver_exactly_once"


def registration_in_source():
    for number, line in enumerate(CHECK_SOURCE.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith(f"TR_TEST({NAME},"):
            column = line.index(NAME) + 1
            return line, {"name": NAME,
                          "source_path": "tests/stream_hook_race.cpp",
                          "start_line": number, "start_col": column, "end_line": number,
                          "end_col": column + len(NAME)}
    raise SystemExit(f"no registration of {NAME} in {CHECK_SOURCE}")


def run(command, *args):
    env = dict(os.environ, TESTRUN_UNSTABLE="1")
    return subprocess.run(command + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=120, check=False)


def main():
    arguments = sys.argv[1:]
    listing_only = arguments[:1] == ["--listing-only"]
    if listing_only:
        arguments = arguments[1:]
    split = arguments.index("--")
    command = arguments[:split] + arguments[split + 1:]
    problems = []
    line, expected = registration_in_source()
    problems += listing_problems(command, expected)
    if not listing_only:
        problems += windows_problems(command, line)

    for problem in problems:
        print("FAILED: " + problem)
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


def windows_problems(command, line):
    problems = []
    windows_source = (REPO / "tests" / "windows" / "race_check_registration.cpp").read_text(encoding="utf-8")
    if line not in windows_source.splitlines():
        problems.append(f"race_check_registration.cpp does not register the test as the check's "
                        f"source does:\n    {line}")
    ran = run(command, "--test-threads", "1")
    output = ran.stdout.decode(errors="replace")
    if ran.returncode != 101 or not re.search(r"needs a POSIX system", output):
        problems.append(f"running the test ended with {ran.returncode}, output:\n{output}")
    return problems


def listing_problems(command, expected):
    problems = []
    listing = run(command, "-Zunstable-options", "--list", "--format", "json")
    discovered = [json.loads(record) for record in listing.stdout.decode().splitlines()
                  if '"discovered"' in record]
    if len(discovered) != 1:
        problems.append(f"listing shows {len(discovered)} tests: {listing.stdout.decode()!r}")
    else:
        shown = {key: discovered[0].get(key) for key in expected}
        if shown != expected:
            problems.append(f"listing shows {shown}, the source says {expected}")

    plain = run(command, "--list").stdout.decode()
    if plain != f"{NAME}: test\n\n1 test, 0 benchmarks\n":
        problems.append(f"plain listing is {plain!r}")
    return problems


if __name__ == "__main__":
    sys.exit(main())
