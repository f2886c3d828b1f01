// Where the walk gets its folders: opened, searched for files and listed
// for subfolders. The walk decides which folders it enters and what it
// hands out; the source only spares it waiting on the system. With the
// run's pipeline and listings it keeps the folders of specifications
// without '+' open and their listings for the run (FolderListings), opens
// and lists the subfolders of a '+' walk ahead on the pipeline, and opens
// the folders of an '@' list's lines ahead of their turn. With neither it
// is the plain serial source: each folder opened and read on the walking
// thread when the walk meets it, nothing kept, nothing ahead. Both give the
// walk the same folders and names. Part of the walk room.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/filesystems.h"
#include "platform/find.h"

// The listings of the folders a run's specifications without '+' read, so
// that a run meeting one folder through many of them (an '@' list of files,
// a repeated specification) reads it once. Bounded: past MOST_NAMES names
// it starts afresh. A folder's listing is as it was when first read.
struct FolderListings {
    static constexpr size_t MOST_NAMES = 1u << 20;
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const FolderListing>> ByFolder;
    size_t Names = 0;
    // The folders of those specifications, kept open by their real path
    // with their file system and identity, so that a folder met again
    // costs no call to the system (up to MOST_OPEN of them, and no more
    // than an eighth of the files the process may open; past that the walk
    // starts afresh). A folder is the one first opened at its path.
    struct OpenFolder {
        std::shared_ptr<SharedDirectory> Dir;
        FolderFileSystem FileSystem;
        bool IdentityKnown = false;
        uint64_t Inode = 0;
    };
    static constexpr size_t MOST_OPEN = 256;
    std::map<std::string, OpenFolder> Open;
    // Moves whenever a kept folder or listing is let go of: a walk's note of
    // where one is stands while it has not moved.
    uint64_t Generation = 0;
};

// A folder open for the walk, shared with the steps of its files, which
// read through it: closed when the last of them lets go of it.
using FolderHandle = std::shared_ptr<SharedDirectory>;
FolderHandle HandleOf(int directoryFd);

struct AheadJob;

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
    // When the source was asked for sizes: the files of at least
    // SIZE_WORTH_SEEING bytes, sorted by name, with the sizes their status
    // calls saw.
    std::vector<std::pair<std::string, uint64_t>> LargeFiles;
    AheadJob* Job = nullptr; // the source's, until the walk takes the folder
};

// The size below which a file's size is not kept ahead: the files of a job
// are few enough that one worker reads them in a short while.
inline constexpr uint64_t SIZE_WORTH_SEEING = uint64_t{1} << 20;

// The size of the file name of a folder read ahead with sizes, as its read
// ahead saw it; 0 when it saw none (nullptr, or less than SIZE_WORTH_SEEING).
uint64_t SizeSeenAhead(const FolderAhead* ahead, const std::string& name);

// The job that opens and lists a subfolder ahead. Whichever takes it first
// reads the folder: a worker, or the walk that reached the folder before any
// worker began it (in a tree of small folders, all busy with files), which
// would otherwise wait for the queue. It is the source's, not the folder's:
// a job the walk took may wait in the queue after the folder is let go of.
struct AheadJob {
    PipelineJob Job;
    std::atomic<bool> Taken{false};
    bool LetGo = false; // the walk is done with its folder (the walking thread's own)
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

// The source of one walk.
struct FolderSource {
    Pipeline* Line = nullptr;           // subfolders opened and listed ahead on it
    FolderListings* Listings = nullptr; // the run's kept folders and listings
    unsigned FoldersAhead = 0;          // folders opened ahead and not yet walked
    unsigned MostAhead = 0;             // of them at once
    // While it points to true, the folders opened ahead have the sizes of
    // their large files seen too (FolderAhead::LargeFiles).
    const std::atomic<bool>* SizesAhead = nullptr;
    // The folders of an '@' list's lines opened and listed ahead of their
    // turn, by their real path.
    std::unordered_map<std::string, std::unique_ptr<ListFolderAhead>> ListAhead{};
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
    // The jobs of the subfolders opened ahead, oldest first, until each is done.
    std::deque<std::unique_ptr<AheadJob>> AheadJobs{};

    // nullptr for both: the plain serial source.
    FolderSource(Pipeline* line, FolderListings* listings,
                 const std::atomic<bool>* sizesAhead = nullptr);
    FolderSource(const FolderSource&) = delete;
    FolderSource& operator=(const FolderSource&) = delete;
    ~FolderSource(); // waits for the jobs still on their way
};

// What the source noted of the folder of a specification, which an '@'
// list names again and again.
struct SpecFolderNote {
    bool AskedAhead = false; // an '@' line's read ahead has asked for it (or found it kept)
    // The run's open record of it as found last, while the run's
    // Generation is still Generation.
    const FolderListings::OpenFolder* Open = nullptr;
    uint64_t Generation = 0;
};

// The folder of a specification as opened: Dir is empty when it could not
// be (Errno says why); Open is the run's record of it when it is kept.
struct OpenedSpecFolder {
    FolderHandle Dir;
    int Errno = 0;
    FolderFileSystem FileSystem;
    const FolderListings::OpenFolder* Open = nullptr;
};
// Opens the folder of a specification at its real path: kept open for the
// run (or taken from a read ahead) when it has no '+'.
OpenedSpecFolder OpenSpecFolder(FolderSource& source, SpecFolderNote& note,
                                const std::string& nativeDirectory, bool recurse);

// Whether the source opens the folders of an '@' list's lines ahead.
bool ReadsLinesAhead(const FolderSource& source);
// Opens and lists the folder of a line without '+' ahead of its turn, once a
// folder and within the bound of folders ahead; for a folder kept open, asks
// for the line's name (leaf) in its listing ahead instead.
void ReadLineFolderAhead(FolderSource& source, SpecFolderNote& note,
                         const std::string& nativeDirectory, std::string_view leaf);
// Lets go of the folders read ahead for lines the walk did not reach.
void LetGoOfListFoldersAhead(FolderSource& source);

// A search of the files of the open folder that match mask: over its
// listing read ahead (ahead), or the run's listing of it (open) read now if
// the run has none yet. caseTwins tells whether two names of the folder may
// differ only in case (true where no listing tells). A failure's cause in
// *failure, as the searches of find.h give it. With links, a symbolic link
// is an entry of its own, never followed (FIND_LINKS).
APIRET SearchFiles(FolderSource& source, const FolderHandle& folder, const std::string& mask,
                   const FolderListings::OpenFolder* open, const FolderAhead* ahead, HDIR& search,
                   FileFindBuf3& found, bool& caseTwins, int* failure, bool links);

// The subfolders of the open folder, in the order it lists them: those its
// read ahead (self) found, or read now into read; folders points to them.
APIRET ListSubfolders(const FolderHandle& folder, const FolderAhead* self,
                      std::vector<FileFindBuf3>& read, const std::vector<FileFindBuf3>*& folders,
                      int& readErrno);

// The subfolders of one folder being walked, and those of them opened ahead.
struct SubfoldersAhead {
    int ParentFd = -1;
    const std::vector<FileFindBuf3>& Folders;
    size_t Next = 0; // the next of Folders to look at for opening ahead
    std::deque<std::unique_ptr<FolderAhead>> Reading;
};
// Opens and lists the next subfolders the walk enters (entered) ahead, up to
// the bounds.
void OpenAhead(FolderSource& source, SubfoldersAhead& ahead,
               const std::function<bool(const FileFindBuf3&)>& entered);
// A subfolder opened: its descriptor (or -1 and why not) and, when it was
// opened ahead, its listing.
struct OpenedSubfolder {
    int Fd = -1;
    int Errno = 0;
    std::unique_ptr<FolderAhead> Ahead;
};
OpenedSubfolder OpenSubfolder(FolderSource& source, SubfoldersAhead& ahead,
                              const FileFindBuf3& found);
// A walk stopped early lets go of what it opened ahead.
void LetGoOfSubfoldersAhead(FolderSource& source, SubfoldersAhead& ahead);
