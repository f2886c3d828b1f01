#!/usr/bin/env bash
# The Debian package, built as it would be shipped: a configure of its own
# without sanitizers and tests, `cpack -G DEB`, then the package taken apart.
# It must be named tavlo_<version>_<arch>.deb, hold the program, the
# compressed manual page, the documentation with the examples and the
# completion, the copyright and the changelog, depend on the C and C++
# runtime, libcrypto, libcap and libacl only, pass lintian without an error or a warning, carry the
# hardening flags (hardening-check), and its program must run.
# Usage: package.sh <source dir> <package version> <cmake> <cpack> <c++ compiler>
set -euo pipefail
source_dir=$1
version=$2
cmake=$3
cpack=$4
compiler=$5

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian hardening-check "$cpack"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
    "$@" >>"$work/build.log" 2>&1 || {
        echo "FAIL: $* failed:"
        tail -n 40 "$work/build.log"
        exit 1
    }
}
build "$cmake" -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$compiler" -DTAVLO_SANITIZE=OFF -DTAVLO_TESTS=OFF -DTAVLO_BENCH=OFF
build "$cmake" --build "$work/build" -j"$(nproc)"
build "$cpack" -G DEB --config "$work/build/CPackConfig.cmake" -B "$work/package"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

deb=$work/package/tavlo_${version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
    echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$work/package")"
    exit 1
fi

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for path in ./usr/bin/tavlo ./usr/share/man/man1/tavlo.1.gz \
    ./usr/share/doc/tavlo/README.md ./usr/share/doc/tavlo/examples/README \
    ./usr/share/doc/tavlo/copyright ./usr/share/doc/tavlo/changelog.Debian.gz \
    ./usr/share/doc/tavlo/examples/tavlo-check.service \
    ./usr/share/doc/tavlo/examples/tavlo-check.timer \
    ./usr/share/doc/tavlo/examples/tavlo-check.cron \
    ./usr/share/bash-completion/completions/tavlo; do
    grep -qxF -- "$path" <<<"$contents" || fail "the package lacks $path"
done

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tavlo ]] || fail "Package is $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version), not $version"
[[ $(field Section) == utils ]] || fail "Section is $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ ]] ||
    fail "the Maintainer is no name and address: $(field Maintainer)"
[[ -n $(field Description) ]] || fail "no Description"

depends=$(field Depends)
if [[ -z $depends ]]; then
    fail "Depends is empty (the shared libraries were not looked up)"
else
    # "libc6 (>= 2.34), libgcc-s1 (>= 3.0)": the names before any version.
    IFS=',' read -ra alternatives <<<"${depends//|/,}"
    for dependency in "${alternatives[@]}"; do
        name=$(awk '{ print $1 }' <<<"$dependency")
        case $name in
        libc6 | libstdc++6 | libgcc-s1 | libssl3 | libssl3t64 | libcap2 | libacl1 | liburing2) ;;
        *) fail "Depends names $name, not only the C and C++ runtime, libcrypto, libcap, libacl and liburing: $depends" ;;
        esac
    done
    # The digests come from OpenSSL's libcrypto (package libssl3).
    [[ $depends == *libssl3* ]] || fail "Depends does not name libssl3: $depends"
    # The capabilities and ACLs are read through libcap and libacl, small
    # files through liburing's rings.
    for library in libcap2 libacl1 liburing2; do
        [[ $depends == *$library* ]] || fail "Depends does not name $library: $depends"
    done
fi

root=$work/root
dpkg -x "$deb" "$root"
cmp -s <(gzip -dc "$root/usr/share/man/man1/tavlo.1.gz") "$source_dir/man/tavlo.1" ||
    fail "the packaged manual page is not man/tavlo.1"
# gzip -n: no name and a zero time stamp (bytes 4 to 7), so builds agree.
[[ $(od -An -tx1 -j3 -N5 "$root/usr/share/man/man1/tavlo.1.gz" | tr -d ' \n') == 0000000000 ]] ||
    fail "the manual page's gzip header holds a name or a time stamp"
cmp -s "$root/usr/share/bash-completion/completions/tavlo" "$source_dir/completion/tavlo.bash" ||
    fail "the packaged completion is not completion/tavlo.bash"
cmp -s "$root/usr/share/doc/tavlo/examples/tavlo-check.service" "$source_dir/examples/tavlo-check.service" ||
    fail "the packaged service is not examples/tavlo-check.service"
# The licence as Debian reads it, and the changelog of this version.
grep -qxF "Copyright: 2026 The Tavlo developers" "$root/usr/share/doc/tavlo/copyright" &&
    grep -qxF "License: Expat" "$root/usr/share/doc/tavlo/copyright" ||
    fail "the copyright file names no copyright or licence: $(cat "$root/usr/share/doc/tavlo/copyright")"
grep -q "Copyright (c) 2026 The Tavlo developers" "$source_dir/LICENSE" ||
    fail "LICENSE holds no copyright line of the project"
[[ $(gzip -dc "$root/usr/share/doc/tavlo/changelog.Debian.gz" | head -n 1) == "tavlo ($version) "* ]] ||
    fail "the changelog does not begin with version $version"

# lintian: no error and no warning (informational notes are printed).
if ! lint=$(lintian --fail-on error,warning "$deb" 2>&1); then
    fail "lintian finds fault with the package:"
fi
printf '%s\n' "$lint" | grep -v 'running with root privileges' || true
# The binary as packaged (stripped) carries the hardening flags. Control-flow
# marks need a C library built with them, which Debian's is not.
if ! hardening=$(hardening-check --nocfprotection "$root/usr/bin/tavlo" 2>&1); then
    fail "hardening-check:"
fi
printf '%s\n' "$hardening"

# The packaged program runs: with no arguments it shows the help screen and
# ends with the syntax-error code 180.
status=0
"$root/usr/bin/tavlo" >"$work/out" 2>&1 </dev/null || status=$?
[[ $status == 180 ]] || fail "the packaged tavlo without arguments ended with $status, not 180"
grep -q 'SYNTAX ERROR:' "$work/out" || fail "the packaged tavlo showed no syntax-error screen"
status=0; "$root/usr/bin/tavlo" --version >"$work/out" 2>&1 </dev/null || status=$?
[[ $status == 0 ]] && grep -qxF "tavlo ${version%-*}" "$work/out" && grep -q '^crc: ' "$work/out" ||
    fail "the packaged tavlo --version ended with $status: $(cat "$work/out")"

((failures == 0)) || exit 1
echo "ok: $(basename "$deb") holds what it should and depends on: $depends"
