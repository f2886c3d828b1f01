// CRC-32 of memory and of files: the standard CRC-32 (reflected, polynomial
// 0xEDB88320, register starts at 0xFFFFFFFF, result complemented); check
// value CBF43926 for "123456789". The checksum room: may include pipeline
// and platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crc/file_read.h"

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

// What is said of a name that is open on no regular file
// (ReadOutcome::NotRegular): a FIFO, a device or a directory is never read.
inline constexpr const char* NOT_REGULAR_TEXT = "not a regular file";

// What is said of a file that changed while it was read, and again while it
// was read once more (ReadOutcome::ChangedWhileRead): no CRC it gave stands
// for one state of the file.
inline constexpr const char* CHANGED_WHILE_READ_TEXT = "changed while being read";

// The CRC-32 and byte count of a whole file, read now on this thread, by
// the read loop of file_read.h, and how the read ended (FileCrc::Outcome:
// Read, Missing, CantOpen, ReadFailed, NotRegular or ChangedWhileRead).
// With digests, those of the same read too (Digests); with attributes, the
// file's security attributes (Attributes).
FileCrc CrcOfFile(const std::string& nativePath, DigestSet digests = {}, bool attributes = false);

// What a read of a file holding just these bytes would give (a link's
// target text, in a block that records links): the CRC-32, the byte count
// and the digests asked for, outcome Read, and security attributes had and
// none. Nothing on disk is looked at.
FileCrc CrcOfBytes(std::string_view bytes, DigestSet digests = {});

// CrcOfFile of a file named by its path, without following a link at its
// end: a link gives CrcOfBytes of its target; any other name is opened in
// its folder without following (O_NOFOLLOW) and read. status is the link's
// own, or that of the file opened; statusRc how the look at the path ended
// (an error code leaves status as it was).
FileCrc CrcOfFileUnfollowed(const std::string& nativePath, DigestSet digests, bool attributes,
                            FileStatus3& status, APIRET& statusRc);
// The same once the path was looked at: statusRc and status are what
// DosQueryLinkInfo gave, failure its errno.
FileCrc CrcOfLookedAtPath(const std::string& nativePath, DigestSet digests, bool attributes,
                          FileStatus3& status, APIRET statusRc, int failure);
