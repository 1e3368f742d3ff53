#!/usr/bin/env bash
# The echo helper's pace costs the tool's own test nothing: `ndsnetset ping
# 127.0.0.1` as an ordinary user, through the helper (cap_net_raw+p, paced)
# and through a ping socket (no helper, no pace), side by side in one
# network namespace, alternating, 7 runs each. Prints the median time of a
# whole test, the median average it measured, and the ratios. Needs root
# (namespace, setcap, another user).
#   bench/echo-pace.sh [BUILD-DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
. "$here/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 2; }
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
chmod 755 "$t"
cp "$build/ndsnetset" "$build/settingtool-echo" "$t/"
setcap cap_net_raw+p "$t/settingtool-echo"
cat >"$t/bench.sh" <<'INNER'
set -eu
t=$1
ip link set lo up
user() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all env -i "$@"; }
for i in 1 2 3 4 5 6 7; do
    for way in helper socket; do
        if [ $way = helper ]; then echo "1 0" >/proc/sys/net/ipv4/ping_group_range
        else echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range; fi
        start=$(date +%s%N)
        out=$(user "$t/ndsnetset" ping 127.0.0.1)
        end=$(date +%s%N)
        avg=$(echo "$out" | sed -n 's/.*average \([0-9]*\) ms.*/\1/p')
        echo "$way $(( (end - start) / 1000 )) $avg"
    done
done
INNER
unshare --net bash "$t/bench.sh" "$t" >"$t/runs"
for way in helper socket; do
    awk -v w=$way '$1 == w {print $2}' "$t/runs" | median >"$t/$way.time"
    awk -v w=$way '$1 == w {print $3 * 1000}' "$t/runs" | median >"$t/$way.avg"
done
echo "whole test: helper $(cat "$t/helper.time") ms, ping socket $(cat "$t/socket.time") ms," \
     "ratio $(ratio "$(cat "$t/helper.time")" "$(cat "$t/socket.time")")"
echo "average measured: helper $(cat "$t/helper.avg") ms, ping socket $(cat "$t/socket.avg") ms"
