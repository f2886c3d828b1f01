#include "crc/crc.h"
#include "crc/crc_kernels.h"

namespace {

// x^(8 * n) mod G for the n = 0..15 bytes a length has beyond whole 16-byte
// blocks.
const uint32_t* XPowersOfTailBytes() {
    struct Powers {
        uint32_t OfBytes[16];
    };
    static const Powers powers = [] {
        Powers p{};
        for (uint64_t n = 0; n < 16; ++n)
            p.OfBytes[n] = XPowerModG(8 * n);
        return p;
    }();
    return powers.OfBytes;
}

// x^(8 * length) mod G: one multiply per set bit of the block count, from
// the table of x^(128 * 2^k), and one for the bytes past the last block.
uint32_t XPowerOfBytesModG(uint64_t length) {
    const uint32_t* blockPowers = XPowersOfTwoBlocks();
    uint32_t result = XPowersOfTailBytes()[length % 16];
    uint64_t blocks = length / 16;
    for (int k = 0; blocks; ++k, blocks >>= 1)
        if (blocks & 1)
            result = MultiplyModG(result, blockPowers[k]);
    return result;
}

} // namespace

uint32_t CrcCombine(uint32_t crcFirst, uint32_t crcSecond, uint64_t secondLength) {
    // With r the register after A and s that after B from the start value S:
    // the register after A B is (r ^ S) * x^(8|B|) ^ s, and r ^ S is ~r, the
    // finished CRC of A; the final complement of s gives B's finished CRC.
    return MultiplyModG(crcFirst, XPowerOfBytesModG(secondLength)) ^ crcSecond;
}
