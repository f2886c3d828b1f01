// The security attributes of an open file, through libcap and libacl.
#include "platform/security_attrs.h"

#include "platform/platform_internal.h"
#include "platform/xattr.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/capability.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view CAPS_NAME = "security.capability";
constexpr std::string_view ACL_NAME = "system.posix_acl_access";
constexpr std::string_view ACL_PREFIX = "system.posix_acl_";
constexpr std::string_view DEFAULT_ACL_NAME = "system.posix_acl_default";

// A text of a library, which an entry line carries as one field: unknown
// when the library gave none or it holds a tab or a line end.
AttrText Checked(const char* text) {
    if (!text || std::string_view(text).find_first_of("\t\r\n") != std::string_view::npos)
        return AttrText{false, {}};
    return AttrText{true, text};
}

AttrText CapsOf(int fd) {
    cap_t caps = cap_get_fd(fd);
    if (!caps)
        return platform_internal::AttributeNotThere(errno) ? AttrText{} : AttrText{false, {}};
    char* text = cap_to_text(caps, nullptr);
    const AttrText attr = Checked(text);
    cap_free(text);
    cap_free(caps);
    return attr;
}

AttrText AclOf(int fd) {
    acl_t acl = acl_get_fd(fd);
    if (!acl)
        return platform_internal::AttributeNotThere(errno) ? AttrText{} : AttrText{false, {}};
    AttrText attr;
    if (acl_equiv_mode(acl, nullptr) != 0) {
        char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
        attr = Checked(text);
        if (text)
            acl_free(text);
    }
    acl_free(acl);
    return attr;
}

// The default ACL of the open folder fd, each entry begun "d:". libacl
// reads a default ACL by path only: the folder's own descriptor path.
AttrText DefaultAclOf(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_DEFAULT);
    if (!acl)
        return platform_internal::AttributeNotThere(errno) ? AttrText{} : AttrText{false, {}};
    char* text = acl_to_any_text(acl, "d:", ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    AttrText attr = Checked(text);
    if (text)
        acl_free(text);
    acl_free(acl);
    return attr;
}

void AppendLength(std::string& bytes, uint64_t length) {
    for (int each = 0; each < 8; ++each)
        bytes += static_cast<char>((length >> (8 * each)) & 0xFF);
}

// The digest input of the names other than the capabilities and ACLs; an
// attribute gone between the listing and its read is passed over.
AttrText XattrBytesOf(int fd, std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    AttrText attr;
    std::string value;
    for (const std::string_view name : names) {
        if (const int failure = ReadAttributeValue({}, fd, std::string(name), value)) {
            if (failure == ENODATA)
                continue;
            return AttrText{false, {}};
        }
        attr.Text.append(name);
        attr.Text += '\0';
        AppendLength(attr.Text, value.size());
        attr.Text += value;
    }
    return attr;
}

// The security attributes of the open file fd; hasDefault, when given, is
// set when it holds a default ACL (a folder).
SecurityAttrs AttrsOf(int fd, bool* hasDefault) {
    SecurityAttrs attrs;
    std::string list;
    if (const int failure = ReadAttributeNames({}, fd, list)) {
        if (!platform_internal::AttributeNotThere(failure))
            attrs = SecurityAttrs{{false, {}}, {false, {}}, {false, {}}};
        return attrs;
    }
    std::vector<std::string_view> others;
    bool caps = false;
    bool acl = false;
    for (size_t start = 0; start < list.size();) {
        const size_t end = std::min(list.find('\0', start), list.size());
        const std::string_view name(list.data() + start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        if (name == CAPS_NAME)
            caps = true;
        else if (name == ACL_NAME)
            acl = true;
        else if (name == DEFAULT_ACL_NAME && hasDefault)
            *hasDefault = true;
        else if (name.substr(0, ACL_PREFIX.size()) != ACL_PREFIX)
            others.push_back(name);
    }
    if (caps)
        attrs.Caps = CapsOf(fd);
    if (acl)
        attrs.Acl = AclOf(fd);
    if (!others.empty())
        attrs.XattrBytes = XattrBytesOf(fd, others);
    return attrs;
}

} // namespace

SecurityAttrs FolderSecurityAttrsOf(int fd) {
    bool hasDefault = false;
    SecurityAttrs attrs = AttrsOf(fd, &hasDefault);
    if (!attrs.Acl.Known || !hasDefault)
        return attrs;
    const AttrText defaults = DefaultAclOf(fd);
    if (!defaults.Known)
        attrs.Acl = defaults;
    else if (!defaults.Text.empty())
        attrs.Acl.Text += (attrs.Acl.Text.empty() ? "" : ",") + defaults.Text;
    return attrs;
}

SecurityAttrs SecurityAttrsOf(int fd) {
    return AttrsOf(fd, nullptr);
}