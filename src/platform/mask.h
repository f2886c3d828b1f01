// The design's wildcards, matched without regard to ASCII case: '*' any run,
// '?' exactly one character, and a mask ending in ".*" also matches names
// without a dot ("*.*" matches every name).
#pragma once

#include <string>

// True when name matches mask by the rules above.
bool MatchesMask(const std::string& mask, const std::string& name);
