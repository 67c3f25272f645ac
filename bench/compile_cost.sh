#!/usr/bin/env bash
# What a test file costs to compile: the CPU time (user + system) of compiling, with g++ -O2, a
# file that holds one test and a file that holds 500, for our runner and for each peer framework
# installed here (GoogleTest, Catch2 and doctest: Debian's libgtest-dev, catch2, doctest-dev).
# Each file is a test file of a larger program: it includes the framework's header and registers
# its tests, while main and the framework's own implementation live elsewhere. The frameworks
# are measured in turns, so that the machine's load falls on all of them alike; the medians are
# printed as a Markdown table.
#
#   bench/compile_cost.sh [OTHER_TREE...]     (RUNS=5 sets the run count)
#
# Each OTHER_TREE is another checkout of this repository (an older commit, say): its runner is
# measured in the same turns as this one's, so that two versions of the headers compare side by
# side.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
compiler=${CXX:-g++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Our runner in tree number N is "testrunN"; tree 0 is this repository.
trees=("$repo")
for tree in "$@"; do
    trees+=("$(cd "$tree" && pwd)")
done
frameworks=()
for ((n = 0; n < ${#trees[@]}; n++)); do
    frameworks+=("testrun$n")
done
[[ -f /usr/include/gtest/gtest.h ]] && frameworks+=(gtest)
[[ -f /usr/include/catch2/catch.hpp ]] && frameworks+=(catch2)
[[ -f /usr/include/doctest/doctest.h ]] && frameworks+=(doctest)

tree_of() { echo "${trees[${1#testrun}]}"; }

header_of() {
    case $1 in
        testrun*)
            if [[ -f $(tree_of "$1")/include/testrun/testrun.hpp ]]; then
                echo '#include "testrun/testrun.hpp"'
            else
                echo '#include "runner/testrun.hpp"'
            fi
            ;;
        gtest) echo '#include <gtest/gtest.h>' ;;
        catch2) echo '#include <catch2/catch.hpp>' ;;
        doctest) echo '#include <doctest/doctest.h>' ;;
    esac
}

test_of() {
    case $1 in
        testrun*) echo "TR_TEST(test_$2) { TR_CHECK_EQ(1 + 1, 2); }" ;;
        gtest) echo "TEST(Trivial, Test$2) { EXPECT_EQ(1 + 1, 2); }" ;;
        catch2) echo "TEST_CASE(\"test $2\") { CHECK(1 + 1 == 2); }" ;;
        doctest) echo "TEST_CASE(\"test $2\") { CHECK(1 + 1 == 2); }" ;;
    esac
}

write_file() {  # framework count
    local file=$work/$1_$2.cpp
    { header_of "$1"; for ((i = 0; i < $2; i++)); do test_of "$1" "$i"; done; } > "$file"
    echo "$file"
}

cpu_seconds() {  # framework file
    local flags=()
    [[ $1 == testrun* ]] && flags=(-I"$(tree_of "$1")/include" -I"$(tree_of "$1")")
    /usr/bin/time -f '%U %S' -o "$work/time" \
        "$compiler" -std=c++20 -O2 "${flags[@]}" -c "$2" -o "$work/out.o"
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for framework in "${frameworks[@]}"; do
    for count in 1 500; do
        write_file "$framework" "$count" > /dev/null
    done
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((run = 0; run < runs; run++)); do
    for framework in "${frameworks[@]}"; do
        for count in 1 500; do
            cpu_seconds "$framework" "$work/${framework}_$count.cpp" >> "$work/${framework}_$count.times"
        done
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "Compile cost, $(date -u '+%Y-%m-%d %H:%M UTC'), $($compiler --version | head -1), -O2," \
    "median of $runs; load average $load_before before, $load_after after"
for ((n = 0; n < ${#trees[@]}; n++)); do
    echo "- testrun$n: $(git -C "${trees[$n]}" log -1 --format='%h %s' | cut -c1-100)"
done
echo
echo "| framework | a file with one test (CPU) | a file with 500 tests (CPU) | per registered test |"
echo "| --- | ---: | ---: | ---: |"
for framework in "${frameworks[@]}"; do
    one=$(median < "$work/${framework}_1.times")
    many=$(median < "$work/${framework}_500.times")
    per=$(awk -v a="$one" -v b="$many" 'BEGIN { printf "%.1f", (b - a) / 499 * 1000 }')
    echo "| $framework | $one s | $many s | $per ms |"
done
