// Inside the CRC-32: the byte tables, the polynomial arithmetic the folding
// kernels rest on, and the kernels themselves. Shared by the sources of
// src/crc and by their tests; the rest of the program uses crc.h.
//
// Polynomials over GF(2) are held in the reflected order of the CRC
// register: bit i of a 32-bit value is the coefficient of x^(31-i), so
// 0x80000000 is 1 and 0x40000000 is x. A register value r after a message M
// stands for (r0 * x^|M| + M(x) * x^32) mod G, where r0 is the register
// before it and G = x^32 + x^26 + x^23 + ... + 1, reflected 0xEDB88320.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CRC_POLY_REFLECTED = 0xEDB88320;
// G with its x^32 term as a 33-bit reflected value: bit j is the coefficient
// of x^(32-j).
inline constexpr uint64_t CRC_POLY_REFLECTED_33 = (uint64_t{CRC_POLY_REFLECTED} << 1) | 1;

// The 256-entry byte table, built on the first call.
const uint32_t* CrcByteTable();

// a * b mod G and x^exponent mod G (square-and-multiply), both reflected.
uint32_t MultiplyModG(uint32_t a, uint32_t b);
uint32_t XPowerModG(uint64_t exponent);

// floor(x^64 / G), the Barrett quotient of the final reduction: a polynomial
// of degree 32 as a 33-bit reflected value (bit j: coefficient of x^(32-j)).
uint64_t BarrettQuotient();

// Folding a 128-bit block D = 128 * n bits forward: its first 64 bits (the
// low qword as loaded) are carry-less multiplied by x^(D+31) mod G and its
// last 64 bits by x^(D-33) mod G; the product's one-bit offset of reflected
// operands accounts for the 31 and 33 in place of 32.
struct FoldPair {
    uint64_t Low;  // x^(D+31) mod G, for the block's low qword
    uint64_t High; // x^(D-33) mod G, for its high qword
};
inline constexpr int MAX_FOLD_BLOCKS = 32;
struct FoldConstants {
    FoldPair FoldBy[MAX_FOLD_BLOCKS + 1]; // FoldBy[n]: n 128-bit blocks forward; [0] unused
    uint64_t X95;                         // x^95 mod G: 128 bits to 96, times x^32
    uint64_t X63;                         // x^63 mod G: 96 bits to 64
    uint64_t BarrettQuotient;             // BarrettQuotient()
    uint64_t Polynomial;                  // CRC_POLY_REFLECTED_33
};
// Computed once, on the first call.
const FoldConstants& CrcFoldConstants();

// Slice-by-16: table[k][b] is the register change of byte b followed by k
// zero bytes, so 16 bytes take 16 independent look-ups. Built on first call.
struct SliceTables {
    uint32_t Table[16][256];
};
const SliceTables& CrcSliceTables();

inline uint32_t Load32LittleEndian(const uint8_t* p) {
    uint32_t value;
    __builtin_memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
}

// The register after 16 more bytes.
inline uint32_t Slice16Step(const SliceTables& slices, uint32_t crc, const uint8_t* p) {
    const auto& t = slices.Table;
    const uint32_t w0 = Load32LittleEndian(p) ^ crc;
    const uint32_t w1 = Load32LittleEndian(p + 4);
    const uint32_t w2 = Load32LittleEndian(p + 8);
    const uint32_t w3 = Load32LittleEndian(p + 12);
    return t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
           t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
           t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
           t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
}

// x^(128 * 2^k) mod G for k = 0..63, computed on the first call: a register
// moved over 16 * n bytes it did not see is multiplied by the entries of the
// bits of n.
const uint32_t* XPowersOfTwoBlocks();
uint32_t XPowerOfBlocksModG(uint64_t blocks);

// The read buffer of the calling thread: READ_BUFFER_SIZE bytes, 64-byte
// aligned, taken on its first use and kept; nullptr when memory runs out.
inline constexpr size_t READ_BUFFER_SIZE = size_t{128} << 10;
uint8_t* ReadBuffer();

// The kernels. Each updates a register over count bytes at any alignment.
uint32_t CrcUpdateSlice16(uint32_t crcRegister, const uint8_t* bytes, size_t count);
#if defined(__x86_64__)
bool CpuSupportsPclmul128();
bool CpuSupportsVpclmul256();
bool CpuSupportsVpclmul512();
uint32_t CrcUpdatePclmul128(uint32_t crcRegister, const uint8_t* bytes, size_t count);
uint32_t CrcUpdateVpclmul256(uint32_t crcRegister, const uint8_t* bytes, size_t count);
uint32_t CrcUpdateVpclmul512(uint32_t crcRegister, const uint8_t* bytes, size_t count);
#endif
#if defined(__aarch64__)
bool CpuSupportsArmv8Crc();
uint32_t CrcUpdateArmv8Crc(uint32_t crcRegister, const uint8_t* bytes, size_t count);
#endif
