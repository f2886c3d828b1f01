#include "crc/digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

struct DigestState {
    EVP_MD_CTX* Context = nullptr;
    size_t Bytes = 0; // the length of its digest
};

struct MacState {
    EVP_MAC_CTX* Context = nullptr;
};

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One row per DigestKind, in its order.
const Digester DIGESTERS[DIGEST_KINDS] = {
    {DigestKind::Sha256, "SHA256", SHA256_BYTES, true},
};

// The algorithm of each digester, fetched once for the process: an
// implicit fetch at every start (EVP_sha256) takes the library's lock,
// which the workers would contend for.
const EVP_MD* AlgorithmOf(DigestKind kind) {
    static const std::array<EVP_MD*, DIGEST_KINDS> fetched = [] {
        std::array<EVP_MD*, DIGEST_KINDS> all{};
        for (size_t i = 0; i < DIGEST_KINDS; ++i)
            all[i] = EVP_MD_fetch(nullptr, DIGESTERS[i].Algorithm, nullptr);
        return all;
    }();
    return fetched[static_cast<size_t>(kind)];
}

// The one HMAC algorithm, fetched once for the process.
EVP_MAC* HmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// Whether the processor has the SHA extensions libcrypto uses for SHA-256.
bool HasShaInstructions() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ebx & (1u << 29)) != 0;
#elif defined(__aarch64__)
    return true; // libcrypto probes the ARMv8 SHA-256 instructions itself
#else
    return false;
#endif
}

} // namespace

const Digester& DigesterOf(DigestKind kind) {
    return DIGESTERS[static_cast<size_t>(kind)];
}

bool NeedsWholeRead(DigestSet digests) {
    for (const Digester& digester : DIGESTERS)
        if (digests.Has(digester.Kind) && digester.Sequential)
            return true;
    return false;
}

std::string DigestHex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string DigestHex(const Sha256Digest& digest) {
    return DigestHex(digest.data(), digest.size());
}

bool ParseDigestHex(std::string_view text, uint8_t* bytes, size_t count) {
    if (text.size() != 2 * count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool ParseDigestHex(std::string_view text, Sha256Digest& digest) {
    return ParseDigestHex(text, digest.data(), digest.size());
}

void FreeDigestState::operator()(DigestState* state) const {
    if (!state)
        return;
    EVP_MD_CTX_free(state->Context);
    delete state;
}

DigestStream StartDigest(DigestKind kind) {
    DigestStream stream(new DigestState);
    stream->Context = EVP_MD_CTX_new();
    stream->Bytes = DigesterOf(kind).Bytes;
    const EVP_MD* algorithm = AlgorithmOf(kind);
    if (!stream->Context || !algorithm ||
        EVP_DigestInit_ex(stream->Context, algorithm, nullptr) != 1)
        return nullptr;
    return stream;
}

bool UpdateDigest(DigestState& state, const void* bytes, size_t count) {
    return count == 0 || EVP_DigestUpdate(state.Context, bytes, count) == 1;
}

bool FinishDigest(DigestState& state, DigestBytes& digest) {
    unsigned length = 0;
    return EVP_DigestFinal_ex(state.Context, digest.data(), &length) == 1 && length == state.Bytes;
}

bool Sha256Of(const void* bytes, size_t count, Sha256Digest& digest) {
    DigestStream stream = StartDigest(DigestKind::Sha256);
    return stream && UpdateDigest(*stream, bytes, count) && FinishDigest(*stream, digest);
}

void FreeMacState::operator()(MacState* state) const {
    if (!state)
        return;
    EVP_MAC_CTX_free(state->Context);
    delete state;
}

MacStream KeyedMac(const uint8_t* key, size_t length) {
    if (length == 0 || !HmacAlgorithm())
        return nullptr;
    MacStream stream(new MacState);
    stream->Context = EVP_MAC_CTX_new(HmacAlgorithm());
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (!stream->Context || EVP_MAC_init(stream->Context, key, length, params) != 1)
        return nullptr;
    return stream;
}

MacStream StartMac(const MacState& keyed) {
    MacStream stream(new MacState);
    stream->Context = EVP_MAC_CTX_dup(keyed.Context);
    if (!stream->Context)
        return nullptr;
    return stream;
}

bool UpdateMac(MacState& state, const void* bytes, size_t count) {
    return count == 0 ||
           EVP_MAC_update(state.Context, static_cast<const unsigned char*>(bytes), count) == 1;
}

bool FinishMac(MacState& state, Sha256Digest& mac) {
    size_t length = 0;
    return EVP_MAC_final(state.Context, mac.data(), &length, mac.size()) == 1 &&
           length == SHA256_BYTES;
}

bool DigestsEqual(const Sha256Digest& a, const Sha256Digest& b) {
    return DigestsEqual(a.data(), b.data(), SHA256_BYTES);
}

bool DigestsEqual(const uint8_t* a, const uint8_t* b, size_t count) {
    return CRYPTO_memcmp(a, b, count) == 0;
}

void WipeBytes(void* bytes, size_t count) {
    if (count != 0)
        OPENSSL_cleanse(bytes, count);
}

std::string Sha256Implementation() {
    std::string text = OpenSSL_version(OPENSSL_VERSION);
    text += HasShaInstructions() ? " (EVP SHA-256, SHA instructions)" : " (EVP SHA-256)";
    return text;
}
