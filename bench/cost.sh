#!/usr/bin/env bash
# What a test costs at run time, every figure taken side by side in one run:
#   - wall time of 10,000 trivial tests under our runner (its defaults: one thread per processor,
#     capture on, pretty report into a pipe) against 10,000 bare threads started and joined as
#     many at a time as there are processors (the floor of a thread per test) and against the
#     same tests under GoogleTest, in interleaved rounds, with each program's time as a ratio to
#     the floor's in the same round; beside them, our runner writing into a pipe that cat reads
#     and into /dev/null (what the pipe's reader costs) and, with a baseline revision, the same
#     program built from it;
#   - peak resident memory of each, from the same runs;
#   - system calls per test (strace -f -c over one run of each, divided by 10,000);
#   - the race check's wall time (interleaved with the baseline's check when there is one).
# Prints Markdown sections on standard output, with the load average before and after each.
#
#   bench/cost.sh [BASELINE_REV]
#   BUILD=dir RUNS=30 RACE_RUNS=20 bench/cost.sh     (default build dir: build-bench)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
baseline_rev=${1:-}
build=${BUILD:-$repo/build-bench}
runs=${RUNS:-30}
race_runs=${RACE_RUNS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in cmake ninja strace python3 /usr/bin/time git; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

build_targets() {  # SOURCE_TREE BUILD_DIR TARGET...
    local source=$1 dir=$2
    shift 2
    cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
    ninja -C "$dir" -j2 "$@" >&2
}

build_targets "$repo" "$build" bench_trivial_testrun bench_trivial_gtest bench_thread_floor \
    stream_hook_race vask
bin=$build/bin
current=$(git -C "$repo" rev-parse --short HEAD)
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
    current="$current+changes"
fi

baseline_bin=
if [[ -n $baseline_rev ]]; then
    baseline=$(git -C "$repo" rev-parse --short "$baseline_rev")
    # Kept in the build folder, so that a second run builds only what changed.
    baseline_tree=$build/baseline-$baseline/source
    if [[ ! -d $baseline_tree ]]; then
        mkdir -p "$baseline_tree"
        git -C "$repo" archive "$baseline_rev" | tar -x -C "$baseline_tree"
    fi
    build_targets "$baseline_tree" "$build/baseline-$baseline/build" bench_trivial_testrun \
        stream_hook_race vask
    baseline_bin=$build/baseline-$baseline/build/bin
fi

# The runner's variables would change what is measured.
unset "${!TESTRUN_@}" TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE XML_OUTPUT_FILE \
    TEST_PREMATURE_EXIT_FILE

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "## 10,000 trivial tests against the thread floor"
echo
programs=("floor: 10,000 bare threads=$bin/bench_thread_floor"
          "testrun ($current)=$bin/bench_trivial_testrun")
[[ -n $baseline_bin ]] && programs+=("testrun ($baseline)=$baseline_bin/bench_trivial_testrun")
programs+=("testrun ($current), into a pipe read by cat=sh -c '$bin/bench_trivial_testrun | cat > /dev/null'"
           "testrun ($current), into /dev/null=sh -c 'exec $bin/bench_trivial_testrun > /dev/null'"
           "GoogleTest=$bin/bench_trivial_gtest")
echo "Load average (1, 5, 15 min) before: $(load)."
echo
python3 "$repo/bench/interleave.py" --rounds "$runs" --reference "floor: 10,000 bare threads" \
    --json "$work/trivial.json" "${programs[@]}"
echo
echo "Load average after: $(load). $runs interleaved rounds after 2 dropped ones; output into a"
echo "pipe read by the measuring script; the ratio is taken round by round."
echo

echo "## System calls per test"
echo
count_calls() {  # NAME PROGRAM
    strace -f -c -o "$work/strace" "$2" > /dev/null
    python3 - "$work/strace" "$1" >> "$work/calls.tsv" <<'PY'
import sys
path, name = sys.argv[1], sys.argv[2]
for line in open(path):
    fields = line.split()
    if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
        print(f"{name}\t{fields[-1]}\t{fields[3]}")
PY
}
: > "$work/calls.tsv"
names=("floor" "testrun ($current)")
count_calls "floor" "$bin/bench_thread_floor"
count_calls "testrun ($current)" "$bin/bench_trivial_testrun"
if [[ -n $baseline_bin ]]; then
    names+=("testrun ($baseline)")
    count_calls "testrun ($baseline)" "$baseline_bin/bench_trivial_testrun"
fi
names+=("GoogleTest")
count_calls "GoogleTest" "$bin/bench_trivial_gtest"
python3 - "$work/calls.tsv" "${names[@]}" <<'PY'
import sys
from collections import defaultdict
path, names = sys.argv[1], sys.argv[2:]
calls = defaultdict(dict)
for line in open(path):
    name, syscall, count = line.rstrip("\n").split("\t")
    calls[syscall][name] = int(count)
per = lambda n: f"{n / 10000:.2f}" if n >= 100 else "·"
rows = sorted(calls, key=lambda s: -max(calls[s].values()))
print("| system call | " + " | ".join(names) + " |")
print("| --- |" + " ---: |" * len(names))
for syscall in rows:
    if max(calls[syscall].values()) < 100:
        continue
    print(f"| {syscall} | " + " | ".join(per(calls[syscall].get(n, 0)) for n in names) + " |")
totals = {n: sum(calls[s].get(n, 0) for s in calls) for n in names}
print("| **all** | " + " | ".join(f"**{totals[n] / 10000:.2f}**" for n in names) + " |")
PY
echo
echo "Per test: the calls of a whole run (strace -f -c) divided by 10,000; calls made fewer than"
echo "100 times in the run (start-up) are left out of the rows, not of the totals."
echo

echo "## The race check"
echo
race=("check ($current)=$bin/stream_hook_race")
[[ -n $baseline_bin ]] && race+=("check ($baseline)=$baseline_bin/stream_hook_race")
echo "Load average before: $(load)."
echo
python3 "$repo/bench/interleave.py" --rounds "$race_runs" --json "$work/race.json" "${race[@]}"
echo
echo "Load average after: $(load). $race_runs interleaved rounds after 2 dropped ones. The check"
echo "sleeps 550 ms by design; goal: median at most 575 ms."
echo
cat <<EOF
Machine: $(nproc) processors, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), \
$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), kernel $(uname -r); \
$(c++ --version | head -1); GoogleTest $(dpkg-query -W -f '${Version}' libgtest-dev 2>/dev/null || echo unknown); \
$(date -u '+%Y-%m-%d %H:%M UTC').
EOF
