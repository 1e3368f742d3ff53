#!/usr/bin/env zsh
# complete.zsh DIR LINE: what zsh's completion offers for LINE (completed at
# its end) with the completion functions in DIR, one candidate a line. An
# interactive zsh on a pseudo-terminal of its own, compinit as a user has
# it; compadd is wrapped to print what it is given to add.
emulate -L zsh
zmodload zsh/zpty || exit 77
dir=$1 line=$2
zpty z zsh -f -i
zpty -w z "PS1=''; PROMPT=''; unsetopt zle_bracketed_paste 2>/dev/null; fpath=($dir \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z 'compadd () { local -a __hits; builtin compadd -O __hits "$@"; (( $#__hits )) && print -rl -- "" ${__hits/#/HIT:}; builtin compadd "$@" }'
zpty -w z "zstyle ':completion:*' list-prompt ''; zstyle ':completion:*' menu no; bindkey '^I' complete-word"
zpty -w z "print -- '--'READY"
out=
for i in {1..200}; do
  zpty -r -t z chunk && out+=$chunk
  [[ $out == *--READY* ]] && break
  sleep 0.05
done
zpty -w -n z "$line"$'\t'
sleep 1
zpty -w -n z $'\C-c'
zpty -w z "print -- '--'DONE"
out=
for i in {1..100}; do
  zpty -r -t z chunk && out+=$chunk
  [[ $out == *--DONE* ]] && break
  sleep 0.05
done
zpty -d z
print -r -- "$out" | tr -d '\r' | grep -a '^HIT:' | sed 's/^HIT://' | sort -u
