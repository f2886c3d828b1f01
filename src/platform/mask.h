// The design's wildcards, matched without regard to ASCII case: '*' any run,
// '?' exactly one character, and a mask ending in ".*" also matches names
// without a dot ("*.*" matches every name).
#pragma once

#include <string>

#include "platform/names.h"

// True when name matches mask by the rules above; with NameCase::Exact the
// letters must match in case too, as names of an exact-name block do.
bool MatchesMask(const std::string& mask, const std::string& name,
                 NameCase names = NameCase::Folded);
