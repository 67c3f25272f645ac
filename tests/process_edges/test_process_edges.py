#!/usr/bin/env python3
"""The edges of the process around the tests, seen from outside.

- A call of exit in the program's own code before the first test (an environment's set-up, on
  its thread or one it starts; a table's cases, for a run and for a listing) or after the last
  (an environment's tear-down) ends the program with 101 and a line naming where it happened.
- A process forked by a test never runs the runner's code: a child that returns from the test
  ends with 0, one whose check fails (fatal or not) with 101 and a line saying so, one that
  crashes by its signal with one line naming its test, one that calls exit as it asked; on one
  thread and on several, in the console and the JSON format (every line parsing, one closing
  record), and with the tests on the runner's own thread. No run hangs (every run has a time
  limit here).
- Relative engine files stay where the run started when a test moves to another folder.
- A time limit of centuries is a limit that never runs out.
- A test program built with the address sanitizer runs against the library built without it.

    test_process_edges.py [--run-with LAUNCHER] [--asan-program PROGRAM | --no-asan-program]
                          --schema JUNIT_XSD FIXTURE [unittest arguments]
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

LAUNCHER = []
ASAN_PROGRAM = None
SCHEMA = None
while len(sys.argv) > 1 and sys.argv[1].startswith("--") and sys.argv[1] != "--":
    option = sys.argv.pop(1)
    if option == "--run-with":
        LAUNCHER.append(os.path.abspath(sys.argv.pop(1)))
    elif option == "--asan-program":
        ASAN_PROGRAM = os.path.abspath(sys.argv.pop(1))
    elif option == "--schema":
        SCHEMA = os.path.abspath(sys.argv.pop(1))
    elif option != "--no-asan-program":
        sys.argv.insert(1, option)
        break
FIXTURE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

ON_WINDOWS = bool(LAUNCHER)
# The C runtime on Windows does not tell an exit handler the status.
EXIT_CALL = "exit" if ON_WINDOWS else "exit(0)"
# Generous: only a hang may reach it.
PATIENCE = 120
ENGINE_VARS = ("TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE",
               "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE")
FORK_TESTS = ["fork_child_returns", "fork_child_fails_a_check",
              "fork_child_fails_a_non_fatal_check", "fork_child_crashes",
              "fork_child_of_a_helper_thread_crashes", "fork_child_calls_exit",
              "fork_children_of_helper_threads_end_with_their_thread"]
PLAIN_TESTS = ["passes", "sized/0", "sized/1", "sized/2"]
# The address sanitizer's allocator (GCC 12's) is not made ready for a fork: a child that
# allocates while another thread held the allocator's lock at the fork waits for ever. Forks
# beside other running tests are left out under it.
ADDRESS_SANITIZED = os.environ.get("PROCESS_EDGES_ADDRESS_SANITIZED") == "1"
SEVERAL_THREADS = ("4",) if not ADDRESS_SANITIZED else ()


def clean_environment(extra=None):
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("TESTRUN_", "PROCESS_EDGES_")) and k not in ENGINE_VARS}
    environment.update({"TESTRUN_UNSTABLE": "1", **(extra or {})})
    return environment


def run(*args, env=None, cwd=None, program=None):
    environment = clean_environment(env)
    if program is None:
        # In a sanitized build, the leak check that exit runs in a forked child of a process
        # with several threads never ends: the child that calls exit must end as it asked.
        environment["ASAN_OPTIONS"] = ":".join(
            filter(None, (environment.get("ASAN_OPTIONS"), "detect_leaks=0")))
    done = subprocess.run(LAUNCHER + [program or FIXTURE, *args], capture_output=True,
                          env=environment, cwd=cwd, timeout=PATIENCE)
    return (done.returncode, done.stdout.decode(errors="replace").replace("\r\n", "\n"),
            done.stderr.decode(errors="replace").replace("\r\n", "\n"))


def json_records(test, stdout):
    """Every line of a JSON report, parsed; the test fails on one that does not parse."""
    records = []
    for line in stdout.splitlines():
        try:
            records.append(json.loads(line))
        except json.JSONDecodeError:
            test.fail(f"not a JSON line: {line!r} in\n{stdout}")
    return records


def exit_line(place):
    return re.compile(r"\n" + place + r", thread '[^']*' \(\d+\) ended the process with "
                      + re.escape(EXIT_CALL) + r"\n")


FIXTURE_FILE = r"\S*process_edges_fixture\.cpp:\d+"


class ExitOutsideTheTests(unittest.TestCase):
    """exit(0) before the first test or after the last one fails the program, and says where."""

    def test_an_exit_before_the_first_test_names_its_place(self):
        set_up = rf"while environment `Workshop` \({FIXTURE_FILE}\) was set up"
        table = rf"while the cases of `sized` \({FIXTURE_FILE}\) were made"
        rows = (("set_up", (), set_up), ("set_up_thread", (), set_up),
                ("table", (), table), ("table", ("--list",), table),
                ("set_up", ("-Zunstable-options", "--format", "json"), set_up))
        for where, options, place in rows:
            with self.subTest(where=where, options=options):
                status, stdout, stderr = run("passes", *options,
                                             env={"PROCESS_EDGES_EXIT": where})
                self.assertEqual(status, 101, stderr)
                self.assertRegex(stderr, exit_line(place))
                # Nothing ran: no report was begun.
                self.assertEqual(stdout, "")

    def test_an_exit_in_tear_down_fails_a_passing_run_after_its_report(self):
        torn_down = rf"while environment `Workshop` \({FIXTURE_FILE}\) was torn down"
        for options in ((), ("-Zunstable-options", "--format", "json")):
            with self.subTest(options=options):
                status, stdout, stderr = run("passes", *options,
                                             env={"PROCESS_EDGES_EXIT": "tear_down"})
                self.assertEqual(status, 101, stderr)
                self.assertRegex(stderr, exit_line(torn_down))
                if options:
                    records = json_records(self, stdout)
                    self.assertEqual(records[-1]["event"], "ok")
                else:
                    self.assertIn("\ntest result: ok. 1 passed; 0 failed;", stdout)

    def test_without_an_exit_the_environment_changes_nothing(self):
        status, stdout, stderr = run(*PLAIN_TESTS, "--exact")
        self.assertEqual((status, stderr), (0, ""), stdout)
        self.assertIn("\ntest result: ok. 4 passed; 0 failed;", stdout)


@unittest.skipIf(ON_WINDOWS, "Windows has no fork")
class ForkedChildren(unittest.TestCase):
    """A child forked by a test ends where the test ends, however it ends."""

    def check_child_lines(self, stderr):
        # A child's failure report goes to standard error: no one reads its copy of the capture.
        self.assertRegex(stderr, r"\nthread '[^']*' \(\d+\) panicked at "
                         r"\S*process_edges_fixture\.cpp:\d+:\d+:\nthe child's own check\n")
        child = r"\nforked child \d+ of test "
        self.assertRegex(stderr, child + r"fork_child_fails_a_check failed: [^\n]*"
                         r"the child's own check\n")
        self.assertRegex(stderr, child + r"fork_child_fails_a_non_fatal_check failed: "
                         r"2 non-fatal checks failed\n")
        sigsegv = rf"SIGSEGV \(signal {int(signal.SIGSEGV)}\)\n"
        self.assertRegex(stderr, child + r"fork_child_crashes crashed: " + sigsegv)
        self.assertRegex(stderr, child + r"fork_child_of_a_helper_thread_crashes crashed: "
                         + sigsegv)
        self.assertIn("the child's own exit handler\n", stderr)
        self.assertEqual(len(re.findall(r"\) panicked at [^\n]*\nthe helper's child fails\n",
                                        stderr)), 2, stderr)
        self.assertNotIn("an exit handler of the parent ran in a child", stderr)
        # Only the children's own lines: no crash report of the run's, nor a wait for one.
        self.assertNotIn("crash report", stderr)
        self.assertNotRegex(stderr, r"(?m)^(test|thread) \S+ .*crashed")
        self.assertEqual(len(re.findall(r"forked child", stderr)), 4, stderr)

    def test_children_end_at_the_test_s_end_on_one_thread_and_several(self):
        for threads in ("1", *SEVERAL_THREADS):
            with self.subTest(threads=threads):
                status, stdout, stderr = run(*FORK_TESTS, *PLAIN_TESTS, "--exact",
                                             "--test-threads", threads)
                self.assertEqual(status, 0, stdout + stderr)
                self.assertIn(f"\ntest result: ok. {len(FORK_TESTS) + 4} passed; 0 failed;",
                              stdout)
                # One report: no child went on to write its own.
                self.assertEqual(stdout.count("test result:"), 1, stdout)
                self.check_child_lines(stderr)

    def test_the_json_report_stays_whole(self):
        # A stack too large to map: every test runs on the runner's own thread.
        for threads, extra in (("1", {}), *((n, {}) for n in SEVERAL_THREADS),
                               ("1", {"TESTRUN_MIN_STACK": str(1 << 62)})):
            with self.subTest(threads=threads, own_thread=bool(extra)):
                status, stdout, stderr = run(*FORK_TESTS, *PLAIN_TESTS, "--exact",
                                             "--test-threads", threads, "-Zunstable-options",
                                             "--format", "json", env=extra)
                self.assertEqual(status, 0, stdout + stderr)
                records = json_records(self, stdout)
                suites = [r for r in records if r["type"] == "suite"]
                self.assertEqual([s["event"] for s in suites], ["started", "ok"], stdout)
                self.assertEqual(records[-1], suites[-1])
                results = {r["name"]: r["event"] for r in records
                           if r["type"] == "test" and r["event"] != "started"}
                self.assertEqual(results, {name: "ok" for name in FORK_TESTS + PLAIN_TESTS})
                self.check_child_lines(stderr)

    @unittest.skipIf(ADDRESS_SANITIZED, "the address sanitizer's allocator and fork")
    def test_a_child_s_report_does_not_wait_for_another_test_s(self):
        status, stdout, stderr = run("forks_while_another_test_reports", "reports_many_failures",
                                     "--exact", "--include-ignored", "--test-threads", "2")
        self.assertEqual(status, 101, stderr)
        self.assertIn("test forks_while_another_test_reports ... ok", stdout)
        self.assertIn("test reports_many_failures ... FAILED", stdout)
        self.assertEqual(stderr.count("forked child"), 200, stderr[-2000:])

    @unittest.skipIf(ADDRESS_SANITIZED, "the address sanitizer's allocator and fork")
    def test_many_forking_runs_end(self):
        # A lock another thread held at the fork kept a child that went on into the runner
        # waiting for ever: several runs of several threads each, each within its time.
        for _ in range(5):
            status, stdout, stderr = run(*FORK_TESTS, *PLAIN_TESTS, "--exact",
                                         "--test-threads", "8")
            self.assertEqual(status, 0, stdout + stderr)


class EngineFilesOfATestThatMoves(unittest.TestCase):
    def test_relative_files_stay_where_the_run_started(self):
        with tempfile.TemporaryDirectory() as folder:
            start = Path(folder)
            status, stdout, stderr = run(
                "passes", "moves_to_another_folder", "--exact", "--test-threads", "1", cwd=start,
                env={"TEST_PREMATURE_EXIT_FILE": "premature", "XML_OUTPUT_FILE": "out.xml",
                     "TEST_SHARD_STATUS_FILE": "status", "PROCESS_EDGES_FOLDER": "moved"})
            self.assertEqual(status, 0, stdout + stderr)
            self.assertTrue((start / "moved").is_dir(), "the test did not move")
            # Removed as after any run the runner ends itself, not looked for in the new folder.
            self.assertFalse((start / "premature").exists())
            self.assertTrue((start / "status").exists())
            self.assertEqual(sorted(p.name for p in (start / "moved").iterdir()), [])
            suite = ElementTree.parse(start / "out.xml").getroot().find("testsuite")
            self.assertEqual((suite.get("tests"), suite.get("failures")), ("2", "0"))
            if SCHEMA and shutil.which("xmllint"):
                checked = subprocess.run(["xmllint", "--huge", "--noout", "--schema", SCHEMA,
                                          str(start / "out.xml")], capture_output=True)
                self.assertEqual(checked.returncode, 0, checked.stderr.decode())


class HugeTimeLimits(unittest.TestCase):
    def test_a_limit_of_centuries_never_runs_out(self):
        for threads in ("1", "2"):
            for how in ("option", "variable"):
                with self.subTest(threads=threads, how=how):
                    options = ("--test-timeout", "1e308") if how == "option" else ()
                    env = {"TESTRUN_TEST_TIMEOUT": "1e308"} if how == "variable" else {}
                    status, stdout, stderr = run(*PLAIN_TESTS, "--exact", "--test-threads",
                                                 threads, *options, env=env)
                    self.assertEqual(status, 0, stdout + stderr)
                    self.assertIn("\ntest result: ok. 4 passed; 0 failed;", stdout)


@unittest.skipUnless(ASAN_PROGRAM, "no address-sanitized program (the compiler lacks the "
                     "sanitizer's runtime, or the build uses the thread sanitizer)")
class SanitizedProgram(unittest.TestCase):
    """Built with -fsanitize=address, linked against the library as the build made it."""

    def test_it_runs_hundreds_of_tests(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                status, stdout, stderr = run("-q", program=ASAN_PROGRAM)
                self.assertEqual(status, 0, stderr)
                self.assertRegex(stdout, r"test result: ok\. 300 passed; 0 failed; 2 ignored;")

    def test_its_crashes_are_reported(self):
        for test, line in (("crashes", r"\ntest crashes crashed: SIGSEGV \(signal \d+\) on "
                                       r"thread 'crashes' \(\d+\)\n"),
                           ("overflows_its_stack", r"\nthread 'overflows_its_stack' \(\d+\) has "
                                                   r"overflowed its stack\n")):
            with self.subTest(test=test):
                status, stdout, stderr = run("--include-ignored", "--exact", test,
                                             program=ASAN_PROGRAM)
                self.assertEqual(status, -signal.SIGSEGV, stderr)
                self.assertRegex(stderr, line)
                self.assertIn(f"test {test} ... FAILED (crashed)", stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
