#!/usr/bin/env bash
# The Windows program under wine on a real X display, driven through the X
# server by xdotool as a person's keyboard would: started without a ROM, it
# opens the system's file dialog, which takes a typed path and Enter; then
# the keys go straight into the server name, with no click first: a name
# typed at once, Tab to Apply, Space, Enter on the confirmation, and the
# file holds the name. In English and in Japanese.
#   windows-focus.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
[ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null || { echo "needs an X display and xdotool"; exit 77; }
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# A copy of its own, so that the INI it keeps beside itself is the test's.
cp "$build/SettingTool.exe" "$work/"
rom="$work/game.nds"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
# Waits until a window whose title holds $1 is shown (for 1) or gone (0).
await() {
    local _
    for _ in $(seq 300); do
        if [ "$2" = 1 ]; then [ -n "$(visible "$1")" ] && return 0; else [ -z "$(visible "$1")" ] && return 0; fi
        sleep 0.1
    done
    echo "timed out waiting for \"$1\" to be $([ "$2" = 1 ] && echo shown || echo gone)"; exit 1
}

for isjp in 0 1; do
    { head -c 100 /dev/zero; printf 'NetworkSetting\001\002old.example.org'; head -c 113 /dev/zero
      printf '\210\023\000\000\002\000\000\000'; head -c 74 /dev/zero; } >"$rom"
    printf '[system]\r\nisJP=%s\r\n' "$isjp" >"$work/SettingTool.ini"
    "$build/wine-run" "$work/SettingTool.exe" >"$work/log" 2>&1 &
    pid=$!
    await NDSROM 1
    sleep 0.5
    xdotool type --delay 20 "$(winpath "$rom")"
    xdotool key Return
    await NDSROM 0
    # The main window is up again with the file read; nothing helps the
    # focus along from here.
    sleep 1
    xdotool key ctrl+a
    xdotool type --delay 20 "typed.example.org"
    xdotool key Tab Tab Tab Tab space
    # The confirmation stands beside the main window, under the same title.
    for _ in $(seq 100); do
        [ "$(xdotool search --onlyvisible --name Mirandol 2>/dev/null | wc -l)" -ge 2 ] && break
        sleep 0.1
    done
    sleep 0.5
    xdotool key Return
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { echo "isJP=$isjp: still running after Apply"; exit 1; }
    pid=
    hex() { od -An -tx1 | tr -d ' \n'; }
    [ "$(dd if="$rom" bs=1 skip=116 count=18 2>/dev/null | hex)" = "$(printf 'typed.example.org\0' | hex)" ] ||
        { echo "isJP=$isjp: the name typed straight after the file dialog did not reach the file"; exit 1; }
    echo "isJP=$isjp: the keyboard was in the server name straight after the file dialog"
done
