// The CRC-32 combine: CRCs of the pieces of a buffer, joined in order, give
// the CRC of the whole buffer, whatever the lengths and the cut points.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;
constexpr uint64_t GIB = uint64_t{1} << 30;

using testing_support::RandomBytes;

uint32_t CrcOf(const char* bytes, size_t count) {
    return CrcFinish(CrcUpdate(CrcStart(), bytes, count));
}

// Each piece's CRC on its own, joined from the left as a reader of ranges
// in order would.
uint32_t CombinedCrc(const std::string& bytes, const std::vector<size_t>& cuts) {
    uint32_t crc = CrcOf(bytes.data(), 0);
    size_t begin = 0;
    for (size_t end : cuts) {
        crc = CrcCombine(crc, CrcOf(bytes.data() + begin, end - begin), end - begin);
        begin = end;
    }
    return CrcCombine(crc, CrcOf(bytes.data() + begin, bytes.size() - begin), bytes.size() - begin);
}

// Sorted cut points in [0, size]; equal ones make empty pieces.
std::vector<size_t> RandomCuts(size_t size, size_t count, std::mt19937& rng) {
    std::vector<size_t> cuts(count);
    for (auto& cut : cuts)
        cut = std::uniform_int_distribution<size_t>(0, size)(rng);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

std::vector<size_t> Lengths() {
    std::vector<size_t> lengths = {0,  1,  2,  3,    7,    8,   15,      16,
                                   63, 64, 65, 4095, 4096, MIB, MIB + 1, 8 * MIB + 3};
    std::mt19937 rng(12);
    for (int i = 0; i < 4; ++i)
        lengths.push_back(std::uniform_int_distribution<size_t>(1, 3 * MIB)(rng));
    return lengths;
}

class CrcCombineTest : public testing::TestWithParam<size_t> {};

TEST_P(CrcCombineTest, PiecesJoinToTheWholeBuffer) {
    const size_t length = GetParam();
    const std::string bytes = RandomBytes(length, static_cast<uint32_t>(length) + 1);
    const uint32_t whole = CrcOf(bytes.data(), bytes.size());
    ASSERT_EQ(whole, testing_support::Crc32(bytes));

    std::mt19937 rng(static_cast<uint32_t>(length) * 7 + 3);
    // A wrong shift shows first where the second part's length is not a
    // whole number of 16-byte blocks or crosses a power of two.
    for (int trial = 0; trial < 8; ++trial) {
        const std::vector<size_t> two = RandomCuts(length, 1, rng);
        EXPECT_EQ(CombinedCrc(bytes, two), whole) << "cut at " << two[0];
    }
    for (int trial = 0; trial < 4; ++trial) {
        const size_t count = std::uniform_int_distribution<size_t>(2, 40)(rng);
        EXPECT_EQ(CombinedCrc(bytes, RandomCuts(length, count, rng)), whole)
            << count + 1 << " pieces";
    }
    // Every cut point of the short buffers, where an off-by-one in the tail
    // bytes would hide among random cuts.
    if (length <= 65) {
        for (size_t cut = 0; cut <= length; ++cut)
            EXPECT_EQ(CombinedCrc(bytes, {cut}), whole) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CrcCombineTest, testing::ValuesIn(Lengths()),
                         [](const testing::TestParamInfo<size_t>& param) {
                             return "Bytes" + std::to_string(param.param);
                         });

TEST(CrcCombine, AnEmptySecondPartLeavesTheFirst) {
    for (const std::string& text : {std::string(), std::string("123456789"), RandomBytes(999, 5)}) {
        const uint32_t first = CrcOf(text.data(), text.size());
        EXPECT_EQ(CrcCombine(first, CrcOf(nullptr, 0), 0), first) << text.size() << " bytes";
    }
}

TEST(CrcCombine, CheckValueFromTwoHalves) {
    EXPECT_EQ(CrcCombine(CrcOf("1234", 4), CrcOf("56789", 5), 5), 0xCBF43926u);
}

// The finished CRC of length zero bytes without reading them: zeros only
// move the start register, by x^(8 * length) mod G (square-and-multiply over
// the bits of the length, not the tables the combine uses).
uint32_t CrcOfZeros(uint64_t length) {
    return CrcFinish(MultiplyModG(CrcStart(), XPowerModG(8 * length)));
}

// Zero bytes joined from pieces in two ways: doubling (the CRC of 2L zeros is
// that of L zeros joined to itself) and uneven pieces (3 bytes, 1 MiB ones,
// and 1 MiB less 3 bytes to end at total).
void ExpectZerosFromPieces(uint64_t total, uint32_t expected) {
    const std::string zeros(MIB, '\0');
    const uint32_t oneMib = CrcOf(zeros.data(), MIB);
    uint32_t doubled = oneMib;
    uint64_t length = MIB;
    for (; 2 * length <= total; length *= 2)
        doubled = CrcCombine(doubled, doubled, length);
    for (; length < total; length += MIB)
        doubled = CrcCombine(doubled, oneMib, MIB);
    EXPECT_EQ(doubled, expected) << "doubling to " << total;

    uint32_t uneven = CrcOf(zeros.data(), 3);
    for (uint64_t done = 3; done + MIB <= total; done += MIB)
        uneven = CrcCombine(uneven, oneMib, MIB);
    uneven = CrcCombine(uneven, CrcOf(zeros.data(), MIB - 3), MIB - 3);
    EXPECT_EQ(uneven, expected) << "uneven pieces to " << total;
}

// 64 MiB of zeros, chained through CrcUpdate as a file read would be, keeps
// the test fast under the sanitizers and anchors the closed form above.
TEST(CrcCombine, SixtyFourMebibytesOfZerosFromPieces) {
    const std::string zeros(MIB, '\0');
    uint32_t chained = CrcStart();
    for (uint64_t done = 0; done < 64 * MIB; done += MIB)
        chained = CrcUpdate(chained, zeros.data(), MIB);
    const uint32_t expected = CrcFinish(chained);
    ASSERT_EQ(CrcOfZeros(64 * MIB), expected);
    ExpectZerosFromPieces(64 * MIB, expected);
}

// Guards against a length truncated to 32 bits or a shift table cut short:
// 5 GiB, and a second part of exactly 2^32 bytes, which a 32-bit length
// turns into 0.
TEST(CrcCombine, FiveGibibytesOfZerosFromPieces) {
    const uint32_t expected = CrcOfZeros(5 * GIB);
    ExpectZerosFromPieces(5 * GIB, expected);
    const uint32_t oneGib = CrcOfZeros(GIB);
    EXPECT_EQ(CrcCombine(oneGib, CrcOfZeros(4 * GIB), 4 * GIB), expected);
    EXPECT_EQ(CrcCombine(CrcOfZeros(4 * GIB), oneGib, GIB), expected);
}

} // namespace
