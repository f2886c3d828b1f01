// The ARMv8 CRC32 instructions (the same reflected polynomial, without the
// complement), compiled on aarch64 only.
#if defined(__aarch64__)

#include <arm_acle.h>

#include <cstdio>
#include <cstring>

#include "crc/crc_kernels.h"

// clang's header declares the intrinsics only for builds that enable CRC
// everywhere; its builtins need just the function's target.
#if defined(__clang__)
#define TARGET_CRC __attribute__((target("crc")))
#define CRC32_DOUBLEWORD __builtin_arm_crc32d
#define CRC32_BYTE __builtin_arm_crc32b
#else
#define TARGET_CRC __attribute__((target("+crc")))
#define CRC32_DOUBLEWORD __crc32d
#define CRC32_BYTE __crc32b
#endif

namespace {

// The hardware capabilities the kernel hands every process in its auxiliary
// vector (AT_HWCAP), read as a plain file so no system header is needed.
constexpr unsigned long AUXV_AT_NULL = 0;
constexpr unsigned long AUXV_AT_HWCAP = 16;
constexpr unsigned long HWCAP_CRC32_BIT = 1ul << 7;

bool ProbeCrc32() {
#if defined(__ARM_FEATURE_CRC32)
    return true;
#else
    std::FILE* auxv = std::fopen("/proc/self/auxv", "rb");
    if (!auxv)
        return false;
    bool found = false;
    unsigned long entry[2];
    while (std::fread(entry, sizeof entry, 1, auxv) == 1 && entry[0] != AUXV_AT_NULL)
        if (entry[0] == AUXV_AT_HWCAP) {
            found = (entry[1] & HWCAP_CRC32_BIT) != 0;
            break;
        }
    std::fclose(auxv);
    return found;
#endif
}

uint64_t Load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

bool CpuSupportsArmv8Crc() {
    static const bool supported = ProbeCrc32();
    return supported;
}

TARGET_CRC uint32_t CrcUpdateArmv8Crc(uint32_t crcRegister, const uint8_t* bytes, size_t count) {
    uint32_t crc = crcRegister;
    while (count >= 32) {
        crc = CRC32_DOUBLEWORD(crc, Load64(bytes));
        crc = CRC32_DOUBLEWORD(crc, Load64(bytes + 8));
        crc = CRC32_DOUBLEWORD(crc, Load64(bytes + 16));
        crc = CRC32_DOUBLEWORD(crc, Load64(bytes + 24));
        bytes += 32;
        count -= 32;
    }
    while (count >= 8) {
        crc = CRC32_DOUBLEWORD(crc, Load64(bytes));
        bytes += 8;
        count -= 8;
    }
    while (count--)
        crc = CRC32_BYTE(crc, *bytes++);
    return crc;
}

#endif // __aarch64__
