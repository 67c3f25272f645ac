#!/usr/bin/env python3
"""End-to-end checks of the run loop: the fixture program is run as a child process and what it
prints, its log file and its exit status are compared.

    test_run_loop.py path/to/run_loop_fixture [unittest arguments]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

FIXTURE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SOURCE = Path(__file__).resolve().with_name("run_loop_fixture.cpp")
SOURCE_PATH = "tests/run_loop/run_loop_fixture.cpp"
SOURCE_LINES = SOURCE.read_text().splitlines()
REGISTERED = sum(1 for line in SOURCE_LINES if re.match(r"TR_(TEST|BENCH)\(", line))
HINT = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n"
UNSTABLE = {"TESTRUN_UNSTABLE": "1"}
ORDER_NAMES = ["order_" + word for word in
               ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel")]


def run_environment(env):
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("TESTRUN_", "RUN_LOOP_FIXTURE_"))}
    environment.update(env or {})
    return environment


def run(*args, env=None, merge_stderr=False):
    done = subprocess.run([FIXTURE, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE,
                          env=run_environment(env), timeout=60)
    return done.returncode, normalise(done.stdout.decode()), normalise((done.stderr or b"").decode())


def normalise(text):
    """Thread ids, failure positions and the run's duration vary; test positions do not."""
    text = re.sub(r"\) panicked at (\S+):\d+:\d+:", r") panicked at \1:<line>:<col>:", text)
    text = re.sub(r"\(\d+\) (panicked|has overflowed)", r"(<tid>) \1", text)
    return re.sub(r"finished in \d+\.\d\ds", "finished in <T>", text)


def position_of(test):
    """Where the fixture registers `test`: line and column of its name."""
    for number, line in enumerate(SOURCE_LINES, start=1):
        match = re.match(r"TR_(TEST|BENCH)\((" + test + r")\b", line)
        if match:
            return f"{SOURCE_PATH}:{number}:{match.start(2) + 1}"
    raise LookupError(test)


def summary(ok, passed=0, failed=0, ignored=0, measured=0, selected=None):
    filtered_out = REGISTERED - (selected if selected is not None else passed + failed + ignored + measured)
    return (f"\ntest result: {'ok' if ok else 'FAILED'}. {passed} passed; {failed} failed; "
            f"{ignored} ignored; {measured} measured; {filtered_out} filtered out; finished in <T>\n\n")


def report(test, message):
    return f"\nthread '{test}' (<tid>) panicked at {SOURCE_PATH}:<line>:<col>:\n{message}\n{HINT}"


def section(title, blocks, names):
    block_text = "".join(f"---- {name} stdout ----\n{output}\n" for name, output in blocks)
    listing = "".join(f"    {name}\n" for name in sorted(names))
    return f"\n{title}:\n" + (f"\n{block_text}" if block_text else "") + f"\n{title}:\n{listing}"


def run_order(stdout):
    return re.findall(r"^test (\S+) \.\.\. ", stdout, re.MULTILINE)


def siphash13(data):
    """SipHash-1-3 with both key halves zero."""
    mask = (1 << 64) - 1
    rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & mask
    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & mask; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask; v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask; v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)

    tail = len(data) % 8
    words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data) - tail, 8)]
    words.append(int.from_bytes(data[len(data) - tail:], "little") | ((len(data) & 0xFF) << 56))
    for m in words:
        v[3] ^= m
        sip_round()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3):
        sip_round()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def shuffled(names, seed):
    """The shuffled run order, computed independently of the runner."""
    le = lambda n: n.to_bytes(8, "little")
    stream = le(len(names)) + b"".join(le(2) + n.encode() + b"\xff" + le(0) for n in names)
    names_hash, state, order = siphash13(stream), seed, list(names)
    for i in range(len(order)):
        state = siphash13(le(state) + le(names_hash))
        j = i + state % (len(order) - i)
        order[i], order[j] = order[j], order[i]
    return order


class ExitStatus(unittest.TestCase):
    def test_status_is_0_without_failures_and_101_with_one(self):
        cases = [
            (["outcome_passes"], 0, summary(True, passed=1)),
            (["outcome_ignored"], 0, summary(True, ignored=2)),
            (["no_test_has_this_name"], 0, summary(True)),
            (["outcome_fails", "outcome_passes"], 101, summary(False, passed=1, failed=1)),
            (["--exact", "outcome_returns_instead_of_failing"], 101, summary(False, failed=1)),
        ]
        for args, status, last_line in cases:
            with self.subTest(args=args):
                code, stdout, stderr = run(*args)
                self.assertEqual(code, status)
                self.assertTrue(stdout.endswith(last_line), stdout)
                self.assertEqual(stderr, "")

    def test_bad_threads_variable_fails_on_the_main_thread_before_the_run(self):
        for value in ("abc", "0"):
            with self.subTest(value=value):
                code, stdout, stderr = run(env={"TESTRUN_THREADS": value})
                self.assertEqual(code, 101)
                self.assertEqual(stdout, "")
                self.assertRegex(stderr, r"^\nthread 'main' \(<tid>\) panicked at runner/\S+:<line>:<col>:\n"
                                 + re.escape(f"TESTRUN_THREADS is `{value}`, should be a positive integer.\n"
                                             + HINT) + "$")


class Outcomes(unittest.TestCase):
    def test_every_outcome_in_the_sequential_report(self):
        code, stdout, stderr = run("outcome_", "--test-threads", "1")
        self.assertEqual(code, 101)
        self.assertEqual(stderr, "")
        self.assertEqual(stdout, (
            "\nrunning 5 tests\n"
            "test outcome_fails ... FAILED\n"
            "test outcome_ignored_plain ... ignored\n"
            "test outcome_ignored_with_reason ... ignored, not today\n"
            "test outcome_passes ... ok\n"
            "test outcome_returns_instead_of_failing - should panic ... FAILED\n"
            + section("failures", [
                ("outcome_fails", report("outcome_fails", "this test fails")),
                # The note is glued to the test's last line, which had no line feed.
                ("outcome_returns_instead_of_failing", "partial linenote: test did not panic as expected at "
                 + position_of("outcome_returns_instead_of_failing")),
            ], ["outcome_fails", "outcome_returns_instead_of_failing"])
            + summary(False, passed=1, failed=2, ignored=2)))

    def test_only_tests_that_run_get_a_thread(self):
        counting = {"RUN_LOOP_FIXTURE_COUNT_THREADS": "1"}
        # Every run starts one thread of its own besides: the ending watcher.
        for threads in ("1", "3"):
            for selection, started in ((["outcome_ignored"], 1), (["outcome_ignored", "outcome_passes"], 2)):
                with self.subTest(threads=threads, selection=selection):
                    code, stdout, stderr = run("--test-threads", threads, *selection, env=counting)
                    self.assertEqual(code, 0)
                    self.assertIn("test outcome_ignored_plain ... ignored\n", stdout)
                    self.assertIn("test outcome_ignored_with_reason ... ignored, not today\n", stdout)
                    self.assertEqual(stderr, f"threads started: {started}\n")

    def describe_worker(self, env):
        code, stdout, stderr = run("--show-output", "worker_thread_describes_itself", env=env)
        self.assertEqual((code, stderr), (0, ""))
        block = re.search(r"---- worker_thread_describes_itself stdout ----\n((?:\S[^\n]*\n)+)", stdout)
        return dict(line.split(": ", 1) for line in block.group(1).splitlines())

    def test_worker_thread_is_named_after_its_test_with_the_configured_stack(self):
        for env, stack in (({}, 2097152), ({"TESTRUN_MIN_STACK": "4194304"}, 4194304),
                           ({"TESTRUN_MIN_STACK": "abc"}, 2097152)):
            with self.subTest(env=env):
                worker = self.describe_worker(env)
                self.assertEqual(worker["runner name"], "worker_thread_describes_itself")
                self.assertEqual(worker["os name"], "worker_thread_d")  # the OS keeps 15 bytes
                self.assertEqual(worker["stack size"], str(stack))

    def test_stack_size_zero_gets_the_platform_minimum(self):
        # Every function bound at start: the dynamic linker's lazy binding of a function's first
        # call takes more stack than the test itself (a few KiB where vector registers are wide),
        # and which thread calls a function first is no business of this test.
        worker = self.describe_worker({"TESTRUN_MIN_STACK": "0", "LD_BIND_NOW": "1"})
        self.assertEqual(worker["runner name"], "worker_thread_describes_itself")
        # The thread sanitizer enlarges small stacks: "at least the minimum, below the default"
        # is what holds for every build.
        self.assertGreaterEqual(int(worker["stack size"]), int(worker["platform minimum"]))
        self.assertLess(int(worker["stack size"]), 2097152)

    def test_stack_size_no_memory_holds_runs_the_test_on_the_runners_thread(self):
        for size in (2**63, 2**64 - 4096, 2**64 - 1):
            with self.subTest(size=size):
                worker = self.describe_worker({"TESTRUN_MIN_STACK": str(size)})
                self.assertEqual(worker["runner name"], "<none>")


class Capture(unittest.TestCase):
    EVERY_CHANNEL = ("cout line\ncerr line\nclog line\nprintln line\neprintln line\n"
                     "helper thread line\n")
    FAILING = ("before the check\nhelper of the failing test\n"
               + report("capture_fails_after_printing", "assertion `left == right` failed\n  left: 2\n right: 3"))

    def test_output_of_the_test_and_its_threads_goes_to_its_report_not_the_console(self):
        for threads in ("1", "2"):
            with self.subTest(threads=threads):
                code, stdout, stderr = run("--test-threads", threads, "--show-output", "capture_every_channel")
                self.assertEqual((code, stderr), (0, ""))
                self.assertEqual(stdout, "\nrunning 1 test\ntest capture_every_channel ... ok\n"
                                 + section("successes", [("capture_every_channel", self.EVERY_CHANNEL)],
                                           ["capture_every_channel"])
                                 + summary(True, passed=1))

                code, stdout, stderr = run("--test-threads", threads, "capture_fails_after_printing")
                self.assertEqual((code, stderr), (101, ""))
                self.assertEqual(stdout, "\nrunning 1 test\ntest capture_fails_after_printing ... FAILED\n"
                                 + section("failures", [("capture_fails_after_printing", self.FAILING)],
                                           ["capture_fails_after_printing"])
                                 + summary(False, failed=1))

    def test_passing_output_is_shown_only_on_request(self):
        code, stdout, stderr = run("capture_every_channel")
        self.assertEqual((code, stderr), (0, ""))
        self.assertEqual(stdout, "\nrunning 1 test\ntest capture_every_channel ... ok\n" + summary(True, passed=1))

    def test_tests_running_side_by_side_keep_their_own_output(self):
        code, stdout, _ = run("--test-threads", "2", "--show-output", "interleave_")
        self.assertEqual(code, 0)
        for which in ("first", "second"):
            expected = "".join(f"{which} {i}\n{which} helper {i}\n" for i in range(5))
            self.assertIn(f"---- interleave_{which} stdout ----\n{expected}\n", stdout)

    def test_without_capture_output_reaches_the_console_in_order(self):
        for args, env in ((["--no-capture"], {}), ([], {"TESTRUN_NOCAPTURE": "1"})):
            with self.subTest(args=args, env=env):
                code, console, _ = run("--test-threads", "1", *args, "capture_every_channel", env=env,
                                       merge_stderr=True)
                self.assertEqual(code, 0)
                self.assertEqual(console, "\nrunning 1 test\ntest capture_every_channel ... "
                                 + self.EVERY_CHANNEL + "ok\n" + summary(True, passed=1))

        # The failure report goes to the console too, and the failures section has no output.
        code, console, _ = run("--test-threads", "1", "--no-capture", "capture_fails_after_printing",
                               merge_stderr=True)
        self.assertEqual(code, 101)
        self.assertEqual(console, "\nrunning 1 test\ntest capture_fails_after_printing ... " + self.FAILING
                         + "FAILED\n" + section("failures", [], ["capture_fails_after_printing"])
                         + summary(False, failed=1))


    def test_a_failed_console_write_fails_the_test_that_printed(self):
        code, stdout, stderr = run("--nocapture", "--test-threads", "1", "broken_stdout_")
        self.assertEqual(code, 101)
        self.assertTrue(stdout.startswith(
            "\nrunning 3 tests\n"
            "test broken_stdout_1_println_to_pipe_without_reader ... FAILED\n"
            "test broken_stdout_2_cout_to_closed_descriptor ... FAILED\n"
            # Once that failure is over, std::cout is no longer in a failed state.
            "test broken_stdout_3_cout_again ... cout works again\nok\n"), stdout)
        self.assertEqual(stderr, (
            "\nthread 'broken_stdout_1_println_to_pipe_without_reader' (<tid>) panicked at "
            "runner/checks/capture.cpp:<line>:<col>:\nfailed printing to stdout: Broken pipe (os error 32)\n"
            + HINT
            + "\nthread 'broken_stdout_2_cout_to_closed_descriptor' (<tid>) panicked at "
            "runner/checks/capture.cpp:<line>:<col>:\nfailed printing to stdout: Bad file descriptor (os error 9)\n"))

    def test_a_tests_own_write_to_a_pipe_without_reader_ends_the_program_by_sigpipe(self):
        on_the_runners_thread = {"TESTRUN_MIN_STACK": str(2**63)}
        for test in ("pipe_signal_from_a_test", "pipe_signal_bench"):
            for args, env in ((["--test-threads", "1"], {}), (["--test-threads", "2"], {}),
                              ([], on_the_runners_thread)):
                with self.subTest(args=args, env=env, test=test):
                    code, stdout, _ = run(*args, "--exact", test, env=env)
                    self.assertEqual(code, -signal.SIGPIPE, stdout)
                    self.assertNotRegex(stdout, r"\.\.\. \S")  # no result: the write never returned
        code, stdout, _ = run("--bench", "--exact", "pipe_signal_bench")
        self.assertEqual(code, -signal.SIGPIPE, stdout)
        self.assertNotRegex(stdout, r"\.\.\. \S")

    def test_a_non_blocking_stdout_with_a_slow_reader_gets_all_of_a_big_report(self):
        expected = "".join(f"line {i:05} {'.' * 60}\n" for i in range(20000))
        expected += "".join(f"cout {i} {'.' * 60}\n" for i in range(20000))
        for args in (["--show-output"], ["--nocapture"]):
            with self.subTest(args=args):
                reader, writer = os.pipe()
                os.set_blocking(writer, False)
                with subprocess.Popen([FIXTURE, *args, "big_output"], stdout=writer, stderr=subprocess.PIPE,
                                      env=run_environment({})) as fixture:
                    os.close(writer)
                    # Slow: the fixture fills the pipe before anything is taken out.
                    time.sleep(0.2)
                    chunks = []
                    with os.fdopen(reader, "rb", buffering=0) as pipe:
                        while chunk := pipe.read(4096):
                            chunks.append(chunk)
                            if len(chunks) % 64 == 0:
                                time.sleep(0.01)
                    stderr = fixture.stderr.read()
                self.assertEqual((fixture.returncode, stderr), (0, b""))
                self.assertIn(expected, b"".join(chunks).decode())


class Order(unittest.TestCase):
    def test_fail_fast_stops_the_sequential_loop_after_the_first_failure(self):
        failure = section("failures", [("fail_fast_1_fails", report("fail_fast_1_fails", "first failure"))],
                          ["fail_fast_1_fails"])
        code, stdout, stderr = run("-Zunstable-options", "--fail-fast", "--test-threads", "1", "fail_fast_",
                                   env=UNSTABLE)
        self.assertEqual((code, stderr), (101, ""))
        self.assertEqual(stdout, "\nrunning 3 tests\ntest fail_fast_1_fails ... FAILED\n" + failure
                         + summary(False, failed=1, selected=3))

        code, stdout, _ = run("--test-threads", "1", "fail_fast_")
        self.assertEqual(code, 101)
        self.assertEqual(run_order(stdout), ["fail_fast_1_fails", "fail_fast_2_passes", "fail_fast_3_passes"])

    def test_a_seed_fixes_the_order_and_is_shown_in_the_header(self):
        for seed in (42, 7):
            with self.subTest(seed=seed):
                args = ("-Zunstable-options", "--shuffle-seed", str(seed), "--test-threads", "1", "order_")
                code, stdout, _ = run(*args, env=UNSTABLE)
                self.assertEqual(code, 0)
                self.assertTrue(stdout.startswith(f"\nrunning 8 tests (shuffle seed: {seed})\n"))
                self.assertEqual(run_order(stdout), shuffled(ORDER_NAMES, seed))
                self.assertEqual(run_order(run(*args, env=UNSTABLE)[1]), run_order(stdout))
        self.assertNotEqual(shuffled(ORDER_NAMES, 42), ORDER_NAMES)
        self.assertNotEqual(shuffled(ORDER_NAMES, 42), shuffled(ORDER_NAMES, 7))

    def test_seed_taken_from_the_clock_is_shown_and_reproduces_the_order(self):
        code, stdout, _ = run("-Zunstable-options", "--test-threads", "1", "order_",
                              env={**UNSTABLE, "TESTRUN_SHUFFLE": "1"})
        self.assertEqual(code, 0)
        seed = int(re.match(r"\nrunning 8 tests \(shuffle seed: (\d+)\)\n", stdout).group(1))
        self.assertEqual(run_order(stdout), shuffled(ORDER_NAMES, seed))

    def test_reference_shuffle_hash_matches_a_published_value(self):
        self.assertEqual(siphash13(b"a"), 0x407448D2B89B1813)
        self.assertEqual(siphash13(bytes(range(16))), 9904005486622393783)


class Benchmarks(unittest.TestCase):
    BENCH_RESULT = r"test bench_group_a_benchmark \.\.\. bench: (?=.{14} ns/iter) *[\d,]+\.\d\d ns/iter \(\+/- [\d,]+\.\d\d\)\n"

    def test_benchmarks_run_after_the_tests_only_with_bench(self):
        cases = [
            ([], "test bench_group_a_benchmark \\.\\.\\. ok\ntest bench_group_b_test \\.\\.\\. ok\n",
             summary(True, passed=2)),
            (["--bench"], "test bench_group_b_test \\.\\.\\. ignored\n" + self.BENCH_RESULT,
             summary(True, ignored=1, measured=1)),
            (["--bench", "--test"], "test bench_group_b_test \\.\\.\\. ok\n" + self.BENCH_RESULT,
             summary(True, passed=1, measured=1)),
        ]
        for args, lines, last in cases:
            with self.subTest(args=args):
                code, stdout, _ = run("--test-threads", "1", *args, "bench_group_")
                self.assertEqual(code, 0)
                self.assertRegex(stdout, "^\nrunning 2 tests\n" + lines + re.escape(last) + "$")

    def test_listing_names_kinds_and_counts(self):
        code, stdout, _ = run("--list", "bench_group_")
        self.assertEqual(code, 0)
        self.assertEqual(stdout, "bench_group_a_benchmark: benchmark\nbench_group_b_test: test\n\n"
                         "1 test, 1 benchmark\n")


class LogFile(unittest.TestCase):
    def logged(self, *args, env=None):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "run.log"
            code, _, stderr = run("--test-threads", "1", "--logfile", str(path), *args,
                                  env={**(env or {}), "RUN_LOOP_FIXTURE_LOG": str(path)})
            self.assertTrue(stderr.startswith("warning: `--logfile` is deprecated"))
            return code, path.read_text()

    def test_programs_started_by_a_test_do_not_inherit_the_log_file(self):
        self.assertEqual(self.logged("log_file_not_inherited"), (0, "ok log_file_not_inherited\n"))

    def test_one_line_per_result(self):
        missing_failure = ("failed: test did not panic as expected at "
                           + position_of("outcome_returns_instead_of_failing"))
        self.assertEqual(self.logged("outcome_"), (101, (
            "failed outcome_fails\n"
            "ignored outcome_ignored_plain\n"
            "ignored: not today outcome_ignored_with_reason\n"
            "ok outcome_passes\n"
            f"{missing_failure} outcome_returns_instead_of_failing\n")))

    def test_measured_times_and_bench_summaries(self):
        code, log = self.logged("-Zunstable-options", "--report-time", "outcome_", env=UNSTABLE)
        self.assertEqual(code, 101)
        self.assertRegex(log, r"^failed outcome_fails <\d+\.\d{3}s>\n"
                              r"ignored outcome_ignored_plain\n"
                              r"ignored: not today outcome_ignored_with_reason\n"
                              r"ok outcome_passes <\d+\.\d{3}s>\n"
                              r"failed: test did not panic as expected at \S+ outcome_returns_instead_of_failing"
                              r" <\d+\.\d{3}s>\n$")

        code, log = self.logged("--bench", "bench_group_")
        self.assertEqual(code, 0)
        self.assertRegex(log, r"^ignored bench_group_b_test\n"
                              r"(?=.{14} ns/iter) *[\d,]+\.\d\d ns/iter \(\+/- [\d,]+\.\d\d\) bench_group_a_benchmark\n$")


if __name__ == "__main__":
    if FIXTURE is None:
        sys.exit(__doc__)
    unittest.main()
