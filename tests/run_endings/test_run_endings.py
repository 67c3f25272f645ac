#!/usr/bin/env python3
"""A test that calls exit, or one past --test-timeout, fails and ends the run with 101, with
every report closed: on POSIX systems and on Windows (under Wine) alike. With a second program,
the ends of a run with environments (TR_ENVIRONMENT) too: set up before the first test in
registration order, torn down after the report in the reverse order, left alone when nothing
runs, and a failure in either ending the program with 101.

    test_run_endings.py [--run-with LAUNCHER] [--environments PROGRAM] PROGRAM
                        [unittest arguments]
"""

import json
import os
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

LAUNCHER = []
if sys.argv[1:2] == ["--run-with"]:
    LAUNCHER.append(os.path.abspath(sys.argv[2]))
    del sys.argv[1:3]
ENVIRONMENTS = None
if sys.argv[1:2] == ["--environments"]:
    ENVIRONMENTS = os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
# The C runtime on Windows does not tell an exit handler the status.
EXIT_CALL = "exit" if LAUNCHER else "exit(3)"


def run(tests, *options, env=None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    environment.update({"TESTRUN_UNSTABLE": "1", **(env or {})})
    done = subprocess.run(LAUNCHER + [PROGRAM, "--include-ignored", "--exact", *tests,
                                      "--test-threads", "1", *options],
                          capture_output=True, env=environment, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


class RunEndings(unittest.TestCase):
    def test_exit_in_a_test_fails_it_and_closes_the_json_stream(self):
        status, stdout, stderr = run(["alpha_passes", "exits_with_three"], "-Zunstable-options",
                                     "--format", "json")
        self.assertEqual(status, 101, stderr)
        message = f"ended the process with {EXIT_CALL} on thread 'exits_with_three'"
        self.assertRegex(stderr, rf"^\ntest exits_with_three {re.escape(message)} \(\d+\)\n")
        records = [json.loads(line) for line in stdout.splitlines()]
        self.assertIn({"type": "test", "name": "exits_with_three", "event": "failed",
                       "stdout": "leaving\n", "message": message}, records)
        self.assertEqual(records[-1], {**records[-1], "type": "suite", "event": "failed",
                                       "passed": 1, "failed": 1})

    def test_a_test_past_its_limit_fails_and_closes_the_junit_document(self):
        status, stdout, stderr = run(["alpha_passes", "never_ends"], "-Zunstable-options",
                                     "--format", "junit", env={"TESTRUN_TEST_TIMEOUT": "0.5"})
        self.assertEqual(status, 101, stderr)
        self.assertRegex(stderr, r"^\ntest never_ends timed out: still running after 0\.5 s on "
                         r"thread 'never_ends' \(\d+\)\n")
        suite = ElementTree.fromstring(stdout).find("testsuite")
        self.assertEqual((suite.get("errors"), suite.get("failures"), suite.get("tests")),
                         ("1", "0", "2"))
        error = suite.find("testcase[@name='never_ends']/error")
        self.assertEqual((error.get("type"), error.get("message")),
                         ("timeout", "timed out: still running after 0.5 s on thread "
                                     "'never_ends'"))

    def test_the_console_report_names_the_ending(self):
        for tests, options, word in ((["exits_with_three"], (), "ended the process"),
                                     (["never_ends"], ("--test-timeout", "0.2"), "timed out")):
            with self.subTest(word=word):
                status, stdout, stderr = run(tests, *options)
                self.assertEqual(status, 101, stderr)
                self.assertIn(f"test {tests[0]} ... FAILED ({word})\n", stdout)
                self.assertRegex(stdout, r"\ntest result: FAILED\. 0 passed; 1 failed; ")


SET_UP = ("environment: first made\nenvironment: first set_up\nenvironment: second set_up\n")
TORN_DOWN = ("environment: second destroyed\nenvironment: first tear_down\n"
             "environment: first destroyed\n")


def run_environments(*options, failing=None, merged=False):
    """Status, standard output and standard error (in standard output when merged)."""
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("TESTRUN_", "ENVIRONMENT_FIXTURE_"))}
    if failing:
        environment["ENVIRONMENT_FIXTURE_FAIL"] = failing
    done = subprocess.run(LAUNCHER + [ENVIRONMENTS, "--test-threads", "1", *options],
                          stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          env=environment, timeout=120)
    text = re.sub(r"finished in \d+\.\d\ds", "finished in T", done.stdout.decode(errors="replace"))
    return done.returncode, text.replace("\r\n", "\n"), \
        (done.stderr or b"").decode(errors="replace").replace("\r\n", "\n")


def failure_report(message):
    return re.compile(r"thread '[^']*' \(\d+\) panicked at \S*environment_fixture\.cpp:\d+:\d+:\n"
                      + re.escape(message) + "\n")


@unittest.skipUnless(ENVIRONMENTS, "no --environments program")
class Environments(unittest.TestCase):
    def test_set_up_before_the_first_test_and_torn_down_after_the_report(self):
        status, output, _ = run_environments(merged=True)
        self.assertEqual(status, 0, output)
        self.assertEqual(output, SET_UP + "\nrunning 2 tests\ntest passes ... ok\n"
                         "test sees_both_set_up ... ok\n\ntest result: ok. 2 passed; 0 failed; "
                         "0 ignored; 0 measured; 0 filtered out; finished in T\n\n" + TORN_DOWN)

    def test_nothing_is_set_up_when_no_test_runs(self):
        for options in (("--list",), ("--help",), ("no_such_test",),
                        ("passes", "--skip", "passes")):
            with self.subTest(options=options):
                status, _, stderr = run_environments(*options)
                self.assertEqual((status, stderr), (0, ""))

    def test_a_failed_set_up_runs_no_test_and_fails_the_program(self):
        status, stdout, stderr = run_environments(failing="second.set_up")
        self.assertEqual((status, stdout), (101, ""))
        self.assertTrue(stderr.startswith(SET_UP), stderr)
        self.assertRegex(stderr, failure_report("second set_up fails"))
        # The one set up before it is torn down; the failed one is only destroyed.
        self.assertTrue(stderr.endswith(TORN_DOWN), stderr)

    def test_a_failed_first_set_up_leaves_nothing_to_tear_down(self):
        status, stdout, stderr = run_environments(failing="first.set_up")
        self.assertEqual((status, stdout), (101, ""))
        self.assertRegex(stderr, failure_report("first set_up fails"))
        self.assertTrue(stderr.endswith("environment: first destroyed\n"), stderr)
        self.assertNotIn("second", stderr)

    def test_a_failed_tear_down_fails_a_passing_run_after_its_report(self):
        status, stdout, stderr = run_environments(failing="first.tear_down")
        self.assertEqual(status, 101, stderr)
        self.assertIn("\ntest result: ok. 2 passed; 0 failed;", stdout)
        self.assertRegex(stderr, failure_report("first tear_down fails"))
        # The failure in the first's tear-down comes after the second's, and ends in its
        # destruction all the same.
        self.assertIn(TORN_DOWN.replace("environment: first destroyed\n", ""), stderr)
        self.assertTrue(stderr.endswith("environment: first destroyed\n"), stderr)

if __name__ == "__main__":
    unittest.main(verbosity=2)
