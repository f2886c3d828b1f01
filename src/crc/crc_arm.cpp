// The ARMv8 CRC32 instructions (the same reflected polynomial, without the
// complement), compiled on aarch64 only.
#if defined(__aarch64__)

#include <arm_acle.h>

#include <cstring>

#include "crc/crc_kernels.h"
#include "platform/process.h"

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

bool ProbeCrc32() {
#if defined(__ARM_FEATURE_CRC32)
    return true;
#else
    return CpuHasArmCrc32();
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
