// Paths. The program's own paths keep the design's form: an optional drive
// letter and colon, backslashes between names ("C:\HOME\ME\*.TXT"). Every
// drive letter names the Linux root. Functions of the platform layer that
// take a "design path" accept that form; functions that take a "native path"
// take a Linux path ("/home/me/file.txt") and open it exactly as given.
#pragma once

#include "platform/errors.h"
#include "platform/find.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Design path to native: the drive letter and colon go, '\' becomes '/'.
// "C:\HOME\ME" -> "/HOME/ME", "\X" -> "/X", "SUB\A.TXT" -> "SUB/A.TXT".
std::string DesignToNative(const std::string& designPath);

// The case resolver's memory of a run: the folders it has read, each read
// once and kept, so resolving a sorted list of names costs one read per
// folder. Made by the command and passed down to what resolves names; safe
// to use from several threads at once (each call holds Lock). Bounded: past
// MostNames names the folders used longest ago are dropped (and read again
// if they are asked for once more); the folders above them, used by every
// name below, stay. A name made in a folder after it was read is found by
// its exact spelling only.
struct ResolverCache {
    // One folder as it was read. It never changes once made, so a name can
    // be looked up in it on any thread without the lock (NativeNameIn,
    // CaseTwinsIn), for as long as one holds it.
    struct Folder {
        std::vector<std::string> Names; // sorted in byte order
        // The names by their upper case, as a listing's (FolderListing):
        // the first name of each upper case and the names after it that
        // share it, in byte order. A table, not a map's nodes: a run's
        // folders hold as many names as its files, made and freed once each.
        std::vector<FolderListing::Slot> Slots;
        std::vector<uint32_t> NextTwin;
        std::vector<size_t> WithBackslash; // the names that hold a '\'
    };
    struct Kept {
        std::shared_ptr<const Folder> Listing;
        std::list<std::string>::iterator InUseOrder;
    };
    size_t MostNames = size_t{1} << 20;
    std::unordered_map<std::string, Kept> ByDirectory; // by the absolute path it was read at
    std::list<std::string> UseOrder;                   // those directories, used longest ago first
    size_t Names = 0;                                  // in ByDirectory
    size_t FolderReads = 0;                            // folders read so far
    std::string WorkingDirectory;                      // asked for at the first relative name
    std::mutex Lock;
};

// The case resolver: a design path whose names may be upper-cased (or in any
// case) to the native path of what exists on disk. Resolved component by
// component: the exact name when it exists, otherwise the entry whose ASCII
// upper-case equals the component's upper-case (the first in byte order when
// several do). A component that cannot be resolved is kept as given, so the
// open that follows fails as it should; the components below it are still
// resolved where that name leads to a directory. The folders are read
// through cache (ResolverCache).
std::string ResolveNativePath(ResolverCache& cache, const std::string& designPath);

// The resolver for one more name below a directory it has resolved:
// ResolveNativeName(cache, ResolvedDirectory, name) is what ResolveNativePath
// gives for the directory's design path, '\', name (a name, not "." or ".."),
// when nativeDirectory is the part of such a result before its last '/'.
std::string ResolveNativeName(ResolverCache& cache, const std::string& nativeDirectory,
                              const std::string& name);

// The native paths of every entry of nativePath's directory whose upper case
// equals that of its last name, when there are two or more (names that
// differ only in case); empty otherwise. Read through cache.
std::vector<std::string> CaseTwinsOf(ResolverCache& cache, const std::string& nativePath);

// The folder the resolver has for a native directory, read now when it has
// none: the one ResolveNativeName and CaseTwinsOf look names up in there.
std::shared_ptr<const ResolverCache::Folder> ResolvedFolder(ResolverCache& cache,
                                                            const std::string& nativeDirectory);

// Reads a native directory into cache unless it has it, without holding the
// cache's lock while it reads: folders read ahead on other threads do not
// keep the resolver waiting.
void ReadFolderAhead(ResolverCache& cache, const std::string& nativeDirectory);

// ResolveNativeName(cache, nativeDirectory, name) when folder is
// ResolvedFolder(cache, nativeDirectory), and CaseTwinsOf(cache,
// nativeDirectory + "/" + name) for a name without '/', at most limit of
// them; on any thread.
std::string NativeNameIn(const ResolverCache::Folder& folder, const std::string& nativeDirectory,
                         std::string_view name);
std::vector<std::string> CaseTwinsIn(const ResolverCache::Folder& folder,
                                     const std::string& nativeDirectory, std::string_view name,
                                     size_t limit);

// Case twins on the whole path: the native paths of every entry that
// designPath answers to when each of its names, the folders' as well as the
// last, is read without regard to ASCII case, when there are two or more
// (a folder "bin" beside a folder "BIN" makes "\X\BIN\TOOL" answer to
// "x/bin/tool" and "x/BIN/tool"); empty otherwise. In byte order of the
// names, at most limit of them. Read through cache.
std::vector<std::string> CaseTwinsOnThePath(ResolverCache& cache, const std::string& designPath,
                                            size_t limit = 8);

// A Linux name may hold a backslash ("system-systemd\x2dcryptsetup.slice"),
// which a design path cannot tell from a separator. The readings of
// designPath in which each backslash is a separator or part of a name: the
// native paths of those that exist on disk, the plain reading (every
// backslash a separator) first when it exists, at most limit of them. Names
// are found as the case resolver finds them. Only folders that hold names
// with a backslash branch. Read through cache.
std::vector<std::string> BackslashReadingsOf(ResolverCache& cache, const std::string& designPath,
                                             size_t limit = 4);

// Whether a folder on the plain way to designPath's last name (those that
// exist, the last name's folder included) holds a name with a backslash.
// When none does, the plain reading is the only one there can be.
bool BackslashNamesOnTheWay(ResolverCache& cache, const std::string& designPath);

// The native path of an entry of a native directory: directory, '/', name
// (no second '/' after the root).
std::string NativeChildPath(const std::string& nativeDirectory, const std::string& name);

// DosQueryCurrentDisk: always 3 (drive C). DosQueryCurrentDir: the working
// directory without its leading '/', with '\' for '/', empty at the root,
// in the real case of the names.
APIRET DosQueryCurrentDisk(uint32_t& disk);
APIRET DosQueryCurrentDir(uint32_t disk, std::string& directory);
