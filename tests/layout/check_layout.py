"""The README's layout table against the tree and the build.

- Every folder at the top of the repository is named in the first column of some row (a build
  folder, one with a CMakeCache.txt, is not the repository's), and every path a first column
  names exists.
- runner/'s row names runner/'s folders, each once, in the order of TESTRUN_FLOORS in
  runner/CMakeLists.txt (then main/): the order the build links them.
- Each floor's library links, of the runner's libraries, only the floor beneath it; testrun the
  top floor, testrun_main testrun (LINKS: "target: linked items" lines written by the build).

- The build's check of a floor's includes (cmake/check_floor_includes.cmake) refuses an include
  that climbs back up, in a small tree of three floors made for the purpose.

Reads only files inside the repository, the build's list of links and what it writes itself in a
temporary folder.
"""

import argparse
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None


def layout_rows(readme):
    """(first cell, second cell) of each row of the table under "## Layout"."""
    section = readme.split("\n## Layout\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 2 and cells[0] not in ("folder", "---"):
            rows.append((cells[0], "|".join(cells[1:])))
    return rows


def quoted(text):
    return re.findall(r"`([^`]+)`", text)


def outermost_folders(text):
    """The `name/` items of `text` outside every parenthesis, in order."""
    depth, outer = 0, []
    for piece in re.split(r"([()])", text):
        if piece == "(":
            depth += 1
        elif piece == ")":
            depth -= 1
        elif depth == 0:
            outer.extend(item[:-1] for item in quoted(piece) if item.endswith("/"))
    return outer


def stated_floors(cmake_text):
    match = re.search(r"set\(TESTRUN_FLOORS([^)]*)\)", cmake_text)
    return match.group(1).split() + ["main"]


def runner_libraries(line):
    target, _, linked = line.partition(":")
    runner = [item for item in linked.split() if re.fullmatch(r"testrun(_\w+)?", item)]
    return target.strip(), sorted(set(runner))


class Layout(unittest.TestCase):
    def setUp(self):
        self.source = Path(ARGS.source)
        self.rows = layout_rows((self.source / "README.md").read_text())

    def named_paths(self):
        return [path for first, _ in self.rows for path in quoted(first)]

    def test_every_top_level_folder_has_a_row(self):
        tops = {path.split("/")[0] for path in self.named_paths()}
        for entry in sorted(self.source.iterdir()):
            if not entry.is_dir() or entry.is_symlink() or entry.name == ".git":
                continue
            if (entry / "CMakeCache.txt").exists():
                continue
            self.assertIn(entry.name, tops, f"{entry.name}/ has no row in the README's layout")

    def test_every_named_path_exists(self):
        for path in self.named_paths():
            self.assertTrue((self.source / path).exists(), f"the layout names {path}, not in the tree")

    def test_runner_row_follows_the_build_order(self):
        runner_rows = [second for first, second in self.rows if quoted(first) == ["runner/"]]
        self.assertEqual(len(runner_rows), 1, "runner/ needs exactly one row")
        listed = outermost_folders(runner_rows[0])
        present = sorted(entry.name for entry in (self.source / "runner").iterdir() if entry.is_dir())
        self.assertEqual(sorted(listed), present, "runner/'s row and runner/'s folders differ")
        stated = stated_floors((self.source / "runner" / "CMakeLists.txt").read_text())
        self.assertEqual(listed, stated, "runner/'s row and TESTRUN_FLOORS list another order")

    def test_each_floor_links_only_the_one_beneath(self):
        floors = stated_floors((self.source / "runner" / "CMakeLists.txt").read_text())[:-1]
        expected = {f"testrun_{floor}": [f"testrun_{below}"] for below, floor in zip(floors, floors[1:])}
        expected[f"testrun_{floors[0]}"] = []
        expected["testrun"] = [f"testrun_{floors[-1]}"]
        expected["testrun_main"] = ["testrun"]
        links = dict(runner_libraries(line) for line in Path(ARGS.links).read_text().splitlines() if line)
        self.assertEqual(links, expected)


class FloorIncludeCheck(unittest.TestCase):
    """Floors low, mid, high; mid.hpp is a public header of mid."""

    CASES = [
        ("its own floor", '#include "runner/mid/other.hpp"', True),
        ("a floor beneath", '#include "runner/low/under.hpp"', True),
        ("a public header of a floor beneath", '#include "testrun/low.hpp"', True),
        ("what is not the runner's", '#include "tests/helper.hpp"\n#include <vector>', True),
        ("a floor above", '#include "runner/high/over.hpp"', False),
        ("a public header of a floor above", '#include "testrun/high.hpp"', False),
        ("a public header of no floor", '#include "testrun/stray.hpp"', False),
        ("a folder that is no floor", '#include "runner/attic/old.hpp"', False),
    ]

    def check(self, tree, included):
        source = tree / "runner" / "mid" / "part.cpp"
        source.parent.mkdir(parents=True, exist_ok=True)
        source.write_text(f"{included}\n")
        stamp = tree / "mid.checked"
        result = subprocess.run(
            [ARGS.cmake, "-DFLOOR=mid", f"-DMAP={tree / 'map.cmake'}", f"-DSOURCE_DIR={tree}",
             f"-DSTAMP={stamp}", "-P", str(Path(ARGS.source) / "cmake" / "check_floor_includes.cmake")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        return result, stamp.exists()

    def test_includes_from_the_floor_and_below_pass_and_from_above_stop_the_build(self):
        for what, included, passes in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                tree = Path(folder)
                (tree / "map.cmake").write_text(
                    "set(TESTRUN_FLOORS low mid high)\nset(TESTRUN_HEADERS_low low.hpp)\n"
                    "set(TESTRUN_HEADERS_mid mid.hpp)\nset(TESTRUN_HEADERS_high high.hpp)\n")
                (tree / "include" / "testrun").mkdir(parents=True)
                (tree / "include" / "testrun" / "mid.hpp").write_text('#include "testrun/low.hpp"\n')
                result, stamped = self.check(tree, included)
                self.assertEqual(result.returncode == 0, passes, result.stdout)
                self.assertEqual(stamped, passes)
                if not passes:
                    self.assertIn("runner/mid/part.cpp", result.stdout)

    def test_a_public_header_of_the_floor_is_checked_too(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = Path(folder)
            (tree / "map.cmake").write_text(
                "set(TESTRUN_FLOORS low mid high)\nset(TESTRUN_HEADERS_mid mid.hpp)\n"
                "set(TESTRUN_HEADERS_high high.hpp)\n")
            (tree / "include" / "testrun").mkdir(parents=True)
            (tree / "include" / "testrun" / "mid.hpp").write_text('#include "testrun/high.hpp"\n')
            result, stamped = self.check(tree, "")
            self.assertNotEqual(result.returncode, 0)
            self.assertFalse(stamped)
            self.assertIn("include/testrun/mid.hpp: testrun/high.hpp belongs to high/", result.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--links", required=True)
    parser.add_argument("--cmake", default="cmake")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
