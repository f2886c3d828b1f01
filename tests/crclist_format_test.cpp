// The numeric fields of a CRC list file: base 36 out and back, base 16 in,
// and the corrupt-field messages that end the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "crclist/format.h"
#include "frame/exit_codes.h"
#include "platform/platform.h"

namespace {

testing::Matcher<const std::string&> StderrIs(const std::string& text) {
    return text;
}

struct Base36Case {
    uint64_t value;
    const char* text;
};

class Base36RoundTrip : public testing::TestWithParam<Base36Case> {};

TEST_P(Base36RoundTrip, WritesAndReadsBack) {
    const Base36Case& c = GetParam();
    EXPECT_EQ(ToBase36(c.value), c.text);
    EXPECT_EQ(ParseBase36SizeField(c.text, 1), c.value);
    if (c.value <= 0xFFFFFFFFu)
        EXPECT_EQ(ParseBase36Field(c.text, 1), c.value);
    else
        EXPECT_EQ(ParseBase36Field(c.text, 1), 0xFFFFFFFFu) << "32-bit fields saturate";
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
    EXPECT_EQ(ParseHexField(c.text, 1), c.hex);
    EXPECT_EQ(ParseBase36Field(c.text, 1), c.base36);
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
    EXPECT_EQ(ParseBase36SizeField("2GSE2GW", 1), 5ull << 30);
    EXPECT_EQ(ParseBase36SizeField("3W5E11264SGSG", 1), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ParseBase36SizeField("ZZZZZZZZZZZZZZZZZZZZ", 1),
              std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ParseBase36SizeField("-1", 1), std::numeric_limits<uint64_t>::max());
}

// Corrupt in either base.
class CorruptFieldDeathTest : public testing::TestWithParam<const char*> {};

TEST_P(CorruptFieldDeathTest, EndsWithTheMessageOfItsBase) {
    const std::string text = GetParam();
    EXPECT_EXIT(
        ParseBase36Field(text, 12), testing::ExitedWithCode(ExitStatusFor(RC_CORRUPT_BASE36)),
        StderrIs("\nCrc file line #12 seems to be corrupt (found invalid base 36 number of \"" +
                 text + "\")\a\a\n"));
    EXPECT_EXIT(
        ParseBase36SizeField(text, 7), testing::ExitedWithCode(ExitStatusFor(RC_CORRUPT_BASE36)),
        StderrIs("\nCrc file line #7 seems to be corrupt (found invalid base 36 number of \"" +
                 text + "\")\a\a\n"));
    EXPECT_EXIT(
        ParseHexField(text, 3), testing::ExitedWithCode(ExitStatusFor(RC_CORRUPT_BASE16)),
        StderrIs("\nCrc file line #3 seems to be corrupt (found invalid base 16 number of \"" +
                 text + "\")\a\a\n"));
}

INSTANTIATE_TEST_SUITE_P(Values, CorruptFieldDeathTest,
                         testing::Values("", " ", "+", "-", "1F ", "7K.", "+-1", "Open Error!",
                                         "1 2", "1\r"));

TEST(HexFieldDeathTest, LettersBeyondFAndABarePrefixAreCorrupt) {
    for (const std::string text : {"G", "12XZ", "0x", "0xG"})
        EXPECT_EXIT(
            ParseHexField(text, 5), testing::ExitedWithCode(ExitStatusFor(RC_CORRUPT_BASE16)),
            StderrIs("\nCrc file line #5 seems to be corrupt (found invalid base 16 number of \"" +
                     text + "\")\a\a\n"))
            << text;
}

} // namespace
