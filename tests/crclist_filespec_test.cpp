// File specifications: splitting into directory and mask, and reading '@'
// list files with comments, nesting and lists that name themselves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crclist/filespec.h"
#include "support/test_support.h"
#include "textutil/textutil.h"

using namespace testing_support;

namespace {

struct SplitCase {
    const char* spec;
    const char* directory; // nullptr: the current directory with its drive
    const char* mask;
};

class SplitFileSpecTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitFileSpecTest, CutsAtTheLastBackslash) {
    const SplitCase& c = GetParam();
    std::string current;
    ASSERT_EQ(GetCurrentDir(-1, true, current), 0);
    std::string directory, mask;
    SplitFileSpec(c.spec, directory, mask);
    EXPECT_EQ(directory, c.directory ? c.directory : current);
    EXPECT_EQ(mask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, SplitFileSpecTest,
    testing::Values(SplitCase{"D:\\WORK\\*.TXT", "D:\\WORK", "*.TXT"},
                    SplitCase{"D:\\WORK\\", "D:\\WORK", "*.*"},
                    SplitCase{"\\HOME\\ME\\DOCS\\*.TXT", "\\HOME\\ME\\DOCS", "*.TXT"},
                    SplitCase{"\\*.*", "", "*.*"}, SplitCase{"SUB\\A?.C", "SUB", "A?.C"},
                    SplitCase{"*.TXT", nullptr, "*.TXT"}, SplitCase{"C:*.TXT", nullptr, "C:*.TXT"},
                    SplitCase{"", nullptr, "*.*"}));

TEST(BackslashedSpec, TurnsEverySlash) {
    EXPECT_EQ(BackslashedSpec("+/home/me/docs/*.txt"), "+\\home\\me\\docs\\*.txt");
    EXPECT_EQ(BackslashedSpec("C:\\A/B\\"), "C:\\A\\B\\");
}

// A design path for a file of the scratch folder, as a user would type it.
std::string Design(const std::string& nativePath) {
    return testing_support::DesignPath(nativePath);
}

class ListFileTest : public testing::Test {
  protected:
    // Reads the list and records every specification, reading nested lists
    // in place; returns the result.
    int Read(const std::string& listName, int code = 237) {
        testing::internal::CaptureStderr();
        int rc = ForEachListFileSpec(cache, listName, code, chain,
                                     [this](const std::string& spec) { return Record(spec); });
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    int Record(const std::string& spec) {
        specs.push_back(spec);
        if (spec[0] == '@')
            return ForEachListFileSpec(cache, spec.substr(1), 237, chain,
                                       [this](const std::string& inner) { return Record(inner); });
        return spec == "FAIL" ? 290 : 0;
    }

    ScratchDir scratch;
    ResolverCache cache;
    ListChain chain;
    std::vector<std::string> specs;
    std::string err;
};

TEST_F(ListFileTest, TakesEachSpecificationWithoutCommentsAndWhitespace) {
    const std::string longSpec = "D:\\" + std::string(400, 'L') + "\\*.*";
    WriteFile(scratch / "list.txt", "   +C:\\DATA\\*.DOC   ; weekly\r\n"
                                    "; only a comment\r\n"
                                    "\r\n"
                                    " \t \r\n"
                                    "\t/home/me/docs/*.txt\n"
                                    "plain.txt;\n" +
                                        longSpec +
                                        "\r\n"
                                        "last line without end");
    EXPECT_EQ(Read(Design(scratch / "list.txt")), 0);
    EXPECT_EQ(specs, (std::vector<std::string>{"+C:\\DATA\\*.DOC", "\\home\\me\\docs\\*.txt",
                                               "plain.txt", longSpec, "last line without end"}));
    EXPECT_EQ(err, "");
}

TEST_F(ListFileTest, FindsItsFileWhateverTheCaseOfTheName) {
    WriteFile(scratch / "Mixed.Lst", "A\n");
    EXPECT_EQ(Read(Design(scratch.path()) + "\\MIXED.LST"), 0);
    EXPECT_EQ(specs, std::vector<std::string>{"A"});
}

TEST_F(ListFileTest, NestedListsAreReadInPlaceAndTheLastErrorWins) {
    WriteFile(scratch / "inner.lst", "FAIL\nINNER\n");
    WriteFile(scratch / "outer.lst", "FIRST\n@" + Design(scratch / "inner.lst") + "\nLAST\n");
    EXPECT_EQ(Read(Design(scratch / "outer.lst")), 290);
    EXPECT_EQ(specs, (std::vector<std::string>{"FIRST", "@" + Design(scratch / "inner.lst"), "FAIL",
                                               "INNER", "LAST"}));
}

TEST_F(ListFileTest, AListThatCannotBeOpenedGivesTheCodeAndTheMessage) {
    const std::string name = Design(scratch / "missing.lst");
    EXPECT_EQ(Read(name, 265), 265);
    EXPECT_TRUE(specs.empty());
    EXPECT_EQ(err, "ERROR: Can't open '@' file \"" + name + "\" (No such file or directory)\n");
}

// A bare '@' once opened the root folder and reported "Is a directory".
TEST_F(ListFileTest, AnEmptyNameNamesNoFile) {
    EXPECT_EQ(Read("", 265), 265);
    EXPECT_EQ(err, "ERROR: Can't open '@' file \"\" (No such file or directory)\n");
}

TEST_F(ListFileTest, AFolderIsNotReadAsAnEmptyList) {
    MakeDirs(scratch / "folder.lst");
    const std::string name = Design(scratch / "folder.lst");
    EXPECT_EQ(Read(name), 237);
    EXPECT_EQ(err, "ERROR: Can't open '@' file \"" + name + "\" (Is a directory)\n");
}

TEST_F(ListFileTest, AListThatIncludesItselfIsReadOnce) {
    // a names b, b names a again (through a symbolic link) and itself.
    const std::string a = Design(scratch / "a.lst"), b = Design(scratch / "b.lst");
    ASSERT_EQ(symlink((scratch / "a.lst").c_str(), (scratch / "link-to-a.lst").c_str()), 0);
    WriteFile(scratch / "a.lst", "A1\n@" + b + "\nA2\n");
    WriteFile(scratch / "b.lst",
              "B1\n@" + Design(scratch / "link-to-a.lst") + "\n@" + b + "\nB2\n");
    EXPECT_EQ(Read(a), 237);
    EXPECT_EQ(specs, (std::vector<std::string>{"A1", "@" + b, "B1",
                                               "@" + Design(scratch / "link-to-a.lst"), "@" + b,
                                               "B2", "A2"}));
    EXPECT_EQ(err, "ERROR: '@' file \"" + Design(scratch / "link-to-a.lst") +
                       "\" includes itself\nERROR: '@' file \"" + b + "\" includes itself\n");
    // Once its reading is over, a list may be read again.
    specs.clear();
    WriteFile(scratch / "twice.lst",
              "@" + Design(scratch / "c.lst") + "\n@" + Design(scratch / "c.lst") + "\n");
    WriteFile(scratch / "c.lst", "C\n");
    EXPECT_EQ(Read(Design(scratch / "twice.lst")), 0);
    EXPECT_EQ(specs, (std::vector<std::string>{"@" + Design(scratch / "c.lst"), "C",
                                               "@" + Design(scratch / "c.lst"), "C"}));
}

} // namespace
