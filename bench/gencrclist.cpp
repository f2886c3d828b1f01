// Writes a CRC list file of N entries for timing the loader and COMPARE:
//   tavlo_gencrclist N OUTPUT [SEED]
// One block as CREATE writes it: the header variables, a PROCESSING comment,
// directory lines of 200 entries each, tab-delimited entry lines, the totals
// comment and CreateRc, every line ending in CR LF. The same N and SEED give
// the same file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr uint64_t ENTRIES_PER_DIRECTORY = 200;

std::string Base36(uint32_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36]);
        value /= 36;
    } while (value);
    return digits;
}

std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string Number(uint64_t value, int width) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s ENTRIES OUTPUT [SEED]\n", argv[0]);
        return 2;
    }
    const uint64_t entries = std::strtoull(argv[1], nullptr, 10);
    const uint32_t seed = argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const std::string fileSpec = "+C:\\BENCH\\*.*";
    std::string text;
    text += "#CreationDate    = Tue Mar  2 10:20:30 1999\r\n";
    text += "#TavloPgmVersion = 99.028\r\n";
    text += "#CurrentDir      = C:\\BENCH\r\n";
    text += "#FileSpec        = " + fileSpec + "\r\n";
    text += "\r\n;*** PROCESSING: \"" + fileSpec + "\" ***\r\n";

    std::mt19937 rng(seed);
    const uint32_t date = (19u << 9) | (3u << 5) | 2u;    // 2 March 1999
    const uint32_t time = (10u << 11) | (20u << 5) | 15u; // 10:20:30
    const std::string dateTimeAttributes =
        "\t" + Base36(date) + "\t" + Base36(time) + "\t" + Base36(0x20) + "\t";
    for (uint64_t i = 0; i < entries; ++i) {
        if (i % ENTRIES_PER_DIRECTORY == 0)
            text += "@C:\\BENCH\\D" + Number(i / ENTRIES_PER_DIRECTORY, 5) + "\\\r\n";
        const uint32_t crc = static_cast<uint32_t>(rng());
        const uint32_t size = static_cast<uint32_t>(rng() % 100000);
        text +=
            Hex8(crc) + "\tF" + Number(i, 7) + ".DAT" + dateTimeAttributes + Base36(size) + "\r\n";
        if (text.size() > (1u << 20)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    text += "\r\n;*** " + std::to_string(entries) + " CRCs calculated (0 failures) ***\r\n\r\n";
    text += "#CreateRc = 0\r\n\r\n";
    std::fwrite(text.data(), 1, text.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
