// Every CRC kernel this CPU can run against the byte-at-a-time reference,
// and the polynomial arithmetic the folding kernels are built on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "crc/crc_kernels.h"

// Failures name the kernel, not its address.
void PrintTo(const CrcKernel* kernel, std::ostream* os) {
    *os << kernel->Name;
}

namespace {

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// A heap copy of exactly offset + count bytes with the data at offset, so
// the sanitizer sees any read past either end, and the start is misaligned.
struct ExactCopy {
    ExactCopy(const uint8_t* data, size_t count, size_t offset)
        : storage(new uint8_t[offset + count]), bytes(storage.get() + offset) {
        if (count)
            std::memcpy(bytes, data, count);
    }
    std::unique_ptr<uint8_t[]> storage;
    uint8_t* bytes;
};

std::vector<const CrcKernel*> KernelList() {
    std::vector<const CrcKernel*> list;
    for (const CrcKernel* k = AllCrcKernels(); k->Name; ++k)
        list.push_back(k);
    return list;
}

class CrcKernelTest : public testing::TestWithParam<const CrcKernel*> {
  protected:
    void SetUp() override {
        if (!GetParam()->IsSupported())
            GTEST_SKIP() << GetParam()->Name << " is not supported by this CPU";
    }
    uint32_t Run(uint32_t reg, const uint8_t* bytes, size_t count) const {
        return GetParam()->Update(reg, bytes, count);
    }
};

TEST_P(CrcKernelTest, CheckValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const Case& c : cases) {
        ExactCopy copy(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), 1);
        EXPECT_EQ(CrcFinish(Run(CrcStart(), copy.bytes, c.text.size())), c.crc) << c.text;
    }
}

TEST_P(CrcKernelTest, EveryLengthUpTo1024AtMisalignedStarts) {
    const std::vector<uint8_t> data = RandomBytes(1024, 1);
    std::mt19937 rng(2);
    for (size_t length = 0; length <= 1024; ++length) {
        const size_t offset = rng() % 64;
        const uint32_t reg = static_cast<uint32_t>(rng());
        ExactCopy copy(data.data(), length, offset);
        ASSERT_EQ(Run(reg, copy.bytes, length), CrcUpdateBytewise(reg, data.data(), length))
            << "length " << length << ", offset " << offset;
    }
}

// Lengths on both sides of every round, fold and tail boundary of the wide
// kernels, well past the 0..1024 above.
TEST_P(CrcKernelTest, LengthsAroundBlockBoundaries) {
    const std::vector<uint8_t> data = RandomBytes(9000, 3);
    std::mt19937 rng(4);
    for (size_t blocks = 1; blocks <= 8192 / 16; ++blocks)
        for (size_t length : {16 * blocks - 1, 16 * blocks, 16 * blocks + 1, 16 * blocks + 15}) {
            const size_t offset = rng() % 64;
            ExactCopy copy(data.data(), length, offset);
            ASSERT_EQ(Run(0xFFFFFFFF, copy.bytes, length),
                      CrcUpdateBytewise(0xFFFFFFFF, data.data(), length))
                << "length " << length << ", offset " << offset;
        }
}

TEST_P(CrcKernelTest, RandomMebibyteBuffers) {
    std::mt19937 rng(5);
    for (size_t length : {size_t{1} << 20, (size_t{1} << 20) - 1, (size_t{1} << 20) + 4093}) {
        const std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(rng()));
        const size_t offset = rng() % 64;
        const uint32_t reg = static_cast<uint32_t>(rng());
        ExactCopy copy(data.data(), length, offset);
        EXPECT_EQ(Run(reg, copy.bytes, length), CrcUpdateBytewise(reg, data.data(), length))
            << "length " << length;
    }
}

// Data with long runs of set or clear bits reaches every bit of the folds.
TEST_P(CrcKernelTest, UniformBuffers) {
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
        const std::vector<uint8_t> data(70000, fill);
        for (uint32_t reg : {0x00000000u, 0xFFFFFFFFu})
            EXPECT_EQ(Run(reg, data.data(), data.size()),
                      CrcUpdateBytewise(reg, data.data(), data.size()))
                << "fill " << int(fill) << ", register " << reg;
    }
}

TEST_P(CrcKernelTest, PiecesChainToOneUpdate) {
    const std::vector<uint8_t> data = RandomBytes(300000, 6);
    const uint32_t whole = CrcUpdateBytewise(CrcStart(), data.data(), data.size());
    std::mt19937 rng(7);
    for (size_t maxPiece : {size_t{7}, size_t{100}, size_t{5000}, size_t{200000}}) {
        uint32_t reg = CrcStart();
        for (size_t at = 0; at < data.size();) {
            const size_t piece = std::min(data.size() - at, rng() % (maxPiece + 1));
            reg = Run(reg, data.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(reg, whole) << "pieces of at most " << maxPiece;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, CrcKernelTest, testing::ValuesIn(KernelList()),
                         [](const testing::TestParamInfo<const CrcKernel*>& param) {
                             return std::string(param.param->Name);
                         });

TEST(CrcKernelChoice, ChosenIsTheLastSupportedKernel) {
    const CrcKernel* expected = nullptr;
    for (const CrcKernel* k = AllCrcKernels(); k->Name; ++k)
        if (k->IsSupported())
            expected = k;
    ASSERT_NE(expected, nullptr);
    EXPECT_STREQ(ChosenCrcKernel().Name, expected->Name);
}

TEST(CrcRegister, StartFinishAndEmptyUpdate) {
    EXPECT_EQ(CrcStart(), 0xFFFFFFFFu);
    EXPECT_EQ(CrcFinish(0x12345678), 0xEDCBA987u);
    // Count 0 leaves the register as it was, whatever the pointer.
    EXPECT_EQ(CrcUpdate(0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
    EXPECT_EQ(CrcUpdateBytewise(0x01234567, nullptr, 0), 0x01234567u);
}

TEST(CrcRegister, DispatchedUpdateMatchesReference) {
    const std::vector<uint8_t> data = RandomBytes(100003, 8);
    EXPECT_EQ(CrcUpdate(CrcStart(), data.data(), data.size()),
              CrcUpdateBytewise(CrcStart(), data.data(), data.size()));
    const char* text = "123456789";
    EXPECT_EQ(CrcFinish(CrcUpdate(CrcStart(), text, 9)), 0xCBF43926u);
}

TEST(CrcByteTable, KnownEntries) {
    const uint32_t* table = CrcByteTable();
    EXPECT_EQ(table[0], 0x00000000u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
}

// x^n mod G by stepping one power at a time, as a second derivation.
uint32_t XPowerByRecurrence(uint64_t exponent) {
    uint32_t r = 0x80000000;
    for (uint64_t i = 0; i < exponent; ++i)
        r = (r >> 1) ^ ((r & 1) ? CRC_POLY_REFLECTED : 0);
    return r;
}

TEST(CrcPolynomials, KnownPowersOfX) {
    EXPECT_EQ(XPowerModG(0), 0x80000000u);
    EXPECT_EQ(XPowerModG(1), 0x40000000u);
    EXPECT_EQ(XPowerModG(31), 0x00000001u);
    EXPECT_EQ(XPowerModG(32), CRC_POLY_REFLECTED); // x^32 = G - x^32
    EXPECT_EQ(XPowerModG(159), 0xAE689191u);
    EXPECT_EQ(XPowerModG(95), 0xCCAA009Eu);
}

TEST(CrcPolynomials, SquareAndMultiplyMatchesRecurrence) {
    uint32_t r = 0x80000000;
    for (uint64_t n = 0; n <= 128 * MAX_FOLD_BLOCKS + 64; ++n) {
        ASSERT_EQ(XPowerModG(n), r) << "x^" << n;
        r = (r >> 1) ^ ((r & 1) ? CRC_POLY_REFLECTED : 0);
    }
    EXPECT_EQ(XPowerModG(100000), XPowerByRecurrence(100000));
}

TEST(CrcPolynomials, PowersOfWholeBlocks) {
    for (uint64_t blocks : {0ull, 1ull, 2ull, 3ull, 255ull, 4097ull, 65536ull, 1000003ull})
        EXPECT_EQ(XPowerOfBlocksModG(blocks), XPowerModG(128 * blocks)) << blocks << " blocks";
}

TEST(CrcPolynomials, MultiplicationAddsExponents) {
    const uint64_t exponents[] = {0, 1, 7, 31, 32, 33, 63, 64, 95, 159, 1000, 4127};
    for (uint64_t a : exponents)
        for (uint64_t b : exponents)
            EXPECT_EQ(MultiplyModG(XPowerModG(a), XPowerModG(b)), XPowerModG(a + b))
                << a << " + " << b;
}

// Bit-reverses the low 33 bits (reflected to natural order and back).
uint64_t Reverse33(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i <= 32; ++i)
        if (v & (uint64_t{1} << i))
            r |= uint64_t{1} << (32 - i);
    return r;
}

TEST(CrcPolynomials, BarrettQuotientIsFloorOfX64OverG) {
    // In natural order: x^64 - q * G must leave a remainder of degree < 32.
    const uint64_t q = Reverse33(BarrettQuotient());
    const uint64_t g = Reverse33(CRC_POLY_REFLECTED_33);
    ASSERT_EQ(q >> 32, 1u) << "the quotient has degree 32";
    uint64_t low = 0;  // bits 0..63 of q * G
    uint64_t high = 0; // bits 64.. of q * G
    for (int i = 0; i <= 32; ++i)
        if (q & (uint64_t{1} << i)) {
            low ^= g << i;
            high ^= i ? g >> (64 - i) : 0;
        }
    high ^= 1; // + x^64
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low >> 32, 0u);
}

} // namespace
