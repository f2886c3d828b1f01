#include "crclist/format.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "frame/exit_codes.h"
#include "frame/options.h"

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 99;
}

bool IsConversionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void CorruptNumber(int base, int code, std::string_view field, long lineNumber) {
    std::string message = "\nCrc file line #" + std::to_string(lineNumber) +
                          " seems to be corrupt (found invalid base " + std::to_string(base) +
                          " number of \"";
    message.append(field);
    message.append("\")\a\a\n");
    FatalError(code, message);
}

// The unsigned conversion of the standard library in the given base, with
// a value of bits bits: leading white space, one sign, an optional 0x in base
// 16; a magnitude too large saturates, a '-' negates modulo 2 to the bits.
// False when no digit was used or characters are left over.
bool ConvertUnsigned(std::string_view text, int base, int bits, uint64_t& value) {
    const uint64_t limit =
        bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    size_t pos = 0;
    while (pos < text.size() && IsConversionSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (base == 16 && pos + 2 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X') && DigitValue(text[pos + 2]) < 16)
        pos += 2;
    const size_t firstDigit = pos;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; pos < text.size(); ++pos) {
        int digit = DigitValue(text[pos]);
        if (digit >= base)
            break;
        if (overflow)
            continue;
        if (magnitude > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            overflow = true;
        else
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (pos == firstDigit || pos != text.size())
        return false;
    if (overflow)
        value = limit;
    else
        value = negative ? (uint64_t{0} - magnitude) & limit : magnitude;
    return true;
}

} // namespace

std::string ToBase36(uint64_t value) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char buffer[16];
    size_t length = 0;
    do {
        buffer[length++] = digits[value % 36];
        value /= 36;
    } while (value != 0);
    std::reverse(buffer, buffer + length);
    return std::string(buffer, length);
}

uint32_t ParseHexField(std::string_view field, long lineNumber) {
    uint64_t value = 0;
    if (!ConvertUnsigned(field, 16, 32, value))
        CorruptNumber(16, RC_CORRUPT_BASE16, field, lineNumber);
    return static_cast<uint32_t>(value);
}

uint32_t ParseBase36Field(std::string_view field, long lineNumber) {
    uint64_t value = 0;
    if (!ConvertUnsigned(field, 36, 32, value))
        CorruptNumber(36, RC_CORRUPT_BASE36, field, lineNumber);
    return static_cast<uint32_t>(value);
}

uint64_t ParseBase36SizeField(std::string_view field, long lineNumber) {
    uint64_t value = 0;
    if (!ConvertUnsigned(field, 36, 64, value))
        CorruptNumber(36, RC_CORRUPT_BASE36, field, lineNumber);
    return value;
}
