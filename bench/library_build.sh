#!/usr/bin/env bash
# What building the library costs a project that builds it from source (add_subdirectory,
# FetchContent) on a clean build: the CPU time (user + system) and the wall time of building
# testrun_main, which is every floor of runner/ and main, from a freshly configured build folder
# (RelWithDebInfo, Ninja, two jobs). Each tree is measured in turns, so the machine's load falls
# on all alike; the medians are printed as a Markdown table.
#
#   bench/library_build.sh [OTHER_TREE...]     (RUNS=3 sets the run count; extra configure
#                                               options in CONFIGURE, e.g. -DTESTRUN_UNITY_BUILD=OFF)
#
# Each OTHER_TREE is another checkout of this repository (an older commit, say).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

trees=("$repo")
for tree in "$@"; do
    trees+=("$(cd "$tree" && pwd)")
done

measure() { # tree index, run
    local build="$work/build-$1"
    rm -rf "$build"
    # shellcheck disable=SC2086
    cmake -S "${trees[$1]}" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        ${CONFIGURE:-} >/dev/null
    /usr/bin/time -f "%e %U %S" -o "$work/time" cmake --build "$build" --target testrun_main -j2 \
        >/dev/null
    read -r wall user system <"$work/time"
    echo "$1 $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') $wall" >>"$work/samples"
}

for ((run = 0; run < runs; run++)); do
    for ((n = 0; n < ${#trees[@]}; n++)); do
        measure "$n" "$run"
    done
done

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "| tree | CPU (user + system), s | wall, s | runs |"
echo "| --- | ---: | ---: | ---: |"
for ((n = 0; n < ${#trees[@]}; n++)); do
    cpu=$(awk -v n="$n" '$1 == n {print $2}' "$work/samples" | median)
    wall=$(awk -v n="$n" '$1 == n {print $3}' "$work/samples" | median)
    echo "| ${trees[$n]} | $cpu | $wall | $runs |"
done
