// CRC-32 of memory and of files: the standard CRC-32 (reflected, polynomial
// 0xEDB88320, register starts at 0xFFFFFFFF, result complemented); check
// value CBF43926 for "123456789". The checksum room: may include platform only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crc/digest.h"
#include "platform/find.h"

inline constexpr uint32_t CRC_OF_FAILED_OPEN = 0x12345678;

// The register operations. CrcUpdate folds count bytes into the register and
// builds the byte table on its first call; a count of 0 returns the register.
uint32_t CrcStart();
uint32_t CrcUpdate(uint32_t crcRegister, const void* bytes, size_t count);
uint32_t CrcFinish(uint32_t crcRegister);

// The finished CRC-32 of A followed by B, from the finished CRC-32 of A, that
// of B and B's length in bytes: A's part is moved over B's bits (a multiply
// by x^(8 * secondLength) mod G), so ranges of one file can be read apart and
// joined in order. A secondLength of 0 with crcSecond 0 (the CRC of no bytes)
// gives crcFirst.
uint32_t CrcCombine(uint32_t crcFirst, uint32_t crcSecond, uint64_t secondLength);

// The byte-at-a-time table loop, the reference every faster kernel must match.
uint32_t CrcUpdateBytewise(uint32_t crcRegister, const void* bytes, size_t count);

// One CRC kernel: a register update over a buffer.
using CrcKernelFunction = uint32_t (*)(uint32_t crcRegister, const uint8_t* bytes, size_t count);
struct CrcKernel {
    const char* Name;      // "table", "slice16", "pclmul128", "vpclmul512", ...
    bool (*IsSupported)(); // whether this CPU can run it
    CrcKernelFunction Update;
};
// Every kernel built into the program, supported here or not; ends with a
// kernel whose name is nullptr.
const CrcKernel* AllCrcKernels();
// The kernel CrcUpdate uses, chosen once by a CPU probe.
const CrcKernel& ChosenCrcKernel();

// With digest set, the same read also gives the SHA-256 of the content:
// digest->Known only when the file was read to its end (rc 0).
struct FileDigest {
    bool Known = false;
    Sha256Digest Sha256{};
};

// The result of a name that is open on no regular file: a FIFO, a device or
// a directory is never read.
inline constexpr int NOT_REGULAR = -4;
inline constexpr const char* NOT_REGULAR_TEXT = "not a regular file";

// CRC and byte count of a whole file:
//   0  read to the end
//  -1  open failed because the file or a directory on the way does not exist
//  -2  open failed for any other reason
//  -3  a read failed part-way: crc and byteCount cover the bytes before it
//  -4  (NOT_REGULAR) what was opened is no regular file; nothing was read
// On -1/-2/-4 crc is CRC_OF_FAILED_OPEN and byteCount 0. errno is left as the
// failure set it, for LastErrorText (not for -4). byteCount may be nullptr.
int CrcOfFile(const std::string& nativePath, uint32_t& crc, uint64_t* byteCount = nullptr,
              FileDigest* digest = nullptr);

// The same for the entry a directory search just returned, opened relative
// to the searched directory.
int CrcOfFoundFile(HDIR search, uint32_t& crc, uint64_t* byteCount = nullptr,
                   FileDigest* digest = nullptr);

// The same for a file opened by the caller (read from where it stands to its
// end, then closed), and the result of an open that failed (-1 or -2 by
// errno, crc CRC_OF_FAILED_OPEN).
int CrcOfOpenedFile(int fd, uint32_t& crc, uint64_t* byteCount = nullptr,
                    FileDigest* digest = nullptr);
int CrcOfFailedOpen(uint32_t& crc);
