#!/usr/bin/env python3
"""Writes COUNT tests with the same body, for our runner or for GoogleTest, split over SHARDS
source files (so that they compile side by side and each stays small).

    generate_tests.py {testrun|gtest} COUNT SHARDS OUT_PREFIX "BODY" [INCLUDE...]

Files OUT_PREFIX_0.cpp ... OUT_PREFIX_{SHARDS-1}.cpp are written; the runner's first shard also
holds `main`. A file whose content would not change is left alone, so rebuilds stay quiet.
"""

import sys
from pathlib import Path

HEADERS = {"testrun": '#include "testrun/testrun.hpp"', "gtest": "#include <gtest/gtest.h>"}
MAIN = {"testrun": '#include "testrun/entry.hpp"\n\n'
                   "int main() {\n    testrun::test_main_static(testrun::registered_tests_in_place());\n}\n",
        "gtest": ""}  # GoogleTest brings its own main


def test_source(framework, index, width, body):
    if framework == "testrun":
        return f"TR_TEST(test_{index:0{width}d}) {{ {body} }}\n"
    return f"TEST(Trivial, Test{index:0{width}d}) {{ {body} }}\n"


def shard_source(framework, indices, width, body, includes, with_main):
    lines = [f"#include <{name}>\n" for name in includes] + [HEADERS[framework] + "\n\n"]
    lines += [test_source(framework, i, width, body) for i in indices]
    if with_main and MAIN[framework]:
        lines.append("\n" + MAIN[framework])
    return "".join(lines)


def write_if_changed(path, text):
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def main(framework, count, shards, prefix, body, *includes):
    count, shards = int(count), int(shards)
    width = len(str(count - 1))
    for shard in range(shards):
        indices = range(shard, count, shards)
        write_if_changed(Path(f"{prefix}_{shard}.cpp"),
                         shard_source(framework, indices, width, body, includes, shard == 0))


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
