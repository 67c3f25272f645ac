#!/usr/bin/env python3
"""Checks how failures end the process: texts on the standard streams and exit statuses."""

import os
import re
import signal
import subprocess
import sys
import unittest

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SANITIZED = os.environ.get("FAILURE_PROBE_SANITIZED") == "1"
HINT = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n"


def run(mode, **env):
    environment = {k: v for k, v in os.environ.items() if k != "TESTRUN_BACKTRACE"}
    environment.update(env)
    return subprocess.run([PROBE, mode], capture_output=True, env=environment, timeout=60)


class FailureEndings(unittest.TestCase):
    def test_main_thread_failure_exits_101_after_its_report(self):
        done = run("main-failure")
        self.assertEqual(done.returncode, 101)
        self.assertRegex(
            done.stderr.decode(),
            r"^\nthread 'main' \(\d+\) panicked at tests/failure_endings/failure_probe.cpp:\d+:\d+:\n"
            r"assertion `left == right` failed: on the main thread\n  left: 1\n right: 2\n"
            + re.escape(HINT) + "$")

    @unittest.skipIf(SANITIZED, "sanitizers handle fatal signals themselves")
    def test_stack_overflow_of_the_main_thread(self):
        done = run("overflow-main")
        self.assertEqual(done.returncode, -signal.SIGSEGV)
        self.assertRegex(done.stderr.decode(), r"^\nthread 'main' \(\d+\) has overflowed its stack\n$")

    @unittest.skipIf(SANITIZED, "sanitizers handle fatal signals themselves")
    def test_stack_overflow_of_a_named_thread(self):
        done = run("overflow-thread")
        self.assertEqual(done.returncode, -signal.SIGSEGV)
        self.assertRegex(done.stderr.decode(), r"^\nthread 'deep_recursion' \(\d+\) has overflowed its stack\n$")

    def test_failure_while_unwinding_shows_output_then_report_then_aborts(self):
        done = run("non-unwinding")
        self.assertEqual(done.returncode, -signal.SIGABRT)
        stdout, stderr = done.stdout.decode(), done.stderr.decode()
        # The capture, with the first failure's report, comes out on standard output first.
        self.assertRegex(stdout, r"^printed by the test\n\nthread 'main' \(\d+\) panicked at [^\n]+:\nfirst failure\n")
        self.assertRegex(
            stderr,
            r"^\nthread 'main' \(\d+\) panicked at [^\n]+:\nsecond failure while unwinding\n"
            r"(.|\n)*thread caused non-unwinding panic. aborting.\n$")

    def test_failure_through_a_noexcept_boundary_aborts(self):
        done = run("noexcept-boundary")
        self.assertEqual(done.returncode, -signal.SIGABRT)
        self.assertRegex(done.stdout.decode(), r"^printed by the test\n\nthread 'main' \(\d+\) panicked at "
                         r"[^\n]+:\nfailure inside a noexcept function\n")
        self.assertEqual(done.stderr.decode(), "thread caused non-unwinding panic. aborting.\n")

    def test_failure_inside_the_reporter_writes_the_short_form(self):
        done = run("reporter-failure")
        self.assertEqual(done.returncode, -signal.SIGABRT)
        self.assertRegex(done.stderr.decode(),
                         r"^panicked at tests/failure_endings/failure_probe.cpp:\d+:\d+:\ninside the reporter\n"
                         r"thread panicked while processing panic. aborting.\n$")

    def test_backtrace_hint_is_written_once_per_process(self):
        done = run("two-threads-fail")
        stderr = done.stderr.decode()
        self.assertEqual(done.returncode, 0)
        self.assertIn("thread 'first'", stderr)
        self.assertIn("thread 'second'", stderr)
        self.assertEqual(stderr.count(HINT), 1)
        self.assertLess(stderr.index(HINT), stderr.index("thread 'second'"))

    def test_short_backtrace_lists_frames_of_the_failing_code(self):
        for value, note in (("1", True), ("full", False)):
            stderr = run("short-backtrace", TESTRUN_BACKTRACE=value).stderr.decode()
            self.assertIn("with frames\nstack backtrace:\n", stderr)
            self.assertRegex(stderr, r"\n +\d+: [^\n]+\n +at [^\n]+failure_probe.cpp:\d+")
            self.assertEqual("details are omitted" in stderr, note)
            self.assertNotIn(HINT, stderr)

    @unittest.skipIf(SANITIZED, "sanitizers report allocation failures themselves")
    def test_memory_exhaustion_reports_the_size_and_aborts(self):
        done = run("out-of-memory")
        self.assertEqual(done.returncode, -signal.SIGABRT)
        self.assertEqual(done.stderr.decode(), "memory allocation of 4611686018427387904 bytes failed\n" + HINT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
