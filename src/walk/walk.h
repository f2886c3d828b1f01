// The one walk of file specifications, shared by CREATE and COMPARE's
// re-scan: it turns a specification into an ordered stream of steps (begin
// spec, file, bad name, folder error, end spec) and knows nothing of what
// is done with them. A specification is split into directory and mask, its
// directory found on disk, its files handed out and, with '+', its
// subdirectories walked; '@' lists are read and each of their lines walked
// the same way. What a specification reaches is said once, here, for the
// walk and for COMPARE. The walk room: may include crclist and the rooms
// below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"
#include "platform/files.h"
#include "platform/filesystems.h"
#include "platform/find.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "walk/folder_source.h"

enum class WalkStep { BeginSpec, Folder, File, BadName, FolderError, NotEntered, EndSpec };

// One step of the walk.
struct WalkEvent {
    WalkStep Step = WalkStep::File;
    // BeginSpec: the specification. An EndSpec ends the one begun last: no
    // specification begins inside another but for the lines of an '@' list,
    // and each of those ends before the next begins (a list has no EndSpec).
    std::string Spec;
    // Folder, File, BadName, FolderError: the design text of the folder. A
    // Folder step (with RecordFolders) comes as the walk enters a folder,
    // before its files, with NativeFolder and Folder.
    std::string Directory;
    std::string Name;    // BadName: the refused name (the whole folder, for a specification's own)
    bool IsFile = false; // BadName: a file, not a folder
    // FolderError: why it could not be read; ENOTUNIQ: two folders on disk
    // answer to the specification's folder, and neither was walked.
    int Errno = 0;
    // NotEntered: a folder passed over for its file system, a pseudo one
    // (its kind, "proc" ...) or with OneFileSystem another one (nullptr).
    const char* PseudoKind = nullptr;
    // EndSpec: how many files and folders the exclusion patterns passed over.
    unsigned long Excluded = 0;
    // File: its key (Directory and name upper-cased, '\' between: the
    // database's name), where it is on disk, its name as the folder holds it
    // (its status still to be taken from the opened file when StatusPending),
    // which visit of a folder found it, and that folder open.
    // Key and NativePath are left to NameFileStep, off the walking thread.
    std::string Key;
    std::string NativePath;
    std::shared_ptr<const std::string> NativeFolder; // the real path of its folder
    FileFindBuf3 Find;
    uint64_t FolderVisit = 0;
    std::shared_ptr<SharedDirectory> Folder;
    // File: another name of its folder may differ from its only in case
    // (false where the folder's listing says none does, and in a walk of
    // exact names, where such names are files apart).
    bool CaseTwins = true;
    // How the walk holds names (WalkSettings::Names): a File's Key is so cased.
    NameCase Names = NameCase::Folded;
    // File: its size as the walk saw it ahead (WalkSettings::SizesAhead);
    // 0 when it saw none.
    uint64_t SizeAhead = 0;
};

// How a command walks.
struct WalkSettings {
    int ListErrorCode = 0;             // an '@' list that cannot be read: 237 CREATE, 265 COMPARE
    bool UpperCaseDirectories = false; // directories are upper-cased before they are looked up
    // Exact: the block holds names as on disk. Keys and folders keep their
    // case, masks and patterns match case and all, and a specification's
    // folder is the path as written (no other case of it is looked for).
    NameCase Names = NameCase::Folded;
    // Names holding the delimiter, a carriage return or a line feed would
    // break a database line apart: with this set such a file or directory is
    // a BadName step instead (and such a directory is not entered).
    bool RefuseLineBreakers = false;
    char Delimiter = '\t';
    // The block records links (its LINK column): a symbolic link among a
    // folder's entries is a file step of its own, never followed.
    bool Links = false;
    // The block's /E patterns (RecordedPattern): a folder they match is not
    // entered, a file they match not handed out. nullptr: none.
    const std::vector<std::string>* Excludes = nullptr;
    // /M: no folder on another file system than the specification's folder is entered.
    bool OneFileSystem = false;
    // Every folder the walk enters is a Folder step of its own, also one
    // that holds no file the mask matches (a block of exact names).
    bool RecordFolders = false;
    // The run's folder listings; nullptr: every folder is read when it is met.
    FolderListings* Listings = nullptr;
    // The run's case resolver, for the folders of the specifications and the
    // names of '@' lists; nullptr: the walk of each specification has its own.
    ResolverCache* Resolver = nullptr;
    // The run's pipeline: the subfolders of a '+' walk are opened and listed
    // on it ahead of the walk, side by side. nullptr: each when it is met.
    Pipeline* Line = nullptr;
    // While this points to true, the sizes of the large files of those
    // subfolders are seen as they are listed (WalkEvent::SizeAhead), so that
    // their reads can start first. nullptr: never.
    const std::atomic<bool>* SizesAhead = nullptr;
};

// Where the steps go.
struct WalkSink {
    std::function<void(WalkEvent&& event)> Step;
    // The walk writes a message of its own next (a list file's error, the
    // warning of a specification without a folder): every step before it
    // must be through first.
    std::function<void()> BeforeMessage;
    // A result of the walk's own, in its place after BeforeMessage: the list
    // error code.
    std::function<void(int result)> Result;
    // Asked before each step: true ends the walk at once.
    std::function<bool()> Stopped;
};

// Walks one file specification ('@list', '+dir\mask', or 'dir\mask') in the
// design's order: BeginSpec; the files of a directory first, then its
// subdirectories depth first (whatever their names, EntersFolder); EndSpec
// after a directory specification. Folders on pseudo file systems (proc, sysfs, ...), excluded
// folders and, with OneFileSystem, folders on another file system are not entered. Each
// subdirectory is opened relative to its parent's open directory and never through a link, so any
// depth is walked and a walk never leaves the tree. A directory that cannot be opened or read is a
// FolderError (one that is not there is no error); a subdirectory swapped for a link or a file
// after it was listed is one too, and so is a specification's folder that folders differing only
// in case answer to (CaseTwinsOnThePath), which is not walked.
void WalkFileSpec(const std::string& spec, const WalkSettings& settings, WalkSink& sink);

// Fills in a file step's Key and NativePath from its folder and name; any
// thread may, the step being its own.
void NameFileStep(WalkEvent& event);

// True when name holds the delimiter, a carriage return or a line feed.
bool HoldsLineBreaker(const std::string& name, char delimiter);

// What one directory specification reaches: the folder it names (design
// text), its mask, whether it goes down into subfolders, and its block's /E
// patterns (nullptr: none).
struct SpecReach {
    std::string Folder;
    std::string Mask;
    bool Recurse = false;
    const std::vector<std::string>* Excludes = nullptr;
    NameCase Names = NameCase::Folded; // how its block holds names
};
// The reach of a '+dir\mask' or 'dir\mask' specification.
SpecReach ReachOf(const std::string& spec, const std::vector<std::string>* excludes = nullptr,
                  NameCase names = NameCase::Folded);

// A subfolder the walk enters: every one but "." and "..", those whose names
// begin with '.' too (on Linux they hold keys and configuration; a folder
// passed over for its name would hide whatever is put there).
bool EntersFolder(std::string_view name);

// Whether the patterns exclude the file or folder whose path below the
// specification's folder is relative. nullptr: nothing is excluded.
bool ExcludedBelow(const std::vector<std::string>* patterns, std::string_view relative,
                   bool isFolder, NameCase names = NameCase::Folded);

// Whether the specification reaches the recorded name (design text,
// upper-cased but in a block of exact names): below its folder, every folder on the way entered and
// not excluded, the file's name matched by the mask and the file not excluded. The walk reads
// folders by the same rules (EntersFolder, ExcludedBelow and the mask its searches match by).
bool Reaches(const SpecReach& reach, std::string_view recordedName);

// Reaches, for a name below folderPrefix (a folder the walk met, cased as
// its block holds names, with its '\').
bool ReachesBelow(const SpecReach& reach, std::string_view folderPrefix,
                  std::string_view recordedName);
