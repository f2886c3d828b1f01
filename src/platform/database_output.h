// Writing a database so that the one there is never lost.
//
// A new database, or one written anew, goes to a temporary file beside it
// (TEMP_FILE_MARK and six letters after its name, a '.' in front; created
// exclusively, with the mode a new file gets or the old file's mode and
// owner), which CommitDatabaseOutput flushes to the disk and renames over
// the name. An append writes the file itself and remembers its length. A
// name that is there and is no regular file (a device) is written as it
// is. Until the commit an interrupt (InstallInterruptHandler,
// platform/interrupt.h) or AbandonDatabaseOutput removes the temporary file,
// or truncates an appended file back to its old length, so the database is
// as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr const char* TEMP_FILE_MARK = ".tavlo-";

struct DatabaseOutput {
    int Fd = -1;
    bool Append = false;
    std::string FinalPath; // the name the database has when committed (links resolved)
    std::string TempPath;  // the file being written; empty when that is FinalPath itself
    bool Existed = false;  // a regular file was at FinalPath before
    uint64_t OldDevice = 0, OldInode = 0; // that file
    uint64_t Device = 0, Inode = 0;       // the file being written
    int64_t OldLength = 0;                // an append's length before it
    bool Created = false;                 // an append that made the file
};

// Opens the output for a native path; false with errno when it cannot be.
bool OpenDatabaseOutput(const std::string& nativePath, bool append, DatabaseOutput& output);
// Writes all bytes; false with errno (ENOSPC on a full disk).
bool WriteDatabaseOutput(DatabaseOutput& output, const char* bytes, size_t size);
// Flushes to the disk, closes and puts the file at its name; false with errno
// (the output is then abandoned).
bool CommitDatabaseOutput(DatabaseOutput& output);
// Closes, and removes the temporary file or truncates the append back.
void AbandonDatabaseOutput(DatabaseOutput& output);

// True for a name the temporary file of a database write has:
// '.', a name, TEMP_FILE_MARK and six letters or digits.
bool IsDatabaseTempName(const std::string& name);
