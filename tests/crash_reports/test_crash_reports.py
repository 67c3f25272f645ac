#!/usr/bin/env python3
"""What a run reports when a test crashes, seen from outside the process.

    test_crash_reports.py CRASH_FIXTURE JUNIT_XSD [unittest arguments]

Each report format runs on one thread and on four, each time with another way of crashing: the
crashed test is named on standard error with its signal and its captured output, the report
shows it as failed and is closed (every JSON line parses and the closing record comes last; the
JUnit document validates and holds the crash as an error), and the process ends by the signal.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

FIXTURE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SCHEMA = sys.argv.pop(1) if len(sys.argv) > 1 else None
SANITIZED = os.environ.get("CRASH_FIXTURE_SANITIZED") == "1"

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "engine"))
import shard_report  # noqa: E402

SOURCE_LINES = Path(__file__).resolve().with_name("crash_fixture.cpp").read_text().splitlines()
REGISTERED = sum(1 for line in SOURCE_LINES if line.startswith("TR_TEST("))

PASSING = ["alpha_passes", "beta_passes"]
SLOW = "zeta_runs_until_the_end"
CRASHES = {
    "crash_by_null_write": signal.SIGSEGV,
    "crash_by_bus_signal": signal.SIGBUS,
    "crash_by_division": signal.SIGFPE,
    "crash_by_trap": signal.SIGILL,
    "crash_by_abort": signal.SIGABRT,
    "crash_by_assert": signal.SIGABRT,
}
FORMATS = ("pretty", "terse", "json", "junit")
ENGINE_VARS = ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE",
               "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX")


def cause(sig):
    return f"{sig.name} (signal {int(sig)})"


def message(test, sig, thread=None):
    return f"crashed: {cause(sig)} on thread '{thread or test}'"


def command(tests, threads, report_format, extra=()):
    args = [FIXTURE, "--include-ignored", "--exact", *tests, "--test-threads", str(threads),
            *extra]
    if report_format != "pretty":
        args += ["-Zunstable-options", "--format", report_format]
    return args


def environment(extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TESTRUN_") and k not in ENGINE_VARS}
    env["TESTRUN_UNSTABLE"] = "1"
    env.update(extra or {})
    return env


def run(tests, threads=1, report_format="pretty", env=None, extra=()):
    return subprocess.run(command(tests, threads, report_format, extra), capture_output=True,
                          env=environment(env), timeout=120, text=True, errors="replace")


class CrashReports(unittest.TestCase):
    def check_story(self, stderr, test, sig, threads, thread=None):
        """The crash on standard error: headline, tests still running, captured output."""
        thread = thread or test
        self.assertRegex(stderr, rf"\ntest {test} crashed: {re.escape(cause(sig))} on thread "
                         rf"'{re.escape(thread)}' \(\d+\)\n")
        self.assertIn(f"---- {test} stdout ----\n{test} is about to crash\n\n", stderr)
        still_running = rf"test {SLOW} was still running on thread '{SLOW}' \(\d+\)\n"
        if threads > 1:
            self.assertRegex(stderr, still_running)
        else:
            self.assertNotRegex(stderr, still_running)

    def check_console(self, stdout, test, sig, report_format, selected=4):
        line = f"test {test} ... FAILED (crashed)\n" if report_format == "pretty" \
            else f"{test} --- FAILED\n"
        self.assertIn(line, stdout)
        self.assertIn(f"---- {test} stdout ----\n{test} is about to crash\n"
                      f"note: {message(test, sig)}\n", stdout)
        self.assertRegex(stdout, rf"\ntest result: FAILED\. 2 passed; 1 failed; 0 ignored; "
                         rf"0 measured; {REGISTERED - selected} filtered out; finished in "
                         r"\d+\.\d\ds\n\n$")

    def check_json(self, stdout, test, sig, thread=None):
        records = [json.loads(line) for line in stdout.splitlines()]
        results = {r["name"]: r for r in records if r["type"] == "test" and r["event"] != "started"}
        self.assertEqual(results[test], {"type": "test", "name": test, "event": "failed",
                                         "stdout": f"{test} is about to crash\n",
                                         "message": message(test, sig, thread)})
        for name in PASSING:
            self.assertEqual(results[name]["event"], "ok")
        self.assertEqual(records[-1], {**records[-1], "type": "suite", "event": "failed",
                                       "passed": 2, "failed": 1})
        self.assertIn("exec_time", records[-1])

    def check_junit(self, document, test, sig, path=None):
        with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
            path = path or Path(scratch) / "report.xml"
            if not path.exists():
                path.write_text(document)
            self.assertIsNone(shard_report.schema_problems(path, SCHEMA))
        self.assertIn('errors="1" failures="0" tests="4" skipped="0"', document)
        self.assertIn(f'<testcase classname="root" name="{test}" time="0"><error message="'
                      f'{message(test, sig)}" type="crash"/><system-out><![CDATA[{test} is about '
                      f"to crash]]>&#xA;<![CDATA[]]></system-out></testcase>", document)
        self.assertEqual(sorted(name for _, name in shard_report.testcase_names(document)),
                         sorted(PASSING + [test]))

    def test_every_format_reports_the_crash_and_ends_by_its_signal(self):
        crashes = list(CRASHES.items())
        combinations = [(f, t) for f in FORMATS for t in (1, 4)]
        for index, (report_format, threads) in enumerate(combinations):
            test, sig = crashes[index % len(crashes)]
            with self.subTest(format=report_format, threads=threads, crash=test):
                done = run(PASSING + [test, SLOW], threads, report_format)
                self.assertEqual(done.returncode, -sig, done.stderr)
                self.check_story(done.stderr, test, sig, threads)
                if report_format == "json":
                    self.check_json(done.stdout, test, sig)
                elif report_format == "junit":
                    self.check_junit(done.stdout, test, sig)
                else:
                    self.check_console(done.stdout, test, sig, report_format)

    def test_junit_file_of_an_engine_is_written_and_the_marker_stays(self):
        with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
            xml, marker = Path(scratch) / "test.xml", Path(scratch) / "premature"
            done = run(PASSING + ["crash_by_abort", SLOW], 4, "terse",
                       env={"XML_OUTPUT_FILE": str(xml), "TEST_PREMATURE_EXIT_FILE": str(marker)})
            self.assertEqual(done.returncode, -signal.SIGABRT, done.stderr)
            self.check_console(done.stdout, "crash_by_abort", signal.SIGABRT, "terse")
            self.check_junit(xml.read_text(), "crash_by_abort", signal.SIGABRT, path=xml)
            self.assertTrue(marker.exists(), "a crash is no clean end: the marker must stay")

    def test_crash_on_a_thread_the_test_started(self):
        # Through the runner's threads on four threads; without them, only while it runs alone.
        for test, threads, thread in (("crash_on_a_helper_thread", 4, "helper"),
                                      ("crash_on_a_foreign_thread", 1, "<unnamed>")):
            with self.subTest(test=test):
                done = run(PASSING + [test, SLOW], threads, "json")
                self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr)
                self.check_story(done.stderr, test, signal.SIGSEGV, threads, thread)
                self.check_json(done.stdout, test, signal.SIGSEGV, thread)

    @unittest.skipIf(SANITIZED, "sanitizers handle stack overflows themselves")
    def test_stack_overflow_keeps_its_report_first(self):
        done = run(PASSING + ["crash_by_overflow"], 1, "pretty")
        self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr)
        self.assertRegex(done.stderr, r"^\nthread 'crash_by_overflow' \(\d+\) has overflowed its "
                         r"stack\n\ntest crash_by_overflow crashed: SIGSEGV \(signal 11\)")
        self.check_console(done.stdout, "crash_by_overflow", signal.SIGSEGV, "pretty", selected=3)

    def test_crash_of_the_runner_itself_names_its_thread_and_the_running_tests(self):
        done = run(PASSING + ["crash_the_main_thread"], 1, "json")
        self.assertEqual(done.returncode, -signal.SIGBUS, done.stderr)
        self.assertRegex(done.stderr, r"^\nthread 'main' \(\d+\) crashed: SIGBUS \(signal 7\)\n"
                         r"test crash_the_main_thread was still running on thread "
                         r"'crash_the_main_thread' \(\d+\)\n$")
        # No test to put it on: the reports stay as they were.
        self.assertNotIn('"type": "suite", "event": "failed"', done.stdout)

    def test_crash_while_the_report_is_locked_ends_in_bounded_time(self):
        # The run loop blocks writing a large record to a standard output nobody reads, with
        # the report lock held; the watcher gives up on the lock and the process still ends.
        reader, writer = os.pipe()
        try:
            with tempfile.TemporaryFile() as stderr:
                process = subprocess.Popen(
                    command(["floods_the_report", "crash_by_null_write"], 4, "json",
                            ["--show-output"]),
                    stdout=writer, stderr=stderr, env=environment())
                os.close(writer)
                writer = None
                # A hang would end this wait: the bounded waits add up to a few seconds.
                returncode = process.wait(timeout=60)
                stderr.seek(0)
                story = stderr.read().decode(errors="replace")
        finally:
            if writer is not None:
                os.close(writer)
            os.close(reader)
        self.assertEqual(returncode, -signal.SIGSEGV, story)
        self.assertRegex(story, r"\ntest crash_by_null_write crashed: SIGSEGV \(signal 11\)")
        self.assertRegex(story, r"note: the (reports could not be closed|runner did not finish)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
