#!/usr/bin/env python3
"""The runner used by another project (tests/consumer/project) in the four ways the README
shows: the installed package (cmake --install of this build into a prefix, then find_package),
add_subdirectory of the source folder, FetchContent of it, and a Makefile through the installed
pkg-config modules. Each time the project builds,
ctest lists one test per registered test and they pass, and the program that links the opt-in
out-of-memory report writes it. Used inside another project, the runner brings nothing of its
own: no tests, tools or fixtures, no build type, warnings or output folder.

    check_consumer.py --cmake CMAKE --ctest CTEST --source REPO --build THIS_BUILD --work DIR
                      [--cxx COMPILER] [--flags FLAGS]

Everything is made below DIR; nothing is read from outside the repository but the system's
packages (the package registries that find_package could consult are switched off).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

ARGS = None
# Every way to register a test: a table's rows and a typed test's types are tests of their own.
TESTS = {"adds_numbers", "joins_words", "needs_a_network", "needs_a_printer",
         "sees_the_environment", "compares_and_contains", "Basket::holds_what_set_up_put",
         "sums/small", "sums/negative", "squares_are_not_negative/0",
         "squares_are_not_negative/1", "squares_are_not_negative/2", "default_is_zero/int",
         "default_is_zero/long", "default_is_zero/double"}
IGNORED = {"needs_a_network"}
# Skips itself when it runs.
SKIPPED = {"needs_a_printer"}
# Targets of the runner's own project that a consumer must not get.
OWN_TARGETS = ("stream_hook_race", "vask", "race_explorer", "runner_tests", "report_fixture")
# What the runner's project sets for its own targets only.
OWN_FLAGS = ("-Wshadow", "-Wold-style-cast", "-fmacro-prefix-map")


def run(*command, cwd=None, env=None):
    done = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, cwd=cwd, env=env, timeout=1200, check=False)
    output = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} ended with {done.returncode}:\n{output}")
    return output


class Consumer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(ARGS.work)
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.work.mkdir(parents=True)
        cls.prefix = cls.work / "prefix"
        run(ARGS.cmake, "--install", ARGS.build, "--prefix", cls.prefix)

    def consumer(self, way, *definitions):
        build = self.work / way
        flags = [f"-DCMAKE_CXX_COMPILER={ARGS.cxx}"] if ARGS.cxx else []
        if ARGS.flags:
            flags += [f"-DCMAKE_CXX_FLAGS={ARGS.flags}", f"-DCMAKE_EXE_LINKER_FLAGS={ARGS.flags}"]
        run(ARGS.cmake, "-S", Path(__file__).parent / "project", "-B", build, "-G", "Ninja",
            f"-DTESTRUN_FROM={way}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
            "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF", "-DFETCHCONTENT_FULLY_DISCONNECTED=ON",
            *flags, *definitions)
        run(ARGS.cmake, "--build", build, "-j2")
        self.check_tests(build)
        self.check_out_of_memory_report(build)
        return build

    def check_tests(self, build):
        listed = json.loads(run(ARGS.ctest, "--test-dir", build, "--show-only=json-v1"))["tests"]
        self.assertEqual(sorted(test["name"] for test in listed), sorted(TESTS))
        disabled = {test["name"] for test in listed
                    if {"name": "DISABLED", "value": True} in test.get("properties", [])}
        self.assertEqual(disabled, IGNORED)

        report = build / "report.xml"
        run(ARGS.ctest, "--test-dir", build, "-j2", "--output-junit", report)
        outcomes = {case.get("name"): case.get("status")
                    for case in ET.parse(report).getroot().iter("testcase")}
        self.assertEqual(outcomes, {name: "disabled" if name in IGNORED
                                    else "notrun" if name in SKIPPED else "run"
                                    for name in TESTS})

    def check_out_of_memory_report(self, build):
        """The program that links testrun::out_of_memory_report reports exhausted memory with the
        size it asked for; a sanitizer's allocator is told to fail the allocation as the system's
        would, rather than report it itself."""
        environment = dict(os.environ)
        for name in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
            environment[name] = ":".join(filter(None, [environment.get(name),
                                                       "allocator_may_return_null=1"]))
        done = subprocess.run([build / "out_of_memory_tests"], capture_output=True,
                              env=environment, timeout=60, check=False)
        self.assertEqual(done.returncode, -signal.SIGABRT, done.stderr.decode(errors="replace"))
        # After the one line a sanitizer writes when it fails an allocation so.
        self.assertRegex(done.stderr.decode(errors="replace"),
                         r"^(==\d+==WARNING: \w+Sanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?"
                         r"memory allocation of 4611686018427387904 bytes failed\n")

    def check_nothing_leaks(self, build):
        targets = run("ninja", "-C", build, "-t", "targets", "all")
        for target in OWN_TARGETS:
            self.assertNotIn(f"\n{target}:", "\n" + targets)
        self.assertTrue((build / "consumer_tests").exists(), "consumer_tests not where CMake puts it")
        cache = (build / "CMakeCache.txt").read_text()
        self.assertIn("CMAKE_BUILD_TYPE:STRING=\n", cache)
        commands = run("ninja", "-C", build, "-t", "commands", "consumer_tests")
        compile_line = next(line for line in commands.splitlines() if "consumer_tests.cpp" in line)
        for flag in OWN_FLAGS:
            self.assertNotIn(flag, compile_line)

    def test_installed_package(self):
        package = self.prefix / "lib" / "cmake" / "testrun"
        # The library is an archive per floor of runner/, the lowest (text) to the highest (run).
        for path in ("include/testrun/testrun.hpp", "lib/libtestrun_text.a", "lib/libtestrun_run.a",
                     "lib/libtestrun_main.a", "lib/cmake/testrun/testrunConfig.cmake",
                     "lib/cmake/testrun/testrunConfigVersion.cmake"):
            self.assertTrue((self.prefix / path).exists(), path)
        # Only the public headers: the report-writer interface and the log file are the runner's own.
        for path in ("include/testrun/report_writer.hpp", "include/testrun/log_file.hpp"):
            self.assertFalse((self.prefix / path).exists(), path)
        # The package may name system files, never this build's or this checkout's.
        for file in package.iterdir():
            text = file.read_text()
            for folder in (Path(ARGS.build).resolve(), Path(ARGS.source).resolve()):
                self.assertNotIn(str(folder), text, f"{file} names {folder}")

        build = self.consumer("package", f"-DCMAKE_PREFIX_PATH={self.prefix}")
        cache = (build / "CMakeCache.txt").read_text()
        self.assertIn(f"testrun_DIR:PATH={package}\n", cache)

    def test_pkg_config_from_a_makefile(self):
        """A Makefile builds the tests with `pkg-config --cflags --libs testrun_main testrun`
        alone, and the program lists and runs them as CTest does."""
        modules = self.prefix / "lib" / "pkgconfig"
        for module in ("testrun.pc", "testrun_main.pc"):
            text = (modules / module).read_text()
            for folder in (Path(ARGS.build).resolve(), Path(ARGS.source).resolve()):
                self.assertNotIn(str(folder), text, f"{module} names {folder}")
        build = self.work / "make"
        build.mkdir()
        flags = f"-O1 {ARGS.flags}".strip()
        run("make", "-f", Path(__file__).parent / "project" / "Makefile",
            f"CXX={ARGS.cxx or 'c++'}", f"CXXFLAGS={flags}", f"LDFLAGS={ARGS.flags}", cwd=build,
            env={**os.environ, "PKG_CONFIG_PATH": str(modules)})
        listed = run(build / "consumer_tests", "--list", "--format", "terse")
        self.assertEqual(sorted(line.rsplit(": ", 1)[0] for line in listed.splitlines()),
                         sorted(TESTS))
        not_run = len(IGNORED) + len(SKIPPED)
        self.assertIn(f"{len(TESTS) - not_run} passed; 0 failed; {not_run} ignored",
                      run(build / "consumer_tests"))

    def test_add_subdirectory(self):
        self.check_nothing_leaks(self.consumer("subdirectory", f"-DTESTRUN_SOURCE_DIR={ARGS.source}"))

    def test_fetch_content(self):
        self.check_nothing_leaks(self.consumer("fetch", f"-DTESTRUN_SOURCE_DIR={ARGS.source}"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cmake", "--ctest", "--source", "--build", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--cxx", default="")
    parser.add_argument("--flags", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
