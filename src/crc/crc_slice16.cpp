#include <bit>
#include <cstring>

#include "crc/crc_kernels.h"

namespace {

// table[k][b]: the register change of byte b followed by k zero bytes.
struct SliceTables {
    uint32_t table[16][256];
};

SliceTables BuildSliceTables() {
    const uint32_t* bytes = CrcByteTable();
    SliceTables s{};
    for (int b = 0; b < 256; ++b)
        s.table[0][b] = bytes[b];
    for (int k = 1; k < 16; ++k)
        for (int b = 0; b < 256; ++b) {
            const uint32_t previous = s.table[k - 1][b];
            s.table[k][b] = (previous >> 8) ^ bytes[previous & 0xFF];
        }
    return s;
}

const SliceTables& Slices() {
    static const SliceTables tables = BuildSliceTables();
    return tables;
}

uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

} // namespace

uint32_t CrcUpdateSlice16(uint32_t crcRegister, const uint8_t* bytes, size_t count) {
    const auto& t = Slices().table;
    uint32_t crc = crcRegister;
    while (count >= 16) {
        const uint32_t w0 = Load32(bytes) ^ crc;
        const uint32_t w1 = Load32(bytes + 4);
        const uint32_t w2 = Load32(bytes + 8);
        const uint32_t w3 = Load32(bytes + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
              t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^
              t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^
              t[0][w3 >> 24];
        bytes += 16;
        count -= 16;
    }
    const uint32_t* table = t[0];
    while (count--)
        crc = (crc >> 8) ^ table[(crc ^ *bytes++) & 0xFF];
    return crc;
}
