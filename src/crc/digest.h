// SHA-256 and HMAC-SHA256 through OpenSSL's libcrypto (EVP), which picks the
// processor's SHA instructions where there are any. Part of crc (the
// checksum room); may include platform only. No exits: a failure of the
// library comes back as false.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr size_t SHA256_BYTES = 32;
using Sha256Digest = std::array<uint8_t, SHA256_BYTES>;

// 64 lower-case hexadecimal digits.
std::string DigestHex(const Sha256Digest& digest);
// The reverse: exactly 64 hexadecimal digits of either case, else false.
bool ParseDigestHex(std::string_view text, Sha256Digest& digest);

// An incremental SHA-256: started, fed in order, finished once.
struct Sha256State;
struct FreeSha256State {
    void operator()(Sha256State* state) const;
};
using Sha256Stream = std::unique_ptr<Sha256State, FreeSha256State>;
Sha256Stream StartSha256(); // nullptr when the library cannot start one
bool UpdateSha256(Sha256State& state, const void* bytes, size_t count);
bool FinishSha256(Sha256State& state, Sha256Digest& digest);

// The SHA-256 of a buffer in one call.
bool Sha256Of(const void* bytes, size_t count, Sha256Digest& digest);

// An HMAC-SHA256 keyed once (KeyedMac), then any number of messages, each
// from a copy of it (StartMac): the key bytes live only inside the library,
// which wipes them when the last copy is freed.
struct MacState;
struct FreeMacState {
    void operator()(MacState* state) const;
};
using MacStream = std::unique_ptr<MacState, FreeMacState>;
// The caller wipes key afterwards (WipeBytes); nullptr for an empty key or a
// failure of the library.
MacStream KeyedMac(const uint8_t* key, size_t length);
// A copy of keyed as it stands: of the key alone, or of a MAC part-way.
MacStream StartMac(const MacState& keyed);
bool UpdateMac(MacState& state, const void* bytes, size_t count);
bool FinishMac(MacState& state, Sha256Digest& mac);

// Whether two digests are equal, in a time that does not depend on where
// they differ (CRYPTO_memcmp).
bool DigestsEqual(const Sha256Digest& a, const Sha256Digest& b);

// Overwrites count bytes so that the compiler cannot leave them out
// (OPENSSL_cleanse).
void WipeBytes(void* bytes, size_t count);

// "OpenSSL 3.0.19 27 Jan 2026 (EVP SHA-256, SHA instructions)": the library
// that computes the digests, for --version.
std::string Sha256Implementation();
