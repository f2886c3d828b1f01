#include <cstdlib>
#include <memory>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "crc/file_read.h"

namespace {

// The buffer (READ_BUFFER_SIZE) is small enough that the copy from the page
// cache and the digests after it both find it in the core's second-level
// cache, beside the page-cache bytes streaming through: with every core
// reading one large cached file, 128 KiB took 30 ms a GiB where 1 MiB took
// 43 and 256 KiB 36, and a reader that only copies times the same at 128
// KiB and 1 MiB. Reads of 128 KiB still keep the system calls few.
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

FileCrc CrcOfFile(const std::string& nativePath, DigestSet digests, bool attributes) {
    FileRead read;
    read.NativePath = nativePath;
    read.Digests = digests;
    read.Attributes = attributes;
    ReadFileNow(read);
    return read.Result;
}
