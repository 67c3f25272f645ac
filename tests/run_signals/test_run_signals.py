#!/usr/bin/env python3
"""How a run ends when it is told to end, runs out of its time limit as a test starts or ends, or
is ended by what no single test caused, seen from outside the process: every JSON line parses,
every JUnit document (on standard output and in XML_OUTPUT_FILE) is well formed and valid, and
the verdict the reports give is the exit status's.

    test_run_signals.py [--run-with LAUNCHER] SIGNALS_FIXTURE JUNIT_XSD [unittest arguments]

A signal is sent only once the tests it is to meet are under way: each writes a file that this
script waits for, however slow the machine. With a launcher the fixture is a Windows program run
under Wine, where SIGINT to the Wine process is the console's Ctrl+C: only the cases that
Windows has are run then.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

LAUNCHER = []
if sys.argv[1:2] == ["--run-with"]:
    LAUNCHER.append(os.path.abspath(sys.argv[2]))
    del sys.argv[1:3]
WINDOWS = bool(LAUNCHER)
FIXTURE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SCHEMA = sys.argv.pop(1) if len(sys.argv) > 1 else None

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "engine"))
import shard_report  # noqa: E402

SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Windows has the console's events: Wine makes SIGINT Ctrl+C.
SENT = (signal.SIGINT,) if WINDOWS else SIGNALS
PASSING = ["alpha_passes", "beta_passes"]
WAITING = ["waits_one", "waits_two"]
FORMATS = ("pretty", "json", "junit")
ENGINE_VARS = ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE",
               "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX")
# Bounds on waits that only a hang reaches.
START_BOUND_S = 60
END_BOUND_S = 60
# The ten-microsecond limit, as the reports write it.
TINY_LIMIT = "0.00001"
# Under Wine every run starts a Windows process, which takes seconds.
TIME_LIMIT_RUNS = 10 if WINDOWS else 30
# A failure that cannot unwind ends the process by an abort on POSIX systems, and by a fast fail
# on Windows, of whose status (0xC0000409) Wine passes on the low byte: its status, its cause.
NON_UNWINDING = (9, "fast fail (exception 0xC0000409)") if WINDOWS else \
    (-signal.SIGABRT, "SIGABRT (signal 6)")


def cause(sig):
    return f"{sig.name} (signal {int(sig)})"


def interrupted(sig):
    if WINDOWS:
        return "interrupted by Ctrl+C (console event 0)"
    return f"interrupted by {cause(sig)}"


def ended_by(sig):
    """The status a run ended by `sig` ends with, as this script sees it: on Windows the
    system's status for an interrupted program (0xC000013A), of which Wine passes on the low
    byte."""
    return 0x3A if WINDOWS else -sig


def xml_attribute(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def signals_at_their_defaults(ignored=None):
    """For the child before its exec: a signal this script was started with ignored (ctest's
    background jobs may be) would stay ignored in the fixture too."""
    def reset():
        for sig in SIGNALS:
            signal.signal(sig, signal.SIG_IGN if sig == ignored else signal.SIG_DFL)
    return reset


class Fixture:
    """One run of the fixture, with its own directory for the files of the run."""

    def __init__(self, case, tests, threads=1, report_format="pretty", env=None, extra=(),
                 ignored=None, stdout=None):
        self.scratch = tempfile.TemporaryDirectory(prefix="run_signals_")
        self.dir = Path(self.scratch.name)
        self.xml = self.dir / "engine.xml"
        self.marker = self.dir / "premature"
        self.stderr_path = self.dir / "stderr"
        args = [*LAUNCHER, FIXTURE, "--include-ignored", "--exact", *tests, "--test-threads",
                str(threads), *extra]
        if report_format != "pretty":
            args += ["-Zunstable-options", "--format", report_format]
        environment = {k: v for k, v in os.environ.items()
                       if not k.startswith("TESTRUN_") and k not in ENGINE_VARS}
        environment.update({"TESTRUN_UNSTABLE": "1", "RUN_SIGNALS_DIR": str(self.dir),
                            "XML_OUTPUT_FILE": str(self.xml),
                            "TEST_PREMATURE_EXIT_FILE": str(self.marker), **(env or {})})
        self.stdout_file = None
        if stdout is None:
            self.stdout_file = open(self.dir / "stdout", "w+b")
            stdout = self.stdout_file
        self.stderr_file = open(self.stderr_path, "w+b")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=self.stderr_file, env=environment,
                                        preexec_fn=signals_at_their_defaults(ignored))
        case.addCleanup(self.close)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for file in (self.stdout_file, self.stderr_file):
            if file is not None:
                file.close()
        self.scratch.cleanup()

    def wait_for(self, what, bound=START_BOUND_S):
        """Waits until `what()` holds; false when the process ended first or the bound passed."""
        give_up = time.monotonic() + bound
        while not what():
            if self.process.poll() is not None or time.monotonic() > give_up:
                return what()
            time.sleep(0.01)
        return True

    def wait_until_under_way(self, tests):
        return self.wait_for(lambda: all((self.dir / f"started-{t}").exists() for t in tests))

    def release(self):
        (self.dir / "release").touch()

    def stderr_text(self):
        return self.stderr_path.read_bytes().decode(errors="replace")

    def finish(self):
        """Waits for the end: (status, stdout, stderr)."""
        self.process.wait(timeout=END_BOUND_S)
        stdout = ""
        if self.stdout_file is not None:
            self.stdout_file.seek(0)
            stdout = self.stdout_file.read().decode(errors="replace")
        return self.process.returncode, stdout, self.stderr_text()


class Checks(unittest.TestCase):
    def json_records(self, stdout):
        """Every line of the stream, parsed: a line that is not JSON fails the test."""
        records = []
        for line in stdout.splitlines():
            try:
                records.append(json.loads(line))
            except json.JSONDecodeError:
                self.fail(f"not a JSON line: {line!r}")
        self.assertTrue(records, "no JSON records")
        self.assertEqual(records[-1]["type"], "suite", "the stream is not closed")
        return records

    def results(self, records):
        return {r["name"]: r for r in records
                if r["type"] == "test" and r["event"] not in ("started", "timeout")}

    def check_junit_file(self, path):
        """Well formed to xmllint --huge and valid against the schema."""
        checked = subprocess.run(["xmllint", "--huge", "--noout", str(path)],
                                 capture_output=True, text=True, errors="replace", check=False)
        self.assertEqual(checked.returncode, 0, checked.stderr[:2000])
        self.assertIsNone(shard_report.schema_problems(path, SCHEMA))
        return Path(path).read_text(errors="replace")

    def check_junit_text(self, document):
        with tempfile.TemporaryDirectory(prefix="run_signals_") as scratch:
            path = Path(scratch) / "stdout.xml"
            path.write_text(document)
            return self.check_junit_file(path)


class Interruptions(Checks):
    def interrupt(self, sig, report_format, threads):
        waiting = WAITING[:1] if threads == 1 else WAITING
        run = Fixture(self, PASSING + waiting, threads, report_format)
        self.assertTrue(run.wait_until_under_way(waiting), run.stderr_text())
        run.process.send_signal(sig)
        return run, waiting, run.finish()

    def test_each_signal_closes_every_report_and_ends_the_process_by_it(self):
        for sig in SENT:
            for report_format in FORMATS:
                for threads in (1, 3):
                    with self.subTest(signal=sig.name, format=report_format, threads=threads):
                        run, waiting, (status, stdout, stderr) = self.interrupt(
                            sig, report_format, threads)
                        self.assertEqual(status, ended_by(sig), stderr)
                        self.check_story(stderr, sig, waiting)
                        self.check_report(stdout, report_format, sig, waiting)
                        document = self.check_junit_file(run.xml)
                        self.check_junit(document, sig, waiting)
                        self.assertTrue(run.marker.exists(), "no clean end: the marker stays")

    def check_story(self, stderr, sig, waiting):
        self.assertTrue(stderr.startswith(f"\nthe run was {interrupted(sig)}\n"), stderr)
        for test in waiting:
            self.assertRegex(stderr, rf"\ntest {test} was still running on thread '{test}' "
                             r"\(\d+\)\n")
        for test in PASSING:
            self.assertNotIn(f"test {test} was still running", stderr)

    def check_report(self, stdout, report_format, sig, waiting):
        if report_format == "json":
            records = self.json_records(stdout)
            results = self.results(records)
            for test in waiting:
                self.assertEqual(results[test], {"type": "test", "name": test, "event": "failed",
                                                 "stdout": f"{test} is under way\n",
                                                 "message": interrupted(sig)})
            for test in PASSING:
                self.assertEqual(results[test]["event"], "ok")
            self.assertEqual(records[-1], {**records[-1], "event": "failed",
                                           "passed": len(PASSING), "failed": len(waiting)})
            self.assertNotIn("message", records[-1])
        elif report_format == "junit":
            self.check_junit(self.check_junit_text(stdout), sig, waiting)
        else:
            for test in waiting:
                self.assertIn(f"test {test} ... FAILED (interrupted)\n", stdout)
                self.assertIn(f"---- {test} stdout ----\n{test} is under way\n"
                              f"note: {interrupted(sig)}\n", stdout)
            self.assertRegex(stdout, rf"\ntest result: FAILED\. {len(PASSING)} passed; "
                             rf"{len(waiting)} failed; ")

    def check_junit(self, document, sig, waiting):
        tests = len(PASSING) + len(waiting)
        self.assertIn(f'errors="{len(waiting)}" failures="0" tests="{tests}"', document)
        for test in waiting:
            self.assertIn(f'name="{test}" time="0"><error message="'
                          f'{xml_attribute(interrupted(sig))}" type="interrupted"/><system-out>'
                          f"<![CDATA[{test} is under way]]>", document)
        self.assertIn("<system-err/>", document)

    def interrupt_with_a_stuck_report(self, sig, second=None):
        """The interrupted record of the waiting test is larger than a pipe holds, and nobody
        reads the pipe: the report of `sig` is stuck writing it. `second` comes once the report
        has begun. (status, stderr)."""
        reader, writer = os.pipe()
        try:
            run = Fixture(self, ["waits_with_much_output"], 1, "json", stdout=writer)
            os.close(writer)
            writer = None
            self.assertTrue(run.wait_until_under_way(["waits_with_much_output"]),
                            run.stderr_text())
            run.process.send_signal(sig)
            if second is not None:
                headline = f"\nthe run was {interrupted(sig)}\n"
                self.assertTrue(run.wait_for(lambda: headline in run.stderr_text()),
                                run.stderr_text())
                run.process.send_signal(second)
            status, _, stderr = run.finish()
        finally:
            if writer is not None:
                os.close(writer)
            os.close(reader)
        return status, stderr

    @unittest.skipIf(WINDOWS, "the POSIX signals' own handling")
    def test_second_sigint_ends_at_once_while_the_first_report_is_stuck(self):
        status, stderr = self.interrupt_with_a_stuck_report(signal.SIGINT, signal.SIGINT)
        self.assertEqual(status, -signal.SIGINT, stderr)
        self.assertNotIn("did not finish", stderr)

    @unittest.skipIf(WINDOWS, "the POSIX signals' own handling")
    def test_a_stuck_report_does_not_hold_the_end_up(self):
        # The end comes once the report has made no progress for the runner's patience.
        status, stderr = self.interrupt_with_a_stuck_report(signal.SIGTERM)
        self.assertEqual(status, -signal.SIGTERM, stderr)
        self.assertIn("note: the runner did not finish its crash report within 5 seconds",
                      stderr)

    @unittest.skipIf(WINDOWS, "Wine gives an ignored SIGINT no console event at all")
    def test_a_signal_ignored_at_start_stays_ignored(self):
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                run = Fixture(self, ["waits_one"], 1, "pretty", ignored=sig)
                self.assertTrue(run.wait_until_under_way(["waits_one"]), run.stderr_text())
                run.process.send_signal(sig)
                # Time for the signal to arrive; on a slower machine the check only weakens.
                time.sleep(0.2)
                run.release()
                status, stdout, stderr = run.finish()
                self.assertEqual(status, 0, stderr)
                self.assertIn("test waits_one ... ok\n", stdout)
                self.assertNotIn("interrupted", stderr + stdout)


class TimeLimitAtTheEdge(Checks):
    def test_status_and_reports_agree_when_the_limit_runs_out_as_tests_start_and_end(self):
        tests = PASSING + ["gamma_passes"]
        outcomes = {0: 0, 101: 0}
        for number in range(TIME_LIMIT_RUNS):
            threads = 1 if number % 2 == 0 else 3
            with self.subTest(run=number, threads=threads):
                run = Fixture(self, tests, threads, "json",
                              extra=("--test-timeout", TINY_LIMIT))
                status, stdout, stderr = run.finish()
                self.assertIn(status, outcomes, stderr)
                outcomes[status] += 1
                records = self.json_records(stdout)
                document = self.check_junit_file(run.xml)
                if status == 0:
                    self.assertEqual(records[-1]["event"], "ok", stdout)
                    self.assertEqual(records[-1]["failed"], 0)
                    self.assertIn('errors="0" failures="0"', document)
                    continue
                self.assertEqual(records[-1]["event"], "failed", stdout)
                timed_out = [r for r in self.results(records).values()
                             if r["event"] == "failed"]
                self.assertEqual(len(timed_out), 1, stdout)
                test = timed_out[0]["name"]
                message = f"timed out: still running after {TINY_LIMIT} s on thread '{test}'"
                self.assertEqual(timed_out[0]["message"], message)
                self.assertRegex(stderr, rf"^\ntest {test} {re.escape(message)}( \(\d+\))?\n")
                self.assertIn(f'errors="1" failures="0"', document)
                self.assertIn(f'name="{test}" time="0"><error message="'
                              f'{xml_attribute(message)}" type="timeout"/>', document)
        print(f"\n{TIME_LIMIT_RUNS} runs at a {TINY_LIMIT} s limit: {outcomes[0]} passed, "
              f"{outcomes[101]} timed out", file=sys.stderr)


class EndingsNoTestCanCarry(Checks):
    def test_a_check_that_cannot_unwind_fails_its_test_as_crashed(self):
        cases = (("check_fails_while_unwinding", "before the failures", "the destructor's check"),
                 ("check_fails_in_noexcept", "before the failure", "the noexcept function's check"))
        for test, printed, check in cases:
            for report_format in ("json", "junit"):
                with self.subTest(test=test, format=report_format):
                    run = Fixture(self, ["alpha_passes", test], 1, report_format)
                    status, stdout, stderr = run.finish()
                    self.assertEqual(status, NON_UNWINDING[0], stderr)
                    message = f"crashed: {NON_UNWINDING[1]} on thread '{test}'"
                    self.assertRegex(stderr, rf"\ntest {test} {re.escape(message)} \(\d+\)\n")
                    document = self.check_junit_file(run.xml)
                    self.assertIn(f'<error message="{xml_attribute(message)}" type="crash"/>',
                                  document)
                    if report_format == "junit":
                        self.assertEqual(self.check_junit_text(stdout), document)
                        continue
                    records = self.json_records(stdout)
                    result = self.results(records)[test]
                    self.assertEqual(result["event"], "failed")
                    self.assertEqual(result["message"], message)
                    self.assertTrue(result["stdout"].startswith(printed + "\n"), result)
                    self.assertIn(check, result["stdout"])
                    self.assertEqual(records[-1], {**records[-1], "event": "failed",
                                                   "passed": 1, "failed": 1})

    @unittest.skipIf(WINDOWS, "POSIX faults")
    def test_crash_on_a_detached_thread_of_an_ended_test_closes_the_reports(self):
        # Two tests run when the thread crashes: neither can be blamed, and neither gets a result.
        tests = ["a_leaves_a_crashing_thread", "b_held_while_it_crashes",
                 "c_held_while_it_crashes"]
        ending = rf"thread '<unnamed>' \(\d+\) crashed: {re.escape(cause(signal.SIGSEGV))}"
        for report_format in FORMATS:
            with self.subTest(format=report_format):
                run = Fixture(self, tests, 2, report_format)
                status, stdout, stderr = run.finish()
                self.assertEqual(status, -signal.SIGSEGV, stderr)
                self.assertRegex(stderr, rf"^\n{ending}\n")
                for test in tests[1:]:
                    self.assertRegex(stderr, rf"\ntest {test} was still running on thread")
                document = self.check_junit_file(run.xml)
                self.assertIn('errors="1" failures="0" tests="3"', document)
                self.assertRegex(document, rf"<system-err><!\[CDATA\[{ending}\]\]></system-err>")
                self.assertEqual([name for _, name in shard_report.testcase_names(document)],
                                 tests[:1])
                if report_format == "json":
                    records = self.json_records(stdout)
                    self.assertEqual(list(self.results(records)), tests[:1])
                    self.assertEqual(records[-1], {**records[-1], "event": "failed",
                                                   "passed": 1, "failed": 0})
                    self.assertRegex(records[-1]["message"], rf"^{ending}$")
                elif report_format == "junit":
                    self.assertEqual(self.check_junit_text(stdout), document)
                else:
                    self.assertRegex(stdout, rf"\nthe run ended early: {ending}\n\ntest result: "
                                     r"FAILED\. 1 passed; 0 failed; ")


@unittest.skipIf(WINDOWS, "POSIX signals")
class ChangedCrashSignals(Checks):
    # A test that runs on the runner's own thread: a stack no machine can map.
    ON_THE_RUNNERS_THREAD = {"TESTRUN_MIN_STACK": str(1 << 60)}

    def test_a_crash_after_a_test_changed_the_crash_signals_is_reported(self):
        cases = (("resets_segv_to_default", "then_crashes_by_null_write", signal.SIGSEGV, None),
                 ("abort_handler_returns", "then_crashes_by_abort", signal.SIGABRT, None),
                 ("blocks_every_signal", "then_crashes_by_null_write", signal.SIGSEGV, None),
                 ("resets_segv_to_default", "then_crashes_by_null_write", signal.SIGSEGV,
                  self.ON_THE_RUNNERS_THREAD),
                 ("blocks_every_signal", "then_crashes_by_null_write", signal.SIGSEGV,
                  self.ON_THE_RUNNERS_THREAD))
        for changer, crasher, sig, env in cases:
            with self.subTest(changer=changer, crasher=crasher, own_thread=env is not None):
                run = Fixture(self, [changer, crasher], 1, "json", env=env)
                status, stdout, stderr = run.finish()
                self.assertEqual(status, -sig, stderr)
                self.assertRegex(stderr, rf"\ntest {crasher} crashed: {re.escape(cause(sig))} "
                                 r"on thread '[^']+' \(\d+\)\n")
                records = self.json_records(stdout)
                results = self.results(records)
                self.assertEqual(results[changer]["event"], "ok")
                self.assertTrue(results[crasher]["message"].startswith(f"crashed: {cause(sig)}"))
                self.assertEqual(records[-1], {**records[-1], "event": "failed",
                                               "passed": 1, "failed": 1})
                self.check_junit_file(run.xml)

    def test_a_running_test_keeps_its_own_handler_while_other_tests_end(self):
        tests = ["keeps_its_handler_while_others_end", "keeps_one_ends_first",
                 "keeps_two_ends_second"]
        run = Fixture(self, tests, 2, "json")
        status, stdout, stderr = run.finish()
        self.assertEqual(status, 0, stderr)
        records = self.json_records(stdout)
        self.assertEqual({r["event"] for r in self.results(records).values()}, {"ok"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
