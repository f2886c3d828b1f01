#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace {

// Calls lookUp(buffer, size, &found) with a buffer grown while it is too
// small; the name found, or the number when there is none.
template <typename Entry, typename LookUp>
std::string NameOrNumber(uint32_t id, LookUp lookUp, char* Entry::*name) {
    std::vector<char> buffer(1024);
    Entry entry{};
    Entry* found = nullptr;
    int rc = 0;
    while ((rc = lookUp(id, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !(found->*name) || !*(found->*name))
        return std::to_string(id);
    return found->*name;
}

} // namespace

const std::string& UserNameOf(AccountNames& names, uint32_t uid) {
    const auto known = names.Users.find(uid);
    if (known != names.Users.end())
        return known->second;
    return names.Users[uid] = NameOrNumber<passwd>(uid, getpwuid_r, &passwd::pw_name);
}

const std::string& GroupNameOf(AccountNames& names, uint32_t gid) {
    const auto known = names.Groups.find(gid);
    if (known != names.Groups.end())
        return known->second;
    return names.Groups[gid] = NameOrNumber<group>(gid, getgrgid_r, &group::gr_name);
}
