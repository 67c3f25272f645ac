#!/usr/bin/env python3
"""Golden-file tests of the four report formats and of the help text.

Runs the report fixture program once per format for a run, a benchmark run and a listing, and
once for --help, normalises what
varies from run to run (times, thread ids, absolute paths), and compares the result with the
baselines in expected/. Every JSON line must parse, and every JUnit document must validate
against the JUnit schema with xmllint. A write error on standard output must end the program
with status 101 and the io-error line.

    check_reports.py --program build/bin/report_fixture
                     [--skip-program build/bin/report_skip_fixture] [--schema junit-10.xsd]
                     [--bless] [--run-with LAUNCHER]

A launcher (Wine, for the Windows build) runs the program when given.
"""

import argparse
import difflib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
EXPECTED = HERE / "expected"
REPO = HERE.parent.parent
DEFAULT_SCHEMA = HERE / "schema" / "junit-10.xsd"

BASE_ARGS = ["-Zunstable-options", "--test-threads", "1", "--color", "never"]
RUN_ARGS = BASE_ARGS + ["--ensure-time"]

# Baseline file -> (arguments, expected exit status).
CASES = {
    "run.pretty.txt": (RUN_ARGS + ["--format", "pretty"], 101),
    "run.pretty-show-output.txt": (RUN_ARGS + ["--format", "pretty", "--show-output"], 101),
    "run.terse.txt": (RUN_ARGS + ["--format", "terse"], 101),
    "run.json.txt": (RUN_ARGS + ["--format", "json"], 101),
    "run.junit.xml": (RUN_ARGS + ["--format", "junit"], 101),
    "run.pretty-passing.txt": (RUN_ARGS + ["--format", "pretty", "adds_numbers"], 0),
    "bench.pretty.txt": (BASE_ARGS + ["--bench", "--format", "pretty"], 0),
    "bench.terse.txt": (BASE_ARGS + ["--bench", "--format", "terse"], 0),
    "bench.json.txt": (BASE_ARGS + ["--bench", "--format", "json"], 0),
    "bench.junit.xml": (BASE_ARGS + ["--bench", "--format", "junit"], 0),
    "list.pretty.txt": (BASE_ARGS + ["--list", "--format", "pretty"], 0),
    "list.terse.txt": (BASE_ARGS + ["--list", "--format", "terse"], 0),
    "list.json.txt": (BASE_ARGS + ["--list", "--format", "json"], 0),
    "list.junit.txt": (BASE_ARGS + ["--list", "--format", "junit"], 0),
    "help.txt": (["--help"], 0),
}

# The same for the program whose tests skip themselves as they run (testrun::skip).
SKIP_CASES = {
    "skip.pretty.txt": (RUN_ARGS + ["--format", "pretty"], 101),
    "skip.terse.txt": (RUN_ARGS + ["--format", "terse"], 101),
    "skip.json.txt": (RUN_ARGS + ["--format", "json"], 101),
    "skip.junit.xml": (RUN_ARGS + ["--format", "junit"], 101),
}

IO_ERROR_LINE = "error: io error when running tests: "

# Only the sleeping test (integration kind) can exceed its limit; unit tests get ten minutes.
ENVIRONMENT = {
    "TESTRUN_UNSTABLE": "1",
    "TESTRUN_TIME_UNIT": "600000,600000",
    "TESTRUN_TIME_INTEGRATION": "1,2",
    "TESTRUN_TIME_DOC": "600000,600000",
}


def environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    env.update(ENVIRONMENT)
    return env


def normalise(text, program):
    text = text.replace(str(program.parent), "<BIN_DIR>").replace(str(REPO), "<REPO>")
    rules = [
        # The usage line shows the program's path as it was typed, which a launcher may change.
        (r"^Usage: \S+ ", "Usage: <PROGRAM> "),
        (r"thread '([^']*)' \(\d+\)", r"thread '\1' (<TID>)"),
        # Compilers place a check's column differently inside a macro (g++ at its first
        # character, clang at its closing parenthesis); the line is what the baseline keeps.
        (r"(panicked at [^\s:]+:\d+):\d+:", r"\1:<COL>:"),
        (r"<\d+\.\d{3}s>", "<T.TTTs>"),
        (r"finished in \d+\.\d{2}s", "finished in T.TTs"),
        (r'"exec_time": \d+(\.\d+)?', '"exec_time": T'),
        (r'time="\d+(\.\d+)?"', 'time="T"'),
        (r"bench: +[\d,]+\.\d\d ns/iter \(\+/- [\d,]+\.\d\d\)", "bench: N ns/iter (+/- N)"),
        (r'"(median|deviation)": \d+(\.\d+)?', r'"\1": N'),
    ]
    for pattern, replacement in rules:
        text = re.sub(pattern, replacement, text)
    return text


LAUNCHER = []


def run(program, args, stdout=subprocess.PIPE):
    return subprocess.run(LAUNCHER + [str(program)] + args, stdout=stdout, stderr=subprocess.PIPE,
                          env=environment(), timeout=120, check=False)


def json_problems(text):
    problems = []
    for number, line in enumerate(text.splitlines(), 1):
        try:
            json.loads(line)
        except ValueError as error:
            problems.append(f"line {number} is not JSON ({error}): {line!r}")
    return problems


def junit_problems(raw, schema):
    if not schema.is_file():
        return [f"JUnit schema not found at {schema}"]
    try:
        checked = subprocess.run(["xmllint", "--noout", "--schema", str(schema), "-"],
                                 input=raw, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 check=False)
    except FileNotFoundError:
        return ["xmllint is not installed (Debian package libxml2-utils)"]
    if checked.returncode != 0:
        return ["xmllint rejects the document:\n" + checked.stderr.decode(errors="replace")]
    if raw.count(b"\n") != 1 or not raw.endswith(b"\n"):
        return ["the document is not a single line"]
    return []


def check_case(name, args, status, program, schema, bless):
    result = run(program, args)
    problems = []
    if result.returncode != status:
        problems.append(f"exit status {result.returncode}, expected {status}")
    if result.stderr:
        problems.append("standard error is not empty:\n" + result.stderr.decode(errors="replace"))
    text = result.stdout.decode("utf-8", errors="strict")
    if name.endswith("json.txt"):
        problems += json_problems(text)
    if name.endswith(".xml"):
        problems += junit_problems(result.stdout, schema)

    actual = normalise(text, program)
    baseline = EXPECTED / name
    if bless:
        baseline.write_text(actual, encoding="utf-8", newline="")
    elif not baseline.is_file():
        problems.append(f"no baseline {baseline} (run with --bless)")
    else:
        expected = baseline.read_text(encoding="utf-8")
        if actual != expected:
            diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                        f"expected/{name}", "actual")
            problems.append("output differs from the baseline:\n" + "".join(diff))
    return problems


def check_write_errors(program):
    """A full disk and a closed pipe on standard output both end the run with status 101."""
    problems = []
    with open("/dev/full", "wb") as full:
        result = run(program, RUN_ARGS + ["--format", "pretty"], stdout=full)
    problems += write_error_problems("/dev/full", result)

    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = run(program, RUN_ARGS + ["--format", "json"], stdout=write_end)
    finally:
        os.close(write_end)
    problems += write_error_problems("a closed pipe", result)
    return problems


def write_error_problems(what, result):
    stderr = result.stderr.decode(errors="replace")
    problems = []
    if result.returncode != 101:
        problems.append(f"writing to {what}: exit status {result.returncode}, expected 101")
    if IO_ERROR_LINE not in stderr:
        problems.append(f"writing to {what}: no io-error line on standard error: {stderr!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", type=Path, required=True, help="the report_fixture binary")
    parser.add_argument("--skip-program", type=Path,
                        help="the report_skip_fixture binary, for the skip cases")
    parser.add_argument("--schema", type=Path, default=DEFAULT_SCHEMA, help="JUnit XSD")
    parser.add_argument("--bless", action="store_true", help="rewrite the baselines")
    parser.add_argument("--run-with", help="a program that runs the fixture (Wine)")
    options = parser.parse_args()
    if options.run_with:
        LAUNCHER.append(options.run_with)
    program = options.program.resolve()
    schema = options.schema.resolve()

    failed = 0
    passed = 0
    runs = [(CASES, program)]
    if options.skip_program:
        runs.append((SKIP_CASES, options.skip_program.resolve()))
    for cases, case_program in runs:
        for name, (args, status) in cases.items():
            problems = check_case(name, args, status, case_program, schema, options.bless)
            report(name, problems)
            failed += bool(problems)
            passed += not problems
    problems = check_write_errors(program)
    report("write errors", problems)
    failed += bool(problems)
    passed += not problems

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def report(name, problems):
    print(f"{'FAILED' if problems else 'ok'}: {name}")
    for problem in problems:
        print("    " + problem.replace("\n", "\n    "))


if __name__ == "__main__":
    sys.exit(main())
