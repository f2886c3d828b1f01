#include <cerrno>
#include <cstdlib>
#include <memory>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/process.h"

namespace {

// Large reads keep the system-call count low. Sizes from 128 KiB to 2 MiB
// time alike on a large cached file; 1 MiB still fits the second-level
// cache of current cores, where the copy from the page cache leaves it.
constexpr size_t READ_BUFFER_ALIGNMENT = 64;

// A change time this recent, before the start of a read, may belong to a
// write still under way (its time is taken as it begins) or to a tick in
// which a further write would not move it; one this far after the start is
// a clock set back, and is believed.
constexpr int64_t RECENT_NS = 20 * 1000 * 1000;
constexpr int64_t AHEAD_NS = 50 * 1000 * 1000;
constexpr int MOST_WAITS = 50; // of a millisecond each

struct FreeBuffer {
    void operator()(uint8_t* p) const { std::free(p); }
};

} // namespace

uint8_t* ReadBuffer() {
    thread_local std::unique_ptr<uint8_t, FreeBuffer> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(READ_BUFFER_ALIGNMENT, READ_BUFFER_SIZE)));
    return buffer.get();
}

bool ChangedJustNow(int64_t changedNs, int64_t readStart) {
    return changedNs >= readStart - RECENT_NS && changedNs < readStart + AHEAD_NS;
}

int CrcOfFailedOpen(uint32_t& crc) {
    crc = CRC_OF_FAILED_OPEN;
    // A name on the way that is a file, not a directory, means the directory
    // does not exist either.
    return (errno == ENOENT || errno == ENOTDIR) ? -1 : -2;
}

namespace {

// One read of the whole file from its start. It never goes on more than a
// block past the size seen before it: a file that grows as fast as it is
// read ends the read all the same, and its stamp tells that it changed.
int ReadWhole(int fd, uint8_t* buffer, int64_t sizeBefore, uint32_t& crc, uint64_t& count) {
    uint32_t crcRegister = CrcStart();
    count = 0;
    const uint64_t most = static_cast<uint64_t>(sizeBefore < 0 ? 0 : sizeBefore) + READ_BUFFER_SIZE;
    int result = 0;
    while (count < most) {
        const int64_t got = ReadFileBlockAt(fd, buffer, READ_BUFFER_SIZE, count);
        if (got == 0)
            break;
        if (got < 0) {
            result = -3;
            break;
        }
        crcRegister = CrcUpdate(crcRegister, buffer, static_cast<size_t>(got));
        count += static_cast<uint64_t>(got);
    }
    crc = CrcFinish(crcRegister);
    return result;
}

// The stamp before a read and the time it was taken (the clock read first:
// a tick that ends between the two must not hide the stamp's own). A file
// changed just now: waits (50 ms at most) until its change is old enough
// that a change during the read moves its stamp.
FileStamp SettledStamp(int fd, int64_t& readStart) {
    readStart = FileClockNs();
    FileStamp stamp = StampOfFile(fd);
    for (int wait = 0; wait < MOST_WAITS && ChangedJustNow(stamp.ChangedNs, readStart); ++wait) {
        DosSleep(1);
        readStart = FileClockNs();
        stamp = StampOfFile(fd);
    }
    return stamp;
}

// Up to reads whole reads, until one of them saw the file's stamp stay as
// it was; CHANGED_WHILE_READ when none did. A stamp of a change just
// before the read proves nothing (see RECENT_NS).
int ReadUntilSteady(int fd, uint32_t& crc, uint64_t* byteCount, int reads) {
    if (byteCount)
        *byteCount = 0;
    if (!IsRegularFile(fd)) {
        // A FIFO or a device (a name flipped to one, or a link to one) would
        // be read forever, or say nothing of the file.
        CloseFile(fd);
        crc = CRC_OF_FAILED_OPEN;
        return NOT_REGULAR;
    }
    uint8_t* buffer = ReadBuffer();
    if (!buffer) {
        CloseFile(fd);
        errno = ENOMEM;
        crc = CrcFinish(CrcStart());
        return -3;
    }
    int result = CHANGED_WHILE_READ;
    uint64_t count = 0;
    for (int read = 0; read < reads && result == CHANGED_WHILE_READ; ++read) {
        int64_t readStart = 0;
        const FileStamp before = SettledStamp(fd, readStart);
        result = ReadWhole(fd, buffer, before.Size, crc, count);
        if (result == 0 &&
            (!(StampOfFile(fd) == before) || ChangedJustNow(before.ChangedNs, readStart)))
            result = CHANGED_WHILE_READ;
    }
    if (result == CHANGED_WHILE_READ)
        crc = CRC_OF_FAILED_OPEN;
    if (byteCount)
        *byteCount = count;
    const int savedErrno = errno;
    CloseFile(fd);
    errno = savedErrno;
    return result;
}

} // namespace

int CrcOfOpenedFile(int fd, uint32_t& crc, uint64_t* byteCount) {
    return ReadUntilSteady(fd, crc, byteCount, 2);
}

int CrcOfChangedFile(int fd, uint32_t& crc, uint64_t* byteCount) {
    return ReadUntilSteady(fd, crc, byteCount, 1);
}

int CrcOfFile(const std::string& nativePath, uint32_t& crc, uint64_t* byteCount) {
    if (byteCount)
        *byteCount = 0;
    const int fd = OpenFileForReading(nativePath);
    if (fd < 0)
        return CrcOfFailedOpen(crc);
    return CrcOfOpenedFile(fd, crc, byteCount);
}

int CrcOfFoundFile(HDIR search, uint32_t& crc, uint64_t* byteCount) {
    if (byteCount)
        *byteCount = 0;
    const int fd = OpenFoundFile(search);
    if (fd < 0)
        return CrcOfFailedOpen(crc);
    return CrcOfOpenedFile(fd, crc, byteCount);
}
