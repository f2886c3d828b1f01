// The wildcard masks of a directory search.
#include "platform/mask.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct MaskCase {
    const char* mask;
    const char* name;
    bool matches;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << '"' << c.mask << "\" vs \"" << c.name << '"';
}

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, MatchesAsTheWildcardsSay) {
    EXPECT_EQ(MatchesMask(GetParam().mask, GetParam().name), GetParam().matches)
        << "mask \"" << GetParam().mask << "\", name \"" << GetParam().name << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mask,
    ::testing::Values(
        // "*.*" is every name, with or without a dot
        MaskCase{"*.*", "README", true}, MaskCase{"*.*", "a.txt", true},
        MaskCase{"*.*", ".profile", true}, MaskCase{"*.*", "a.b.c", true},
        MaskCase{"*", "anything.at.all", true},
        // an extension, in any ASCII case, at the very end only
        MaskCase{"*.TXT", "a.txt", true}, MaskCase{"*.TXT", "A.TxT", true},
        MaskCase{"*.txt", "NOTES.TXT", true}, MaskCase{"*.TXT", "a.txt.bak", false},
        MaskCase{"*.TXT", "atxt", false}, MaskCase{"*.TXT", ".txt", true},
        // '?' is exactly one character, a dot included
        MaskCase{"?", "a", true}, MaskCase{"?", "ab", false}, MaskCase{"?", "", false},
        MaskCase{"A?C", "abc", true}, MaskCase{"A?C", "ac", false}, MaskCase{"A?C", "a.c", true},
        MaskCase{"????", "abc", false},
        // a mask ending in ".*" also takes a name without a dot
        MaskCase{"FOO.*", "foo", true}, MaskCase{"FOO.*", "foo.c", true},
        MaskCase{"FOO.*", "foo.", true}, MaskCase{"FOO.*", "foobar", false},
        MaskCase{"F*.*", "fred", true}, MaskCase{"?.*", "x", true}, MaskCase{"?.*", "xy", false},
        MaskCase{"X.Y.*", "x.y.z", true}, MaskCase{"X.Y.*", "x.y", false},
        // plain names and runs of stars
        MaskCase{"README", "readme", true}, MaskCase{"README", "README2", false},
        MaskCase{"README", "READM", false}, MaskCase{"*A*B*", "xaxxbx", true},
        MaskCase{"*A*B*", "xbxa", false}, MaskCase{"A*", "a", true}, MaskCase{"*A", "ba", true},
        MaskCase{"**", "", true}, MaskCase{"*", "", true}, MaskCase{"A**B", "ab", true},
        MaskCase{"*AB", "aab", true}, MaskCase{"*.*.*", "a.b.c", true},
        MaskCase{"[A]", "[a]", true}, MaskCase{"[A]", "a", false},
        // case folding is ASCII only: other bytes must match exactly
        MaskCase{"CAF\xC3\xA9", "caf\xC3\xA9", true},
        MaskCase{"CAF\xC3\x89", "caf\xC3\xA9", false}));

TEST(MaskMatching, TakesNoExponentialTimeOnManyStars) {
    // A backtracking matcher needs ages for this; a linear-widening one does
    // not (the test's timeout catches the fault).
    const std::string name(4000, 'a');
    EXPECT_FALSE(MatchesMask("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(MatchesMask("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_FALSE(MatchesMask("*a*a*a*a*a*a*a*a*a*a*a*a*b.*", name));
}

} // namespace
