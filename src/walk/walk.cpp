#include "walk/walk.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "crclist/exclude.h"
#include "crclist/filespec.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/filesystems.h"
#include "platform/find.h"
#include "platform/mask.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "walk/walked_names.h"

namespace {

// The real path of a folder, shared by the steps of its files.
using NativeFolderPath = std::shared_ptr<const std::string>;

struct Walk {
    const WalkSettings& Settings;
    WalkSink& Sink;
    ResolverCache& Resolver;         // the run's case resolver (or the walk's own)
    uint64_t FolderVisits = 0;       // counts the visits of folders that hand out files
    size_t TopLength = 0;            // the design text of the specification's folder: its length
    uint64_t TopDevice = 0;          // and its file system
    ListChain Lists{};               // the '@' lists being read, outermost first
    FolderSource Source;             // where its folders come from
    unsigned long ExcludedNames = 0; // files and folders the patterns passed over in this spec
    // What the folder of a specification was found to be (by its design
    // text): an '@' list names a few folders many times over.
    struct SpecFolder {
        bool Twins = false;                        // two folders on disk answer to it
        std::shared_ptr<const std::string> Native; // else where it is
        SpecFolderNote Note;                       // what the source noted of it
    };
    std::unordered_map<std::string, SpecFolder> SpecFolders{};
    std::string AheadDirectory{}; // the folder of the line read ahead last

    bool Stopped() const { return Sink.Stopped && Sink.Stopped(); }
    bool Refused(const std::string& name) const {
        return Settings.RefuseLineBreakers && HoldsLineBreaker(name, Settings.Delimiter);
    }
    void Step(WalkEvent&& event) {
        event.Names = Settings.Names;
        Sink.Step(std::move(event));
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

// True when the block's patterns exclude the file or folder name of directory.
bool Excluded(const Walk& walk, const std::string& directory, const std::string& name,
              bool isFolder) {
    const std::vector<std::string>* patterns = walk.Settings.Excludes;
    if (!patterns || patterns->empty())
        return false;
    const NameCase names = walk.Settings.Names;
    if (directory.size() <= walk.TopLength)
        return ExcludedBelow(patterns, name, isFolder, names);
    return ExcludedBelow(patterns, directory.substr(walk.TopLength + 1) + "\\" + name, isFolder,
                         names);
}

// A folder passed over for its file system: pseudoKind names a pseudo file
// system, nullptr another file system than the specification's.
void PassOver(Walk& walk, const std::string& directory, const char* pseudoKind) {
    WalkEvent event;
    event.Step = WalkStep::NotEntered;
    event.Directory = directory;
    event.PseudoKind = pseudoKind;
    walk.Step(std::move(event));
}

// Whether the folder open as fd is entered: not on a pseudo file system,
// and with OneFileSystem on the file system of the specification's folder.
bool Entered(Walk& walk, const std::string& directory, const FolderFileSystem& fs) {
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
    WalkEvent event;
    event.Step = WalkStep::BadName;
    event.Name = name;
    event.Directory = directory;
    event.IsFile = isFile;
    walk.Step(std::move(event));
}

void FolderError(Walk& walk, const std::string& directory, int errnoValue) {
    WalkEvent event;
    event.Step = WalkStep::FolderError;
    event.Directory = directory;
    event.Errno = errnoValue;
    walk.Step(std::move(event));
}

// The folder the walk enters, as a step of its own.
void FolderStep(Walk& walk, const std::string& directory, const NativeFolderPath& nativeDirectory,
                const FolderHandle& folder) {
    WalkEvent event;
    event.Step = WalkStep::Folder;
    event.Directory = directory;
    event.NativeFolder = nativeDirectory;
    event.Folder = folder->Fd >= 0 ? folder : nullptr;
    walk.Step(std::move(event));
}

// True when a search ended because the directory could not be read.
bool ReadFailed(APIRET rc) {
    return rc != NO_ERROR && rc != ERROR_NO_MORE_FILES;
}

// The files of one open folder that match mask, each a File step. The
// folder's design text is as the specification gave it for the first file,
// upper-cased from the next file on (kept in a walk of exact names, whose
// searches match the mask case and all). Not inlined: its locals would make
// every level of a deep walk's recursion larger.
[[gnu::noinline]] void WalkFiles(Walk& walk, std::string& directory,
                                 const NativeFolderPath& nativeDirectory,
                                 const FolderHandle& folder, const std::string& mask,
                                 const FolderListings::OpenFolder* open, const FolderAhead* ahead) {
    const uint64_t visit = ++walk.FolderVisits;
    HDIR search = nullptr;
    FileFindBuf3 found;
    // The status of a plain file is taken from the file when it is opened
    // for reading: the walk reads the folder alone.
    bool caseTwins = true;
    int readErrno = 0;
    APIRET rc = SearchFiles(walk.Source, folder, mask, open, ahead, search, found, caseTwins,
                            &readErrno, walk.Settings.Links);
    const NameCase names = walk.Settings.Names;
    const bool exact = names == NameCase::Exact;
    for (; rc == NO_ERROR && !walk.Stopped(); rc = DosFindNext(search, found, &readErrno)) {
        if (exact && !MatchesMask(mask, found.achName, names))
            continue;
        if (Excluded(walk, directory, found.achName, false)) {
            ++walk.ExcludedNames;
            continue;
        }
        if (walk.Refused(found.achName)) {
            BadName(walk, found.achName, directory, true);
            continue;
        }
        WalkEvent event;
        event.Step = WalkStep::File;
        event.Directory = directory;
        event.NativeFolder = nativeDirectory;
        event.Find = std::move(found);
        event.FolderVisit = visit;
        event.CaseTwins = caseTwins && !exact;
        event.Folder = folder->Fd >= 0 ? folder : nullptr;
        event.SizeAhead = SizeSeenAhead(ahead, event.Find.achName);
        walk.Step(std::move(event));
        if (!exact)
            UpperCaseAscii(directory);
    }
    DosFindClose(search);
    if (ReadFailed(rc) && !walk.Stopped())
        FolderError(walk, directory, readErrno);
}

// Whether the walk enters the subfolder found of directory (a refused name
// is entered neither, but is a step of its own).
bool Candidate(const Walk& walk, const std::string& directory, const FileFindBuf3& found) {
    return EntersFolder(found.achName) && (found.Stamp.attrFile & FILE_DIRECTORY) &&
           !Excluded(walk, directory, found.achName, true) && !walk.Refused(found.achName);
}

void WalkDirectory(Walk& walk, std::string directory, const NativeFolderPath& nativeDirectory,
                   const FolderHandle& folder, uint64_t device, const std::string& mask,
                   bool recurse, const FolderAhead* self,
                   const FolderListings::OpenFolder* open = nullptr);

// The subfolders of one open directory, in the order it lists them, each
// walked in turn; the next few are opened and listed ahead meanwhile.
void WalkSubfolders(Walk& walk, const std::string& directory,
                    const NativeFolderPath& nativeDirectory, int directoryFd, uint64_t device,
                    const std::string& mask, const std::vector<FileFindBuf3>& folders) {
    SubfoldersAhead ahead{directoryFd, folders, 0, {}};
    const std::function<bool(const FileFindBuf3&)> entered =
        [&walk, &directory](const FileFindBuf3& found) {
            return Candidate(walk, directory, found);
        };
    for (const FileFindBuf3& found : folders) {
        if (walk.Stopped())
            break;
        OpenAhead(walk.Source, ahead, entered);
        if (!EntersFolder(found.achName) || !(found.Stamp.attrFile & FILE_DIRECTORY))
            continue;
        if (Excluded(walk, directory, found.achName, true)) {
            ++walk.ExcludedNames;
            continue; // not even opened: an unreadable excluded folder is no error
        }
        if (walk.Refused(found.achName)) {
            BadName(walk, found.achName, directory, false);
            continue;
        }
        std::string subdirectory = Joined(directory, found.achName);
        if (walk.Settings.UpperCaseDirectories)
            UpperCaseAscii(subdirectory);
        const OpenedSubfolder opened = OpenSubfolder(walk.Source, ahead, found);
        if (opened.Fd < 0) {
            if (opened.Errno != ENOENT) // one that went away since the listing has nothing to check
                FolderError(walk, subdirectory, opened.Errno);
            continue;
        }
        // The steps of its files read through the walk's own descriptor of
        // it, and the last of them closes it.
        const FolderHandle subfolder = HandleOf(opened.Fd);
        // Only where a folder's device differs from its parent's can its file system.
        if (found.Device == device || Entered(walk, subdirectory, FileSystemOfFolder(opened.Fd)))
            WalkDirectory(walk, std::move(subdirectory),
                          std::make_shared<const std::string>(
                              NativeChildPath(*nativeDirectory, found.achName)),
                          subfolder, found.Device, mask, true, opened.Ahead.get());
    }
    LetGoOfSubfoldersAhead(walk.Source, ahead);
}

// The files of one open directory that match mask, then, with recurse,
// every subdirectory the walk enters. directory is the design text,
// nativeDirectory the real path; self is the directory's own listing when
// it was opened ahead, open the run's record of it when it is the folder of
// a specification without '+' (only such a folder is met again and again).
void WalkDirectory(Walk& walk, std::string directory, const NativeFolderPath& nativeDirectory,
                   const FolderHandle& folder, uint64_t device, const std::string& mask,
                   bool recurse, const FolderAhead* self, const FolderListings::OpenFolder* open) {
    if (walk.Settings.RecordFolders)
        FolderStep(walk, directory, nativeDirectory, folder);
    WalkFiles(walk, directory, nativeDirectory, folder, mask, open, self);
    if (!recurse || walk.Stopped())
        return;
    std::vector<FileFindBuf3> read;
    const std::vector<FileFindBuf3>* folders = nullptr;
    int readErrno = 0;
    const APIRET rc = ListSubfolders(folder, self, read, folders, readErrno);
    if (ReadFailed(rc))
        FolderError(walk, directory, readErrno);
    WalkSubfolders(walk, directory, nativeDirectory, folder->Fd, device, mask, *folders);
}

// The folders of this many specifications are remembered at most.
constexpr size_t MOST_SPEC_FOLDERS = 4096;

// Where a specification's folder is, found once for all the specifications
// of a walk that name it (the resolver reads each folder once a run, so the
// answer would be the same). A folder that two folders on disk answer to
// (a planted "BIN" beside "bin"): neither is taken for it, as the database
// records folders upper-cased and could not tell them apart. A block of
// exact names records the folder as it is written, which is where it is.
Walk::SpecFolder& SpecFolderOf(Walk& walk, const std::string& directory) {
    if (const auto known = walk.SpecFolders.find(directory); known != walk.SpecFolders.end())
        return known->second;
    if (walk.SpecFolders.size() >= MOST_SPEC_FOLDERS)
        walk.SpecFolders.clear();
    Walk::SpecFolder folder;
    const bool exact = walk.Settings.Names == NameCase::Exact;
    folder.Twins =
        !exact && !directory.empty() && CaseTwinsOnThePath(walk.Resolver, directory).size() > 1;
    if (!folder.Twins)
        folder.Native = std::make_shared<const std::string>(
            exact ? DesignToNative(directory) : ResolveNativePath(walk.Resolver, directory));
    return walk.SpecFolders.emplace(directory, std::move(folder)).first->second;
}

void WalkDirectorySpec(Walk& walk, const std::string& spec, bool recurse) {
    std::string directory, mask;
    // The current folder stands in without a backslash; its warning, if
    // any, comes in its place in the order.
    SplitFileSpec(spec, directory, mask, [&walk] {
        if (walk.Sink.BeforeMessage)
            walk.Sink.BeforeMessage();
    });
    if (walk.Settings.UpperCaseDirectories)
        UpperCaseAscii(directory);
    if (walk.Refused(directory)) {
        BadName(walk, directory, directory, false);
        return;
    }
    Walk::SpecFolder& folder = SpecFolderOf(walk, directory);
    if (folder.Twins) {
        FolderError(walk, directory, ENOTUNIQ);
        return;
    }
    // Held here: the walk's record of spec folders may start afresh meanwhile.
    const NativeFolderPath native = folder.Native;
    const OpenedSpecFolder opened = OpenSpecFolder(walk.Source, folder.Note, *native, recurse);
    if (!opened.Dir) {
        // A specification whose directory is not there matches nothing, as before.
        if (opened.Errno != ENOENT && opened.Errno != ENOTDIR)
            FolderError(walk, directory, opened.Errno);
        return;
    }
    const FolderFileSystem& fs = opened.FileSystem;
    walk.TopLength = directory.size();
    walk.TopDevice = fs.Device;
    if (Entered(walk, directory, fs))
        WalkDirectory(walk, std::move(directory), native, opened.Dir, fs.Device, mask, recurse,
                      nullptr, opened.Open);
}

// Has the source open the folder of an '@' list's line ahead of its turn:
// only a specification without '+' or '@' that names a folder, where the
// source keeps the run's folders.
void ReadSpecFolderAhead(Walk& walk, const std::string& spec) {
    if (!ReadsLinesAhead(walk.Source) || spec.empty() || spec[0] == '+' || spec[0] == '@')
        return;
    const size_t slash = spec.rfind('\\');
    if (slash == std::string::npos)
        return;
    std::string& directory = walk.AheadDirectory;
    directory.assign(spec, 0, slash);
    if (walk.Settings.UpperCaseDirectories)
        UpperCaseAscii(directory);
    if (walk.Refused(directory))
        return;
    Walk::SpecFolder& folder = SpecFolderOf(walk, directory);
    if (folder.Twins)
        return;
    ReadLineFolderAhead(walk.Source, folder.Note, *folder.Native,
                        std::string_view(spec).substr(slash + 1));
}

void SpecStep(Walk& walk, WalkStep step, const std::string& spec) {
    WalkEvent event;
    event.Step = step;
    if (step == WalkStep::BeginSpec)
        event.Spec = spec;
    else
        event.Excluded = walk.ExcludedNames;
    walk.Step(std::move(event));
}

void WalkSpec(Walk& walk, const std::string& spec) {
    SpecStep(walk, WalkStep::BeginSpec, spec);
    if (walk.Stopped())
        return;
    if (!spec.empty() && spec[0] == '@') {
        // Each line is walked as it is read; what comes back is the list's
        // own failure, after its message.
        const int failure = ForEachListFileSpec(
            walk.Resolver, spec.substr(1), walk.Settings.ListErrorCode, walk.Lists,
            [&walk](const std::string& line) {
                if (!walk.Stopped())
                    WalkSpec(walk, line);
                return 0;
            },
            [&walk] {
                if (walk.Sink.BeforeMessage)
                    walk.Sink.BeforeMessage();
            },
            [&walk](const std::string& line) {
                if (!walk.Stopped())
                    ReadSpecFolderAhead(walk, line);
            });
        if (failure != 0 && walk.Sink.Result)
            walk.Sink.Result(failure);
        return;
    }
    const bool recurse = !spec.empty() && spec[0] == '+';
    walk.ExcludedNames = 0;
    WalkDirectorySpec(walk, recurse ? spec.substr(1) : spec, recurse);
    SpecStep(walk, WalkStep::EndSpec, spec);
}

} // namespace

void WalkFileSpec(const std::string& spec, const WalkSettings& settings, WalkSink& sink) {
    ResolverCache own;
    Walk walk{.Settings = settings,
              .Sink = sink,
              .Resolver = settings.Resolver ? *settings.Resolver : own,
              .Source = FolderSource(settings.Line, settings.Listings, settings.SizesAhead)};
    WalkSpec(walk, spec);
    LetGoOfListFoldersAhead(walk.Source);
}

void NameFileStep(WalkEvent& event) {
    event.Key = WalkedName(event.Directory, event.Find.achName, event.Names);
    event.NativePath = NativeChildPath(*event.NativeFolder, event.Find.achName);
}

bool HoldsLineBreaker(const std::string& name, char delimiter) {
    for (char c : name)
        if (c == delimiter || c == '\r' || c == '\n')
            return true;
    return false;
}

SpecReach ReachOf(const std::string& spec, const std::vector<std::string>* excludes,
                  NameCase names) {
    SpecReach reach;
    reach.Names = names;
    reach.Recurse = !spec.empty() && spec[0] == '+';
    SplitFileSpec(reach.Recurse ? spec.substr(1) : spec, reach.Folder, reach.Mask);
    reach.Excludes = excludes;
    return reach;
}

bool EntersFolder(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

bool ExcludedBelow(const std::vector<std::string>* patterns, std::string_view relative,
                   bool isFolder, NameCase names) {
    return patterns && !patterns->empty() && IsExcluded(*patterns, relative, isFolder, names);
}

bool Reaches(const SpecReach& reach, std::string_view recordedName) {
    const std::string prefix = CasedAs(reach.Folder, reach.Names) + "\\";
    if (recordedName.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view relative = recordedName.substr(prefix.size());
    size_t at = 0;
    for (size_t slash = relative.find('\\'); slash != std::string_view::npos;
         at = slash + 1, slash = relative.find('\\', at)) {
        if (!reach.Recurse || !EntersFolder(relative.substr(at, slash - at)) ||
            ExcludedBelow(reach.Excludes, relative.substr(0, slash), true, reach.Names))
            return false;
    }
    return MatchesMask(reach.Mask, std::string(relative.substr(at)), reach.Names) &&
           !ExcludedBelow(reach.Excludes, relative, false, reach.Names);
}

bool ReachesBelow(const SpecReach& reach, std::string_view folderPrefix,
                  std::string_view recordedName) {
    return recordedName.substr(0, folderPrefix.size()) == folderPrefix &&
           Reaches(reach, recordedName);
}
