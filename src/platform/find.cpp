#include "platform/find.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "platform/platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform_internal::FillOwnership;
using platform_internal::FirstUpperNamed;
using platform_internal::IndexUpperNames;
using platform_internal::MaskMatches;
using platform_internal::StampOfStatus;
using platform_internal::UpperNameHash;

// The searches as the system leaves them: a failure's cause in errno. The
// functions of find.h around them hand that cause on as a value.
APIRET FindFirstAt(const std::string& nativeDirectory, const std::string& mask,
                   uint32_t attributeMask, HDIR& handle, FileFindBuf3& found);
APIRET FindFirstInFd(int directoryFd, const std::string& mask, uint32_t attributeMask, HDIR& handle,
                     FileFindBuf3& found);
APIRET FindFirstInListed(int directoryFd, std::shared_ptr<const FolderListing> listing,
                         const std::string& mask, uint32_t attributeMask, HDIR& handle,
                         FileFindBuf3& found);
APIRET FindFirstInListed(std::shared_ptr<SharedDirectory> folder,
                         std::shared_ptr<const FolderListing> listing, const std::string& mask,
                         uint32_t attributeMask, HDIR& handle, FileFindBuf3& found);
APIRET FindNextEntry(HDIR handle, FileFindBuf3& found);
APIRET FoldersOfListed(int directoryFd, const FolderListing& listing,
                       std::vector<FileFindBuf3>& folders);

struct FindSearch {
    DIR* Directory = nullptr; // open while files are handed out, one readdir at a time
    std::string Mask;
    bool MatchesEverything = false;
    std::vector<FileFindBuf3> Directories; // a directory search, read whole at the start
    size_t NextDirectory = 0;
    std::string LastName; // the entry OpenFoundFile opens
    int64_t LastSize = -1;
    bool LastWasLink = false; // listed as a link (or of unknown kind): opened through it
    bool StatusLater = false; // FIND_STATUS_LATER
    bool Links = false;       // FIND_LINKS
    // A search over a listing read before: its entries, the next one, and
    // the search's own copy of the folder's descriptor.
    std::shared_ptr<const FolderListing> Listing;
    size_t NextEntry = 0;
    int ListingFd = -1;
    // Or, in place of the copy, the folder as the caller keeps it open.
    std::shared_ptr<SharedDirectory> SharedFolder;
    // A search for one name in an indexed listing: only its entries, from
    // NextNamed on along the listing's NextTwin.
    bool ByName = false;
    uint32_t NextNamed = FolderListing::NO_TWIN;
};

namespace {

// The "must be a directory" bit of an attribute mask.
constexpr uint32_t MUST_HAVE_DIRECTORY = 0x1000;

bool IsDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

bool MatchesSearch(const FindSearch& search, std::string_view name) {
    return search.MatchesEverything || MaskMatches(search.Mask, name);
}

void FillFound(const struct stat& st, std::string_view name, FileFindBuf3& found) {
    found.achName.assign(name);
    found.StatusPending = false; // a reused entry may still carry the mark of the one before
    found.Device = static_cast<uint64_t>(st.st_dev);
    found.Inode = static_cast<uint64_t>(st.st_ino);
    found.Stamp = StampOfStatus(st, name);
    FillOwnership(st, found.Mode, found.Uid, found.Gid);
    found.IsLink = false;
    found.LinkTarget.clear();
}

// The target of the link name in the folder open as directoryFd, sizeHint
// its status's size (0 on file systems that give none); false when it could
// not be read (it went, or is no link any more).
bool ReadLinkTarget(int directoryFd, const char* name, size_t sizeHint, std::string& target) {
    target.resize(std::max<size_t>(sizeHint, 255) + 1);
    for (;;) {
        const ssize_t got = readlinkat(directoryFd, name, target.data(), target.size());
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) < target.size()) {
            target.resize(static_cast<size_t>(got));
            return true;
        }
        target.resize(target.size() * 2); // cut short: it grew since its status
    }
}

// A link's entry: its own status, with the length of its target as its size.
bool FillLink(int directoryFd, const char* rawName, const struct stat& st, std::string_view name,
              FileFindBuf3& found) {
    std::string target;
    if (!ReadLinkTarget(directoryFd, rawName, static_cast<size_t>(st.st_size), target))
        return false;
    FillFound(st, name, found);
    found.Stamp.cbFile = target.size();
    found.IsLink = true;
    found.LinkTarget = std::move(target);
    return true;
}

// The descriptor of the folder a file search reads; -1 for none.
int SearchFd(const FindSearch& search) {
    if (search.Directory)
        return dirfd(search.Directory);
    return search.SharedFolder ? search.SharedFolder->Fd : search.ListingFd;
}

// The next entry of the folder, from the listing or read now: its name and
// kind; false at the end, with rc (and errno) telling how it ended.
bool NextEntry(FindSearch& search, const char*& name, unsigned char& type, APIRET& rc) {
    if (search.Listing) {
        const FolderListing& listing = *search.Listing;
        if (search.ByName ? search.NextNamed == FolderListing::NO_TWIN
                          : search.NextEntry >= listing.Entries.size()) {
            errno = listing.ReadErrno;
            rc = listing.ReadRc;
            return false;
        }
        size_t index = search.NextEntry++;
        if (search.ByName) {
            index = search.NextNamed;
            search.NextNamed = listing.NextTwin[index];
        }
        const FolderListing::Entry& entry = listing.Entries[index];
        name = entry.Name.c_str();
        type = entry.Kind;
        return true;
    }
    errno = 0;
    const struct dirent* entry = readdir(search.Directory);
    if (!entry) {
        rc = errno != 0 ? ErrnoToApiret(errno) : ERROR_NO_MORE_FILES;
        return false;
    }
    name = entry->d_name;
    type = entry->d_type;
    return true;
}

// The next regular file (or link to one) that matches; d_type spares a stat
// for entries that cannot be files.
APIRET NextFile(FindSearch& search, FileFindBuf3& found) {
    const int directoryFd = SearchFd(search);
    for (;;) {
        const char* rawName = nullptr;
        unsigned char type = 0;
        APIRET rc = NO_ERROR;
        if (!NextEntry(search, rawName, type, rc))
            return rc;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue;
        const std::string_view name(rawName);
        if (!MatchesSearch(search, name))
            continue;
        if (search.StatusLater && type == DT_REG) {
            found = FileFindBuf3{};
            found.achName.assign(name);
            found.StatusPending = true;
            search.LastName.assign(name);
            search.LastSize = -1;
            search.LastWasLink = false;
            return NO_ERROR;
        }
        struct stat st;
        // A search of links looks at the entry itself; a link is no file to open.
        const bool itself = search.Links && type != DT_REG;
        if (fstatat(directoryFd, rawName, &st, itself ? AT_SYMLINK_NOFOLLOW : 0) != 0)
            continue;
        const bool link = itself && S_ISLNK(st.st_mode);
        if (link ? !FillLink(directoryFd, rawName, st, name, found) : !S_ISREG(st.st_mode))
            continue;
        if (!link)
            FillFound(st, name, found);
        search.LastName.assign(name);
        search.LastSize = static_cast<int64_t>(st.st_size);
        search.LastWasLink = type != DT_REG && !itself;
        return NO_ERROR;
    }
}

// Reads every matching real directory, "." and ".." included; links to
// directories are left out so that a walk cannot loop.
APIRET ReadDirectories(FindSearch& search) {
    const int directoryFd = dirfd(search.Directory);
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(search.Directory);
        if (!entry)
            return errno != 0 ? ErrnoToApiret(errno) : NO_ERROR;
        const unsigned char type = entry->d_type;
        if (type != DT_DIR && type != DT_UNKNOWN)
            continue;
        const std::string_view name(entry->d_name);
        if (!MatchesSearch(search, name))
            continue;
        struct stat st;
        if (fstatat(directoryFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        search.Directories.emplace_back();
        FillFound(st, name, search.Directories.back());
    }
}

void CloseSearchDirectory(FindSearch& search) {
    if (search.Directory) {
        closedir(search.Directory);
        search.Directory = nullptr;
    }
    if (search.ListingFd >= 0) {
        close(search.ListingFd);
        search.ListingFd = -1;
    }
}

} // namespace

namespace platform_internal {

FileStamp StampOfStatus(const struct stat& st, std::string_view name) {
    uint16_t fdate = 0;
    uint16_t ftime = 0;
    PackLocalTime(static_cast<int64_t>(st.st_mtim.tv_sec), fdate, ftime);
    FileStamp stamp;
    stamp.fdateLastWrite = fdate;
    stamp.ftimeLastWrite = ftime;
    stamp.cbFile = static_cast<uint64_t>(st.st_size);
    uint32_t attributes = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_READONLY;
    if (!name.empty() && name[0] == '.' && !IsDotOrDotDot(name))
        attributes |= FILE_HIDDEN;
    stamp.attrFile = attributes;
    return stamp;
}

void FillFoundEntry(const struct stat& st, std::string_view name, FileFindBuf3& found) {
    FillFound(st, name, found);
}

void FillOwnership(const struct stat& st, uint32_t& mode, uint32_t& uid, uint32_t& gid) {
    mode = static_cast<uint32_t>(st.st_mode & 07777);
    uid = static_cast<uint32_t>(st.st_uid);
    gid = static_cast<uint32_t>(st.st_gid);
}

} // namespace platform_internal

namespace {

// Starts a search of an open directory stream; the search owns it.
// The first entry of a search just set up: the search becomes the handle,
// or, when there is none, is closed with errno kept.
APIRET FirstEntry(FindSearch* search, HDIR& handle, FileFindBuf3& found) {
    const APIRET rc = FindNextEntry(search, found);
    if (rc != NO_ERROR) {
        const int readErrno = errno;
        DosFindClose(search);
        errno = readErrno;
        return rc;
    }
    handle = search;
    return NO_ERROR;
}

APIRET StartSearch(DIR* directory, const std::string& mask, uint32_t attributeMask, HDIR& handle,
                   FileFindBuf3& found) {
    auto* search = new FindSearch;
    search->Directory = directory;
    search->Mask = mask;
    search->MatchesEverything = mask == "*" || mask == "*.*";
    search->StatusLater = (attributeMask & FIND_STATUS_LATER) != 0;
    search->Links = (attributeMask & FIND_LINKS) != 0;
    if ((attributeMask & MUST_HAVE_DIRECTORY) != 0) {
        const APIRET rc = ReadDirectories(*search);
        const int readErrno = errno;
        CloseSearchDirectory(*search);
        if (rc != NO_ERROR) {
            DosFindClose(search);
            errno = readErrno;
            return rc;
        }
    }
    return FirstEntry(search, handle, found);
}

} // namespace

APIRET FindFirstAt(const std::string& nativeDirectory, const std::string& mask,
                   uint32_t attributeMask, HDIR& handle, FileFindBuf3& found) {
    handle = nullptr;
    DIR* directory = opendir(nativeDirectory.c_str());
    if (!directory)
        return ErrnoToApiret(errno);
    return StartSearch(directory, mask, attributeMask, handle, found);
}

APIRET FindFirstInFd(int directoryFd, const std::string& mask, uint32_t attributeMask, HDIR& handle,
                     FileFindBuf3& found) {
    handle = nullptr;
    const int ownFd = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (ownFd < 0)
        return ErrnoToApiret(errno);
    DIR* directory = fdopendir(ownFd);
    if (!directory) {
        const int openErrno = errno;
        close(ownFd);
        errno = openErrno;
        return ErrnoToApiret(errno);
    }
    rewinddir(directory); // the copy shares its place with every other copy of the descriptor
    return StartSearch(directory, mask, attributeMask, handle, found);
}

SysResult OpenDirectoryForWalk(int parentFd, const std::string& name) {
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (parentFd < 0)
        return platform_internal::ResultOf(open(name.c_str(), FLAGS));
    return platform_internal::ResultOf(openat(parentFd, name.c_str(), FLAGS | O_NOFOLLOW));
}

APIRET FindNextEntry(HDIR handle, FileFindBuf3& found) {
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (handle->Directory || handle->Listing)
        return NextFile(*handle, found);
    if (handle->NextDirectory >= handle->Directories.size()) {
        errno = 0;
        return ERROR_NO_MORE_FILES;
    }
    found = std::move(handle->Directories[handle->NextDirectory++]);
    return NO_ERROR;
}

void DosFindClose(HDIR handle) {
    if (!handle)
        return;
    CloseSearchDirectory(*handle);
    delete handle;
}

SysResult OpenFoundFile(HDIR handle) {
    if (!handle || SearchFd(*handle) < 0 || handle->LastName.empty())
        return SysResult{-1, EBADF};
    return platform_internal::ResultOf(platform_internal::OpenForSequentialRead(
        SearchFd(*handle), handle->LastName.c_str(), handle->LastSize, handle->LastWasLink));
}

namespace {

APIRET QueryStatus(const std::string& nativePath, bool follow, FileStatus3& status) {
    struct stat st;
    if ((follow ? stat(nativePath.c_str(), &st) : lstat(nativePath.c_str(), &st)) != 0)
        return ErrnoToApiret(errno);
    status.IsLink = S_ISLNK(st.st_mode);
    status.IsRegular = S_ISREG(st.st_mode);
    status.LinkTarget.clear();
    if (status.IsLink && !ReadLinkTarget(AT_FDCWD, nativePath.c_str(),
                                         static_cast<size_t>(st.st_size), status.LinkTarget))
        return ErrnoToApiret(errno);
    std::string_view name(nativePath);
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos && name.size() > 1)
        name.remove_prefix(slash + 1);
    status.Stamp = StampOfStatus(st, name);
    if (status.IsLink)
        status.Stamp.cbFile = status.LinkTarget.size();
    FillOwnership(st, status.Mode, status.Uid, status.Gid);
    return NO_ERROR;
}

} // namespace

APIRET DosQueryPathInfo(const std::string& nativePath, FileStatus3& status) {
    return QueryStatus(nativePath, true, status);
}

APIRET DosQueryLinkInfo(const std::string& nativePath, FileStatus3& status, int* failure) {
    const APIRET rc = QueryStatus(nativePath, false, status);
    if (failure)
        *failure = rc == NO_ERROR ? 0 : (errno != 0 ? errno : EIO);
    return rc;
}

APIRET DosQueryFileInfo(int fd, const std::string& name, FileStatus3& status) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return ErrnoToApiret(errno);
    status.Stamp = StampOfStatus(st, name);
    status.IsRegular = S_ISREG(st.st_mode);
    FillOwnership(st, status.Mode, status.Uid, status.Gid);
    return NO_ERROR;
}

namespace {

// The name of a listing's entry i, as its index reads it.
auto NameAtOf(const FolderListing& listing) {
    return [&listing](size_t i) -> std::string_view { return listing.Entries[i].Name; };
}

// Builds the index of a listing: the entries of one upper-cased name
// chained in the folder's order.
void IndexListing(FolderListing& listing) {
    listing.CaseTwins =
        IndexUpperNames(listing.Entries.size(), NameAtOf(listing), listing.Slots, listing.NextTwin);
}

} // namespace

uint32_t platform_internal::UpperNameHash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(UpperAscii(c));
        hash *= 16777619u;
    }
    return hash;
}

bool platform_internal::SameUpperName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

std::shared_ptr<const FolderListing> ReadFolderListing(int directoryFd) {
    auto listing = std::make_shared<FolderListing>();
    const int ownFd = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    DIR* directory = ownFd >= 0 ? fdopendir(ownFd) : nullptr;
    if (!directory) {
        listing->ReadErrno = errno;
        listing->ReadRc = ErrnoToApiret(errno);
        if (ownFd >= 0)
            close(ownFd);
        return listing;
    }
    rewinddir(directory); // the copy shares its place with every other copy of the descriptor
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(directory);
        if (!entry) {
            listing->ReadErrno = errno;
            listing->ReadRc = errno != 0 ? ErrnoToApiret(errno) : ERROR_NO_MORE_FILES;
            break;
        }
        listing->Entries.push_back(FolderListing::Entry{entry->d_name, entry->d_type});
    }
    closedir(directory);
    IndexListing(*listing);
    return listing;
}

uint32_t PrefetchSlotNamed(const FolderListing& listing, std::string_view name) {
    const uint32_t hash = UpperNameHash(name);
    if (!listing.Slots.empty())
        __builtin_prefetch(&listing.Slots[hash & (listing.Slots.size() - 1)]);
    return hash;
}

void PrefetchEntryInSlot(const FolderListing& listing, uint32_t slotHash) {
    if (listing.Slots.empty())
        return;
    const FolderListing::Slot& slot = listing.Slots[slotHash & (listing.Slots.size() - 1)];
    if (slot.FirstPlusOne != 0 && slot.FirstPlusOne <= listing.Entries.size())
        __builtin_prefetch(&listing.Entries[slot.FirstPlusOne - 1]);
}

uint32_t FirstEntryNamed(const FolderListing& listing, std::string_view name) {
    return FirstUpperNamed(listing.Slots, NameAtOf(listing), name);
}

APIRET FoldersOfListed(int directoryFd, const FolderListing& listing,
                       std::vector<FileFindBuf3>& folders) {
    folders.clear();
    if (listing.ReadRc != ERROR_NO_MORE_FILES) {
        errno = listing.ReadErrno;
        return listing.ReadRc;
    }
    for (const FolderListing::Entry& entry : listing.Entries) {
        if (entry.Kind != DT_DIR && entry.Kind != DT_UNKNOWN)
            continue;
        struct stat st;
        if (fstatat(directoryFd, entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        folders.emplace_back();
        FillFound(st, entry.Name, folders.back());
    }
    return NO_ERROR;
}

bool FolderIdentity(int directoryFd, uint64_t& device, uint64_t& inode) {
    struct stat st;
    if (fstat(directoryFd, &st) != 0)
        return false;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

namespace {

APIRET FindFirstInListing(FindSearch* search, std::shared_ptr<const FolderListing> listing,
                          const std::string& mask, uint32_t attributeMask, HDIR& handle,
                          FileFindBuf3& found) {
    search->Listing = std::move(listing);
    if (!search->Listing->Slots.empty() && mask.find_first_of("*?") == std::string::npos) {
        // Without a wildcard a mask matches the names equal to it in upper case.
        search->ByName = true;
        search->NextNamed = FirstEntryNamed(*search->Listing, mask);
    }
    search->Mask = mask;
    search->MatchesEverything = mask == "*" || mask == "*.*";
    search->StatusLater = (attributeMask & FIND_STATUS_LATER) != 0;
    search->Links = (attributeMask & FIND_LINKS) != 0;
    return FirstEntry(search, handle, found);
}

} // namespace

APIRET FindFirstInListed(int directoryFd, std::shared_ptr<const FolderListing> listing,
                         const std::string& mask, uint32_t attributeMask, HDIR& handle,
                         FileFindBuf3& found) {
    handle = nullptr;
    auto* search = new FindSearch;
    search->ListingFd = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    return FindFirstInListing(search, std::move(listing), mask, attributeMask, handle, found);
}

APIRET FindFirstInListed(std::shared_ptr<SharedDirectory> folder,
                         std::shared_ptr<const FolderListing> listing, const std::string& mask,
                         uint32_t attributeMask, HDIR& handle, FileFindBuf3& found) {
    handle = nullptr;
    auto* search = new FindSearch;
    search->SharedFolder = std::move(folder);
    return FindFirstInListing(search, std::move(listing), mask, attributeMask, handle, found);
}

SysResult OpenPendingEntry(int directoryFd, FileFindBuf3& found, bool& isFile, ChangeStamp* stamp) {
    isFile = false;
    const std::string name = found.achName;
    struct stat st;
    const SysResult opened = platform_internal::ResultOf(
        platform_internal::OpenForSequentialRead(directoryFd, name.c_str(), 0, false));
    const int fd = opened.Fd();
    // An open refused for a link (ELOOP) leaves the link's own status: what
    // it points to is neither read nor looked at.
    if (fd >= 0 ? fstat(fd, &st) != 0
                : fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const SysResult failed = platform_internal::ResultOf(-1);
        if (fd >= 0)
            close(fd);
        return failed;
    }
    if (!S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return SysResult{-1, EINVAL};
    }
    isFile = true;
    if (fd >= 0 && st.st_size > platform_internal::READ_AHEAD_WINDOW)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FillFound(st, name, found);
    found.StatusPending = false;
    if (stamp && fd >= 0)
        *stamp = platform_internal::ChangeStampOfStatus(st);
    return opened;
}

namespace {

// The cause of a failed search for failure: 0 when rc is no failure (an
// entry, or the folder read to its end).
APIRET Handed(APIRET rc, int* failure) {
    if (failure)
        *failure = rc == NO_ERROR || rc == ERROR_NO_MORE_FILES ? 0 : (errno != 0 ? errno : EIO);
    return rc;
}

} // namespace

APIRET DosFindFirst(const std::string& nativeDirectory, const std::string& mask,
                    uint32_t attributeMask, HDIR& handle, FileFindBuf3& found, int* failure) {
    return Handed(FindFirstAt(nativeDirectory, mask, attributeMask, handle, found), failure);
}

APIRET DosFindFirstIn(int directoryFd, const std::string& mask, uint32_t attributeMask,
                      HDIR& handle, FileFindBuf3& found, int* failure) {
    return Handed(FindFirstInFd(directoryFd, mask, attributeMask, handle, found), failure);
}

APIRET DosFindFirstInListing(int directoryFd, std::shared_ptr<const FolderListing> listing,
                             const std::string& mask, uint32_t attributeMask, HDIR& handle,
                             FileFindBuf3& found, int* failure) {
    return Handed(
        FindFirstInListed(directoryFd, std::move(listing), mask, attributeMask, handle, found),
        failure);
}

APIRET DosFindFirstInListing(std::shared_ptr<SharedDirectory> folder,
                             std::shared_ptr<const FolderListing> listing, const std::string& mask,
                             uint32_t attributeMask, HDIR& handle, FileFindBuf3& found,
                             int* failure) {
    return Handed(FindFirstInListed(std::move(folder), std::move(listing), mask, attributeMask,
                                    handle, found),
                  failure);
}

APIRET DosFindNext(HDIR handle, FileFindBuf3& found, int* failure) {
    return Handed(FindNextEntry(handle, found), failure);
}

APIRET FoldersOfListing(int directoryFd, const FolderListing& listing,
                        std::vector<FileFindBuf3>& folders, int* failure) {
    return Handed(FoldersOfListed(directoryFd, listing, folders), failure);
}
