#!/usr/bin/env python3
"""A failure reaches every report writer as a record: its kind, message, place in the source, the
thread it happened on, and where its report stands in the test's captured output.

    test_failure_records.py [--run-with LAUNCHER] FIXTURE FIXTURE_SOURCE [unittest arguments]

The fixture runs its tests with a writer double beside the report (FAILURE_RECORDS_OUT names the
file the double writes, one JSON line per result). Its tests fail by a fatal check, non-fatal
checks, several of both on two threads, an exception, a value that is not text, a helper thread,
a thread that fails after its test ended (a late failure), and a run-time skip; one catches its
own failure, one checks a failure with TR_CHECK_FAILS_WITH, one passes. Each record must carry
the fields of its failure, with the line the source marks ("// record: NAME"); its report place
must point at that failure's report in the output, and the record must read back unchanged from
its text form. The reports themselves stay byte for byte what they are without the double.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LAUNCHER = []
if sys.argv[1:2] == ["--run-with"]:
    LAUNCHER.append(os.path.abspath(sys.argv[2]))
    del sys.argv[1:3]
FIXTURE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else None

OPAQUE = "(failure value is not text: opaque payload)"
TEST_THREAD = None  # a record on the test's own thread: the thread bears the test's name


def marked_lines():
    """The line of each "// record: NAME" marker, and of each TR_TEST, by name."""
    lines = {}
    for number, line in enumerate(Path(SOURCE).read_text().splitlines(), start=1):
        marker = re.search(r"// record: (.+)$", line)
        if marker:
            lines[marker.group(1).strip()] = number
        test = re.match(r"TR_TEST\((\w+)\)", line)
        if test:
            lines[test.group(1)] = number
    return lines


def failure(kind, message, marker, thread=TEST_THREAD, report=True, text=True, late=False):
    return {"kind": kind, "message": message, "marker": marker, "thread": thread,
            "report": report, "message_is_text": text, "late": late}


# Each result in the order a run on one thread reports them: (test, outcome, late, records).
RESULTS = [
    ("caught_by_the_test", "ok", False,
     [failure("fatal", "caught by the test's own handler", "caught")]),
    ("failures_of_keeps_its_own", "ok", False, []),
    ("fatal_check", "failed", False,
     [failure("fatal", "assertion `left == right` failed\n  left: 2\n right: 3", "fatal")]),
    ("helper_thread_fails", "failed", False,
     [failure("fatal", "on a helper thread", "helper", thread="helper")]),
    ("late_a_leaves_a_thread", "ok", False, []),
    ("late_b_lets_it_fail", "ok", False, []),
    ("late_a_leaves_a_thread", "failed", True,
     [failure("fatal", "assertion `left == right` failed: after its test ended\n  left: 1\n"
              " right: 2", "late", thread="left_behind", late=True)]),
    ("non_fatal_checks", "failed", False,
     [failure("non-fatal", "the first", "non-fatal first"),
      failure("non-fatal", "assertion `left == right` failed: the second\n  left: 3\n right: 4",
              "non-fatal second")]),
    ("opaque_value", "failed", False, [failure("fatal", OPAQUE, "opaque", text=False)]),
    ("passes", "ok", False, []),
    ("several_then_fatal", "failed", False,
     [failure("non-fatal", "non-fatal before", "several non-fatal"),
      failure("non-fatal", "non-fatal on a std::thread", "several std::thread",
              thread="<unnamed>"),
      failure("fatal", "fatal after", "several fatal")]),
    ("skips_itself", "ignored", False,
     [failure("skip", "not on this machine", "skip", report=False)]),
    ("thrown_exception", "failed", False,
     [failure("thrown", "thrown by the test", "thrown_exception")]),
]
LATE_TESTS = {"late_a_leaves_a_thread", "late_b_lets_it_fail"}
FORMATS = ("pretty", "terse", "json", "junit")


def run(*options, records=None):
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith("TESTRUN_") and k != "FAILURE_RECORDS_OUT"}
    environment["TESTRUN_UNSTABLE"] = "1"
    if records is not None:
        environment["FAILURE_RECORDS_OUT"] = str(records)
    done = subprocess.run(LAUNCHER + [FIXTURE, *options], capture_output=True, env=environment,
                          timeout=120)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def recorded(*options):
    """The exit status and the double's results of a run."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "records.jsonl"
        status, _, stderr = run(*options, records=path)
        lines = path.read_text().splitlines() if path.exists() else []
    return status, stderr, [json.loads(line) for line in lines]


def comparable(report):
    """A report without what differs from run to run: times and thread ids."""
    report = re.sub(r"finished in [0-9.]+s", "finished in Ts", report)
    report = re.sub(r'"exec_time": [0-9.e-]+', '"exec_time": T', report)
    return re.sub(r"\(\d+\) panicked at", "(ID) panicked at", report)


class FailureRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lines = marked_lines()

    def check_record(self, test, got, want, capture=True):
        where = f"{test}: {want['marker']}"
        for field in ("kind", "message", "message_is_text", "late"):
            self.assertEqual(got[field], want[field], f"{where}: {field}")
        self.assertEqual(Path(got["file"]).name, Path(SOURCE).name, where)
        self.assertEqual(got["line"], self.lines[want["marker"]], where)
        self.assertGreater(got["column"], 0, where)
        on_test_thread = want["thread"] is TEST_THREAD
        self.assertEqual(got["thread"], test if on_test_thread else want["thread"], where)
        self.assertEqual(got["runs_test"], on_test_thread, where)
        self.assertGreater(got["thread_id"], 0, where)
        if not (want["report"] and capture):
            self.assertIsNone(got["report"], where)
            return
        # The place holds this failure's report, as the record's own fields compose its head.
        head = (f"\nthread '{got['thread']}' ({got['thread_id']}) panicked at {got['file']}:"
                f"{got['line']}:{got['column']}:\n{got['message']}\n")
        self.assertIsNotNone(got["report"], where)
        self.assertTrue(got["report"].startswith(head), f"{where}: {got['report']!r}")

    def check_results(self, results, expected, capture=True):
        self.assertEqual([(r["test"], r["outcome"], r["late"]) for r in results],
                         [(test, outcome, late) for test, outcome, late, _ in expected])
        for result, (test, _, _, records) in zip(results, expected):
            self.assertTrue(result["round_trip"], test)
            self.assertEqual(len(result["failures"]), len(records), test)
            for got, want in zip(result["failures"], records):
                self.check_record(test, got, want, capture)

    def test_every_failure_reaches_the_writer_as_its_record(self):
        status, stderr, results = recorded("--test-threads", "1")
        self.assertEqual(status, 101, stderr)
        self.check_results(results, RESULTS)

    def test_without_capture_the_records_have_no_report_place(self):
        status, stderr, results = recorded("--test-threads", "1", "--no-capture")
        self.assertEqual(status, 101, stderr)
        self.check_results(results, RESULTS, capture=False)

    def test_on_several_threads_each_test_gets_its_own_records(self):
        # Whether the left-behind thread fails before or after its test ended depends on timing.
        status, stderr, results = recorded("--test-threads", "4")
        self.assertEqual(status, 101, stderr)
        expected = [r for r in RESULTS if r[0] not in LATE_TESTS]
        results = sorted((r for r in results if r["test"] not in LATE_TESTS),
                         key=lambda r: r["test"])
        self.check_results(results, expected)

    def test_the_reports_are_the_same_bytes_with_the_double(self):
        for report_format in FORMATS:
            for threads in ("1", "4"):
                with self.subTest(format=report_format, threads=threads):
                    options = ("--test-threads", threads, "-Zunstable-options", "--format",
                               report_format)
                    with tempfile.TemporaryDirectory() as folder:
                        with_double = run(*options, records=Path(folder) / "records.jsonl")
                    without = run(*options)
                    self.assertEqual(with_double[0], without[0])
                    self.assertEqual(with_double[0], 101, without[2])
                    if threads == "1":
                        self.assertEqual(comparable(with_double[1]), comparable(without[1]))


if __name__ == "__main__":
    if FIXTURE is None or SOURCE is None:
        sys.exit(__doc__)
    unittest.main()
