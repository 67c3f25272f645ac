#!/usr/bin/env python3
"""The variables and files of a distributed test engine, from outside the process.

1. The runner's own tests in three shards, run at the same time as an engine would, with the
   variables set by hand: together they run every listed test exactly once; each shard touches
   its status file, removes its premature-exit marker and writes a JUnit file that validates.
2. Rows of a small fixture: the XML file beside another console format, the marker kept when a
   test ends the process, the files in a folder whose name is not UTF-8, the refusals of bad
   values (those that are not UTF-8 among them), and nothing at all without the variables.

    engine_end_to_end.py --sharded RUNNER_TESTS --fixture ENGINE_FIXTURE --schema JUNIT_XSD
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import shard_report  # noqa: E402

ENGINE_VARS = ("TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE",
               "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE")
SHARDS = 3


def clean_env(extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ENGINE_VARS and not k.startswith("TESTRUN_")}
    env.update(extra)
    return env


def engine_env(folder, index=None, total=None):
    env = {"TEST_SHARD_STATUS_FILE": str(folder / "status"),
           "XML_OUTPUT_FILE": str(folder / "test.xml"),
           "TEST_PREMATURE_EXIT_FILE": str(folder / "premature")}
    if total is not None:
        env.update(TEST_TOTAL_SHARDS=str(total), TEST_SHARD_INDEX=str(index))
    return env


def run(program, args, env, timeout=600):
    # Bytes that are not UTF-8 reach the comparisons as lone surrogates rather than stopping the
    # suite, and never equal the U+FFFD the runner is meant to show.
    return subprocess.run([str(program)] + args, env=clean_env(env), capture_output=True,
                          text=True, errors="surrogateescape", timeout=timeout, check=False)


def not_text(name):
    """`name` with a byte that is not UTF-8 at its end, as the str that os functions take."""
    return os.fsdecode(name.encode() + b"\xff")


def shown(path):
    """How the runner shows `path`: U+FFFD in place of what is not UTF-8."""
    return os.fsencode(str(path)).decode("utf-8", errors="replace")


def check_shard_files(folder, schema, console_names):
    """Problems with one shard's files, judged against the names its console reported."""
    problems = []
    if not (folder / "status").exists():
        problems.append("status file missing")
    if (folder / "premature").exists():
        problems.append("premature-exit marker left after a normal end")
    xml = folder / "test.xml"
    if not xml.exists():
        return problems + ["XML file missing"]
    invalid = shard_report.schema_problems(xml, schema)
    if invalid:
        return problems + ["XML does not validate: " + invalid]
    cases = shard_report.testcase_names(xml.read_text())
    if sorted(name for _, name in cases) != sorted(n.split("::")[-1] for n in console_names):
        problems.append(f"XML testcases {cases} differ from the console's {console_names}")
    return problems


def sharded_by_hand(program, schema, scratch):
    listing = run(program, ["--list"], {})
    all_names = shard_report.listed_names(listing.stdout)
    if listing.returncode != 0 or not all_names:
        return [f"listing failed ({listing.returncode}): {listing.stderr}"]
    folders = [scratch / f"shard_{i}" for i in range(SHARDS)]
    started = []
    for index, folder in enumerate(folders):
        folder.mkdir()
        started.append(subprocess.Popen(
            [str(program)], env=clean_env(engine_env(folder, index, SHARDS)),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    problems = []
    shard_names = []
    for index, (process, folder) in enumerate(zip(started, folders)):
        out, err = process.communicate(timeout=600)
        names = shard_report.reported_names(out)
        shard_names.append(names)
        if process.returncode != 0:
            problems.append(f"shard {index} ended with {process.returncode}:\n{out}\n{err}")
        problems += [f"shard {index}: {p}" for p in check_shard_files(folder, schema, names)]
    problems += shard_report.exactly_once_problems(all_names, shard_names)
    print(f"{len(all_names)} tests in {SHARDS} shards of "
          f"{', '.join(str(len(n)) for n in shard_names)}")
    return problems


def fixture_rows(program, schema, scratch):
    problems = []

    def expect(what, condition, detail=""):
        if not condition:
            problems.append(f"{what}{': ' + detail if detail else ''}")

    # Without the variables nothing is made and the run is what it always was.
    plain = scratch / "plain"
    plain.mkdir()
    done = subprocess.run([str(program)], env=clean_env({}), cwd=plain, capture_output=True,
                          text=True, check=False)
    expect("plain run passes", done.returncode == 0, done.stderr)
    expect("plain run makes no file", not any(plain.iterdir()))

    # The XML file beside a terse console report; the console stays terse.
    terse = scratch / "terse"
    terse.mkdir()
    done = run(program, ["-q", "--test-threads", "1"], engine_env(terse))
    expect("terse run passes", done.returncode == 0, done.stderr)
    expect("console stays terse", done.stdout.startswith("\nrunning 5 tests\n...ii\n"), done.stdout)
    problems += [f"terse run: {p}" for p in check_shard_files(
        terse, schema, ["alpha_passes", "beta_prints", "gamma_passes"])]

    # With the JUnit console report, the file holds the same document.
    junit = scratch / "junit"
    junit.mkdir()
    done = run(program, ["-Zunstable-options", "--format", "junit"],
               dict(engine_env(junit), TESTRUN_UNSTABLE="1"))
    expect("junit console and file agree",
           (junit / "test.xml").exists() and done.stdout == (junit / "test.xml").read_text(),
           done.stdout)

    # A failed run is still the runner's own end: the marker goes, the failure is in the file.
    failed = scratch / "failed"
    failed.mkdir()
    done = run(program, ["--include-ignored", "on_request_fails"], engine_env(failed))
    expect("failing run ends with 101", done.returncode == 101, done.stdout)
    expect("failing run removes the marker", not (failed / "premature").exists())
    xml = (failed / "test.xml").read_text() if (failed / "test.xml").exists() else ""
    expect("failing run's XML holds the failure", "<failure" in xml, xml)

    # A test that ends the process with exit: the runner fails it with 101, and the marker tells
    # the engine that the run was cut short.
    exited = scratch / "exited"
    exited.mkdir()
    done = run(program, ["--ignored", "on_request_exits_midway"], engine_env(exited))
    expect("exit midway fails the run with 101", done.returncode == 101, done.stderr)
    expect("exit midway leaves the marker", (exited / "premature").exists())
    xml = (exited / "test.xml").read_text() if (exited / "test.xml").exists() else ""
    expect("exit midway's XML holds the exit", 'type="exit"' in xml, xml)

    # A folder whose name is not UTF-8 holds the three files all the same: the status file and
    # the JUnit document of a run, and the marker that a test ending the process leaves.
    bytes_folder = scratch / not_text("bytes_")
    bytes_folder.mkdir()
    done = run(program, [], engine_env(bytes_folder))
    expect("run in a folder that is not text passes", done.returncode == 0, done.stderr)
    problems += [f"folder that is not text: {p}" for p in check_shard_files(
        bytes_folder, schema, ["alpha_passes", "beta_prints", "gamma_passes"])]
    (bytes_folder / "status").unlink(missing_ok=True)
    done = run(program, ["--ignored", "on_request_exits_midway"], engine_env(bytes_folder))
    expect("exit midway leaves the marker in a folder that is not text",
           (bytes_folder / "premature").exists() and (bytes_folder / "status").exists(),
           done.stderr)

    # A listing shows the shard's share and makes no file.
    listing = scratch / "listing"
    listing.mkdir()
    done = run(program, ["--list"], engine_env(listing, 1, 2))
    expect("shard 1 of 2 lists the second and fourth names",
           shard_report.listed_names(done.stdout) == ["beta_prints", "on_request_exits_midway"],
           done.stdout)
    expect("listing makes no file", not any(listing.iterdir()))

    # Bad values: an error line, status 101, nothing on standard output.
    # A count or index that is not UTF-8 is a bad number like any other, shown with U+FFFD.
    missing = scratch / "no_such_dir" / "f"
    missing_not_text = scratch / not_text("no_such_dir_") / "f"
    refusals = [
        ({"TEST_TOTAL_SHARDS": "x", "TEST_SHARD_INDEX": "0"},
         "TEST_TOTAL_SHARDS is `x`, should be a positive integer"),
        ({"TEST_TOTAL_SHARDS": "3", "TEST_SHARD_INDEX": "3"},
         "TEST_SHARD_INDEX is `3`, should be a number below TEST_TOTAL_SHARDS (3)"),
        ({"TEST_SHARD_INDEX": "0"},
         "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or neither"),
        ({"TEST_TOTAL_SHARDS": not_text("2"), "TEST_SHARD_INDEX": "0"},
         "TEST_TOTAL_SHARDS is `2\ufffd`, should be a positive integer"),
        ({"TEST_TOTAL_SHARDS": "3", "TEST_SHARD_INDEX": not_text("")},
         "TEST_SHARD_INDEX is `\ufffd`, should be a number below TEST_TOTAL_SHARDS (3)"),
    ] + [({variable: str(path)}, f"{variable} `{shown(path)}` cannot be created: "
          "No such file or directory (os error 2)")
         for variable in ("TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE")
         for path in (missing, missing_not_text)]
    for env, message in refusals:
        done = run(program, [], env)
        expect(f"refusal of {env}", (done.returncode, done.stdout, done.stderr)
               == (101, "", f"error: {message}\n"), f"{done.returncode} {done.stderr!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sharded", type=Path, required=True)
    parser.add_argument("--fixture", type=Path, required=True)
    parser.add_argument("--schema", type=Path, required=True)
    options = parser.parse_args()
    options.sharded, options.fixture = options.sharded.resolve(), options.fixture.resolve()
    # A problem may quote bytes that are not UTF-8; they are printed escaped.
    sys.stdout.reconfigure(errors="backslashreplace")
    with tempfile.TemporaryDirectory(prefix="engine_e2e_") as folder:
        scratch = Path(folder)
        (scratch / "fixture").mkdir()
        (scratch / "sharded").mkdir()
        problems = fixture_rows(options.fixture, options.schema, scratch / "fixture")
        problems += sharded_by_hand(options.sharded, options.schema, scratch / "sharded")
    for problem in problems:
        print("FAIL:", problem)
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
