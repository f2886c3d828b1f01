#include "crclist/exclude.h"

#include <algorithm>

#include "crclist/blocks.h"
#include "crclist/format.h"
#include "platform/mask.h"
#include "platform/names.h"

namespace {

// The next name of a '\'-separated path from position at, which moves past it.
std::string_view NextName(std::string_view path, size_t& at) {
    const size_t end = std::min(path.find('\\', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    at = end + 1;
    return name;
}

bool MatchesPath(std::string_view pattern, std::string_view relative, NameCase names) {
    size_t p = 0;
    size_t r = 0;
    while (p <= pattern.size() && r <= relative.size()) {
        const std::string_view mask = NextName(pattern, p);
        const std::string_view name = NextName(relative, r);
        if (!MatchesMask(std::string(mask), std::string(name), names))
            return false;
    }
    // Both ran out together: the same number of names.
    return p > pattern.size() && r > relative.size();
}

bool Excludes(std::string_view pattern, std::string_view relative, bool isFolder, NameCase names) {
    if (pattern.find('\\') == std::string_view::npos) {
        const size_t slash = relative.rfind('\\');
        const std::string_view name =
            slash == std::string_view::npos ? relative : relative.substr(slash + 1);
        return MatchesMask(std::string(pattern), std::string(name), names);
    }
    while (!pattern.empty() && pattern.front() == '\\')
        pattern.remove_prefix(1);
    if (!pattern.empty() && pattern.back() == '\\') {
        if (!isFolder)
            return false;
        while (!pattern.empty() && pattern.back() == '\\')
            pattern.remove_suffix(1);
    }
    return MatchesPath(pattern, relative, names);
}

} // namespace

std::string RecordedPattern(std::string pattern, NameCase names) {
    for (char& c : pattern)
        if (c == '/')
            c = '\\';
    return CasedAs(std::move(pattern), names);
}

std::string PatternRefusal(const std::string& pattern, char delimiter) {
    // The #Exclude line must read back as written: its value is taken from
    // after the blanks that follow '=', and a line holds READER_LINE
    // characters with its line end.
    if (!pattern.empty() && (pattern.front() == ' ' || pattern.front() == '\t'))
        return "it begins with a blank";
    if (FormatHeaderVariable(VAR_EXCLUDE, pattern).size() > READER_LINE)
        return "it is too long for a database line";
    for (char c : pattern) {
        if (c == delimiter)
            return "it holds the delimiter";
        if (c == '\r' || c == '\n')
            return "it holds a line end";
    }
    const std::string recorded = RecordedPattern(pattern);
    size_t at = 0;
    bool anyName = false;
    while (at <= recorded.size()) {
        const std::string_view name = NextName(recorded, at);
        if (name == "." || name == "..")
            return "it names \".\" or \"..\"";
        anyName = anyName || !name.empty();
    }
    if (!anyName)
        return "it is empty";
    return std::string();
}

bool IsExcluded(const std::vector<std::string>& patterns, std::string_view relative, bool isFolder,
                NameCase names) {
    for (const std::string& pattern : patterns)
        if (Excludes(pattern, relative, isFolder, names))
            return true;
    return false;
}
