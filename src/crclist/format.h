// The fields of a CRC list file line: base 36 and base 16 numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Base 36, most significant digit first, no leading zeros; 0 gives "0".
std::string ToBase36(uint64_t value);

// Field readers with the conversion rules of the standard library's
// string-to-unsigned conversion; a bad, empty or missing field ends the
// process with the corrupt-line message (69 for base 16, 87 for base 36).
uint32_t ParseHexField(std::string_view field, long lineNumber);
uint32_t ParseBase36Field(std::string_view field, long lineNumber);
uint64_t ParseBase36SizeField(std::string_view field, long lineNumber); // up to 64 bits
