#!/usr/bin/env bash
# Many ROMs in one call: `ndsnetset show` over 1,000 small images (4 KiB)
# and over 20 images of 64 MiB, each in one call, against one `cat` of the
# same files (the read limit), side by side, medians of several runs with
# the page cache warm. Start-up is paid once, so the small ones should stay
# within 2x cat and the large ones within 1.25x.
# Usage: bash bench/many.sh [RUNS]   (after ./run test or ./run bench has built)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${1:-7}
TOOL=${NDSNETSET:-./build/ndsnetset}
[ -x "$TOOL" ] || { echo "build first: ./run bench" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ndsmany.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
many_roms "$WORK"

measure() { # folder: prints "cat tool" medians in ms
    local files=("$1"/*.nds) i t0 t1 t2
    cat "${files[@]}" >/dev/null
    "$TOOL" show "${files[@]}" | grep -c '^file:' | grep -qx "${#files[@]}" || { echo "not every file was shown" >&2; exit 1; }
    : >"$WORK/cat.t"; : >"$WORK/tool.t"
    for ((i = 0; i < RUNS; i++)); do
        t0=${EPOCHREALTIME/[.,]/}; cat "${files[@]}" >/dev/null
        t1=${EPOCHREALTIME/[.,]/}; "$TOOL" show "${files[@]}" >/dev/null
        t2=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >>"$WORK/cat.t"; echo $((t2 - t1)) >>"$WORK/tool.t"
    done
    echo "$(median <"$WORK/cat.t") $(median <"$WORK/tool.t")"
}
read -r sc st <<<"$(measure "$WORK/small")"
read -r lc lt <<<"$(measure "$WORK/large")"
echo "Many ROMs in one call, medians of $RUNS runs, page cache warm (ms, start-up included)"
printf '%-26s %9s %11s %13s %7s\n' images cat ndsnetset ndsnetset/cat bound
printf '%-26s %9s %11s %13s %7s\n' "1,000 x 4 KiB" "$sc" "$st" "$(ratio "$st" "$sc")" 2.00
printf '%-26s %9s %11s %13s %7s\n' "20 x 64 MiB" "$lc" "$lt" "$(ratio "$lt" "$lc")" 1.25
