#!/usr/bin/env bash
# The nightly set-up as the README and the manual's EXAMPLES write it, run
# in their order on a small tree in a scratch folder, with the binary just
# built and every system path moved below the scratch folder: the key and
# the keyed database are made, the service's check passes, a change is
# found, the README's accept step accepts it and the check passes again.
# The service command the manual names is the example unit's ExecStart.
# Usage: documents_run.sh <source dir> <tavlo binary>
set -euo pipefail
source_dir=$1
case $2 in
/*) tavlo=$2 ;;
*) tavlo=$PWD/$2 ;;
esac
readme=$source_dir/README.md
manual=$source_dir/man/tavlo.1
service=$source_dir/examples/tavlo-check.service

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tree in etc usr/bin usr/sbin usr/lib; do
    mkdir -p "$work/root/$tree"
    printf '%s\n' "$tree" >"$work/root/$tree/file"
done
printf '127.0.0.1 localhost\n' >"$work/root/etc/hosts"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A command of the documents with the system's paths below $work and the
# binary just built in place of tavlo.
moved() {
    local c=$1
    c=${c//\/usr\/bin\/tavlo /tavlo }
    c=${c//\/etc\/tavlo/$work\/etc\/tavlo}
    c=${c//\/var\/lib\/tavlo/$work\/var\/lib\/tavlo}
    c=${c//\/var\/log\/tavlo/$work\/var\/log\/tavlo}
    c=${c//\/etc\/hosts/$work\/root\/etc\/hosts}
    for tree in etc usr/bin usr/sbin usr/lib; do
        c=${c//\'+\/$tree\/\*.\*\'/\'+$work\/root\/$tree\/*.*\'}
    done
    case $c in
    "TZ=UTC tavlo "*) c="TZ=UTC $tavlo ${c#TZ=UTC tavlo }" ;;
    "tavlo "*) c="$tavlo ${c#tavlo }" ;;
    esac
    printf '%s' "$c"
}

# Runs a moved command; $1 names it, $2 the status it must end with.
run() {
    local name=$1 expected=$2 status=0
    (cd "$work" && bash -c "$3") >"$work/out" 2>"$work/err" </dev/null || status=$?
    [[ $status == "$expected" ]] ||
        fail "$name ended with $status, not $expected: $3; stderr: $(head -c 400 "$work/err")"
}

# The README's set-up: the indented commands of "Checking a tree every
# night" up to the timer, continuation lines joined.
setup=$(sed -n '/^## Checking a tree every night/,/^2\. Enable the systemd timer/p' "$readme" |
    sed -n 's/^       \(mkdir\|(umask\|TZ=UTC\|    \)/\1/p' | sed -e ':a' -e '/\\$/N; s/\\\n *//; ta')
[[ $setup == *"CREATE /var/lib/tavlo/system.crc"* ]] || fail "no CREATE in the README's set-up: $setup"
while IFS= read -r line; do
    [[ -n $line ]] && run "the README's \"$line\"" 0 "$(moved "$line")"
done <<<"$setup"
[[ -s $work/var/lib/tavlo/system.crc ]] || fail "the README's set-up made no database"
grep -aq '^#Hmac' "$work/var/lib/tavlo/system.crc" || fail "the README's database is not keyed"

# The check the unit runs, and the service command the manual names.
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
manual_service=$(grep -o 'BR "tavlo [^"]*COMPARE [^"]*"' "$manual" | head -n 1 | sed 's/^BR "//; s/"$//')
[[ "/usr/bin/$manual_service" == "$exec_start" ]] ||
    fail "the manual's service command \"$manual_service\" is not the unit's \"$exec_start\""
check=$(moved "$exec_start")
mkdir -p "$work/var/log/tavlo"
run "the service's check, tree as recorded" 0 "TZ=UTC $check"

printf '10.0.0.1 intruder\n' >>"$work/root/etc/hosts"
run "the service's check, hosts changed" 1 "TZ=UTC $check"
grep -q 'DIFFERENT   : ' "$work/err" || fail "the check did not report the change: $(head -c 300 "$work/err")"

# The README's accept step for the one file, then the check again.
accept=$(grep -o '`TZ=UTC tavlo [^`]*UPDATE [^`]* /etc/hosts`' "$readme" | tr -d '`' | head -n 1)
[[ -n $accept ]] || fail "no accept step for one file in the README"
run "the README's accept step" 0 "$(moved "$accept")"
run "the service's check after the accept" 0 "TZ=UTC $check"
whole=$(grep -o '`TZ=UTC tavlo [^`]*UPDATE /var/lib/tavlo/system.crc`' "$readme" | tr -d '`' | head -n 1)
[[ -n $whole ]] || fail "no accept step for the whole database in the README"
run "the README's accept of everything" 0 "$(moved "$whole")"
run "the service's check after accepting everything" 0 "TZ=UTC $check"

# The manual's nightly example, made anew in a folder of its own: its
# key and database commands (the systemd lines are the unit's, run above).
rm -rf "$work/etc" "$work/var"
example=$(sed -n '/^A nightly check from the systemd timer/,/^\.EE/p' "$manual" |
    sed -n '/^\.EX/,/^\.EE/p' | sed '/^\.E[XE]/d' |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e$/\\/' | sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' |
    grep -E '^(mkdir|\(umask|TZ=UTC)')
[[ $example == *"/K/etc/tavlo/system.key CREATE"* ]] || fail "the manual's example is not keyed: $example"
while IFS= read -r line; do
    [[ -n $line ]] && run "the manual's \"$line\"" 0 "$(moved "$line")"
done <<<"$example"
mkdir -p "$work/var/log/tavlo"
run "the service's check of the manual's database" 0 "TZ=UTC $check"

((failures == 0)) || exit 1
echo "ok: the README's and the manual's nightly set-up, check and accept steps run as written"
