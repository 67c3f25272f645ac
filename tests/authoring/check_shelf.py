#!/usr/bin/env python3
"""Runs the second example of docs/authoring.md and checks the names its listing shows (a test
per fixture test, row and type, rows in their own order) and the positions: a fixture test stands
at its fixture's name, a table or a typed test at its own name.

    check_shelf.py PROGRAM
"""

import json
import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2] / "docs" / "example" / "shelf_test.cpp"
NAMES = [
    "shop::StockedShelf::has_one_free_place",
    "shop::StockedShelf::takes_one_more_item",
    "shop::free_of_charge/0",
    "shop::free_of_charge/1",
    "shop::free_of_charge/2",
    "shop::prices/nine bolts",
    "shop::prices/one bolt",
    "shop::prices/ten bolts, 10% off",
    "shop::shelves_hold_any_item/int",
    "shop::shelves_hold_any_item/std::pair<int, long>",
    "shop::shelves_hold_any_item/std::string",
]


def run(program, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    env["TESTRUN_UNSTABLE"] = "1"
    done = subprocess.run([program, "--color", "never", *args], capture_output=True, env=env,
                          timeout=60)
    return done.returncode, done.stdout.decode()


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def main():
    program = sys.argv[1]
    status, out = run(program, "--list")
    expect(status == 0, f"status {status}")
    expect(out == "".join(f"{name}: test\n" for name in NAMES) + "\n11 tests, 0 benchmarks\n", out)

    status, out = run(program)
    expect(status == 0 and "test result: ok. 11 passed" in out, out)
    status, out = run(program, "--exact", "shop::shelves_hold_any_item/std::pair<int, long>")
    expect(status == 0 and "running 1 test\n" in out, out)

    status, out = run(program, "-Zunstable-options", "--list", "--format", "json")
    expect(status == 0, f"status {status}")
    lines = SOURCE.read_text().splitlines()
    for record in map(json.loads, out.splitlines()):
        if "name" not in record:
            continue
        written = record["name"].split("::", 1)[1].split("/")[0].replace("::", ", ")
        line = next(i for i, text in enumerate(lines, 1)
                    if f"({written}," in text or f"({written})" in text)
        column = lines[line - 1].index(written) + 1
        expect((record["start_line"], record["start_col"], record["end_col"]) ==
               (line, column, column + len(written)),
               f"{record['name']}: listed at {record['start_line']}:{record['start_col']}-"
               f"{record['end_col']}, written at {line}:{column}")
    print("shelf example: every check held")


if __name__ == "__main__":
    sys.exit(main())
