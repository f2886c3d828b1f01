#!/usr/bin/env bash
# tools/check-layers on small trees: a clean one passes, and each kind of
# fault planted in it (an include upwards, one sideways on a floor, a cycle,
# an operating-system header outside platform, a room on no floor, a path
# around the room names) fails the check with its own message.
# Usage: check_layers.sh <tools/check-layers>
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# platform at the bottom, alpha and beta side by side, top above them.
clean_tree() {
  rm -rf "$work/src"
  mkdir -p "$work/src"/{platform,alpha,beta,top}
  printf '%s\n' '# bottom up' platform 'alpha beta  # side by side' top >"$work/src/floors"
  printf '#pragma once\n#include <string>\n' >"$work/src/banned.h"
  printf '#pragma once\n#include <cstdint>\n' >"$work/src/platform/files.h"
  printf '#include "platform/files.h"\n#include <sys/stat.h>\n#include <unistd.h>\n' >"$work/src/platform/files.cpp"
  printf '#pragma once\n#include "platform/files.h"\n' >"$work/src/alpha/alpha.h"
  printf '#include "alpha/alpha.h"\n#include "alpha_internal.h"\n#include <vector>\n' >"$work/src/alpha/alpha.cpp"
  printf '#pragma once\n' >"$work/src/alpha/alpha_internal.h"
  printf '#pragma once\n#include <platform/files.h>\n' >"$work/src/beta/beta.h"
  printf '#include "alpha/alpha.h"\n#include "beta/beta.h"\n#include <gtest/gtest.h>\n' >"$work/src/top/main.cpp"
}

run_check() { "$check" "$work/src"; }
# shellcheck source=expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect.sh"

clean_tree
expect "clean tree" 0 "keep the layer rule" "top -> alpha beta" "alpha -> platform"

clean_tree
echo '#include "top/main.h"' >>"$work/src/alpha/alpha.cpp"
expect "upward include" 1 "alpha/alpha.cpp: includes \"top/main.h\": room 'top' is above 'alpha'"

clean_tree
echo '#include "beta/beta.h"' >>"$work/src/alpha/alpha.h"
expect "sideways include" 1 "alpha/alpha.h: includes \"beta/beta.h\": room 'beta' stands beside 'alpha' on one floor"

clean_tree
echo '#include "alpha/alpha.h"' >>"$work/src/platform/files.cpp"
expect "cycle" 1 "room 'alpha' is above 'platform'" "cycle: platform -> alpha -> platform"

for header in sys/stat.h unistd.h dirent.h spawn.h pthread.h; do
  clean_tree
  echo "#include <$header>" >>"$work/src/beta/beta.h"
  expect "<$header> outside platform" 1 \
    "beta/beta.h: includes <$header>: only src/platform reaches the operating system"
done

clean_tree
mkdir "$work/src/gamma" && echo '#pragma once' >"$work/src/gamma/gamma.h"
expect "room on no floor" 1 "gamma/gamma.h: room 'gamma' is on no floor"

clean_tree
echo '#include "../beta/beta.h"' >>"$work/src/alpha/alpha.cpp"
expect "path around the rooms" 1 "includes \"../beta/beta.h\": a header of another room goes by its room's name"

clean_tree
echo '#include "omega/omega.h"' >>"$work/src/top/main.cpp"
expect "unknown room" 1 "includes \"omega/omega.h\" of unknown room 'omega'"

clean_tree
rm "$work/src/floors"
expect "no floors file" 2 "no floors file"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "check-layers: every planted fault found, the clean tree passes"
