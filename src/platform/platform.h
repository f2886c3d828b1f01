// The one wall between Tavlo and the operating system: the bottom room,
// which includes nothing of the program's own and is the only one that may
// include POSIX headers.
//
// The program was designed around the OS/2 control-program services; this
// header offers those services under their OS/2 names, built on Linux, with
// the results the callers rely on. Nothing outside src/platform includes a
// POSIX header.
//
// Paths. The program's own paths keep the design's form: an optional drive
// letter and colon, backslashes between names ("C:\HOME\ME\*.TXT"). Every
// drive letter names the Linux root. Functions here that take a "design path"
// accept that form; functions that take a "native path" take a Linux path
// ("/home/me/file.txt") and open it exactly as given.
//
// Errors. Functions returning APIRET give 0 or an OS/2 error code mapped from
// errno (see ErrnoToApiret). Functions that open or read files leave errno set
// on failure, so the caller can fetch its text with LastErrorText (console).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using APIRET = uint32_t;

// OS/2 error codes that the mapping from errno produces.
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;         // ENOENT
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;         // ENOTDIR
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;          // EACCES, EPERM
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;         // a search handle that is not open
inline constexpr APIRET ERROR_NO_MORE_FILES = 18;         // a search has no (more) entries
inline constexpr APIRET ERROR_GEN_FAILURE = 31;           // every other errno
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206; // ENAMETOOLONG
inline constexpr APIRET ERROR_EAS_NOT_SUPPORTED = 282;    // ENOTSUP on an attribute query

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

// ENOENT -> 2, ENOTDIR -> 3, EACCES and EPERM -> 5, ENAMETOOLONG -> 206, and
// every other value, 0 included, -> 31 (a failure never maps to success).
APIRET ErrnoToApiret(int errnoValue);

// ---------------------------------------------------------------------------
// Names. Upper-casing changes only the ASCII letters a to z, whatever the
// locale: the database's names, masks and the case resolver all compare so.
// Here because the layer itself needs it; every room uses these.
inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline void UpperCaseAscii(std::string& text) {
    for (char& c : text)
        c = UpperAscii(c);
}
inline std::string UpperCasedAscii(std::string text) {
    UpperCaseAscii(text);
    return text;
}

// ---------------------------------------------------------------------------
// File status (FILESTATUS3 / the status part of FILEFINDBUF3).
//
// fdateLastWrite/ftimeLastWrite: the modification time in local time packed
// as OS/2 FDATE/FTIME words (two-second units, rounded down); before 1980
// packs as 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58.
// cbFile: the size in bytes (64-bit). attrFile: 0x01 when the owner has no
// write permission, 0x02 when the name begins with '.', 0x10 for a
// directory, 0x20 for every file; 0x04 never.
// Mode, Uid, Gid: the Linux permission bits with set-user-id, set-group-id
// and sticky (st_mode & 07777), the owner and the group; CREATE /S records them.
struct FileStatus3 {
    uint16_t fdateLastWrite = 0;
    uint16_t ftimeLastWrite = 0;
    uint64_t cbFile = 0;
    uint32_t attrFile = 0;
    uint32_t Mode = 0;
    uint32_t Uid = 0;
    uint32_t Gid = 0;
};

// One entry of a directory search (FILEFINDBUF3 at the standard level).
struct FileFindBuf3 {
    std::string achName; // the entry's name exactly as the directory holds it
    uint16_t fdateLastWrite = 0;
    uint16_t ftimeLastWrite = 0;
    uint64_t cbFile = 0;
    uint32_t attrFile = 0;
    uint32_t Mode = 0; // as in FileStatus3
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    uint64_t Device = 0; // which file it is: device and inode numbers
    uint64_t Inode = 0;
    bool StatusPending = false; // FIND_STATUS_LATER: only the name is filled in yet
};

// Packs a time (seconds since the epoch) in local time as FDATE and FTIME.
void PackLocalTime(int64_t secondsSinceEpoch, uint16_t& fdate, uint16_t& ftime);

// ---------------------------------------------------------------------------
// Directory search (DosFindFirst, DosFindNext, DosFindClose).
//
// The directory is a native path (the walk carries the real path of each
// directory). The mask uses the design's wildcards, matched without regard to
// ASCII case: '*' any run, '?' exactly one character, and a mask ending in
// ".*" also matches names without a dot ("*.*" matches every name).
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
// code that it could not be opened or read, with errno set to the cause.
APIRET DosFindFirst(const std::string& nativeDirectory, const std::string& mask,
                    uint32_t attributeMask, HDIR& handle, FileFindBuf3& found);
APIRET DosFindNext(HDIR handle, FileFindBuf3& found);

// DosFindFirst in a directory opened by OpenDirectoryForWalk; directoryFd
// stays the caller's (the search reads through a copy of it).
APIRET DosFindFirstIn(int directoryFd, const std::string& mask, uint32_t attributeMask,
                      HDIR& handle, FileFindBuf3& found);

// Opens a directory of a walk and returns its descriptor, or -1 with errno.
// With parentFd < 0, name is a native path, links followed (the top of a walk
// as the user names it). Otherwise name is an entry of the directory open as
// parentFd, opened relative to it and never through a link (ELOOP, or
// ENOTDIR when it is no directory any more): what the listing saw as a
// directory is what is read, at any depth, however long the path. Closed
// with CloseFile.
int OpenDirectoryForWalk(int parentFd, const std::string& name);
void DosFindClose(HDIR handle); // accepts nullptr

// True when name matches mask by the rules above.
bool MatchesMask(const std::string& mask, const std::string& name);

// Opens the entry that the search last returned, relative to the open
// directory (no path is resolved again), by its name as the directory holds
// it. A file descriptor, or -1 with errno (EBADF for a search of directories).
int OpenFoundFile(HDIR handle);

// ---------------------------------------------------------------------------
// Reading files. Opened read-only for sequential access, without updating the
// access time where the system allows it, and without waiting at the open
// for a writer when the path is a FIFO.
int OpenFileForReading(const std::string& nativePath); // fd, or -1 with errno
// True when fd is open on a regular file (not a FIFO, device or directory).
bool IsRegularFile(int fd);
// Bytes read (> 0), 0 at the end, -1 on error with errno. Retries EINTR.
int64_t ReadFileBlock(int fd, void* buffer, size_t size);
void CloseFile(int fd);

// The entry of a FIND_STATUS_LATER search, opened in the directory open as
// directoryFd: its status filled in from the open file (or, when it cannot
// be opened, from its name) and a descriptor returned, or -1 with errno.
// isFile is false when it is no regular file any more (or has gone): the
// search would not have returned it, and nothing is opened.
int OpenPendingEntry(int directoryFd, FileFindBuf3& found, bool& isFile);

// For readers on other threads. A duplicate descriptor of the directory a
// file search is reading (the caller closes it), or -1 with errno; the entry
// the search last returned is opened in it by OpenFileIn with that name.
int DuplicateSearchDirectory(HDIR handle);
int OpenFileIn(int directoryFd, const std::string& name, int64_t knownSize);
// Bytes read at offset (> 0), 0 at the end, -1 on error with errno. Retries EINTR.
int64_t ReadFileBlockAt(int fd, void* buffer, size_t size, uint64_t offset);
// The size of an open regular file; -1 for anything else (errno EINVAL) or
// when it cannot be had.
int64_t RegularFileSize(int fd);

// ---------------------------------------------------------------------------
// Writing a database so that the one there is never lost.
//
// A new database, or one written anew, goes to a temporary file beside it
// (TEMP_FILE_MARK and six letters after its name, a '.' in front; created
// exclusively, with the mode a new file gets or the old file's mode and
// owner), which CommitDatabaseOutput flushes to the disk and renames over
// the name. An append writes the file itself and remembers its length. A
// name that is there and is no regular file (a device) is written as it
// is. Until the commit an interrupt (InstallInterruptHandler) or
// AbandonDatabaseOutput removes the temporary file, or truncates an appended
// file back to its old length, so the database is as it was.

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

// ---------------------------------------------------------------------------
// Interrupts. SIGINT, SIGTERM and SIGHUP end the run at once: the database
// output is undone (see above), the status line erased, INTERRUPTED_MESSAGE
// written on standard error, and the exit status is 128 + the signal.
inline constexpr const char* INTERRUPTED_MESSAGE =
    "tavlo: interrupted; the database was not changed\n";
void InstallInterruptHandler();
// The console tells how many characters of status are on the screen, so an
// interrupt can erase them.
void NoteStatusShown(int characters);

// ---------------------------------------------------------------------------
// Paths.

// Design path to native: the drive letter and colon go, '\' becomes '/'.
// "C:\HOME\ME" -> "/HOME/ME", "\X" -> "/X", "SUB\A.TXT" -> "SUB/A.TXT".
std::string DesignToNative(const std::string& designPath);

// The case resolver: a design path whose names may be upper-cased (or in any
// case) to the native path of what exists on disk. Resolved component by
// component: the exact name when it exists, otherwise the entry whose ASCII
// upper-case equals the component's upper-case (the first in byte order when
// several do). A component that cannot be resolved is kept as given, so the
// open that follows fails as it should; the components below it are still
// resolved where that name leads to a directory. Each directory is read at
// most once per process (cached), so resolving a sorted list of names costs
// one read per directory; a name made in a directory after it was read is
// found by its exact spelling only.
std::string ResolveNativePath(const std::string& designPath);

// The resolver for one more name below a directory it has resolved:
// ResolveNativeName(ResolvedDirectory, name) is what ResolveNativePath gives
// for the directory's design path, '\', name (a name, not "." or ".."), when
// nativeDirectory is the part of such a result before its last '/'.
std::string ResolveNativeName(const std::string& nativeDirectory, const std::string& name);

// The native paths of every entry of nativePath's directory whose upper case
// equals that of its last name, when there are two or more (names that
// differ only in case); empty otherwise. Read through the resolver's cache.
std::vector<std::string> CaseTwinsOf(const std::string& nativePath);

// The native path of an entry of a native directory: directory, '/', name
// (no second '/' after the root).
std::string NativeChildPath(const std::string& nativeDirectory, const std::string& name);

// The canonical absolute form of an existing native path (symbolic links
// resolved); the path itself when that cannot be had.
std::string CanonicalPath(const std::string& nativePath);

// True for anything that exists at the native path, file or directory.
bool PathExists(const std::string& nativePath);

// A key file (/K): its whole content into key. Refused unless it is a
// regular file that only its owner may read or write (no bit of 077, as ssh
// asks of a private key) and holds at least one byte. The key's bytes are
// only ever in key; the caller wipes them.
enum class KeyFileRead { Read, CantOpen, NotRegular, OpenToOthers, Empty };
KeyFileRead ReadKeyFile(const std::string& nativePath, std::vector<uint8_t>& key);

// DosQueryPathInfo at FIL_STANDARD for a native path (stat, links followed).
APIRET DosQueryPathInfo(const std::string& nativePath, FileStatus3& status);

// DosQueryCurrentDisk: always 3 (drive C). DosQueryCurrentDir: the working
// directory without its leading '/', with '\' for '/', empty at the root,
// in the real case of the names.
APIRET DosQueryCurrentDisk(uint32_t& disk);
APIRET DosQueryCurrentDir(uint32_t disk, std::string& directory);

// ---------------------------------------------------------------------------
// Process services.

// Asks for a higher scheduling priority (a lower nice value); a refusal is
// ignored. Returns 0 or the error code, which callers ignore.
APIRET DosSetPriority();

// There is no tone generator: a beep waits for its duration.
void DosBeep(uint32_t frequencyHz, uint32_t durationMs);
void DosSleep(uint32_t durationMs);

// Flushes the standard streams and ends the process. The shell sees
// ExitStatusFor(code).
[[noreturn]] void DosExit(int code);

// The 8-bit status the parent sees for one of the program's codes: the low 8
// bits, except that a failure is never seen as success (256 -> 2).
int ExitStatusFor(int code);

// The local date and time now in the asctime layout, with its trailing
// newline: "Tue Mar  2 10:20:30 1999\n".
std::string LocalAsctimeNow();

// True on an aarch64 processor whose kernel reports the CRC32 instructions
// (the hardware capabilities of the auxiliary vector); false elsewhere.
bool CpuHasArmCrc32();

// True when standard output is a terminal whose locale uses UTF-8.
bool StdoutIsUtf8Terminal();

// Runs one command through the command processor and waits for it: the
// program COMSPEC names when that is an existing file and not a directory,
// otherwise "sh" found along PATH, started as <processor> -c <command> with
// the program's environment and the "NAME=value" entries of environment
// (which replace variables of the same names). Returns its exit status; -1
// when no processor can be found or started; 99 when it was ended by a signal.
int RunCommandProcessor(const std::string& command,
                        const std::vector<std::string>& environment = {});

// ---------------------------------------------------------------------------
// Extended attributes (the Linux extended attributes of a file, links
// followed). A file is named by a native path, or by an open file descriptor
// when fileHandle >= 0 (then the path is not used).

struct DenaEntry {
    std::string szName;   // the attribute's full name, e.g. "user.comment"
    uint32_t cbValue = 0; // its value's length
};

// DosEnumAttribute at ENUMEA_LEVEL_NO_VALUE for one entry: entryNumber counts
// from 1 in the order the system lists the attributes. 0 with count 1 and the
// entry filled, 0 with count 0 when there is no such entry (also on a file
// system without attribute support), or an error code (missing file 2,
// missing directory on the way 3, ...).
APIRET DosEnumAttribute(const std::string& nativePath, int fileHandle, uint32_t entryNumber,
                        DenaEntry& entry, uint32_t& count);

// DosQueryPathInfo / DosQueryFileInfo at FIL_QUERYEASFROMLIST for one
// attribute: 0 with value filled, or an error code.
APIRET DosQueryEaValue(const std::string& nativePath, int fileHandle, const std::string& name,
                       std::string& value);
