// Helpers shared by the files of the platform layer; not part of its contract.
#pragma once

#include "platform/files.h"
#include "platform/find.h"

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

#include "platform/files.h"

namespace platform_internal {

// Files this small are read whole by the default read-ahead; telling the
// system about a sequential pass would only cost a call.
inline constexpr int64_t READ_AHEAD_WINDOW = 128 * 1024;

// The OS/2 stamp of what st describes; name is its last path component,
// which decides the hidden bit.
FileStamp StampOfStatus(const struct stat& st, std::string_view name);

// The read's change stamp of what st describes (files.h).
ChangeStamp ChangeStampOfStatus(const struct stat& st);

// The mode bits (07777), owner and group of what st describes.
void FillOwnership(const struct stat& st, uint32_t& mode, uint32_t& uid, uint32_t& gid);

// Opens name (relative to directoryFd, or AT_FDCWD) read-only for one
// sequential pass, without touching the access time where allowed, and
// without waiting for a writer. knownSize < 0 when the size is not known
// yet (the caller then advises once it is, AdviseSequentialRead). Without follow, a name that is a
// symbolic link is not opened (ELOOP): for an entry the directory listed as a regular file, so that
// a link put in its place later is not followed.
int OpenForSequentialRead(int directoryFd, const char* name, int64_t knownSize, bool follow);

// The mask rules of MatchesMask on views, so a search can test names
// straight from the directory without building strings.
bool MaskMatches(std::string_view mask, std::string_view name);

// What an interrupt undoes: the temporary file to remove (nullptr: none).
// Set with interrupts blocked (BlockInterrupts), so the handler never sees
// half of a change.
void SetInterruptUndo(const char* tempPath);
// The lock file an interrupt removes (nullptr: none); set likewise.
void SetInterruptLock(const char* lockPath);
void BlockInterrupts(bool block);
// The database is at its name: an interrupt from now on says so
// (WRITTEN_MESSAGE). Called with interrupts blocked, in the step that put it there.
void NoteDatabaseWritten();

} // namespace platform_internal
