#!/usr/bin/env bash
# The example systemd units pass `systemd-analyze verify` without a word of
# complaint, and `systemd-analyze security` of the service (printed) rates
# it OK or better. verify needs the program named by ExecStart to exist, so a copy
# of the service names the binary just built; the manual page named in
# Documentation= is looked up in a manual tree made of this checkout's page.
# Usage: units_verify.sh <source dir> <tavlo binary>
set -euo pipefail
source_dir=$1
# The binary by its absolute path, as ExecStart= needs it.
case $2 in
/*) tavlo=$2 ;;
*) tavlo=$PWD/$2 ;;
esac

if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

man_option=()
if command -v man >/dev/null; then
    mkdir -p "$work/man/man1"
    cp "$source_dir/man/tavlo.1" "$work/man/man1/tavlo.1"
    export MANPATH=$work/man
else
    man_option=(--man=no)
fi

# Whether verify can work here at all: a unit with nothing to find fault with.
mkdir "$work/probe"
cat >"$work/probe/tavlo-probe.service" <<'UNIT'
[Unit]
Description=probe

[Service]
Type=oneshot
ExecStart=/bin/sh -c :
UNIT
if ! probe=$(systemd-analyze verify --man=no "$work/probe/tavlo-probe.service" 2>&1) ||
    [[ -n $probe ]]; then
    echo "SKIP: systemd-analyze verify cannot run here; on a faultless unit it says:"
    printf '%s\n' "$probe"
    exit 77
fi

mkdir "$work/units"
cp "$source_dir/examples/tavlo-check.service" "$source_dir/examples/tavlo-check.timer" "$work/units/"
service=$work/units/tavlo-check.service
grep -q '^ExecStart=/usr/bin/tavlo ' "$service" || {
    echo "FAIL: the service's ExecStart does not start /usr/bin/tavlo"
    exit 1
}
sed -i "s|^ExecStart=/usr/bin/tavlo |ExecStart=$tavlo |" "$service"

cd "$work/units"
if ! output=$(systemd-analyze verify "${man_option[@]}" tavlo-check.service tavlo-check.timer 2>&1) ||
    [[ -n $output ]]; then
    echo "FAIL: systemd-analyze verify does not accept the units:"
    printf '%s\n' "$output"
    exit 1
fi

# How exposed the service is, as systemd rates it: printed, and at most the
# "OK" band (below 2.0 of 10).
if ! security=$(systemd-analyze security --offline=yes --no-pager "$service" 2>&1); then
    echo "FAIL: systemd-analyze security cannot rate the service:"
    printf '%s\n' "$security"
    exit 1
fi
printf '%s\n' "$security"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
if [[ -z $exposure ]] || ! awk -v e="$exposure" 'BEGIN { exit !(e < 2.0) }'; then
    echo "FAIL: the service's exposure is ${exposure:-not given}, not below 2.0"
    exit 1
fi
echo "ok: systemd-analyze verify accepts tavlo-check.service and tavlo-check.timer; exposure $exposure"
