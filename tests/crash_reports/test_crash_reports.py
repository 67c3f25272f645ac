#!/usr/bin/env python3
"""What a run reports when a test crashes, ends the process or runs past its time limit, seen
from outside the process.

    test_crash_reports.py CRASH_FIXTURE JUNIT_XSD [unittest arguments]

Each report format runs on one thread and on four, each time with another way of crashing: the
crashed test is named on standard error with its signal and its captured output, the report
shows it as failed and is closed (every JSON line parses and the closing record comes last; the
JUnit document validates and holds the crash as an error), and the process ends by the signal.
A test that calls exit or quick_exit, or one past --test-timeout, is reported the same way and
the process ends with 101.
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
EXITS = {
    "exit_in_the_test": "exit(0)",
    "exit_on_a_foreign_thread": "exit(3)",
    "quick_exit_in_the_test": "quick_exit(-2)",
}
FORMATS = ("pretty", "terse", "json", "junit")
ENGINE_VARS = ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE",
               "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX")


def cause(sig):
    return f"{sig.name} (signal {int(sig)})"


def message(test, sig, thread=None):
    return f"crashed: {cause(sig)} on thread '{thread or test}'"


def xml_attribute(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def exit_message(test, thread=None):
    return f"ended the process with {EXITS[test]} on thread '{thread or test}'"


def time_limit_message(test, limit):
    return f"timed out: still running after {limit} s on thread '{test}'"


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
    def check_story(self, stderr, test, what, threads, thread=None):
        """The ending on standard error: headline, tests still running, captured output."""
        thread = thread or test
        self.assertRegex(stderr, rf"\ntest {test} {re.escape(what)} on thread "
                         rf"'{re.escape(thread)}' \(\d+\)\n")
        self.assertIn(f"---- {test} stdout ----\n{test} is about to crash\n\n", stderr)
        still_running = rf"test {SLOW} was still running on thread '{SLOW}' \(\d+\)\n"
        if threads > 1:
            self.assertRegex(stderr, still_running)
        else:
            self.assertNotRegex(stderr, still_running)

    def check_console(self, stdout, test, note, report_format, selected=4, word="crashed"):
        line = f"test {test} ... FAILED ({word})\n" if report_format == "pretty" \
            else f"{test} --- FAILED\n"
        self.assertIn(line, stdout)
        self.assertIn(f"---- {test} stdout ----\n{test} is about to crash\n"
                      f"note: {note}\n", stdout)
        self.assertRegex(stdout, rf"\ntest result: FAILED\. 2 passed; 1 failed; 0 ignored; "
                         rf"0 measured; {REGISTERED - selected} filtered out; finished in "
                         r"\d+\.\d\ds\n\n$")

    def check_json(self, stdout, test, note):
        records = [json.loads(line) for line in stdout.splitlines()]
        results = {r["name"]: r for r in records if r["type"] == "test" and r["event"] != "started"}
        self.assertEqual(results[test], {"type": "test", "name": test, "event": "failed",
                                         "stdout": f"{test} is about to crash\n",
                                         "message": note})
        for name in PASSING:
            self.assertEqual(results[name]["event"], "ok")
        self.assertEqual(records[-1], {**records[-1], "type": "suite", "event": "failed",
                                       "passed": 2, "failed": 1})
        self.assertIn("exec_time", records[-1])

    def check_junit(self, document, test, note, path=None, error_type="crash"):
        with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
            path = path or Path(scratch) / "report.xml"
            if not path.exists():
                path.write_text(document)
            self.assertIsNone(shard_report.schema_problems(path, SCHEMA))
        self.assertIn('errors="1" failures="0" tests="4" skipped="0"', document)
        self.assertIn(f'<testcase classname="root" name="{test}" time="0"><error message="'
                      f'{xml_attribute(note)}" type="{error_type}"/><system-out><![CDATA[{test} is about '
                      f"to crash]]>&#xA;<![CDATA[]]></system-out></testcase>", document)
        self.assertEqual(sorted(name for _, name in shard_report.testcase_names(document)),
                         sorted(PASSING + [test]))

    def check_reports(self, done, test, note, report_format, word, error_type):
        """The report of each format, closed with `test` failed for `note`."""
        if report_format == "json":
            self.check_json(done.stdout, test, note)
        elif report_format == "junit":
            self.check_junit(done.stdout, test, note, error_type=error_type)
        else:
            self.check_console(done.stdout, test, note, report_format, word=word)

    def test_every_format_reports_the_crash_and_ends_by_its_signal(self):
        crashes = list(CRASHES.items())
        combinations = [(f, t) for f in FORMATS for t in (1, 4)]
        for index, (report_format, threads) in enumerate(combinations):
            test, sig = crashes[index % len(crashes)]
            with self.subTest(format=report_format, threads=threads, crash=test):
                done = run(PASSING + [test, SLOW], threads, report_format)
                self.assertEqual(done.returncode, -sig, done.stderr)
                self.check_story(done.stderr, test, f"crashed: {cause(sig)}", threads)
                self.check_reports(done, test, message(test, sig), report_format, "crashed",
                                   "crash")

    def test_junit_file_of_an_engine_is_written_and_the_marker_stays(self):
        with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
            xml, marker = Path(scratch) / "test.xml", Path(scratch) / "premature"
            done = run(PASSING + ["crash_by_abort", SLOW], 4, "terse",
                       env={"XML_OUTPUT_FILE": str(xml), "TEST_PREMATURE_EXIT_FILE": str(marker)})
            self.assertEqual(done.returncode, -signal.SIGABRT, done.stderr)
            note = message("crash_by_abort", signal.SIGABRT)
            self.check_console(done.stdout, "crash_by_abort", note, "terse")
            self.check_junit(xml.read_text(), "crash_by_abort", note, path=xml)
            self.assertTrue(marker.exists(), "a crash is no clean end: the marker must stay")

    def test_crash_on_a_thread_the_test_started(self):
        # Through the runner's threads on four threads; without them, only while it runs alone.
        for test, threads, thread in (("crash_on_a_helper_thread", 4, "helper"),
                                      ("crash_on_a_foreign_thread", 1, "<unnamed>")):
            with self.subTest(test=test):
                done = run(PASSING + [test, SLOW], threads, "json")
                self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr)
                self.check_story(done.stderr, test, f"crashed: {cause(signal.SIGSEGV)}", threads,
                                 thread)
                self.check_json(done.stdout, test, message(test, signal.SIGSEGV, thread))

    @unittest.skipIf(SANITIZED, "sanitizers handle stack overflows themselves")
    def test_stack_overflow_keeps_its_report_first(self):
        done = run(PASSING + ["crash_by_overflow"], 1, "pretty")
        self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr)
        self.assertRegex(done.stderr, r"^\nthread 'crash_by_overflow' \(\d+\) has overflowed its "
                         r"stack\n\ntest crash_by_overflow crashed: SIGSEGV \(signal 11\)")
        self.check_console(done.stdout, "crash_by_overflow",
                           message("crash_by_overflow", signal.SIGSEGV), "pretty", selected=3)

    def test_crash_of_the_runner_itself_names_its_thread_and_the_running_tests(self):
        done = run(PASSING + ["crash_the_main_thread"], 1, "json")
        self.assertEqual(done.returncode, -signal.SIGBUS, done.stderr)
        self.assertRegex(done.stderr, r"^\nthread 'main' \(\d+\) crashed: SIGBUS \(signal 7\)\n"
                         r"test crash_the_main_thread was still running on thread "
                         r"'crash_the_main_thread' \(\d+\)\n$")
        # No test to put it on: the still running test gets no result, and the run fails.
        records = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertNotIn("crash_the_main_thread",
                         [r["name"] for r in records if r["type"] == "test" and
                          r["event"] != "started"])
        self.assertEqual(records[-1], {**records[-1], "type": "suite", "event": "failed",
                                       "passed": 2, "failed": 0})
        self.assertRegex(records[-1]["message"],
                         r"^thread 'main' \(\d+\) crashed: SIGBUS \(signal 7\)$")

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

    def test_exit_while_tests_run_fails_the_test_and_closes_every_report(self):
        # A thread the test started without the runner carries its test, however many run.
        cases = (("exit_in_the_test", 1, "json", None),
                 ("exit_on_a_foreign_thread", 4, "junit", "<unnamed>"),
                 ("quick_exit_in_the_test", 4, "pretty", None),
                 ("exit_in_the_test", 4, "terse", None))
        for test, threads, report_format, thread in cases:
            with self.subTest(test=test, threads=threads, format=report_format):
                done = run(PASSING + [test, SLOW], threads, report_format)
                self.assertEqual(done.returncode, 101, done.stderr)
                self.check_story(done.stderr, test, f"ended the process with {EXITS[test]}",
                                 threads, thread)
                self.check_reports(done, test, exit_message(test, thread), report_format,
                                   "ended the process", "exit")

    def test_exit_leaves_the_engine_marker_and_writes_its_junit_file(self):
        with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
            xml, marker = Path(scratch) / "test.xml", Path(scratch) / "premature"
            done = run(PASSING + ["exit_in_the_test", SLOW], 4, "json",
                       env={"XML_OUTPUT_FILE": str(xml), "TEST_PREMATURE_EXIT_FILE": str(marker)})
            self.assertEqual(done.returncode, 101, done.stderr)
            note = exit_message("exit_in_the_test")
            self.check_json(done.stdout, "exit_in_the_test", note)
            self.check_junit(xml.read_text(), "exit_in_the_test", note, path=xml,
                             error_type="exit")
            self.assertTrue(marker.exists(), "the run was cut short: the marker must stay")

    def test_a_test_past_its_time_limit_fails_and_ends_the_run(self):
        # eta starts first and runs out of time first; zeta is still running then.
        for threads, report_format, limit in ((1, "pretty", "1"), (4, "junit", "0.5"),
                                              (4, "json", "0.5")):
            with self.subTest(threads=threads, format=report_format):
                tests = PASSING + ["eta_runs_until_the_end"] + ([SLOW] if threads > 1 else [])
                done = run(tests, threads, report_format, extra=("--test-timeout", limit))
                self.assertEqual(done.returncode, 101, done.stderr)
                self.assertRegex(done.stderr, rf"^\ntest eta_runs_until_the_end timed out: still "
                                 rf"running after {limit} s on thread 'eta_runs_until_the_end' "
                                 r"\(\d+\)\n")
                self.assertIn("---- eta_runs_until_the_end stdout ----\neta is under way\n\n",
                              done.stderr)
                if threads > 1:
                    self.assertRegex(done.stderr, rf"\ntest {SLOW} was still running on thread")
                self.check_time_limit_report(done, report_format, limit, len(tests))

    def check_time_limit_report(self, done, report_format, limit, selected):
        test = "eta_runs_until_the_end"
        note = time_limit_message(test, limit)
        if report_format == "pretty":
            self.assertIn(f"test {test} ... FAILED (timed out)\n", done.stdout)
            self.assertIn(f"---- {test} stdout ----\neta is under way\nnote: {note}\n",
                          done.stdout)
            self.assertRegex(done.stdout, r"\ntest result: FAILED\. 2 passed; 1 failed; ")
        elif report_format == "json":
            records = [json.loads(line) for line in done.stdout.splitlines()]
            self.assertIn({"type": "test", "name": test, "event": "failed",
                           "stdout": "eta is under way\n", "message": note}, records)
            self.assertEqual(records[-1], {**records[-1], "type": "suite", "event": "failed",
                                           "passed": 2, "failed": 1})
        else:
            with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
                path = Path(scratch) / "report.xml"
                path.write_text(done.stdout)
                self.assertIsNone(shard_report.schema_problems(path, SCHEMA))
            self.assertIn(f'errors="1" failures="0" tests="{selected}"', done.stdout)
            self.assertIn(f'name="{test}" time="0"><error message="{xml_attribute(note)}" '
                          'type="timeout"/>', done.stdout)

    def test_time_limit_comes_from_the_variable_when_the_option_is_absent(self):
        done = run([SLOW], 1, "terse", env={"TESTRUN_TEST_TIMEOUT": "0.2"})
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertIn(f"test {SLOW} timed out: still running after 0.2 s", done.stderr)
        self.assertIn(f"{SLOW} --- FAILED\n", done.stdout)

    @unittest.skipIf(SANITIZED, "sanitizers handle stack overflows themselves")
    def test_stack_overflow_on_a_thread_the_test_started_without_the_runner(self):
        test = "overflow_on_a_foreign_thread"
        done = run(PASSING + [test, SLOW], 4, "junit")
        self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr)
        self.assertRegex(done.stderr, r"^\nthread '<unnamed>' \(\d+\) has overflowed its stack\n"
                         rf"\ntest {test} crashed: SIGSEGV \(signal 11\) on thread '<unnamed>'")
        self.check_junit(done.stdout, test, message(test, signal.SIGSEGV, "<unnamed>"))

    def test_crash_after_a_flood_of_output_closes_the_reports_first(self):
        test = "crash_after_a_flood"
        for report_format in ("json", "junit"):
            with self.subTest(format=report_format), \
                    tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
                xml = Path(scratch) / "test.xml"
                # Smaller under the sanitizers, whose copies of memory are many times slower.
                flood = {"CRASH_FIXTURE_FLOOD_MIB": "5" if SANITIZED else "50",
                         "TESTRUN_CAPTURE_LIMIT": "0"}  # the whole flood, past the usual bound
                done = subprocess.run(command(PASSING + [test], 1, report_format),
                                      capture_output=True, timeout=120,
                                      env=environment({"XML_OUTPUT_FILE": str(xml), **flood}))
                self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr[:2000])
                self.assertIn(f"\ntest {test} crashed: SIGSEGV".encode(), done.stderr)
                self.assertIsNone(self.huge_schema_problems(xml))
                if report_format == "junit":
                    report = Path(scratch) / "stdout.xml"
                    report.write_bytes(done.stdout)
                    self.assertIsNone(self.huge_schema_problems(report))
                else:
                    records = [json.loads(line) for line in done.stdout.splitlines()]
                    crashed = [r for r in records if r.get("name") == test and "message" in r]
                    self.assertEqual(crashed[0]["message"], message(test, signal.SIGSEGV))
                    self.assertGreater(len(crashed[0]["stdout"]),
                                       int(flood["CRASH_FIXTURE_FLOOD_MIB"]) * 1024 * 1024)
                    self.assertEqual(records[-1]["type"], "suite")

    def huge_schema_problems(self, path):
        """Nothing when a document whose text runs past xmllint's usual limits is well formed
        whole, and valid against the schema with each test's output cut short (validating tens
        of thousands of CDATA sections takes the schema check minutes)."""
        whole = subprocess.run(["xmllint", "--huge", "--noout", str(path)], capture_output=True,
                               text=True, errors="replace", check=False)
        if whole.returncode != 0:
            return whole.stderr[:2000]
        document = Path(path).read_bytes()
        cut = re.sub(rb"<system-out>.*?</system-out>", b"<system-out>cut</system-out>", document,
                     flags=re.DOTALL)
        with tempfile.TemporaryDirectory(prefix="crash_reports_") as scratch:
            small = Path(scratch) / "cut.xml"
            small.write_bytes(cut)
            return shard_report.schema_problems(small, SCHEMA)


if __name__ == "__main__":
    unittest.main(verbosity=2)
