// Folders in /S blocks: every folder a specification reaches has its folder
// line with the folder's own columns (mode, owner, ACL with the default ACL,
// extended attributes), also one that holds no file. The re-scan reports a
// new folder as NEW FOLDER, a vanished one as DELETED with its separator and
// one whose columns moved as MODE DIFFERS; they count in New, Deleted and
// Mode Differs, and are "kind": "folder" in the /J report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

class FoldersTest : public testing::Test {
  protected:
    FoldersTest() {
        for (const char* folder : {"t/etc/ssh", "t/empty", "t/var"}) {
            MakeDirs(scratch / folder);
            chmod((scratch / folder).c_str(), 0755);
        }
        chmod((scratch / "t").c_str(), 0755);
        chmod((scratch / "t/etc").c_str(), 0755);
        WriteFile(scratch / "t/etc/ssh/sshd_config", "PermitRootLogin no\n");
    }
    RunResult Tavlo(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }
    bool Sh(const std::string& command) {
        return std::system(
                   ("cd '" + scratch.path() + "' && " + command + " 2>/dev/null").c_str()) == 0;
    }
    ScratchDir scratch;
};

struct FolderChange {
    const char* what;
    const char* command;   // run in the scratch folder after CREATE
    const char* firstLine; // of the report
    const char* detail;    // a text of the detail lines
    const char* total;     // the totals line it counts in
    bool needsRoot;
};

void PrintTo(const FolderChange& c, std::ostream* os) {
    *os << c.what;
}

class FolderChanges : public FoldersTest, public testing::WithParamInterface<FolderChange> {};

TEST_P(FolderChanges, AreReportedAsFolders) {
    const FolderChange& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const RunResult created = Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"});
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string db = ReadFile(scratch / "db.crc");
    EXPECT_NE(db.find("\r\n@t\\empty\\\t0755\t"), std::string::npos) << "a folder without files";
    EXPECT_EQ(Tavlo({"/Q", "COMPARE", "db.crc"}).status, 0);
    if (!Sh(c.command))
        GTEST_SKIP() << c.command << " failed: not here";

    const RunResult r = Tavlo({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], c.firstLine) << r.err;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.total), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  Files on Disk: 1\n           Same: 1\n"), std::string::npos)
        << "the file is Same, folders are no files: " << r.err;
    EXPECT_NE(ReadFile(scratch / "r.jsonl").find("\"kind\":\"folder\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FolderChanges,
    testing::Values(
        FolderChange{"chmod of a folder", "chmod 0777 t/etc/ssh", "MODE DIFFERS: t\\etc\\ssh\\",
                     "              * PREVIOUS: folder\n                          mode 0755  "
                     "owner 0:0\n              * CURRENT : folder\n                          "
                     "mode 0777  owner 0:0\n",
                     "   Mode Differs: 1\n", true},
        FolderChange{"chown of a folder", "chown 65534:65534 t/var", "MODE DIFFERS: t\\var\\",
                     "mode 0755  owner 65534:65534\n", "   Mode Differs: 1\n", true},
        FolderChange{"a new empty folder", "mkdir -m 0700 t/etc/.hidden",
                     "NEW FOLDER  : t\\etc\\.hidden\\",
                     "              * CURRENT : folder\n                          mode 0700",
                     "            New: 1\n", false},
        FolderChange{"a removed empty folder", "rmdir t/empty", "DELETED     : t\\empty\\",
                     "              * PREVIOUS: folder\n                          mode 0755",
                     "        Deleted: 1\n", false},
        FolderChange{"a default ACL given", "setfacl -d -m u:65534:rwx t/var",
                     "MODE DIFFERS: t\\var\\", "acl d:u::rwx,d:u:65534:rwx,",
                     "   Mode Differs: 1\n", true},
        FolderChange{"an extended attribute given", "setfattr -n user.x -v 1 t/etc",
                     "MODE DIFFERS: t\\etc\\", "  xattrs ", "   Mode Differs: 1\n", false}));

TEST_F(FoldersTest, UpdateTakesTheFoldersAsTheyAreNow) {
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    chmod((scratch / "t/var").c_str(), 0700);
    MakeDirs(scratch / "t/new");
    EXPECT_EQ(Tavlo({"/Q", "COMPARE", "db.crc"}).status, 1);
    ASSERT_EQ(Tavlo({"/Q", "UPDATE", "db.crc"}).status, 0);
    const RunResult r = Tavlo({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(FoldersTest, ListedFilesOnlyChecksTheRecordedFolders) {
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    EXPECT_EQ(Tavlo({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"}).status, 0);
    chmod((scratch / "t/etc/ssh").c_str(), 0777);
    RemoveAll(scratch / "t/empty");
    const RunResult r = Tavlo({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(r.status, 1);
    // In the order of the folders' names, after the files.
    EXPECT_EQ(r.err.rfind("DELETED     : t\\empty\\\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nMODE DIFFERS: t\\etc\\ssh\\\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("    TOTAL FILES: 1\n           Same: 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("   Mode Differs: 1\n        Deleted: 1\n"), std::string::npos) << r.err;
}

TEST_F(FoldersTest, IgnoringDeletedIgnoresDeletedFoldersToo) {
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    RemoveAll(scratch / "t/empty");
    EXPECT_EQ(Tavlo({"/Q", "/-", "COMPARE", "db.crc"}).status, 0);
    // Nor does a design block record folders: it never says NEW FOLDER.
    ASSERT_EQ(Tavlo({"/Q", "/O", "CREATE", "db.crc", "+t/"}).status, 0);
    EXPECT_EQ(ReadFile(scratch / "db.crc").find("\t0755\t"), std::string::npos);
    MakeDirs(scratch / "t/new");
    EXPECT_EQ(Tavlo({"/Q", "COMPARE", "db.crc"}).status, 0);
}

} // namespace
