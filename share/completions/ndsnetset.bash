# bash completion for ndsnetset: the commands, each command's options,
# .nds files where a ROM goes (in any case: .nds, .NDS, .Nds), the levels
# after --latency, hosts for ping; a value after "--option=" as after
# "--option ".
_ndsnetset()
{
    local cur prev words cword split
    _init_completion -s || return

    local command= i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        show | set | ping | check)
            command=${words[i]}
            break
            ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'show set ping check --help --version' -- "$cur"))
        return
    fi

    case $prev in
    --latency)
        [[ $command == check ]] && COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur")) ||
            COMPREPLY=($(compgen -W '1 2 3 4 auto' -- "$cur"))
        return
        ;;
    --port | --server | --server-hex)
        return
        ;;
    --output | --files-from)
        _filedir
        return
        ;;
    esac
    $split && return

    local options
    case $command in
    show) options='--json' ;;
    set) options='--server --server-hex --port --latency --output --force --parents --dry-run --json' ;;
    ping) options='--port --json' ;;
    check) options='--server --server-hex --port --latency --quiet --json' ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --files-from --null" -- "$cur"))
        return
    fi
    if [[ $command == ping ]]; then
        _known_hosts_real -- "$cur"
        return
    fi
    _filedir '[nN][dD][sS]'
}
complete -F _ndsnetset ndsnetset
