#!/usr/bin/env python3
"""A suite of two files as one program: every registered test runs its own file's body, and
texts that tests throw are their failures' messages.

    test_ported_suite.py PROGRAM [unittest arguments]
"""

import os
import re
import subprocess
import sys
import unittest

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PASSING = [
    "Document::starts_at_depth_one",
    "Document::starts_at_depth_two",
    "Flush",
    "Reader",
    "Writer",
    "reader::same_name/int",
    "reader::same_table/0",
    "reader::same_table/1",
    "thrown_texts::are_messages_to_should_panic",
    "thrown_texts::literals_too",
    "writer::same_name/int",
    "writer::same_table/0",
    "writer::same_table/1",
    "writer::same_table/2",
]
FAILING = [
    "fails_on_purpose::throws_a_char_pointer",
    "fails_on_purpose::throws_a_literal",
    "fails_on_purpose::throws_a_std_string",
    "fails_on_purpose::throws_with_a_null_what",
]


def run(*args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    done = subprocess.run([PROGRAM, "--color", "never", *args], capture_output=True, env=env,
                          timeout=60)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


class PortedSuite(unittest.TestCase):
    def test_every_registration_is_listed_under_its_own_name(self):
        status, stdout, stderr = run("--list")
        self.assertEqual((status, stderr), (0, ""))
        listed = [line.removesuffix(": test") for line in stdout.splitlines()[:-2]]
        self.assertEqual(listed, sorted(PASSING + FAILING))

    def test_each_test_runs_the_body_of_its_own_file(self):
        status, stdout, stderr = run("--skip", "fails_on_purpose::", "--nocapture",
                                     "--test-threads", "1")
        self.assertEqual(status, 0, stdout + stderr)
        self.assertIn(f"test result: ok. {len(PASSING)} passed; 0 failed;", stdout)
        # What each body printed, after the pretty report's "test NAME ... " on its line.
        ran = {name: body for body, name in
               re.findall(r"^(?:test \S+ \.\.\. )?(.+) ran as (\S+)$", stdout, re.MULTILINE)}
        self.assertEqual(ran["Document::starts_at_depth_one"],
                         "the fixture test of reader_tests.cpp")
        self.assertEqual(ran["Document::starts_at_depth_two"],
                         "the fixture test of writer_tests.cpp")
        for file, rows in (("reader", 2), ("writer", 3)):
            self.assertEqual(ran[f"{file}::same_name/int"],
                             f"the typed test of {file}_tests.cpp")
            for row in range(rows):
                self.assertEqual(ran[f"{file}::same_table/{row}"],
                                 f"the table of {file}_tests.cpp")
        self.assertEqual(ran["Reader"], "the Reader test of reader_tests.cpp")
        self.assertEqual(ran["Writer"], "the Writer test of writer_tests.cpp")

    def test_thrown_texts_are_the_failures_messages(self):
        cases = {
            "throws_a_std_string": "disk full",
            "throws_a_literal": "disk full",
            "throws_a_char_pointer": "disk full",
            "throws_with_a_null_what":
                "an exception of type (anonymous namespace)::Speechless whose what() is null",
        }
        for test, message in cases.items():
            with self.subTest(test=test):
                name = "fails_on_purpose::" + test
                status, stdout, stderr = run("--exact", name)
                self.assertEqual(status, 101, stdout + stderr)
                self.assertIn(f"test {name} ... FAILED\n", stdout)
                # Reported as the test's own failure, at the test, with the text as its message.
                report = re.search(
                    rf"\nthread '{re.escape(name)}' \(\d+\) panicked at ([^\n]+):\n([^\n]*)\n",
                    stdout)
                self.assertIsNotNone(report, stdout)
                self.assertRegex(report.group(1), r"^tests/ported_suite/writer_tests\.cpp:\d+:\d+$")
                self.assertEqual(report.group(2), message)
                self.assertNotIn("opaque payload", stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
