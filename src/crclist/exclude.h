// Exclusions: the /E patterns of a CREATE block, recorded in its header as
// #Exclude variables and applied again by every walk of its specifications.
// A pattern uses the mask syntax of file specifications ('*' any run, '?'
// one character, ASCII case ignored, but in a block of exact names, whose
// patterns are recorded and matched as typed). Without a separator ('\' or '/') it
// is matched against the name of every file and folder; with one, against
// the path below the specification's folder, name by name, so "LOG\*.OLD"
// is a file or folder one level down and "\TMP" the folder TMP right below
// it. A pattern ending in a separator matches folders only.
// May include platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/names.h"

// A pattern as the database records it: '/' turned into '\', upper-cased
// for a design block.
std::string RecordedPattern(std::string pattern, NameCase names = NameCase::Folded);

// Why a pattern typed with /E cannot be used, or empty when it can: it is
// empty or only separators, names "." or "..", or holds the delimiter, a
// carriage return or a line feed, begins with a blank or a tab, or is too
// long for one database line (its #Exclude line could not be read back).
std::string PatternRefusal(const std::string& pattern, char delimiter);

// True when one of the recorded patterns excludes the file or folder whose
// path below the specification's folder is relative ('\' between names, no
// leading '\').
bool IsExcluded(const std::vector<std::string>& patterns, std::string_view relative, bool isFolder,
                NameCase names = NameCase::Folded);
