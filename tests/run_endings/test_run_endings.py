#!/usr/bin/env python3
"""A test that calls exit, or one past --test-timeout, fails and ends the run with 101, with
every report closed: on POSIX systems and on Windows (under Wine) alike.

    test_run_endings.py [--run-with LAUNCHER] PROGRAM [unittest arguments]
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
