// The security attributes of CREATE /S: a file capability, an ACL entry or
// another extended attribute given to or taken from a file whose content
// stays is MODE DIFFERS, with the attribute on the detail line of the side
// that has it; a block of the last release (SHA256,MODE,OWNER) checks only
// what it recorded. The tools (setcap, setfacl, setfattr) come from libcap2-bin,
// acl and attr; a case whose tool is missing, or whose file system refuses
// the attribute, is skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// Runs tool with the words (none holds a quote) on path; true when it worked.
bool RunTool(const std::string& tool, const std::string& words, const std::string& path) {
    const std::string command = ToolPath(tool) + " " + words + " '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

struct AttrChange {
    const char* what;
    const char* tool;
    const char* before; // the tool's words before CREATE; nullptr: none
    const char* after;  // ... after it
    // The end of the detail line of the side that has the attribute, and
    // which side that is.
    const char* tail;
    bool recordedHasIt;
};

void PrintTo(const AttrChange& c, std::ostream* os) {
    *os << c.what;
}

const char* const XATTR_TAIL =
    "  xattrs 42b7513dbd7ca3eb0082846ce2a428360fa3c68ea0381aa479e9cda320e41043";

class AttrsTest : public testing::Test {
  protected:
    AttrsTest() { MakeDirs(scratch / "t"); }
    RunResult Tavlo(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }
    void Put(const std::string& relative, const std::string& bytes) {
        const std::string path = scratch / ("t/" + relative);
        WriteFile(path, bytes);
        chmod(path.c_str(), 0644);
        SetMtime(path, 2024, 3, 5, 14, 7, 4);
    }
    ScratchDir scratch;
};

class AttrChangeTable : public AttrsTest, public testing::WithParamInterface<AttrChange> {};

TEST_P(AttrChangeTable, IsModeDiffersWithTheDetailLines) {
    const AttrChange& c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "the attributes need root";
    if (ToolPath(c.tool).empty())
        GTEST_SKIP() << c.tool << " is not installed";
    Put("prog", "#!/bin/sh\necho hi\n");
    Put("other", "left alone\n");
    const std::string prog = scratch / "t/prog";
    if (c.before && !RunTool(c.tool, c.before, prog))
        GTEST_SKIP() << c.tool << " " << c.before << " failed: no such attribute here";
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    const std::string db = ReadFile(scratch / "db.crc");
    EXPECT_NE(db.find("#EntryFields     = SHA256,MODE,OWNER,LINK,CAPS,ACL,XATTRS\r\n"),
              std::string::npos);
    for (const char* compare : {"COMPARE", "$ListedFilesOnly"}) {
        std::vector<std::string> args = {"COMPARE", "db.crc"};
        if (std::string(compare) != "COMPARE")
            args.push_back(compare);
        const RunResult same = Tavlo(args);
        EXPECT_EQ(same.status, 0) << compare << same.err;
        const std::string all = std::string(compare) == "COMPARE"
                                    ? "All 2 file(s) match those listed"
                                    : "All 2 file(s) listed in \"DB.CRC\" match.";
        EXPECT_NE(same.out.find(all), std::string::npos) << compare << same.out;
    }
    if (c.after && !RunTool(c.tool, c.after, prog))
        GTEST_SKIP() << c.tool << " " << c.after << " failed: no such attribute here";
    SetMtime(prog, 2024, 3, 5, 14, 7, 4);
    for (const char* compare : {"COMPARE", "$ListedFilesOnly"}) {
        std::vector<std::string> args = {"/Q", "COMPARE", "db.crc"};
        if (std::string(compare) != "COMPARE")
            args.push_back(compare);
        const RunResult r = Tavlo(args);
        EXPECT_EQ(r.status, 1) << compare << r.err;
        const std::vector<std::string> lines = SplitLines(r.err, "\n");
        ASSERT_GE(lines.size(), 5u) << compare << r.err;
        EXPECT_EQ(lines[0], "MODE DIFFERS: t\\prog") << compare;
        const std::string& has = c.recordedHasIt ? lines[2] : lines[4];
        const std::string& hasNot = c.recordedHasIt ? lines[4] : lines[2];
        const std::string tail = c.tail;
        ASSERT_GE(has.size(), tail.size()) << compare << r.err;
        EXPECT_EQ(has.substr(has.size() - tail.size()), tail) << compare << r.err;
        EXPECT_EQ(hasNot.substr(hasNot.size() - 22), "  mode 0644  owner 0:0") << compare << r.err;
        EXPECT_NE(r.err.find("   Mode Differs: 1\n"), std::string::npos) << compare << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AttrChangeTable,
    testing::Values(AttrChange{"a capability given", "setcap", nullptr, "cap_setuid+ep",
                               "  caps cap_setuid=ep", false},
                    AttrChange{"a capability taken", "setcap", "cap_setuid+ep", "-r",
                               "  caps cap_setuid=ep", true},
                    AttrChange{"an ACL entry given", "setfacl", nullptr, "-m u:nobody:r",
                               "  acl u::rw-,u:65534:r--,g::r--,m::r--,o::r--", false},
                    AttrChange{"the ACL taken", "setfacl", "-m u:nobody:r", "-b",
                               "  acl u::rw-,u:65534:r--,g::r--,m::r--,o::r--", true},
                    AttrChange{"an extended attribute given", "setfattr", nullptr, "-n user.x -v 1",
                               XATTR_TAIL, false},
                    AttrChange{"an extended attribute taken", "setfattr", "-n user.x -v 1",
                               "-x user.x", XATTR_TAIL, true}));

TEST_F(AttrsTest, ABlockOfTheLastReleaseChecksWhatItRecorded) {
    if (geteuid() != 0 || ToolPath("setfattr").empty())
        GTEST_SKIP() << "needs root and setfattr";
    Put("prog", "#!/bin/sh\necho hi\n");
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    WriteFile(scratch / "db.crc", AsLastRelease(ReadFile(scratch / "db.crc")));
    const std::string prog = scratch / "t/prog";
    if (!RunTool("setfattr", "-n user.x -v 1", prog))
        GTEST_SKIP() << "no user attributes here";
    const RunResult same = Tavlo({"COMPARE", "db.crc"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("All 1 file(s) match"), std::string::npos) << same.out;
    chmod(prog.c_str(), 04755);
    const RunResult r = Tavlo({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0], "MODE DIFFERS: t\\prog");
    EXPECT_EQ(lines[4].substr(lines[4].size() - 22), "  mode 4755  owner 0:0") << r.err;
}

} // namespace
