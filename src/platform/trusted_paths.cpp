// Paths walked name by name, links followed only when the running user or
// root owns them; see trusted_paths.h.
#include "platform/trusted_paths.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int MOST_LINK_HOPS = 40;

std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder == ".")
        return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool TrustedOwner(uid_t uid) {
    return uid == geteuid() || uid == 0;
}

int OpenStart(bool fromRoot) {
    return open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The folder part of path opened in one call where no link lies on it
// (openat2 refuses every link); -1 when there is one or the kernel has no
// openat2, and the walk then goes name by name.
int OpenFolderWithoutLinks(const std::string& folder) {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)folder;
    return -1;
#endif
}

// The target of the link open as fd; false with errno.
bool LinkTarget(int fd, const struct stat& st, std::string& target) {
    target.assign(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t length = readlinkat(fd, "", target.data(), target.size());
    if (length < 0)
        return false;
    if (static_cast<size_t>(length) >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.resize(static_cast<size_t>(length));
    return true;
}

struct Walk {
    TrustedPath Out;
    std::deque<std::string> Todo;
    int Hops = 0;
    bool LastFromLink = false; // the last name came from a link's target
};

TrustedPath Refused(Walk& walk, PathRefusal refusal, int error) {
    CloseTrustedPath(walk.Out);
    walk.Out.Refusal = refusal;
    walk.Out.Errno = error;
    return std::move(walk.Out);
}

// The link open as fd in place of its name: its owner checked, its target's
// names put in front of those still to walk. False after the refusal.
bool FollowLink(Walk& walk, int fd, const struct stat& st, const std::string& name, bool last) {
    walk.Out.Link = Joined(walk.Out.Folder, name);
    if (!TrustedOwner(st.st_uid)) {
        walk.Out.LinkOwner = UserNameOf(st.st_uid);
        walk.Out.Refusal = PathRefusal::ForeignLink;
        return false;
    }
    std::string target;
    if (++walk.Hops > MOST_LINK_HOPS || !LinkTarget(fd, st, target)) {
        walk.Out.Errno = walk.Hops > MOST_LINK_HOPS ? ELOOP : errno;
        walk.Out.Refusal = PathRefusal::Failed;
        return false;
    }
    walk.LastFromLink = walk.LastFromLink || last;
    std::deque<std::string> names = NamesOf(target);
    walk.Todo.insert(walk.Todo.begin(), names.begin(), names.end());
    if (!target.empty() && target[0] == '/') {
        close(walk.Out.FolderFd);
        walk.Out.FolderFd = OpenStart(true);
        walk.Out.Folder = "/";
        if (walk.Out.FolderFd < 0) {
            walk.Out.Errno = errno;
            walk.Out.Refusal = PathRefusal::Failed;
            return false;
        }
    }
    return true;
}

// One name of the walk; false once the walk has ended (Out says how).
bool Step(Walk& walk) {
    const std::string name = walk.Todo.front();
    walk.Todo.pop_front();
    const bool last = walk.Todo.empty();
    if (name == "." && !last)
        return true;
    const int fd = openat(walk.Out.FolderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && last) {
            walk.Out.Name = name;
            if (walk.LastFromLink)
                walk.Out.Refusal = PathRefusal::DanglingLink;
            return false;
        }
        walk.Out.Errno = errno;
        walk.Out.Refusal = PathRefusal::Failed;
        return false;
    }
    struct stat st;
    bool goOn = true;
    if (fstat(fd, &st) != 0) {
        walk.Out.Errno = errno;
        walk.Out.Refusal = PathRefusal::Failed;
        goOn = false;
    } else if (S_ISLNK(st.st_mode)) {
        goOn = FollowLink(walk, fd, st, name, last);
    } else if (last) {
        walk.Out.Name = name;
        goOn = false;
    } else if (!S_ISDIR(st.st_mode)) {
        walk.Out.Errno = ENOTDIR;
        walk.Out.Refusal = PathRefusal::Failed;
        goOn = false;
    } else {
        close(walk.Out.FolderFd);
        walk.Out.FolderFd = fd;
        walk.Out.Folder = Joined(walk.Out.Folder, name);
        return true;
    }
    close(fd);
    return goOn;
}

} // namespace

std::string UserNameOf(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    std::string name;
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
        name = std::string(found->pw_name) + " ";
    return name + "(uid " + std::to_string(uid) + ")";
}

TrustedPath ResolveTrustedPath(const std::string& path) {
    Walk walk;
    walk.Todo = NamesOf(path);
    const bool fromRoot = !path.empty() && path[0] == '/';
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && path.back() != '/') {
        const std::string folder = path.substr(0, slash);
        walk.Out.FolderFd = OpenFolderWithoutLinks(folder);
        if (walk.Out.FolderFd >= 0) {
            walk.Out.Folder = folder;
            walk.Todo = {path.substr(slash + 1)};
        }
    }
    if (walk.Out.FolderFd < 0) {
        walk.Out.FolderFd = OpenStart(fromRoot);
        walk.Out.Folder = fromRoot ? "/" : ".";
    }
    if (walk.Out.FolderFd < 0)
        return Refused(walk, PathRefusal::Failed, errno);
    while (!walk.Todo.empty() && Step(walk)) {
    }
    if (walk.Out.Refusal != PathRefusal::None)
        return Refused(walk, walk.Out.Refusal, walk.Out.Errno);
    if (walk.Out.Name.empty() || walk.Out.Name == "." || walk.Out.Name == "..")
        return Refused(walk, PathRefusal::Failed, EISDIR); // the path names a folder
    return std::move(walk.Out);
}

std::string TrustedFullPath(const TrustedPath& path) {
    return Joined(path.Folder, path.Name);
}

void CloseTrustedPath(TrustedPath& path) {
    if (path.FolderFd >= 0)
        close(path.FolderFd);
    path.FolderFd = -1;
}
