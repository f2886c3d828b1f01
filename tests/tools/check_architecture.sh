#!/usr/bin/env bash
# tools/check-architecture on a small tree: its true page passes (with the
# backquoted texts the rule ignores), and each fault planted in a copy of
# the page fails the check with its own message: a name, a snake name, a
# path, a file name or a part of a qualified name the sources lack, a
# backquoted text broken over a line end, a wrong "May include" cell (a
# room missing, a room beside, prose in place of names), a wrong
# "Includes" cell, a room without a row and a row without a room.
# Usage: check_architecture.sh <tools folder holding check-architecture and check-layers>
# Backquotes in single quotes are the text looked for, not substitutions.
# shellcheck disable=SC2016
set -euo pipefail
tools=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# platform at the bottom, alpha and beta side by side, top above them; top
# includes alpha only, beta nothing of ours.
mkdir -p "$work/tools" "$work/docs" "$work/src"/{platform,alpha,beta,top}
cp "$tools/check-architecture" "$tools/check-layers" "$work/tools/"
printf '%s\n' '# bottom up' platform 'alpha beta' top >"$work/src/floors"
printf '#pragma once\nstruct FileStamp { int cbFile; };\n' >"$work/src/platform/files.h"
printf '#pragma once\n#include "platform/files.h"\nint ReadAlpha(FileStamp s);\nconstexpr int ALPHA_LIMIT = 4;\n' \
  >"$work/src/alpha/alpha.h"
printf '#pragma once\nnamespace Beta { int Count(); }\n' >"$work/src/beta/beta.h"
printf '#include "alpha/alpha.h"\nint main() { return ReadAlpha({}); }\n' >"$work/src/top/main.cpp"
printf 'option(TAVLO_EXTRA "a build option" OFF)\nadd_test(NAME some_test COMMAND true)\n' \
  >"$work/CMakeLists.txt"

page=$work/docs/ARCHITECTURE.md
true_page() {
  cat >"$page" <<'EOF'
# A small tree

Text before the table names `ReadAlpha` in `alpha/alpha.h` (`alpha.h`), the
field `FileStamp::cbFile`, `ALPHA_LIMIT`, `Beta::Count`, `src/floors`,
`tools/check-layers`, and the build's `TAVLO_EXTRA` and `some_test`.
Ignored: `/S`, `#Hmac`, `@list`, `-DTAVLO_FUZZ=ON`, `CREATE`, `DELETED`,
`walk`, `a b`, `x=1`, `"quoted"`, `alpha/<name>.h`, `.cpp`.

| Room | What it holds | May include | Includes |
|---|---|---|---|
| `top` | the program | `alpha` `beta` `platform` | `alpha` |
| `alpha` | `ReadAlpha` | `platform` | `platform` |
| `beta` | `Beta::Count` | `platform` | nothing |
| `platform` | `files.h` | nothing | nothing |

Text after the table.
EOF
}

run_check() { "$work/tools/check-architecture" "$work" "$page"; }
# shellcheck source=expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect.sh"
# plant <sed expression>: the true page, changed by it.
plant() {
  true_page
  sed -i -e "$1" "$page"
}

true_page
expect "true page" 0 "are true to the code"

plant 's/^Text after the table\./Then `ReadOmega` runs./'
expect "missing CamelCase name" 1 '`ReadOmega` is no word of src/'

plant 's/^Text after the table\./Then `omega_limit` holds./'
expect "missing snake name" 1 '`omega_limit` is no word of src/'

plant 's/^Text after the table\./See `alpha\/omega.h`./'
expect "missing path" 1 '`alpha/omega.h` is no file or folder'

plant 's/^Text after the table\./See `omega.cpp`./'
expect "missing file name" 1 '`omega.cpp` is no file of src/'

plant 's/^Text after the table\./See `Beta::Total`./'
expect "missing part of a qualified name" 1 "\`Beta::Total\` is no word of src/ or of the build files ('Total')"

plant 's/^Text after the table\./See `ReadAlpha\nand more`./'
expect "backquotes over a line end" 1 "a backquoted text breaks over the line end"

plant '/^| `top`/s/`alpha` `beta` `platform`/`alpha` `platform`/'
expect "may-include cell missing a room" 1 \
  "'top' may include 'alpha beta platform' (src/floors), the table says 'alpha platform'"

plant '/^| `alpha`/s/| `platform` | `platform` |/| `beta` `platform` | `platform` |/'
expect "may-include cell with a room beside" 1 \
  "'alpha' may include 'platform' (src/floors), the table says 'beta platform'"

plant '/^| `top`/s/`alpha` `beta` `platform`/the rooms below/'
expect "may-include cell in prose" 1 "'top' may include 'alpha beta platform' (src/floors), the table says '?'"

plant '/^| `beta`/s/| nothing |$/| `platform` |/'
expect "includes cell with a room not included" 1 \
  "'beta' includes 'nothing' (tools/check-layers), the table says 'platform'"

plant '/^| `beta`/d'
expect "room without a row" 1 "the table has no row for 'beta'"

plant '/^| `platform`/a| `gamma` | nothing | nothing | nothing |'
expect "row without a room" 1 "the table has a row for 'gamma', which is on no floor"

plant 's/^| Room | What it holds | May include | Includes |$/| Room | What it holds |/'
expect "table without the columns" 1 "no room table with the columns"

rm "$page"
expect "no page" 2 "check-architecture: no $page"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "check-architecture: every planted fault found, the true page passes"
