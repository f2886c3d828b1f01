#include "crc/crc.h"

#include "crc/crc_kernels.h"

namespace {

struct ByteTable {
    uint32_t Entry[256];
};

ByteTable BuildByteTable() {
    ByteTable table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? (v >> 1) ^ CRC_POLY_REFLECTED : v >> 1;
        table.Entry[i] = v;
    }
    return table;
}

uint32_t BytewiseKernel(uint32_t crcRegister, const uint8_t* bytes, size_t count) {
    return CrcUpdateBytewise(crcRegister, bytes, count);
}

bool AlwaysSupported() {
    return true;
}

// In order of preference: the last one this CPU supports is chosen.
const CrcKernel KERNELS[] = {
    {"table", AlwaysSupported, BytewiseKernel},
    {"slice16", AlwaysSupported, CrcUpdateSlice16},
#if defined(__aarch64__)
    {"armv8crc", CpuSupportsArmv8Crc, CrcUpdateArmv8Crc},
#endif
#if defined(__x86_64__)
    {"pclmul128", CpuSupportsPclmul128, CrcUpdatePclmul128},
    {"vpclmul256", CpuSupportsVpclmul256, CrcUpdateVpclmul256},
    {"vpclmul512", CpuSupportsVpclmul512, CrcUpdateVpclmul512},
#endif
    {nullptr, nullptr, nullptr},
};

const CrcKernel& ChooseKernel() {
    const CrcKernel* chosen = &KERNELS[0];
    for (const CrcKernel* kernel = KERNELS; kernel->Name; ++kernel)
        if (kernel->IsSupported())
            chosen = kernel;
    return *chosen;
}

// The probe runs while the program starts, not in the middle of a walk.
[[maybe_unused]] const CrcKernel& CHOSEN_AT_START_UP = ChosenCrcKernel();

// Bit-reverses the low 33 bits.
uint64_t Reflect33(uint64_t value) {
    uint64_t reflected = 0;
    for (int bit = 0; bit <= 32; ++bit)
        if (value & (uint64_t{1} << bit))
            reflected |= uint64_t{1} << (32 - bit);
    return reflected;
}

FoldConstants ComputeFoldConstants() {
    FoldConstants k{};
    for (int n = 1; n <= MAX_FOLD_BLOCKS; ++n) {
        const uint64_t distance = 128 * static_cast<uint64_t>(n);
        k.FoldBy[n] = {XPowerModG(distance + 31), XPowerModG(distance - 33)};
    }
    k.X95 = XPowerModG(95);
    k.X63 = XPowerModG(63);
    k.BarrettQuotient = BarrettQuotient();
    k.Polynomial = CRC_POLY_REFLECTED_33;
    return k;
}

} // namespace

const uint32_t* CrcByteTable() {
    static const ByteTable table = BuildByteTable();
    return table.Entry;
}

uint32_t CrcStart() {
    return 0xFFFFFFFF;
}

uint32_t CrcFinish(uint32_t crcRegister) {
    return ~crcRegister;
}

uint32_t CrcUpdate(uint32_t crcRegister, const void* bytes, size_t count) {
    CrcByteTable();
    if (count == 0)
        return crcRegister;
    return ChosenCrcKernel().Update(crcRegister, static_cast<const uint8_t*>(bytes), count);
}

uint32_t CrcUpdateBytewise(uint32_t crcRegister, const void* bytes, size_t count) {
    const uint32_t* table = CrcByteTable();
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        crcRegister = (crcRegister >> 8) ^ table[(crcRegister ^ p[i]) & 0xFF];
    return crcRegister;
}

const CrcKernel* AllCrcKernels() {
    return KERNELS;
}

const CrcKernel& ChosenCrcKernel() {
    static const CrcKernel& chosen = ChooseKernel();
    return chosen;
}

uint32_t MultiplyModG(uint32_t a, uint32_t b) {
    // Horner over b's coefficients from x^31 (bit 0) down to x^0 (bit 31).
    uint32_t product = 0;
    for (int bit = 0; bit < 32; ++bit) {
        product = (product & 1) ? (product >> 1) ^ CRC_POLY_REFLECTED : product >> 1;
        if (b & (uint32_t{1} << bit))
            product ^= a;
    }
    return product;
}

uint32_t XPowerModG(uint64_t exponent) {
    uint32_t result = 0x80000000; // 1
    uint32_t square = 0x40000000; // x, x^2, x^4, ...
    for (; exponent; exponent >>= 1) {
        if (exponent & 1)
            result = MultiplyModG(result, square);
        square = MultiplyModG(square, square);
    }
    return result;
}

uint64_t BarrettQuotient() {
    // Long division of x^64 by G in the natural bit order, then reflected.
    const uint64_t g = Reflect33(CRC_POLY_REFLECTED_33);
    uint64_t remainder = 0;
    uint64_t quotient = 0;
    for (int degree = 64; degree >= 0; --degree) {
        remainder = (remainder << 1) | (degree == 64 ? 1 : 0);
        quotient <<= 1;
        if (remainder & (uint64_t{1} << 32)) {
            remainder ^= g;
            quotient |= 1;
        }
    }
    return Reflect33(quotient);
}

const uint32_t* XPowersOfTwoBlocks() {
    struct Powers {
        uint32_t OfTwo[64];
    };
    static const Powers powers = [] {
        Powers p{};
        p.OfTwo[0] = XPowerModG(128);
        for (int k = 1; k < 64; ++k)
            p.OfTwo[k] = MultiplyModG(p.OfTwo[k - 1], p.OfTwo[k - 1]);
        return p;
    }();
    return powers.OfTwo;
}

uint32_t XPowerOfBlocksModG(uint64_t blocks) {
    const uint32_t* powers = XPowersOfTwoBlocks();
    uint32_t result = 0x80000000; // 1
    for (int k = 0; blocks; ++k, blocks >>= 1)
        if (blocks & 1)
            result = MultiplyModG(result, powers[k]);
    return result;
}

const FoldConstants& CrcFoldConstants() {
    static const FoldConstants constants = ComputeFoldConstants();
    return constants;
}
