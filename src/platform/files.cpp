#include "platform/files.h"

#include "platform/platform_internal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform_internal {

// O_NONBLOCK keeps a FIFO that took a file's place from stalling the run at
// open; reads of regular files do not heed it.
int OpenForSequentialRead(int directoryFd, const char* name, int64_t knownSize, bool follow) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    int fd = openat(directoryFd, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) // O_NOATIME is for the owner only
        fd = openat(directoryFd, name, flags);
    if (fd >= 0 && (knownSize < 0 || knownSize > READ_AHEAD_WINDOW))
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

} // namespace platform_internal

int OpenFileForReading(const std::string& nativePath) {
    return platform_internal::OpenForSequentialRead(AT_FDCWD, nativePath.c_str(), -1, true);
}

bool IsRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t ReadFileBlock(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<int64_t>(got);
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

bool PathExists(const std::string& nativePath) {
    struct stat st;
    return stat(nativePath.c_str(), &st) == 0 || lstat(nativePath.c_str(), &st) == 0;
}

int OpenFileIn(int directoryFd, const std::string& name, int64_t knownSize) {
    return platform_internal::OpenForSequentialRead(directoryFd, name.c_str(), knownSize, true);
}

int64_t ReadFileBlockAt(int fd, void* buffer, size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return static_cast<int64_t>(got);
    }
}

FileStamp StampOfFile(int fd) {
    struct stat st;
    FileStamp stamp;
    if (fstat(fd, &st) != 0)
        return stamp;
    constexpr int64_t NS = 1000000000;
    stamp.Size = static_cast<int64_t>(st.st_size);
    stamp.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec;
    stamp.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec;
    return stamp;
}

int64_t FileClockNs() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t RegularFileSize(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}
