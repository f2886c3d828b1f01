// Writing a database: the writers' lock, a temporary file renamed over the
// name, the old file's mode, owner and extended attributes kept; see
// database_output.h.
#include "platform/database_output.h"

#include "platform/files.h"
#include "platform/platform_internal.h"
#include "platform/trusted_paths.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using platform_internal::BlockInterrupts;
using platform_internal::DirectoryOf;
using platform_internal::FailureOf;
using platform_internal::SetInterruptUndo;

namespace {

constexpr size_t TEMP_LETTERS = 6;
constexpr size_t NAME_MAX_BYTES = 255;
constexpr int CREATE_ATTEMPTS = 100;
constexpr size_t COPY_BLOCK = 1 << 20;

// Holds the temporary file's name the interrupt handler reads; it must not
// move while registered.
std::string& RegisteredTempName() {
    static std::string name;
    return name;
}

bool IsTempLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>" cut so that the longest mark after it still fits a name.
std::string StemOf(const std::string& finalPath) {
    std::string base = BaseNameOf(finalPath);
    const size_t room =
        NAME_MAX_BYTES - 1 - std::char_traits<char>::length(TEMP_FILE_MARK) - TEMP_LETTERS;
    if (base.size() > room)
        base.resize(room);
    return "." + base;
}

// A name in the database's folder as a path, for messages and reads.
std::string InFolder(const DatabaseOutput& output, const std::string& name) {
    if (output.FinalPath.find('/') == std::string::npos)
        return name;
    return DirectoryOf(output.FinalPath) + "/" + name;
}

// The test build's fault hook: TAVLO_TEST_FAULT=N makes the N-th step of
// writing a database (a write, fsync, close, rename or read of the old file)
// fail with EIO, so the tests can show that every step fails safely.
bool InjectedFault() {
#ifdef TAVLO_FAULT_HOOK
    static const long failAt = [] {
        const char* value = std::getenv("TAVLO_TEST_FAULT");
        return value ? std::atol(value) : 0L;
    }();
    static long steps = 0;
    if (failAt > 0 && ++steps == failAt) {
        errno = EIO;
        return true;
    }
#endif
    return false;
}

// The test build's pause: TAVLO_TEST_PAUSE=<point> (locked: the lock is
// taken and the old database not yet opened; read: its bytes are read and
// not yet checked; commit: the new one is about to be put at its name)
// makes the file TAVLO_TEST_PAUSE_FILE and waits
// while it is there, so a test can change the disk at that moment.
void PauseForTest(const char* point) {
#ifdef TAVLO_FAULT_HOOK
    const char* at = std::getenv("TAVLO_TEST_PAUSE");
    const char* file = std::getenv("TAVLO_TEST_PAUSE_FILE");
    if (!at || !file || std::string(at) != point)
        return;
    const int fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    struct stat st;
    for (int wait = 0; wait < 6000 && stat(file, &st) == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
#else
    (void)point;
#endif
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

// The path walked name by name: FinalPath, Name and the open folder, or
// the refusal of a link on the way.
DatabaseOpen ResolveOutputPath(const std::string& nativePath, DatabaseOutput& output) {
    TrustedPath path = ResolveTrustedPath(nativePath);
    output.Link = path.Link;
    switch (path.Refusal) {
    case PathRefusal::None:
        break;
    case PathRefusal::ForeignLink:
        output.LinkOwner = path.LinkOwner;
        return DatabaseOpen::ForeignLink;
    case PathRefusal::DanglingLink:
        return DatabaseOpen::DanglingLink;
    case PathRefusal::Failed:
        errno = path.Errno;
        return DatabaseOpen::Failed;
    }
    output.FolderFd = path.FolderFd;
    output.Name = path.Name;
    output.FinalPath = TrustedFullPath(path);
    return DatabaseOpen::Opened;
}

// Holds the lock file's name the interrupt handler reads; it must not move
// while registered.
std::string& RegisteredLockName() {
    static std::string name;
    return name;
}

// What is at the lock's name when no writer may take it: another user's
// file (they could hold it locked for ever, or have made it to keep every
// writer away), a link, a FIFO, a folder. Empty when it may be taken.
std::string LockRefusal(int folderFd, const std::string& lockName, int fd) {
    struct stat st;
    if (fd >= 0 ? fstat(fd, &st) != 0
                : fstatat(folderFd, lockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "";
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link of " + UserNameOf(st.st_uid);
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "belongs to " + UserNameOf(st.st_uid) + ", not to this user";
    return "";
}

// The lock file opened, made when it is not there; -1 with errno.
int OpenLockFile(int folderFd, const std::string& lockName) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const int fd = openat(folderFd, lockName.c_str(), flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = openat(folderFd, lockName.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (made >= 0 || errno != EEXIST)
            return made;
    }
    errno = EAGAIN;
    return -1;
}

// The writers' lock: flock on a file beside the database, so every writer
// of this database locks the same file whatever was renamed over the
// database, and the lock ends with the process however it ends. The holder
// removes the file when it is done; a lock taken on a file that was removed
// (or replaced) meanwhile is no lock, and is taken again on the file now
// at the name.
DatabaseOpen TakeWritersLock(DatabaseOutput& output) {
    output.LockName = StemOf(output.FinalPath) + LOCK_FILE_MARK;
    const std::string& lockName = output.LockName;
    // From the file's making to its registration for the interrupt handler,
    // interrupts wait: one that came between would leave the file behind.
    BlockInterrupts(true);
    const auto done = [](DatabaseOpen result) {
        const int keptErrno = errno;
        BlockInterrupts(false);
        errno = keptErrno;
        return result;
    };
    const auto refused = [&](int fd) {
        output.LockWhy = LockRefusal(output.FolderFd, lockName, fd);
        if (fd >= 0)
            close(fd);
        output.Link = InFolder(output, lockName);
        return !output.LockWhy.empty();
    };
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const int fd = OpenLockFile(output.FolderFd, lockName);
        if (fd < 0)
            return done(refused(-1) ? DatabaseOpen::LockRefused : DatabaseOpen::Failed);
        if (!LockRefusal(output.FolderFd, lockName, fd).empty()) {
            refused(fd);
            return done(DatabaseOpen::LockRefused);
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockErrno = errno;
            close(fd);
            errno = lockErrno;
            return done(lockErrno == EWOULDBLOCK ? DatabaseOpen::Busy : DatabaseOpen::Failed);
        }
        struct stat held, named;
        if (fstat(fd, &held) != 0 ||
            fstatat(output.FolderFd, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            close(fd);
            continue;
        }
        RegisteredLockName() = lockName;
        platform_internal::SetInterruptLock(output.FolderFd, RegisteredLockName().c_str());
        output.LockFd = fd;
        return done(DatabaseOpen::Opened);
    }
    errno = EAGAIN;
    return done(DatabaseOpen::Failed);
}

// Removes the lock file, then lets the lock go: the next writer makes a new one.
void ReleaseWritersLock(DatabaseOutput& output) {
    if (output.LockFd < 0)
        return;
    BlockInterrupts(true);
    unlinkat(output.FolderFd, RegisteredLockName().c_str(), 0);
    platform_internal::SetInterruptLock(-1, nullptr);
    BlockInterrupts(false);
    close(output.LockFd);
    output.LockFd = -1;
}

// The old file's extended attributes (its ACL among them) on the new one,
// after its mode: setting an ACL sets the mode's group bits too. What the
// new file cannot take (a security label this user may not set) is left.
void CopyAttributes(int from, int to) {
    std::string names(4096, '\0');
    ssize_t size = flistxattr(from, names.data(), names.size());
    if (size < 0 && errno == ERANGE) {
        size = flistxattr(from, nullptr, 0);
        if (size > 0) {
            names.assign(static_cast<size_t>(size), '\0');
            size = flistxattr(from, names.data(), names.size());
        }
    }
    if (size <= 0)
        return;
    names.resize(static_cast<size_t>(size));
    std::string value;
    for (size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::char_traits<char>::length(name) + 1;
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        value.assign(static_cast<size_t>(length), '\0');
        const ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got >= 0)
            (void)fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0);
    }
}

// The temporary file beside the database: private (0600) for a new
// database, whose lines tell what a tree holds and who owns it; or with the
// old file's mode, owner and attributes.
bool CreateTemp(DatabaseOutput& output, const struct stat* old, int oldFd) {
    const std::string stem = StemOf(output.FinalPath) + TEMP_FILE_MARK;
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string& name = RegisteredTempName();
        BlockInterrupts(true);
        SetInterruptUndo(-1, nullptr);
        name = stem + TempLetters(attempt);
        const int fd = openat(output.FolderFd, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int openErrno = errno;
        if (fd >= 0)
            SetInterruptUndo(output.FolderFd, name.c_str());
        BlockInterrupts(false);
        if (fd < 0 && openErrno == EEXIST)
            continue;
        if (fd < 0) {
            errno = openErrno;
            return false;
        }
        output.Fd = fd;
        output.TempName = name;
        output.TempPath = InFolder(output, name);
        if (old) {
            if (fchown(fd, old->st_uid, old->st_gid) != 0) {
                // Another user's database: the owner stays this user's.
            }
            (void)fchmod(fd, old->st_mode & 07777);
            if (oldFd >= 0)
                CopyAttributes(oldFd, fd);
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
    if (fstat(output.FolderFd, &st) == 0) {
        output.FolderDevice = static_cast<uint64_t>(st.st_dev);
        output.FolderInode = static_cast<uint64_t>(st.st_ino);
    }
}

// Reads the old database to its end, handing each block read to take;
// false with errno when a read (or take) fails.
template <typename Take> bool ReadOld(int oldFd, const Take& take) {
    std::unique_ptr<char[]> buffer(new char[COPY_BLOCK]);
    for (;;) {
        if (InjectedFault())
            return false;
        const ssize_t got = read(oldFd, buffer.get(), COPY_BLOCK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!take(buffer.get(), static_cast<size_t>(got)))
            return false;
    }
}

// The old database read whole through the descriptor opened under the lock.
bool ReadOldBytes(DatabaseOutput& output, int oldFd) {
    return ReadOld(oldFd, [&output](const char* bytes, size_t size) {
        output.OldBytes.append(bytes, size);
        return true;
    });
}

// An append: the old bytes go first into the temporary file, so the
// database is replaced whole like any other. When they were read whole,
// those very bytes go.
// False with errno, as the open's other steps.
bool CopyOldBytes(DatabaseOutput& output, int oldFd, bool readOld) {
    const auto write = [&output](const char* bytes, size_t size) {
        const SysFailure failed = WriteDatabaseOutput(output, bytes, size);
        if (failed)
            errno = failed.Errno;
        return !failed;
    };
    if (readOld)
        return write(output.OldBytes.data(), output.OldBytes.size());
    return ReadOld(oldFd, write);
}

// A name that is there and is no regular file (a device, a FIFO) holds no
// database to keep: written as it is, without a lock or a temporary file.
DatabaseOpen OpenAsItIs(DatabaseOutput& output, DatabaseMode mode) {
    const int flags =
        O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (mode == DatabaseMode::Append ? O_APPEND : O_TRUNC);
    output.Fd = openat(output.FolderFd, output.Name.c_str(), flags);
    return output.Fd >= 0 ? DatabaseOpen::Opened : DatabaseOpen::Failed;
}

// Only a holder of the lock makes temporary files of the database, so the
// ones there now were left by runs killed outright: this user's go.
void RemoveLeftovers(const DatabaseOutput& output) {
    const int listed = openat(output.FolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!directory) {
        if (listed >= 0)
            close(listed);
        return;
    }
    const std::string prefix = StemOf(output.FinalPath) + TEMP_FILE_MARK;
    while (const struct dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        struct stat st;
        if (name.size() == prefix.size() + TEMP_LETTERS &&
            name.compare(0, prefix.size(), prefix) == 0 && IsDatabaseTempName(name) &&
            fstatat(output.FolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlinkat(output.FolderFd, name.c_str(), 0);
    }
    closedir(directory);
}

// The database as it is at the name now, under the lock; -1 with errno
// ENOENT when there is none. It must be a regular file: it turned into
// something else since it was looked at (EINVAL).
int OpenOldUnderLock(const DatabaseOutput& output, struct stat& st) {
    PauseForTest("locked");
    const int oldFd = openat(output.FolderFd, output.Name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (oldFd < 0)
        return -1;
    if (fstat(oldFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(oldFd);
        errno = EINVAL;
        return -1;
    }
    return oldFd;
}

// Under the lock: no other writer can make or replace the database now, so
// what is looked at here stays so until the commit.
DatabaseOpen OpenUnderLock(DatabaseOutput& output, DatabaseMode mode, bool readOld) {
    struct stat st {};
    const int oldFd = OpenOldUnderLock(output, st);
    if (oldFd < 0 && errno != ENOENT)
        return DatabaseOpen::Failed;
    output.Existed = oldFd >= 0;
    DatabaseOpen result = DatabaseOpen::Opened;
    if (output.Existed && mode == DatabaseMode::New) {
        result = DatabaseOpen::Exists;
    } else {
        output.OldDevice = output.Existed ? static_cast<uint64_t>(st.st_dev) : 0;
        output.OldInode = output.Existed ? static_cast<uint64_t>(st.st_ino) : 0;
        RemoveLeftovers(output);
        const bool read = !output.Existed || !readOld || ReadOldBytes(output, oldFd);
        if (readOld)
            PauseForTest("read");
        if (!read)
            result = DatabaseOpen::Failed;
        else if (!CreateTemp(output, output.Existed ? &st : nullptr, oldFd))
            result = DatabaseOpen::Failed;
        else if (output.Existed && mode == DatabaseMode::Append &&
                 !CopyOldBytes(output, oldFd, readOld))
            result = DatabaseOpen::CopyFailed;
    }
    if (oldFd >= 0) {
        const int keptErrno = errno;
        close(oldFd);
        errno = keptErrno;
    }
    return result;
}

DatabaseOpen OpenRegular(DatabaseOutput& output, DatabaseMode mode, bool readOld) {
    if (DatabaseOpen locked = TakeWritersLock(output); locked != DatabaseOpen::Opened)
        return locked;
    const DatabaseOpen result = OpenUnderLock(output, mode, readOld);
    if (result != DatabaseOpen::Opened) {
        const int failure = errno;
        AbandonDatabaseOutput(output);
        errno = failure;
    }
    return result;
}

// Makes the rename itself survive a crash.
void SyncDirectory(int folderFd) {
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// A new database goes to its name only when the name is still free, so
// nothing made there meanwhile by anyone is replaced; /O and '+' replace.
int PutAtName(const DatabaseOutput& output) {
    if (InjectedFault())
        return -1;
    const int folder = output.FolderFd;
    const char* from = output.TempName.c_str();
    const char* to = output.Name.c_str();
    if (output.Replace)
        return renameat(folder, from, folder, to);
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    // A file system that cannot promise it: the writers' lock still keeps
    // every other run of this program away.
    return errno == EINVAL ? renameat(folder, from, folder, to) : -1;
}

// The errno of an open that failed, as the output's Failure.
void NoteOpenFailure(DatabaseOutput& output, DatabaseOpen result, const std::string& nativePath) {
    if (result == DatabaseOpen::Failed || result == DatabaseOpen::CopyFailed)
        output.Failure = FailureOf(
            result == DatabaseOpen::Failed ? SysAction::Open : SysAction::Copy, nativePath);
}

void CloseFolder(DatabaseOutput& output) {
    if (output.FolderFd >= 0)
        close(output.FolderFd);
    output.FolderFd = -1;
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

DatabaseOwnFiles OwnFilesOfDatabase(const std::string& nativePath) {
    DatabaseOwnFiles own;
    char* real = realpath(nativePath.c_str(), nullptr);
    const std::string path = real ? real : nativePath;
    std::free(real);
    struct stat st;
    if (stat(DirectoryOf(path).c_str(), &st) != 0)
        return own;
    own.Stem = StemOf(path);
    own.FolderDevice = static_cast<uint64_t>(st.st_dev);
    own.FolderInode = static_cast<uint64_t>(st.st_ino);
    return own;
}

bool IsOwnFileOfDatabase(const DatabaseOwnFiles& own, const std::string& nativePath) {
    // The lock and the temporary files are hidden names: anything else is
    // told apart without a string made (this is asked for every file).
    const size_t slash = nativePath.rfind('/');
    if (own.Stem.empty() ||
        nativePath.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") != 0)
        return false;
    const std::string name = BaseNameOf(nativePath);
    const std::string& stem = own.Stem;
    const bool lock = name == stem + LOCK_FILE_MARK;
    const bool temp = IsDatabaseTempName(name) &&
                      name.size() == stem.size() + std::char_traits<char>::length(TEMP_FILE_MARK) +
                                         TEMP_LETTERS &&
                      name.compare(0, stem.size(), stem) == 0;
    if (!lock && !temp)
        return false;
    struct stat st;
    return stat(DirectoryOf(nativePath).c_str(), &st) == 0 &&
           static_cast<uint64_t>(st.st_dev) == own.FolderDevice &&
           static_cast<uint64_t>(st.st_ino) == own.FolderInode;
}

bool IsOwnFileOfDatabase(const DatabaseOutput& output, const std::string& nativePath) {
    return IsOwnFileOfDatabase(
        DatabaseOwnFiles{StemOf(output.FinalPath), output.FolderDevice, output.FolderInode},
        nativePath);
}

DatabaseOpen OpenDatabaseOutput(const std::string& nativePath, DatabaseMode mode,
                                DatabaseOutput& output, bool readOld) {
    output = DatabaseOutput{};
    output.Append = mode == DatabaseMode::Append;
    output.Replace = mode != DatabaseMode::New;
    DatabaseOpen result = ResolveOutputPath(nativePath, output);
    if (result != DatabaseOpen::Opened) {
        NoteOpenFailure(output, result, nativePath);
        return result;
    }
    struct stat st;
    if (fstatat(output.FolderFd, output.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode)) {
        if (mode == DatabaseMode::New) {
            result = DatabaseOpen::Exists;
        } else if (S_ISDIR(st.st_mode) || readOld) {
            // A device holds no database to read back and check.
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            result = DatabaseOpen::Failed;
        } else {
            result = OpenAsItIs(output, mode);
        }
    } else {
        result = OpenRegular(output, mode, readOld);
    }
    if (result == DatabaseOpen::Opened) {
        NoteIdentity(output);
    } else {
        NoteOpenFailure(output, result, nativePath);
        CloseFolder(output);
    }
    return result;
}

SysFailure WriteDatabaseOutput(DatabaseOutput& output, const char* bytes, size_t size) {
    while (size > 0) {
        if (InjectedFault())
            return FailureOf(SysAction::Write, output.TempPath);
        const ssize_t done = write(output.Fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return FailureOf(SysAction::Write, output.TempPath);
        if (done == 0)
            return SysFailure{SysAction::Write, ENOSPC, output.TempPath};
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return {};
}

SysFailure CommitDatabaseOutput(DatabaseOutput& output) {
    if (output.TempPath.empty()) {
        // Written as it is: a device or FIFO takes what it is given.
        const int fd = output.Fd;
        output.Fd = -1;
        const bool closed = close(fd) == 0 || errno == EINTR;
        const SysFailure failure =
            closed ? SysFailure{} : FailureOf(SysAction::Commit, output.FinalPath);
        if (closed)
            platform_internal::NoteDatabaseWritten();
        CloseFolder(output);
        return failure;
    }
    if (InjectedFault() || fsync(output.Fd) != 0) {
        const SysFailure failure = FailureOf(SysAction::Commit, output.FinalPath);
        AbandonDatabaseOutput(output);
        return failure;
    }
    PauseForTest("commit");
    // The close, the rename, forgetting the undo and the note that the
    // database is written are one step to an interrupt: before it the
    // database is as it was, after it whole.
    BlockInterrupts(true);
    const int fd = output.Fd;
    output.Fd = -1;
    int failure = 0;
    const bool faulted = InjectedFault();
    if (faulted) {
        failure = errno;
        close(fd);
    } else if (close(fd) != 0 && errno != EINTR) {
        failure = errno;
    } else if (PutAtName(output) != 0) {
        failure = errno;
    } else {
        SetInterruptUndo(-1, nullptr);
        platform_internal::NoteDatabaseWritten();
    }
    BlockInterrupts(false);
    if (failure != 0) {
        AbandonDatabaseOutput(output);
        return SysFailure{SysAction::Commit, failure, output.FinalPath};
    }
    SyncDirectory(output.FolderFd);
    ReleaseWritersLock(output);
    CloseFolder(output);
    return {};
}

void AbandonDatabaseOutput(DatabaseOutput& output) {
    BlockInterrupts(true);
    if (!output.TempName.empty() && output.FolderFd >= 0)
        unlinkat(output.FolderFd, output.TempName.c_str(), 0);
    SetInterruptUndo(-1, nullptr);
    BlockInterrupts(false);
    if (output.Fd >= 0)
        close(output.Fd);
    output.Fd = -1;
    ReleaseWritersLock(output);
    CloseFolder(output);
}
