#!/usr/bin/env bash
# The commands of the example service and cron job, run as they are written
# but with the binary just built and a database of a small tree in place of
# /usr/bin/tavlo and the system database: they end with 0 and print nothing
# on standard error while the tree is as recorded, and with 1 and the report
# on standard error once a file changed; with the database missing or
# unreadable they fail and say so on standard error, so deleting the
# database never silences the check.
# Usage: examples_run.sh <source dir> <tavlo binary>
set -euo pipefail
source_dir=$1
# The binary by its absolute path: it stands in for /usr/bin/tavlo.
case $2 in
/*) tavlo=$2 ;;
*) tavlo=$PWD/$2 ;;
esac
service=$source_dir/examples/tavlo-check.service
cron=$source_dir/examples/tavlo-check.cron

for tool in nice ionice; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/sub"
printf 'one\n' >"$work/tree/a.conf"
printf 'two\n' >"$work/tree/sub/b.conf"

exec_start=$(sed -n 's/^ExecStart=//p' "$service")
database=${exec_start##* }
# The key file of /K, the word after "/K".
key=$(grep -o ' /K[^ ]*' <<<"$exec_start" | head -n 1)
key=${key# /K}
environment=$(sed -n 's/^Environment=//p' "$service")
# The cron line: five time fields and the user, then the command.
cron_line=$(grep -Ev '^[[:space:]]*(#|$)|^[A-Z_]+=' "$cron")
read -r _ _ _ _ _ cron_user cron_command <<<"$cron_line"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[[ $exec_start == "/usr/bin/tavlo "* ]] || fail "ExecStart does not start /usr/bin/tavlo: $exec_start"
[[ $database == /* ]] || fail "the service's last argument is no database path: $database"
[[ $cron_user == root ]] || fail "the cron job does not run as root: $cron_line"
[[ $cron_command == *"$database"* ]] || fail "the cron job does not check $database"
[[ $key == /* ]] || fail "the service does not verify the database with a key file: $exec_start"
[[ $cron_command == *"/K$key"* ]] || fail "the cron job does not verify with $key"
((failures == 0)) || exit 1

local_db=$work/system.crc
# Written in the time zone the service sets, as its comment says.
# shellcheck disable=SC2086 # one word per Environment= assignment
local_key=$work/system.key
(umask 077 && head -c 32 /dev/urandom >"$local_key")
env $environment "$tavlo" /Q /O /S "/K$local_key" CREATE "$local_db" "+$work/tree/*.*" >/dev/null </dev/null

service_command=${exec_start//\/usr\/bin\/tavlo/$tavlo}
service_command=${service_command//$database/$local_db}
service_command=${service_command//$key/$local_key}
cron_command=${cron_command//\/usr\/bin\/tavlo/$tavlo}
cron_command=${cron_command//$database/$local_db}
cron_command=${cron_command//$key/$local_key}
# The JSON report goes to a folder of the test's own.
mkdir -p "$work/log"
service_command=${service_command//\/var\/log\/tavlo\//$work/log/}
cron_command=${cron_command//\/var\/log\/tavlo\//$work/log/}

# Runs one example; $1 names it, $2 the status expected, $3 a text that
# standard error must hold (empty: standard error must be empty).
check() {
    local name=$1 expected=$2 report=$3 status=0
    shift 3
    "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [[ $status != "$expected" ]]; then
        fail "$name ended with $status, not $expected; stderr: $(cat "$work/err")"
    elif [[ -z $report && -s $work/err ]]; then
        fail "$name wrote on standard error: $(cat "$work/err")"
    elif [[ -n $report ]] && ! grep -qF -- "$report" "$work/err"; then
        fail "$name: standard error lacks \"$report\": $(cat "$work/err")"
    fi
}

# shellcheck disable=SC2086 # the ExecStart words are split as systemd splits them (no quotes there)
check "the service, tree unchanged" 0 "" env $environment $service_command
grep -q '^All 2 file(s) match' "$work/out" || fail "the service printed no all-match line: $(head -c 300 "$work/out")"
check "the cron job, tree unchanged" 0 "" sh -c "$cron_command"
[[ ! -s $work/out ]] || fail "the cron job printed on standard output: $(head -c 300 "$work/out")"

printf 'changed\n' >>"$work/tree/sub/b.conf"
# shellcheck disable=SC2086
check "the service, a file changed" 1 "DIFFERENT   : " env $environment $service_command
check "the cron job, a file changed" 1 "DIFFERENT   : " sh -c "$cron_command"

# Four runs, each a start and a summary record; the two that found the
# changed file a difference record too.
[[ $(grep -c '"record":"summary"' "$work/log/check.jsonl") == 4 ]] ||
    fail "the JSON report lacks its summaries: $(head -c 600 "$work/log/check.jsonl")"
[[ $(grep -c '"outcome":"DIFFERENT"' "$work/log/check.jsonl") == 2 ]] ||
    fail "the JSON report lacks the changed file: $(head -c 600 "$work/log/check.jsonl")"
# A mode change alone is found through /S; an edited database is refused.
cp "$local_db" "$local_db.kept"
chmod 4755 "$work/tree/a.conf"
# shellcheck disable=SC2086
check "the service, a mode changed" 1 "MODE DIFFERS: " env $environment $service_command
sed -i 's/a\.conf/b.conf/' "$local_db"
# shellcheck disable=SC2086
check "the service, the database edited" 125 "is not verified by the key" env $environment $service_command
mv "$local_db.kept" "$local_db"
# A missing database: both fail, loudly. The service as systemd would run
# it (no condition may skip it), and the cron line as cron would.
grep -q '^Condition' "$service" && fail "the service has a condition that can skip the check"
mv "$local_db" "$local_db.away"
# shellcheck disable=SC2086
check "the service, database missing" 5 "Can't open CRC list file" env $environment $service_command
check "the cron job, database missing" 5 "Can't open CRC list file" sh -c "$cron_command"
mv "$local_db.away" "$local_db"
# Unreadable to the user that runs the job (as root, a folder is the one
# thing that cannot be read as a database).
if [[ $(id -u) != 0 ]]; then
    chmod 000 "$local_db"
else
    mv "$local_db" "$local_db.away" && mkdir "$local_db"
fi
# shellcheck disable=SC2086
check "the service, database unreadable" 5 "CRC list file \"" env $environment $service_command
check "the cron job, database unreadable" 5 "CRC list file \"" sh -c "$cron_command"

((failures == 0)) || exit 1
echo "ok: the service and the cron job report a changed file, pass an unchanged tree and fail without their database"
