#!/usr/bin/env bash
# Soak of the exactly-once race check against the stand-in tool: many runs in a row, then
# pairs of runs at the same time. Every run must pass, and after every run no process it
# started may be alive and its isolated home must be gone (tests/race/expect_outcome.py judges
# each run in a temporary directory of its own). Not part of the default test run: it takes a
# few minutes.
#
#   bench/race_soak.sh [check program]     default: build/bin/stream_hook_race
#   SERIAL=200 PAIRS=25 bench/race_soak.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/bin/stream_hook_race}
serial=${SERIAL:-200}
pairs=${PAIRS:-25}
results=$root/bench/results/race_soak.md
judge=(python3 "$root/tests/race/expect_outcome.py" --status 0 --expect-clean --)

if [[ ! -x $program ]]; then
    echo "no check program at $program: build the stream_hook_race target first" >&2
    exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

serial_failed=0
SECONDS=0
for ((i = 1; i <= serial; i++)); do
    if ! "${judge[@]}" "$program" >>"$log" 2>&1; then
        serial_failed=$((serial_failed + 1))
        echo "serial run $i failed" | tee -a "$log" >&2
    fi
done
serial_seconds=$SECONDS

pairs_failed=0
SECONDS=0
for ((i = 1; i <= pairs; i++)); do
    "${judge[@]}" "$program" >>"$log" 2>&1 &
    first=$!
    "${judge[@]}" "$program" >>"$log" 2>&1 &
    second=$!
    wait "$first" || { pairs_failed=$((pairs_failed + 1)); echo "pair $i: first run failed" >&2; }
    wait "$second" || { pairs_failed=$((pairs_failed + 1)); echo "pair $i: second run failed" >&2; }
done
pairs_seconds=$SECONDS

if [[ ! -f $results ]]; then
    cat >"$results" <<'HEADER'
# Soak of the exactly-once race check

`bench/race_soak.sh` against the stand-in `vask` on the 2-core development machine: runs in a
row, then pairs of runs started together. A run counts as failed when it does not pass, when a
process it started is still alive once it has ended, or when its isolated home is left behind.

| date | commit | runs in a row | failed | seconds | pairs at once | failed runs | seconds |
| --- | --- | --- | --- | --- | --- | --- | --- |
HEADER
fi
row="| $(date +%F) | $(git -C "$root" rev-parse --short HEAD) | $serial | $serial_failed | $serial_seconds | $pairs | $pairs_failed | $pairs_seconds |"
echo "$row" >>"$results"
echo "$row"
if ((serial_failed + pairs_failed > 0)); then
    grep -v '^$' "$log" | tail -n 60 >&2
    exit 1
fi
