#!/usr/bin/env python3
"""A table whose rows cannot be tests, or a suite path with a control character, ends the
program with 101 before anything is listed or run, and says which registration and what is wrong.

    test_bad_registration.py ROWS_PROGRAM SUITE_PROGRAM [unittest arguments]
"""

import os
import subprocess
import sys
import unittest

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SUITE_PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
WHERE = "error: bad registration of `fruit::ripe` (tests/bad_registration/bad_rows_fixture.cpp:"


def run(fault, *args, program=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    if fault is not None:
        env["BAD_ROWS"] = fault
    done = subprocess.run([program or PROGRAM, *args], capture_output=True, env=env, timeout=60)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


class BadRegistration(unittest.TestCase):
    def test_good_rows_are_tests(self):
        status, stdout, stderr = run(None, "--list")
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(stdout, "fruit::ripe/apple: test\nfruit::ripe/pear: test\nplain: test\n"
                                 "\n3 tests, 0 benchmarks\n")

    def test_bad_rows_end_the_program_with_what_is_wrong(self):
        cases = {
            "same label": 'rows 0 and 2 have the same label "apple"',
            "empty label": "row 1 has an empty label",
            "line break": 'the label of row 0, "apple\\nand pear", holds a control character',
            "throws": "making its cases failed",
            "fails": "making its cases failed",
        }
        for fault, why in cases.items():
            for args in (["--list"], []):
                with self.subTest(fault=fault, args=args):
                    status, stdout, stderr = run(fault, *args)
                    self.assertEqual(status, 101, stderr)
                    self.assertEqual(stdout, "")
                    last = stderr.splitlines()[-1]
                    self.assertTrue(last.startswith(WHERE), stderr)
                    self.assertTrue(last.endswith("): " + why), stderr)
        # What failed while the cases were made is reported as a failure at the table.
        _, _, stderr = run("throws")
        self.assertIn("bad_rows_fixture.cpp", stderr.split("\n")[1])
        self.assertIn("no rows today\n", stderr)

    def test_a_suite_path_with_a_control_character_ends_the_program(self):
        for args in (["--list"], [], ["--exact", "fruit::ripe"]):
            with self.subTest(args=args):
                status, stdout, stderr = run(None, *args, program=SUITE_PROGRAM)
                self.assertEqual((status, stdout), (101, ""), stderr)
                self.assertEqual(
                    stderr, "error: bad registration of `split_over_two_lines` "
                    "(tests/bad_registration/bad_suite_fixture.cpp:10): its suite path "
                    '"apple\\nand pear" holds a control character\n')


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
