// The digests of a read (SHA-256) and HMAC-SHA256 through OpenSSL's
// libcrypto (EVP), which picks the processor's SHA instructions where there
// are any. Part of crc (the checksum room); may include platform only. No
// exits: a failure of the library comes back as false.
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

// A name and the SHA-256 of what it names: an extended attribute and its value.
struct NamedDigest {
    std::string Name;
    Sha256Digest Digest{};
    bool operator==(const NamedDigest&) const = default;
};

// The digests a read can give of a file's bytes beside its CRC-32, one
// digester each (DigesterOf). A new digest is a kind here and a row of the
// table in digest.cpp; the read, the columns and the verdict take it from
// there.
enum class DigestKind : uint8_t { Sha256 };
inline constexpr size_t DIGEST_KINDS = 1;

// Room for the longest digest of any kind; a digest of a kind fills the
// first DigesterOf(kind).Bytes of it.
inline constexpr size_t MOST_DIGEST_BYTES = SHA256_BYTES;
using DigestBytes = std::array<uint8_t, MOST_DIGEST_BYTES>;

// Some values of a small enum (digest kinds, columns), one bit each.
template <typename Kind> struct KindSet {
    uint32_t Bits = 0;
    static constexpr uint32_t BitOf(Kind kind) { return 1u << static_cast<unsigned>(kind); }
    constexpr bool Has(Kind kind) const { return (Bits & BitOf(kind)) != 0; }
    constexpr bool Empty() const { return Bits == 0; }
    constexpr KindSet With(Kind kind) const { return KindSet{Bits | BitOf(kind)}; }
    constexpr KindSet operator|(KindSet other) const { return KindSet{Bits | other.Bits}; }
    constexpr KindSet operator&(KindSet other) const { return KindSet{Bits & other.Bits}; }
    bool operator==(const KindSet&) const = default;
};

// Some digest kinds: those a read is asked for, or those it gave.
using DigestSet = KindSet<DigestKind>;

// What the read of a file must know of a digest.
struct Digester {
    DigestKind Kind;
    const char* Algorithm; // the library's name for it
    size_t Bytes;          // the length of a digest
    // It needs every byte in order, so a file is read whole by one worker,
    // never in ranges on several.
    bool Sequential;
};
const Digester& DigesterOf(DigestKind kind);

// Whether a read asked for these digests must read a file whole, on one worker.
bool NeedsWholeRead(DigestSet digests);

// An incremental digest of one kind: started, fed in order, finished once.
struct DigestState;
struct FreeDigestState {
    void operator()(DigestState* state) const;
};
using DigestStream = std::unique_ptr<DigestState, FreeDigestState>;
DigestStream StartDigest(DigestKind kind); // nullptr when the library cannot start one
bool UpdateDigest(DigestState& state, const void* bytes, size_t count);
bool FinishDigest(DigestState& state, DigestBytes& digest);

// Lower-case hexadecimal digits of the first count bytes, and the reverse:
// exactly 2 * count digits of either case, else false.
std::string DigestHex(const uint8_t* bytes, size_t count);
bool ParseDigestHex(std::string_view text, uint8_t* bytes, size_t count);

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

// Whether two digests (of count bytes) are equal, in a time that does not
// depend on where they differ (CRYPTO_memcmp).
bool DigestsEqual(const Sha256Digest& a, const Sha256Digest& b);
bool DigestsEqual(const uint8_t* a, const uint8_t* b, size_t count);

// Overwrites count bytes so that the compiler cannot leave them out
// (OPENSSL_cleanse).
void WipeBytes(void* bytes, size_t count);

// "OpenSSL 3.0.19 27 Jan 2026 (EVP SHA-256, SHA instructions)": the library
// that computes the digests, for --version.
std::string Sha256Implementation();
