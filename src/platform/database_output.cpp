// Writing a database: a temporary file renamed over the name, or an append
// that can be truncated back; see database_output.h.
#include "platform/database_output.h"

#include "platform/files.h"
#include "platform/platform_internal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform_internal::BlockInterrupts;
using platform_internal::SetInterruptUndo;

namespace {

constexpr size_t TEMP_LETTERS = 6;
constexpr size_t NAME_MAX_BYTES = 255;
constexpr int CREATE_ATTEMPTS = 100;

// Holds the temporary path the interrupt handler reads; it must not move
// while registered.
std::string& RegisteredTempPath() {
    static std::string path;
    return path;
}

bool IsTempLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six letters that differ from call to call and from process to process.
std::string TempLetters(unsigned attempt) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32) ^ (attempt * 0x9E3779B97F4A7C15ull);
    std::string letters;
    for (size_t i = 0; i < TEMP_LETTERS; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        letters += LETTERS[(seed >> 33) % 36];
    }
    return letters;
}

// The temporary file beside FinalPath, with the mode a new file gets, or the
// old file's mode and owner.
bool CreateTemp(DatabaseOutput& output, const struct stat* old) {
    std::string base = BaseNameOf(output.FinalPath);
    const size_t room =
        NAME_MAX_BYTES - 1 - std::char_traits<char>::length(TEMP_FILE_MARK) - TEMP_LETTERS;
    if (base.size() > room)
        base.resize(room);
    const std::string stem =
        DirectoryOf(output.FinalPath) + "/." + base + std::string(TEMP_FILE_MARK);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string& path = RegisteredTempPath();
        BlockInterrupts(true);
        SetInterruptUndo(nullptr, -1, 0);
        path = stem + TempLetters(attempt);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int openErrno = errno;
        if (fd >= 0)
            SetInterruptUndo(path.c_str(), -1, 0);
        BlockInterrupts(false);
        if (fd < 0 && openErrno == EEXIST)
            continue;
        if (fd < 0) {
            errno = openErrno;
            return false;
        }
        output.Fd = fd;
        output.TempPath = path;
        if (old) {
            (void)fchmod(fd, old->st_mode & 07777);
            if (fchown(fd, old->st_uid, old->st_gid) != 0) {
                // Another user's database: the owner stays this user's.
            }
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

void NoteIdentity(DatabaseOutput& output) {
    struct stat st;
    if (fstat(output.Fd, &st) == 0) {
        output.Device = static_cast<uint64_t>(st.st_dev);
        output.Inode = static_cast<uint64_t>(st.st_ino);
    }
}

bool OpenAppend(const std::string& nativePath, DatabaseOutput& output) {
    struct stat st;
    const bool existed = stat(nativePath.c_str(), &st) == 0;
    BlockInterrupts(true);
    const int fd = open(nativePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    const int openErrno = errno;
    struct stat opened;
    if (fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        output.OldLength = static_cast<int64_t>(opened.st_size);
        output.Created = !existed;
        if (output.Created) {
            // Made by this run: an interrupt removes it again.
            RegisteredTempPath() = nativePath;
            SetInterruptUndo(RegisteredTempPath().c_str(), -1, 0);
        } else {
            SetInterruptUndo(nullptr, fd, output.OldLength);
        }
    }
    BlockInterrupts(false);
    if (fd < 0) {
        errno = openErrno;
        return false;
    }
    output.Fd = fd;
    output.FinalPath = nativePath;
    return true;
}

void Forget() {
    BlockInterrupts(true);
    SetInterruptUndo(nullptr, -1, 0);
    BlockInterrupts(false);
}

// Makes the rename itself survive a crash.
void SyncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

} // namespace

bool IsDatabaseTempName(const std::string& name) {
    const size_t markLength = std::char_traits<char>::length(TEMP_FILE_MARK);
    if (name.size() < 2 + markLength + TEMP_LETTERS || name[0] != '.')
        return false;
    const size_t mark = name.size() - TEMP_LETTERS - markLength;
    if (name.compare(mark, markLength, TEMP_FILE_MARK) != 0)
        return false;
    for (size_t i = name.size() - TEMP_LETTERS; i < name.size(); ++i)
        if (!IsTempLetter(name[i]))
            return false;
    return true;
}

bool OpenDatabaseOutput(const std::string& nativePath, bool append, DatabaseOutput& output) {
    output = DatabaseOutput{};
    output.Append = append;
    bool opened = false;
    if (append) {
        opened = OpenAppend(nativePath, output);
    } else {
        struct stat st;
        const bool exists = stat(nativePath.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or FIFO holds no database to keep: written as it is.
            output.FinalPath = nativePath;
            output.Fd = open(nativePath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            opened = output.Fd >= 0;
        } else {
            output.FinalPath = exists ? CanonicalPath(nativePath) : nativePath;
            output.Existed = exists;
            output.OldDevice = exists ? static_cast<uint64_t>(st.st_dev) : 0;
            output.OldInode = exists ? static_cast<uint64_t>(st.st_ino) : 0;
            opened = CreateTemp(output, exists ? &st : nullptr);
        }
    }
    if (opened)
        NoteIdentity(output);
    return opened;
}

bool WriteDatabaseOutput(DatabaseOutput& output, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t done = write(output.Fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return false;
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool CommitDatabaseOutput(DatabaseOutput& output) {
    struct stat st;
    const bool regular = fstat(output.Fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && fsync(output.Fd) != 0) {
        const int syncErrno = errno;
        AbandonDatabaseOutput(output);
        errno = syncErrno;
        return false;
    }
    // The close, the rename and forgetting the undo are one step to an
    // interrupt: before it the database is as it was, after it whole. An
    // append that made its file is never removed once it is closed.
    BlockInterrupts(true);
    const int fd = output.Fd;
    output.Fd = -1;
    int failure = 0;
    if (close(fd) != 0 && errno != EINTR) {
        failure = errno;
        output.Fd = -2; // closed: the abandon only undoes
    } else if (!output.TempPath.empty() &&
               rename(output.TempPath.c_str(), output.FinalPath.c_str()) != 0) {
        failure = errno;
    } else {
        SetInterruptUndo(nullptr, -1, 0);
    }
    BlockInterrupts(false);
    if (failure != 0) {
        AbandonDatabaseOutput(output);
        errno = failure;
        return false;
    }
    if (!output.TempPath.empty())
        SyncDirectory(DirectoryOf(output.FinalPath));
    return true;
}

void AbandonDatabaseOutput(DatabaseOutput& output) {
    if (!output.TempPath.empty()) {
        unlink(output.TempPath.c_str());
    } else if (output.Append && output.Created) {
        unlink(output.FinalPath.c_str());
    } else if (output.Append && output.Fd >= 0) {
        (void)ftruncate(output.Fd, static_cast<off_t>(output.OldLength));
    } else if (output.Append) {
        (void)truncate(output.FinalPath.c_str(), static_cast<off_t>(output.OldLength));
    }
    Forget();
    if (output.Fd >= 0)
        close(output.Fd);
    output.Fd = -1;
}
