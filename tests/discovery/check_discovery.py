#!/usr/bin/env python3
"""testrun_discover_tests() end to end: a small CMake project registers discovery_fixture's tests
through cmake/TestrunDiscoverTests.cmake, and ctest lists, runs and repeats them.

    check_discovery.py --cmake CMAKE --ctest CTEST --modules REPO/cmake --fixture PROGRAM --work DIR

The project is listed when ctest starts (PRE_TEST), so it needs no compiler: the fixture comes
built. The consumer check builds programs and so covers listing after the link (POST_BUILD).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

ARGS = None

# The fixture's tests that are not there for their names; the others are.
SPECIAL_NAMES = {"fails_on_purpose", "ignored", "bench_once", "sees_its_environment",
                 "dropped_later"}

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(discovery_check NONE)
include({modules}/TestrunDiscoverTests.cmake)
enable_testing()

add_executable(fixture IMPORTED)
set_target_properties(fixture PROPERTIES IMPORTED_LOCATION [==[{fixture}]==])
testrun_discover_tests(fixture DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "plain/" LABELS first second EXTRA_ARGS --test-threads 1
    WORKING_DIRECTORY [==[{work}]==]
    PROPERTIES ENVIRONMENT "DISCOVERY_FIXTURE_FIRST=1;DISCOVERY_FIXTURE_SECOND=2")

add_executable(emulated IMPORTED)
set_target_properties(emulated PROPERTIES IMPORTED_LOCATION [==[{fixture}]==]
    CROSSCOMPILING_EMULATOR "{cmake};-E;env;DISCOVERY_FIXTURE_EMULATED=1")
testrun_discover_tests(TARGET emulated DISCOVERY_MODE PRE_TEST RUN_IGNORED
    TEST_PREFIX "emulated/" TEST_SUFFIX " (through env)"
    PROPERTIES ENVIRONMENT "DISCOVERY_FIXTURE_FIRST=1;DISCOVERY_FIXTURE_SECOND=2")
"""


def without(*names):
    return {key: value for key, value in os.environ.items() if key not in names}


def run(*command, env=None, check=True):
    done = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=env, timeout=300, check=False)
    output = done.stdout.decode(errors="replace")
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} ended with {done.returncode}:\n{output}")
    return done.returncode, output


class Discovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work)
        shutil.rmtree(work, ignore_errors=True)
        (work / "project").mkdir(parents=True)
        # A copy, so that touching it (a newer program) leaves the build's own file alone.
        cls.fixture = work / Path(ARGS.fixture).name
        shutil.copy2(ARGS.fixture, cls.fixture)
        (work / "project" / "CMakeLists.txt").write_text(PROJECT.format(
            modules=ARGS.modules, fixture=cls.fixture, work=work, cmake=ARGS.cmake))
        # The program's own listing ("NAME: test" lines, then a blank line and the count).
        listing = subprocess.run([cls.fixture, "--list"], stdout=subprocess.PIPE, check=True,
                                 env=without("DISCOVERY_FIXTURE_DROP", "DISCOVERY_FIXTURE_EMULATED"))
        cls.names = [line.rsplit(": ", 1)[0]
                     for line in listing.stdout.decode().split("\n\n")[0].splitlines()]
        cls.awkward = [name for name in cls.names if name not in SPECIAL_NAMES]
        assert SPECIAL_NAMES <= set(cls.names) and len(cls.awkward) > 5, cls.names
        cls.build = work / "build"
        cls.work = work
        run(ARGS.cmake, "-S", work / "project", "-B", cls.build, "-G", "Ninja")

    def ctest(self, *args, env=None, check=True):
        return run(ARGS.ctest, "--test-dir", self.build, *args, env=env, check=check)

    def listed(self, env=None):
        _, output = self.ctest("--show-only=json-v1", env=env)
        return {test["name"]: test for test in json.loads(output)["tests"]}

    def properties(self, test):
        return {entry["name"]: entry["value"] for entry in test.get("properties", [])}

    def test_every_test_is_listed_once_with_its_command_and_properties(self):
        tests = self.listed()
        plain = {name[len("plain/"):] for name in tests if name.startswith("plain/")}
        self.assertEqual(plain, set(self.names))
        emulated = {name for name in tests if name.startswith("emulated/")}
        self.assertEqual(emulated, {f"emulated/{name} (through env)"
                                    for name in self.names + ["through_the_emulator"]})

        for name in self.awkward:
            with self.subTest(name=name):
                test = tests["plain/" + name]
                self.assertEqual(test["command"], [str(self.fixture), "--exact", "--test-threads",
                                                   "1", "--", name])
                properties = self.properties(test)
                self.assertEqual(properties["LABELS"], ["first", "second"])
                self.assertEqual(properties["ENVIRONMENT"],
                                 ["DISCOVERY_FIXTURE_FIRST=1", "DISCOVERY_FIXTURE_SECOND=2"])
                self.assertEqual(properties["WORKING_DIRECTORY"], str(self.work))
                self.assertNotIn("DISABLED", properties)

        ignored = tests["plain/ignored"]
        self.assertIn("--include-ignored", ignored["command"])
        self.assertTrue(self.properties(ignored)["DISABLED"])
        run_ignored = tests["emulated/ignored (through env)"]
        self.assertEqual(run_ignored["command"][:4], [ARGS.cmake, "-E", "env",
                                                      "DISCOVERY_FIXTURE_EMULATED=1"])
        self.assertFalse(self.properties(run_ignored).get("DISABLED", False))
        self.assertEqual(self.properties(run_ignored)["WORKING_DIRECTORY"], str(self.build))

    def test_tests_run_alone_side_by_side_and_repeated(self):
        report = self.work / "report.xml"
        # As under a test engine that runs ctest itself: its variables must not reach the tests.
        env = dict(os.environ, TEST_TOTAL_SHARDS="3", TEST_SHARD_INDEX="2",
                   XML_OUTPUT_FILE=str(self.work / "engine.xml"),
                   TEST_PREMATURE_EXIT_FILE=str(self.work / "premature"))
        status, output = self.ctest("-j2", "--repeat", "until-fail:2", "--output-junit", report,
                                    env=env, check=False)
        self.assertNotEqual(status, 0, output)
        outcomes = {case.get("name"): case.get("status")
                    for case in ET.parse(report).getroot().iter("testcase")}
        failing = {"plain/fails_on_purpose", "emulated/fails_on_purpose (through env)"}
        self.assertEqual({name for name, status in outcomes.items() if status == "fail"}, failing,
                         output)
        self.assertEqual({name for name, status in outcomes.items() if status == "disabled"},
                         {"plain/ignored"}, output)
        self.assertEqual(len(outcomes), 2 * len(self.names) + 1)
        self.assertTrue(all(status == "run" for name, status in outcomes.items()
                            if name not in failing | {"plain/ignored"}), outcomes)
        self.assertFalse((self.work / "engine.xml").exists())

    def program_changed(self, seconds_from_now):
        moment = time.time() + seconds_from_now
        os.utime(self.fixture, (moment, moment))

    def test_a_program_that_cannot_list_its_tests_is_one_failing_test(self):
        broken = dict(os.environ, DISCOVERY_FIXTURE_BROKEN="1")
        self.program_changed(30)
        self.assertEqual(set(self.listed(env=broken)),
                         {"fixture_DISCOVERY_FAILED", "emulated_DISCOVERY_FAILED"})
        status, output = self.ctest("--output-on-failure", env=broken, check=False)
        self.assertNotEqual(status, 0, output)
        self.assertIn("Listing the tests of fixture failed", output)
        self.assertIn("discovery fixture: broken on purpose", output)
        self.assertIn("plain/plain", self.listed())

    def test_a_test_gone_since_the_listing_fails_and_a_newer_program_is_listed_again(self):
        # Listed once, and not again: the program is older than its list.
        self.program_changed(-100)
        self.listed()
        gone = dict(os.environ, DISCOVERY_FIXTURE_DROP="1")
        status, output = self.ctest("-R", "^plain/dropped_later$", env=gone, check=False)
        self.assertNotEqual(status, 0, output)
        self.assertIn("running 0 tests", output.replace("\r", ""))

        kept = without("DISCOVERY_FIXTURE_DROP")
        for later, env, listed in ((10, gone, False), (20, kept, True)):
            self.program_changed(later)
            self.assertEqual("plain/dropped_later" in self.listed(env=env), listed)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cmake", "--ctest", "--modules", "--fixture", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
