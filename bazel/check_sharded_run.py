#!/usr/bin/env python3
"""Runs the runner's own tests and the race check under Bazel, each in three shards, and checks
what the shards did together: every test ran in exactly one shard, and every shard left its
status file and a JUnit file of the runner's own (not one Bazel made up from the log) that
validates against the repository's JUnit schema.

    bazel/check_sharded_run.py [--online] [-- EXTRA BAZEL OPTIONS...]

Offline (the default) the three repositories Bazel would download are replaced by the stubs in
bazel/stubs/ and by Debian's bazel-rules-java; --online lets Bazel fetch the real ones.
Exit status 0 when everything holds, 1 otherwise.
"""

import argparse
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "engine"))
import shard_report  # noqa: E402

SCHEMA = ROOT / "tests" / "report_golden" / "schema" / "junit-10.xsd"
RULES_JAVA = Path("/usr/share/bazel/rules/java")
TARGETS = ("runner_tests", "stream_hook_race")
SHARDS = 3
# The runner's JUnit document names its suite so; a document Bazel writes names the target.
RUNNER_SUITE = '<testsuite name="test" package="test"'


def offline_options():
    return [f"--override_repository=rules_cc={ROOT / 'bazel' / 'stubs' / 'rules_cc'}",
            "--override_repository=remote_coverage_tools="
            f"{ROOT / 'bazel' / 'stubs' / 'remote_coverage_tools'}",
            f"--override_repository=rules_java={RULES_JAVA}"]


def bazel(command, options, **kwargs):
    return subprocess.run(["bazel", command] + options, cwd=ROOT, check=False, **kwargs)


def shard_problems(target, index, folder):
    problems = []
    log = folder / "test.log"
    xml = folder / "test.xml"
    if not log.exists():
        return [f"{target} shard {index}: no test.log in {folder}"], []
    names = shard_report.reported_names(log.read_text(errors="replace"))
    if not (folder / "test.shard").exists() and not list(folder.glob("*.shard")):
        problems.append(f"{target} shard {index}: the status file was not touched")
    if not xml.exists():
        problems.append(f"{target} shard {index}: no test.xml")
    elif RUNNER_SUITE not in xml.read_text(errors="replace"):
        problems.append(f"{target} shard {index}: test.xml is not the runner's document")
    elif problem := shard_report.schema_problems(xml, SCHEMA):
        problems.append(f"{target} shard {index}: test.xml does not validate: {problem}")
    return problems, names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--online", action="store_true")
    parser.add_argument("extra", nargs="*")
    options = parser.parse_args()
    common = ([] if options.online else offline_options()) + options.extra
    started = time.monotonic()

    tested = bazel("test", common + ["--symlink_prefix=/", "--nocache_test_results",
                                     "--test_output=errors"] + [f"//:{t}" for t in TARGETS])
    problems = [] if tested.returncode == 0 else [f"bazel test ended with {tested.returncode}"]
    info = bazel("info", common + ["bazel-testlogs", "bazel-bin"], capture_output=True, text=True)
    places = dict(line.split(": ", 1) for line in info.stdout.splitlines() if ": " in line)
    testlogs, bin_dir = Path(places["bazel-testlogs"]), Path(places["bazel-bin"])

    for target in TARGETS:
        listing = subprocess.run([str(bin_dir / target), "--list"], capture_output=True,
                                 text=True, check=False)
        all_names = shard_report.listed_names(listing.stdout)
        shard_names = []
        for index in range(SHARDS):
            found, names = shard_problems(
                target, index, testlogs / target / f"shard_{index + 1}_of_{SHARDS}")
            problems += found
            shard_names.append(names)
        problems += [f"{target}: {p}" for p in
                     shard_report.exactly_once_problems(all_names, shard_names)]
        print(f"{target}: {len(all_names)} tests in shards of "
              f"{', '.join(str(len(n)) for n in shard_names)}")

    for problem in problems:
        print("FAIL:", problem)
    print(f"{'ok' if not problems else 'FAILED'} in {time.monotonic() - started:.1f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
