#!/usr/bin/env bash
# Patched copies at the speed of cp: `ndsnetset set ROM... --port N
# --output DIR/` over one image of 4 KiB, 1,000 of 4 KiB and 20 of 64 MiB,
# side by side with `cp ROM... DIR/`, with `cp` followed by `sync` (the
# whole system) and with `cp` followed by `sync COPY... DIR` (those files
# and their folder alone: ndsnetset makes each copy durable before its
# line, cp does not), interleaved, page cache warm, into a fresh folder
# each time; on a quiet file system, and with 1 GiB of another program's
# data not yet written there (dd, just before each command), which a copy
# must not wait for. Medians of several runs, and the spread of the ratio
# run by run (lowest-highest).
# Goals: quiet, 1,000 x 4 KiB <= 1.25 x and 20 x 64 MiB <= 1.15 x cp + sync;
# with the other program's data, one copy <= 2 x cp + sync COPY DIR.
# As root, on a loop-mounted ext4 image of its own, so that the figures do
# not depend on the file system TMPDIR is on; else in TMPDIR.
# Usage: bash bench/copy.sh [RUNS]   (after ./run test or ./run bench has built;
#        NDSNETSET_BEFORE=OTHER/ndsnetset beside it)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${1:-5}
TOOL=$(realpath "${NDSNETSET:-./build/ndsnetset}")
# Another build (NDSNETSET_BEFORE), measured in the same runs: a change's
# gain side by side.
BEFORE=${NDSNETSET_BEFORE:+$(realpath "$NDSNETSET_BEFORE")}
[ -x "$TOOL" ] || { echo "build first: ./run bench" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ndscopy.XXXXXX")
FS=$WORK
LOOP=
cleanup() {
    mountpoint -q "$WORK/fs" 2>/dev/null && umount "$WORK/fs"
    [ -z "$LOOP" ] || losetup -d "$LOOP"
    rm -rf "$WORK"
}
trap cleanup EXIT
if [ "$(id -u)" = 0 ] && command -v mkfs.ext4 >/dev/null; then
    truncate -s 6G "$WORK/fs.img"
    mkfs.ext4 -q -F "$WORK/fs.img"
    # Direct I/O to the image: its writes reach the disk as a disk's would,
    # not the page cache of the file system it lies on.
    LOOP=$(losetup --direct-io=on --find --show "$WORK/fs.img")
    mkdir "$WORK/fs"
    mount "$LOOP" "$WORK/fs"
    FS=$WORK/fs
fi
many_roms "$FS"
mkdir "$FS/one"
cp "$FS/small/0001.nds" "$FS/one/"

# The other program's data: 1 GiB written, not flushed (well below what
# starts the system's own write-back here: vm.dirty_background_ratio).
dirty() { [ "$1" = 0 ] || dd if=/dev/zero of="$FS/other" bs=1M count=1024 conv=notrunc status=none; }
fresh() { rm -rf "$FS/out"; mkdir "$FS/out"; sync; dirty "$1"; }
now() { echo "${EPOCHREALTIME/[.,]/}"; }

measure() { # folder dirty: prints "cp cp+sync cp+syncfiles tool" medians in ms, then the spreads of tool/cp+sync and tool/cp+syncfiles
    local files=("$1"/*.nds) i t0 t1 names=()
    for f in "${files[@]}"; do names+=("$FS/out/${f##*/}"); done
    cat "${files[@]}" >/dev/null
    : >"$WORK/cp.t"; : >"$WORK/sync.t"; : >"$WORK/syncf.t"; : >"$WORK/tool.t"; : >"$WORK/before.t"
    for ((i = 0; i < RUNS; i++)); do
        fresh "$2"; t0=$(now); cp "${files[@]}" "$FS/out/"; t1=$(now); echo $((t1 - t0)) >>"$WORK/cp.t"
        # The whole system's sync would write the other program's data too.
        if [ "$2" = 0 ]; then
            fresh 0; t0=$(now); cp "${files[@]}" "$FS/out/"; sync; t1=$(now); echo $((t1 - t0)) >>"$WORK/sync.t"
        fi
        fresh "$2"; t0=$(now); cp "${files[@]}" "$FS/out/"; sync "${names[@]}" "$FS/out"; t1=$(now); echo $((t1 - t0)) >>"$WORK/syncf.t"
        fresh "$2"; t0=$(now); "$TOOL" set "${files[@]}" --port 1 --output "$FS/out/" >/dev/null; t1=$(now); echo $((t1 - t0)) >>"$WORK/tool.t"
        [ "$(ls "$FS/out" | wc -l)" -eq "${#files[@]}" ] || { echo "not every copy was made" >&2; exit 1; }
        if [ -n "$BEFORE" ]; then
            fresh "$2"; t0=$(now); "$BEFORE" set "${files[@]}" --port 1 --output "$FS/out/" >/dev/null; t1=$(now); echo $((t1 - t0)) >>"$WORK/before.t"
        fi
    done
    [ -z "$BEFORE" ] || echo "$(median <"$WORK/before.t") $(spread "$WORK/before.t" "$WORK/syncf.t") $([ "$2" = 0 ] && spread "$WORK/before.t" "$WORK/sync.t")" >"$WORK/before.m"
    local s="-" sp="-"
    [ "$2" = 0 ] && s=$(median <"$WORK/sync.t") && sp=$(spread "$WORK/tool.t" "$WORK/sync.t")
    echo "$(median <"$WORK/cp.t") $s $(median <"$WORK/syncf.t") $(median <"$WORK/tool.t") $sp $(spread "$WORK/tool.t" "$WORK/syncf.t")"
}
# The lowest and highest ratio of two commands' times, run by run.
spread() { paste "$1" "$2" | awk '{r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r} END {printf "%.2f-%.2f", lo, hi}'; }
ratio0() { [ "$2" = - ] && echo - || ratio "$1" "$2"; }

echo "Patched copies, medians of $RUNS runs, page cache warm, $(df -T "$FS" | awk 'NR == 2 {print $2}')$([ -z "$LOOP" ] || echo " (an image of its own, direct I/O)") (ms, start-up included)"
printf '%-34s %8s %8s %10s %9s %17s %17s %6s\n' images cp cp+sync "cp+sync F" ndsnetset "x cp+sync" "x cp+sync F" goal
for dirty in 0 1; do
    for set in one small large; do
        read -r c s f t sp fp <<<"$(measure "$FS/$set" $dirty)"
        case $set in one) label="1 x 4 KiB" ;; small) label="1,000 x 4 KiB" ;; large) label="20 x 64 MiB" ;; esac
        goal=-
        [ $dirty = 0 ] && [ $set = small ] && goal="1.25 S"
        [ $dirty = 0 ] && [ $set = large ] && goal="1.15 S"
        [ $dirty = 1 ] && [ $set = one ] && goal="2 F"
        [ $dirty = 1 ] && label="$label, 1 GiB of another's"
        printf '%-34s %8s %8s %10s %9s %17s %17s %6s\n' "$label" "$c" "$s" "$f" "$t" "$(ratio0 "$t" "$s") ($sp)" "$(ratio "$t" "$f") ($fp)" "$goal"
        if [ -n "$BEFORE" ]; then
            read -r b bf bs <"$WORK/before.m"
            printf '%-34s %8s %8s %10s %9s %17s %17s\n' "  the build before" "" "" "" "$b" "$(ratio0 "$b" "$s") (${bs:--})" "$(ratio "$b" "$f") ($bf)"
        fi
    done
done
echo "cp+sync F: cp, then sync COPY... DIR; goal S: against cp+sync, F: against cp+sync F; (lowest-highest ratio of a run)"
vc=$(startup cp --version); vt=$(startup "$TOOL" --version)
echo "start-up alone: cp $vc ms, ndsnetset $vt ms"
