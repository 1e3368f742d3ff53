#!/usr/bin/env bash
# The Windows zip and installer: every DLL a program or plugin imports is in
# the zip or is the system's; in a fresh wine prefix the silent install lays
# out the files, the Start-menu shortcut, "Open with" for .nds and the
# uninstaller's entry; the installed ndsnetset.exe works; the silent
# uninstall leaves nothing; a second build of the same sources gives the
# same zip and installer. Needs an X display (wine).
#   windows-package.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip="$build/SettingTool-$version-win64.zip"
setup="$build/SettingTool-$version-win64-setup.exe"
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
"$wine" wineboot -i >/dev/null 2>&1
# wineboot returns with the prefix's server and its services still running;
# they end some seconds later. A program started just then, as the checks
# below take that long, may not start at all ("could not load kernel32.dll,
# status c0000135"): wait until they have ended, and the next program starts
# a server of its own.
wineserver -w
system32="$WINEPREFIX/drive_c/windows/system32"
# A Windows program that is to end well and print a line matching PATTERN:
#   says PATTERN PROGRAM [ARGS...]
# Its output is read whole (no pipe to close on it early); where it fails,
# both of its streams and its status are shown.
says() {
    local pattern=$1 out status=0
    shift
    out=$("$wine" "$@" 2>"$work/stderr") || status=$?
    if [ "$status" -ne 0 ] || ! grep -q -- "$pattern" <<<"$out"; then
        echo "$(basename "$1") ${*:2}: status $status, no line matching '$pattern'; standard output:"
        printf '%s\n' "$out"
        echo "standard error:"
        cat "$work/stderr"
        exit 1
    fi
}

# The DLLs: beside the programs (any folder of the zip), or the system's
# (wine's system32 holds one of each).
unzip -q "$zip" -d "$work/zip"
ours=$(find "$work/zip" -iname '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z')
find "$work/zip" -iname '*.exe' -o -iname '*.dll' | while read -r binary; do
    x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p' | while read -r dll; do
        lower=$(echo "$dll" | tr 'A-Z' 'a-z')
        # api-ms-win-* names are the system's API sets, resolved by the loader.
        case "$lower" in api-ms-win-* | ext-ms-win-*) continue ;; esac
        if ! echo "$ours" | grep -qx "$lower" && [ ! -e "$system32/$lower" ]; then
            echo "$(basename "$binary") imports $dll, which is neither in the zip nor a system DLL"; exit 1
        fi
    done
done
[ ! -e "$work/zip/SettingTool/SettingTool.ini" ]
# No aligned 256-bit move in our code: the stack is not 32-byte aligned.
for program in SettingTool ndsnetset; do
    ! x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$work/zip/SettingTool/$program.exe" | grep -qE 'vmov(dqa|aps|apd)\s.*ymm' ||
        { echo "$program.exe holds an aligned 256-bit move"; exit 1; }
done
# Both programs carry the manifest: long paths, the supported systems.
for program in SettingTool ndsnetset; do
    manifest=$(wrestool -x --raw --type=24 --name=1 "$work/zip/SettingTool/$program.exe")
    echo "$manifest" | grep -q '<ws2:longPathAware>true</ws2:longPathAware>' || { echo "$program.exe: no longPathAware"; exit 1; }
    [ "$(echo "$manifest" | grep -c supportedOS)" -eq 4 ] || { echo "$program.exe: not every supportedOS"; exit 1; }
done
echo "zip: every imported DLL is in it or the system's; the manifests"

# The portable copy runs where it was unpacked.
rom="$work/game.nds"
{ head -c 100 /dev/zero; printf 'NetworkSetting\001\002pkg.example.org'; head -c 113 /dev/zero
  printf '\210\023\000\000\002\000\000\000'; head -c 74 /dev/zero; } >"$rom"
says '^server:  pkg.example.org' "$work/zip/SettingTool/ndsnetset.exe" show "$rom"

# A silent install, per user.
"$wine" "$setup" /S
wineserver -w
user=$(id -un)
inst="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/SettingTool"
for f in SettingTool.exe ndsnetset.exe Uninstall.exe Qt6Core.dll platforms/qwindows.dll translations/qtbase_ja.qm qt.conf; do
    [ -f "$inst/$f" ] || { echo "not installed: $f"; exit 1; }
done
menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
[ -f "$menu/Mirandol Network setting tool.lnk" ] || { echo "no Start-menu shortcut"; ls "$menu"; exit 1; }
reg() { "$wine" reg query "$@" >/dev/null 2>&1; }
reg 'HKCU\Software\Classes\.nds\OpenWithProgids' /v Mirandol.SettingTool.nds
reg 'HKCU\Software\Classes\Mirandol.SettingTool.nds\shell\open\command'
reg 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SettingTool' /v UninstallString
! reg 'HKCU\Software\Classes\.nds' /ve # the default program is the user's
says '^port:    .*7777$' "$inst/ndsnetset.exe" set "$rom" --port 7777
echo "installed: files, shortcut, .nds entry, uninstaller"

# While the tool runs, neither a silent upgrade nor a silent uninstall
# touches a file, and both end with a non-zero status; once it is closed,
# the upgrade goes through.
sums() { (cd "$inst" && find . -type f -exec md5sum {} + | sort); }
before=$(sums)
touch -d '2001-01-01' "$inst/SettingTool.exe"
"$wine" "$inst/SettingTool.exe" "$rom" >/dev/null 2>&1 &
running=$!
for _ in $(seq 100); do
    pgrep -f 'SettingTool.exe' >/dev/null && break
    sleep 0.1
done
sleep 3
status=0
"$wine" "$setup" /S || status=$?
[ "$status" -ne 0 ] || { echo "a silent upgrade over a running copy reported success"; exit 1; }
# (run in place, _?=, so that its own status is the one returned: started
# as usual it hands over to a copy of itself and returns at once)
status=0
"$wine" "$inst/Uninstall.exe" /S "_?=C:\\users\\$user\\AppData\\Local\\Programs\\SettingTool" || status=$?
[ "$status" -ne 0 ] || { echo "a silent uninstall of a running copy reported success"; exit 1; }
[ "$(sums)" = "$before" ] || { echo "files changed under a running copy"; exit 1; }
[ "$(stat -c %Y "$inst/SettingTool.exe")" = "$(date -d '2001-01-01' +%s)" ] || { echo "SettingTool.exe was rewritten"; exit 1; }
pkill -f 'SettingTool.exe' || true
wait "$running" 2>/dev/null || true
wineserver -w
"$wine" "$setup" /S
wineserver -w
[ "$(stat -c %Y "$inst/SettingTool.exe")" != "$(date -d '2001-01-01' +%s)" ] || { echo "the upgrade did not replace SettingTool.exe"; exit 1; }
echo "upgrade: refused while the tool runs (files untouched), done once it is closed"

# A silent uninstall leaves nothing, the INI the program keeps in the
# user's AppData when its own folder is not writable included.
appdata="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/SettingTool"
mkdir -p "$appdata"
printf '[system]\r\nisJP=0\r\n' >"$appdata/SettingTool.ini"
"$wine" "$inst/Uninstall.exe" /S
wineserver -w
sleep 1
wineserver -w
[ ! -e "$inst" ] || { echo "left behind:"; find "$inst"; exit 1; }
[ ! -e "$appdata" ] || { echo "left behind:"; find "$appdata"; exit 1; }
[ ! -e "$menu/Mirandol Network setting tool.lnk" ]
! reg 'HKCU\Software\Classes\Mirandol.SettingTool.nds'
! reg 'HKCU\Software\Classes\.nds'
! reg 'HKCU\Software\Classes\Applications\SettingTool.exe'
! reg 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SettingTool'
echo "uninstalled: nothing left"

# Reproducible: the same sources cross-built again in another folder give
# the same zip and the same installer byte for byte.
from() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
qt=$(from QT_WINDOWS_PREFIX)
status=0
again=$(sh "$(dirname "$0")/build-again.sh" "$build" "$work/again" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/again/sources/cmake/mingw-w64-x86_64.cmake" -DQT_WINDOWS_PREFIX="$qt" \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH="$(from QT_HOST_PATH)" \
    -DQT_HOST_PATH_CMAKE_DIR="$(from QT_HOST_PATH_CMAKE_DIR)") || status=$?
if [ "$status" -eq 77 ]; then
    echo "reproducibility not checked: the sources are not a git checkout"
    exit 0
fi
[ "$status" -eq 0 ]
"$work/again/sources/tools/package-windows" "$again" "$qt" >/dev/null
for made in "$zip" "$setup"; do
    cmp "$made" "$again/$(basename "$made")" ||
        { echo "a second build of the same sources gave another $(basename "$made")"; exit 1; }
done
echo "reproducible: a second build in another folder gave the same zip and installer"
