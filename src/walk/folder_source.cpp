#include "walk/folder_source.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

FolderHandle HandleOf(int directoryFd) {
    auto folder = std::make_shared<SharedDirectory>();
    folder->Fd = directoryFd;
    return folder;
}

namespace {

void ReadListFolderAhead(ListFolderAhead& ahead) {
    ahead.Fd = OpenDirectoryForWalk(-1, ahead.Native).Fd();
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

// The files of the listing of at least SIZE_WORTH_SEEING bytes: a status
// call a file, on the thread that lists the folder. A hint only: the read
// takes the status of the file it opens.
void SeeLargeFiles(FolderAhead& ahead) {
    HDIR search = nullptr;
    FileFindBuf3 found;
    for (APIRET rc = DosFindFirstInListing(ahead.Fd, ahead.Listing, "*", FIND_FILES, search, found);
         rc == NO_ERROR; rc = DosFindNext(search, found))
        if (found.Stamp.cbFile >= SIZE_WORTH_SEEING)
            ahead.LargeFiles.emplace_back(found.achName, found.Stamp.cbFile);
    DosFindClose(search);
    std::sort(ahead.LargeFiles.begin(), ahead.LargeFiles.end());
}

void ReadAhead(FolderAhead& ahead, bool sizes) {
    const SysResult opened = OpenDirectoryForWalk(ahead.ParentFd, ahead.Name);
    ahead.Fd = opened.Fd();
    if (opened.Failed()) {
        ahead.OpenErrno = opened.Errno;
        return;
    }
    ahead.Listing = ReadFolderListing(ahead.Fd);
    ahead.FoldersRc =
        FoldersOfListing(ahead.Fd, *ahead.Listing, ahead.Folders, &ahead.FoldersErrno);
    if (sizes)
        SeeLargeFiles(ahead);
}

bool SeesSizes(const FolderSource& source) {
    return source.SizesAhead && source.SizesAhead->load(std::memory_order_relaxed);
}

// The subfolder opened ahead, once the walk comes to it (read, or when it
// is let go of unread): read here when no worker has begun it, else waited
// for. The jobs done with are freed.
void TakeFolderAhead(FolderSource& source, FolderAhead& ahead, bool read = true) {
    AheadJob& job = *ahead.Job;
    ahead.Job = nullptr;
    job.LetGo = true;
    --source.FoldersAhead;
    if (!job.Taken.exchange(true, std::memory_order_acq_rel)) {
        if (read)
            ReadAhead(ahead, SeesSizes(source));
    } else {
        WaitForJob(*source.Line, job.Job);
    }
    std::deque<std::unique_ptr<AheadJob>>& jobs = source.AheadJobs;
    while (!jobs.empty() && jobs.front()->LetGo && JobDone(jobs.front()->Job))
        jobs.pop_front();
}

// Keeps listing in the run's place for it, counting its names.
void KeepListing(FolderListings& listings, std::shared_ptr<const FolderListing>& place,
                 std::shared_ptr<const FolderListing> listing) {
    place = std::move(listing);
    listings.Names += place->Entries.size();
}

// The run's open record of the folder of a specification without '+', by
// its real path; nullptr when the walk keeps none.
const FolderListings::OpenFolder* KeptOpen(const FolderSource& source,
                                           const std::string& nativeDirectory) {
    const FolderListings* listings = source.Listings;
    if (!listings)
        return nullptr;
    const auto kept = listings->Open.find(nativeDirectory);
    return kept == listings->Open.end() ? nullptr : &kept->second;
}

// Keeps the folder just opened for the run, which closes it (its identity
// given, or asked for when identity is nullptr); nullptr (and the caller
// closes it) when the walk keeps none.
const FolderListings::OpenFolder* KeepOpen(FolderSource& source, const std::string& nativeDirectory,
                                           int directoryFd, const FolderFileSystem& fs,
                                           const ListFolderAhead* identity = nullptr) {
    FolderListings* listings = source.Listings;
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
const FolderListings::OpenFolder* TakeListFolderAhead(FolderSource& source,
                                                      const std::string& nativeDirectory,
                                                      const FolderListings::OpenFolder* open) {
    const auto found = source.ListAhead.find(nativeDirectory);
    if (found == source.ListAhead.end())
        return open;
    const std::unique_ptr<ListFolderAhead> read = std::move(found->second);
    source.ListAhead.erase(found);
    WaitForJob(*source.Line, read->Job);
    --source.FoldersAhead;
    if (open || read->Fd < 0 || !read->FileSystem.Known) {
        // Kept open meanwhile, or to be opened as the walk would have.
        if (read->Fd >= 0)
            CloseFile(read->Fd);
        return open;
    }
    const FolderListings::OpenFolder* kept =
        KeepOpen(source, nativeDirectory, read->Fd, read->FileSystem, read.get());
    if (read->Listing && kept->IdentityKnown) {
        FolderListings& listings = *source.Listings;
        std::shared_ptr<const FolderListing>& listing =
            listings.ByFolder[{read->FileSystem.Device, read->Inode}];
        if (!listing)
            KeepListing(listings, listing, std::move(read->Listing));
    }
    return kept;
}

// The line's name is looked up in the listing of its folder kept open when
// its turn comes, long after the listing was last touched: its place in the
// index is asked for now.
void PrefetchListedName(FolderSource& source, const FolderListings::OpenFolder& open,
                        std::string_view name) {
    if (!open.IdentityKnown || name.empty() || name.find_first_of("*?") != std::string_view::npos)
        return;
    const FolderListings& listings = *source.Listings;
    const auto kept = listings.ByFolder.find({open.FileSystem.Device, open.Inode});
    if (kept == listings.ByFolder.end() || !kept->second)
        return;
    FolderSource::AheadLookup& lookup =
        source.AheadLookups[source.AheadLines++ % FolderSource::AHEAD_LOOKUPS];
    if (lookup.Listing && lookup.Generation == listings.Generation)
        PrefetchEntryInSlot(*lookup.Listing, lookup.SlotHash);
    lookup.Listing = kept->second.get();
    lookup.Generation = listings.Generation;
    lookup.SlotHash = PrefetchSlotNamed(*kept->second, name);
}

// The run's open record of a specification's folder as the source noted
// it, while the run has let go of nothing since; nullptr else.
const FolderListings::OpenFolder* NotedOpen(const FolderSource& source,
                                            const SpecFolderNote& note) {
    const FolderListings* listings = source.Listings;
    return listings && note.Open && note.Generation == listings->Generation ? note.Open : nullptr;
}

} // namespace

FolderSource::FolderSource(Pipeline* line, FolderListings* listings,
                           const std::atomic<bool>* sizesAhead)
    : Line(line), Listings(listings), MostAhead(MostFoldersAhead()), SizesAhead(sizesAhead) {}

FolderSource::~FolderSource() {
    for (const std::unique_ptr<AheadJob>& job : AheadJobs)
        WaitForJob(*Line, job->Job);
}

OpenedSpecFolder OpenSpecFolder(FolderSource& source, SpecFolderNote& note,
                                const std::string& nativeDirectory, bool recurse) {
    OpenedSpecFolder opened;
    const FolderListings::OpenFolder* open = recurse ? nullptr : NotedOpen(source, note);
    if (!open && !recurse)
        open = TakeListFolderAhead(source, nativeDirectory, KeptOpen(source, nativeDirectory));
    const SysResult folder =
        open ? SysResult{open->Dir->Fd, 0} : OpenDirectoryForWalk(-1, nativeDirectory);
    const int directoryFd = folder.Fd();
    if (folder.Failed()) {
        opened.Errno = folder.Errno;
        return opened;
    }
    opened.FileSystem = open ? open->FileSystem : FileSystemOfFolder(directoryFd);
    if (!open && !recurse)
        open = KeepOpen(source, nativeDirectory, directoryFd, opened.FileSystem);
    note.Open = open;
    note.Generation = source.Listings ? source.Listings->Generation : 0;
    opened.Open = open;
    opened.Dir = open ? open->Dir : HandleOf(directoryFd);
    return opened;
}

APIRET SearchFiles(FolderSource& source, const FolderHandle& folder, const std::string& mask,
                   const FolderListings::OpenFolder* open, const FolderAhead* ahead, HDIR& search,
                   FileFindBuf3& found, bool& caseTwins, int* failure, bool links) {
    const uint32_t attributes = FIND_FILES | FIND_STATUS_LATER | (links ? FIND_LINKS : 0);
    caseTwins = true;
    if (ahead) {
        caseTwins = ahead->Listing->CaseTwins;
        return DosFindFirstInListing(folder, ahead->Listing, mask, attributes, search, found,
                                     failure);
    }
    FolderListings* const listings = source.Listings;
    if (!open || !listings || !open->IdentityKnown)
        return DosFindFirstIn(folder->Fd, mask, attributes, search, found, failure);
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
    return DosFindFirstInListing(folder, std::move(listing), mask, attributes, search, found,
                                 failure);
}

APIRET ListSubfolders(const FolderHandle& folder, const FolderAhead* self,
                      std::vector<FileFindBuf3>& read, const std::vector<FileFindBuf3>*& folders,
                      int& readErrno) {
    if (self) {
        readErrno = self->FoldersErrno;
        folders = &self->Folders;
        return self->FoldersRc;
    }
    HDIR search = nullptr;
    FileFindBuf3 found;
    const APIRET rc =
        DosFindFirstIn(folder->Fd, "*.*", FIND_DIRECTORIES, search, found, &readErrno);
    for (APIRET each = rc; each == NO_ERROR; each = DosFindNext(search, found))
        read.push_back(found);
    DosFindClose(search);
    folders = &read;
    return rc;
}

void OpenAhead(FolderSource& source, SubfoldersAhead& ahead,
               const std::function<bool(const FileFindBuf3&)>& entered) {
    if (!source.Line)
        return;
    while (ahead.Next < ahead.Folders.size() && ahead.Reading.size() < AHEAD_OF_ONE_FOLDER &&
           source.FoldersAhead < source.MostAhead) {
        const FileFindBuf3& found = ahead.Folders[ahead.Next++];
        if (!entered(found))
            continue;
        auto read = std::make_unique<FolderAhead>();
        read->ParentFd = ahead.ParentFd;
        read->Name = found.achName;
        FolderAhead& kept = *read;
        AheadJob& job = *source.AheadJobs.emplace_back(std::make_unique<AheadJob>());
        kept.Job = &job;
        // The job looks at the folder only once it has taken it.
        job.Job.Run = [&job, &kept, sizes = SeesSizes(source)](Pipeline&, PipelineJob&) {
            if (!job.Taken.exchange(true, std::memory_order_acq_rel))
                ReadAhead(kept, sizes);
        };
        ahead.Reading.push_back(std::move(read));
        ++source.FoldersAhead;
        // The walk waits for these before the reads it has handed over: they
        // go before them, or the walk would wait for a window of reads.
        SubmitJobFirst(*source.Line, job.Job);
    }
}

// The subfolder opened ahead for found, waited for; else opened now.
OpenedSubfolder OpenSubfolder(FolderSource& source, SubfoldersAhead& ahead,
                              const FileFindBuf3& found) {
    OpenedSubfolder opened;
    if (ahead.Reading.empty() || ahead.Reading.front()->Name != found.achName) {
        const SysResult folder = OpenDirectoryForWalk(ahead.ParentFd, found.achName);
        opened.Fd = folder.Fd();
        opened.Errno = folder.Errno;
        return opened;
    }
    opened.Ahead = std::move(ahead.Reading.front());
    ahead.Reading.pop_front();
    TakeFolderAhead(source, *opened.Ahead);
    opened.Fd = opened.Ahead->Fd;
    opened.Errno = opened.Ahead->OpenErrno;
    return opened;
}

uint64_t SizeSeenAhead(const FolderAhead* ahead, const std::string& name) {
    if (!ahead || ahead->LargeFiles.empty())
        return 0;
    const auto& large = ahead->LargeFiles;
    const auto seen = std::lower_bound(large.begin(), large.end(), name,
                                       [](const std::pair<std::string, uint64_t>& file,
                                          const std::string& key) { return file.first < key; });
    return seen != large.end() && seen->first == name ? seen->second : 0;
}

void LetGoOfSubfoldersAhead(FolderSource& source, SubfoldersAhead& ahead) {
    for (const std::unique_ptr<FolderAhead>& read : ahead.Reading) {
        TakeFolderAhead(source, *read, false);
        CloseFile(read->Fd);
    }
    ahead.Reading.clear();
}

bool ReadsLinesAhead(const FolderSource& source) {
    return source.Line && source.Listings;
}

void ReadLineFolderAhead(FolderSource& source, SpecFolderNote& note,
                         const std::string& nativeDirectory, std::string_view leaf) {
    if (const FolderListings::OpenFolder* open = NotedOpen(source, note)) {
        PrefetchListedName(source, *open, leaf);
        return;
    }
    if (note.AskedAhead || source.FoldersAhead >= source.MostAhead)
        return;
    // Once asked, a folder is not looked for again: should the run let go of
    // it later, its next line opens it on this thread, as without reading ahead.
    note.AskedAhead = true;
    if (KeptOpen(source, nativeDirectory) || source.ListAhead.count(nativeDirectory))
        return;
    auto read = std::make_unique<ListFolderAhead>();
    read->Native = nativeDirectory;
    ListFolderAhead& kept = *read;
    kept.Job.Run = [&kept](Pipeline&, PipelineJob&) { ReadListFolderAhead(kept); };
    source.ListAhead.emplace(kept.Native, std::move(read));
    ++source.FoldersAhead;
    // The walk waits for it before the reads handed over already.
    SubmitJobFirst(*source.Line, kept.Job);
}

void LetGoOfListFoldersAhead(FolderSource& source) {
    for (const auto& [native, read] : source.ListAhead) {
        WaitForJob(*source.Line, read->Job);
        --source.FoldersAhead;
        if (read->Fd >= 0)
            CloseFile(read->Fd);
    }
    source.ListAhead.clear();
}
