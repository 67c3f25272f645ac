#!/usr/bin/env python3
"""Runs the example test program of docs/authoring.md and checks what its reports show: every
bad row of a table of non-fatal checks, suites as JUnit class names and in filters, and the
name position of a registration that clang-format broke over lines.

    check_example.py --compiler GNU|Clang PROGRAM
"""

import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2] / "docs" / "example" / "inventory_test.cpp"
TABLE = "inventory::stock::taking_never_goes_below_zero"
BAD_ROWS = ["3 in stock, 3 wanted\n  left: 3\n right: 2", "4 in stock, 9 wanted\n  left: 4\n right: 9"]


def run(program, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    env["TESTRUN_UNSTABLE"] = "1"
    done = subprocess.run([program, "--color", "never", *args], capture_output=True, env=env,
                          timeout=60)
    return done.returncode, done.stdout.decode()


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def check_pretty(program):
    status, out = run(program)
    expect(status == 101, f"status {status}")
    section = out[out.index(f"---- {TABLE} stdout ----"):]
    section = re.split(r"\n---- |\n\nfailures:\n", section)[0]
    for row in BAD_ROWS:
        expect(row in section, f"bad row missing from the failures section: {row!r}\n{out}")
    expect("  left: 5\n right: 2" not in section, "a good row was reported")
    expect(re.search(r"listing_shows_every_item stdout ----\n.*left: \{\"bolt\": 1, \"nut\": 2\}"
                     r"\n right: \{\"bolt\": 1, \"nut\": 3\}.*inventory::Unit\(0\).*listed 2 items",
                     out, re.S), f"renderings or later output missing:\n{out}")
    expect(f"test {TABLE} ... FAILED" in out, out)
    expect("test taking_an_item_that_was_never_stocked_fails_with_its_name - should panic ... ok"
           in out, out)


def check_json(program):
    status, out = run(program, "-Zunstable-options", "--format", "json")
    expect(status == 101, f"status {status}")
    records = [json.loads(line) for line in out.splitlines()]
    table = next(r for r in records if r.get("name") == TABLE and r["event"] != "started")
    expect(table["event"] == "failed" and "message" not in table, table)
    for row in BAD_ROWS:
        expect(row in table["stdout"], f"{row!r} not in {table['stdout']!r}")


def check_junit(program):
    status, out = run(program, "-Zunstable-options", "--format", "junit")
    expect(status == 101, f"status {status}")
    cases = {(c.get("classname"), c.get("name")): c for c in ET.fromstring(out.split("?>", 1)[1])
             .iter("testcase")}
    expect(("inventory::stock", "adding_counts_up") in cases, sorted(cases))
    failed = cases[("inventory::stock", "taking_never_goes_below_zero")]
    expect(failed.find("failure") is not None, "the table test has no failure element")
    expect(("root", "missing_item_fails_with_its_name") in cases, sorted(cases))


def check_filters(program):
    status, out = run(program, "--exact", "inventory::stock::adding_counts_up")
    expect(status == 0 and "running 1 test\n" in out, out)
    status, out = run(program, "--exact", "adding_counts_up")
    expect(status == 0 and "running 0 tests\n" in out, out)
    status, out = run(program, "stock::")
    expect("running 3 tests\n" in out, out)


def check_positions(program, compiler):
    status, out = run(program, "-Zunstable-options", "--list", "--format", "json")
    expect(status == 0, f"status {status}")
    listed = {r["name"]: r for r in map(json.loads, out.splitlines()) if "name" in r}
    lines = SOURCE.read_text().splitlines()
    for name, record in listed.items():
        identifier = name.rsplit("::", 1)[-1]
        line = next(i for i, text in enumerate(lines, 1) if f"TR_TEST({identifier}" in text)
        column = lines[line - 1].index(identifier) + 1
        broken = not lines[line - 1].rstrip().endswith("{") and "{}" not in lines[line - 1]
        if broken and compiler != "GNU":
            continue  # clang knows only the closing parenthesis
        expect((record["start_line"], record["start_col"]) == (line, column),
               f"{name}: listed at {record['start_line']}:{record['start_col']}, "
               f"written at {line}:{column}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("program")
    args = parser.parse_args()
    check_pretty(args.program)
    check_json(args.program)
    check_junit(args.program)
    check_filters(args.program)
    check_positions(args.program, args.compiler)
    print("authoring example: every check held")


if __name__ == "__main__":
    sys.exit(main())
