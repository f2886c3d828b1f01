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
    uint64_t low;  // x^(D+31) mod G, for the block's low qword
    uint64_t high; // x^(D-33) mod G, for its high qword
};
inline constexpr int MAX_FOLD_BLOCKS = 32;
struct FoldConstants {
    FoldPair foldBy[MAX_FOLD_BLOCKS + 1]; // foldBy[n]: n 128-bit blocks forward; [0] unused
    uint64_t x95;                         // x^95 mod G: 128 bits to 96, times x^32
    uint64_t x63;                         // x^63 mod G: 96 bits to 64
    uint64_t barrettQuotient;             // BarrettQuotient()
    uint64_t polynomial;                  // CRC_POLY_REFLECTED_33
};
// Computed once, on the first call.
const FoldConstants& CrcFoldConstants();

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
