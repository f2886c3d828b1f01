#!/usr/bin/env bash
# The bash completion, driven as bash drives it: COMP_LINE, COMP_POINT,
# COMP_WORDS and COMP_CWORD set for a command line typed so far, the
# function called with the text that the shell replaces, and COMPREPLY
# compared with what that line must offer. File names are offered bare, for
# the shell quotes them when it inserts them (-o filenames); the one word
# '$ListedFilesOnly' comes quoted for the place it goes to.
# Usage: completion.sh <source dir>
set -euo pipefail
script=$(cd "$1" && pwd)/completion/tavlo.bash

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch db.crc notes.txt list.lst 'my file.txt' 'C:OLD.CRC'
mkdir sub

# The replies for one typed line (the cursor at its end), sorted and joined
# by ", ". $2, when given, is the text the shell replaces, as it hands it to
# the function: the dequoted rest of the word after the last of its
# COMP_WORDBREAKS characters such as ':'. Without it the whole last word,
# dequoted, is replaced.
replies() {
    bash --norc --noprofile -c '
        set -f
        source "$1" || exit 2
        COMP_LINE=$2
        COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        if (($# > 2)); then
            _tavlo tavlo "$3" "$prev"
        else
            _tavlo tavlo
        fi
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd "|" | sed "s/|/, /g"
    ' completion "$script" "$@"
}

flags='/-, /1, /C, /D, /E, /J, /K, /M, /N, /O, /P, /Q, /S, /T, /X'
# "--" is /- as well, but is not offered: it reads as the end of the options.
dash_flags='-1, -C, -D, -E, -J, -K, -M, -N, -O, -P, -Q, -S, -T, -X'
# A directory is marked with '/' by the shell itself (-o filenames): given
# with one, it would come out as "sub//".
files='C:OLD.CRC, db.crc, list.lst, my file.txt, notes.txt, sub'

# Typed line | expected replies [| text the shell replaces]
cases=(
    # Before the command word: the command words in the case begun, flags.
    "tavlo |COMPARE, CREATE, UPDATE"
    "tavlo u|update"
    "tavlo /Jr.jsonl Up|Update"
    "tavlo c|compare, create"
    "tavlo Co|Compare"
    "tavlo CR|CREATE"
    "tavlo cOM|cOMPARE"
    "tavlo CREATE2|"
    "tavlo /|$flags"
    "tavlo -|$dash_flags"
    "tavlo /t|/t"
    "tavlo --|--help, --version"
    "tavlo --v|--version"
    "tavlo /Q --|"
    "tavlo -- co|compare"
    "tavlo /Q /p co|compare"
    "tavlo -t /- Com|Compare"
    "tavlo '/Cmy diff %s' /Q com|compare"
    # The database name, and CREATE's '+' for appending.
    "tavlo COMPARE |$files"
    "tavlo compare d|db.crc"
    "tavlo CREATE +d|+db.crc"
    "tavlo /O create s|sub"
    "tavlo COMPARE C:|OLD.CRC|"
    # UPDATE: the database, then the names to accept.
    "tavlo UPDATE d|db.crc"
    "tavlo update db.crc n|notes.txt"
    "tavlo UPDATE db.crc notes.txt s|sub"
    # After a COMPARE database: '$ListedFilesOnly' or a second database.
    "tavlo COMPARE db.crc |\$ListedFilesOnly, $files"
    "tavlo COMPARE db.crc \$l|\\\$ListedFilesOnly"
    "tavlo /T COMPARE db.crc \\\$Li|\\\$ListedFilesOnly"
    "tavlo COMPARE db.crc '\$LIS|\$ListedFilesOnly|\$LIS"
    "tavlo COMPARE db.crc \"\$L|\\\$ListedFilesOnly|\$L"
    "tavlo COMPARE C:OLD.CRC \$L|\\\$ListedFilesOnly|\$L"
    "tavlo COMPARE db.crc n|notes.txt"
    "tavlo COMPARE db.crc \$x|"
    "tavlo COMPARE db.crc notes.txt |"
    # CREATE's file specifications, with '+' and '@'.
    "tavlo CREATE db.crc |$files"
    "tavlo CREATE db.crc @l|@list.lst"
    "tavlo CREATE db.crc +s|+sub/"
    "tavlo CREATE db.crc notes.txt my|my file.txt"
    "tavlo CREATE db.crc my\\ f|my file.txt"
    "tavlo CREATE db.crc 'my|my file.txt|my"
    "tavlo CREATE db.crc @list.lst +C:|+C:OLD.CRC"
    # After the command word a leading '/' is a path, not a flag.
    "tavlo CREATE db.crc $work/no|$work/notes.txt"
    "tavlo COMPARE $work/d|$work/db.crc"
)

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r line expected rest <<<"$case"
    if [[ $case == *\|*\|* ]]; then
        got=$(replies "$line" "$rest") || got="(the completion script failed with status $?)"
    else
        got=$(replies "$line") || got="(the completion script failed with status $?)"
    fi
    if [[ $got != "$expected" ]]; then
        echo "FAIL: [$line] offers [$got], not [$expected]"
        failures=$((failures + 1))
    fi
done
((failures == 0)) || exit 1
echo "ok: ${#cases[@]} command lines complete as they should"
