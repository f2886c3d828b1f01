// The wildcard matcher against a plain reference: '*' any run, '?' any one
// character, other characters equal ignoring ASCII case, and "NAME.*" also
// standing for NAME without any extension. Input: mask NUL name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/mask.h"

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Table of "mask[i..] matches name[j..]", filled from the ends.
bool ReferenceWildcard(const std::string& mask, const std::string& name) {
    const size_t m = mask.size();
    const size_t n = name.size();
    std::vector<std::vector<bool>> match(m + 1, std::vector<bool>(n + 1, false));
    match[m][n] = true;
    for (size_t i = m; i-- > 0;) {
        for (size_t j = n + 1; j-- > 0;) {
            if (mask[i] == '*')
                match[i][j] = match[i + 1][j] || (j < n && match[i][j + 1]);
            else
                match[i][j] = j < n && (mask[i] == '?' || Upper(mask[i]) == Upper(name[j])) &&
                              match[i + 1][j + 1];
        }
    }
    return match[0][0];
}

bool Reference(const std::string& mask, const std::string& name) {
    if (ReferenceWildcard(mask, name))
        return true;
    return mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
           name.find('.') == std::string::npos &&
           ReferenceWildcard(mask.substr(0, mask.size() - 2), name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string::npos)
        return 0;
    const std::string mask = input.substr(0, split);
    const std::string name = input.substr(split + 1);
    if (MatchesMask(mask, name) != Reference(mask, name))
        fuzz_support::Fault("matcher and reference disagree on '" + mask + "' / '" + name + "'");
    return 0;
}
