#!/usr/bin/env python3
"""The machine-readable reports stay whole whatever tests print, seen from outside the process.

    test_report_integrity.py [--run-with LAUNCHER] FIXTURE JUNIT_XSD [unittest arguments]

Tests that write to descriptor 1 with C stdio, raw writes, std::cout on a thread of their own and
from a forked child, and one that points descriptor 1 at the null device: with --format json
every line of standard output parses, with --format junit standard output is one valid
document, on one thread and on four, and every byte printed lands on standard error or in a
test's captured output. A console that fails (a full disk, a reader gone) leaves the engine's
JUnit file whole, and the run still ends with the write error. A test that prints a great deal
keeps the start and the end of its output, with a note of how much was left out, in every
report.
"""

import errno
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

LAUNCHER = []
if sys.argv[1:2] == ["--run-with"]:
    LAUNCHER.append(os.path.abspath(sys.argv[2]))
    del sys.argv[1:3]
FIXTURE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SCHEMA = sys.argv.pop(1) if len(sys.argv) > 1 else None
SANITIZED = os.environ.get("REPORT_FIXTURE_SANITIZED") == "1"
ON_WINDOWS = bool(LAUNCHER)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "engine"))
import shard_report  # noqa: E402

SOURCE = Path(__file__).resolve().with_name("report_integrity_fixture.cpp").read_text()
# Every marker the fixture writes, "MARK {test} {how}"; a forked child only where there is fork.
MARKS = sorted(set(re.findall(r"MARK (\w+) ([\w-]+)", SOURCE)))
if ON_WINDOWS:
    MARKS = [mark for mark in MARKS if mark[0] != "forked_child_prints"]
PRINTERS = sorted({test for test, _ in MARKS})
FAILING = "captured_and_raw_then_fails"
SILENCER = "silences_descriptor_1"
LARGE = "large_printer"
BYTES_PER_MIB = 1024 * 1024


def environment(extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TESTRUN_", "REPORT_FIXTURE_")) and
           k not in ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE")}
    env["TESTRUN_UNSTABLE"] = "1"
    env.update(extra or {})
    return env


def command(tests, report_format, threads=1, extra=()):
    return LAUNCHER + [FIXTURE, "--include-ignored", "--exact", *tests, "--test-threads",
                       str(threads), "-Zunstable-options", "--format", report_format, *extra]


def run(tests, report_format, threads=1, extra=(), env=None, stdout=subprocess.PIPE):
    return subprocess.run(command(tests, report_format, threads, extra), stdout=stdout,
                          stderr=subprocess.PIPE, env=environment(env), timeout=300)


def mark_text(test, how):
    return f"MARK {test} {how}"


def xml_problems(path):
    """Nothing when the document is well formed (however large) and valid under the schema."""
    whole = subprocess.run(["xmllint", "--huge", "--noout", str(path)], capture_output=True,
                           text=True, errors="replace", check=False)
    if whole.returncode != 0:
        return whole.stderr[:2000]
    return shard_report.schema_problems(path, SCHEMA)


def json_records(test_case, stdout):
    records = []
    for line in stdout.decode().splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            test_case.fail(f"not a JSON line: {line!r}")
    return records


def large_text(mebibytes):
    """What the large printer prints before its end, as the fixture makes it."""
    lines = []
    for number in range(-(-mebibytes * BYTES_PER_MIB // 100)):
        line = f"line {number % 100000000} ".encode()
        while len(line) + 2 <= 99:
            line += "€".encode() if len(line) + 3 <= 99 else "é".encode()
        lines.append(line.ljust(99, b".") + b"\n")
    return b"FIRST LINE of large_printer\n" + b"".join(lines) + b"LAST LINE of large_printer\n"


def after_block_title(text):
    """Where the large printer's output starts in a failures block."""
    title = f"---- {LARGE} stdout ----\n".encode()
    return text.index(title) + len(title)


class ReportIntegrity(unittest.TestCase):
    def check_marks_kept(self, stderr, captured):
        """Each marker the tests wrote is on standard error or in a captured output."""
        for test, how in MARKS:
            text = mark_text(test, how)
            self.assertTrue(text in stderr or text in captured,
                            f"{text!r} is lost; stderr: {stderr[-2000:]!r}")

    def check_json_run(self, done, tests, failed):
        records = json_records(self, done.stdout)
        results = {r["name"]: r for r in records if r["type"] == "test" and r["event"] != "started"}
        self.assertEqual(sorted(results), sorted(tests))
        self.assertEqual(records[-1], {**records[-1], "type": "suite",
                                       "event": "failed" if failed else "ok",
                                       "passed": len(tests) - failed, "failed": failed})
        return "".join(r.get("stdout", "") for r in records)

    def check_junit_run(self, document, tests):
        self.assertEqual(document.count(b"\n"), 1, document[:2000])
        self.assertTrue(document.endswith(b"</testsuites>\n"), document[-2000:])
        with tempfile.TemporaryDirectory(prefix="report_integrity_") as scratch:
            path = Path(scratch) / "stdout.xml"
            path.write_bytes(document)
            self.assertIsNone(xml_problems(path))
        root = ElementTree.fromstring(document)
        self.assertEqual(sorted(case.get("name") for case in root.iter("testcase")),
                         sorted(tests))
        return "".join(out.text or "" for out in root.iter("system-out"))

    def test_what_tests_write_to_descriptor_1_never_enters_the_report(self):
        for report_format in ("json", "junit"):
            for threads in (1, 4):
                with self.subTest(format=report_format, threads=threads):
                    done = run(PRINTERS, report_format, threads, extra=["--show-output"])
                    self.assertEqual(done.returncode, 101, done.stderr.decode(errors="replace"))
                    if report_format == "json":
                        captured = self.check_json_run(done, PRINTERS, failed=1)
                    else:
                        captured = self.check_junit_run(done.stdout, PRINTERS)
                    self.check_marks_kept(done.stderr.decode(), captured)
                    self.assertIn(mark_text(FAILING, "println"), captured)

    def test_with_capture_off_the_tests_output_goes_to_standard_error(self):
        done = run(PRINTERS, "json", 1, extra=["--nocapture"])
        self.assertEqual(done.returncode, 101)
        self.check_json_run(done, PRINTERS, failed=1)
        stderr = done.stderr.decode()
        self.check_marks_kept(stderr, "")
        self.assertIn(mark_text(FAILING, "println"), stderr)
        self.assertIn(f"thread '{FAILING}'", stderr)

    def test_a_test_that_silences_descriptor_1_leaves_the_report_whole(self):
        tests = [SILENCER] + PRINTERS
        for report_format in ("json", "junit"):
            with self.subTest(format=report_format), \
                    tempfile.TemporaryDirectory(prefix="report_integrity_") as scratch:
                xml = Path(scratch) / "engine.xml"
                done = run(tests, report_format, 1, env={"XML_OUTPUT_FILE": str(xml)})
                self.assertEqual(done.returncode, 101, done.stderr.decode(errors="replace"))
                if report_format == "json":
                    self.check_json_run(done, tests, failed=1)
                else:
                    self.check_junit_run(done.stdout, tests)
                self.check_junit_run(xml.read_bytes(), tests)

    def test_a_test_that_silences_descriptor_1_leaves_the_console_report_whole(self):
        # The console reports share standard output with the tests, but write through a copy of
        # their own: the silencer's own output goes, the report stays.
        tests = [SILENCER] + PRINTERS
        for report_format, summary in (("pretty", "\ntest result: FAILED. "),
                                       ("terse", "\ntest result: FAILED. ")):
            with self.subTest(format=report_format):
                done = run(tests, report_format, 1)
                stdout = done.stdout.decode(errors="replace")
                self.assertEqual(done.returncode, 101, done.stderr.decode(errors="replace"))
                self.assertIn(summary + f"{len(tests) - 1} passed; 1 failed;", stdout)
                self.assertIn(f"---- {FAILING} stdout ----\n", stdout)

    def test_a_json_listing_is_whole(self):
        done = subprocess.run(LAUNCHER + [FIXTURE, "--list", "-Zunstable-options", "--format",
                                          "json"], capture_output=True, env=environment(),
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        records = json_records(self, done.stdout)
        self.assertEqual(records[0], {"type": "suite", "event": "discovery"})
        self.assertEqual(records[-1]["event"], "completed")
        self.assertEqual(records[-1]["total"], len(records) - 2)

    def check_failing_console(self, open_stdout, error_kind):
        for report_format in ("pretty", "json", "junit"):
            # The pretty report shares the console with the tests: their own writes to a pipe
            # without a reader would end the process by SIGPIPE, as they would without a runner.
            tests = [LARGE] if report_format == "pretty" else PRINTERS + [SILENCER, LARGE]
            with self.subTest(format=report_format), \
                    tempfile.TemporaryDirectory(prefix="report_integrity_") as scratch:
                xml = Path(scratch) / "engine.xml"
                with open_stdout() as stdout:
                    done = run(tests, report_format, 4, env={"XML_OUTPUT_FILE": str(xml)},
                               stdout=stdout)
                stderr = done.stderr.decode(errors="replace")
                self.assertEqual(done.returncode, 101, stderr[-2000:])
                # The error comes last: what a test left in C stdio's buffer (a printf without a
                # line feed, which may stand right before it) goes out first.
                self.assertRegex(stderr, rf"error: io error .*kind: {error_kind}.*\n$")
                self.check_junit_run(xml.read_bytes(), tests)

    @unittest.skipIf(ON_WINDOWS, "no /dev/full for a Windows program")
    def test_a_full_console_leaves_the_engine_file_whole(self):
        self.check_failing_console(lambda: open("/dev/full", "wb"), "StorageFull")

    def test_a_console_whose_reader_is_gone_leaves_the_engine_file_whole(self):
        class ClosedPipe:
            def __enter__(self):
                read_end, self.write_end = os.pipe()
                os.close(read_end)
                return self.write_end

            def __exit__(self, *_):
                os.close(self.write_end)

        self.check_failing_console(ClosedPipe, "BrokenPipe")

    def captured_of_large(self, report_format, done, xml):
        """The large printer's captured output as the report shows it."""
        if report_format in ("pretty", "terse"):
            start = after_block_title(done.stdout)
            return done.stdout[start:done.stdout.index(b"\n\nfailures:\n", start)]
        if report_format == "json":
            records = json_records(self, done.stdout)
            return next(r["stdout"] for r in records if r.get("name") == LARGE and
                        "stdout" in r).encode()
        root = ElementTree.fromstring(xml.read_bytes())
        return "".join(out.text or "" for out in root.iter("system-out")).encode()

    def check_large_capture(self, captured, printed, limit):
        """The start and the end of what was printed, whole characters, and a note that counts
        every byte between them."""
        note = re.search(rb"\nnote: (\d+) bytes of output left out here \(the capture keeps "
                         rb"(\d+) bytes; TESTRUN_CAPTURE_LIMIT sets how many\)\n", captured)
        self.assertIsNotNone(note, captured[:300])
        self.assertEqual(int(note.group(2)), limit)
        head, tail = captured[:note.start()], captured[note.end():]
        self.assertNotIn("\ufffd", captured.decode())
        self.assertTrue(printed.startswith(head))
        self.assertTrue(printed.endswith(tail), tail[-300:])
        self.assertEqual(len(head) + int(note.group(1)) + len(tail), len(printed))
        self.assertGreaterEqual(len(head), limit // 2 - 3)
        self.assertLessEqual(len(head) + len(tail), limit)

    def test_a_large_printer_keeps_its_start_and_end_in_every_format(self):
        mebibytes = 20 if not SANITIZED else 4
        limit = 100001
        printed = large_text(mebibytes)
        for report_format in ("pretty", "terse", "json", "junit"):
            with self.subTest(format=report_format), \
                    tempfile.TemporaryDirectory(prefix="report_integrity_") as scratch:
                xml = Path(scratch) / "engine.xml"
                done = run([LARGE], report_format, env={
                    "REPORT_FIXTURE_MIB": str(mebibytes), "REPORT_FIXTURE_END": "fail",
                    "TESTRUN_CAPTURE_LIMIT": str(limit), "XML_OUTPUT_FILE": str(xml)})
                self.assertEqual(done.returncode, 101, done.stderr.decode(errors="replace"))
                captured = self.captured_of_large(report_format, done, xml)
                report_at = captured.index(f"\nthread '{LARGE}'".encode())
                self.check_large_capture(captured, printed + captured[report_at:], limit)
                self.assertIn(b"asked to fail", captured[report_at:])
                self.assertIsNone(xml_problems(xml))

    def test_a_large_printer_that_crashes_keeps_its_start_and_end_on_standard_error(self):
        limit = 4096
        done = run([LARGE], "json", env={"REPORT_FIXTURE_MIB": "4", "REPORT_FIXTURE_END": "crash",
                                         "TESTRUN_CAPTURE_LIMIT": str(limit)})
        self.assertNotEqual(done.returncode, 0)
        start = after_block_title(done.stderr)
        self.check_large_capture(done.stderr[start:done.stderr.rindex(b"\n")], large_text(4),
                                 limit)
        records = json_records(self, done.stdout)
        self.assertIn("note: ", next(r for r in records if r.get("name") == LARGE and
                                     "stdout" in r)["stdout"])

    @unittest.skipIf(SANITIZED or not sys.platform.startswith("linux") or ON_WINDOWS,
                     "peak memory of the plain build, as Linux counts it")
    def test_a_passing_large_printer_costs_bounded_memory(self):
        """Kept whole, 96 MiB would take twice that and more; kept to 1 MiB, the process stays
        small. The fixture tells its own peak: this process's size at the fork would count in
        the child's."""
        done = run([LARGE], "json", env={"REPORT_FIXTURE_MIB": "96", "REPORT_FIXTURE_PEAK": "1",
                                         "TESTRUN_CAPTURE_LIMIT": "1048576"},
                   stdout=subprocess.DEVNULL)
        stderr = done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, stderr)
        peak = re.search(r"peak resident size: (\d+) kB", stderr)
        self.assertIsNotNone(peak, stderr)
        self.assertLess(int(peak.group(1)) / 1024, 48, stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
