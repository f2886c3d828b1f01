# bash completion for tavlo.
#
# Before the command word: the flags (/C /D /E /J /K /M /N /O /P /Q /S /T /- /1 /X,
# or their '-' forms, except "--": that is /- too, but reads as the end of
# the options that it is not) and the command words CREATE, COMPARE and
# UPDATE, completed in the case the user began them in. After the command
# word: file names for the database (with a leading '+' for CREATE); for COMPARE then
# '$ListedFilesOnly' or the name of a second database; for CREATE the file
# specifications, with '+' or '@' in front when typed; for UPDATE the names
# to accept.
#
# Needs nothing but bash itself.

# Splits the command line up to the cursor into the words the shell will
# see, each as it was typed (quotes and backslashes kept), into the
# caller's array _tavlo_words; the last one is the word being completed, empty after a
# blank. The shell's own COMP_WORDS also breaks words at ':', '=' and '@',
# which would miscount the arguments of a file name holding them.
_tavlo_split_line() {
    local line=${COMP_LINE:0:COMP_POINT} word='' quote='' c i
    _tavlo_words=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -n $quote ]]; then
            [[ $c == "$quote" ]] && quote=''
            word+=$c
        elif [[ $c == \\ ]]; then
            word+=${line:i:2}
            ((i++))
        elif [[ $c == [\"\'] ]]; then
            quote=$c
            word+=$c
        elif [[ $c == [[:blank:]] ]]; then
            [[ -n $word ]] && _tavlo_words+=("$word")
            word=''
        else
            word+=$c
        fi
    done
    _tavlo_words+=("$word")
}

# The word as the shell will see it: quotes removed, backslash escapes
# undone (outside single quotes).
_tavlo_dequote() {
    local word=$1 out='' quote='' c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote='' || out+=$c
        elif [[ $c == \\ ]]; then
            ((i++))
            out+=${word:i:1}
        elif [[ -n $quote && $c == "$quote" ]]; then
            quote=''
        elif [[ -z $quote && $c == [\"\'] ]]; then
            quote=$c
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# The word completed to match: the typed prefix as it is, the rest in the
# case of the last letter typed (upper case when nothing was typed).
_tavlo_in_typed_case() {
    local typed=$1 rest=${2:${#1}} i
    for ((i = ${#typed} - 1; i >= 0; i--)); do
        case ${typed:i:1} in
        [a-z]) rest=${rest,,}; break ;;
        [A-Z]) break ;;
        esac
    done
    printf '%s%s' "$typed" "$rest"
}

# Adds to COMPREPLY the file names that complete the text $1, with its
# leading character kept apart when it is one of the prefixes in $2 ('+',
# '@'). The names are given as they are; the shell quotes them and marks a
# directory with '/' (-o filenames). Behind a prefix the shell cannot tell a
# directory, so those get their '/' here, and no space after.
_tavlo_files() {
    local partial=$1 prefixes=$2 prefix='' name
    if [[ -n $partial && -n $prefixes && $prefixes == *"${partial:0:1}"* ]]; then
        prefix=${partial:0:1}
        partial=${partial:1}
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    for name in $(compgen -f -- "$partial"); do
        if [[ -n $prefix && -d $name ]]; then
            name+=/
            compopt -o nospace 2>/dev/null
        fi
        COMPREPLY+=("$prefix$name")
    done
}

_tavlo() {
    local i word command='' command_at=0 flag letter
    COMPREPLY=()
    local -a _tavlo_words
    _tavlo_split_line
    local cword=$((${#_tavlo_words[@]} - 1))
    local cur=${_tavlo_words[cword]}
    # What the replies stand for (dequoted), and the part of it that the
    # shell keeps in front of the text it replaces (after a ':' or '=').
    local typed
    typed=$(_tavlo_dequote "$cur")
    local replaced=${2-$typed} kept=''
    [[ $typed == *"$replaced" ]] && kept=${typed:0:${#typed}-${#replaced}}

    # The command word is the first word that is not a flag.
    for ((i = 1; i < cword; i++)); do
        word=$(_tavlo_dequote "${_tavlo_words[i]}")
        if [[ $word != [/-]* ]]; then
            command=$word
            command_at=$i
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $typed == [/-]* ]]; then
            local typed_letter=${typed:1:1}
            for letter in C D E J K M N O P Q S T - 1 X; do
                flag=${typed:0:1}$letter
                [[ $flag == -- ]] && continue
                if [[ ${#typed} -le 1 ]]; then
                    COMPREPLY+=("$flag")
                elif [[ ${#typed} -eq 2 && ${typed_letter^^} == "$letter" ]]; then
                    COMPREPLY+=("$typed")
                fi
            done
            # /C, /D, /E, /J and /K take their text in the same word.
            if [[ ${#typed} -eq 2 && ${typed:1:1} == [CcDdEeJjKk] ]]; then
                compopt -o nospace 2>/dev/null
            fi
            if ((cword == 1 && ${#typed} >= 2)); then
                for flag in --help --version; do
                    [[ $flag == "$typed"* ]] && COMPREPLY+=("$flag")
                done
            fi
        else
            for word in CREATE COMPARE UPDATE; do
                if [[ $word == "${typed^^}"* ]]; then
                    COMPREPLY+=("$(_tavlo_in_typed_case "$typed" "$word")")
                fi
            done
        fi
    else
        local position=$((cword - command_at))
        case ${command^^} in
        CREATE)
            if ((position == 1)); then
                _tavlo_files "$typed" +
            else
                _tavlo_files "$typed" +@
            fi
            ;;
        UPDATE)
            _tavlo_files "$typed" ''
            ;;
        COMPARE)
            if ((position == 1)); then
                _tavlo_files "$typed" ''
            elif ((position == 2)); then
                [[ $typed == \$* ]] || _tavlo_files "$typed" ''
                # shellcheck disable=SC2016 # the word itself, not a variable
                if [[ '$LISTEDFILESONLY' == "${typed^^}"* ]]; then
                    if ((${#COMPREPLY[@]} > 0)); then
                        # Only listed beside the file names.
                        COMPREPLY+=('$ListedFilesOnly')
                    else
                        # Inserted: quoted here, since the shell's quoting
                        # of file names leaves a bare '$' as it is.
                        compopt +o filenames 2>/dev/null
                        case $cur in
                        \'*) COMPREPLY=('$ListedFilesOnly') ;;
                        *) COMPREPLY=('\$ListedFilesOnly') ;;
                        esac
                    fi
                fi
            fi
            ;;
        esac
    fi

    if [[ -n $kept ]]; then
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$kept"}
        done
    fi
    return 0
}

complete -F _tavlo tavlo
