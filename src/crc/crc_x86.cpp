// Carry-less-multiply folding kernels for x86-64. Each kernel carries its own
// target attribute, so the program needs no special compiler flags and runs
// on any x86-64; a kernel is only called where the CPU probe allows it.
#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#include "crc/crc_kernels.h"

#define TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define TARGET_VPCLMUL256 __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))
#define TARGET_VPCLMUL512 __attribute__((target("pclmul,sse4.1,avx2,avx512f,avx512vl,vpclmulqdq")))

namespace {

// CPUID feature bits.
constexpr unsigned LEAF1_ECX_PCLMULQDQ = 1u << 1;
constexpr unsigned LEAF1_ECX_SSE41 = 1u << 19;
constexpr unsigned LEAF1_ECX_OSXSAVE = 1u << 27;
constexpr unsigned LEAF1_ECX_AVX = 1u << 28;
constexpr unsigned LEAF7_EBX_AVX2 = 1u << 5;
constexpr unsigned LEAF7_EBX_AVX512F = 1u << 16;
constexpr unsigned LEAF7_EBX_AVX512VL = 1u << 31;
constexpr unsigned LEAF7_ECX_VPCLMULQDQ = 1u << 10;
// XCR0: register state the operating system saves and restores.
constexpr uint64_t XCR0_SSE_AVX = 0x06; // XMM and the upper YMM halves
constexpr uint64_t XCR0_AVX512 = 0xE0;  // opmask, upper ZMM halves, ZMM16-31

struct CpuFeatures {
    bool Pclmul128 = false;
    bool Vpclmul256 = false;
    bool Vpclmul512 = false;
};

uint64_t ReadXcr0() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

CpuFeatures ProbeCpu() {
    CpuFeatures f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    f.Pclmul128 = (c & LEAF1_ECX_PCLMULQDQ) && (c & LEAF1_ECX_SSE41);
    // XGETBV exists only when the OS has enabled it (OSXSAVE).
    if (!f.Pclmul128 || !(c & LEAF1_ECX_OSXSAVE) || !(c & LEAF1_ECX_AVX))
        return f;
    const uint64_t xcr0 = ReadXcr0();
    if ((xcr0 & XCR0_SSE_AVX) != XCR0_SSE_AVX || __get_cpuid_max(0, nullptr) < 7)
        return f;
    __cpuid_count(7, 0, a, b, c, d);
    const bool vpclmul = c & LEAF7_ECX_VPCLMULQDQ;
    f.Vpclmul256 = vpclmul && (b & LEAF7_EBX_AVX2);
    f.Vpclmul512 = f.Vpclmul256 && (b & LEAF7_EBX_AVX512F) && (b & LEAF7_EBX_AVX512VL) &&
                   (xcr0 & XCR0_AVX512) == XCR0_AVX512;
    return f;
}

const CpuFeatures& Cpu() {
    static const CpuFeatures features = ProbeCpu();
    return features;
}

// ---- 128-bit lanes ---------------------------------------------------------

// From this length on, the 128-bit kernel runs the tables beside the folds
// (FoldBesideTables); below it joining the two registers costs more than it
// gains.
constexpr size_t FOLD_BESIDE_TABLES_MINIMUM = 4096;

TARGET_PCLMUL inline __m128i Pair128(const FoldPair& pair) {
    return _mm_set_epi64x(static_cast<long long>(pair.High), static_cast<long long>(pair.Low));
}

TARGET_PCLMUL inline __m128i Load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x moved forward by the distance of k, added to data.
TARGET_PCLMUL inline __m128i Fold128(__m128i x, __m128i k, __m128i data) {
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

// The register after a 128-bit block v that ends the data folded so far:
// v(x) * x^32 mod G, in three steps (128 bits to 96, 96 to 64, then a
// Barrett reduction of the 64 bits).
TARGET_PCLMUL inline uint32_t Reduce128(__m128i v, const FoldConstants& k) {
    const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);
    const __m128i x95 = _mm_cvtsi64_si128(static_cast<long long>(k.X95));
    const __m128i x63 = _mm_cvtsi64_si128(static_cast<long long>(k.X63));
    const __m128i mu = _mm_cvtsi64_si128(static_cast<long long>(k.BarrettQuotient));
    const __m128i g = _mm_cvtsi64_si128(static_cast<long long>(k.Polynomial));
    // 96 bits: high * x^95 (its product lands 32 bits further) + low * x^32.
    const __m128i a96 = _mm_xor_si128(_mm_clmulepi64_si128(v, x95, 0x00), _mm_srli_si128(v, 8));
    // 64 bits: the first 32 times x^63, plus the remaining 64 moved up.
    const __m128i a64 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(a96, low32), x63, 0x00),
                                      _mm_srli_si128(a96, 4));
    // Barrett: q = floor(floor(a / x^32) * mu / x^32), remainder = a + q * G.
    const __m128i q =
        _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(a64, low32), mu, 0x00), low32);
    const __m128i r = _mm_xor_si128(a64, _mm_clmulepi64_si128(q, g, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(r, 1));
}

// a * b mod G: the product lands one bit short of the 64-bit layout the
// Barrett step takes, hence the shift.
TARGET_PCLMUL inline uint32_t MultiplyModGClmul(uint32_t a, uint32_t b, const FoldConstants& k) {
    const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);
    const __m128i product =
        _mm_slli_epi64(_mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                            _mm_cvtsi32_si128(static_cast<int>(b)), 0x00),
                       1);
    const __m128i mu = _mm_cvtsi64_si128(static_cast<long long>(k.BarrettQuotient));
    const __m128i g = _mm_cvtsi64_si128(static_cast<long long>(k.Polynomial));
    const __m128i q =
        _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(product, low32), mu, 0x00), low32);
    const __m128i r = _mm_xor_si128(product, _mm_clmulepi64_si128(q, g, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(r, 1));
}

// The register moved over 16 * blocks bytes: times x^(128 * blocks).
TARGET_PCLMUL inline uint32_t ShiftOverBlocks(uint32_t crc, uint64_t blocks,
                                              const FoldConstants& k) {
    const uint32_t* powers = XPowersOfTwoBlocks();
    for (int bit = 0; blocks; ++bit, blocks >>= 1)
        if (blocks & 1)
            crc = MultiplyModGClmul(crc, powers[bit], k);
    return crc;
}

// The multiplier is the limit of the 128-bit kernel. Data is taken in rounds
// of FOLDS_PER_ROUND * 64 + 16 bytes: the first FOLDS_PER_ROUND * 64 *
// rounds bytes are folded, and the 16 * rounds after them go through the
// tables at the same time, on the integer units the multiplier leaves idle.
// The two registers meet at the end: the folded one moved over the table's
// bytes, plus the table's own, started from 0.
constexpr size_t FOLDS_PER_ROUND = 3; // measured best of 1..4
constexpr size_t BYTES_PER_ROUND = 64 * FOLDS_PER_ROUND + 16;

TARGET_PCLMUL uint32_t FoldBesideTables(uint32_t crcRegister, const uint8_t* bytes, size_t rounds,
                                        const FoldConstants& k) {
    const SliceTables& slices = CrcSliceTables();
    const uint8_t* tableBytes = bytes + 64 * FOLDS_PER_ROUND * rounds;
    uint32_t tableCrc = 0;
    __m128i x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crcRegister)));
    __m128i x1 = Load128(bytes + 16);
    __m128i x2 = Load128(bytes + 32);
    __m128i x3 = Load128(bytes + 48);
    bytes += 64;
    const __m128i by4 = Pair128(k.FoldBy[4]);
    for (size_t fold = 1; fold < FOLDS_PER_ROUND * rounds; ++fold) {
        x0 = Fold128(x0, by4, Load128(bytes));
        x1 = Fold128(x1, by4, Load128(bytes + 16));
        x2 = Fold128(x2, by4, Load128(bytes + 32));
        x3 = Fold128(x3, by4, Load128(bytes + 48));
        bytes += 64;
        if (fold % FOLDS_PER_ROUND == 0) {
            tableCrc = Slice16Step(slices, tableCrc, tableBytes);
            tableBytes += 16;
        }
    }
    tableCrc = Slice16Step(slices, tableCrc, tableBytes);
    x3 = Fold128(x2, Pair128(k.FoldBy[1]), x3);
    x3 = Fold128(x1, Pair128(k.FoldBy[2]), x3);
    x3 = Fold128(x0, Pair128(k.FoldBy[3]), x3);
    return ShiftOverBlocks(Reduce128(x3, k), rounds, k) ^ tableCrc;
}

// ---- 256-bit lanes ---------------------------------------------------------

TARGET_VPCLMUL256 inline __m256i Pairs256(const FoldPair& lane0, const FoldPair& lane1) {
    return _mm256_set_epi64x(static_cast<long long>(lane1.High), static_cast<long long>(lane1.Low),
                             static_cast<long long>(lane0.High), static_cast<long long>(lane0.Low));
}

TARGET_VPCLMUL256 inline __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TARGET_VPCLMUL256 inline __m256i Fold256(__m256i x, __m256i k, __m256i data) {
    const __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), data);
}

// ---- 512-bit lanes ---------------------------------------------------------

TARGET_VPCLMUL512 inline __m512i Pairs512(const FoldPair& lane0, const FoldPair& lane1,
                                          const FoldPair& lane2, const FoldPair& lane3) {
    return _mm512_set_epi64(static_cast<long long>(lane3.High), static_cast<long long>(lane3.Low),
                            static_cast<long long>(lane2.High), static_cast<long long>(lane2.Low),
                            static_cast<long long>(lane1.High), static_cast<long long>(lane1.Low),
                            static_cast<long long>(lane0.High), static_cast<long long>(lane0.Low));
}

TARGET_VPCLMUL512 inline __m512i Load512(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

TARGET_VPCLMUL512 inline __m512i Fold512(__m512i x, __m512i k, __m512i data) {
    const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(low, high, data, 0x96); // low ^ high ^ data
}

} // namespace

bool CpuSupportsPclmul128() {
    return Cpu().Pclmul128;
}
bool CpuSupportsVpclmul256() {
    return Cpu().Vpclmul256;
}
bool CpuSupportsVpclmul512() {
    return Cpu().Vpclmul512;
}

// The register enters as the first 32 bits of the data: (r * x^(n-32) + M) *
// x^32 = r * x^n + M * x^32, the register after M. Data shorter than one
// round goes to the narrower kernel; the last 0..15 bytes to the table.

TARGET_PCLMUL uint32_t CrcUpdatePclmul128(uint32_t crcRegister, const uint8_t* bytes,
                                          size_t count) {
    const FoldConstants& k = CrcFoldConstants();
    if (count >= FOLD_BESIDE_TABLES_MINIMUM) {
        const size_t rounds = count / BYTES_PER_ROUND;
        crcRegister = FoldBesideTables(crcRegister, bytes, rounds, k);
        bytes += BYTES_PER_ROUND * rounds;
        count -= BYTES_PER_ROUND * rounds;
    }
    if (count < 64)
        return CrcUpdateSlice16(crcRegister, bytes, count);
    __m128i x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crcRegister)));
    __m128i x1 = Load128(bytes + 16);
    __m128i x2 = Load128(bytes + 32);
    __m128i x3 = Load128(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i by4 = Pair128(k.FoldBy[4]);
    while (count >= 64) {
        x0 = Fold128(x0, by4, Load128(bytes));
        x1 = Fold128(x1, by4, Load128(bytes + 16));
        x2 = Fold128(x2, by4, Load128(bytes + 32));
        x3 = Fold128(x3, by4, Load128(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    const __m128i by1 = Pair128(k.FoldBy[1]);
    x3 = Fold128(x2, by1, x3);
    x3 = Fold128(x1, Pair128(k.FoldBy[2]), x3);
    x3 = Fold128(x0, Pair128(k.FoldBy[3]), x3);
    while (count >= 16) {
        x3 = Fold128(x3, by1, Load128(bytes));
        bytes += 16;
        count -= 16;
    }
    return CrcUpdateSlice16(Reduce128(x3, k), bytes, count);
}

TARGET_VPCLMUL256 uint32_t CrcUpdateVpclmul256(uint32_t crcRegister, const uint8_t* bytes,
                                               size_t count) {
    if (count < 256)
        return CrcUpdatePclmul128(crcRegister, bytes, count);
    const FoldConstants& k = CrcFoldConstants();
    constexpr int ACCUMULATORS = 8; // 256 bytes a round
    __m256i x[ACCUMULATORS];
    x[0] = _mm256_xor_si256(Load256(bytes),
                            _mm256_setr_epi32(static_cast<int>(crcRegister), 0, 0, 0, 0, 0, 0, 0));
    for (int i = 1; i < ACCUMULATORS; ++i)
        x[i] = Load256(bytes + 32 * i);
    bytes += 32 * ACCUMULATORS;
    count -= 32 * ACCUMULATORS;
    const __m256i round = Pairs256(k.FoldBy[2 * ACCUMULATORS], k.FoldBy[2 * ACCUMULATORS]);
    while (count >= 32 * ACCUMULATORS) {
        for (int i = 0; i < ACCUMULATORS; ++i)
            x[i] = Fold256(x[i], round, Load256(bytes + 32 * i));
        bytes += 32 * ACCUMULATORS;
        count -= 32 * ACCUMULATORS;
    }
    const __m256i by2 = Pairs256(k.FoldBy[2], k.FoldBy[2]);
    __m256i y = x[0];
    for (int i = 1; i < ACCUMULATORS; ++i)
        y = Fold256(y, by2, x[i]);
    while (count >= 32) {
        y = Fold256(y, by2, Load256(bytes));
        bytes += 32;
        count -= 32;
    }
    // Lane 0 forward by one block onto lane 1.
    const __m128i lane0 = _mm256_castsi256_si128(y);
    const __m128i lane1 = _mm256_extracti128_si256(y, 1);
    __m128i v = Fold128(lane0, Pair128(k.FoldBy[1]), lane1);
    const __m128i by1 = Pair128(k.FoldBy[1]);
    while (count >= 16) {
        v = Fold128(v, by1, Load128(bytes));
        bytes += 16;
        count -= 16;
    }
    return CrcUpdateSlice16(Reduce128(v, k), bytes, count);
}

TARGET_VPCLMUL512 uint32_t CrcUpdateVpclmul512(uint32_t crcRegister, const uint8_t* bytes,
                                               size_t count) {
    if (count < 512)
        return CrcUpdatePclmul128(crcRegister, bytes, count);
    const FoldConstants& k = CrcFoldConstants();
    constexpr int ACCUMULATORS = 8; // 512 bytes a round
    __m512i x[ACCUMULATORS];
    x[0] = _mm512_xor_si512(
        Load512(bytes), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crcRegister))));
    for (int i = 1; i < ACCUMULATORS; ++i)
        x[i] = Load512(bytes + 64 * i);
    bytes += 64 * ACCUMULATORS;
    count -= 64 * ACCUMULATORS;
    const FoldPair& roundPair = k.FoldBy[4 * ACCUMULATORS];
    const __m512i round = Pairs512(roundPair, roundPair, roundPair, roundPair);
    while (count >= 64 * ACCUMULATORS) {
        for (int i = 0; i < ACCUMULATORS; ++i)
            x[i] = Fold512(x[i], round, Load512(bytes + 64 * i));
        bytes += 64 * ACCUMULATORS;
        count -= 64 * ACCUMULATORS;
    }
    const __m512i by4 = Pairs512(k.FoldBy[4], k.FoldBy[4], k.FoldBy[4], k.FoldBy[4]);
    __m512i y = x[0];
    for (int i = 1; i < ACCUMULATORS; ++i)
        y = Fold512(y, by4, x[i]);
    while (count >= 64) {
        y = Fold512(y, by4, Load512(bytes));
        bytes += 64;
        count -= 64;
    }
    // Lanes 0..2 forward by 3, 2 and 1 blocks onto lane 3.
    const FoldPair none{0, 0};
    const __m512i lanes = Pairs512(k.FoldBy[3], k.FoldBy[2], k.FoldBy[1], none);
    const __m512i lane3Only = _mm512_maskz_mov_epi64(0xC0, y);
    const __m512i folded = Fold512(y, lanes, lane3Only);
    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, folded, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, folded, 1));
    __m128i v = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    const __m128i by1 = Pair128(k.FoldBy[1]);
    while (count >= 16) {
        v = Fold128(v, by1, Load128(bytes));
        bytes += 16;
        count -= 16;
    }
    return CrcUpdateSlice16(Reduce128(v, k), bytes, count);
}

#endif // __x86_64__
