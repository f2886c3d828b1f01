#include "crclist/walk.h"

#include <cerrno>

#include "crclist/filespec.h"
#include "frame/endings.h"
#include "textutil/textutil.h"

namespace {

struct Walk {
    const WalkSettings& Settings;
    WalkVisitor& Visitor;
    unsigned long FilesFound = 0;

    bool Stopped() const { return Visitor.Stopped && Visitor.Stopped(); }
    bool Refused(const std::string& name) const {
        return Settings.RefuseLineBreakers && HoldsLineBreaker(name, Settings.Delimiter);
    }
    void BadName(const std::string& name, const std::string& directory, bool isFile) {
        if (Visitor.BadName)
            Visitor.BadName(name, directory, isFile);
    }
};

std::string Joined(const std::string& directory, const std::string& name) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path += directory;
    path += '\\';
    path += name;
    return path;
}

int DirectoryError(Walk& walk, const std::string& directory, int errnoValue) {
    return walk.Visitor.DirectoryError ? walk.Visitor.DirectoryError(directory, errnoValue) : 0;
}

// True when a search ended because the directory could not be read.
bool ReadFailed(APIRET rc) {
    return rc != NO_ERROR && rc != ERROR_NO_MORE_FILES;
}

int WalkFiles(Walk& walk, std::string& directory, const std::string& nativeDirectory,
              int directoryFd, const std::string& mask) {
    int result = 0;
    bool first = true;
    HDIR search = nullptr;
    FileFindBuf3 found;
    APIRET rc = DosFindFirstIn(directoryFd, mask, FIND_FILES, search, found);
    for (; rc == NO_ERROR && !walk.Stopped(); rc = DosFindNext(search, found)) {
        ++walk.FilesFound;
        if (walk.Refused(found.achName)) {
            walk.BadName(found.achName, directory, true);
            continue;
        }
        FoundFile file{directory,
                       UpperCasedAscii(Joined(directory, found.achName)),
                       NativeChildPath(nativeDirectory, found.achName),
                       found,
                       search,
                       first};
        if (walk.Visitor.File)
            KeepLastError(result, walk.Visitor.File(file));
        UpperCaseAscii(directory);
        first = false;
    }
    const int readErrno = errno;
    DosFindClose(search);
    if (ReadFailed(rc) && !walk.Stopped())
        KeepLastError(result, DirectoryError(walk, directory, readErrno));
    return result;
}

// The files of one open directory that match mask, then, with recurse,
// every subdirectory whose name does not begin with '.'. directory is the
// design text, nativeDirectory the real path.
int WalkDirectory(Walk& walk, std::string directory, const std::string& nativeDirectory,
                  int directoryFd, const std::string& mask, bool recurse) {
    int result = WalkFiles(walk, directory, nativeDirectory, directoryFd, mask);
    if (!recurse || walk.Stopped())
        return result;
    HDIR search = nullptr;
    FileFindBuf3 found;
    APIRET rc = DosFindFirstIn(directoryFd, "*.*", FIND_DIRECTORIES, search, found);
    if (ReadFailed(rc))
        KeepLastError(result, DirectoryError(walk, directory, errno));
    for (; rc == NO_ERROR && !walk.Stopped(); rc = DosFindNext(search, found)) {
        if (found.achName.empty() || found.achName[0] == '.' || !(found.attrFile & FILE_DIRECTORY))
            continue;
        if (walk.Refused(found.achName)) {
            walk.BadName(found.achName, directory, false);
            continue;
        }
        std::string subdirectory = Joined(directory, found.achName);
        if (walk.Settings.UpperCaseDirectories)
            UpperCaseAscii(subdirectory);
        const int subdirectoryFd = OpenDirectoryForWalk(directoryFd, found.achName);
        if (subdirectoryFd < 0) {
            if (errno != ENOENT) // one that went away since the listing has nothing to check
                KeepLastError(result, DirectoryError(walk, subdirectory, errno));
            continue;
        }
        KeepLastError(result, WalkDirectory(walk, std::move(subdirectory),
                                            NativeChildPath(nativeDirectory, found.achName),
                                            subdirectoryFd, mask, true));
        CloseFile(subdirectoryFd);
    }
    DosFindClose(search);
    return result;
}

int WalkDirectorySpec(Walk& walk, const std::string& spec, bool recurse) {
    std::string directory, mask;
    SplitFileSpec(spec, directory, mask);
    if (walk.Settings.UpperCaseDirectories)
        UpperCaseAscii(directory);
    if (walk.Refused(directory)) {
        walk.BadName(directory, directory, false);
        return 0;
    }
    const std::string nativeDirectory = ResolveNativePath(directory);
    const int directoryFd = OpenDirectoryForWalk(-1, nativeDirectory);
    if (directoryFd < 0) {
        // A specification whose directory is not there matches nothing, as before.
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        return DirectoryError(walk, directory, errno);
    }
    const int result = WalkDirectory(walk, directory, nativeDirectory, directoryFd, mask, recurse);
    CloseFile(directoryFd);
    return result;
}

int WalkSpec(Walk& walk, const std::string& spec) {
    if (walk.Visitor.BeginSpec)
        walk.Visitor.BeginSpec(spec);
    if (walk.Stopped())
        return 0;
    if (!spec.empty() && spec[0] == '@')
        return ForEachListFileSpec(
            spec.substr(1), walk.Settings.ListErrorCode,
            [&walk](const std::string& line) { return walk.Stopped() ? 0 : WalkSpec(walk, line); });
    const unsigned long before = walk.FilesFound;
    const bool recurse = !spec.empty() && spec[0] == '+';
    int result = WalkDirectorySpec(walk, recurse ? spec.substr(1) : spec, recurse);
    if (walk.Visitor.EndSpec)
        KeepLastError(result, walk.Visitor.EndSpec(spec, walk.FilesFound - before));
    return result;
}

} // namespace

int WalkFileSpec(const std::string& spec, const WalkSettings& settings, WalkVisitor& visitor) {
    Walk walk{settings, visitor};
    return WalkSpec(walk, spec);
}

bool HoldsLineBreaker(const std::string& name, char delimiter) {
    for (char c : name)
        if (c == delimiter || c == '\r' || c == '\n')
            return true;
    return false;
}
