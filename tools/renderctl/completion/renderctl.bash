# bash completion for renderctl: commands, each command's options, the
# values of mute and --class, and files for play and --art. Renderers are
# not completed, as finding them takes a network search. Works with or
# without the bash-completion package.
_renderctl_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_renderctl()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    local commands="list play pause stop resume next previous seek volume mute status watch demo help"
    local net="--interface --timeout --help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done

    case "$prev" in
        --interface)
            COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur"))
            return ;;
        --timeout|--for|--title|--artist|--album|--genre|--protocol-info)
            return ;;
        --class)
            COMPREPLY=($(compgen -W "audio image video" -- "$cur"))
            return ;;
        --art)
            _renderctl_files
            return ;;
    esac

    local options
    case "$command" in
        "") COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur")); return ;;
        list) options="$net --json" ;;
        play) options="$net --title --artist --album --art --genre --class --protocol-info --follow --for --shuffle --repeat" ;;
        pause|stop|resume|seek) options="$net" ;;
        volume|mute|status) options="$net --json" ;;
        watch) options="$net --for --json --raw" ;;
        demo|next|previous) options="--help" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case "$command" in
        play) _renderctl_files ;;
        mute) COMPREPLY=($(compgen -W "on off toggle" -- "$cur")) ;;
    esac
} && complete -F _renderctl renderctl
