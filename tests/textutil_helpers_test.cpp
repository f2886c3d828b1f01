// The text helpers: whitespace, comment cutting, thousands commas, the
// current directory as text and ASCII-only upper-casing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/names.h"
#include "support/test_support.h"
#include "textutil/textutil.h"

using testing_support::ScratchDir;

namespace {

struct SkipCase {
    const char* set;
    std::string text;
    std::string rest; // what is left after the skipped run
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
}

class SkipLeadingWhitespaceTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipLeadingWhitespaceTest, LeavesTheTextAfterTheLeadingRun) {
    const SkipCase& c = GetParam();
    const size_t position = SkipLeadingWhitespace(c.set, c.text);
    ASSERT_LE(position, c.text.size());
    EXPECT_EQ(c.text.substr(position), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipLeadingWhitespaceTest,
    ::testing::Values(SkipCase{nullptr, "", ""}, SkipCase{nullptr, " \t \t", ""},
                      SkipCase{nullptr, " \t x ", "x "}, SkipCase{nullptr, "\r\n\tvalue", "value"},
                      SkipCase{nullptr, "x  ", "x  "},
                      // only the given set counts
                      SkipCase{"-", "--  a", "  a"}, SkipCase{"ab", "abba c", " c"},
                      // a high byte is whitespace only when the set holds it
                      SkipCase{nullptr, "\xFF a", "\xFF a"}, SkipCase{"\xFF", "\xFF\xFF a", " a"},
                      // an embedded NUL is not whitespace
                      SkipCase{nullptr, std::string(" \0x", 3), std::string("\0x", 2)}));

struct TrimCase {
    const char* set;
    std::string text;
    const char* marker;
    std::string result;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
}

class TrimTrailingTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTrailingTest, CutsAtTheMarkerAndDropsTrailingWhitespace) {
    const TrimCase& c = GetParam();
    std::string text = c.text;
    TrimTrailing(c.set, text, c.marker);
    EXPECT_EQ(text, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTrailingTest,
    ::testing::Values(
        TrimCase{nullptr, "C:\\DATA\\*.* ;comment\r\n", ";", "C:\\DATA\\*.*"},
        TrimCase{nullptr, ";only a comment", ";", ""}, TrimCase{nullptr, "A;B", ";", "A"},
        TrimCase{nullptr, "  indented ; x", ";", "  indented"},
        // the whole marker is searched anywhere, not its first character alone
        TrimCase{nullptr, "a-b -- c", "--", "a-b"}, TrimCase{nullptr, "NAME  \t", nullptr, "NAME"},
        TrimCase{nullptr, "   ", nullptr, ""},
        TrimCase{nullptr, "two words ", nullptr, "two words"}, TrimCase{nullptr, "", ";", ""},
        TrimCase{nullptr, "no marker here \n", ";", "no marker here"},
        TrimCase{"x", "abcxx ", nullptr, "abcxx "}, TrimCase{"x ", "abcxx x", nullptr, "abc"},
        TrimCase{nullptr, "name\xA0", nullptr, "name\xA0"}));

struct CommaCase {
    std::string digits;
    std::string result;
};

void PrintTo(const CommaCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.digits);
}

class AddThousandsCommasTest : public ::testing::TestWithParam<CommaCase> {};

TEST_P(AddThousandsCommasTest, GroupsEveryThreeCharactersFromTheRight) {
    EXPECT_EQ(AddThousandsCommas(GetParam().digits), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddThousandsCommasTest,
                         ::testing::Values(CommaCase{"", ""}, CommaCase{"7", "7"},
                                           CommaCase{"999", "999"}, CommaCase{"1000", "1,000"},
                                           CommaCase{"123456", "123,456"},
                                           CommaCase{"1234567", "1,234,567"},
                                           CommaCase{"-1234", "-1,234"},
                                           CommaCase{"-123", "-,123"}));

TEST(CountWithCommasTest, FormatsSignedSixtyFourBitCounts) {
    EXPECT_EQ(CountWithCommas(0), "0");
    EXPECT_EQ(CountWithCommas(1048576), "1,048,576");
    EXPECT_EQ(CountWithCommas(-5), "-5");
    EXPECT_EQ(CountWithCommas(5000000000LL), "5,000,000,000");
    EXPECT_EQ(CountWithCommas(LLONG_MIN), "-9,223,372,036,854,775,808");
}

TEST(UpperCaseAsciiTest, ChangesOnlyTheLettersAToZ) {
    const std::string mixed = "abc xyz ABC 09 @[`{ \xE4\xF6 \xC3\xA4";
    EXPECT_EQ(UpperCasedAscii(mixed), "ABC XYZ ABC 09 @[`{ \xE4\xF6 \xC3\xA4");
    std::string inPlace = "c:\\home\\me\\*.txt";
    UpperCaseAscii(inPlace);
    EXPECT_EQ(inPlace, "C:\\HOME\\ME\\*.TXT");
}

// Runs in a directory of its own and returns to where it started.
class CurrentDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char* here = getcwd(nullptr, 0);
        ASSERT_NE(here, nullptr);
        original_ = here;
        std::free(here);
    }
    void TearDown() override { ASSERT_EQ(chdir(original_.c_str()), 0); }

    // The design form of a native absolute path: "\A\B" for "/A/B".
    static std::string DesignForm(const std::string& native) {
        std::string text = native;
        for (char& c : text)
            if (c == '/')
                c = '\\';
        return text;
    }

    std::string original_;
};

TEST_F(CurrentDirTest, GivesTheWorkingDirectoryInItsRealCase) {
    ScratchDir scratch;
    const std::string sub = scratch / "Mixed Case";
    testing_support::MakeDirs(sub);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    char* real = realpath(".", nullptr);
    ASSERT_NE(real, nullptr);
    const std::string expected = DesignForm(real);
    std::free(real);

    std::string out = "stale";
    EXPECT_EQ(GetCurrentDir(-1, true, out), 0);
    EXPECT_EQ(out, "C:" + expected);
    EXPECT_EQ(GetCurrentDir(-1, false, out), 0);
    EXPECT_EQ(out, expected);
    // a drive letter in either case names the same drive
    EXPECT_EQ(GetCurrentDir('c', true, out), 0);
    EXPECT_EQ(out, "C:" + expected);
    EXPECT_EQ(GetCurrentDir('C', false, out), 0);
    EXPECT_EQ(out, expected);
}

TEST_F(CurrentDirTest, GivesALoneBackslashAtTheRoot) {
    ASSERT_EQ(chdir("/"), 0);
    std::string out;
    EXPECT_EQ(GetCurrentDir(-1, true, out), 0);
    EXPECT_EQ(out, "C:\\");
    EXPECT_EQ(GetCurrentDir(-1, false, out), 0);
    EXPECT_EQ(out, "\\");
}

TEST_F(CurrentDirTest, FailsWithAnEmptyTextWhenTheDirectoryIsGone) {
    std::string out = "stale";
    {
        ScratchDir scratch;
        const std::string sub = scratch / "gone";
        testing_support::MakeDirs(sub);
        ASSERT_EQ(chdir(sub.c_str()), 0);
    } // the scratch folder and the working directory in it are removed
    EXPECT_EQ(GetCurrentDir(-1, true, out), 32);
    EXPECT_EQ(out, "");
}

TEST_F(CurrentDirTest, FailsForSomethingThatIsNotADriveLetter) {
    std::string out = "stale";
    EXPECT_EQ(GetCurrentDir('?', true, out), 32);
    EXPECT_EQ(out, "");
}

TEST(CurrentDriveLetterTest, IsTheLetterOfTheCurrentDrive) {
    char letter = 0;
    EXPECT_EQ(GetCurrentDriveLetter(letter), 0);
    EXPECT_EQ(letter, 'C');
}

} // namespace
