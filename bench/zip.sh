#!/bin/bash
# ndsnetset show on a 64 MiB ROM as it is, zipped stored and zipped
# deflated, and set --output from the deflated zip against the plain ROM's
# copy; runs interleaved, so that a noisy moment hits each alike.
#   bench/zip.sh [BUILD] [RUNS]   (BUILD: build by default, RUNS 15)
# A ROM is half data that does not compress and half that does (a game's
# code and art beside padding), so that deflate has work of both kinds.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
BUILD=${1:-build}
RUNS=${2:-15}
N=$BUILD/ndsnetset
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
{ head -c $((32 * 1024 * 1024)) /dev/urandom; head -c $((32 * 1024 * 1024 - 176)) /dev/zero | tr '\0' 'N' | sed 's/NNNN/ROM!/g'; block; } >"$WORK/game.nds"
/usr/bin/python3 - "$WORK" <<'EOF'
import sys, zipfile
w = sys.argv[1]
for name, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(f"{w}/{name}.zip", "w", method) as z:
        z.write(f"{w}/game.nds", "game.nds")
EOF
ls -l "$WORK"/*.zip | awk '{print $5, $9}'
once() { local t0 t1; t0=${EPOCHREALTIME/[.,]/}; "$@" >/dev/null; t1=${EPOCHREALTIME/[.,]/}; echo $((t1 - t0)); }
cases=(plain stored deflated copy-plain copy-deflated)
for c in "${cases[@]}"; do : >"$WORK/$c.t"; done
for ((i = 0; i < RUNS; i++)); do
    once "$N" show "$WORK/game.nds" >>"$WORK/plain.t"
    once "$N" show "$WORK/stored.zip" >>"$WORK/stored.t"
    once "$N" show "$WORK/deflated.zip" >>"$WORK/deflated.t"
    rm -f "$WORK/out.nds"
    once "$N" set "$WORK/game.nds" --port 9 --output "$WORK/out.nds" >>"$WORK/copy-plain.t"
    rm -f "$WORK/out.nds"
    once "$N" set "$WORK/deflated.zip" --port 9 --output "$WORK/out.nds" >>"$WORK/copy-deflated.t"
done
stats() { sort -n "$WORK/$1.t" | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f %.1f %.1f\n", a[1]/1e3, m/1e3, a[NR]/1e3}'; }
med() { stats "$1" | awk '{print $2}'; }
printf '%-14s %8s %8s %8s %10s\n' case min_ms med_ms max_ms x_plain
for c in "${cases[@]}"; do
    base=plain
    [[ $c == copy-* ]] && base=copy-plain
    read -r lo mid hi < <(stats "$c")
    printf '%-14s %8s %8s %8s %10s\n' "$c" "$lo" "$mid" "$hi" "$(ratio "$mid" "$(med $base)")"
done
