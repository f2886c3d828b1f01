// Helpers shared by the files of the platform layer; not part of its contract.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace platform_internal {

// Files this small are read whole by the default read-ahead; telling the
// system about a sequential pass would only cost a call.
inline constexpr int64_t READ_AHEAD_WINDOW = 128 * 1024;

// The OS/2 status of what st describes; name is its last path component,
// which decides the hidden bit.
void FillStatus(const struct stat& st, std::string_view name, uint16_t& fdate, uint16_t& ftime,
                uint64_t& cbFile, uint32_t& attrFile);

// The mode bits (07777), owner and group of what st describes.
void FillOwnership(const struct stat& st, uint32_t& mode, uint32_t& uid, uint32_t& gid);

// Opens name (relative to directoryFd, or AT_FDCWD) read-only for one
// sequential pass, without touching the access time where allowed.
// knownSize < 0 when the size is not known yet.
int OpenForSequentialRead(int directoryFd, const char* name, int64_t knownSize);

// The mask rules of MatchesMask on views, so a search can test names
// straight from the directory without building strings.
bool MaskMatches(std::string_view mask, std::string_view name);

// What an interrupt undoes: the temporary file to remove (nullptr: none),
// the appended file to truncate back (fd < 0: none). Set with interrupts
// blocked (BlockInterrupts), so the handler never sees half of a change.
void SetInterruptUndo(const char* tempPath, int truncateFd, int64_t truncateLength);
void BlockInterrupts(bool block);

} // namespace platform_internal
