#!/bin/sh
# cmake --install lays out what a desktop program needs, nothing more, and
# the desktop entry and the metadata pass their validators.
#   install.sh BUILD-DIR VERSION
set -eu
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
expected="./bin/SettingTool
./bin/ndsnetset
./libexec/settingtool/settingtool-echo
./share/applications/org.mirandol.SettingTool.desktop
./share/bash-completion/completions/ndsnetset
./share/doc/settingtool/changelog.Debian.gz
./share/doc/settingtool/copyright
./share/icons/hicolor/16x16/apps/org.mirandol.SettingTool.png
./share/icons/hicolor/32x32/apps/org.mirandol.SettingTool.png
./share/icons/hicolor/scalable/apps/org.mirandol.SettingTool.svg
./share/man/man1/SettingTool.1.gz
./share/man/man1/ndsnetset.1.gz
./share/metainfo/org.mirandol.SettingTool.metainfo.xml
./share/zsh/vendor-completions/_ndsnetset"
laid=$(cd "$prefix" && find . -type f | sort)
if [ "$laid" != "$(echo "$expected" | sort)" ]; then
    echo "laid out:"; echo "$laid"; echo "expected:"; echo "$expected"; exit 1
fi
desktop-file-validate "$prefix/share/applications/org.mirandol.SettingTool.desktop"
grep -qx 'MimeType=application/x-nintendo-ds-rom;' "$prefix/share/applications/org.mirandol.SettingTool.desktop"
grep -q '^Exec=SettingTool %f$' "$prefix/share/applications/org.mirandol.SettingTool.desktop"
grep -q '^Name\[ja\]=' "$prefix/share/applications/org.mirandol.SettingTool.desktop"
grep -qx 'StartupWMClass=SettingTool' "$prefix/share/applications/org.mirandol.SettingTool.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.mirandol.SettingTool.metainfo.xml" >/dev/null
for page in SettingTool ndsnetset; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
done
# One version everywhere: the programs, the manual pages, the AppStream
# releases and the changelog's top entry all say the project's.
[ "$("$prefix/bin/ndsnetset" --version)" = "ndsnetset $version" ] || { echo "ndsnetset --version: not $version"; exit 1; }
for page in SettingTool ndsnetset; do
    zcat "$prefix/share/man/man1/$page.1.gz" | grep "^\.TH " | grep -qF "\"SettingTool $version\"" ||
        { echo "$page.1 does not say $version"; exit 1; }
done
first=$(grep -o '<release version="[^"]*"' "$prefix/share/metainfo/org.mirandol.SettingTool.metainfo.xml" | head -1)
[ "$first" = "<release version=\"$version\"" ] || { echo "AppStream's newest release is not $version: $first"; exit 1; }
zcat "$prefix/share/doc/settingtool/changelog.Debian.gz" | head -1 | grep -q "^settingtool ($version-1) " ||
    { echo "the changelog's top entry is not $version"; exit 1; }
# The window program answers --help and --version without a window.
[ "$(QT_QPA_PLATFORM=offscreen "$prefix/bin/SettingTool" --version)" = "SettingTool $version" ]
QT_QPA_PLATFORM=offscreen "$prefix/bin/SettingTool" -h | grep -q '^Usage: SettingTool \[ROM\]'
# Also where there is no display at all (a terminal over SSH, a packaging check).
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/SettingTool" --help | grep -q '^Usage: SettingTool \[ROM\]'
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/SettingTool" --version | grep -q '^SettingTool [0-9]'
! grep -q '<screenshot' "$prefix/share/metainfo/org.mirandol.SettingTool.metainfo.xml"
echo "installed layout ok"
