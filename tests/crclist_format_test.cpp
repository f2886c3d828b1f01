// The numeric fields of a CRC list file: base 36 out and back, base 16 in,
// and the corrupt-field messages that end the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "console/console.h"
#include "crclist/format.h"
#include "frame/exit_codes.h"

namespace {

uint32_t Hex(std::string_view text) {
    uint32_t value = 0;
    EXPECT_TRUE(ParseHexField(text, value)) << text;
    return value;
}
uint32_t Base36(std::string_view text) {
    uint32_t value = 0;
    EXPECT_TRUE(ParseBase36Field(text, value)) << text;
    return value;
}
uint64_t Base36Size(std::string_view text) {
    uint64_t value = 0;
    EXPECT_TRUE(ParseBase36SizeField(text, value)) << text;
    return value;
}

std::string Corrupt(int base, const std::string& text, long line) {
    return "\nCrc file line #" + std::to_string(line) +
           " seems to be corrupt (found invalid base " + std::to_string(base) + " number of \"" +
           text + "\")\a\a\n";
}

struct Base36Case {
    uint64_t value;
    const char* text;
};

class Base36RoundTrip : public testing::TestWithParam<Base36Case> {};

TEST_P(Base36RoundTrip, WritesAndReadsBack) {
    const Base36Case& c = GetParam();
    EXPECT_EQ(ToBase36(c.value), c.text);
    EXPECT_EQ(Base36Size(c.text), c.value);
    if (c.value <= 0xFFFFFFFFu)
        EXPECT_EQ(Base36(c.text), c.value);
    else
        EXPECT_EQ(Base36(c.text), 0xFFFFFFFFu) << "32-bit fields saturate";
}

INSTANTIATE_TEST_SUITE_P(
    Values, Base36RoundTrip,
    testing::Values(Base36Case{0, "0"}, Base36Case{9, "9"}, Base36Case{10, "A"},
                    Base36Case{35, "Z"}, Base36Case{36, "10"}, Base36Case{0x20, "W"},
                    Base36Case{0x21, "X"}, Base36Case{9826, "7KY"}, Base36Case{21135, "GB3"},
                    Base36Case{0x259F, "7FJ"}, Base36Case{0xBF7D, "11TP"}, Base36Case{12345, "9IX"},
                    Base36Case{1048576, "MH34"}, Base36Case{4294967295u, "1Z141Z3"},
                    Base36Case{4294967296ull, "1Z141Z4"}, Base36Case{5ull << 30, "2GSE2GW"},
                    Base36Case{std::numeric_limits<uint64_t>::max(), "3W5E11264SGSF"}));

struct FieldCase {
    const char* text;
    uint32_t hex;    // as field 1
    uint32_t base36; // as fields 3 to 5
};

class FieldConversion : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldConversion, FollowsTheUnsignedConversionRules) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(Hex(c.text), c.hex);
    EXPECT_EQ(Base36(c.text), c.base36);
}

INSTANTIATE_TEST_SUITE_P(Values, FieldConversion,
                         testing::Values(FieldCase{"0", 0, 0}, FieldCase{"1F", 0x1F, 51},
                                         FieldCase{"1f", 0x1F, 51}, FieldCase{"0x1F", 0x1F, 42819},
                                         FieldCase{"0X1F", 0x1F, 42819},
                                         FieldCase{"  \v\f\r+7", 7, 7},
                                         FieldCase{"-1", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"-A", 0xFFFFFFF6, 0xFFFFFFF6},
                                         FieldCase{"FFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"123456789", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"-123456789", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"00000000000000000001", 1, 1}));

TEST(SizeField, KeepsSixtyFourBitsAndSaturatesBeyond) {
    EXPECT_EQ(Base36Size("2GSE2GW"), 5ull << 30);
    EXPECT_EQ(Base36Size("3W5E11264SGSG"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Base36Size("ZZZZZZZZZZZZZZZZZZZZ"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Base36Size("-1"), std::numeric_limits<uint64_t>::max());
}

// Corrupt in either base: no value, and the message of its base.
class CorruptField : public testing::TestWithParam<const char*> {};

TEST_P(CorruptField, GivesNoValueAndTheMessageOfItsBase) {
    const std::string text = GetParam();
    uint32_t value = 0;
    uint64_t size = 0;
    EXPECT_FALSE(ParseBase36Field(text, value));
    EXPECT_FALSE(ParseBase36SizeField(text, size));
    EXPECT_FALSE(ParseHexField(text, value));
    const CrcListError base36 = CorruptNumber(36, text, 12);
    EXPECT_EQ(base36.Code, RC_CORRUPT_BASE36);
    // The field is shown with its control bytes as '?' (a CR in it once reached the console raw).
    EXPECT_EQ(base36.Message, Corrupt(36, NameForConsole(text), 12));
    const CrcListError base16 = CorruptNumber(16, text, 3);
    EXPECT_EQ(base16.Code, RC_CORRUPT_BASE16);
    EXPECT_EQ(base16.Message, Corrupt(16, NameForConsole(text), 3));
}

INSTANTIATE_TEST_SUITE_P(Values, CorruptField,
                         testing::Values("", " ", "+", "-", "1F ", "7K.", "+-1", "Open Error!",
                                         "1 2", "1\r"));

TEST(HexField, LettersBeyondFAndABarePrefixAreCorrupt) {
    for (const std::string text : {"G", "12XZ", "0x", "0xG"}) {
        uint32_t value = 0;
        EXPECT_FALSE(ParseHexField(text, value)) << text;
    }
}

} // namespace
