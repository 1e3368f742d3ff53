#!/bin/sh
# The .deb: dependencies taken from the binaries, and its ndsnetset works
# when unpacked.
#   package.sh BUILD-DIR
set -eu
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$1" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/settingtool_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6core6 libc6 libqt6svg6 qt6-translations-l10n; do
    echo "$depends" | grep -q "$need" || { echo "Depends lacks $need: $depends"; exit 1; }
done
dpkg-deb -f "$deb" Recommends | grep -q fonts-ipafont-gothic
dpkg-deb -x "$deb" "$out/root"
test -x "$out/root/usr/bin/SettingTool"
test -f "$out/root/usr/share/applications/org.mirandol.SettingTool.desktop"
# A small ROM: filler, the block (port 5000, level 2), filler.
rom="$out/game.nds"
{
    head -c 100 /dev/zero
    printf 'NetworkSetting\001\002pkg.example.org'
    head -c 113 /dev/zero
    printf '\210\023\000\000\002\000\000\000'
    head -c 74 /dev/zero
} >"$rom"
shown=$("$out/root/usr/bin/ndsnetset" show "$rom")
echo "$shown" | grep -qx 'offset:  100'
echo "$shown" | grep -qx 'server:  pkg.example.org'
echo "$shown" | grep -qx 'port:    5000'
echo "packaged ndsnetset ok: $(basename "$deb")"
