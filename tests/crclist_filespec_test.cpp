// File specifications: splitting into directory and mask, and reading '@'
// list files with comments, nesting and lists that name themselves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// A list file is read ahead of its walk: each specification is seen ahead
// in order, no more than LIST_LINES_AHEAD before its turn, and every one
// read before a line too long is walked before the message for it.
TEST_F(ListFileTest, AFileIsReadAheadAndWalkedInOrder) {
    std::string text;
    std::vector<std::string> wanted;
    for (int i = 0; i < 200; ++i) {
        wanted.push_back("D" + std::to_string(i) + "\\F");
        text += (i % 7 ? "" : "  ") + wanted.back() + (i % 5 ? "\n" : " ; note\r\n");
    }
    WriteFile(scratch / "list.txt", text + std::string(READER_LINE + 4, 'x') + "\nAFTER\n");
    std::vector<std::string> ahead;
    size_t mostAhead = 0;
    testing::internal::CaptureStderr();
    const int rc = ForEachListFileSpec(
        cache, Design(scratch / "list.txt"), 237, chain,
        [&](const std::string& spec) {
            specs.push_back(spec);
            EXPECT_LE(specs.size(), ahead.size()) << spec; // seen ahead before its turn
            mostAhead = std::max(mostAhead, ahead.size() - specs.size());
            return 0;
        },
        {}, [&](const std::string& spec) { ahead.push_back(spec); });
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 237);
    EXPECT_EQ(specs, wanted);
    EXPECT_EQ(ahead, wanted);
    EXPECT_EQ(mostAhead, LIST_LINES_AHEAD);
    EXPECT_NE(err.find("Line 201 of"), std::string::npos) << err;
}

// A list that is no file (a pipe's writer may wait for what its lines
// make) is walked a line at a time, none of it ahead.
TEST_F(ListFileTest, AStreamIsNotReadAhead) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string lines = "ONE\\A\nTWO\\B\n";
    ASSERT_EQ(write(ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(ends[1]);
    size_t ahead = 0;
    EXPECT_EQ(ForEachListFileSpec(
                  cache, Design("/proc/self/fd/" + std::to_string(ends[0])), 237, chain,
                  [this](const std::string& spec) { return Record(spec); }, {},
                  [&ahead](const std::string&) { ++ahead; }),
              0);
    close(ends[0]);
    EXPECT_EQ(specs, (std::vector<std::string>{"ONE\\A", "TWO\\B"}));
    EXPECT_EQ(ahead, 0u);
}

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
