#include <cstdlib>
#include <memory>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "crc/file_read.h"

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

FileCrc CrcOfFile(const std::string& nativePath, bool withDigest) {
    FileRead read;
    read.NativePath = nativePath;
    read.WantDigest = withDigest;
    ReadFileNow(read);
    return read.Result;
}
