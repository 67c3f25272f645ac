#!/usr/bin/env bash
# Soak of interrupted runs of the exactly-once race check: runs stopped by a random one of
# SIGINT, SIGTERM and SIGHUP at a random moment, and runs killed by SIGKILL. After each, no
# process of the run may be alive (within a second of SIGKILL), and but after SIGKILL its
# isolated home must be gone (tests/race/interrupt_runs.py judges each run in a temporary
# directory of its own). Not part of the default test run: it takes several minutes.
#
#   bench/race_interrupt_soak.sh [check program]     default: build/bin/stream_hook_race
#   RUNS=500 KILLS=100 SEED=1 LONGEST=0.7 bench/race_interrupt_soak.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/bin/stream_hook_race}
runs=${RUNS:-500}
kills=${KILLS:-100}
seed=${SEED:-1}
longest=${LONGEST:-0.7}
results=$root/bench/results/race_interrupt_soak.md

if [[ ! -x $program ]]; then
    echo "no check program at $program: build the stream_hook_race target first" >&2
    exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

SECONDS=0
python3 "$root/tests/race/interrupt_runs.py" soak "$program" --runs "$runs" --kills "$kills" \
    --seed "$seed" --longest "$longest" | tee "$log"
status=${PIPESTATUS[0]}
seconds=$SECONDS
failed=$(grep -c '^FAIL' "$log")

if [[ ! -f $results ]]; then
    cat >"$results" <<'HEADER'
# Soak of interrupted runs of the exactly-once race check

`bench/race_interrupt_soak.sh` on the 2-core development machine, against the stand-in `vask` (`stream_hook_race`) or a faulty tool (`stream_hook_race_<fault>`, built from `tests/faulty_tools/`):
each run gets a random one of SIGINT, SIGTERM and SIGHUP, or SIGKILL, at a random moment up to
the longest given. A run counts as failed when it does not end by its signal, when a process of
it is still alive a second after it ended, or (but after SIGKILL) when its isolated home is left.

| date | commit | program | signal runs | SIGKILL runs | latest moment (s) | seed | failed | seconds |
| --- | --- | --- | --- | --- | --- | --- | --- | --- |
HEADER
fi
row="| $(date +%F) | $(git -C "$root" rev-parse --short HEAD) | $(basename "$program") | $runs | $kills | $longest | $seed | $failed | $seconds |"
echo "$row" >>"$results"
echo "$row"
exit "$status"
