// Reads of small files side by side through a ring of the calling thread
// (io_uring), whose opens and closes go to the ring's own table of
// descriptors: the workers of a run then never meet at the process's one
// descriptor table, whose lock every ordinary open and close takes. The
// folders stay ordinary descriptors, the opens are made relative to them.
// A file the ring did not read whole, with the same status before and
// after, is left to the ordinary reads, which give its outcome and errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files.h"
#include "platform/find.h"

// Whether this process reads through rings: false where the system refuses
// to set one up (no io_uring in the kernel, kernel.io_uring_disabled, a
// seccomp filter), under a low limit on open files (a ring's table counts
// against it), or with TAVLO_NO_RING=1 in a test build. Asked once.
bool RingReadsAvailable();

// Whether the ring's reads can tell a file without extended attributes by
// its name in a folder (listxattrat, of newer kernels): without that, a
// file whose attributes are asked for is read the ordinary way.
bool RingReadsTellAttributes();

// Readers through ordinary opens and closes past which the lock of the
// process's one descriptor table, which every open and close takes, costs
// more than another reader adds: measured on a warm tree of 100,000 small
// files, 15 processors.
inline constexpr unsigned ORDINARY_READERS_MOST = 6;

// Files one submission reads at most, and the largest a ring reads: a
// larger file costs its open and close little beside its bytes.
inline constexpr size_t RING_FILES = 32;
inline constexpr uint64_t RING_FILE_MOST = uint64_t{256} << 10;

// One file for the ring: Name in the folder open as DirectoryFd (-1: Name
// is a path), KnownSize its size as seen (-1: not known). Follow opens
// through a symbolic link; without it a link is not opened. Read says the
// ring read it to its end and its status (Stamp) stands for that read; its
// bytes then stay at Bytes until the thread's next ring read. With Pending,
// an entry whose status a search left to the read, that entry is filled in
// from the same status. With Attributes the ring's read also tells whether
// the file has any extended attribute (Bare: none, so no capabilities, ACL
// nor other attribute either), asked by name before that status.
struct RingFile {
    int DirectoryFd = -1;
    const char* Name = nullptr;
    int64_t KnownSize = -1;
    bool Follow = true;
    FileFindBuf3* Pending = nullptr;
    bool Attributes = false;

    bool Read = false;
    bool Bare = false;
    ChangeStamp Stamp;
    const uint8_t* Bytes = nullptr;
    uint64_t Size = 0;
};

// Reads up to RING_FILES files through the calling thread's ring: each
// one's open, read and close linked, all in one submission, then each
// one's status by its name. A file's read stands only when that status
// shows no change from changedBefore on (a time of FileClockNs before the
// reads began): a file written to, or a name given another file, since
// then has a later change time. Leaves every file unread when this thread
// has no ring.
void ReadThroughRing(std::span<RingFile> files, int64_t changedBefore);
