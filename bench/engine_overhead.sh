#!/usr/bin/env bash
# What the engine variables (TEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE,
# XML_OUTPUT_FILE, TEST_PREMATURE_EXIT_FILE) cost 10,000 trivial tests: the same generated
# program built from a baseline revision without them and from this tree, side by side with none
# of the variables set, and from this tree with all of them set (one shard of one, so the same
# tests run, plus the JUnit copy in a file). Wall time with hyperfine (output into a pipe, the
# runner's defaults), medians. Prints a Markdown section on standard output.
#
#   bench/engine_overhead.sh BASELINE_REV [BUILD_DIR]
#       (default build dir: build-bench; RUNS=30 sets the run count)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
baseline_rev=${1:?usage: engine_overhead.sh BASELINE_REV [BUILD_DIR]}
build=${2:-$repo/build-bench}
runs=${RUNS:-30}
work=$(mktemp -d)
baseline_tree=$work/baseline
trap 'rm -rf "$work"' EXIT

for tool in hyperfine python3 git; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

build_trivial() {  # SOURCE_TREE BUILD_DIR
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
    ninja -C "$2" -j2 bench_trivial_testrun >&2
}

mkdir "$baseline_tree"
git -C "$repo" archive "$baseline_rev" | tar -x -C "$baseline_tree"
baseline_sha=$(git -C "$repo" rev-parse --short "$baseline_rev")
current_sha=$(git -C "$repo" rev-parse --short HEAD)
build_trivial "$baseline_tree" "$work/baseline-build"
build_trivial "$repo" "$build"
baseline=$work/baseline-build/bin/bench_trivial_testrun
current=$build/bin/bench_trivial_testrun

unset "${!TESTRUN_@}" TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE XML_OUTPUT_FILE \
    TEST_PREMATURE_EXIT_FILE
files=$work/files
mkdir "$files"
with_variables="env TEST_TOTAL_SHARDS=1 TEST_SHARD_INDEX=0 TEST_SHARD_STATUS_FILE=$files/status \
XML_OUTPUT_FILE=$files/test.xml TEST_PREMATURE_EXIT_FILE=$files/premature $current"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Interleaved runs would be fairer than hyperfine's one-after-the-other, so the baseline is
# measured again at the end: the spread between its two medians is the noise floor.
hyperfine -N --warmup 3 --runs "$runs" --output=pipe --export-json "$work/times.json" \
    -n "baseline ($baseline_sha), no variables" "$baseline" \
    -n "this tree ($current_sha), no variables" "$current" \
    -n "this tree ($current_sha), all five variables" "$with_variables" \
    -n "baseline ($baseline_sha) again, no variables" "$baseline" >&2
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/times.json" "$load_before" "$load_after" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
print("| program | median | mean ± sd | min | max |")
print("| --- | ---: | ---: | ---: | ---: |")
for r in results:
    times = r["times"]
    print(f"| {r['command']} | {statistics.median(times) * 1000:.1f} ms "
          f"| {r['mean'] * 1000:.1f} ± {r['stddev'] * 1000:.1f} ms "
          f"| {min(times) * 1000:.1f} ms | {max(times) * 1000:.1f} ms |")
medians = [statistics.median(r["times"]) for r in results]
base = (medians[0] + medians[3]) / 2
print()
print(f"This tree without variables: {100 * (medians[1] - base) / base:+.1f} % against the "
      f"baseline's mean median; the baseline's own two medians differ by "
      f"{100 * abs(medians[0] - medians[3]) / base:.1f} %. With all five variables: "
      f"{100 * (medians[2] - base) / base:+.1f} %.")
print(f"Load average before and after: {sys.argv[2]} / {sys.argv[3]}.")
PY
echo
echo "Machine: $(nproc) processors, $(uname -sr), $(g++ --version | head -1)."
