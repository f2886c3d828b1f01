// Reading files. Opened read-only for sequential access, without updating the
// access time where the system allows it, and without waiting at the open
// for a writer when the path is a FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"

// The descriptor, or the errno; without follow a link at the path's end is
// not opened (ELOOP).
SysResult OpenFileForReading(const std::string& nativePath, bool follow = true);
// Tells the system that the open file of size bytes will be read once from
// its start (more read-ahead), where it is large enough for that to matter:
// for a file opened before its size was known.
void AdviseSequentialRead(int fd, int64_t size);
// Bytes read (> 0), 0 at the end, or the errno of a failure. Retries EINTR.
SysResult ReadFileBlock(int fd, void* buffer, size_t size);
// The next character of a stream that only the calling thread reads, or EOF
// (std::getc without the stream's lock: taken once a character, it adds up
// over an '@' list of many names while worker threads run).
int NextCharOfOwnStream(std::FILE* stream);
// True when the stream reads a regular file (not a FIFO, a device, a terminal).
bool IsRegularFileStream(std::FILE* stream);
// A file opened as a stream to read from its start; the open waits for a
// FIFO's writer, as any reader's would. The stream, or nullptr and why.
std::FILE* OpenReadStream(const std::string& nativePath, int& openErrno);
// The errno of the read that just failed on stream, 0 when none did: asked
// right after the read that came back short.
int StreamFailure(std::FILE* stream);
// Up to size bytes of the stream, fewer only at its end; or the errno of a
// read that failed.
SysResult ReadStreamBlock(std::FILE* stream, void* buffer, size_t size);
// The size of the file a stream reads, its place kept at the start; 0 when
// it cannot be had.
uint64_t StreamFileSize(std::FILE* stream);
void CloseFile(int fd);

// A directory descriptor shared by the readers of the files in it; closed
// when the last of them lets go.
struct SharedDirectory {
    int Fd = -1;
    SharedDirectory() = default;
    SharedDirectory(const SharedDirectory&) = delete;
    SharedDirectory& operator=(const SharedDirectory&) = delete;
    ~SharedDirectory();
};

// For readers on other threads: the entry name in the directory open as
// directoryFd (a SharedDirectory the walk shares with them).
SysResult OpenFileIn(int directoryFd, const std::string& name, int64_t knownSize);
// Bytes read at offset (> 0), 0 at the end, or the errno of a failure. Retries EINTR.
SysResult ReadFileBlockAt(int fd, void* buffer, size_t size, uint64_t offset);

// What tells whether an open file changed while it was read: its size and
// its modification and change times to the nanosecond (a FileStamp's time
// moves in two-second steps, so a change within them would not show in it).
// Device and Inode say which file it is (those of an open file stay).
struct ChangeStamp {
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const ChangeStamp&) const = default;
};
// The stamp of an open file; a stamp with Size -1 when it cannot be had.
// With regular, also whether it is a regular file (false when no status
// could be had): one status call for both.
ChangeStamp ChangeStampOf(int fd, bool* regular = nullptr);
// The clock the system stamps files with (it moves in ticks of a few
// milliseconds), in nanoseconds: a file whose change time is not before the
// tick a read began in may change again in that tick without its stamp
// showing it.
int64_t FileClockNs();

// The canonical absolute form of an existing native path (symbolic links
// resolved); the path itself when that cannot be had.
std::string CanonicalPath(const std::string& nativePath);

// True for anything that exists at the native path, file or directory.
bool PathExists(const std::string& nativePath);
// Whether the folder a native path lies in is there (links followed).
bool FolderOfPathExists(const std::string& nativePath);

// True when what the native path names (its links followed) is there and
// no regular file: a device, a FIFO, a directory.
bool PathIsThereButNotRegular(const std::string& nativePath);

// A key file (/K): its whole content into key. Refused unless it is a
// regular file of the running user or root that only its owner may read or
// write (no bit of 077, as ssh asks of a private key) and holds at least one
// byte. Its path is walked as a path Tavlo writes to (trusted_paths.h): a
// link on it of another user is not followed. Whatever the result, the bytes
// read are only ever in key, and the caller wipes them. who names the link
// (ForeignLink, DanglingLink) and the owner (ForeignLink, ForeignOwner).
enum class KeyFileRead {
    Read,
    CantOpen,
    NotRegular,
    OpenToOthers,
    Empty,
    ForeignOwner,
    ForeignLink,
    DanglingLink
};
struct KeyFileWho {
    std::string Link;
    std::string Owner;
    int Errno = 0; // CantOpen: why
};
KeyFileRead ReadKeyFile(const std::string& nativePath, std::vector<uint8_t>& key, KeyFileWho& who);
