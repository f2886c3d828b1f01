// Paths that Tavlo writes to or takes a key from, walked name by name.
//
// A run as root that writes its database, its report or reads its key
// through a folder another user can write must not be sent elsewhere by a
// symbolic link that user planted, on the last name or on any folder before
// it. So such a path is opened one name at a time, each relative to the
// folder before it, without following links on the way; a link is followed
// only when the running user or root owns it (and every link it leads to).
// The folder that holds the last name comes back open, so everything done
// there afterwards (create, rename, remove) is done relative to it and no
// name is looked up again.
#pragma once

#include <string>

enum class PathRefusal {
    None,
    ForeignLink,  // Link belongs to LinkOwner: neither the running user nor root
    DanglingLink, // the last name is a link (Link) that leads to nothing
    Failed,       // Errno tells why (a folder missing, not a folder, ELOOP...)
};

struct TrustedPath {
    PathRefusal Refusal = PathRefusal::None;
    int Errno = 0;
    int FolderFd = -1;     // the folder of the last name (the caller closes it)
    std::string Folder;    // that folder as text, links followed ("." for the working folder)
    std::string Name;      // the last name: not a link, and perhaps not there
    std::string Link;      // ForeignLink, DanglingLink: the link refused, as a path
    std::string LinkOwner; // ForeignLink: "name (uid n)"
};

// Walks path as above. None: FolderFd is open and Name is the last name.
TrustedPath ResolveTrustedPath(const std::string& path);

// Folder and Name joined: the path the last name has, links followed.
std::string TrustedFullPath(const TrustedPath& path);

// "name (uid n)" of a user.
std::string UserNameOf(unsigned uid);

// Closes the folder of a resolved path (no-op when it has none).
void CloseTrustedPath(TrustedPath& path);
