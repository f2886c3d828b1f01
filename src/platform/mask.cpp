#include "platform/mask.h"

#include "platform/names.h"
#include "platform/platform_internal.h"

namespace {

// Wildcard match in O(mask * name) steps at worst: on a mismatch only the
// most recent '*' is widened, as no earlier one could do better.
bool WildcardMatches(std::string_view mask, std::string_view name, NameCase names) {
    const auto same = [names](char a, char b) {
        return names == NameCase::Exact ? a == b : UpperAscii(a) == UpperAscii(b);
    };
    size_t m = 0;
    size_t n = 0;
    size_t starMask = std::string_view::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

} // namespace

namespace platform_internal {

bool MaskMatches(std::string_view mask, std::string_view name, NameCase names) {
    if (WildcardMatches(mask, name, names))
        return true;
    // "NAME.*" also stands for a name without any extension.
    const bool endsInDotStar = mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*";
    return endsInDotStar && name.find('.') == std::string_view::npos &&
           WildcardMatches(mask.substr(0, mask.size() - 2), name, names);
}

} // namespace platform_internal

bool MatchesMask(const std::string& mask, const std::string& name, NameCase names) {
    return platform_internal::MaskMatches(mask, name, names);
}
