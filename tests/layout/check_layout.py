"""The README's layout table against the tree and the build.

- Every folder at the top of the repository is named in the first column of some row (a build
  folder, one with a CMakeCache.txt, is not the repository's), and every path a first column
  names exists.
- runner/'s row names runner/'s folders, each once, in the order of TESTRUN_FLOORS in
  runner/CMakeLists.txt (then main/): the order the build links them.
- Each floor's library links, of the runner's libraries, only the floor beneath it; testrun the
  top floor, testrun_main testrun (LINKS: "target: linked items" lines written by the build).

Reads only files inside the repository and the build's list of links.
"""

import argparse
import re
import sys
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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--links", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
