#!/usr/bin/env python3
"""A failed check on any thread a test started fails that test, and only it, seen from outside
the process: on one thread and on several, in every report format.

    test_thread_verdicts.py [--run-with LAUNCHER] FIXTURE JUNIT_XSD [unittest arguments]

The fixture's threads fail on a helper whose handle the test drops or joins without looking, on
a std::thread, on a thread that thread starts, in a thread_local destructor of the test's own
thread, and after their test has ended; one test ends its own thread with pthread_exit. Each of
those tests fails with its failure report in its output, the tests beside them pass, the later
tests still run, every report agrees with the others and with the exit status (101). A failure
after the run's reports are closed ends the process with 101 and names its test on standard
error.
"""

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
FIXTURE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SCHEMA = sys.argv.pop(1) if len(sys.argv) > 1 else None
# Under Wine, the Windows program: there pthread_exit does not unwind, and its test is ignored.
WINDOWS = bool(LAUNCHER)

# Each failing test, with texts its output must hold (its failure report, what it printed).
FAILING = {
    "dropped_helper_fails": ["thread 'dropped'", "on a dropped helper"],
    "fails_after_it_ended": ["thread 'left_behind'", "after its test ended"],
    "joined_helper_fails": ["thread 'joined'", "on a joined helper"],
    "nested_thread_fails": ["thread '<unnamed>'", "on a thread of a thread"],
    "pthread_exit_in_the_body": ["leaving by pthread_exit"],
    "Workbench::pthread_exit_in_a_fixture_body": ["leaving by pthread_exit",
                                                  "torn down as the thread ended\n"
                                                  "destroyed as the thread ended\n"],
    "pthread_exit_in_a_throws_check": ["leaving by pthread_exit"],
    "std_thread_fails": ["printed on the std::thread", "on a std::thread"],
    "std_thread_goes_on_after_a_non_fatal_check": ["a non-fatal check on a std::thread",
                                                   "went on after it"],
    "thread_local_destructor_fails": ["thread 'thread_local_destructor_fails'",
                                      "in a thread_local destructor"],
}
# The message a failure's result carries, where it has one.
MESSAGES = {
    "pthread_exit_in_the_body": "ended its thread with pthread_exit",
    "Workbench::pthread_exit_in_a_fixture_body": "ended its thread with pthread_exit",
    "pthread_exit_in_a_throws_check": "ended its thread with pthread_exit",
    "thread_local_destructor_fails": "panicked after reporting success",
}
LATE = "a thread it started failed after the test had ended"
PASSING = ["a_passes", "m_passes", "y_passes", "zz_lets_the_left_helper_fail"]
IGNORED = 3
if WINDOWS:
    for name in ("pthread_exit_in_the_body", "Workbench::pthread_exit_in_a_fixture_body",
                 "pthread_exit_in_a_throws_check"):
        del FAILING[name]
    IGNORED += 3
NEVER_SHOWN = ["never printed", "m_passes printed this"]
THREADS = (1, 4)


def run(*options, env=None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    environment.update({"TESTRUN_UNSTABLE": "1", **(env or {})})
    done = subprocess.run(LAUNCHER + [FIXTURE, *options], capture_output=True, env=environment,
                          timeout=120)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def run_format(report_format, threads, *options):
    return run("--test-threads", str(threads), "-Zunstable-options", "--format", report_format,
               *options)


def json_records(testcase, stdout):
    records = []
    for line in stdout.splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            testcase.fail(f"not a JSON line: {line!r}")
    return records


def last_results(records):
    """Each test's last result record, as a consumer that keeps the last event per test sees it."""
    results = {}
    for record in records:
        if record.get("type") == "test" and record.get("event") != "started":
            results[record["name"]] = record
    return results


class ThreadVerdicts(unittest.TestCase):
    def check_failing_output(self, name, output):
        for text in FAILING[name]:
            self.assertIn(text, output, name)
        for text in NEVER_SHOWN:
            self.assertNotIn(text, output, name)

    def test_json_each_failing_thread_fails_its_own_test(self):
        for threads in THREADS:
            with self.subTest(threads=threads):
                status, stdout, stderr = run_format("json", threads)
                self.assertEqual(status, 101, stderr)
                records = json_records(self, stdout)
                results = last_results(records)
                self.assertEqual(
                    {name for name, r in results.items() if r["event"] == "failed"},
                    set(FAILING))
                self.assertEqual(
                    {name for name, r in results.items() if r["event"] == "ok"}, set(PASSING))
                for name in FAILING:
                    self.check_failing_output(name, results[name].get("stdout", ""))
                    if name in MESSAGES:
                        self.assertEqual(results[name]["message"], MESSAGES[name])
                suite = records[-1]
                self.assertEqual((suite["type"], suite["event"]), ("suite", "failed"))
                self.assertEqual((suite["passed"], suite["failed"], suite["ignored"]),
                                 (len(PASSING), len(FAILING), IGNORED))

    def test_json_on_one_thread_a_late_failure_is_a_second_result(self):
        _, stdout, _ = run_format("json", 1)
        records = [r for r in json_records(self, stdout)
                   if r.get("type") == "test" and r.get("event") != "started"]
        names = [r["name"] for r in records]
        late = "fails_after_it_ended"
        self.assertEqual(names.count(late), 2)
        first, second = [r for r in records if r["name"] == late]
        self.assertEqual(first["event"], "ok")
        self.assertEqual((second["event"], second["message"]), ("failed", LATE))
        # It comes once the test that let the helper fail has its result, in no later test's.
        # (The dropped helper's failure may come a moment after its test, and follow the next.)
        self.assertEqual(names.count("zz_lets_the_left_helper_fail"), 1)
        after = names[names.index("zz_lets_the_left_helper_fail") + 1:]
        self.assertIn(late, after)
        self.assertLessEqual(set(after), {late, "dropped_helper_fails"})

    def test_junit_has_one_testcase_per_test_and_validates(self):
        for threads in THREADS:
            with self.subTest(threads=threads), tempfile.TemporaryDirectory() as folder:
                status, stdout, stderr = run_format("junit", threads)
                self.assertEqual(status, 101, stderr)
                document = Path(folder) / "report.xml"
                document.write_text(stdout)
                checked = subprocess.run(["xmllint", "--huge", "--noout", str(document)],
                                         capture_output=True, text=True, check=False)
                self.assertEqual(checked.returncode, 0, checked.stderr)
                if SCHEMA:
                    checked = subprocess.run(
                        ["xmllint", "--huge", "--noout", "--schema", SCHEMA, str(document)],
                        capture_output=True, text=True, check=False)
                    self.assertEqual(checked.returncode, 0, checked.stderr)
                suite = ElementTree.fromstring(stdout).find("testsuite")
                self.assertEqual(
                    (suite.get("failures"), suite.get("tests"), suite.get("skipped")),
                    (str(len(FAILING)), str(len(FAILING) + len(PASSING) + IGNORED),
                     str(IGNORED)))
                # JUnit names a test by its full name: the classname holds a fixture's part.
                def full_name(case):
                    classname = case.get("classname")
                    prefix = "" if classname == "root" else classname.replace(".", "::") + "::"
                    return prefix + case.get("name")
                cases = [full_name(case) for case in suite.findall("testcase")]
                self.assertEqual(sorted(cases), sorted([*FAILING, *PASSING]))
                failed = {full_name(case): case for case in suite.findall("testcase")
                          if case.find("failure") is not None}
                self.assertEqual(set(failed), set(FAILING))
                for name, case in failed.items():
                    self.check_failing_output(name, case.findtext("system-out") or "")

    def test_pretty_lists_the_failing_tests_and_counts_agree(self):
        for threads in THREADS:
            with self.subTest(threads=threads), tempfile.TemporaryDirectory() as folder:
                log = Path(folder) / "run.log"
                status, stdout, stderr = run("--test-threads", str(threads), "--logfile",
                                             str(log))
                self.assertEqual(status, 101, stderr)
                listed = stdout.rsplit("\nfailures:\n", 1)[1].split("\n\n", 1)[0]
                self.assertEqual(listed.split(), sorted(FAILING))
                self.assertIn(f"test result: FAILED. {len(PASSING)} passed; {len(FAILING)} "
                              f"failed; {IGNORED} ignored;", stdout)
                for name in FAILING:
                    block = stdout.split(f"---- {name} stdout ----\n", 1)[1]
                    block = re.split(r"\n---- |\nfailures:\n", block, maxsplit=1)[0]
                    self.check_failing_output(name, block)
                for name in PASSING:
                    self.assertNotIn(f"---- {name} stdout ----", stdout)
                # The log file ends each test with its last result as well.
                lines = log.read_text().splitlines()
                last = {line.rsplit(" ", 1)[1]: line for line in lines}
                self.assertEqual({n for n, line in last.items() if line.startswith("failed")},
                                 set(FAILING))
                self.assertEqual({n for n, line in last.items() if line.startswith("ok")},
                                 set(PASSING))

    def test_pretty_on_one_thread_names_a_late_failure_on_a_line_of_its_own(self):
        status, stdout, _ = run("--test-threads", "1")
        self.assertEqual(status, 101)
        self.assertIn("test fails_after_it_ended ... ok\n", stdout)
        self.assertIn("test zz_lets_the_left_helper_fail ... ok\n"
                      "test fails_after_it_ended ... FAILED\n", stdout)
        self.assertIn(f"after its test ended\n  left: 1\n right: 2\nnote: {LATE}\n", stdout)

    def test_terse_counts_each_test_once(self):
        status, stdout, stderr = run_format("terse", 1)
        self.assertEqual(status, 101, stderr)
        self.assertEqual(stdout.count("fails_after_it_ended --- FAILED"), 1)
        self.assertIn(f"test result: FAILED. {len(PASSING)} passed; {len(FAILING)} failed;",
                      stdout)

    def test_a_failure_after_the_reports_are_closed_ends_the_process_with_101(self):
        for report_format in ("json", "junit"):
            with self.subTest(report_format=report_format):
                status, stdout, stderr = run_format(report_format, 1, "--ignored", "--exact",
                                                    "fails_after_the_run")
                self.assertEqual(status, 101, stderr)
                if report_format == "json":
                    json_records(self, stdout)
                else:
                    ElementTree.fromstring(stdout)
                self.assertRegex(stderr, r"\nthread 'left_behind' \(\d+\) panicked at [^\n]+\n"
                                         r"assertion `left == right` failed: after the run's "
                                         r"reports were closed\n")
                self.assertIn(f"\ntest fails_after_the_run: {LATE}, after the run's reports "
                              "were closed\n", stderr)

    def test_a_fatal_check_in_a_thread_local_destructor_is_never_put_on_the_test_beside_it(self):
        status, _, stderr = run_format("json", 2, "--ignored", "--exact",
                                       "thread_local_destructor_check_cannot_unwind",
                                       "waits_beside_it")
        self.assertNotIn(status, (0, 101), stderr)
        self.assertIn("a fatal check in a thread_local destructor", stderr)
        self.assertIn("thread 'thread_local_destructor_check_cannot_unwind'", stderr)
        self.assertNotIn("test waits_beside_it crashed", stderr)


if __name__ == "__main__":
    unittest.main()
