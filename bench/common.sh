# shellcheck shell=bash
# What both passes of the scan benchmark share; sourced, not run.

# The 176-byte block, for the end of an image.
block() { printf 'NetworkSetting\0\0'; printf '%-128s' bench.example.org | tr ' ' '\0'; printf '\x88\x13\0\0\x02\0\0\0'; head -c 24 /dev/zero; }
# The median of microsecond times on standard input, in ms.
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1e3}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# The ratios of two files of times, line by line (runs measured side by
# side): "min median max".
spread() {
    paste "$1" "$2" | awk '{printf "%.4f\n", $1 / $2}' | sort -n |
        awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f %.2f %.2f", a[1], m, a[NR]}'
}
# 1,000 images of 4 KiB in DIR/small and 20 of 64 MiB in DIR/large, each
# with the block at its end.
many_roms() {
    mkdir "$1/small" "$1/large"
    { head -c $((4096 - 176)) /dev/urandom; block; } >"$1/small.seed"
    for i in $(seq -w 1 1000); do cp "$1/small.seed" "$1/small/$i.nds"; done
    for i in $(seq -w 1 20); do { head -c $((64 * 1024 * 1024 - 176)) /dev/urandom; block; } >"$1/large/$i.nds"; done
}
# The median time of a command, RUNS runs, in ms (WORK: a scratch folder).
startup() {
    local i t0 t1
    : >"$WORK/s.t"
    for ((i = 0; i < RUNS; i++)); do
        t0=${EPOCHREALTIME/[.,]/}; "$@" >/dev/null 2>&1 || true; t1=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >>"$WORK/s.t"
    done
    median <"$WORK/s.t"
}
