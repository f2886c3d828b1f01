#!/usr/bin/env bash
# The manual page: groff formats it without a single warning, and its EXIT
# STATUS lists every code of the README's table with the status the shell
# sees, so the two stay one table.
# Usage: manpage.sh <source dir>
set -euo pipefail
source_dir=$1
page=$source_dir/man/tavlo.1
readme=$source_dir/README.md

if ! command -v groff >/dev/null; then
    echo "SKIP: groff is not installed"
    exit 77
fi

warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    echo "FAIL: groff warns about $page:"
    printf '%s\n' "$warnings"
    exit 1
fi

# The EXIT STATUS section as text: a code at the start of a tagged
# paragraph, then "[status]" when the shell sees another number.
rendered=$(groff -man -Tascii -rLL=200n "$page" 2>/dev/null | sed 's/.\x08//g')
section=$(printf '%s\n' "$rendered" | sed -n '/^EXIT STATUS$/,/^[A-Z][A-Z ]*$/p' | sed '1d;$d')
declare -A man_status=()
while read -r code rest; do
    [[ $code =~ ^-?[0-9]+$ ]] || continue
    if [[ $rest =~ ^\[([0-9]+)\] ]]; then
        man_status[$code]=${BASH_REMATCH[1]}
    else
        man_status[$code]=$code
    fi
done < <(printf '%s\n' "$section" | sed -n 's/^       \(-\{0,1\}[0-9][0-9]*\)  */\1 /p')

failures=0
rows=0
while IFS='|' read -r _ code status _; do
    code=${code//[ \`]/}
    status=${status//[ \`]/}
    [[ $code =~ ^-?[0-9]+$ && $status =~ ^[0-9]+$ ]] || continue
    rows=$((rows + 1))
    if [[ -z ${man_status[$code]+set} ]]; then
        echo "FAIL: exit code $code of README.md is not in the manual's EXIT STATUS"
        failures=$((failures + 1))
    elif [[ ${man_status[$code]} != "$status" ]]; then
        echo "FAIL: exit code $code: README.md says \$? is $status, the manual ${man_status[$code]}"
        failures=$((failures + 1))
    fi
done < <(sed -n '/^## Exit codes/,/^## /p' "$readme")

if ((rows < 10)); then
    echo "FAIL: found only $rows rows of the exit-code table in README.md"
    exit 1
fi
if ((failures > 0)); then
    exit 1
fi
echo "ok: no groff warnings; ${#man_status[@]} codes in the manual cover the $rows of README.md"
