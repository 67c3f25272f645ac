#!/usr/bin/env bash
# Wall time of one run of the exactly-once race check against the stand-in tool, measured with
# hyperfine, and a row added to results/race_wall_time.md.
#
#   bench/race_wall_time.sh [check program]      default: build/bin/stream_hook_race
#   RUNS=50 bench/race_wall_time.sh              more runs (default 20)
#
# The check sleeps 550 ms by design (the settle wait and the hook delay); the goal is a median
# of at most 620 ms, so the tool's processes and the check's own work may take 70 ms.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/bin/stream_hook_race}
runs=${RUNS:-20}
results=$root/bench/results/race_wall_time.md
goal_ms=620

if [[ ! -x $program ]]; then
    echo "no check program at $program: build the stream_hook_race target first" >&2
    exit 2
fi
export_json=$(mktemp)
trap 'rm -f "$export_json"' EXIT

hyperfine --runs "$runs" --warmup 2 --export-json "$export_json" "$program"

row=$(python3 - "$export_json" "$runs" "$goal_ms" "$(git -C "$root" rev-parse --short HEAD)" <<'PY'
import datetime, json, statistics, sys
path, runs, goal_ms, commit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
result = json.load(open(path))["results"][0]
times_ms = [t * 1000 for t in result["times"]]
if any(code != 0 for code in result.get("exit_codes", [])):
    sys.exit("a run of the check failed; no figures recorded")
median = statistics.median(times_ms)
verdict = "met" if median <= goal_ms else "missed"
print(f"| {datetime.date.today()} | {commit} | {runs} | {median:.1f} | {statistics.mean(times_ms):.1f} "
      f"| {min(times_ms):.1f} | {max(times_ms):.1f} | {verdict} |")
PY
)

if [[ ! -f $results ]]; then
    cat >"$results" <<'HEADER'
# Wall time of the exactly-once race check

One run of `build/bin/stream_hook_race` against the stand-in `vask` on the 2-core development
machine (other work may share it), timed by
`bench/race_wall_time.sh` (hyperfine, 2 warm-up runs). The check sleeps 550 ms by design;
goal: median at most 620 ms. Times in milliseconds.

| date | commit | runs | median | mean | min | max | goal |
| --- | --- | --- | --- | --- | --- | --- | --- |
HEADER
fi
echo "$row" >>"$results"
echo "$row"
