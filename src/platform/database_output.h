// Writing a database so that the one there is never lost.
//
// One writer at a time: a run that writes a database holds an exclusive
// lock (flock) on a lock file beside it, '.', its name and LOCK_FILE_MARK,
// from the open until the commit or the abandon, which remove the file
// (an interrupt too); a run killed outright leaves it, and its lock ends
// with the process. A second writer is refused at once (Busy) and writes
// nothing.
//
// Every database that is a regular file, new, written anew (/O) or
// appended to ('+'), is written to a temporary file beside it
// (TEMP_FILE_MARK and six letters after its name, a '.' in front; created
// exclusively, with the mode a new file gets or the old file's mode, owner
// and extended attributes, its ACL among them); an append first copies the
// old bytes there. CommitDatabaseOutput flushes it to the disk and renames
// it over the name, so a reader meanwhile sees the old file or the new
// one, whole, and a crash leaves the old one. A name that is there and is
// no regular file (a device) is written as it is, without a lock. Until the
// commit an interrupt (InstallInterruptHandler, platform/interrupt.h) or
// AbandonDatabaseOutput removes the temporary file, so the database is as
// it was. A run killed outright leaves its temporary file; the next writer
// of the database removes it (when it belongs to the same user) before it
// writes.
//
// The path is walked name by name (platform/trusted_paths.h): a symbolic
// link on it, at the name or on a folder before it, is followed only when
// it (and every link it leads to) belongs to the running user or root; a
// link of another user, or one at the name that leads to nothing, is
// refused and nothing is written. The folder reached stays open, and the
// temporary file, the lock file, the rename and every removal are done
// relative to it, so no name is looked up again.
//
// With readOld the old database is read whole under the lock, through the
// one descriptor opened there (OldBytes): a command that checks those bytes
// (a keyed database's #Hmac lines) and builds the new file from them writes
// exactly what it checked, whatever is put at the name meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors.h"

inline constexpr const char* TEMP_FILE_MARK = ".tavlo-";
inline constexpr const char* LOCK_FILE_MARK = ".tavlo-lock";

enum class DatabaseMode { New, Overwrite, Append };

enum class DatabaseOpen {
    Opened,
    Exists,       // DatabaseMode::New and something is at the name
    Busy,         // another run holds the writers' lock
    ForeignLink,  // Link belongs to LinkOwner, not to the running user
    DanglingLink, // Link leads to nothing
    LockRefused,  // the lock's name (Link) holds what no writer may take: LockWhy
    CopyFailed,   // an append could not copy the old bytes: Failure tells why
    Failed,       // Failure tells why
};

struct DatabaseOutput {
    int Fd = -1;
    int LockFd = -1;   // the writers' lock, held until the process ends
    int FolderFd = -1; // the folder of the database, open from the open to the commit
    bool Append = false;
    bool Replace = false;  // /O or '+': the rename may replace what is at the name
    std::string FinalPath; // the name the database has when committed (links followed)
    std::string Name;      // its last name, in FolderFd
    std::string TempPath;  // the file being written; empty for a device written as it is
    std::string TempName;  // its last name, in FolderFd
    std::string LockName;  // the lock file's last name, in FolderFd
    bool Existed = false;  // a regular file was at FinalPath before
    uint64_t OldDevice = 0, OldInode = 0;       // that file
    uint64_t Device = 0, Inode = 0;             // the file being written
    uint64_t FolderDevice = 0, FolderInode = 0; // the folder FinalPath is in
    std::string Link;                           // ForeignLink, DanglingLink: the link refused
    std::string LinkOwner;                      // ForeignLink: "name (uid n)" of its owner
    std::string LockWhy;  // LockRefused: "belongs to <owner>", "is not a regular file", ...
    std::string OldBytes; // readOld: the bytes of the database as it was
    SysFailure Failure;   // Failed, CopyFailed: the errno and the name
};

// Opens the output for a native path (with readOld, OldBytes filled).
DatabaseOpen OpenDatabaseOutput(const std::string& nativePath, DatabaseMode mode,
                                DatabaseOutput& output, bool readOld = false);
// Writes all bytes; the failure, if any (ENOSPC on a full disk, EFBIG past
// the file size limit).
SysFailure WriteDatabaseOutput(DatabaseOutput& output, const char* bytes, size_t size);
// Flushes to the disk, closes and puts the file at its name; the failure, if
// any (the output is then abandoned). A new database (DatabaseMode::New)
// never replaces a file that appeared at its name meanwhile (EEXIST).
SysFailure CommitDatabaseOutput(DatabaseOutput& output);
// Closes, removes the temporary file and lets the lock go.
void AbandonDatabaseOutput(DatabaseOutput& output);

// True for a name the temporary file of a database write has:
// '.', a name, TEMP_FILE_MARK and six letters or digits.
bool IsDatabaseTempName(const std::string& name);
// The names a database's own files have (its lock file and temporary
// files, of this run or of one killed before) and the folder they lie in.
struct DatabaseOwnFiles {
    std::string Stem; // "." and the database's name, cut as the files' names are
    uint64_t FolderDevice = 0, FolderInode = 0;
};
// Those of the database at nativePath (its links followed); none when its
// folder cannot be had.
DatabaseOwnFiles OwnFilesOfDatabase(const std::string& nativePath);
// True when nativePath is one of those files: a walk passes over them, so
// they are never recorded, nor reported as new.
bool IsOwnFileOfDatabase(const DatabaseOwnFiles& own, const std::string& nativePath);
// The same for the files of the database the output writes.
bool IsOwnFileOfDatabase(const DatabaseOutput& output, const std::string& nativePath);
