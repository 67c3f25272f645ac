#!/usr/bin/env bash
# The explorer's proof runs: long explorations against the stand-in (no fault, pauses, kills,
# CPU load), the default exploration of 300 runs on a quiet machine and again under three busy
# loops, and short explorations of the faulty tools, with a given sweep and with the default
# search. Each keeps its summary, records and chart in bench/results/explorer/; the figures are
# quoted in bench/results/explorer.md.
#
#   bench/explorer_proof.sh [BUILD_DIR]      (default: build; build the default preset first)
#
# About 20 minutes on a 2-core machine; start it on a quiet one, since the quiet runs count on
# it. Outside CI: it is a soak, not a test.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
explorer=$build/bin/race_explorer
out=$repo/bench/results/explorer
mkdir -p "$out"

# name, then the explorer's arguments; the exit status is kept beside the summary.
explore() {
    local name=$1
    shift
    "$explorer" --jobs 2 --no-progress --seed 20261217 --records "$out/$name.jsonl" \
        --chart "$out/$name.svg" "$@" >"$out/$name.txt" 2>&1
    echo "exit status: $?" >>"$out/$name.txt"
    tail -n 3 "$out/$name.txt"
}

# Runs the command while three busy loops compete for the processors, search included.
with_busy_loops() {
    local loops=()
    for _ in 1 2 3; do
        (while :; do :; done) &
        loops+=($!)
    done
    "$@"
    kill "${loops[@]}"
    wait "${loops[@]}" 2>/dev/null
}

explore default-quiet --runs 300
with_busy_loops explore default-busy-loops --runs 300
explore default-sweep --runs 2000
explore pauses --runs 400 --fault pause:30,pause:200
explore kills --runs 2000 --fault kill:random
explore load --runs 400 --fault load
for fault in both_roads neither token_twice; do
    explore "faulty-$fault" --runs 40 --delays 0,10,20,40 --tool "$build/bin/vask_fault_$fault"
    explore "faulty-searched-$fault" --runs 40 --tool "$build/bin/vask_fault_$fault"
done
