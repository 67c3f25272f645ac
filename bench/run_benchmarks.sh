#!/usr/bin/env bash
# Builds the benchmark programs and measures them:
#   - per-test overhead: 10,000 trivial tests under our runner (its defaults: one thread per
#     processor, capture on) and the same tests under GoogleTest, both writing into a pipe;
#     wall time with hyperfine (medians), peak resident memory with GNU time; beside them, 10,000
#     empty threads started and joined, the floor for a runner with a thread per test;
#   - parallelism: 40 tests that each sleep 50 ms, run with --test-threads 40.
# Prints a Markdown section with the figures and the machine's facts on standard output.
#
#   bench/run_benchmarks.sh [BUILD_DIR]     (default: build-bench; RUNS=20 sets the run count)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build-bench}
runs=${RUNS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine /usr/bin/time python3; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
ninja -C "$build" -j2 bench_trivial_testrun bench_trivial_gtest bench_thread_floor \
    bench_sleeping_testrun >&2
bin=$build/bin
# The runner's variables would change what is measured.
unset "${!TESTRUN_@}"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

hyperfine -N --warmup 3 --runs "$runs" --output=pipe --export-json "$work/trivial.json" \
    -n "testrun, 10,000 tests" "$bin/bench_trivial_testrun" \
    -n "GoogleTest, 10,000 tests" "$bin/bench_trivial_gtest" \
    -n "threads only, 10,000 empty threads" "$bin/bench_thread_floor" >&2
hyperfine -N --warmup 3 --runs "$runs" --output=pipe --export-json "$work/sleeping.json" \
    -n "testrun, 40 tests of 50 ms, --test-threads 40" \
    "$bin/bench_sleeping_testrun --test-threads 40" >&2

# Peak resident set size in KiB, median of five runs, output into a pipe.
peak_memory() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M -o "$work/rss" "$@" | cat > /dev/null
        cat "$work/rss"
    done | sort -n | sed -n 3p
}
rss_testrun=$(peak_memory "$bin/bench_trivial_testrun")
rss_gtest=$(peak_memory "$bin/bench_trivial_gtest")

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work" "$rss_testrun" "$rss_gtest" <<'EOF'
import json, sys
work, rss_ours, rss_gtest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print("| program | median | mean ± σ | min … max | user | system |")
print("| --- | ---: | ---: | ---: | ---: | ---: |")
for name in ("trivial", "sleeping"):
    for r in json.load(open(f"{work}/{name}.json"))["results"]:
        ms = lambda s: f"{s * 1000:.1f} ms"
        print(f"| {r['command']} | {ms(r['median'])} | {ms(r['mean'])} ± {ms(r['stddev'])} "
              f"| {ms(r['min'])} … {ms(r['max'])} | {ms(r['user'])} | {ms(r['system'])} |")
trivial = {r["command"].split(",")[0]: r["median"] for r in json.load(open(f"{work}/trivial.json"))["results"]}
print()
print(f"- per test, median: testrun {trivial['testrun'] * 100:.1f} µs, "
      f"GoogleTest {trivial['GoogleTest'] * 100:.1f} µs, an empty thread {trivial['threads only'] * 100:.1f} µs "
      f"(testrun / GoogleTest = {trivial['testrun'] / trivial['GoogleTest']:.2f})")
print(f"- peak resident memory, median of 5: testrun {rss_ours} KiB, GoogleTest {rss_gtest} KiB "
      f"(ratio {rss_ours / rss_gtest:.2f})")
EOF

cat <<EOF
- runs per program: $runs (after 3 warm-up runs), output through a pipe
- load average (1, 5, 15 min) before: $load_before; after: $load_after
- date: $(date -u '+%Y-%m-%d %H:%M UTC')
- machine: $(nproc) processors, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), \
$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), kernel $(uname -r)
- compiler: $(c++ --version | head -1); GoogleTest $(dpkg-query -W -f '${Version}' libgtest-dev 2>/dev/null || echo unknown)
EOF
