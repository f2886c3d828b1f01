#include "platform/files.h"

#include "platform/platform_internal.h"
#include "platform/trusted_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform_internal {

// O_NONBLOCK keeps a FIFO that took a file's place from stalling the run at
// open; reads of regular files do not heed it.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

SysFailure FailureOf(SysAction action, const std::string& subject) {
    return SysFailure{action, errno != 0 ? errno : EIO, subject};
}

SysResult ResultOf(int64_t value) {
    if (value >= 0)
        return SysResult{value, 0};
    return SysResult{-1, errno != 0 ? errno : EIO};
}

int OpenForSequentialRead(int directoryFd, const char* name, int64_t knownSize, bool follow) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    int fd = openat(directoryFd, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) // O_NOATIME is for the owner only
        fd = openat(directoryFd, name, flags);
    if (fd >= 0 && knownSize > READ_AHEAD_WINDOW)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

} // namespace platform_internal

void AdviseSequentialRead(int fd, int64_t size) {
    if (size > platform_internal::READ_AHEAD_WINDOW)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SysResult OpenFileForReading(const std::string& nativePath, bool follow) {
    return platform_internal::ResultOf(
        platform_internal::OpenForSequentialRead(AT_FDCWD, nativePath.c_str(), -1, follow));
}

int NextCharOfOwnStream(std::FILE* stream) {
    return getc_unlocked(stream);
}

std::FILE* OpenReadStream(const std::string& nativePath, int& openErrno) {
    std::FILE* stream = std::fopen(nativePath.c_str(), "rb");
    openErrno = stream ? 0 : (errno != 0 ? errno : EIO);
    return stream;
}

int StreamFailure(std::FILE* stream) {
    return std::ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
}

SysResult ReadStreamBlock(std::FILE* stream, void* buffer, size_t size) {
    const size_t got = std::fread(buffer, 1, size, stream);
    if (const int failure = got < size ? StreamFailure(stream) : 0)
        return SysResult{-1, failure};
    return SysResult{static_cast<int64_t>(got), 0};
}

uint64_t StreamFileSize(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(stream);
    std::rewind(stream);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

bool IsRegularFileStream(std::FILE* stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

SysResult ReadFileBlock(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return platform_internal::ResultOf(got);
    }
}

void CloseFile(int fd) {
    if (fd >= 0)
        close(fd);
}

SharedDirectory::~SharedDirectory() {
    CloseFile(Fd);
}

std::string CanonicalPath(const std::string& nativePath) {
    char* resolved = realpath(nativePath.c_str(), nullptr);
    if (!resolved)
        return nativePath;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool FolderOfPathExists(const std::string& nativePath) {
    struct stat st;
    return stat(platform_internal::DirectoryOf(nativePath).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& nativePath) {
    struct stat st;
    return stat(nativePath.c_str(), &st) == 0 || lstat(nativePath.c_str(), &st) == 0;
}

bool PathIsThereButNotRegular(const std::string& nativePath) {
    struct stat st;
    return stat(nativePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

SysResult OpenFileIn(int directoryFd, const std::string& name, int64_t knownSize) {
    return platform_internal::ResultOf(
        platform_internal::OpenForSequentialRead(directoryFd, name.c_str(), knownSize, true));
}

SysResult ReadFileBlockAt(int fd, void* buffer, size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return platform_internal::ResultOf(got);
    }
}

ChangeStamp ChangeStampOf(int fd, bool* regular) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (regular)
            *regular = false;
        return ChangeStamp{};
    }
    if (regular)
        *regular = S_ISREG(st.st_mode);
    return platform_internal::ChangeStampOfStatus(st);
}

ChangeStamp platform_internal::ChangeStampOfStatus(const struct stat& st) {
    ChangeStamp stamp;
    constexpr int64_t NS = 1000000000;
    stamp.Size = static_cast<int64_t>(st.st_size);
    stamp.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec;
    stamp.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec;
    stamp.Device = static_cast<uint64_t>(st.st_dev);
    stamp.Inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

int64_t FileClockNs() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// The key file opened through its trusted path; -1 (who.Errno, or the
// refusal in verdict) when it cannot be.
int OpenKeyFile(const std::string& nativePath, KeyFileRead& verdict, KeyFileWho& who) {
    TrustedPath path = ResolveTrustedPath(nativePath);
    who.Link = path.Link;
    who.Owner = path.LinkOwner;
    verdict = path.Refusal == PathRefusal::ForeignLink    ? KeyFileRead::ForeignLink
              : path.Refusal == PathRefusal::DanglingLink ? KeyFileRead::DanglingLink
                                                          : KeyFileRead::CantOpen;
    if (path.Refusal != PathRefusal::None) {
        who.Errno = path.Errno;
        return -1;
    }
    const int fd =
        openat(path.FolderFd, path.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    who.Errno = fd < 0 ? errno : 0;
    CloseTrustedPath(path);
    return fd;
}

} // namespace

KeyFileRead ReadKeyFile(const std::string& nativePath, std::vector<uint8_t>& key, KeyFileWho& who) {
    key.clear();
    KeyFileRead verdict = KeyFileRead::Read;
    const int fd = OpenKeyFile(nativePath, verdict, who);
    if (fd < 0)
        return verdict;
    verdict = KeyFileRead::Read;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        verdict = KeyFileRead::CantOpen;
        who.Errno = errno;
    } else if (!S_ISREG(st.st_mode))
        verdict = KeyFileRead::NotRegular;
    else if (st.st_uid != geteuid() && st.st_uid != 0) {
        who.Owner = UserNameOf(st.st_uid);
        verdict = KeyFileRead::ForeignOwner;
    } else if ((st.st_mode & 077) != 0)
        verdict = KeyFileRead::OpenToOthers;
    else if (st.st_size <= 0)
        verdict = KeyFileRead::Empty;
    if (verdict == KeyFileRead::Read) {
        // Sized once, so no copy of the key is left behind in a freed block.
        key.resize(static_cast<size_t>(st.st_size));
        size_t filled = 0;
        while (filled < key.size()) {
            const SysResult got = ReadFileBlock(fd, key.data() + filled, key.size() - filled);
            if (got.Value <= 0) {
                verdict = got.Failed() ? KeyFileRead::CantOpen : KeyFileRead::Read;
                who.Errno = got.Errno;
                break;
            }
            filled += static_cast<size_t>(got.Value);
        }
        key.resize(filled); // shrinking keeps the block
        if (verdict == KeyFileRead::Read && key.empty())
            verdict = KeyFileRead::Empty;
    }
    close(fd);
    return verdict;
}
