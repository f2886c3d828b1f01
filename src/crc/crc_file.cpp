#include <cerrno>
#include <cstdlib>
#include <memory>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "platform/files.h"
#include "platform/find.h"

namespace {

// Large reads keep the system-call count low. Sizes from 128 KiB to 2 MiB
// time alike on a large cached file; 1 MiB still fits the second-level
// cache of current cores, where the copy from the page cache leaves it.
constexpr size_t READ_BUFFER_ALIGNMENT = 64;

struct FreeBuffer {
    void operator()(uint8_t* p) const { std::free(p); }
};

} // namespace

uint8_t* ReadBuffer() {
    thread_local std::unique_ptr<uint8_t, FreeBuffer> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(READ_BUFFER_ALIGNMENT, READ_BUFFER_SIZE)));
    return buffer.get();
}

int CrcOfFailedOpen(uint32_t& crc) {
    crc = CRC_OF_FAILED_OPEN;
    // A name on the way that is a file, not a directory, means the directory
    // does not exist either.
    return (errno == ENOENT || errno == ENOTDIR) ? -1 : -2;
}

int CrcOfOpenedFile(int fd, uint32_t& crc, uint64_t* byteCount, FileDigest* digest) {
    if (byteCount)
        *byteCount = 0;
    if (digest)
        digest->Known = false;
    if (!IsRegularFile(fd)) {
        // A FIFO or a device (a name flipped to one, or a link to one) would
        // be read forever, or say nothing of the file.
        CloseFile(fd);
        crc = CRC_OF_FAILED_OPEN;
        return NOT_REGULAR;
    }
    // One pass feeds both: the CRC and, when asked, the SHA-256.
    Sha256Stream sha = digest ? StartSha256() : nullptr;
    bool shaGood = sha != nullptr;
    uint8_t* buffer = ReadBuffer();
    if (!buffer) {
        CloseFile(fd);
        errno = ENOMEM;
        crc = CrcFinish(CrcStart());
        return -3;
    }
    int result = 0;
    uint32_t crcRegister = CrcStart();
    uint64_t count = 0;
    for (;;) {
        const int64_t got = ReadFileBlock(fd, buffer, READ_BUFFER_SIZE);
        if (got == 0)
            break;
        if (got < 0) {
            result = -3;
            break;
        }
        crcRegister = CrcUpdate(crcRegister, buffer, static_cast<size_t>(got));
        if (shaGood)
            shaGood = UpdateSha256(*sha, buffer, static_cast<size_t>(got));
        count += static_cast<uint64_t>(got);
    }
    crc = CrcFinish(crcRegister);
    if (byteCount)
        *byteCount = count;
    if (digest && result == 0 && shaGood)
        digest->Known = FinishSha256(*sha, digest->Sha256);
    const int savedErrno = errno;
    CloseFile(fd);
    errno = savedErrno;
    return result;
}

int CrcOfFile(const std::string& nativePath, uint32_t& crc, uint64_t* byteCount,
              FileDigest* digest) {
    if (byteCount)
        *byteCount = 0;
    if (digest)
        digest->Known = false;
    const int fd = OpenFileForReading(nativePath);
    if (fd < 0)
        return CrcOfFailedOpen(crc);
    return CrcOfOpenedFile(fd, crc, byteCount, digest);
}

int CrcOfFoundFile(HDIR search, uint32_t& crc, uint64_t* byteCount, FileDigest* digest) {
    if (byteCount)
        *byteCount = 0;
    if (digest)
        digest->Known = false;
    const int fd = OpenFoundFile(search);
    if (fd < 0)
        return CrcOfFailedOpen(crc);
    return CrcOfOpenedFile(fd, crc, byteCount, digest);
}
