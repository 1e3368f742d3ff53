#!/usr/bin/env bash
# The scan benchmark's Windows pass: ndsnetset.exe show against a 1 MiB
# ReadFile loop (readloop.exe, the read limit) built by the same MinGW, side
# by side under wine in one run, medians of several runs with the page cache
# warm and the wineserver kept running. Start-up is taken off by the same
# two programs on a 4 KiB image.
# Usage: bash bench/scan-windows.sh [RUNS]   (after ./run windows or ./run bench windows)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${1:-15}
BUILD=${BUILD:-build-windows}
for f in ndsnetset.exe readloop.exe wine-run; do
    [ -e "$BUILD/$f" ] || { echo "build first: ./run bench windows" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ndsbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }

# 1.5 GiB of pseudo-random bytes with the block at its very end: large
# enough that start-up jitter does not decide the ratio.
{ head -c $((1536 * 1024 * 1024 - 176)) /dev/urandom; block; } > "$WORK/big.nds"
{ head -c 4096 /dev/urandom; block; } > "$WORK/tiny.nds"

export WINEPREFIX="${SETTINGTOOL_WINEPREFIX:-$PWD/$BUILD/wine}"
run() { "$BUILD/wine-run" "$@"; }
run "$BUILD/readloop.exe" "$(win "$WORK/tiny.nds")" > /dev/null # the prefix exists, the server runs
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WORK"' EXIT

run "$BUILD/ndsnetset.exe" show "$(win "$WORK/big.nds")" | grep -q 'offset:  1610612560' ||
    { echo "the block at the end was not found" >&2; exit 1; }
[ "$(run "$BUILD/readloop.exe" "$(win "$WORK/big.nds")" | tr -d "\r")" = 1610612736 ] ||
    { echo "the read loop did not read the whole file" >&2; exit 1; }

minimum() { sort -n | head -1 | awk '{printf "%.1f", $1/1e3}'; }
# One program on one image, timed by bash's own clock (microseconds).
timed() {
    local t0 t1
    t0=${EPOCHREALTIME/[.,]/}; run "$@" > /dev/null 2>&1; t1=${EPOCHREALTIME/[.,]/}
    echo $((t1 - t0))
}
cat "$WORK/big.nds" > /dev/null # warm the cache
for ((i = 0; i < RUNS; i++)); do
    timed "$BUILD/readloop.exe" "$(win "$WORK/big.nds")" >> "$WORK/loop-big.t"
    timed "$BUILD/ndsnetset.exe" show "$(win "$WORK/big.nds")" >> "$WORK/tool-big.t"
    timed "$BUILD/readloop.exe" "$(win "$WORK/tiny.nds")" >> "$WORK/loop-tiny.t"
    timed "$BUILD/ndsnetset.exe" show "$(win "$WORK/tiny.nds")" >> "$WORK/tool-tiny.t"
done
alone() { awk -v t="$1" -v s="$2" -v l="$3" -v m="$4" 'BEGIN {printf "%.2f", (t - s) / (l - m)}'; }
# The machine is shared: medians say what is typical; the minimum of each
# says what each program takes when nothing else runs, as noise only adds.
for stat in median minimum; do
    lb=$($stat < "$WORK/loop-big.t"); tb=$($stat < "$WORK/tool-big.t")
    lt=$($stat < "$WORK/loop-tiny.t"); tt=$($stat < "$WORK/tool-tiny.t")
    echo "Scan benchmark under wine, ${stat} of $RUNS runs, page cache warm (times in ms include process start-up)"
    printf '%-34s %12s %14s %20s\n' image readloop.exe ndsnetset.exe ndsnetset/readloop
    printf '%-34s %12s %14s %20s\n' "1.5 GiB random, block at the end" "$lb" "$tb" "$(ratio "$tb" "$lb")"
    printf '%-34s %12s %14s\n' "4 KiB (start-up alone)" "$lt" "$tt"
    echo "scan alone (start-up taken off) against the read loop: $(alone "$tb" "$tt" "$lb" "$lt")"
    echo
done
echo "target: scan alone <= 1.5"
