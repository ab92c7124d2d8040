# bash completion for tesmark-cli: options, commands, and the files a command takes (system
# code .hex, program .qlo; either in any case).
# shellcheck disable=SC2207 # the offers are words without blanks, as compgen -W takes them
_tesmark_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="info watch send-system-code get-system-code clear-programs send-program
        program-info ports scan"
    local options="--port --speed --address --wait --help --version --purge --no-verify"

    case $prev in
        -p | --port)
            COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
            return
            ;;
        -s | --speed)
            COMPREPLY=($(compgen -W "1200 4800 9600 19200 38400 56000" -- "$cur"))
            return
            ;;
        -a | --address | -w | --wait)
            return
            ;;
    esac

    # The command and what follows it; options may stand anywhere before "--".
    local i command='' after=() ended=''
    for ((i = 1; i < cword; i++)); do
        local word=${words[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -* ]]; then
            [[ $word == @(-p|--port|-s|--speed|-a|--address|-w|--wait) ]] && ((i++))
        elif [[ -z $command ]]; then
            command=$word
        else
            after+=("$word")
        fi
    done

    if [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    case $command in
        send-system-code)
            ((${#after[@]} == 0)) && _filedir hex
            ;;
        send-program | program-info)
            ((${#after[@]} == 0)) && _filedir qlo
            ;;
        ports)
            case ${#after[@]} in
                0) COMPREPLY=($(compgen -W "set" -- "$cur")) ;;
                1) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ;;
                2)
                    local devices
                    devices=$(compgen -G '/dev/serial/by-id/*'
                        compgen -G '/dev/ttyUSB*'
                        compgen -G '/dev/ttyACM*')
                    COMPREPLY=($(compgen -W "$devices" -- "$cur"))
                    ((${#COMPREPLY[@]})) || _filedir
                    ;;
                *) COMPREPLY=($(compgen -W "rts=toggle rts=toggle-low rts=off" -- "$cur")) ;;
            esac
            ;;
    esac
} &&
    complete -F _tesmark_cli tesmark-cli
