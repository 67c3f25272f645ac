#!/usr/bin/env python3
"""Checks how failures end the process: texts on the standard streams and exit statuses.

    test_failure_endings.py [--run-with LAUNCHER --exit-status EXIT_STATUS] PROBE PROBE_NODEBUG

For the Windows build the probes run under a launcher (Wine), through the build's exit_status
program: Wine hands its Unix parent only the low byte of a status.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest


def take_option(name):
    if len(sys.argv) > 2 and sys.argv[1] == name:
        value = sys.argv[2]
        del sys.argv[1:3]
        return os.path.abspath(value)
    return None


LAUNCHER = take_option("--run-with")
EXIT_STATUS = take_option("--exit-status")
WINDOWS = LAUNCHER is not None
PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
# The same probe built without debug information.
PROBE_NODEBUG = sys.argv.pop(1) if len(sys.argv) > 1 else None
SANITIZED = os.environ.get("FAILURE_PROBE_SANITIZED") == "1"
# A runner built without libbacktrace: glibc's backtrace() finds the frames and names only those
# in the dynamic symbol table (the runner's own functions, none of an anonymous namespace), with no
# source locations.
PLAIN_FRAMES = os.environ.get("FAILURE_PROBE_PLAIN_FRAMES") == "1"
HINT = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n"
# A sanitizer's allocator reports an allocation it cannot make and ends the process itself,
# unless told to fail it as the system's would.
SANITIZER_ALLOCATOR_MAY_FAIL = {
    name: ":".join(filter(None, [os.environ.get(name), "allocator_may_return_null=1"]))
    for name in ("ASAN_OPTIONS", "TSAN_OPTIONS")
}
# The one line a sanitizer writes when it fails an allocation so.
SANITIZER_ALLOCATION_WARNING = re.compile(
    r"^==\d+==WARNING: \w+Sanitizer failed to allocate 0x[0-9a-f]+ bytes\n")

# How the system ends a process at once (a fast fail on Windows), and after a stack overflow.
FAST_FAIL = 0xC0000409 if WINDOWS else -signal.SIGABRT
STACK_OVERFLOW = 0xC00000FD if WINDOWS else -signal.SIGSEGV


def probe_environment(env):
    environment = {k: v for k, v in os.environ.items() if k != "TESTRUN_BACKTRACE"}
    environment.update(env)
    return environment


def run(mode, probe=None, **env):
    if not WINDOWS:
        return subprocess.run([probe or PROBE, mode], capture_output=True,
                              env=probe_environment(env), timeout=60)
    with tempfile.TemporaryDirectory(prefix="failure_endings_") as scratch:
        status_file = os.path.join(scratch, "status")
        done = subprocess.run([LAUNCHER, EXIT_STATUS, status_file, probe or PROBE, mode],
                              capture_output=True, env=probe_environment(env), timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"exit_status ended with {done.returncode}: {done.stderr!r}")
        with open(status_file, encoding="ascii") as status:
            done.returncode = int(status.read(), 16)
    return done


def run_with_broken(fd, how, mode):
    """Runs the probe with standard output (fd 1) or standard error (fd 2) closed, or a pipe
    whose reader is gone; the other stream is captured."""
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    close_in_child = None
    reader = writer = None
    if how == "closed":
        close_in_child = lambda: os.close(fd)
    else:
        reader, writer = os.pipe()
        os.close(reader)
        streams["stdout" if fd == 1 else "stderr"] = writer
    try:
        return subprocess.run(([LAUNCHER] if WINDOWS else []) + [PROBE, mode],
                              env=probe_environment({}), preexec_fn=close_in_child,
                              timeout=60, **streams)
    finally:
        if writer is not None:
            os.close(writer)


class FailureEndings(unittest.TestCase):
    def test_main_thread_failure_exits_101_after_its_report(self):
        done = run("main-failure")
        self.assertEqual(done.returncode, 101)
        self.assertRegex(
            done.stderr.decode(),
            r"^\nthread 'main' \(\d+\) panicked at tests/failure_endings/failure_probe.cpp:\d+:\d+:\n"
            r"assertion `left == right` failed: on the main thread\n  left: 1\n right: 2\n"
            + re.escape(HINT) + "$")

    def test_failure_before_main_gets_the_whole_report(self):
        done = run("none", FAILURE_PROBE_FAIL_BEFORE_MAIN="1")
        self.assertEqual(done.returncode, 0)
        self.assertRegex(
            done.stderr.decode(),
            r"^\nthread 'main' \(\d+\) panicked at tests/failure_endings/failure_probe.cpp:\d+:\d+:\n"
            r"assertion `left == right` failed: before main\n  left: 1\n right: 2\n"
            + re.escape(HINT) + "$")

    @unittest.skipIf(SANITIZED, "sanitizers handle fatal signals themselves")
    def test_stack_overflow_of_the_main_thread(self):
        done = run("overflow-main")
        self.assertEqual(done.returncode, STACK_OVERFLOW)
        self.assertRegex(done.stderr.decode(), r"^\nthread 'main' \(\d+\) has overflowed its stack\n$")

    @unittest.skipIf(SANITIZED, "sanitizers handle fatal signals themselves")
    def test_stack_overflow_of_a_named_thread(self):
        for mode in ("overflow-thread", "overflow-thread-after-others"):
            with self.subTest(mode=mode):
                done = run(mode)
                self.assertEqual(done.returncode, STACK_OVERFLOW)
                self.assertRegex(done.stderr.decode(), r"^\nthread 'deep_recursion' \(\d+\) has overflowed its stack\n$")

    @unittest.skipIf(SANITIZED, "sanitizers handle fatal signals themselves")
    def test_stack_overflow_of_a_thread_started_without_the_runner(self):
        done = run("overflow-foreign-thread")
        self.assertEqual(done.returncode, STACK_OVERFLOW)
        self.assertRegex(done.stderr.decode(), r"^\nthread '<unnamed>' \(\d+\) has overflowed its stack\n$")

    def test_failure_while_unwinding_shows_output_then_report_then_aborts(self):
        done = run("non-unwinding")
        self.assertEqual(done.returncode, FAST_FAIL)
        stdout, stderr = done.stdout.decode(), done.stderr.decode()
        # The capture, with the first failure's report, comes out on standard output first.
        self.assertRegex(stdout, r"^printed by the test\n\nthread 'main' \(\d+\) panicked at [^\n]+:\nfirst failure\n")
        self.assertRegex(
            stderr,
            r"^\nthread 'main' \(\d+\) panicked at [^\n]+:\nsecond failure while unwinding\n"
            r"(.|\n)*thread caused non-unwinding panic. aborting.\n$")

    def test_failure_through_a_noexcept_boundary_aborts(self):
        done = run("noexcept-boundary")
        self.assertEqual(done.returncode, FAST_FAIL)
        # What the test printed comes out on standard output, the report on standard error.
        self.assertEqual(done.stdout.decode(), "printed by the test\n")
        self.assertRegex(done.stderr.decode(), r"^\nthread 'main' \(\d+\) panicked at "
                         r"[^\n]+:\nfailure inside a noexcept function\n" + re.escape(HINT)
                         + r"thread caused non-unwinding panic. aborting.\n$")

    def test_failure_inside_the_reporter_writes_the_short_form(self):
        done = run("reporter-failure")
        self.assertEqual(done.returncode, FAST_FAIL)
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
            if PLAIN_FRAMES:
                self.assertNotRegex(stderr, r"\n +at ")
                # The short form begins after the raising frame and ends at the boundary that
                # ran the failing code: only the unnamed frame of fail_in_named_function is left.
                raising = r"\n +\d+: testrun::fail\([^\n]*\n +\d+: <unknown>\n"
                if note:
                    self.assertIn("stack backtrace:\n   0: <unknown>\nnote: ", stderr)
                else:
                    self.assertRegex(stderr, raising + r" +\d+: testrun::detail::short_backtrace_boundary")
            else:
                self.assertRegex(stderr, r"\n +\d+: [^\n]*fail_in_named_function\b[^\n]*\n"
                                 r" +at [^\n]+failure_probe.cpp:\d+")
            self.assertEqual("details are omitted" in stderr, note)
            self.assertNotIn(HINT, stderr)

    # Windows frames are named by the system's debug help library, which under Wine reads a
    # module's debug information or its symbol table, not the one where the other lacks.
    @unittest.skipIf(WINDOWS, "frames without debug information go unnamed on Windows")
    @unittest.skipIf(PLAIN_FRAMES, "names come from the dynamic symbol table alone, debug information or not")
    def test_backtrace_names_functions_of_code_without_debug_information(self):
        for value in ("1", "full"):
            with self.subTest(value=value):
                stderr = run("short-backtrace", PROBE_NODEBUG, TESTRUN_BACKTRACE=value).stderr.decode()
                self.assertIn("with frames\nstack backtrace:\n", stderr)
                # Named from the symbol table; without line information there is no "at" line.
                self.assertRegex(stderr, r"\n +\d+: [^\n]*fail_in_named_function\b[^\n]*\n +\d+: ")

    def test_failure_caught_by_the_code_under_test_is_over(self):
        # A failure that its own code caught is no longer being handled, so a later failure is
        # not a failure during another: it gets no full backtrace.
        stderr = run("caught-then-fail").stderr.decode()
        self.assertRegex(
            stderr,
            r"^\nthread 'main' \(\d+\) panicked at [^\n]+:\ncaught by the code under test\n" + re.escape(HINT)
            + r"\nthread 'main' \(\d+\) panicked at [^\n]+:\na later failure\n$")

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_segmentation_and_bus_signals_that_no_fault_raised_end_the_process(self):
        for sig in (signal.SIGSEGV, signal.SIGBUS):
            with self.subTest(signal=sig.name, sender="the process itself"):
                done = run("raise-" + sig.name)
                self.assertEqual(done.returncode, -sig)
                self.assertEqual(done.stderr.decode(), "")

            with self.subTest(signal=sig.name, sender="another process"):
                with subprocess.Popen([PROBE, "await-signal"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=probe_environment({})) as probe:
                    self.assertEqual(probe.stdout.readline(), b"ready\n")
                    probe.send_signal(sig)
                    _, stderr = probe.communicate(timeout=60)
                self.assertEqual(probe.returncode, -sig)
                self.assertEqual(stderr.decode(), "")

    @unittest.skipUnless(WINDOWS, "Windows exceptions")
    def test_a_fault_that_is_no_overflow_ends_the_process_without_a_report(self):
        done = run("access-violation")
        self.assertEqual(done.returncode, 0xC0000005)
        self.assertNotIn("overflowed", done.stderr.decode(errors="replace"))

    def test_failed_printing_is_a_failure_of_the_printing_thread(self):
        # The system's words differ between Windows and Wine; the numbers are the same (a broken
        # pipe is "no data" on Windows, "not connected" under Wine).
        messages = ({"closed": r"[^\n]+ \(os error 6\)", "broken pipe": r"[^\n]+ \(os error 23[23]\)"}
                    if WINDOWS else
                    {"closed": re.escape("Bad file descriptor (os error 9)"),
                     "broken pipe": re.escape("Broken pipe (os error 32)")})
        for channel, fd in (("println", 1), ("cout", 1), ("eprintln", 2), ("cerr", 2), ("clog", 2)):
            for how, message in messages.items():
                with self.subTest(channel=channel, how=how):
                    done = run_with_broken(fd, how, "print-" + channel)
                    # A failure on the main thread, not the end by SIGPIPE or a silent success.
                    self.assertEqual(done.returncode, 101)
                    if fd == 1:
                        self.assertRegex(done.stderr.decode(),
                                         r"^\nthread 'main' \(\d+\) panicked at [^\n]+:\n"
                                         + "failed printing to stdout: " + message + "\n"
                                         + re.escape(HINT) + "$")
                    else:
                        # The report had nowhere to go.
                        self.assertEqual(done.stdout.decode(), "")

    def test_memory_exhaustion_reports_the_size_and_aborts(self):
        # The probe links the out-of-memory report, as the race check does.
        for mode in ("out-of-memory", "out-of-memory-aligned"):
            with self.subTest(mode=mode):
                done = run(mode, **SANITIZER_ALLOCATOR_MAY_FAIL)
                self.assertEqual(done.returncode, FAST_FAIL)
                stderr = SANITIZER_ALLOCATION_WARNING.sub("", done.stderr.decode())
                self.assertEqual(stderr, "memory allocation of 4611686018427387904 bytes failed\n" + HINT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
