#!/bin/sh
# set --output onto a real FAT file system (fusefat over an image made by
# mkfs.vfat): no unnamed files, no hard links, no rename that refuses an
# existing name, and case folded. Each case prints its exit status and
# what the folder then holds.
#   fat_copy.sh BUILD-DIR
set -eu
build=$(cd "$1" && pwd)
nds="$build/ndsnetset"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (a FUSE mount)"; exit 77; }
[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null || { echo "skipped: no fusefat or mkfs.vfat"; exit 77; }
t=$(mktemp -d)
trap 'umount "$t/sd" 2>/dev/null || fusermount -u "$t/sd" 2>/dev/null || true; rm -rf "$t"' EXIT
dd if=/dev/zero of="$t/sd.img" bs=1M count=32 status=none
mkfs.vfat "$t/sd.img" >/dev/null
mkdir "$t/sd" "$t/roms"
fusefat -o rw+ "$t/sd.img" "$t/sd" >/dev/null 2>&1
grep -q " $t/sd " /proc/mounts || { echo "skipped: fusefat did not mount"; exit 77; }

# A ROM of 3 MiB with its block in the middle, so that a copy takes a while.
python3=/usr/bin/python3
"$python3" - "$t/roms" <<'EOF'
import os, struct, sys
block = b'NetworkSetting' + b'\xa5\x5a' + b'ds.example.org'.ljust(128, b'\0') + struct.pack('<II', 5000, 2) + bytes(range(24))
rom = b'a' * (3 << 20) + block + b'z' * (1 << 20)
for name in ('game.nds', 'CASE.nds', 'case.nds', 'EU/x.nds', 'eu/x.nds'):
    os.makedirs(os.path.dirname(f'{sys.argv[1]}/{name}'), exist_ok=True)
    open(f'{sys.argv[1]}/{name}', 'wb').write(rom)
EOF

failures=0
# Under AddressSanitizer its runtime must otherwise come before the preload.
asan="${ASAN_OPTIONS:-}:verify_asan_link_order=0"
# run NAME EXPECTED-STATUS ARGS...: runs ndsnetset, prints the status and
# what the card holds, and counts a status other than the one expected.
run() {
    name=$1 want=$2
    shift 2
    set +e
    "$@" >"$t/out" 2>"$t/err"
    got=$?
    set -e
    held=$(cd "$t/sd" && ls -A | tr '\n' ' ')
    printf '%-44s exit %s, card holds: %s\n' "$name" "$got" "${held:-nothing}"
    [ -s "$t/err" ] && sed 's/^/    /' "$t/err"
    [ "$got" = "$want" ] || { echo "    expected exit $want"; failures=$((failures + 1)); }
}
# same FILE: the copy is the ROM but for the new port, byte for byte.
same() {
    "$python3" - "$t/roms/game.nds" "$1" "$2" <<'EOF' || { echo "    $1 is not the patched ROM"; failures=$((failures + 1)); }
import struct, sys
rom, copy, port = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), int(sys.argv[3])
at = rom.index(b'NetworkSetting')
want = rom[:at + 144] + struct.pack('<I', port) + rom[at + 148:]
sys.exit(0 if copy == want else 1)
EOF
}

run "a copy" 0 "$nds" set "$t/roms/game.nds" --port 7 --output "$t/sd/a.nds"
same "$t/sd/a.nds" 7
run "the same copy again, no --force" 1 "$nds" set "$t/roms/game.nds" --port 8 --output "$t/sd/a.nds"
same "$t/sd/a.nds" 7
run "the same copy again, --force" 0 "$nds" set "$t/roms/game.nds" --port 8 --output "$t/sd/a.nds" --force
same "$t/sd/a.nds" 8
run "a dry run onto the card" 0 "$nds" set "$t/roms/game.nds" --port 9 --output "$t/sd/b.nds" --dry-run
run "a dry run, the copy there" 1 "$nds" set "$t/roms/game.nds" --port 9 --output "$t/sd/a.nds" --dry-run

# Two ROMs whose names differ only in case meet in one name on FAT, which
# gives each spelling an inode of its own under fusefat: the second never
# replaces the first's copy, --force or not.
run "CASE.nds and case.nds, no --force" 1 "$nds" set "$t/roms/CASE.nds" "$t/roms/case.nds" --port 5 --output "$t/sd/"
run "CASE.nds and case.nds, --force" 1 "$nds" set "$t/roms/CASE.nds" "$t/roms/case.nds" --port 6 --output "$t/sd/" --force
grep -q "This run puts its copy of .*CASE.nds there" "$t/err" || { echo "    the second ROM did not say that the run made the copy"; failures=$((failures + 1)); }
same "$t/sd/CASE.nds" 6

# So do two ROMs in folders whose names differ only in case, with
# --parents: the second is refused, and the first's copy stays.
(cd "$t/roms" && run "EU/x.nds and eu/x.nds, --parents --force" 1 "$nds" set EU/x.nds eu/x.nds --port 4 --output "$t/sd/" --parents --force)
grep -q "eu/x.nds: .*This run puts its copy of EU/x.nds there" "$t/err" || { echo "    the second ROM did not say that the run made the copy"; failures=$((failures + 1)); }
same "$t/sd/EU/x.nds" 4
[ "$(ls -A "$t/sd/EU")" = x.nds ] || { echo "    the folder holds more than the one copy"; failures=$((failures + 1)); }

# The longest name FAT takes (255 characters; FUSE's FAT takes ASCII
# alone): the temporary file's name is short whatever the copy's.
long=$(printf '%0251d' 0 | tr 0 n).nds
run "a copy of the longest name" 0 "$nds" set "$t/roms/game.nds" --port 7 --output "$t/sd/$long"
same "$t/sd/$long" 7
run "the longest name again, --force" 0 "$nds" set "$t/roms/game.nds" --port 8 --output "$t/sd/$long" --force
same "$t/sd/$long" 8
rm "$t/sd/$long"

# A file that appears at the copy's name while the copy is written (moved
# there at the copy's flush) is never replaced.
echo other >"$t/sd/other"
run "a file appears at the name meanwhile" 1 env LD_PRELOAD="$build/tests/libfailing_io.so" ASAN_OPTIONS="$asan" NDS_FAIL=rename-during-write \
    NDS_RENAME_FROM="$t/sd/other" NDS_RENAME_TO="$t/sd/c.nds" "$nds" set "$t/roms/game.nds" --port 7 --output "$t/sd/c.nds"
[ "$(cat "$t/sd/c.nds")" = other ] || { echo "    the file that appeared was replaced"; failures=$((failures + 1)); }

# SIGTERM while the copy stalls: nothing of it is left, and the run ends
# by the signal.
set +e
env LD_PRELOAD="$build/tests/libfailing_io.so" ASAN_OPTIONS="$asan" NDS_FAIL=pwrite-stall "$nds" set "$t/roms/game.nds" --port 7 --output "$t/sd/d.nds" 2>"$t/err" &
pid=$!
i=0
while [ $i -lt 100 ] && ! find "$t/sd" -maxdepth 1 -name '*.part' | grep -q .; do sleep 0.05; i=$((i + 1)); done
during=$(cd "$t/sd" && ls -A | tr '\n' ' ')
kill -TERM $pid
wait $pid
got=$?
set -e
held=$(cd "$t/sd" && ls -A | tr '\n' ' ')
printf '%-44s exit %s, card held during: %s; after: %s\n' "SIGTERM mid-copy" "$got" "$during" "$held"
[ "$got" = 143 ] || { echo "    expected the run to end by SIGTERM (143)"; failures=$((failures + 1)); }
case "$held" in *part*|*d.nds*) echo "    the copy left something behind"; failures=$((failures + 1)) ;; esac

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "every copy onto FAT behaved"
