// The names a walk gives, as a command that does not walk works them out:
// the name under a specification's folder for a path, and the directory
// specifications of a block with its '@' lists opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/exit_codes.h"
#include "platform/paths.h"
#include "support/test_support.h"
#include "walk/walked_names.h"

using namespace testing_support;

namespace {

struct NameCase {
    const char* folder; // as the specification writes it
    const char* path;   // the file, from the working folder C:\WORK\HERE
    const char* name;   // what the walk of the folder calls it; "" not below it
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.folder << " | " << c.path;
}

class NameUnderFolderTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameUnderFolderTest, GivesTheNameTheWalkWouldRecord) {
    EXPECT_EQ(NameUnderFolder(GetParam().folder, "C:\\WORK\\HERE", GetParam().path),
              GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameUnderFolderTest,
    testing::Values(
        // the folder as written leads, the names below it upper-cased
        NameCase{"C:\\WORK", "sub\\a.txt", "C:\\WORK\\HERE\\SUB\\A.TXT"},
        NameCase{"c:\\work", "a.txt", "C:\\WORK\\HERE\\A.TXT"},
        NameCase{"\\WORK", "\\work\\x\\b", "\\WORK\\X\\B"}, NameCase{".", "a.txt", ".\\A.TXT"},
        NameCase{"..", "a.txt", "..\\HERE\\A.TXT"}, NameCase{"", "\\etc\\passwd", "\\ETC\\PASSWD"},
        // "." and ".." on the file's way are followed, not kept
        NameCase{"C:\\WORK", ".\\x\\..\\b", "C:\\WORK\\HERE\\B"},
        NameCase{"C:\\WORK\\HERE", "..\\HERE\\.\\b", "C:\\WORK\\HERE\\B"},
        // not below the folder, or the folder itself
        NameCase{"C:\\OTHER", "a.txt", ""}, NameCase{"C:\\WORK\\HERE\\SUB", "a.txt", ""},
        NameCase{"C:\\WORK\\HERE", "..\\HERE", ""}));

TEST(WalkedNameTest, JoinsTheFolderAndTheNameUpperCased) {
    EXPECT_EQ(WalkedName("C:\\Work", "read.me"), "C:\\WORK\\READ.ME");
    EXPECT_EQ(WalkedName("", "a"), "\\A");
}

// The lines of an '@' list in their place, a list inside it too, '/' made
// '\'; the walk stops when asked.
TEST(ForEachDirectorySpecTest, OpensTheListsInOrderAndStopsWhenAsked) {
    ScratchDir scratch;
    WriteFile(scratch / "inner.lst", "+/b/*\r\n");
    WriteFile(scratch / "outer.lst",
              "; a comment\r\n/a/*.txt\r\n@" + (scratch / "inner.lst") + "\r\n/c/x\r\n");
    ResolverCache cache;
    std::vector<std::string> seen;
    ForEachDirectorySpec(cache, {"/first/*", "@" + (scratch / "outer.lst"), "/last"},
                         RC_COMPARE_LIST_FILE, [&seen](const std::string& spec) {
                             seen.push_back(spec);
                             return spec == "\\c\\x";
                         });
    EXPECT_EQ(seen, (std::vector<std::string>{"\\first\\*", "\\a\\*.txt", "+\\b\\*", "\\c\\x"}));
}

} // namespace
