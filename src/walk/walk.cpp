#include "walk/walk.h"

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>

#include "crc/crc.h"
#include "crclist/exclude.h"
#include "crclist/filespec.h"
#include "frame/endings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/filesystems.h"
#include "platform/find.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "textutil/textutil.h"

namespace {

// How far the walk may run ahead of the visits: files, and bytes to read.
constexpr size_t WINDOW_FILES = 1024;
constexpr uint64_t WINDOW_BYTES = uint64_t{512} << 20;

// A file found and handed to the workers, waiting for its visit; or a call
// of the visitor (Call set) that must come in its place among the visits.
struct PendingFile {
    std::function<void()> Call;
    std::string Directory;
    std::string Key;
    std::string NativePath;
    FileFindBuf3 Find;    // its status filled in by the worker
    uint64_t VisitId = 0; // which visit of a directory found it
    uint64_t SubmittedBytes = 0;
    CrcJob Job;
};

struct Walk {
    const WalkSettings& Settings;
    WalkVisitor& Visitor;
    unsigned long FilesFound = 0;
    int Result = 0; // every result met, the last non-zero one kept, in walk order
    std::deque<std::unique_ptr<PendingFile>> Pending;
    uint64_t PendingBytes = 0;
    uint64_t NextVisitId = 0;   // counts the visits of directories that hand out files
    uint64_t LastVisitedId = 0; // the directory visit of the file visited last
    size_t TopLength = 0;       // the design text of the specification's folder: its length
    uint64_t TopDevice = 0;     // and its file system

    bool Stopped() const { return Visitor.Stopped && Visitor.Stopped(); }
    bool Refused(const std::string& name) const {
        return Settings.RefuseLineBreakers && HoldsLineBreaker(name, Settings.Delimiter);
    }
};

// True when the block's patterns exclude the file or folder name of directory.
bool Excluded(const Walk& walk, const std::string& directory, const std::string& name,
              bool isFolder) {
    const std::vector<std::string>* patterns = walk.Settings.Excludes;
    if (!patterns || patterns->empty())
        return false;
    if (directory.size() <= walk.TopLength)
        return IsExcluded(*patterns, name, isFolder);
    return IsExcluded(*patterns, directory.substr(walk.TopLength + 1) + "\\" + name, isFolder);
}

void VisitFile(Walk& walk, const FoundFile& file) {
    if (walk.Visitor.File)
        KeepLastError(walk.Result, walk.Visitor.File(file));
}

// Visits the oldest pending file once its CRC is there (or drops it once the
// walk is stopped).
void VisitOldest(Walk& walk) {
    PendingFile& pending = *walk.Pending.front();
    if (pending.Call) {
        if (!walk.Stopped())
            pending.Call();
        walk.Pending.pop_front();
        return;
    }
    WaitForCrcJob(*walk.Settings.Workers, pending.Job);
    // An entry that is no regular file after all is passed over, as a search
    // that looked at it would have done.
    if (pending.Job.Result.Rc != NOT_A_FILE) {
        ++walk.FilesFound;
        const bool first = pending.VisitId != walk.LastVisitedId;
        walk.LastVisitedId = pending.VisitId;
        if (!walk.Stopped()) {
            FoundFile file{pending.Directory, pending.Key, pending.NativePath, pending.Find,
                           nullptr,           first,       &pending.Job.Result};
            VisitFile(walk, file);
        }
    }
    walk.PendingBytes -= pending.SubmittedBytes;
    walk.Pending.pop_front();
}

// Every pending file visited: before anything else the caller sees or the
// walk writes, so the order is the walk's.
void Drain(Walk& walk) {
    while (!walk.Pending.empty())
        VisitOldest(walk);
}

// Visits what is ready, and waits while the window is full.
void VisitReady(Walk& walk) {
    while (!walk.Pending.empty() &&
           (walk.Pending.size() >= WINDOW_FILES || walk.PendingBytes >= WINDOW_BYTES ||
            walk.Pending.front()->Call || CrcJobDone(walk.Pending.front()->Job)))
        VisitOldest(walk);
}

// A call of the visitor in its place among the visits: at once without
// workers, else once every file found before it has been visited.
void InOrder(Walk& walk, std::function<void()> call) {
    if (!walk.Settings.Workers) {
        call();
        return;
    }
    auto pending = std::make_unique<PendingFile>();
    pending->Call = std::move(call);
    walk.Pending.push_back(std::move(pending));
    VisitReady(walk);
}

// A folder passed over for its file system, heard of in its place in the order.
void PassOver(Walk& walk, const std::string& directory, const char* pseudoKind) {
    Drain(walk);
    if (walk.Visitor.NotEntered)
        walk.Visitor.NotEntered(directory, pseudoKind);
}

// Whether the folder open as fd is entered: not on a pseudo file system,
// and with OneFileSystem on the file system of the specification's folder.
bool Entered(Walk& walk, const std::string& directory, int fd) {
    const FolderFileSystem fs = FileSystemOfFolder(fd);
    if (fs.Known && fs.PseudoKind) {
        PassOver(walk, directory, fs.PseudoKind);
        return false;
    }
    if (fs.Known && walk.Settings.OneFileSystem && fs.Device != walk.TopDevice) {
        PassOver(walk, directory, nullptr);
        return false;
    }
    return true;
}

void BadName(Walk& walk, const std::string& name, const std::string& directory, bool isFile) {
    Drain(walk);
    if (walk.Visitor.BadName)
        walk.Visitor.BadName(name, directory, isFile);
}

std::string Joined(const std::string& directory, const std::string& name) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path += directory;
    path += '\\';
    path += name;
    return path;
}

// Hands one file to the workers; the directory they open it in is shared by
// the files of one visit of the directory.
void SubmitFile(Walk& walk, HDIR search, std::shared_ptr<SharedDirectory>& shared,
                const std::string& directory, const std::string& nativeDirectory,
                const FileFindBuf3& found, uint64_t visitId) {
    if (!shared) {
        shared = std::make_shared<SharedDirectory>();
        shared->Fd = DuplicateSearchDirectory(search);
    }
    auto pending = std::make_unique<PendingFile>();
    pending->Directory = directory;
    pending->Key = UpperCasedAscii(Joined(directory, found.achName));
    pending->NativePath = NativeChildPath(nativeDirectory, found.achName);
    pending->Find = found;
    pending->VisitId = visitId;
    pending->SubmittedBytes = found.cbFile;
    if (shared->Fd >= 0) {
        pending->Job.Directory = shared;
        pending->Job.Entry = &pending->Find;
    } else {
        pending->Job.NativePath = pending->NativePath;
    }
    pending->Job.KnownSize = found.StatusPending ? -1 : static_cast<int64_t>(found.cbFile);
    pending->Job.WantDigest = walk.Settings.WantDigest;
    SubmitCrcJob(*walk.Settings.Workers, pending->Job);
    walk.PendingBytes += found.cbFile;
    walk.Pending.push_back(std::move(pending));
    VisitReady(walk);
}

// A directory that could not be opened or read: the caller hears of it in
// its place in the order.
void DirectoryError(Walk& walk, const std::string& directory, int errnoValue) {
    Drain(walk);
    if (walk.Visitor.DirectoryError)
        KeepLastError(walk.Result, walk.Visitor.DirectoryError(directory, errnoValue));
}

// True when a search ended because the directory could not be read.
bool ReadFailed(APIRET rc) {
    return rc != NO_ERROR && rc != ERROR_NO_MORE_FILES;
}

void WalkFiles(Walk& walk, std::string& directory, const std::string& nativeDirectory,
               int directoryFd, const std::string& mask) {
    CrcWorkers* const workers = walk.Settings.Workers;
    bool first = true;
    const uint64_t visitId = ++walk.NextVisitId;
    std::shared_ptr<SharedDirectory> shared;
    HDIR search = nullptr;
    FileFindBuf3 found;
    // With workers, the status of a plain file is taken by the worker that
    // opens it: the walk reads the directory alone.
    APIRET rc = DosFindFirstIn(directoryFd, mask, FIND_FILES | (workers ? FIND_STATUS_LATER : 0),
                               search, found);
    for (; rc == NO_ERROR && !walk.Stopped(); rc = DosFindNext(search, found)) {
        if (Excluded(walk, directory, found.achName, false))
            continue;
        if (walk.Refused(found.achName)) {
            BadName(walk, found.achName, directory, true);
            ++walk.FilesFound;
            continue;
        }
        if (workers) {
            SubmitFile(walk, search, shared, directory, nativeDirectory, found, visitId);
        } else {
            ++walk.FilesFound;
            FoundFile file{directory,
                           UpperCasedAscii(Joined(directory, found.achName)),
                           NativeChildPath(nativeDirectory, found.achName),
                           found,
                           search,
                           first};
            VisitFile(walk, file);
        }
        UpperCaseAscii(directory);
        first = false;
    }
    const int readErrno = errno;
    DosFindClose(search);
    if (ReadFailed(rc) && !walk.Stopped())
        DirectoryError(walk, directory, readErrno);
}

// The files of one open directory that match mask, then, with recurse,
// every subdirectory. Folders whose names begin with '.' are entered too:
// on Linux they hold keys and configuration, and one that were passed over
// would hide whatever is put there. directory is the design text,
// nativeDirectory the real path.
void WalkDirectory(Walk& walk, std::string directory, const std::string& nativeDirectory,
                   int directoryFd, uint64_t device, const std::string& mask, bool recurse) {
    WalkFiles(walk, directory, nativeDirectory, directoryFd, mask);
    if (!recurse || walk.Stopped())
        return;
    HDIR search = nullptr;
    FileFindBuf3 found;
    APIRET rc = DosFindFirstIn(directoryFd, "*.*", FIND_DIRECTORIES, search, found);
    if (ReadFailed(rc))
        DirectoryError(walk, directory, errno);
    for (; rc == NO_ERROR && !walk.Stopped(); rc = DosFindNext(search, found)) {
        if (found.achName.empty() || found.achName == "." || found.achName == ".." ||
            !(found.attrFile & FILE_DIRECTORY))
            continue;
        if (Excluded(walk, directory, found.achName, true))
            continue; // not even opened: an unreadable excluded folder is no error
        if (walk.Refused(found.achName)) {
            BadName(walk, found.achName, directory, false);
            continue;
        }
        std::string subdirectory = Joined(directory, found.achName);
        if (walk.Settings.UpperCaseDirectories)
            UpperCaseAscii(subdirectory);
        const int subdirectoryFd = OpenDirectoryForWalk(directoryFd, found.achName);
        if (subdirectoryFd < 0) {
            if (errno != ENOENT) // one that went away since the listing has nothing to check
                DirectoryError(walk, subdirectory, errno);
            continue;
        }
        // Only where a folder's device differs from its parent's can its file system.
        if (found.Device == device || Entered(walk, subdirectory, subdirectoryFd))
            WalkDirectory(walk, std::move(subdirectory),
                          NativeChildPath(nativeDirectory, found.achName), subdirectoryFd,
                          found.Device, mask, true);
        CloseFile(subdirectoryFd);
    }
    DosFindClose(search);
}

void WalkDirectorySpec(Walk& walk, const std::string& spec, bool recurse) {
    std::string directory, mask;
    SplitFileSpec(spec, directory, mask);
    if (walk.Settings.UpperCaseDirectories)
        UpperCaseAscii(directory);
    if (walk.Refused(directory)) {
        BadName(walk, directory, directory, false);
        return;
    }
    const std::string nativeDirectory = ResolveNativePath(directory);
    const int directoryFd = OpenDirectoryForWalk(-1, nativeDirectory);
    if (directoryFd < 0) {
        // A specification whose directory is not there matches nothing, as before.
        if (errno != ENOENT && errno != ENOTDIR)
            DirectoryError(walk, directory, errno);
        return;
    }
    const FolderFileSystem fs = FileSystemOfFolder(directoryFd);
    walk.TopLength = directory.size();
    walk.TopDevice = fs.Device;
    if (Entered(walk, directory, directoryFd))
        WalkDirectory(walk, directory, nativeDirectory, directoryFd, fs.Device, mask, recurse);
    CloseFile(directoryFd);
}

// One specification. What the walk writes itself (a list file's errors, the
// warning of a specification without a folder) waits until every file found
// before it has been visited; the visitor's own steps are queued in place.
void WalkSpec(Walk& walk, const std::string& spec) {
    if (walk.Visitor.BeginSpec)
        InOrder(walk, [&walk, spec] { walk.Visitor.BeginSpec(spec); });
    if (walk.Stopped())
        return;
    if (!spec.empty() && spec[0] == '@') {
        // The lines' results are kept as they come; what comes back is the
        // list's own failure, after its message.
        KeepLastError(walk.Result, ForEachListFileSpec(
                                       spec.substr(1), walk.Settings.ListErrorCode,
                                       [&walk](const std::string& line) {
                                           if (!walk.Stopped())
                                               WalkSpec(walk, line);
                                           return 0;
                                       },
                                       [&walk] { Drain(walk); }));
        return;
    }
    // The files a specification found are counted as they are visited.
    auto before = std::make_shared<unsigned long>(0);
    InOrder(walk, [&walk, before] { *before = walk.FilesFound; });
    const bool recurse = !spec.empty() && spec[0] == '+';
    if (spec.find('\\') == std::string::npos)
        Drain(walk); // the current folder stands in; its warning, if any, comes in order
    WalkDirectorySpec(walk, recurse ? spec.substr(1) : spec, recurse);
    if (walk.Visitor.EndSpec)
        InOrder(walk, [&walk, spec, before] {
            KeepLastError(walk.Result, walk.Visitor.EndSpec(spec, walk.FilesFound - *before));
        });
}

} // namespace

int WalkFileSpec(const std::string& spec, const WalkSettings& settings, WalkVisitor& visitor) {
    Walk walk{settings, visitor, 0, 0, {}, 0};
    WalkSpec(walk, spec);
    Drain(walk);
    return walk.Result;
}

FileCrc CrcOfVisitedFile(const FoundFile& file, bool withDigest) {
    if (file.Precomputed) {
        errno = file.Precomputed->Errno;
        return *file.Precomputed;
    }
    FileCrc result;
    result.Rc = CrcOfFoundFile(file.Search, result.Crc, &result.Bytes,
                               withDigest ? &result.Digest : nullptr);
    result.Errno = errno;
    return result;
}

bool HoldsLineBreaker(const std::string& name, char delimiter) {
    for (char c : name)
        if (c == delimiter || c == '\r' || c == '\n')
            return true;
    return false;
}
