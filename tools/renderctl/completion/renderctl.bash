# bash completion for renderctl: commands, each command's options, the
# values of mute, config and --class, and files for play and --art.
# Renderers, servers and their objects are not completed, as finding them takes a network search.
# Needs nothing but bash itself: candidates are read one a line (never
# split at blanks) and bash quotes a file name as it puts it in
# (compopt -o filenames), so "a&b ü.wav" stays one name.

# COMPREPLY from the lines of the command's output.
_renderctl_lines()
{
    local line
    COMPREPLY=()
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done < <("$@")
}

_renderctl_files()
{
    compopt -o filenames 2>/dev/null
    _renderctl_lines compgen -f -- "$cur"
}

_renderctl_words()
{
    _renderctl_lines compgen -W "$1" -- "$cur"
}

_renderctl()
{
    local cur prev words cword
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=""
    ((cword > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    local commands="list play pause stop resume next previous seek volume mute status watch action config demo servers browse search help"
    local net="--interface --timeout -t --verbose -v --help"
    # The command, and the words after it that are not options nor their
    # values: what stands in the positional places so far.
    local command="" i w
    local -a args=()
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        case "$w" in
            --interface|--timeout|-t|--for|--title|--artist|--album|--genre|--protocol-info|--class|--art|--format|--server|--page-size|--container)
                ((i++)) ;;
            -*) ;;
            *) if [[ -z $command ]]; then command=$w; else args+=("$w"); fi ;;
        esac
    done

    case "$prev" in
        --interface)
            _renderctl_words "$(ls /sys/class/net 2>/dev/null)"
            return ;;
        --timeout|-t|--for|--title|--artist|--album|--genre|--protocol-info|--format|--server|--page-size|--container)
            return ;;
        --class)
            _renderctl_words "audio image video"
            return ;;
        --art)
            _renderctl_files
            return ;;
    esac

    local options
    case "$command" in
        "") _renderctl_words "$commands --help --version"; return ;;
        list) options="$net --json -j --long" ;;
        play) options="$net --json -j --title --artist --album --art --genre --class --protocol-info --follow --for --shuffle --repeat --server" ;;
        pause|stop|resume|seek|volume|mute) options="$net --json -j" ;;
        status) options="$net --json -j --format" ;;
        watch) options="$net --for --json -j --raw --format" ;;
        action) options="$net --json -j" ;;
        servers) options="$net --json -j" ;;
        browse) options="$net --json -j --page-size --metadata" ;;
        search) options="$net --json -j --page-size --container" ;;
        config|demo|next|previous) options="--help" ;;
        help) ((${#args[@]} == 0)) && _renderctl_words "$commands"; return ;;
    esac
    if [[ "$cur" == -* ]]; then
        _renderctl_words "$options"
        return
    fi
    case "$command" in
        play)
            # With --server the argument is an object of the server.
            local a
            for a in "${words[@]:1:cword-1}"; do [[ $a == --server ]] && return; done
            _renderctl_files ;;
        mute)
            # RENDERER then the value, or the value alone (a default
            # renderer); nothing once a value stands.
            local a value=""
            for a in "${args[@]}"; do
                case "$a" in on|off|toggle|1|0|yes|no|true|false) value=$a ;; esac
            done
            [[ -z $value && ${#args[@]} -lt 2 ]] && _renderctl_words "on off toggle" ;;
        config) ((${#args[@]} == 0)) && _renderctl_words "renderer" ;;
    esac
} && complete -F _renderctl renderctl
