#!/bin/sh
# Auto detect by TCP where the server drops ICMP echo: two network
# namespaces joined by a delay line, the far one ignoring echo requests and
# listening on the port. One delay per level band, away from the band edges,
# in ndsnetset and in the window (Auto detect, then Apply); an ordinary user
# without the right to ping; nothing listening; ICMP answered; Cancel and the
# close box during the TCP tries.
#   tcp_fallback.sh BUILD-DIR
set -eu
build=$1
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (namespaces, TUN devices)"; exit 77; }
[ -c /dev/net/tun ] || { echo "skipped: no /dev/net/tun"; exit 77; }
a=st-near-$$ b=st-far-$$
t=$(mktemp -d)
line=
stop_line() { [ -z "$line" ] || { kill "$line" 2>/dev/null || true; wait "$line" 2>/dev/null || true; line=; }; }
trap 'stop_line; ip netns del $a 2>/dev/null || true; ip netns del $b 2>/dev/null || true; rm -rf "$t"' EXIT
chmod 755 "$t"
ip netns add $a
ip netns add $b
ip -n $a link set lo up
ip -n $b link set lo up
ip netns exec $b sysctl -qw net.ipv4.icmp_echo_ignore_all=1 net.ipv6.icmp.echo_ignore_all=1

# start_line DELAY-MS [PORT]: the line, and the two ends' addresses.
start_line() {
    stop_line
    rm -f "$t/ready"
    "$build/tests/delayline" $a $b "$1" "$t/ready" ${2:-} &
    line=$!
    n=0
    while [ ! -e "$t/ready" ]; do
        n=$((n + 1)); [ $n -lt 100 ] || { echo "the delay line did not start"; exit 1; }
        sleep 0.05
    done
    ip -n $a addr add 10.77.0.1/24 dev dl0
    ip -n $b addr add 10.77.0.2/24 dev dl0
    ip -n $a addr add fd77::1/64 dev dl0 nodad
    ip -n $b addr add fd77::2/64 dev dl0 nodad
    ip -n $a link set dl0 up
    ip -n $b link set dl0 up
}
fail() { echo "FAIL: $*"; exit 1; }
near() { ip netns exec $a "$@"; }
# Its own INI file: ctest may run tst_autodetect's own tests at the same time.
window() { near env QT_QPA_PLATFORM=offscreen TEST_INI_TAG=tcp_fallback XDG_CONFIG_HOME="$t" "$build/tests/tst_autodetect" realServer 2>&1; }

for row in "20 1" "120 2" "200 3" "320 4"; do
    set -- $row
    start_line "$1" 7777
    out=$(near "$build/ndsnetset" ping 10.77.0.2 --port 7777) || fail "ping at $1 ms: $out"
    echo "$1 ms: $out"
    case $out in *"by TCP to port 7777 (no echo reply), level $2 "*) ;; *) fail "ping at $1 ms gave: $out" ;; esac
    window_out=$(AUTODETECT_SERVER=10.77.0.2 AUTODETECT_PORT=7777 AUTODETECT_LEVEL=$2 AUTODETECT_METHOD=tcp window) ||
        fail "the window at $1 ms: $window_out"
    echo "$window_out" | grep -F "QINFO" || true
done

# IPv6, a name with only an IPv6 address.
out=$(near "$build/ndsnetset" ping fd77::2 --port 7777) || fail "IPv6: $out"
echo "IPv6: $out"
case $out in *"by TCP to port 7777 (no echo reply), level 4 "*) ;; *) fail "IPv6 gave: $out" ;; esac

# The program alone stopped for 2.5 s, 0.3 s into its first echo: the
# helper's "no reply" came in time and waited in the socket, so the helper
# is not blamed and ICMP ends as for any host that drops ping.
near "$build/ndsnetset" ping 10.77.0.2 --port 7777 >"$t/stopped" 2>&1 &
program=$!
n=0
until [ -n "$(cat /proc/$program/task/*/children 2>/dev/null)" ]; do
    n=$((n + 1)); [ $n -lt 500 ] || fail "the program started no helper"
    sleep 0.01
done
sleep 0.3
kill -STOP $program
sleep 2.5
kill -CONT $program
wait $program || fail "stopped: $(cat "$t/stopped")"
out=$(cat "$t/stopped")
echo "stopped 2.5 s: $out"
case $out in *"by TCP to port 7777 (no echo reply)"*) ;; *) fail "stopped 2.5 s gave: $out" ;; esac

# An ordinary user with no right to ping: ping sockets refused in the
# namespace, the helper without the capability, copies in a folder it reaches.
cp "$build/ndsnetset" "$build/settingtool-echo" "$t/"
start_line 120 7777
out=$(near setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$t/ndsnetset" ping 10.77.0.2 --port 7777) ||
    fail "no right: $out"
echo "no right: $out"
case $out in *"by TCP to port 7777 (ping not allowed), level 2 "*) ;; *) fail "no right gave: $out" ;; esac

# set --latency auto: the ROM's port, TCP, and the level written.
rom() {
    head -c 100 /dev/zero
    printf 'NetworkSetting\001\00210.77.0.2'
    head -c 119 /dev/zero
    printf "$1"'\000\000\001\000\000\000'
    head -c 74 /dev/zero
}
rom '\141\036' >"$t/game.nds" # port 7777
out=$(near "$build/ndsnetset" set "$t/game.nds" --latency auto) || fail "set: $out"
case $out in *"by TCP to port 7777"*"latency: 1 (0-79msec) -> 2 "*) ;; *) fail "set gave: $out" ;; esac

# Nothing listening, ICMP dropped: the ping error, the file as it was, exit 1.
start_line 120
rom '\141\036' >"$t/game.nds"
cp "$t/game.nds" "$t/before.nds"
if out=$(near "$build/ndsnetset" set "$t/game.nds" --latency auto 2>&1); then fail "set with nothing listening: $out"; fi
echo "nothing listening: $out"
case $out in *"Ping error!"*"No echo reply came, and port 7777 refused the connection."*) ;; *) fail "nothing listening gave: $out" ;; esac
cmp "$t/game.nds" "$t/before.nds" || fail "the file changed"
if out=$(near "$build/ndsnetset" ping 10.77.0.2 --port 7777 2>&1); then fail "ping with nothing listening: $out"; fi
window_out=$(AUTODETECT_SERVER=10.77.0.2 AUTODETECT_PORT=7777 AUTODETECT_LEVEL=0 window) || fail "the window, nothing listening: $window_out"

# Without --port, ping tries no TCP and says what would.
if out=$(near "$build/ndsnetset" ping 10.77.0.2 2>&1); then fail "ping without --port: $out"; fi
case $out in *"setting. No reply within 1000 ms. With --port N"*) ;; *) fail "ping without --port gave: $out" ;; esac

# Cancel and the close box during the TCP tries.
start_line 320 7777
for how in cancel close; do
    window_out=$(AUTODETECT_SERVER=10.77.0.2 AUTODETECT_PORT=7777 AUTODETECT_QUIT=$how window) || fail "$how: $window_out"
    echo "$how: $(echo "$window_out" | grep -F "ended")"
done

# ICMP answered: measured by ICMP, nothing said of TCP.
ip netns exec $b sysctl -qw net.ipv4.icmp_echo_ignore_all=0
start_line 120 7777
out=$(near "$build/ndsnetset" ping 10.77.0.2 --port 7777) || fail "ICMP: $out"
echo "ICMP answered: $out"
case $out in *TCP*) fail "ICMP answered, yet: $out" ;; *"level 2 "*) ;; *) fail "ICMP gave: $out" ;; esac
window_out=$(AUTODETECT_SERVER=10.77.0.2 AUTODETECT_PORT=7777 AUTODETECT_LEVEL=2 AUTODETECT_METHOD=icmp window) ||
    fail "the window, ICMP answered: $window_out"
echo "all passed"
