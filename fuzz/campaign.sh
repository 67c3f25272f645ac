#!/usr/bin/env bash
# One fuzzing campaign for one target of the fuzz preset: runs it over a working corpus (seeded
# from the kept corpus and any seed folders given), then minimises the working corpus back into
# fuzz/corpus/<fuzzer>/. One process at a lowered priority, so that builds beside it go on.
#
#   fuzz/campaign.sh FUZZER RUNS [SEED_DIR | -FLAG=VALUE ...]
#
# Further arguments reach the fuzzing run: seed folders, or libFuzzer flags such as -max_len=1024.
# Runs add up across campaigns, since each starts from the corpus the last one left.
# Build first: cmake --preset fuzz && cmake --build --preset fuzz -j2
# The log is build-fuzz/fuzz-work/FUZZER.log; crashes land in build-fuzz/fuzz-work/FUZZER/.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    sed -n '2,12p' "$0" >&2
    exit 2
fi
fuzzer=$1
runs=$2
shift 2

repo=$(cd "$(dirname "$0")/.." && pwd)
binary=$repo/build-fuzz/bin/$fuzzer
kept=$repo/fuzz/corpus/$fuzzer
work=$repo/build-fuzz/fuzz-work/$fuzzer
if [[ ! -x $binary ]]; then
    echo "no $binary: build the fuzz preset first" >&2
    exit 1
fi

options=(-print_final_stats=1)
keep_max=
case $fuzzer in
    terminfo_reader_fuzzer)
        # Compiled descriptions run up to about 4 KiB. The whole minimised corpus is over a MiB
        # of them, so the repository keeps only the inputs up to keep_max bytes that still add
        # features to what it kept before; the whole one stays in the working folder.
        options+=(-max_len=8192)
        keep_max=2048
        ;;
    terminfo_expand_fuzzer)
        # Formats up to 1 KiB reach every edge the longer ones do.
        keep_max=1024
        ;;
esac

mkdir -p "$work/corpus" "$kept"
cd "$work"
start=$(date +%s)
nice -n 10 "$binary" -jobs=1 -workers=1 -runs="$runs" "${options[@]}" \
    -artifact_prefix="$work/" corpus "$kept" "$@" >/dev/null 2>&1 || true
# With -jobs the fuzzer's own output goes to fuzz-0.log in the working folder.
cp fuzz-0.log "$work.log"
echo "seconds: $(($(date +%s) - start))" >>"$work.log"

# The working corpus becomes the whole minimised one, to resume from here next time.
full=$(mktemp -d "$work/full.XXXXXX")
nice -n 10 "$binary" -merge=1 "${options[@]}" "$full" "$kept" corpus >>"$work.log" 2>&1
rm -rf corpus
mv "$full" corpus
chmod 755 corpus
if [[ -n $keep_max ]]; then
    small=$(mktemp -d "$work/small.XXXXXX")
    find corpus -type f -size -$((keep_max + 1))c -exec cp {} "$small/" \;
    fresh=$(mktemp -d "$work/kept.XXXXXX")
    nice -n 10 "$binary" -merge=1 "${options[@]}" "$fresh" "$kept" "$small" >>"$work.log" 2>&1
    rm -rf "$small" "$kept"
    mv "$fresh" "$kept"
else
    rm -rf "$kept"
    cp -r corpus "$kept"
fi
chmod 755 "$kept"
grep -E '^(#[0-9]+\s+DONE|stat::|seconds:)' "$work.log" | head -n 7
echo "whole corpus: $(find corpus -type f | wc -l) files, $(du -sk --apparent-size corpus | cut -f1) KiB"
echo "kept corpus: $(find "$kept" -type f | wc -l) files, $(du -sk --apparent-size "$kept" | cut -f1) KiB"
ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || echo "no crash"
