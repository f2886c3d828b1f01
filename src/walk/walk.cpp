#include "walk/walk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <memory>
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

namespace {

// The real path of a folder, shared by the steps of its files.
using NativeFolderPath = std::shared_ptr<const std::string>;

struct ListFolderAhead;

// A folder open for the walk, shared with the steps of its files, which
// read through it: closed when the last of them lets go of it.
using FolderHandle = std::shared_ptr<SharedDirectory>;

FolderHandle HandleOf(int directoryFd) {
    auto folder = std::make_shared<SharedDirectory>();
    folder->Fd = directoryFd;
    return folder;
}

struct Walk {
    const WalkSettings& Settings;
    WalkSink& Sink;
    ResolverCache& Resolver;         // the run's case resolver (or the walk's own)
    uint64_t FolderVisits = 0;       // counts the visits of folders that hand out files
    size_t TopLength = 0;            // the design text of the specification's folder: its length
    uint64_t TopDevice = 0;          // and its file system
    ListChain Lists{};               // the '@' lists being read, outermost first
    unsigned FoldersAhead = 0;       // subfolders opened ahead and not yet walked
    unsigned MostAhead = 0;          // of them at once (MostFoldersAhead)
    unsigned long ExcludedNames = 0; // files and folders the patterns passed over in this spec
    // What the folder of a specification was found to be (by its design
    // text): an '@' list names a few folders many times over.
    struct SpecFolder {
        bool Twins = false;                        // two folders on disk answer to it
        std::shared_ptr<const std::string> Native; // else where it is
        bool AskedAhead = false; // an '@' line's read ahead has asked for it (or found it kept)
        // The run's open record of it as found last, while the run's
        // Generation is still Generation.
        const FolderListings::OpenFolder* Open = nullptr;
        uint64_t Generation = 0;
    };
    std::unordered_map<std::string, SpecFolder> SpecFolders{};
    // The folders of an '@' list's lines opened and listed ahead of their
    // turn, by their real path (ListFolderAhead).
    std::unordered_map<std::string, std::unique_ptr<ListFolderAhead>> ListAhead{};
    std::string AheadDirectory{}; // the folder of the line read ahead last
    // The look-ups of the last lines read ahead, whose slots were asked for:
    // a line's entry is asked for once its slot is there, AHEAD_LOOKUPS
    // lines later (while the run has let go of no listing since).
    struct AheadLookup {
        const FolderListing* Listing = nullptr;
        uint64_t Generation = 0;
        uint32_t SlotHash = 0;
    };
    static constexpr size_t AHEAD_LOOKUPS = 16;
    std::array<AheadLookup, AHEAD_LOOKUPS> AheadLookups{};
    size_t AheadLines = 0;

    bool Stopped() const { return Sink.Stopped && Sink.Stopped(); }
    bool Refused(const std::string& name) const {
        return Settings.RefuseLineBreakers && HoldsLineBreaker(name, Settings.Delimiter);
    }
    void Step(WalkEvent&& event) { Sink.Step(std::move(event)); }
};

// A subfolder opened and listed ahead of the walk, on the pipeline: its
// descriptor (or why it could not be opened), its listing and its folders.
struct FolderAhead {
    int ParentFd = -1;
    std::string Name;
    int Fd = -1;
    int OpenErrno = 0;
    std::shared_ptr<const FolderListing> Listing;
    APIRET FoldersRc = NO_ERROR;
    int FoldersErrno = 0;
    std::vector<FileFindBuf3> Folders;
    PipelineJob Job;
};

// The folder of an '@' list's line, opened ahead of the line's turn on the
// pipeline with its file system, identity and listing, all as the walk
// would have had them at the line's turn.
struct ListFolderAhead {
    std::string Native;
    int Fd = -1; // -1: not opened, and the walk opens it itself at the line's turn
    FolderFileSystem FileSystem;
    bool IdentityKnown = false;
    uint64_t Inode = 0;
    std::shared_ptr<const FolderListing> Listing; // none on a pseudo file system
    PipelineJob Job;
};

void ReadListFolderAhead(ListFolderAhead& ahead) {
    ahead.Fd = OpenDirectoryForWalk(-1, ahead.Native);
    if (ahead.Fd < 0)
        return;
    ahead.FileSystem = FileSystemOfFolder(ahead.Fd);
    if (!ahead.FileSystem.Known || ahead.FileSystem.PseudoKind)
        return; // not entered, so not listed
    uint64_t device = 0;
    ahead.IdentityKnown =
        FolderIdentity(ahead.Fd, device, ahead.Inode) && device == ahead.FileSystem.Device;
    if (ahead.IdentityKnown)
        ahead.Listing = ReadFolderListing(ahead.Fd);
}

// How many subfolders of one folder, and of the whole walk, are opened ahead.
constexpr size_t AHEAD_OF_ONE_FOLDER = 8;
constexpr unsigned AHEAD_OF_THE_WALK = 64;

// The walk's bound, and an eighth of the open files for the work at most:
// with the workers' files and the steps' folders a low limit is not run out
// of.
unsigned MostFoldersAhead() {
    return static_cast<unsigned>(std::clamp<size_t>(OpenFilesForWork() / 8, 1, AHEAD_OF_THE_WALK));
}

void ReadAhead(FolderAhead& ahead) {
    ahead.Fd = OpenDirectoryForWalk(ahead.ParentFd, ahead.Name);
    if (ahead.Fd < 0) {
        ahead.OpenErrno = errno;
        return;
    }
    ahead.Listing = ReadFolderListing(ahead.Fd);
    ahead.FoldersRc = FoldersOfListing(ahead.Fd, *ahead.Listing, ahead.Folders);
    ahead.FoldersErrno = errno;
}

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
    if (directory.size() <= walk.TopLength)
        return ExcludedBelow(patterns, name, isFolder);
    return ExcludedBelow(patterns, directory.substr(walk.TopLength + 1) + "\\" + name, isFolder);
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

// True when a search ended because the directory could not be read.
bool ReadFailed(APIRET rc) {
    return rc != NO_ERROR && rc != ERROR_NO_MORE_FILES;
}

// Keeps listing in the run's place for it, counting its names.
void KeepListing(FolderListings& listings, std::shared_ptr<const FolderListing>& place,
                 std::shared_ptr<const FolderListing> listing) {
    place = std::move(listing);
    listings.Names += place->Entries.size();
}

// A search of the files of the folder: over its listing read ahead, or the
// run's listing of it (read now if it has none yet) when the walk keeps
// listings. caseTwins tells whether two names of the folder may differ only
// in case (true where no listing tells).
APIRET FindFirstFile(Walk& walk, const FolderHandle& folder, const std::string& mask,
                     const FolderListings::OpenFolder* open, const FolderAhead* ahead, HDIR& search,
                     FileFindBuf3& found, bool& caseTwins) {
    constexpr uint32_t ATTRIBUTES = FIND_FILES | FIND_STATUS_LATER;
    caseTwins = true;
    if (ahead) {
        caseTwins = ahead->Listing->CaseTwins;
        return DosFindFirstInListing(folder, ahead->Listing, mask, ATTRIBUTES, search, found);
    }
    FolderListings* const listings = walk.Settings.Listings;
    if (!open || !listings || !open->IdentityKnown)
        return DosFindFirstIn(folder->Fd, mask, ATTRIBUTES, search, found);
    const uint64_t device = open->FileSystem.Device;
    const uint64_t inode = open->Inode;
    std::shared_ptr<const FolderListing>& kept = listings->ByFolder[{device, inode}];
    if (!kept)
        KeepListing(*listings, kept, ReadFolderListing(folder->Fd));
    std::shared_ptr<const FolderListing> listing = kept;
    caseTwins = listing->CaseTwins;
    if (listing->ReadRc != ERROR_NO_MORE_FILES || listings->Names > FolderListings::MOST_NAMES) {
        // A folder that could not be read whole is read again when it is met again.
        listings->ByFolder.erase({device, inode});
        ++listings->Generation;
        if (listings->Names > FolderListings::MOST_NAMES) {
            listings->ByFolder.clear();
            listings->Names = 0;
        }
    }
    return DosFindFirstInListing(folder, std::move(listing), mask, ATTRIBUTES, search, found);
}

// The files of one open folder that match mask, each a File step. The
// folder's design text is as the specification gave it for the first file,
// upper-cased from the next file on. Not inlined: its locals would make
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
    APIRET rc = FindFirstFile(walk, folder, mask, open, ahead, search, found, caseTwins);
    for (; rc == NO_ERROR && !walk.Stopped(); rc = DosFindNext(search, found)) {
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
        event.CaseTwins = caseTwins;
        event.Folder = folder->Fd >= 0 ? folder : nullptr;
        walk.Step(std::move(event));
        UpperCaseAscii(directory);
    }
    const int readErrno = errno;
    DosFindClose(search);
    if (ReadFailed(rc) && !walk.Stopped())
        FolderError(walk, directory, readErrno);
}

// The files of one open directory that match mask, then, with recurse,
// every subdirectory the walk enters. directory is the design text,
// nativeDirectory the real path.
// Whether the walk enters the subfolder found of directory (a refused name
// is entered neither, but is a step of its own).
bool Candidate(const Walk& walk, const std::string& directory, const FileFindBuf3& found) {
    return EntersFolder(found.achName) && (found.Stamp.attrFile & FILE_DIRECTORY) &&
           !Excluded(walk, directory, found.achName, true) && !walk.Refused(found.achName);
}

// Opens and lists the next subfolders ahead, up to the bounds.
void OpenAhead(Walk& walk, int directoryFd, const std::string& directory,
               const std::vector<FileFindBuf3>& folders, size_t& next,
               std::deque<std::unique_ptr<FolderAhead>>& ahead) {
    if (!walk.Settings.Line)
        return;
    while (next < folders.size() && ahead.size() < AHEAD_OF_ONE_FOLDER &&
           walk.FoldersAhead < walk.MostAhead) {
        const FileFindBuf3& found = folders[next++];
        if (!Candidate(walk, directory, found))
            continue;
        auto read = std::make_unique<FolderAhead>();
        read->ParentFd = directoryFd;
        read->Name = found.achName;
        FolderAhead& kept = *read;
        kept.Job.Run = [&kept](Pipeline&, PipelineJob&) { ReadAhead(kept); };
        ahead.push_back(std::move(read));
        ++walk.FoldersAhead;
        // The walk waits for these before the reads it has handed over: they
        // go before them, or the walk would wait for a window of reads.
        SubmitJobFirst(*walk.Settings.Line, kept.Job);
    }
}

// The subfolder opened ahead for found, waited for; nullptr when it was not.
std::unique_ptr<FolderAhead> TakeAhead(Walk& walk, const FileFindBuf3& found,
                                       std::deque<std::unique_ptr<FolderAhead>>& ahead) {
    if (ahead.empty() || ahead.front()->Name != found.achName)
        return nullptr;
    std::unique_ptr<FolderAhead> read = std::move(ahead.front());
    ahead.pop_front();
    WaitForJob(*walk.Settings.Line, read->Job);
    --walk.FoldersAhead;
    return read;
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
    std::deque<std::unique_ptr<FolderAhead>> ahead;
    size_t next = 0;
    for (const FileFindBuf3& found : folders) {
        if (walk.Stopped())
            break;
        OpenAhead(walk, directoryFd, directory, folders, next, ahead);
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
        const std::unique_ptr<FolderAhead> read = TakeAhead(walk, found, ahead);
        const int subdirectoryFd =
            read ? read->Fd : OpenDirectoryForWalk(directoryFd, found.achName);
        const int openErrno = read ? read->OpenErrno : errno;
        if (subdirectoryFd < 0) {
            if (openErrno != ENOENT) // one that went away since the listing has nothing to check
                FolderError(walk, subdirectory, openErrno);
            continue;
        }
        // The steps of its files read through the walk's own descriptor of
        // it, and the last of them closes it.
        const FolderHandle subfolder = HandleOf(subdirectoryFd);
        // Only where a folder's device differs from its parent's can its file system.
        if (found.Device == device ||
            Entered(walk, subdirectory, FileSystemOfFolder(subdirectoryFd)))
            WalkDirectory(walk, std::move(subdirectory),
                          std::make_shared<const std::string>(
                              NativeChildPath(*nativeDirectory, found.achName)),
                          subfolder, found.Device, mask, true, read.get());
    }
    // A walk stopped early lets go of what it opened ahead.
    for (const std::unique_ptr<FolderAhead>& read : ahead) {
        WaitForJob(*walk.Settings.Line, read->Job);
        --walk.FoldersAhead;
        CloseFile(read->Fd);
    }
}

// The files of one open directory that match mask, then, with recurse,
// every subdirectory the walk enters. directory is the design text,
// nativeDirectory the real path; self is the directory's own listing when
// it was opened ahead, open the run's record of it when it is the folder of
// a specification without '+' (only such a folder is met again and again).
void WalkDirectory(Walk& walk, std::string directory, const NativeFolderPath& nativeDirectory,
                   const FolderHandle& folder, uint64_t device, const std::string& mask,
                   bool recurse, const FolderAhead* self, const FolderListings::OpenFolder* open) {
    WalkFiles(walk, directory, nativeDirectory, folder, mask, open, self);
    if (!recurse || walk.Stopped())
        return;
    std::vector<FileFindBuf3> read;
    const std::vector<FileFindBuf3>* folders = &read;
    APIRET rc = NO_ERROR;
    int readErrno = 0;
    if (self) {
        rc = self->FoldersRc;
        readErrno = self->FoldersErrno;
        folders = &self->Folders;
    } else {
        HDIR search = nullptr;
        FileFindBuf3 found;
        rc = DosFindFirstIn(folder->Fd, "*.*", FIND_DIRECTORIES, search, found);
        readErrno = errno;
        for (APIRET each = rc; each == NO_ERROR; each = DosFindNext(search, found))
            read.push_back(found);
        DosFindClose(search);
    }
    if (ReadFailed(rc))
        FolderError(walk, directory, readErrno);
    WalkSubfolders(walk, directory, nativeDirectory, folder->Fd, device, mask, *folders);
}

// The run's open record of the folder of a specification without '+', by
// its real path; nullptr when the walk keeps none.
const FolderListings::OpenFolder* KeptOpen(const Walk& walk, const std::string& nativeDirectory) {
    const FolderListings* listings = walk.Settings.Listings;
    if (!listings)
        return nullptr;
    const auto kept = listings->Open.find(nativeDirectory);
    return kept == listings->Open.end() ? nullptr : &kept->second;
}

// Keeps the folder just opened for the run, which closes it (its identity
// given, or asked for when identity is nullptr); nullptr (and the caller
// closes it) when the walk keeps none.
const FolderListings::OpenFolder* KeepOpen(Walk& walk, const std::string& nativeDirectory,
                                           int directoryFd, const FolderFileSystem& fs,
                                           const ListFolderAhead* identity = nullptr) {
    FolderListings* listings = walk.Settings.Listings;
    if (!listings)
        return nullptr;
    const size_t most = std::min(FolderListings::MOST_OPEN, OpenFilesForWork() / 8);
    if (listings->Open.size() >= most) {
        listings->Open.clear(); // the steps on their way keep theirs open
        ++listings->Generation;
    }
    FolderListings::OpenFolder open;
    open.Dir = HandleOf(directoryFd);
    open.FileSystem = fs;
    if (identity) {
        open.IdentityKnown = identity->IdentityKnown;
        open.Inode = identity->Inode;
    } else {
        uint64_t device = 0;
        open.IdentityKnown = FolderIdentity(directoryFd, device, open.Inode) && device == fs.Device;
    }
    return &(listings->Open[nativeDirectory] = std::move(open));
}

// The folder of a specification without '+' as read ahead for its line,
// waited for and kept for the run with its listing; nullptr when it was
// not read ahead or could not be opened (the walk then opens it itself).
const FolderListings::OpenFolder* TakeListFolderAhead(Walk& walk,
                                                      const std::string& nativeDirectory,
                                                      const FolderListings::OpenFolder* open) {
    const auto found = walk.ListAhead.find(nativeDirectory);
    if (found == walk.ListAhead.end())
        return open;
    const std::unique_ptr<ListFolderAhead> read = std::move(found->second);
    walk.ListAhead.erase(found);
    WaitForJob(*walk.Settings.Line, read->Job);
    --walk.FoldersAhead;
    if (open || read->Fd < 0 || !read->FileSystem.Known) {
        // Kept open meanwhile, or to be opened as the walk would have.
        if (read->Fd >= 0)
            CloseFile(read->Fd);
        return open;
    }
    const FolderListings::OpenFolder* kept =
        KeepOpen(walk, nativeDirectory, read->Fd, read->FileSystem, read.get());
    if (read->Listing && kept->IdentityKnown) {
        FolderListings& listings = *walk.Settings.Listings;
        std::shared_ptr<const FolderListing>& listing =
            listings.ByFolder[{read->FileSystem.Device, read->Inode}];
        if (!listing)
            KeepListing(listings, listing, std::move(read->Listing));
    }
    return kept;
}

// The folders of this many specifications are remembered at most.
constexpr size_t MOST_SPEC_FOLDERS = 4096;

// Where a specification's folder is, found once for all the specifications
// of a walk that name it (the resolver reads each folder once a run, so the
// answer would be the same). A recorded folder that two folders on disk
// answer to (a planted "BIN" beside "bin"): neither is taken for it.
Walk::SpecFolder& SpecFolderOf(Walk& walk, const std::string& directory) {
    if (const auto known = walk.SpecFolders.find(directory); known != walk.SpecFolders.end())
        return known->second;
    if (walk.SpecFolders.size() >= MOST_SPEC_FOLDERS)
        walk.SpecFolders.clear();
    Walk::SpecFolder folder;
    folder.Twins = walk.Settings.UpperCaseDirectories && !directory.empty() &&
                   CaseTwinsOnThePath(walk.Resolver, directory).size() > 1;
    if (!folder.Twins)
        folder.Native =
            std::make_shared<const std::string>(ResolveNativePath(walk.Resolver, directory));
    return walk.SpecFolders.emplace(directory, std::move(folder)).first->second;
}

// The run's open record of a specification's folder as the walk noted it,
// while the run has let go of nothing since; nullptr else.
const FolderListings::OpenFolder* NotedOpen(const Walk& walk, const Walk::SpecFolder& folder) {
    const FolderListings* listings = walk.Settings.Listings;
    return listings && folder.Open && folder.Generation == listings->Generation ? folder.Open
                                                                                : nullptr;
}

void NoteOpen(const Walk& walk, Walk::SpecFolder& folder, const FolderListings::OpenFolder* open) {
    folder.Open = open;
    folder.Generation = walk.Settings.Listings ? walk.Settings.Listings->Generation : 0;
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
    const std::string& nativeDirectory = *native;
    const FolderListings::OpenFolder* open = recurse ? nullptr : NotedOpen(walk, folder);
    if (!open && !recurse)
        open = TakeListFolderAhead(walk, nativeDirectory, KeptOpen(walk, nativeDirectory));
    const int directoryFd = open ? open->Dir->Fd : OpenDirectoryForWalk(-1, nativeDirectory);
    if (directoryFd < 0) {
        // A specification whose directory is not there matches nothing, as before.
        if (errno != ENOENT && errno != ENOTDIR)
            FolderError(walk, directory, errno);
        return;
    }
    const FolderFileSystem fs = open ? open->FileSystem : FileSystemOfFolder(directoryFd);
    if (!open && !recurse)
        open = KeepOpen(walk, nativeDirectory, directoryFd, fs);
    NoteOpen(walk, folder, open);
    walk.TopLength = directory.size();
    walk.TopDevice = fs.Device;
    const FolderHandle opened = open ? open->Dir : HandleOf(directoryFd);
    if (Entered(walk, directory, fs))
        WalkDirectory(walk, std::move(directory), native, opened, fs.Device, mask, recurse, nullptr,
                      open);
}

// The line's name is looked up in the listing of its folder kept open when
// its turn comes, long after the listing was last touched: its place in the
// index is asked for now.
void PrefetchListedName(Walk& walk, const FolderListings::OpenFolder& open, std::string_view name) {
    if (!open.IdentityKnown || name.empty() || name.find_first_of("*?") != std::string_view::npos)
        return;
    const FolderListings& listings = *walk.Settings.Listings;
    const auto kept = listings.ByFolder.find({open.FileSystem.Device, open.Inode});
    if (kept == listings.ByFolder.end() || !kept->second)
        return;
    Walk::AheadLookup& lookup = walk.AheadLookups[walk.AheadLines++ % Walk::AHEAD_LOOKUPS];
    if (lookup.Listing && lookup.Generation == listings.Generation)
        PrefetchEntryInSlot(*lookup.Listing, lookup.SlotHash);
    lookup.Listing = kept->second.get();
    lookup.Generation = listings.Generation;
    lookup.SlotHash = PrefetchSlotNamed(*kept->second, name);
}

// Opens and lists, on the pipeline, the folder of an '@' list's line read
// ahead of its turn: only a specification without '+' or '@' that names a
// folder, where the walk keeps the run's folders, once a folder, within the
// bound of folders opened ahead.
void ReadLineFolderAhead(Walk& walk, const std::string& spec) {
    if (!walk.Settings.Line || !walk.Settings.Listings || spec.empty() || spec[0] == '+' ||
        spec[0] == '@')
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
    if (const FolderListings::OpenFolder* open = NotedOpen(walk, folder)) {
        PrefetchListedName(walk, *open, std::string_view(spec).substr(slash + 1));
        return;
    }
    if (folder.AskedAhead || walk.FoldersAhead >= walk.MostAhead)
        return;
    // Once asked, a folder is not looked for again: should the run let go of
    // it later, its next line opens it on this thread, as without reading ahead.
    folder.AskedAhead = true;
    if (KeptOpen(walk, *folder.Native) || walk.ListAhead.count(*folder.Native))
        return;
    auto read = std::make_unique<ListFolderAhead>();
    read->Native = *folder.Native;
    ListFolderAhead& kept = *read;
    kept.Job.Run = [&kept](Pipeline&, PipelineJob&) { ReadListFolderAhead(kept); };
    walk.ListAhead.emplace(kept.Native, std::move(read));
    ++walk.FoldersAhead;
    // The walk waits for it before the reads handed over already.
    SubmitJobFirst(*walk.Settings.Line, kept.Job);
}

// Lets go of the folders read ahead for lines the walk did not reach.
void LetGoOfListFoldersAhead(Walk& walk) {
    for (const auto& [native, read] : walk.ListAhead) {
        WaitForJob(*walk.Settings.Line, read->Job);
        --walk.FoldersAhead;
        if (read->Fd >= 0)
            CloseFile(read->Fd);
    }
    walk.ListAhead.clear();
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
                    ReadLineFolderAhead(walk, line);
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
              .MostAhead = MostFoldersAhead()};
    WalkSpec(walk, spec);
    LetGoOfListFoldersAhead(walk);
}

void NameFileStep(WalkEvent& event) {
    event.Key = UpperCasedAscii(Joined(event.Directory, event.Find.achName));
    event.NativePath = NativeChildPath(*event.NativeFolder, event.Find.achName);
}

bool HoldsLineBreaker(const std::string& name, char delimiter) {
    for (char c : name)
        if (c == delimiter || c == '\r' || c == '\n')
            return true;
    return false;
}

SpecReach ReachOf(const std::string& spec, const std::vector<std::string>* excludes) {
    SpecReach reach;
    reach.Recurse = !spec.empty() && spec[0] == '+';
    SplitFileSpec(reach.Recurse ? spec.substr(1) : spec, reach.Folder, reach.Mask);
    reach.Excludes = excludes;
    return reach;
}

bool EntersFolder(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

bool ExcludedBelow(const std::vector<std::string>* patterns, std::string_view relative,
                   bool isFolder) {
    return patterns && !patterns->empty() && IsExcluded(*patterns, relative, isFolder);
}

bool Reaches(const SpecReach& reach, std::string_view recordedName) {
    const std::string prefix = UpperCasedAscii(reach.Folder) + "\\";
    if (recordedName.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view relative = recordedName.substr(prefix.size());
    size_t at = 0;
    for (size_t slash = relative.find('\\'); slash != std::string_view::npos;
         at = slash + 1, slash = relative.find('\\', at)) {
        if (!reach.Recurse || !EntersFolder(relative.substr(at, slash - at)) ||
            ExcludedBelow(reach.Excludes, relative.substr(0, slash), true))
            return false;
    }
    return MatchesMask(reach.Mask, std::string(relative.substr(at))) &&
           !ExcludedBelow(reach.Excludes, relative, false);
}

bool ReachesBelow(const SpecReach& reach, std::string_view folderPrefix,
                  std::string_view recordedName) {
    return recordedName.substr(0, folderPrefix.size()) == folderPrefix &&
           Reaches(reach, recordedName);
}
