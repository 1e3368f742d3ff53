#!/bin/sh
# Only the echo helper holds the right to open raw sockets. As an ordinary
# user, in a network namespace that refuses ping sockets, with the helper
# given cap_net_raw+p as the package gives it: code named to Qt through each
# of its plugin paths finds no raw socket and no capability in SettingTool,
# also while Auto detect runs; the helper that holds the raw socket maps no
# Qt and no plugin and has no capability left.
#   privsep.sh BUILD-DIR
set -eu
build=$1
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (setcap, namespaces, another user)"; exit 77; }
# A fresh folder the ordinary user can reach, wherever the build lies.
t=$(mktemp -d)
trap 'kill $pids 2>/dev/null || true; rm -rf "$t"' EXIT
pids=
chmod 755 "$t"
mkdir -p "$t/plugins/styles" "$t/platforms" "$t/config"
cp "$build/SettingTool" "$build/settingtool-echo" "$t/"
cp "$build/tests/libplugin_probe_style.so" "$t/plugins/styles/"
cp "$build/tests/libplugin_probe_platform.so" "$t/platforms/"
setcap cap_net_raw+p "$t/settingtool-echo"
printf '[system]\nisJP=0\n' >"$t/config/SettingTool.ini"
{
    head -c 100 /dev/zero
    printf 'NetworkSetting\001\002127.0.0.1'
    head -c 119 /dev/zero
    printf '\210\023\000\000\002\000\000\000'
    head -c 74 /dev/zero
} >"$t/game.nds"
chown -R 65534:65534 "$t/config"
chmod 644 "$t/game.nds"

# (unshare and all that it runs keep the one process, whose number $! is)
user_in_netns='ip link set lo up &&
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all env -i HOME=/tmp "$@"'
as_user() { unshare --net sh -c "$user_in_netns" sh XDG_CONFIG_HOME="$t/config" "$@"; }
[ "$(unshare --net cat /proc/sys/net/ipv4/ping_group_range | tr -s '\t ' ' ')" = "1 0" ]
none='0000000000000000,0000000000000000,'

# The style, through QT_PLUGIN_PATH: it presses Auto detect and watches.
unshare --net sh -c "$user_in_netns" sh XDG_CONFIG_HOME="$t/config" QT_QPA_PLATFORM=offscreen \
    QT_PLUGIN_PATH="$t/plugins" QT_STYLE_OVERRIDE=probe PROBE_REPORT="$t/config/style.txt" \
    "$t/SettingTool" "$t/game.nds" >"$t/window.log" 2>&1 &
window=$!
pids=$window
helper=
for _ in $(seq 150); do
    helper=$(ps -o pid=,comm= --ppid "$window" | awk '$2 ~ /^settingtool-ech/ { print $1; exit }')
    [ -n "$helper" ] && [ -r "/proc/$helper/maps" ] && break
    sleep 0.1
done
[ -n "$helper" ] || { echo "no echo helper started"; cat "$t/window.log"; ps -ef --forest | grep -B2 -A2 SettingTool; cat "$t/config/style.txt"; exit 1; }
find "/proc/$helper/fd" -lname 'socket:*' | grep -q . || { echo "the helper holds no socket"; exit 1; }
if grep -E 'libQt|plugin|libxcb|libX11' "/proc/$helper/maps"; then
    echo "the echo helper maps the above"; exit 1
fi
hcaps=$(grep -E "^Cap(Prm|Eff):" "/proc/$helper/status" | awk '{printf "%s,", $2}')
# The rest of what it gave up: nothing inheritable or ambient, and no way
# back (no_new_privs); its bounding set stays as it was, since emptying it
# needs CAP_SETPCAP, which the file does not give (nothing is left for it
# to bound).
hrest=$(grep -E "^(CapInh|CapAmb|NoNewPrivs):" "/proc/$helper/status" | awk '{printf "%s=%s,", $1, $2}')
hbnd=$(awk '/^CapBnd:/ {print $2}' "/proc/$helper/status")
henv=$(wc -c <"/proc/$helper/environ")
for _ in $(seq 150); do [ -s "$t/config/style.txt" ] && break; sleep 0.1; done
wcaps=$(grep -E '^Cap(Prm|Eff):' "/proc/$window/status" | awk '{printf "%s,", $2}')
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
echo "style probe: $(cat "$t/config/style.txt"); helper $helper: caps $hcaps"
[ "$(cat "$t/config/style.txt")" = "raw=0 caps=$none" ] || { echo "the plugin found a raw socket or a capability"; exit 1; }
[ "$wcaps" = "$none" ]
[ "$hcaps" = "$none" ] || { echo "the helper kept capabilities: $hcaps"; exit 1; }
echo "helper: $hrest bounding set $hbnd, environment $henv bytes"
[ "$hrest" = "CapInh:=0000000000000000,CapAmb:=0000000000000000,NoNewPrivs:=1," ] || { echo "the helper kept: $hrest"; exit 1; }
[ "$hbnd" = "$(awk '/^CapBnd:/ {print $2}' /proc/self/status)" ] || { echo "the bounding set is not as docs/latency.md says: $hbnd"; exit 1; }
[ "$henv" -eq 0 ] || { echo "the helper was given an environment"; exit 1; }

# The platform, through the variable and through the option.
as_user QT_QPA_PLATFORM=probe QT_QPA_PLATFORM_PLUGIN_PATH="$t/platforms" PROBE_REPORT="$t/config/p1.txt" \
    "$t/SettingTool" "$t/game.nds" >/dev/null 2>&1 || true
as_user PROBE_REPORT="$t/config/p2.txt" "$t/SettingTool" -platformpluginpath "$t/platforms" -platform probe \
    "$t/game.nds" >/dev/null 2>&1 || true
for r in p1 p2; do
    echo "platform probe $r: $(cat "$t/config/$r.txt")"
    [ "$(cat "$t/config/$r.txt")" = "raw=0 caps=$none" ]
done
echo "no raw socket and no capability where Qt loads code; the helper maps no Qt"
