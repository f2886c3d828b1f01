// Directory search (DosFindFirst, DosFindNext, DosFindClose) and file status
// (FILESTATUS3 / the status part of FILEFINDBUF3).
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ChangeStamp;     // platform/files.h
struct SharedDirectory; // platform/files.h

// OS/2 file attribute bits.
inline constexpr uint32_t FILE_READONLY = 0x01;
inline constexpr uint32_t FILE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ARCHIVED = 0x20;

// Attribute masks of a directory search.
inline constexpr uint32_t FIND_FILES = 0x27;         // files of any attribute, no directories
inline constexpr uint32_t FIND_DIRECTORIES = 0x1010; // real directories only, "." and ".." included
// With FIND_FILES: an entry the directory lists as a regular file comes with
// its name only (StatusPending set), for a reader on another thread to open
// and fill in (OpenPendingEntry); links and entries of unknown kind are
// looked at here as before.
inline constexpr uint32_t FIND_STATUS_LATER = 0x8000;
// With FIND_FILES: a symbolic link (to a file, to a folder, dangling) is
// returned as an entry of its own, never followed: its own status (lstat)
// and its target (IsLink, LinkTarget). An entry of unknown kind is looked
// at without following to tell.
inline constexpr uint32_t FIND_LINKS = 0x4000;

// What a file's find data and status say of it, and what an entry of the
// database records: fdateLastWrite/ftimeLastWrite, the modification time in
// local time packed as OS/2 FDATE/FTIME words (two-second units, rounded
// down; before 1980 packs as 1980-01-01 00:00:00, after 2107 as 2107-12-31
// 23:59:58); cbFile, the size in bytes (64-bit); attrFile, 0x01 when the
// owner has no write permission, 0x02 when the name begins with '.', 0x10
// for a directory, 0x20 for every file, 0x04 never. The words are held in
// 32 bits, as a database records them: what the platform fills in fits in
// 16. Compared as a whole where the whole is meant; the verdicts compare
// their own parts of it.
struct FileStamp {
    uint32_t fdateLastWrite = 0;
    uint32_t ftimeLastWrite = 0;
    uint64_t cbFile = 0;
    uint32_t attrFile = 0;
    bool operator==(const FileStamp&) const = default;
};

// FILESTATUS3: the stamp, and Mode, Uid, Gid: the Linux permission bits with
// set-user-id, set-group-id and sticky (st_mode & 07777), the owner and the
// group; CREATE /S records them.
struct FileStatus3 {
    FileStamp Stamp;
    uint32_t Mode = 0;
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    // DosQueryLinkInfo: the path is a symbolic link, and what it holds.
    bool IsLink = false;
    std::string LinkTarget;
    bool IsRegular = false; // a regular file (links followed, but by DosQueryLinkInfo)
};

// One entry of a directory search (FILEFINDBUF3 at the standard level).
struct FileFindBuf3 {
    std::string achName; // the entry's name exactly as the directory holds it
    FileStamp Stamp;
    uint32_t Mode = 0; // as in FileStatus3
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    uint64_t Device = 0; // which file it is: device and inode numbers
    uint64_t Inode = 0;
    bool StatusPending = false; // FIND_STATUS_LATER: only the name is filled in yet
    // FIND_LINKS: a symbolic link, its status its own (the size that of its
    // target text), and that text as the link holds it.
    bool IsLink = false;
    std::string LinkTarget;
};

// The directory is a native path (the walk carries the real path of each
// directory; see platform/paths.h). The mask uses the design's wildcards
// (MatchesMask, platform/mask.h).
//
// FIND_FILES returns regular files and symbolic links to regular files
// (followed); never directories, FIFOs, sockets, devices or dangling links.
// FIND_DIRECTORIES returns real directories only (not links to them), with
// "." and ".."; its names are read whole and the directory closed at once, so
// a walk that recurses while the search is open costs no file descriptor.
// Entries come in the order the directory lists them.
struct FindSearch; // opaque
using HDIR = FindSearch*;

// 0 with the first entry in found and handle set, or ERROR_NO_MORE_FILES /
// another code when there is none (handle is then still safe to close).
// ERROR_NO_MORE_FILES means the directory was read to its end; any other
// code that it could not be opened or read, with its cause (an errno) in
// *failure when that is given (0 for no failure). The same for every search
// below.
APIRET DosFindFirst(const std::string& nativeDirectory, const std::string& mask,
                    uint32_t attributeMask, HDIR& handle, FileFindBuf3& found,
                    int* failure = nullptr);
APIRET DosFindNext(HDIR handle, FileFindBuf3& found, int* failure = nullptr);

// DosFindFirst in a directory opened by OpenDirectoryForWalk; directoryFd
// stays the caller's (the search reads through a copy of it).
APIRET DosFindFirstIn(int directoryFd, const std::string& mask, uint32_t attributeMask,
                      HDIR& handle, FileFindBuf3& found, int* failure = nullptr);

// The entries of one folder as read once, in the order it lists them, with
// their kinds: a search over it (DosFindFirstInListing) reads the folder no
// more, so a run that meets one folder through many specifications reads it
// once. ReadRc and ReadErrno tell how the reading ended (ERROR_NO_MORE_FILES:
// at the folder's end).
struct FolderListing {
    struct Entry {
        std::string Name;
        unsigned char Kind = 0; // as the folder tells it: file, link, folder, unknown, ...
    };
    std::vector<Entry> Entries;
    APIRET ReadRc = ERROR_NO_MORE_FILES;
    int ReadErrno = 0;
    // The entries by upper-cased name, so that a search for one name (a
    // mask without '*' or '?') goes straight to it. Slots is an open table, a power of two long, of
    // the hash of an upper-cased name and its first entry (+1; 0 is a free slot); NextTwin[i] is
    // the entry after i with the same upper-cased name, in the folder's order (NO_TWIN after the
    // last). A look-up touches a slot and an entry, not the nodes of a map: the walk meets a
    // folder's index again only after the reads of many files have gone through the caches.
    struct Slot {
        uint32_t Hash = 0;
        uint32_t FirstPlusOne = 0;
    };
    static constexpr uint32_t NO_TWIN = 0xffffffffu;
    std::vector<Slot> Slots;
    std::vector<uint32_t> NextTwin;
    // Some two entries differ only in case (so the names a search hands out
    // may too): rare, and where it is false nothing need look for them.
    bool CaseTwins = false;
};

// The first entry of an indexed listing whose name is name once both are
// upper-cased (FolderListing::NO_TWIN for none); the next ones follow
// NextTwin.
uint32_t FirstEntryNamed(const FolderListing& listing, std::string_view name);
// Two steps of asking for what a look-up of name (in any case) in listing
// will touch, ahead of it: hints, which change nothing but how soon it is
// there. The first asks for name's slot in the index and gives what the
// second needs; the second, a while later, asks for the entry in that slot.
uint32_t PrefetchSlotNamed(const FolderListing& listing, std::string_view name);
void PrefetchEntryInSlot(const FolderListing& listing, uint32_t slotHash);

// Reads the folder open as directoryFd whole (through a copy of it), and
// indexes it.
std::shared_ptr<const FolderListing> ReadFolderListing(int directoryFd);

// Which folder is open as directoryFd: false when it cannot be told.
bool FolderIdentity(int directoryFd, uint64_t& device, uint64_t& inode);

// DosFindFirstIn (FIND_FILES, FIND_STATUS_LATER or not) over a listing of
// the folder open as directoryFd: the same
// entries, in the same order, with the same codes at the end, as a search
// that read the folder now would give; the status of an entry that is no
// plain file is taken from directoryFd.
APIRET DosFindFirstInListing(int directoryFd, std::shared_ptr<const FolderListing> listing,
                             const std::string& mask, uint32_t attributeMask, HDIR& handle,
                             FileFindBuf3& found, int* failure = nullptr);
// The same over the folder as the caller keeps it open, shared: no copy of
// its descriptor is made.
APIRET DosFindFirstInListing(std::shared_ptr<SharedDirectory> folder,
                             std::shared_ptr<const FolderListing> listing, const std::string& mask,
                             uint32_t attributeMask, HDIR& handle, FileFindBuf3& found,
                             int* failure = nullptr);

// The real folders of a listing of the folder open as directoryFd, "." and
// ".." included, as a FIND_DIRECTORIES search gives them: NO_ERROR, or the
// code the listing ended with (its cause in *failure) and none.
APIRET FoldersOfListing(int directoryFd, const FolderListing& listing,
                        std::vector<FileFindBuf3>& folders, int* failure = nullptr);

// Opens a directory of a walk: its descriptor, or the errno.
// With parentFd < 0, name is a native path, links followed (the top of a walk
// as the user names it). Otherwise name is an entry of the directory open as
// parentFd, opened relative to it and never through a link (ELOOP, or
// ENOTDIR when it is no directory any more): what the listing saw as a
// directory is what is read, at any depth, however long the path. Closed
// with CloseFile.
SysResult OpenDirectoryForWalk(int parentFd, const std::string& name);
void DosFindClose(HDIR handle); // accepts nullptr

// Opens the entry that the search last returned, relative to the open
// directory (no path is resolved again), by its name as the directory holds
// it. A file descriptor, or the errno (EBADF for a search of directories).
SysResult OpenFoundFile(HDIR handle);

// The entry of a FIND_STATUS_LATER search, opened in the directory open as
// directoryFd: its status filled in from the open file (or, when it cannot
// be opened, from its name) and a descriptor returned, or the errno (with
// isFile true and no descriptor when only the open failed).
// isFile is false when it is no regular file any more (or has gone): the
// search would not have returned it, and nothing is opened. A name that is
// a link now is not opened, nor is its status taken through it. With stamp, the
// opened file's read stamp (files.h) comes from the same status call.
SysResult OpenPendingEntry(int directoryFd, FileFindBuf3& found, bool& isFile,
                           ChangeStamp* stamp = nullptr);

// DosQueryPathInfo at FIL_STANDARD for a native path (stat, links followed).
APIRET DosQueryPathInfo(const std::string& nativePath, FileStatus3& status);
// DosQueryFileInfo at FIL_STANDARD for an open file or folder; name is its
// last name, which the hidden bit is taken from.
APIRET DosQueryFileInfo(int fd, const std::string& name, FileStatus3& status);
// The same without following a link at the end of the path (lstat): a link
// gives its own status, IsLink and its target, as a FIND_LINKS search does.
// A failure's errno in *failure when that is given.
APIRET DosQueryLinkInfo(const std::string& nativePath, FileStatus3& status, int* failure = nullptr);
