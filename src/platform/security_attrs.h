// The security attributes of an open file beyond its mode and owner: its
// capabilities and access ACL as text (through libcap and libacl), and its
// other extended attributes as bytes, whose digests the read takes. One
// listing of the names (flistxattr) tells which are there, so a file with
// none costs that one call.
#pragma once

#include <string>

// One attribute as it was seen: Known false when it could not be had (a
// failed call, or a text that holds a tab or a line end); Text empty when
// the file has none.
struct AttrText {
    bool Known = true;
    std::string Text;
    bool operator==(const AttrText&) const = default;
};

struct SecurityAttrs {
    // The file capabilities, "cap_setuid=ep".
    AttrText Caps;
    // The access ACL in its short form with numeric ids,
    // "u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--"; none when the mode says it all.
    AttrText Acl;
    // For each other extended attribute the run can read, in byte order of
    // the names (every one but security.capability and system.posix_acl_*):
    // the name, a NUL, its value's length as 8 bytes little-endian, the value.
    AttrText XattrBytes;
};

// The security attributes of the open file fd.
SecurityAttrs SecurityAttrsOf(int fd);
// Those of the open folder fd: its Acl holds the default ACL too, after
// the access ACL (when that says more than the mode), each of its entries
// begun "d:" ("d:u::rwx,d:g::r-x,d:o::r-x"): what the folder's new files get.
SecurityAttrs FolderSecurityAttrsOf(int fd);
