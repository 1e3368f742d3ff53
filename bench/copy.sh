#!/usr/bin/env bash
# Patched copies at the speed of cp: `ndsnetset set ROM... --port N
# --output DIR/` over 20 images of 64 MiB and over 1,000 of 4 KiB, side by
# side with `cp ROM... DIR/` and with `cp` followed by `sync` (ndsnetset
# makes each copy durable before its line, cp does not), interleaved,
# medians of several runs, page cache warm, into a fresh folder each time.
# Goal: ndsnetset <= 1.25 x cp + sync for both.
# Usage: bash bench/copy.sh [RUNS]   (after ./run test or ./run bench has built)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${1:-5}
TOOL=${NDSNETSET:-./build/ndsnetset}
[ -x "$TOOL" ] || { echo "build first: ./run bench" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ndscopy.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
many_roms "$WORK"

measure() { # folder: prints "cp cp+sync tool" medians in ms
    local files=("$1"/*.nds) i t0 t1
    cat "${files[@]}" >/dev/null
    : >"$WORK/cp.t"; : >"$WORK/sync.t"; : >"$WORK/tool.t"
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$WORK/out"; mkdir "$WORK/out"; sync
        t0=${EPOCHREALTIME/[.,]/}; cp "${files[@]}" "$WORK/out/"; t1=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >>"$WORK/cp.t"
        rm -rf "$WORK/out"; mkdir "$WORK/out"; sync
        t0=${EPOCHREALTIME/[.,]/}; cp "${files[@]}" "$WORK/out/"; sync; t1=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >>"$WORK/sync.t"
        rm -rf "$WORK/out"; mkdir "$WORK/out"; sync
        t0=${EPOCHREALTIME/[.,]/}; "$TOOL" set "${files[@]}" --port 1 --output "$WORK/out/" >/dev/null; t1=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >>"$WORK/tool.t"
        [ "$(ls "$WORK/out" | wc -l)" -eq "${#files[@]}" ] || { echo "not every copy was made" >&2; exit 1; }
    done
    echo "$(median <"$WORK/cp.t") $(median <"$WORK/sync.t") $(median <"$WORK/tool.t")"
}
read -r lc ls lt <<<"$(measure "$WORK/large")"
read -r sc ss st <<<"$(measure "$WORK/small")"
# Each program's start-up alone (its --version).
vc=$(startup cp --version); vt=$(startup "$TOOL" --version)
less0() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", a - b}'; }
echo "Patched copies, medians of $RUNS runs, page cache warm, $(df -T "$WORK" | awk 'NR == 2 {print $2}') (ms, start-up included)"
printf '%-16s %9s %11s %11s %9s %16s %7s\n' images cp cp+sync ndsnetset "x cp" "x cp+sync" goal
printf '%-16s %9s %11s %11s %9s %16s %7s\n' "20 x 64 MiB" "$lc" "$ls" "$lt" "$(ratio "$lt" "$lc")" "$(ratio "$lt" "$ls")" 1.25
printf '%-16s %9s %11s %11s %9s %16s %7s\n' "1,000 x 4 KiB" "$sc" "$ss" "$st" "$(ratio "$st" "$sc")" "$(ratio "$st" "$ss")" 1.25
echo "start-up alone: cp $vc ms, ndsnetset $vt ms; with it taken off, 1,000 x 4 KiB is $(ratio "$(less0 "$st" "$vt")" "$(less0 "$ss" "$vc")") x cp + sync"
