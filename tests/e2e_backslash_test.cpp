// Names that hold a backslash (legal on Linux, common among systemd units)
// in the listed-files-only mode: found under their own name, and ambiguous
// when a folder reading of the same name exists too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

const std::string Unit = "system-systemd\\x2dcryptsetup.slice";

class BackslashNames : public ::testing::Test {
  protected:
    BackslashNames() {
        MakeDirs(scratch / "tree/sys");
        WriteFile(scratch / ("tree/sys/" + Unit), "unit");
        WriteFile(scratch / "tree/sys/a\\b\\c.conf", "conf");
        WriteFile(scratch / "tree/sys/plain.txt", "plain");
        const RunResult made = Run({"CREATE", "db.crc", "+" + (scratch / "tree/*")});
        EXPECT_EQ(made.status, 0) << made.err;
    }

    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        std::vector<std::string> all = {"/Q"};
        all.insert(all.end(), args.begin(), args.end());
        return RunTavlo(all, options);
    }
    RunResult Listed() { return Run({"COMPARE", "db.crc", "$ListedFilesOnly"}); }

    std::string Name(const std::string& below) const {
        return RecordedName(scratch / ("tree/sys/" + below));
    }

    ScratchDir scratch;
};

TEST_F(BackslashNames, UnchangedFilesMatch) {
    const RunResult r = Listed();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "All 3 file(s) listed in \"DB.CRC\" match.\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(BackslashNames, AChangedAndADeletedFileAreReportedAsSuch) {
    WriteFile(scratch / ("tree/sys/" + Unit), "unit, changed");
    ASSERT_EQ(std::remove((scratch / "tree/sys/a\\b\\c.conf").c_str()), 0);
    const RunResult r = Listed();
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0], "DELETED     : " + Name("A\\B\\C.CONF"));
    EXPECT_EQ(lines[2], "DIFFERENT   : " + Name("SYSTEM-SYSTEMD\\X2DCRYPTSETUP.SLICE"));
    EXPECT_NE(lines[4].find("* CURRENT : 0x" + Hex8(Crc32("unit, changed"))), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("      Different: 1\nMaybe Different: 0\n        Deleted: 1\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
}

// Both readings on disk: the database cannot say which was recorded, so
// neither is taken, and both are named as case twins are.
TEST_F(BackslashNames, BothReadingsOnDiskAreAmbiguous) {
    MakeDirs(scratch / "tree/sys/system-systemd");
    WriteFile(scratch / "tree/sys/system-systemd/x2dcryptsetup.slice", "unit");
    const RunResult r = Listed();
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0], "DIFFERENT ? : " + Name("SYSTEM-SYSTEMD\\X2DCRYPTSETUP.SLICE") +
                            " (a backslash of the name reads as a folder and as a name)");
    EXPECT_EQ(lines[2], "              * ON DISK : " +
                            scratch / "tree/sys/system-systemd/x2dcryptsetup.slice");
    EXPECT_EQ(lines[3], "              * ON DISK : " + scratch / ("tree/sys/" + Unit));
    EXPECT_NE(r.err.find("           Same: 2\n      Different: 0\nMaybe Different: 1\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
}

} // namespace
