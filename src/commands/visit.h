// The walk's steps through the run's pipeline to a command's visitor: each
// file step becomes a read of the file, and the visitor sees every step on
// the calling thread in walk order once the reads before it are done. So
// only the calling thread writes, in the walk's order, whether the reads
// ran on workers or at their submit. Shared by CREATE and COMPARE's
// re-scan; not part of the commands' contract.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/ordered_reads.h"
#include "crc/file_read.h"
#include "pipeline/pipeline.h"
#include "walk/walk.h"

// What a visitor's Prepare makes of a file ahead, on the thread that read
// it; empty where it made nothing.
struct PreparedFile {
    std::string Output;  // what the visitor will write of it (CREATE: its entry line)
    std::string Console; // what it will show of it (CREATE: its echo line)
    // COMPARE: where the database's entries of its name begin
    // (FirstCrcEntryNamed), looked up ahead; none when it was not.
    std::optional<size_t> FirstEntry;
    // What File will write to, if anything (COMPARE: that entry, which it
    // marks seen): the walking thread asks for it a few steps ahead.
    const void* WritesTo = nullptr;
};

// One file the walk found, as the visitor sees it.
struct FoundFile {
    // The design text of its directory: as the specification (and the names
    // of the subdirectories on the way) gave it for the first file the walk
    // hands out there, upper-cased from the next file on. CREATE's echo shows
    // it so; the database and the report use Key.
    const std::string& Directory;
    const std::string& Key; // Directory and name upper-cased, '\' between: the database's name
    const std::string& NativePath; // where the file is on disk
    const FileFindBuf3& Find;      // its name as the directory holds it, its status
    bool FirstInDirectory;         // the first file handed out in this visit of its directory
    const FileCrc& Read;           // what reading it gave
    // What the visitor's Prepare made of it on the reading thread; empty
    // when there is no Prepare (and in Prepare itself).
    const PreparedFile& Prepared;
    // Another name of its folder may differ from its only in case (false
    // where the folder's listing says none does).
    bool CaseTwins;
};

// One folder the walk entered (WalkSettings::RecordFolders), as the visitor
// sees it: its design text, its real path and what it is now. Known false
// when its status could not be had.
struct FoundFolder {
    const std::string& Directory;
    const std::string& NativePath;
    bool Known;
    const FileStatus3& Status;
    const FileAttributes& Attributes;
};

// What the folder at nativePath, open as fd, is now: its status and
// security attributes; false when its status cannot be had.
bool ObserveFolder(int fd, const std::string& nativePath, FileStatus3& status,
                   FileAttributes& attributes);

// What the visitor does at each step; an empty function does nothing.
struct WalkVisitor {
    // Before each specification: the ones given, '@' ones and the lines of
    // their lists, with how the walk of it holds names.
    std::function<void(const std::string& spec, NameCase names)> BeginSpec;
    // After a directory specification ('+' or plain), with the count of files
    // it found (refused names included); a non-zero result is kept.
    std::function<int(const std::string& spec, unsigned long filesFound, unsigned long excluded)>
        EndSpec;
    // Each file found; a non-zero result is kept.
    std::function<int(const FoundFile& file)> File;
    // Each folder entered, before its files; a non-zero result is kept.
    std::function<int(const FoundFolder& folder)> Folder;
    // Each file found, once it is read, on the thread that read it (a worker,
    // at the same time as others): what File will write of it, made ahead,
    // into prepared. It sees FirstInDirectory false and must read nothing of
    // the run that the walk's steps change.
    std::function<void(const FoundFile& file, PreparedFile& prepared)> Prepare;
    // A refused name: a file of directory (isFile), or a directory, whose
    // name is given whole for the directory of a specification.
    std::function<void(const std::string& name, const std::string& directory, bool isFile)> BadName;
    // A directory that could not be read (FolderError); a non-zero result is kept.
    std::function<int(const std::string& directory, int errnoValue)> DirectoryError;
    // A folder not entered because of its file system: a pseudo file system
    // (pseudoKind names its kind, "proc" ...), or with OneFileSystem another
    // one (nullptr). directory is its design text; a non-zero result is kept.
    std::function<int(const std::string& directory, const char* pseudoKind)> NotEntered;
    // Asked before each step: true ends the walk at once.
    std::function<bool()> Stopped;
    // The digests each file's read gives with its CRC, in the same read
    // (CREATE /S, and COMPARE of a database with /S blocks).
    DigestSet Digests;
    // Whether it gives the file's security attributes too (FileRead::Attributes).
    bool Attributes = false;
};

// One step of the walk on its way: for a file step, the read of its file
// and what Prepare made of it.
struct GatheredStep {
    WalkEvent Event;
    FileRead Read;
    PreparedFile Prepared;

    explicit GatheredStep(WalkEvent&& event) : Event(std::move(event)) {}
};

// The steps of a run's walks on their way to its visitor: one stream for
// every specification of the run, so a specification's last reads need not
// be waited for before the next one is walked. Consecutive steps go as one
// job, which reads the files among them: one hand-over and one wake-up for
// many small files, and for the steps between them (an '@' list of files
// is a specification a file). Each step of a file holds its folder open
// until it is handed: the folders so held are a share of the files the
// process may open.
struct WalkVisits {
    WalkVisitor& Visitor;
    OrderedReads<GatheredStep> Steps;
    std::shared_ptr<SharedDirectory> LastFolder; // of the file step gathered last
    int Result = 0;               // every result met, the last non-zero one kept, in walk order
    unsigned long FilesFound = 0; // files visited, refused names included
    unsigned long SpecStart = 0;  // FilesFound when the last specification began
    std::string SpecBegun;        // and that specification, for its EndSpec
    uint64_t LastVisit = 0;       // the folder visit of the file visited last
    // Files are read whole and a worker has read one of SIZE_WORTH_SEEING
    // bytes or more: the walk sees the sizes of large files ahead from then on.
    std::atomic<bool> SeesSizes{false};

    WalkVisits(Pipeline& line, WalkVisitor& visitor);
};

// Walks one specification through the run's pipeline to its visitor; its
// last steps may still be on their way when it returns.
void VisitFileSpec(WalkVisits& visits, const std::string& spec, const WalkSettings& settings);

// Hands every step still on its way to the visitor. Returns the last
// non-zero result of the visitor, of EndSpec and of the '@' lists (the list
// error code, after its message on standard error), in walk order.
int FinishVisits(WalkVisits& visits);
