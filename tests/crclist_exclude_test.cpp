// Exclusion patterns (/E): names, paths below the specification's folder,
// folders only, case; the refusals; the header variables of a block.
#include "crclist/blocks.h"
#include "crclist/exclude.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct ExcludeCase {
    const char* pattern;  // as typed
    const char* relative; // the path below the specification's folder, as the walk builds it
    bool isFolder;
    bool excluded;
};

void PrintTo(const ExcludeCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" on \"" << c.relative << '"' << (c.isFolder ? " (folder)" : "");
}

class Exclude : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(Exclude, MatchesAsTheTableSays) {
    const ExcludeCase& c = GetParam();
    EXPECT_EQ(IsExcluded({RecordedPattern(c.pattern)}, c.relative, c.isFolder), c.excluded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Exclude,
    ::testing::Values(
        // Without a separator: the name, at any depth, files and folders alike.
        ExcludeCase{"*.log", "APP.LOG", false, true},
        ExcludeCase{"*.log", "A\\B\\C.LOG", false, true},
        ExcludeCase{"*.log", "A\\LOGS", true, false},
        ExcludeCase{"cache", "HOME\\CACHE", true, true}, ExcludeCase{"cache", "CACHE", false, true},
        ExcludeCase{"cache", "CACHES", true, false}, ExcludeCase{"?.tmp", "X.TMP", false, true},
        ExcludeCase{"?.tmp", "XY.TMP", false, false},
        // ASCII case is ignored, as masks ignore it.
        ExcludeCase{"Spool", "VAR\\SPOOL", true, true},
        // "NAME.*" stands for a name without extension too, as in a mask.
        ExcludeCase{"core.*", "CORE", false, true},
        // With a separator: the path below the folder, name by name.
        ExcludeCase{"logs/old", "LOGS\\OLD", true, true},
        ExcludeCase{"logs\\old", "LOGS\\OLD", true, true},
        ExcludeCase{"logs/old", "X\\LOGS\\OLD", true, false},
        ExcludeCase{"logs/*.gz", "LOGS\\A.GZ", false, true},
        ExcludeCase{"logs/*.gz", "LOGS\\SUB\\A.GZ", false, false},
        ExcludeCase{"*/tmp", "A\\TMP", true, true}, ExcludeCase{"*/tmp", "TMP", true, false},
        // A leading separator anchors at the folder, as a separator does anyway.
        ExcludeCase{"/tmp", "TMP", true, true}, ExcludeCase{"/tmp", "A\\TMP", true, false},
        // A trailing separator: folders only.
        ExcludeCase{"build/", "BUILD", true, true}, ExcludeCase{"build/", "BUILD", false, false}));

TEST(Exclude, AnyOfSeveralPatternsExcludes) {
    const std::vector<std::string> patterns = {RecordedPattern("*.o"), RecordedPattern("tmp/")};
    EXPECT_TRUE(IsExcluded(patterns, "SRC\\A.O", false));
    EXPECT_TRUE(IsExcluded(patterns, "TMP", true));
    EXPECT_FALSE(IsExcluded(patterns, "SRC\\A.C", false));
    EXPECT_FALSE(IsExcluded({}, "ANYTHING", false));
}

TEST(Exclude, RecordedFormIsUpperCasedWithBackslashes) {
    EXPECT_EQ(RecordedPattern("var/log/*.gz"), "VAR\\LOG\\*.GZ");
}

TEST(Exclude, PatternsThatCannotBeRecordedAreRefused) {
    EXPECT_EQ(PatternRefusal("*.log", '\t'), "");
    EXPECT_EQ(PatternRefusal("a/b/", '\t'), "");
    EXPECT_NE(PatternRefusal("", '\t'), "");
    EXPECT_NE(PatternRefusal("//", '\t'), "");
    EXPECT_NE(PatternRefusal("a\tb", '\t'), "");
    EXPECT_NE(PatternRefusal("a,b", ','), "");
    EXPECT_NE(PatternRefusal("a\nb", '\t'), "");
    EXPECT_NE(PatternRefusal("../x", '\t'), "");
    // Its #Exclude line drops the blanks before a value and holds a line
    // of the database: refused, or CREATE and COMPARE would leave out
    // different files.
    EXPECT_NE(PatternRefusal(" x", '\t'), "");
    EXPECT_NE(PatternRefusal("\tx", ','), "");
    EXPECT_EQ(PatternRefusal("x ", '\t'), "");
    EXPECT_EQ(PatternRefusal(std::string(9000, 'x'), '\t'), "");
    EXPECT_NE(PatternRefusal(std::string(9990, 'x'), '\t'), "");
}

TEST(Blocks, EachCreationDateStartsABlockWithItsOwnSettings) {
    const std::vector<CrcVariable> variables = {
        {"CreationDate", "Fri Dec 25 10:00:00 2026"},
        {"FileSpec", "+C:\\A\\*"},
        {"Exclude", "*.LOG"},
        {"Exclude", "TMP\\"},
        {"OneFileSystem", "YES"},
        {"CreateRc", "0"},
        {"CreationDate", "Fri Dec 25 11:00:00 2026"},
        {"FileSpec", "C:\\B\\*"},
        {"FileSpec", "C:\\C\\*"},
        {"SomethingNew", "x"},
    };
    const std::vector<BlockSettings> blocks = BlocksOf(variables);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].FileSpecs, std::vector<std::string>{"+C:\\A\\*"});
    EXPECT_EQ(blocks[0].Excludes, (std::vector<std::string>{"*.LOG", "TMP\\"}));
    EXPECT_TRUE(blocks[0].OneFileSystem);
    EXPECT_EQ(blocks[1].FileSpecs, (std::vector<std::string>{"C:\\B\\*", "C:\\C\\*"}));
    EXPECT_TRUE(blocks[1].Excludes.empty());
    EXPECT_FALSE(blocks[1].OneFileSystem);
}

TEST(Blocks, AHandMadeListWithoutCreationDateIsOneBlock) {
    const std::vector<BlockSettings> blocks = BlocksOf({{"FileSpec", "X\\*"}});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].FileSpecs, std::vector<std::string>{"X\\*"});
}

TEST(Blocks, SettingsAreWrittenWithTheEqualsSignInColumn18AndReadBack) {
    BlockSettings settings;
    settings.Excludes = {"*.LOG", "A B\\C"};
    settings.OneFileSystem = true;
    const std::string lines = FormatBlockSettings(settings);
    EXPECT_EQ(lines, "#Exclude         = *.LOG\r\n#Exclude         = A B\\C\r\n"
                     "#OneFileSystem   = YES\r\n");
    CrcList list;
    ASSERT_FALSE(ParseCrcListLine(list, "#CreationDate    = x", 1, '\t'));
    for (size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2)
        ASSERT_FALSE(ParseCrcListLine(list, lines.substr(at, end + 2 - at), 2, '\t'));
    const std::vector<BlockSettings> blocks = BlocksOf(list.Variables);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Excludes, settings.Excludes);
    EXPECT_TRUE(blocks[0].OneFileSystem);
}

} // namespace
