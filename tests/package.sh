#!/bin/sh
# The .deb: dependencies taken from the binaries, lintian finds no error,
# its ndsnetset works when unpacked, and after its postinst (which gives the
# echo helper alone the right to raw sockets) an ordinary user pings where
# the system refuses unprivileged ping sockets, with the running programs
# holding no capability.
#   package.sh BUILD-DIR
set -eu
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$1" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/settingtool_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6core6 libc6 zlib1g libqt6svg6 qt6-translations-l10n libcap2-bin; do
    echo "$depends" | grep -q "$need" || { echo "Depends lacks $need: $depends"; exit 1; }
done
dpkg-deb -f "$deb" Recommends | grep -q fonts-ipafont-gothic
lintian --fail-on error "$deb"
dpkg-deb -x "$deb" "$out/root"
dpkg-deb -e "$deb" "$out/control"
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

# Reproducible: the same sources built again in another folder give the
# same .deb byte for byte.
if grep -qx 'SETTINGTOOL_SANITIZE:BOOL=ON' "$1/CMakeCache.txt"; then
    # Never shipped, and AddressSanitizer keeps each source's own path for its reports.
    echo "reproducibility not checked: a sanitizer build"
elif again=$(sh "$(dirname "$0")/build-again.sh" "$1" "$out/again"); then
    (cd "$again" && cpack -G DEB -B "$out/again/deb" >/dev/null)
    if ! cmp "$deb" "$out/again/deb/$(basename "$deb")"; then
        mkdir -p "$out/again/x"
        dpkg-deb -x "$out/again/deb/$(basename "$deb")" "$out/again/x"
        diff -r "$out/root" "$out/again/x" || true
        echo "a second build of the same sources gave another .deb"; exit 1
    fi
    echo "reproducible: a second build in another folder gave the same .deb"
elif [ $? -eq 77 ]; then
    echo "reproducibility not checked: the sources are not a git checkout"
else
    exit 1
fi

[ "$(id -u)" -eq 0 ] || { echo "capability checks skipped: they need root"; exit 0; }
# The ordinary user must reach the unpacked tree.
chmod 755 "$out" && chmod 644 "$rom"
# As an ordinary user, in a new network namespace: it refuses ping sockets
# ("1 0"), as Debian does.
user_in_netns='ip link set lo up &&
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all env HOME=/tmp "$@"'
as_user() { unshare --net sh -c "$user_in_netns" sh "$@"; }
[ "$(unshare --net cat /proc/sys/net/ipv4/ping_group_range | tr -s '\t ' ' ')" = "1 0" ]

# Without the capability: the ping error, the reason and the remedies.
if as_user "$out/root/usr/bin/ndsnetset" ping 127.0.0.1 >"$out/o" 2>"$out/e"; then
    echo "ping succeeded without any right"; exit 1
fi
grep -q 'Ping error! Please confirm the server setting.' "$out/e"
grep -q 'Cannot open an ICMP socket: Operation not permitted' "$out/e"
grep -q 'ping_group_range' "$out/e" && grep -q 'setcap cap_net_raw+p' "$out/e"

# The package's postinst, on the unpacked tree.
DPKG_ROOT="$out/root" sh "$out/control/postinst" configure
getcap "$out/root/usr/libexec/settingtool/settingtool-echo" | grep -q 'cap_net_raw=p'
for p in SettingTool ndsnetset; do
    [ -z "$(getcap "$out/root/usr/bin/$p")" ] || { echo "$p has a capability"; exit 1; }
done
as_user "$out/root/usr/bin/ndsnetset" ping 127.0.0.1 >"$out/o"
grep -q '^127.0.0.1: average [0-9]* ms, level 1' "$out/o"

# The running window holds no capability, permitted ones included.
# (unshare and all that it runs keep the one process, whose number $! is)
unshare --net sh -c "$user_in_netns" sh env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$out/config" \
    "$out/root/usr/bin/SettingTool" "$rom" >/dev/null 2>&1 &
window=$!
sleep 3
caps=$(grep -E '^Cap(Prm|Eff):' "/proc/$window/status")
kill "$window"; wait "$window" 2>/dev/null || true
[ "$caps" = "$(printf 'CapPrm:\t0000000000000000\nCapEff:\t0000000000000000')" ] || { echo "the window holds: $caps"; exit 1; }
echo "ping as an ordinary user ok; the window holds no capability"
