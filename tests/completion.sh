#!/bin/sh
# The completion scripts in their real shells: bash with bash-completion,
# zsh with compinit. Each completes a command, an option, a level after
# --latency (or --latency=), a file after --output=, and a .nds file in any
# case where a ROM goes (not other files).
#   completion.sh SOURCE-DIR
set -eu
src=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/roms" "$t/roms/folder" "$t/zsh"
: >"$t/roms/game.nds"
: >"$t/roms/LOUD.NDS"
: >"$t/roms/Mixed.Nds"
: >"$t/roms/notes.txt"
cp "$src/share/completions/_ndsnetset" "$t/zsh/"
fail() { echo "FAIL: $*"; exit 1; }
expect() { # what, got, wanted words (each must be there), unwanted (must not)
    what=$1 got=$2 want=$3 unwanted=${4:-}
    for w in $want; do echo "$got" | grep -qx -- "$w" || fail "$what: no $w in: $(echo $got)"; done
    for w in $unwanted; do ! echo "$got" | grep -qx -- "$w" || fail "$what: $w offered: $(echo $got)"; done
    echo "$what: $(echo $got)"
}

[ -f /usr/share/bash-completion/bash_completion ] || { echo "skipped: no bash-completion"; exit 77; }
bash_complete() { # the line, completed at its end; "=" a word of its own, as COMP_WORDBREAKS has it
    (cd "$t/roms" && bash --norc --noprofile -c '
        . /usr/share/bash-completion/bash_completion
        . "$1"
        COMP_LINE=$2 COMP_POINT=${#2}
        read -ra COMP_WORDS <<<"${2//=/ = }"
        case $2 in *" ") COMP_WORDS+=("") ;; esac
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _ndsnetset ndsnetset "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' sh "$src/share/completions/ndsnetset.bash" "$1")
}
expect "bash: a command" "$(bash_complete 'ndsnetset s')" "show set" "ping"
expect "bash: an option" "$(bash_complete 'ndsnetset set game.nds --')" "--output --force --parents --latency --server --json" "--frob"
expect "bash: show's options" "$(bash_complete 'ndsnetset show --')" "--json" "--port --output"
expect "bash: a level" "$(bash_complete 'ndsnetset set game.nds --latency ')" "1 2 3 4 auto"
expect "bash: a ROM" "$(bash_complete 'ndsnetset show ')" "game.nds LOUD.NDS Mixed.Nds folder" "notes.txt"
expect "bash: a level after =" "$(bash_complete 'ndsnetset set game.nds --latency=')" "1 2 3 4 auto" "game.nds --json"
expect "bash: check's level after =" "$(bash_complete 'ndsnetset check game.nds --latency=')" "1 2 3 4" "auto game.nds"
expect "bash: a copy after =" "$(bash_complete 'ndsnetset set game.nds --output=')" "game.nds notes.txt folder" "--json"
expect "bash: a list after =" "$(bash_complete 'ndsnetset show --files-from=no')" "notes.txt" "game.nds"
expect "bash: no value offered after --port=" "$(bash_complete 'ndsnetset set game.nds --port=')" "" "game.nds Mixed.Nds --json"
expect "bash: nothing after a flag's =" "$(bash_complete 'ndsnetset set game.nds --dry-run=')" "" "game.nds Mixed.Nds --json"
expect "bash: check" "$(bash_complete 'ndsnetset check game.nds --')" "--server --port --latency --quiet --json --files-from" "--output --dry-run"

command -v zsh >/dev/null || { echo "skipped: no zsh"; exit 77; }
zsh_complete() { (cd "$t/roms" && zsh -f "$src/tests/complete.zsh" "$t/zsh" "$1"); }
expect "zsh: a command" "$(zsh_complete 'ndsnetset s')" "show set" "ping"
expect "zsh: an option" "$(zsh_complete 'ndsnetset set game.nds --')" "--output --force --parents --latency --server --json"
expect "zsh: a level" "$(zsh_complete 'ndsnetset set game.nds --latency ')" "1 2 3 4 auto"
expect "zsh: a ROM" "$(zsh_complete 'ndsnetset show ')" "game.nds LOUD.NDS Mixed.Nds folder" "notes.txt"
expect "zsh: a level after =" "$(zsh_complete 'ndsnetset set game.nds --latency=')" "1 2 3 4 auto" "game.nds"
expect "zsh: a copy after =" "$(zsh_complete 'ndsnetset set game.nds --output=')" "game.nds notes.txt folder"
expect "zsh: help and version" "$(zsh_complete 'ndsnetset --')" "--help --version"
expect "zsh: check" "$(zsh_complete 'ndsnetset check game.nds --')" "--server --port --latency --quiet --json --files-from" "--output --dry-run"
echo "both shells complete ndsnetset"
