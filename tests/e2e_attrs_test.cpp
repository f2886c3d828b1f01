// The security attributes of CREATE /S: a file capability, an ACL entry or
// another extended attribute given to or taken from a file whose content
// stays is MODE DIFFERS, with the attribute on the detail line of the side
// that has it; a block of the last release (SHA256,MODE,OWNER) checks only
// what it recorded; the other extended attributes are named on the detail
// lines, a field written before names were recorded checks by its digest.
// The tools (setcap, setfacl, setfattr) come from libcap2-bin,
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

const char* const XATTR_TAIL = "  xattrs user.x";

class AttrsTest : public testing::Test {
  protected:
    AttrsTest() { MakeDirs(scratch / "t"); }
    RunResult Tavlo(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }
    // A quiet COMPARE of db.crc: the re-scan, or with listed the mode it names.
    RunResult Compare(const std::string& listed) {
        std::vector<std::string> args = {"/Q", "COMPARE", "db.crc"};
        if (!listed.empty())
            args.push_back(listed);
        return Tavlo(args);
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

// A /S database written with /D, names its columns with the delimiter: it
// is read with all of them, so a chmod is caught, and a folder's line is
// its own, not a new folder; without the change the re-scan matches.
TEST_F(AttrsTest, ACommaDelimiterKeepsEveryColumn) {
    Put("prog", "#!/bin/sh\necho hi\n");
    ASSERT_EQ(Tavlo({"/Q", "/S", "/D,", "CREATE", "db.crc", "+t/"}).status, 0);
    EXPECT_NE(ReadFile(scratch / "db.crc").find("@t\\,0"), std::string::npos);
    const RunResult same = Tavlo({"/Q", "/D,", "COMPARE", "db.crc"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "All 1 file(s) match those listed in \"DB.CRC\".\n") << same.err;
    const std::string prog = scratch / "t/prog";
    chmod(prog.c_str(), 04755);
    const RunResult r = Tavlo({"/Q", "/D,", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0], "MODE DIFFERS: t\\prog") << r.err;
    EXPECT_EQ(r.err.find("NEW FOLDER"), std::string::npos) << r.err;
}

bool EndsWith(const std::string& line, const std::string& end) {
    return line.size() >= end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// The other extended attributes of a file or a folder, set before CREATE
// and changed after it: MODE DIFFERS, the PREVIOUS and CURRENT lines with
// the names each side has, and under them the line of what changed.
struct XattrNamesCase {
    const char* what;
    const char* path;                       // under t/: a file, or a folder (ending in '/')
    std::vector<const char*> before, after; // setfattr's words
    const char* previous;                   // the end of each side's columns line
    const char* current;
    const char* change; // the line under them, after its 26 spaces
};

void PrintTo(const XattrNamesCase& c, std::ostream* os) {
    *os << c.what;
}

class XattrNamesTable : public AttrsTest, public testing::WithParamInterface<XattrNamesCase> {};

TEST_P(XattrNamesTable, NamesWhatChanged) {
    const XattrNamesCase& c = GetParam();
    if (geteuid() != 0 || ToolPath("setfattr").empty())
        GTEST_SKIP() << "needs root and setfattr";
    Put("prog", "#!/bin/sh\necho hi\n");
    MakeDirs(scratch / "t/sub");
    chmod((scratch / "t/sub").c_str(), 0755);
    const std::string path = scratch / (std::string("t/") + c.path);
    for (const char* words : c.before)
        if (!RunTool("setfattr", words, path))
            GTEST_SKIP() << "setfattr " << words << " failed: no user attributes here";
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    ASSERT_EQ(Tavlo({"/Q", "COMPARE", "db.crc"}).status, 0);
    for (const char* words : c.after)
        ASSERT_TRUE(RunTool("setfattr", words, path)) << words;
    SetMtime(scratch / "t/prog", 2024, 3, 5, 14, 7, 4);
    const bool folder = std::string(c.path).back() == '/';
    const std::string reported = "MODE DIFFERS: t\\" + std::string(folder ? "sub\\" : "prog");
    for (const char* listed : {"", "$ListedFilesOnly"}) {
        const RunResult r = Compare(listed);
        EXPECT_EQ(r.status, 1) << listed << r.err;
        const std::vector<std::string> lines = SplitLines(r.err, "\n");
        ASSERT_GE(lines.size(), 7u) << listed << r.err;
        EXPECT_EQ(lines[0], reported) << listed << r.err;
        EXPECT_TRUE(EndsWith(lines[2], c.previous)) << listed << r.err;
        EXPECT_TRUE(EndsWith(lines[4], c.current)) << listed << r.err;
        EXPECT_EQ(lines[5], std::string(26, ' ') + c.change) << listed << r.err;
        EXPECT_EQ(lines[6], "") << "one line of what changed: " << listed << r.err;
        EXPECT_NE(r.err.find("   Mode Differs: 1\n"), std::string::npos) << listed << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, XattrNamesTable,
                         testing::Values(XattrNamesCase{"one added beside another",
                                                        "prog",
                                                        {"-n user.y -v 2"},
                                                        {"-n user.x -v 1"},
                                                        "  xattrs user.y",
                                                        "  xattrs user.x,user.y",
                                                        "xattrs added user.x"},
                                         XattrNamesCase{"a value changed",
                                                        "prog",
                                                        {"-n user.x -v 1"},
                                                        {"-n user.x -v 2"},
                                                        "  xattrs user.x",
                                                        "  xattrs user.x",
                                                        "xattrs changed user.x"},
                                         XattrNamesCase{"one removed",
                                                        "prog",
                                                        {"-n user.x -v 1", "-n user.y -v 2"},
                                                        {"-x user.y"},
                                                        "  xattrs user.x,user.y",
                                                        "  xattrs user.x",
                                                        "xattrs removed user.y"},
                                         XattrNamesCase{"the last removed",
                                                        "prog",
                                                        {"-n user.y -v 2"},
                                                        {"-x user.y"},
                                                        "  xattrs user.y",
                                                        "  mode 0644  owner 0:0",
                                                        "xattrs removed user.y"},
                                         XattrNamesCase{"a name holding a comma",
                                                        "prog",
                                                        {},
                                                        {"-n user.a,b -v 1"},
                                                        "  mode 0644  owner 0:0",
                                                        "  xattrs user.a%2Cb",
                                                        "xattrs added user.a%2Cb"},
                                         XattrNamesCase{"a folder's, one added and one changed",
                                                        "sub/",
                                                        {"-n user.x -v 1"},
                                                        {"-n user.x -v 2", "-n user.z -v 3"},
                                                        "  xattrs user.x",
                                                        "  xattrs user.x,user.z",
                                                        "xattrs added user.z; changed user.x"}));

// The SHA-256 of bytes, as sha256sum gives it.
std::string Sha256OfBytes(const std::string& scratchFile, const std::string& bytes) {
    WriteFile(scratchFile, bytes);
    return Sha256sum(scratchFile);
}

// A database written before the names were recorded holds one digest over
// all the attributes, each its name, a NUL, its value's length as eight
// bytes little-endian and the value: it checks as before, All match while
// they stay and MODE DIFFERS when one changes, with that digest on the
// PREVIOUS line and no line of names; UPDATE writes the names.
TEST_F(AttrsTest, AFieldOfOneDigestOverAllStillChecks) {
    if (geteuid() != 0 || ToolPath("setfattr").empty())
        GTEST_SKIP() << "needs root and setfattr";
    Put("prog", "#!/bin/sh\necho hi\n");
    const std::string prog = scratch / "t/prog";
    if (!RunTool("setfattr", "-n user.x -v 1", prog) ||
        !RunTool("setfattr", "-n user.a -v ab", prog))
        GTEST_SKIP() << "no user attributes here";
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    const std::string named = "user.a=" + Sha256OfBytes(scratch / "v", "ab") +
                              ",user.x=" + Sha256OfBytes(scratch / "v", "1");
    const std::string over =
        Sha256OfBytes(scratch / "v", std::string("user.a\0\x02\0\0\0\0\0\0\0ab", 17) +
                                         std::string("user.x\0\x01\0\0\0\0\0\0\0"
                                                     "1",
                                                     16));
    std::string db = ReadFile(scratch / "db.crc");
    const size_t at = db.find("\t" + named + "\r\n");
    ASSERT_NE(at, std::string::npos) << db;
    WriteFile(scratch / "db.crc", db.replace(at + 1, named.size(), over));
    for (const char* listed : {"", "$ListedFilesOnly"}) {
        const RunResult same = Compare(listed);
        EXPECT_EQ(same.status, 0) << listed << same.err;
        EXPECT_EQ(same.err, "") << listed;
    }
    ASSERT_TRUE(RunTool("setfattr", "-n user.x -v 2", prog));
    SetMtime(prog, 2024, 3, 5, 14, 7, 4);
    const RunResult r = Tavlo({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 6u) << r.err;
    EXPECT_EQ(lines[0], "MODE DIFFERS: t\\prog");
    EXPECT_TRUE(EndsWith(lines[2], "  xattrs " + over)) << r.err;
    EXPECT_EQ(lines[5], "") << "no names to tell: " << r.err;
    // The /J record carries each side's field as the database would hold it.
    const std::string now = "user.a=" + Sha256OfBytes(scratch / "v", "ab") +
                            ",user.x=" + Sha256OfBytes(scratch / "v", "2");
    const std::string json = ReadFile(scratch / "r.jsonl");
    EXPECT_NE(json.find("\"xattrs\":\"" + over + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"xattrs\":\"" + now + "\""), std::string::npos) << json;
    ASSERT_EQ(Tavlo({"/Q", "UPDATE", "db.crc", "t/prog"}).status, 0);
    EXPECT_NE(ReadFile(scratch / "db.crc").find("\t" + now + "\r\n"), std::string::npos);
    EXPECT_EQ(Tavlo({"/Q", "COMPARE", "db.crc"}).status, 0);
}

} // namespace
