// Names that hold a backslash: the readings of a design path in which a
// backslash is a separator or part of a name, as they exist on disk.
#include "platform/paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::MakeDirs;
using testing_support::RecordedName;
using testing_support::ScratchDir;
using testing_support::WriteFile;

struct ReadingCase {
    const char* what;
    std::vector<std::string> made;     // files below the scratch folder ("d/" makes a folder)
    std::string recorded;              // the design name below the scratch folder
    std::vector<std::string> readings; // what exists, below the scratch folder, in order
    bool onTheWay;                     // a folder on the plain way holds a backslash name
};

void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << c.what;
}

class BackslashReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(BackslashReadings, AreTheReadingsThatExist) {
    const ReadingCase& c = GetParam();
    ScratchDir scratch;
    for (const std::string& path : c.made) {
        MakeDirs(scratch / path.substr(0, path.rfind('/')));
        if (path.back() != '/')
            WriteFile(scratch / path, "x");
    }
    const std::string design = RecordedName(scratch.path()) + "\\" + c.recorded;
    std::vector<std::string> expected;
    for (const std::string& reading : c.readings)
        expected.push_back(scratch / reading);
    ResolverCache cache;
    EXPECT_EQ(BackslashReadingsOf(cache, design), expected);
    EXPECT_EQ(BackslashNamesOnTheWay(cache, design), c.onTheWay);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackslashReadings,
    ::testing::Values(
        ReadingCase{"no backslash names: the plain reading alone",
                    {"sys/a/b.txt"},
                    "SYS\\A\\B.TXT",
                    {"sys/a/b.txt"},
                    false},
        ReadingCase{"a file whose name holds the backslash",
                    {"sys/system-systemd\\x2dcryptsetup.slice"},
                    "SYS\\SYSTEM-SYSTEMD\\X2DCRYPTSETUP.SLICE",
                    {"sys/system-systemd\\x2dcryptsetup.slice"},
                    true},
        ReadingCase{"two backslashes in one name",
                    {"sys/a\\b\\c.txt"},
                    "SYS\\A\\B\\C.TXT",
                    {"sys/a\\b\\c.txt"},
                    true},
        ReadingCase{
            "a folder whose name holds one", {"x\\y/z.txt"}, "X\\Y\\Z.TXT", {"x\\y/z.txt"}, true},
        ReadingCase{"both readings exist: the plain one first",
                    {"sys/a/b.txt", "sys/a\\b.txt"},
                    "SYS\\A\\B.TXT",
                    {"sys/a/b.txt", "sys/a\\b.txt"},
                    true},
        ReadingCase{"neither exists", {"sys/a\\c.txt"}, "SYS\\A\\B.TXT", {}, true},
        ReadingCase{"a backslash name elsewhere in the tree leaves this way plain",
                    {"sys/a/b.txt", "other/p\\q"},
                    "SYS\\A\\B.TXT",
                    {"sys/a/b.txt"},
                    false}));

} // namespace
