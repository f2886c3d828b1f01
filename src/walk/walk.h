// The one walk of file specifications, shared by CREATE and COMPARE's
// re-scan: a specification is split into directory and mask, its directory
// found on disk, its files handed to the caller and, with '+', its
// subdirectories walked; '@' lists are read and each of their lines walked
// the same way. The walk room: may include crclist and the rooms below it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "crc/crc_workers.h"
#include "platform/find.h"

// One file the walk found, as the caller sees it during the visit.
struct FoundFile {
    // The design text of its directory: as the specification (and the names
    // of the subdirectories on the way) gave it for the first file the walk
    // hands out there, upper-cased from the next file on. CREATE's echo shows
    // it so; the database and the report use Key.
    const std::string& Directory;
    std::string Key;          // Directory and name upper-cased, '\' between: the database's name
    std::string NativePath;   // where the file is on disk
    const FileFindBuf3& Find; // its name as the directory holds it, its status
    HDIR Search; // the search that found it, for OpenFoundFile; valid only during the visit
                 // and only when the walk has no workers
    bool FirstInDirectory; // the first file handed out in this visit of its directory
    const FileCrc* Precomputed = nullptr; // the CRC the workers read ahead, when they did
};

// The CRC of a visited file: what the workers read, or read now through the
// search (with withDigest its SHA-256 too, in the same read). errno is left
// as the failure set it, for LastErrorText.
FileCrc CrcOfVisitedFile(const FoundFile& file, bool withDigest = false);

// How a command walks.
struct WalkSettings {
    int ListErrorCode = 0;             // an '@' list that cannot be read: 237 CREATE, 265 COMPARE
    bool UpperCaseDirectories = false; // directories are upper-cased before they are looked up
    // Names holding the delimiter, a carriage return or a line feed would
    // break a database line apart: with this set such a file or directory is
    // handed to BadName instead (and such a directory is not entered).
    bool RefuseLineBreakers = false;
    char Delimiter = '\t';
    // The block's /E patterns (RecordedPattern): a folder they match is not
    // entered, a file they match not handed out. nullptr: none.
    const std::vector<std::string>* Excludes = nullptr;
    // /M: no folder on another file system than the specification's folder is entered.
    bool OneFileSystem = false;
    // With workers, the files' CRCs are read ahead on their threads; the
    // visitor still sees every step on the calling thread in walk order.
    CrcWorkers* Workers = nullptr;
    // The workers read each file's SHA-256 with its CRC (CREATE /S, and
    // COMPARE of a database with /S blocks).
    bool WantDigest = false;
};

// What the caller does at each step; an empty function does nothing.
struct WalkVisitor {
    // Before each specification: the ones given, '@' ones and the lines of their lists.
    std::function<void(const std::string& spec)> BeginSpec;
    // After a directory specification ('+' or plain), with the count of files
    // it found (refused names included); a non-zero result is kept.
    std::function<int(const std::string& spec, unsigned long filesFound)> EndSpec;
    // Each file found; a non-zero result is kept.
    std::function<int(const FoundFile& file)> File;
    // A refused name: a file of directory (isFile), or a directory, whose
    // name is given whole for the directory of a specification.
    std::function<void(const std::string& name, const std::string& directory, bool isFile)> BadName;
    // A directory that could not be opened or read (errnoValue says why; a
    // directory that is not there is no error), or a subdirectory that was
    // swapped for a link or a file after it was listed: directory is its
    // design text. Its files are not handed out; a non-zero result is kept.
    std::function<int(const std::string& directory, int errnoValue)> DirectoryError;
    // A folder not entered because of its file system: a pseudo file system
    // (why names its kind, "proc" ...), or with OneFileSystem another one
    // (why is empty). directory is its design text.
    std::function<void(const std::string& directory, const char* pseudoKind)> NotEntered;
    // Asked before each step: true ends the walk at once.
    std::function<bool()> Stopped;
};

// Walks one file specification ('@list', '+dir\mask', or 'dir\mask') in the
// design's order: the files of a directory first, then its subdirectories
// depth first; every subdirectory is entered whatever its name (only "."
// and ".." are passed over), but not folders on pseudo file systems (proc,
// sysfs, ...), excluded folders, and with OneFileSystem folders on another
// file system. Each
// subdirectory is opened relative to its parent's open directory and never
// through a link, so any depth is walked and a walk never leaves the tree. Returns the last
// non-zero result of the visitor, of EndSpec and of the '@' lists (the list
// error code, after its message on standard error).
int WalkFileSpec(const std::string& spec, const WalkSettings& settings, WalkVisitor& visitor);

// True when name holds the delimiter, a carriage return or a line feed.
bool HoldsLineBreaker(const std::string& name, char delimiter);
