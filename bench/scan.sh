#!/usr/bin/env bash
# Scan benchmark: `ndsnetset show` against `cat IMAGE >/dev/null` (the read
# limit) and `grep -c -a -F NetworkSetting IMAGE`, side by side in one run,
# medians of several runs with the page cache warm, and the spread of the
# ratio to cat run by run; and peak memory.
# Usage: bash bench/scan.sh [RUNS]   (after ./run test or ./run bench has built)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${1:-15}
TOOL=${NDSNETSET:-./build/ndsnetset}
[ -x "$TOOL" ] || { echo "build first: ./run bench" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ndsbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# 512 MiB of pseudo-random bytes with the 176-byte block at its very end;
# 64 MiB of 'N' and no block (a first-byte search stops at every byte), and
# 512 MiB of it, where start-up counts as little as for the random image;
# a tiny image, for the start-up cost alone.
{ head -c $((512 * 1024 * 1024 - 176)) /dev/urandom; block; } > "$WORK/random.nds"
head -c $((64 * 1024 * 1024)) /dev/zero | tr '\0' 'N' > "$WORK/allN.nds"
head -c $((512 * 1024 * 1024)) /dev/zero | tr '\0' 'N' > "$WORK/bigN.nds"
{ head -c 4096 /dev/urandom; block; } > "$WORK/tiny.nds"


# Runs the three commands in turn RUNS times; prints "cat grep tool" medians
# in ms (grep "-" with nogrep: it takes seconds on a large image of 'N'),
# then the tool's ratio to the cat just before it, "min median max".
# The clock is bash's own EPOCHREALTIME (microseconds): reading it starts no process.
measure() {
    local img=$1 nogrep=${2:-} i t0 t1 t2 t3
    cat "$img" > /dev/null # warm the cache
    : > "$WORK/cat.t"; : > "$WORK/grep.t"; : > "$WORK/tool.t"
    for ((i = 0; i < RUNS; i++)); do
        t0=${EPOCHREALTIME/[.,]/}; cat "$img" > /dev/null
        t1=${EPOCHREALTIME/[.,]/}; [ -n "$nogrep" ] || grep -c -a -F NetworkSetting "$img" > /dev/null || true
        t2=${EPOCHREALTIME/[.,]/}; "$TOOL" show "$img" > /dev/null 2>&1 || true
        t3=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >> "$WORK/cat.t"; echo $((t2 - t1)) >> "$WORK/grep.t"; echo $((t3 - t2)) >> "$WORK/tool.t"
    done
    echo "$(median < "$WORK/cat.t") $([ -n "$nogrep" ] && echo - || median < "$WORK/grep.t") $(median < "$WORK/tool.t")" \
        "$(spread "$WORK/tool.t" "$WORK/cat.t")"
}
peak() { { /usr/bin/time -f %M "$TOOL" show "$1" 2>&1 >/dev/null || true; } | tail -1; }

"$TOOL" show "$WORK/random.nds" | grep -q 'offset:  536870736' || { echo "the block at the end was not found" >&2; exit 1; }

read -r rc rg rt rlo rmed rhi <<< "$(measure "$WORK/random.nds")"
read -r nc ng nt nlo nmed nhi <<< "$(measure "$WORK/allN.nds")"
read -r bc bg bt blo bmed bhi <<< "$(measure "$WORK/bigN.nds" nogrep)"
mb=$(peak "$WORK/bigN.nds")
rm -f "$WORK/bigN.nds"
read -r tc tg tt _ <<< "$(measure "$WORK/tiny.nds")"
mr=$(peak "$WORK/random.nds"); mn=$(peak "$WORK/allN.nds")

# Start-up taken apart: an empty program, and the same linked to Qt Core
# (loaded and bound, no Qt code run), beside ndsnetset on the tiny image
# (measured above).
echo 'int main() { return 0; }' >"$WORK/empty.cpp"
echo '#include <QString>
int main() { return int(QString().size()); }' >"$WORK/qt.cpp"
g++ -O2 "$WORK/empty.cpp" -o "$WORK/empty"
read -ra qtflags <<<"$(pkg-config --cflags --libs Qt6Core)"
g++ -O2 -fPIC "$WORK/qt.cpp" -o "$WORK/qt" "${qtflags[@]}" -Wl,-z,now
se=$(startup "$WORK/empty"); sq=$(startup "$WORK/qt")

echo "Scan benchmark, medians of $RUNS runs, page cache warm (times in ms include process start-up;"
echo "ndsnetset/cat run by run, each against the cat just before it: min, median, max)"
printf '%-34s %7s %7s %10s %18s %15s %12s\n' image cat grep ndsnetset "ndsnetset/cat" ndsnetset/grep "peak memory"
printf '%-34s %7s %7s %10s %6s %5s %5s %15s %8s KiB\n' "512 MiB random, block at the end" "$rc" "$rg" "$rt" "$rlo" "$rmed" "$rhi" "$(ratio "$rt" "$rg")" "$mr"
printf '%-34s %7s %7s %10s %6s %5s %5s %15s %8s KiB\n' "512 MiB of 'N', no block" "$bc" "$bg" "$bt" "$blo" "$bmed" "$bhi" "" "$mb"
printf '%-34s %7s %7s %10s %6s %5s %5s %15s %8s KiB\n' "64 MiB of 'N', no block" "$nc" "$ng" "$nt" "$nlo" "$nmed" "$nhi" "$(ratio "$nt" "$ng")" "$mn"
printf '%-34s %7s %7s %10s\n' "4 KiB (start-up alone)" "$tc" "$tg" "$tt"
# The scan itself, each program's own start-up taken off.
sr=$(awk -v t="$rt" -v s="$tt" -v c="$rc" -v d="$tc" 'BEGIN {printf "%.2f", (t - s) / (c - d)}')
sb=$(awk -v t="$bt" -v s="$tt" -v c="$bc" -v d="$tc" 'BEGIN {printf "%.2f", (t - s) / (c - d)}')
sn=$(awk -v t="$nt" -v s="$tt" -v c="$nc" -v d="$tc" 'BEGIN {printf "%.2f", (t - s) / (c - d)}')
echo "scan alone (start-up taken off, medians) against cat: 512 MiB random $sr, 512 MiB of 'N' $sb, 64 MiB of 'N' $sn"
echo "start-up: an empty program $se ms, the same linked to Qt Core $sq ms, ndsnetset on 4 KiB $tt ms"
echo "targets: at 512 MiB, random and 'N' <= 1.1 x cat (median); random <= 0.5 x grep; peak memory <= 16384 KiB"
