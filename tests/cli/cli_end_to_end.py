#!/usr/bin/env python3
"""End-to-end rows of the runner's command line, seen from outside the process.

Each row runs the fixture program with some arguments and environment and states its exit
status, standard output and standard error: an exact text, or a regular expression that must
match the whole stream. What only a separate process shows lives here: exit statuses, the
"error: " lines, the deprecation warning without a line break, failures on the main thread,
a failed write of the help text, and variables that are not valid UTF-8.

    cli_end_to_end.py [--run-with LAUNCHER] PROGRAM

A launcher (Wine, for the Windows build) runs the program when given.
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

USAGE_TAIL = " [OPTIONS] [FILTERS...]\n\nOptions:\n"
GATE = "The \"{}\" {} is only accepted on the unstable channel with -Z unstable-options"
UNSTABLE = {"TESTRUN_UNSTABLE": "1"}
WARNING = "warning: `--logfile` is deprecated"
ALPHA_LISTING = "alpha_passes: test\n\n1 test, 0 benchmarks\n"


# A program that runs the fixture (Wine, for the Windows build); empty when it runs directly.
LAUNCHER = []


def on_windows():
    return bool(LAUNCHER)


def main_thread_failure(message):
    """The failure report of a failure on the main thread, with its one-time backtrace note.
    `message` is a text, or a pattern."""
    pattern = message.pattern if isinstance(message, re.Pattern) else re.escape(message)
    return re.compile(
        r"\nthread 'main' \(\d+\) panicked at [^\n]+:\d+:\d+:\n"
        + pattern
        + r"\nnote: [^\n]*TESTRUN_BACKTRACE[^\n]*\n"
    )


# What the system numbers and says for an error: glibc's words on POSIX systems; on Windows
# the number alone, since the words are the system's own (and Wine's differ from Windows').
# Name -> (kind, (POSIX number, glibc's words), Windows number).
OS_ERRORS = {
    "not found": ("NotFound", (2, "No such file or directory"), 3),
    "disk full": ("StorageFull", (28, "No space left on device"), 112),
}


def os_error_diagnostic(name):
    kind, (code, message), windows_code = OS_ERRORS[name]
    if on_windows():
        return rf'Os \{{ code: {windows_code}, kind: {kind}, message: "[^"]+" \}}'
    return re.escape(f'Os {{ code: {code}, kind: {kind}, message: "{message}" }}')


def os_error_plain(name):
    _, (code, message), windows_code = OS_ERRORS[name]
    if on_windows():
        return re.compile(rf"[^\n]+ \(os error {windows_code}\)")
    return re.compile(re.escape(f"{message} (os error {code})"))


def refused(message):
    return "error: " + message + "\n"


def one_test_run(name):
    return re.compile(
        r"\nrunning 1 test\ntest " + re.escape(name) + r" \.\.\. ok\n\ntest result: ok\. "
        r"1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in \d+\.\d\ds\n\n"
    )


class Row:
    def __init__(self, name, args, status, stdout="", stderr="", env=None, stdout_path=None):
        self.name = name
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.env = env or {}
        self.stdout_path = stdout_path


def rows(scratch):
    log = str(scratch / "list.log")
    missing_dir_log = str(scratch / "no_such_dir" / "list.log")
    return [
        # One thread, so that the results come in table order.
        Row("empty command line runs every test", [], 0,
            re.compile(r"\nrunning 3 tests\ntest alpha_passes \.\.\. ok\n"
                       r"test beta_bench \.\.\. ok\ntest gamma_ignored \.\.\. ignored, slow\n\n"
                       r"test result: ok\. 2 passed; 0 failed; 1 ignored; 0 measured; "
                       r"0 filtered out; finished in \d+\.\d\ds\n\n"),
            env={"TESTRUN_THREADS": "1"}),
        Row("a filter selects", ["alpha"], 0, one_test_run("alpha_passes")),
        Row("help wins over a bad value", ["--help", "--test-threads", "0"], 0,
            re.compile(r"Usage: \S+" + re.escape(USAGE_TAIL) + r".*Test Attributes:.*", re.S)),
        Row("help loses to a scanning error", ["--help", "--bogus"], 101, "",
            refused("Unrecognized option: 'bogus'")),
        Row("value option as the last argument", ["--test-threads"], 101, "",
            refused("Argument to option 'test-threads' missing")),
        Row("letters for a thread count", ["--test-threads", "many"], 101, "",
            refused("argument for --test-threads must be a number > 0 "
                    "(error: invalid digit found in string)")),
        Row("zero threads", ["--test-threads", "00"], 101, "",
            refused("argument for --test-threads must not be 0")),
        Row("json without -Z", ["--format", "json"], 101, "", refused(GATE.format("json", "format"))),
        Row("-Z without the unstable variable", ["-Zunstable-options", "--list"], 101, "",
            refused("the option `Z` is only accepted on the unstable channel")),
        Row("-Z with the unstable variable", ["-Zunstable-options", "--list", "alpha"], 0,
            ALPHA_LISTING, env=UNSTABLE),
        # Windows keeps variables as UTF-16, and Wine turns bytes that are not UTF-8 into
        # U+FFFD on the way: there the runner's own tests cover an unpaired surrogate instead.
        *([] if on_windows() else [
            Row("an unstable variable that is not UTF-8 counts as absent",
                ["-Zunstable-options", "--list"], 101, "",
                refused("the option `Z` is only accepted on the unstable channel"),
                env={"TESTRUN_UNSTABLE": b"\xff"})]),
        Row("the first gate in order", ["--ensure-time", "--report-time"], 101, "",
            refused(GATE.format("report-time", "flag"))),
        Row("listing", ["--list"], 0,
            "alpha_passes: test\nbeta_bench: benchmark\ngamma_ignored: test\n\n"
            "2 tests, 1 benchmark\n"),
        Row("listing with --bench lists the same", ["--list", "--bench"], 0,
            "alpha_passes: test\nbeta_bench: benchmark\ngamma_ignored: test\n\n"
            "2 tests, 1 benchmark\n"),
        Row("quiet listing", ["--list", "-q", "beta"], 0, "beta_bench: benchmark\n"),
        Row("empty listing", ["--list", "--skip", ""], 0, "0 tests, 0 benchmarks\n"),
        Row("-- makes --list a filter", ["--", "--list"], 0,
            re.compile(r"\nrunning 0 tests\n\ntest result: ok\. 0 passed; .* 3 filtered out; .*",
                       re.S)),
        Row("logfile warning without a line break", ["--logfile", log, "--list", "alpha"], 0,
            ALPHA_LISTING, WARNING),
        Row("no warning when a later setting is refused",
            ["--logfile", log, "--list", "--color", "Always"], 101, "",
            refused("argument for --color must be auto, always, or never (was Always)")),
        Row("log file in a missing directory", ["--logfile", missing_dir_log, "--list"], 101, "",
            re.compile(re.escape(WARNING) + r"error: io error when listing tests: "
                       + os_error_diagnostic("not found") + r"\n")),
        Row("bad shuffle-seed variable", ["-Zunstable-options", "--list"], 101, "",
            main_thread_failure("TESTRUN_SHUFFLE_SEED is `abc`, should be a number."),
            env={**UNSTABLE, "TESTRUN_SHUFFLE_SEED": "abc"}),
        Row("shuffle-seed variable unread without -Z", ["--list", "alpha"], 0, ALPHA_LISTING,
            env={"TESTRUN_SHUFFLE_SEED": "abc"}),
        Row("time variable without a comma", ["-Zunstable-options", "--report-time", "alpha"], 101,
            "", main_thread_failure("Duration variable TESTRUN_TIME_UNIT expected to have 2 "
                                    "numbers separated by comma, but got 100"),
            env={**UNSTABLE, "TESTRUN_TIME_UNIT": "100"}),
        Row("time variable with letters", ["-Zunstable-options", "--ensure-time"], 101, "",
            main_thread_failure("Duration value in variable TESTRUN_TIME_INTEGRATION is expected "
                                "to be a number, but got x"),
            env={**UNSTABLE, "TESTRUN_TIME_INTEGRATION": "1,x"}),
        Row("time variable with warn above critical", ["-Zunstable-options", "--report-time"], 101,
            "", main_thread_failure("Test execution warn time should be less or equal to the "
                                    "critical time"),
            env={**UNSTABLE, "TESTRUN_TIME_DOC": "2,1"}),
        Row("bad threads variable", ["alpha"], 101, "",
            main_thread_failure("TESTRUN_THREADS is `0`, should be a positive integer."),
            env={"TESTRUN_THREADS": "0"}),
        Row("threads variable unread with --test-threads", ["--test-threads", "1", "alpha"], 0,
            one_test_run("alpha_passes"), env={"TESTRUN_THREADS": "0"}),
        Row("shuffle variable with -Z shuffles", ["-Zunstable-options"], 0,
            re.compile(r"\nrunning 3 tests \(shuffle seed: \d+\)\n.*", re.S),
            env={**UNSTABLE, "TESTRUN_SHUFFLE": "1", "TESTRUN_THREADS": "1"}),
        Row("shuffle variable unread without -Z", [], 0,
            re.compile(r"\nrunning 3 tests\ntest alpha_passes .*", re.S),
            env={"TESTRUN_SHUFFLE": "1", "TESTRUN_THREADS": "1"}),
        Row("ensure-time within an overridden limit", ["-Zunstable-options", "--ensure-time",
                                                       "alpha"], 0,
            re.compile(r"\nrunning 1 test\ntest alpha_passes \.\.\. ok <\d+\.\d{3}s>\n\n"
                       r"test result: ok\. 1 passed; .*", re.S),
            env={**UNSTABLE, "TESTRUN_TIME_UNIT": "60000,600000"}),
        Row("ensure-time past a zero limit", ["-Zunstable-options", "--ensure-time", "alpha"], 101,
            re.compile(r"\nrunning 1 test\ntest alpha_passes \.\.\. FAILED \(time limit exceeded\) "
                       r"<\d+\.\d{3}s>\n\nfailures \(time limit exceeded\):\n\n"
                       r"failures \(time limit exceeded\):\n    alpha_passes\n\n"
                       r"test result: FAILED\. 0 passed; 1 failed; .*", re.S),
            env={**UNSTABLE, "TESTRUN_TIME_UNIT": "0,0"}),
        Row("help that cannot be written", ["--help"], 101, "",
            main_thread_failure(re.compile("failed printing to stdout: "
                                           + os_error_plain("disk full").pattern)),
            stdout_path="/dev/full"),
    ]


def environment(extra):
    env = {os.fsencode(k): os.fsencode(v) for k, v in os.environ.items()
           if not k.startswith("TESTRUN_")}
    for key, value in extra.items():
        env[os.fsencode(key)] = value if isinstance(value, bytes) else os.fsencode(value)
    return env


def run(program, args, env, stdout_path=None):
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
    try:
        done = subprocess.run(LAUNCHER + [program] + args, env=env, stdout=stdout, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
    finally:
        if stdout_path:
            stdout.close()
    out = done.stdout.decode("utf-8", "replace") if done.stdout is not None else ""
    return done.returncode, out, done.stderr.decode("utf-8", "replace")


def mismatch(what, expected, actual):
    if isinstance(expected, re.Pattern):
        if expected.fullmatch(actual):
            return None
        return f"{what} does not match {expected.pattern!r}:\n{actual!r}"
    if expected == actual:
        return None
    return f"{what} differs:\n  expected {expected!r}\n  actual   {actual!r}"


def check_row(program, row):
    status, out, err = run(program, row.args, environment(row.env), row.stdout_path)
    problems = [] if status == row.status else [f"exit status {status}, expected {row.status}"]
    problems += [p for p in (mismatch("standard output", row.stdout, out),
                             mismatch("standard error", row.stderr, err)) if p]
    return problems


def check_program_path_as_typed(program):
    """The usage line shows the program path exactly as it was typed, and -h equals --help."""
    directory, name = os.path.split(program)
    typed = "./" + name
    outputs = []
    for flag in ("--help", "-h"):
        done = subprocess.run(LAUNCHER + [typed, flag], cwd=directory, env=environment({}),
                              capture_output=True, timeout=60)
        outputs.append(done.stdout.decode())
        if done.returncode != 0 or done.stderr:
            return [f"{flag}: status {done.returncode}, stderr {done.stderr!r}"]
    problems = []
    if not outputs[0].startswith("Usage: " + typed + USAGE_TAIL):
        problems.append(f"usage line: {outputs[0][:80]!r}")
    if outputs[0] != outputs[1]:
        problems.append("-h and --help print different texts")
    if "--nocapture" in outputs[0]:
        problems.append("the hidden --nocapture is shown")
    return problems


def check_log_file(path):
    text = Path(path).read_text()
    expected = "test alpha_passes\n"
    return [] if text == expected else [f"log file holds {text!r}, expected {expected!r}"]


def main():
    args = sys.argv[1:]
    if args[:1] == ["--run-with"]:
        LAUNCHER.append(os.path.abspath(args[1]))
        args = args[2:]
    program = os.path.abspath(args[0])
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="cli_end_to_end_") as scratch:
        scratch = Path(scratch)
        checks = [(row.name, lambda row=row: check_row(program, row)) for row in rows(scratch)]
        checks.append(("log file after the listing", lambda: check_log_file(scratch / "list.log")))
        # Wine hands a program the full Windows path it started, not the path as typed.
        if not on_windows():
            checks.append(("program path as typed",
                           lambda: check_program_path_as_typed(program)))
        for name, check in checks:
            problems = check()
            if problems:
                failed += 1
                print(f"FAILED {name}")
                for problem in problems:
                    print("    " + problem.replace("\n", "\n    "))
            else:
                passed += 1
                print(f"ok     {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
