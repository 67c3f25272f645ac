#!/usr/bin/env python3
"""A failed allocation inside a test, in a program that links the runner as any test program does
(bad_alloc_fixture.cpp): the test can catch the std::bad_alloc; one that lets it escape fails with
the report of any escaping exception, the other tests run on and the run ends with 101.

    test_bad_alloc.py FIXTURE
"""

import os
import re
import subprocess
import sys
import unittest

FIXTURE = sys.argv.pop(1) if len(sys.argv) > 1 else None
# The sanitizers' operator new ends the process where an allocation fails, never throwing.
SANITIZED = os.environ.get("BAD_ALLOC_FIXTURE_SANITIZED") == "1"
# How each report format writes a line break of a test's output.
LINE_BREAKS = {"pretty": "\n", "terse": "\n", "json": "\\n", "junit": "]]>&#xA;<![CDATA["}


def run(*args):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    environment["TESTRUN_UNSTABLE"] = "1"
    return subprocess.run([FIXTURE, "--color", "never", *args], capture_output=True,
                          env=environment, timeout=60)


def escaping_test_report(name, message, report_format):
    """The report of one escaping test run alone, with what differs between two such tests (the
    name, the message, the test's source line and the thread id) put as placeholders."""
    done = run("-Zunstable-options", "--format", report_format, "--exact", name)
    text = done.stdout.decode()
    text = re.sub(r"(bad_alloc_fixture\.cpp):\d+:\d+:", r"\1:LINE:COLUMN:", text)
    text = re.sub(r"\(\d+\) panicked", "(ID) panicked", text)
    text = re.sub(r"\d+\.\d+s\b|\"exec_time\": [0-9.]+", "TIME", text)
    return done.returncode, text.replace(name, "NAME").replace(message, "MESSAGE")


@unittest.skipIf(SANITIZED, "sanitizers end the process where an allocation fails")
class BadAlloc(unittest.TestCase):
    def test_escaping_bad_alloc_is_reported_as_any_escaping_exception(self):
        for report_format, line_break in LINE_BREAKS.items():
            with self.subTest(format=report_format):
                status, bad_alloc = escaping_test_report("bad_alloc_escaping_the_test",
                                                         "std::bad_alloc", report_format)
                self.assertEqual(status, 101)
                self.assertEqual(bad_alloc, escaping_test_report("runtime_error_escaping_the_test",
                                                                 "escaped", report_format)[1])
                # The failure report itself, with the exception's what() as its message.
                self.assertIn("thread 'NAME' (ID) panicked at tests/allocation/bad_alloc_fixture.cpp:"
                              "LINE:COLUMN:" + line_break + "MESSAGE" + line_break, bad_alloc)

    def test_run_goes_on_after_the_escape_and_ends_with_101(self):
        done = run("--test-threads", "1")
        self.assertEqual(done.returncode, 101, done.stderr.decode())
        stdout = done.stdout.decode()
        self.assertRegex(stdout, r"^\nrunning 4 tests\n"
                         r"test bad_alloc_caught_inside_the_test \.\.\. ok\n"
                         r"test bad_alloc_escaping_the_test \.\.\. FAILED\n"
                         r"test later_test_allocates_as_usual \.\.\. ok\n"
                         r"test runtime_error_escaping_the_test \.\.\. FAILED\n")
        self.assertRegex(stdout, r"\n---- bad_alloc_escaping_the_test stdout ----\n\n"
                         r"thread 'bad_alloc_escaping_the_test' \(\d+\) panicked at "
                         r"tests/allocation/bad_alloc_fixture.cpp:\d+:\d+:\nstd::bad_alloc\n")
        self.assertIn("test result: FAILED. 2 passed; 2 failed;", stdout)
        self.assertEqual(done.stderr.decode(), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
