// Helpers shared by the files of the platform layer; not part of its contract.
#pragma once

#include "platform/files.h"
#include "platform/find.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/files.h"
#include "platform/names.h"

namespace platform_internal {

// Files this small are read whole by the default read-ahead; telling the
// system about a sequential pass would only cost a call.
inline constexpr int64_t READ_AHEAD_WINDOW = 128 * 1024;

// The OS/2 stamp of what st describes; name is its last path component,
// which decides the hidden bit.
FileStamp StampOfStatus(const struct stat& st, std::string_view name);

// The read's change stamp of what st describes (files.h).
ChangeStamp ChangeStampOfStatus(const struct stat& st);

// The entry of a search as what st describes, named name: its status no
// longer pending.
void FillFoundEntry(const struct stat& st, std::string_view name, FileFindBuf3& found);

// The mode bits (07777), owner and group of what st describes.
void FillOwnership(const struct stat& st, uint32_t& mode, uint32_t& uid, uint32_t& gid);

// Opens name (relative to directoryFd, or AT_FDCWD) read-only for one
// sequential pass, without touching the access time where allowed, and
// without waiting for a writer. knownSize < 0 when the size is not known
// yet (the caller then advises once it is, AdviseSequentialRead). Without follow, a name that is a
// symbolic link is not opened (ELOOP): for an entry the directory listed as a regular file, so that
// a link put in its place later is not followed.
int OpenForSequentialRead(int directoryFd, const char* name, int64_t knownSize, bool follow);

// A call's return as a SysResult: a value of 0 or more, or -1 with the
// errno it left (EIO should it have left none).
SysResult ResultOf(int64_t value);

// The folder a path lies in: "." for a bare name, "/" for one in the root.
std::string DirectoryOf(const std::string& path);

// The failure a call on subject just left in errno (EIO should it have left none).
SysFailure FailureOf(SysAction action, const std::string& subject);

// FNV-1a over the upper-cased bytes of a name.
uint32_t UpperNameHash(std::string_view name);
// Whether two names are the same once upper-cased.
bool SameUpperName(std::string_view a, std::string_view b);

// Indexes count names (nameAt(i)) by their upper case: slots of an open
// table at most half full, a power of two long, each the hash of an
// upper-cased name and its first name (+1; 0 is a free slot), and
// nextTwin[i] the name after i with the same upper case, in their order
// (NO_TWIN after the last). True when some two names have one upper case.
template <typename NameAt>
bool IndexUpperNames(size_t count, const NameAt& nameAt, std::vector<FolderListing::Slot>& slots,
                     std::vector<uint32_t>& nextTwin) {
    constexpr uint32_t NO_TWIN = FolderListing::NO_TWIN;
    size_t size = 16;
    while (size < 2 * count)
        size *= 2;
    slots.assign(size, FolderListing::Slot{});
    nextTwin.assign(count, NO_TWIN);
    std::vector<uint32_t> lastOfName(size, NO_TWIN); // by slot
    const size_t mask = size - 1;
    bool twins = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = nameAt(i);
        const uint32_t hash = UpperNameHash(name);
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            FolderListing::Slot& slot = slots[at];
            if (slot.FirstPlusOne == 0) {
                slot = {hash, static_cast<uint32_t>(i + 1)};
                lastOfName[at] = static_cast<uint32_t>(i);
                break;
            }
            if (slot.Hash == hash && SameUpperName(name, nameAt(slot.FirstPlusOne - 1))) {
                nextTwin[lastOfName[at]] = static_cast<uint32_t>(i);
                lastOfName[at] = static_cast<uint32_t>(i);
                twins = true;
                break;
            }
        }
    }
    return twins;
}

// The first of the indexed names that is name once both are upper-cased
// (NO_TWIN for none); the next ones follow nextTwin.
template <typename NameAt>
uint32_t FirstUpperNamed(const std::vector<FolderListing::Slot>& slots, const NameAt& nameAt,
                         std::string_view name) {
    if (slots.empty())
        return FolderListing::NO_TWIN;
    const uint32_t hash = UpperNameHash(name);
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const FolderListing::Slot& slot = slots[at];
        if (slot.FirstPlusOne == 0)
            return FolderListing::NO_TWIN;
        if (slot.Hash == hash && SameUpperName(nameAt(slot.FirstPlusOne - 1), name))
            return slot.FirstPlusOne - 1;
    }
}

// The mask rules of MatchesMask on views, so a search can test names
// straight from the directory without building strings.
bool MaskMatches(std::string_view mask, std::string_view name, NameCase names = NameCase::Folded);

// What an interrupt undoes: the temporary file to remove, a name in the
// folder open as folderFd (nullptr: none). Set with interrupts blocked
// (BlockInterrupts), so the handler never sees half of a change.
void SetInterruptUndo(int folderFd, const char* tempName);
// The lock file an interrupt removes (nullptr: none); set likewise.
void SetInterruptLock(int folderFd, const char* lockName);
void BlockInterrupts(bool block);
// The database is at its name: an interrupt from now on says so
// (WRITTEN_MESSAGE). Called with interrupts blocked, in the step that put it there.
void NoteDatabaseWritten();

// The process ends (DosExit) with a database output still begun, as after
// a fatal error: it is undone as an interrupt would.
void UndoDiskWorkAtExit();

// Whether an extended attribute call failed only for want of the attribute
// (or of any, on a file system without them): the file has none such.
inline bool AttributeNotThere(int errnoValue) {
    return errnoValue == ENODATA || errnoValue == ENOTSUP || errnoValue == EOPNOTSUPP;
}

} // namespace platform_internal
