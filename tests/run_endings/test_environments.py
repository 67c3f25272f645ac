#!/usr/bin/env python3
"""The program's environments (TR_ENVIRONMENT) seen from outside: set up before the first test
in registration order, torn down after the report in the reverse order, left alone when nothing
runs, and a failure in either ending the program with 101.

    test_environments.py [--run-with LAUNCHER] PROGRAM [unittest arguments]
"""

import os
import re
import subprocess
import sys
import unittest

LAUNCHER = []
if sys.argv[1:2] == ["--run-with"]:
    LAUNCHER.append(os.path.abspath(sys.argv[2]))
    del sys.argv[1:3]
PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

SET_UP = ("environment: first made\nenvironment: first set_up\nenvironment: second set_up\n")
TORN_DOWN = ("environment: second destroyed\nenvironment: first tear_down\n"
             "environment: first destroyed\n")


def run(*options, failing=None, merged=False):
    """Status, standard output and standard error (in standard output when merged)."""
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("TESTRUN_", "ENVIRONMENT_FIXTURE_"))}
    if failing:
        environment["ENVIRONMENT_FIXTURE_FAIL"] = failing
    done = subprocess.run(LAUNCHER + [PROGRAM, "--test-threads", "1", *options],
                          stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          env=environment, timeout=120)
    text = re.sub(r"finished in \d+\.\d\ds", "finished in T", done.stdout.decode(errors="replace"))
    return done.returncode, text.replace("\r\n", "\n"), \
        (done.stderr or b"").decode(errors="replace").replace("\r\n", "\n")


def failure_report(message):
    return re.compile(r"thread '[^']*' \(\d+\) panicked at \S*environment_fixture\.cpp:\d+:\d+:\n"
                      + re.escape(message) + "\n")


class Environments(unittest.TestCase):
    def test_set_up_before_the_first_test_and_torn_down_after_the_report(self):
        status, output, _ = run(merged=True)
        self.assertEqual(status, 0, output)
        self.assertEqual(output, SET_UP + "\nrunning 2 tests\ntest passes ... ok\n"
                         "test sees_both_set_up ... ok\n\ntest result: ok. 2 passed; 0 failed; "
                         "0 ignored; 0 measured; 0 filtered out; finished in T\n\n" + TORN_DOWN)

    def test_nothing_is_set_up_when_no_test_runs(self):
        for options in (("--list",), ("--help",), ("no_such_test",),
                        ("passes", "--skip", "passes")):
            with self.subTest(options=options):
                status, _, stderr = run(*options)
                self.assertEqual((status, stderr), (0, ""))

    def test_a_failed_set_up_runs_no_test_and_fails_the_program(self):
        status, stdout, stderr = run(failing="second.set_up")
        self.assertEqual((status, stdout), (101, ""))
        self.assertTrue(stderr.startswith(SET_UP), stderr)
        self.assertRegex(stderr, failure_report("second set_up fails"))
        # The one set up before it is torn down; the failed one is only destroyed.
        self.assertTrue(stderr.endswith(TORN_DOWN), stderr)

    def test_a_failed_first_set_up_leaves_nothing_to_tear_down(self):
        status, stdout, stderr = run(failing="first.set_up")
        self.assertEqual((status, stdout), (101, ""))
        self.assertRegex(stderr, failure_report("first set_up fails"))
        self.assertTrue(stderr.endswith("environment: first destroyed\n"), stderr)
        self.assertNotIn("second", stderr)

    def test_a_failed_tear_down_fails_a_passing_run_after_its_report(self):
        status, stdout, stderr = run(failing="first.tear_down")
        self.assertEqual(status, 101, stderr)
        self.assertIn("\ntest result: ok. 2 passed; 0 failed;", stdout)
        self.assertRegex(stderr, failure_report("first tear_down fails"))
        # The failure in the first's tear-down comes after the second's, and ends in its
        # destruction all the same.
        self.assertIn(TORN_DOWN.replace("environment: first destroyed\n", ""), stderr)
        self.assertTrue(stderr.endswith("environment: first destroyed\n"), stderr)

if __name__ == "__main__":
    unittest.main(verbosity=2)
