#!/bin/sh
# Every program is built as Debian builds ping (hardening=+all), as its own
# headers show: a position-independent executable, read-only relocations
# bound at start, the stack protector, fortified calls and control-flow
# protection. The Windows programs carry what mingw-w64 offers of the same.
# The format warnings leave nothing in a program: the compile commands show
# them. The echo helper serves under a seccomp filter.
#   hardening.sh BUILD-DIR elf|pe
set -eu
build=$1
kind=$2
fail=0
bad() { echo "$1: $2"; fail=1; }

# The warnings that make a format string from outside an error, on every
# source of the programs.
commands="$build/compile_commands.json"
[ -s "$commands" ] || { echo "no $commands"; exit 1; }
for src in src/echo/settingtool-echo.cpp src/cli/ndsnetset.cpp src/gui/SettingTool.cpp src/core/latency/IcmpPacket.cpp; do
    line=$(grep "\"command\": .*/$src\"" "$commands" | head -1)
    if [ -z "$line" ]; then
        # Windows has no echo helper and no packets of its own.
        [ "$kind" = pe ] && case $src in src/echo/* | src/core/latency/IcmpPacket.cpp) continue ;; esac
        bad "$src" "no compile command"; continue
    fi
    for flag in -Wformat -Werror=format-security -fstack-protector-strong; do
        echo "$line" | grep -q -- " $flag " || bad "$src" "compiled without $flag"
    done
    if [ "$kind" = elf ]; then
        for flag in -D_FORTIFY_SOURCE=2 -fcf-protection; do
            echo "$line" | grep -q -- " $flag " || bad "$src" "compiled without $flag"
        done
    fi
done

if [ "$kind" = elf ]; then
    for p in settingtool-echo ndsnetset SettingTool; do
        f="$build/$p"
        header=$(readelf -hW "$f")
        dynamic=$(readelf -dW "$f")
        segments=$(readelf -lW "$f")
        imports=$(nm -D --undefined-only "$f")
        echo "$header" | grep -q 'Type: *DYN (Position-Independent Executable' || bad "$p" "not PIE"
        echo "$dynamic" | grep -q 'FLAGS_1.*PIE' || bad "$p" "no PIE flag"
        echo "$dynamic" | grep -q 'BIND_NOW' || bad "$p" "not bound now"
        echo "$segments" | grep -q 'GNU_RELRO' || bad "$p" "no read-only relocations"
        echo "$segments" | grep 'GNU_STACK' | grep -q 'RWE' && bad "$p" "an executable stack"
        echo "$imports" | grep -q '__stack_chk_fail' || bad "$p" "no stack protector"
        chk=$(echo "$imports" | grep -c '_chk@' || true)
        [ "$chk" -ge 1 ] || bad "$p" "no fortified call"
        # Every function of the program opens with an end branch (the C
        # start files alone bring two).
        endbr=$(objdump -d --no-show-raw-insn "$f" | grep -c 'endbr64' || true)
        [ "$endbr" -gt 8 ] || bad "$p" "no control-flow protection ($endbr end branches)"
        echo "$p: PIE, BIND_NOW, RELRO, __stack_chk_fail, $chk fortified calls ($(echo "$imports" | grep '_chk@' | sed 's/.*U //; s/@.*//' | tr '\n' ' ')), $endbr end branches"
    done
    # The helper as the programs start it: by its hello, and while it waits
    # for a request, a seccomp filter holds it; hung up on, it ends by a
    # call the filter allows, not killed by it.
    seccomp=$(/usr/bin/python3 - "$build/settingtool-echo" <<'EOF'
import socket, subprocess, sys
ours, its = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
helper = subprocess.Popen([sys.argv[1]], stdin=its, stdout=subprocess.DEVNULL, env={})
its.close()
ours.settimeout(5)
ours.recv(64)
with open(f"/proc/{helper.pid}/status") as status:
    field = next((line.split()[1] for line in status if line.startswith("Seccomp:")), "none")
ours.close()
print(field, helper.wait(5))
EOF
)
    [ "$seccomp" = "2 0" ] || bad settingtool-echo "not held by a seccomp filter while it waits, or not ending by itself (Seccomp, exit status: $seccomp)"
    echo "settingtool-echo: Seccomp $seccomp (field, exit status)"
else
    for p in ndsnetset.exe SettingTool.exe; do
        f="$build/$p"
        headers=$(x86_64-w64-mingw32-objdump -p "$f")
        characteristics=$(echo "$headers" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' | sed '1d;$d' | tr -s '\t\n ' '  ')
        for c in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
            echo " $characteristics " | grep -q " $c " || bad "$p" "no $c"
        done
        x86_64-w64-mingw32-nm "$f" 2>/dev/null | grep -q '__stack_chk_fail' ||
            echo "$headers" | grep -q '__stack_chk_fail' || bad "$p" "no stack protector"
        echo "$p:$characteristics, stack protector"
    done
fi
exit $fail
