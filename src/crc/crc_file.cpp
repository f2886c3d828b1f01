#include <cstdlib>
#include <memory>
#include <string_view>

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

FileCrc CrcOfBytes(std::string_view bytes, DigestSet digests) {
    FileCrc result;
    result.Crc = CrcFinish(CrcUpdate(CrcStart(), bytes.data(), bytes.size()));
    result.Bytes = bytes.size();
    result.Attributes.Had = true;
    for (size_t each = 0; each < DIGEST_KINDS; ++each) {
        const auto kind = static_cast<DigestKind>(each);
        if (!digests.Has(kind))
            continue;
        const DigestStream stream = StartDigest(kind);
        if (stream && UpdateDigest(*stream, bytes.data(), bytes.size()) &&
            FinishDigest(*stream, result.Digests.Of(kind)))
            result.Digests.Known = result.Digests.Known.With(kind);
    }
    return result;
}

namespace {

// The folder of a native path and the name in it: "/" for a name at the
// root, "." for a name without a folder.
void SplitNativePath(const std::string& nativePath, std::string& folder, std::string& name) {
    const size_t slash = nativePath.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : nativePath.substr(0, slash);
    name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

} // namespace

FileCrc CrcOfFileUnfollowed(const std::string& nativePath, DigestSet digests, bool attributes,
                            FileStatus3& status, APIRET& statusRc) {
    int failure = 0;
    statusRc = DosQueryLinkInfo(nativePath, status, &failure);
    return CrcOfLookedAtPath(nativePath, digests, attributes, status, statusRc, failure);
}

FileCrc CrcOfLookedAtPath(const std::string& nativePath, DigestSet digests, bool attributes,
                          FileStatus3& status, APIRET statusRc, int failure) {
    if (statusRc == NO_ERROR && status.IsLink)
        return CrcOfBytes(status.LinkTarget, digests);
    std::string folderPath;
    FileFindBuf3 entry;
    SplitNativePath(nativePath, folderPath, entry.achName);
    entry.StatusPending = true; // its status comes from the file the read opens
    FileRead read;
    read.Digests = digests;
    read.Attributes = attributes;
    read.Entry = &entry;
    // A name that cannot be looked at is not opened: it fails as an open would.
    const SysResult folder =
        statusRc != NO_ERROR ? SysResult{-1, failure} : OpenDirectoryForWalk(-1, folderPath);
    if (folder.Failed()) {
        read.Result.Errno = folder.Errno;
        read.Result.Outcome = FailedOpenOutcome(folder.Errno);
        read.Result.Crc = CRC_OF_FAILED_OPEN;
        return read.Result;
    }
    read.DirectoryFd = folder.Fd();
    ReadFileNow(read);
    CloseFile(read.DirectoryFd);
    // A name swapped between the look and the open is taken as the open found it.
    if (read.Result.Outcome != ReadOutcome::NotAFile && !entry.StatusPending) {
        status.Stamp = entry.Stamp;
        status.Mode = entry.Mode;
        status.Uid = entry.Uid;
        status.Gid = entry.Gid;
        status.IsLink = false;
        status.LinkTarget.clear();
    }
    return read.Result;
}
