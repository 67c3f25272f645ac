"""Reading what sharded runs leave behind: the test names of a pretty console report, the
testcase elements of a JUnit document, and the document's validity under the JUnit schema.
Shared by engine_end_to_end.py and the Bazel example's check (bazel/check_sharded_run.py)."""

import re
import subprocess
import xml.etree.ElementTree as ET

# A name line may carry the test's mode word after " - " (a should-panic test, for one).
RESULT_LINE = re.compile(
    r"^test (.+?)(?: - (?:should panic|compile fail|compile))? \.\.\. (ok|FAILED|ignored.*)$", re.M)
LISTING_LINE = re.compile(r"^(.+): (test|benchmark)$", re.M)


def reported_names(console):
    """The name of every result line of a pretty report, in order."""
    return [m.group(1) for m in RESULT_LINE.finditer(console)]


def listed_names(listing):
    return [m.group(1) for m in LISTING_LINE.finditer(listing)]


def testcase_names(xml_text):
    """(classname, name) of every testcase element."""
    root = ET.fromstring(xml_text)
    return [(case.get("classname"), case.get("name")) for case in root.iter("testcase")]


def schema_problems(xml_path, schema):
    """Nothing when xmllint accepts the document; what it said otherwise."""
    try:
        # xmllint names the file, whose name may not be UTF-8.
        checked = subprocess.run(["xmllint", "--noout", "--schema", str(schema), str(xml_path)],
                                 capture_output=True, text=True, errors="backslashreplace",
                                 check=False)
    except FileNotFoundError:
        return "xmllint is not installed (Debian package libxml2-utils)"
    return None if checked.returncode == 0 else checked.stderr


def exactly_once_problems(all_names, shard_names):
    """What is wrong when the shards' names are not every name exactly once."""
    problems = []
    seen = {}
    for index, names in enumerate(shard_names):
        for name in names:
            seen.setdefault(name, []).append(index)
    for name in all_names:
        shards = seen.pop(name, [])
        if len(shards) != 1:
            problems.append(f"{name} ran in shards {shards}")
    problems += [f"{name} ran in shards {shards} but is not listed"
                 for name, shards in seen.items()]
    return problems
