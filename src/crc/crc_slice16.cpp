#include "crc/crc_kernels.h"

namespace {

SliceTables BuildSliceTables() {
    const uint32_t* bytes = CrcByteTable();
    SliceTables s{};
    for (int b = 0; b < 256; ++b)
        s.Table[0][b] = bytes[b];
    for (int k = 1; k < 16; ++k)
        for (int b = 0; b < 256; ++b) {
            const uint32_t previous = s.Table[k - 1][b];
            s.Table[k][b] = (previous >> 8) ^ bytes[previous & 0xFF];
        }
    return s;
}

} // namespace

const SliceTables& CrcSliceTables() {
    static const SliceTables tables = BuildSliceTables();
    return tables;
}

uint32_t CrcUpdateSlice16(uint32_t crcRegister, const uint8_t* bytes, size_t count) {
    const SliceTables& slices = CrcSliceTables();
    uint32_t crc = crcRegister;
    for (; count >= 16; bytes += 16, count -= 16)
        crc = Slice16Step(slices, crc, bytes);
    const uint32_t* table = slices.Table[0];
    while (count--)
        crc = (crc >> 8) ^ table[(crc ^ *bytes++) & 0xFF];
    return crc;
}
