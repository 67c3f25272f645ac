#!/usr/bin/env python3
"""Which programs replace the global allocation functions, read from their symbol tables: a program
that links the out-of-memory report has every form from it, the linker dropping none; a program
that only links the runner has none of its own, so the standard library's are used.

    check_replacements.py NM --replacing PROGRAM... --leaving PROGRAM...
"""

import argparse
import subprocess
import sys
import unittest

NM = None
REPLACING = LEAVING = ()
# operator new and new[] (plain, aligned, nothrow) and operator delete (plain, sized, aligned), as
# the Itanium ABI names them for a 64-bit size_t.
ALLOCATION_FUNCTIONS = ("_Znwm", "_Znam", "_ZnwmSt11align_val_t", "_ZnwmRKSt9nothrow_t",
                        "_ZdlPv", "_ZdlPvm", "_ZdlPvSt11align_val_t", "_ZdaPv")


def defined_symbols(program):
    listing = subprocess.run([NM, "--defined-only", "--extern-only", program], capture_output=True,
                             check=True, timeout=60).stdout.decode()
    return {line.split()[-1] for line in listing.splitlines() if line.strip()}


class Replacements(unittest.TestCase):
    def test_a_program_that_links_the_report_replaces_every_form(self):
        for program in REPLACING:
            with self.subTest(program=program):
                self.assertEqual(set(ALLOCATION_FUNCTIONS) - defined_symbols(program), set())

    def test_a_program_that_only_links_the_runner_replaces_none(self):
        for program in LEAVING:
            with self.subTest(program=program):
                self.assertEqual(set(ALLOCATION_FUNCTIONS) & defined_symbols(program), set())


def main():
    global NM, REPLACING, LEAVING
    parser = argparse.ArgumentParser()
    parser.add_argument("nm")
    parser.add_argument("--replacing", nargs="+", required=True)
    parser.add_argument("--leaving", nargs="+", required=True)
    args, rest = parser.parse_known_args()
    NM, REPLACING, LEAVING = args.nm, args.replacing, args.leaving
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
