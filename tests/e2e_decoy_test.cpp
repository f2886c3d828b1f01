// A decoy beside a checked name: a folder or a file whose name differs only
// in case holds the original bytes while the real one is changed. The
// database keeps names upper-cased and cannot tell the two apart, so no mode
// may take the decoy for the recorded name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Decoy : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }
    ScratchDir scratch;
};

// Guards against COMPARE and listed-files-only exiting 0 when "BIN" with
// the original files stands beside the real "bin" whose tool was changed.
TEST_F(Decoy, AFolderThatDiffersOnlyInCaseIsReportedInTheReScanAndTheListedMode) {
    MakeDirs(scratch / "x/bin");
    WriteFile(scratch / "x/bin/tool", "the real tool");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "x\\bin\\*"}).status, 0);
    MakeDirs(scratch / "x/BIN");
    WriteFile(scratch / "x/BIN/tool", "the real tool");
    WriteFile(scratch / "x/bin/tool", "a changed tool");

    // The re-scan checks neither folder, and says which two there are.
    RunResult rescan = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(rescan.status, 254) << rescan.err; // -2: a folder that could not be taken
    EXPECT_TRUE(Contains(rescan.err, "CAN'T ACCESS: X\\BIN\\TOOL (folders on disk differ only "
                                     "in case: x/BIN x/bin)"))
        << rescan.err;
    EXPECT_FALSE(Contains(rescan.out, "match")) << rescan.out;

    // The listed mode takes neither file, and names both.
    RunResult listed = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(listed.status, 1) << listed.err;
    const std::vector<std::string> lines = SplitLines(listed.err, "\n");
    ASSERT_GE(lines.size(), 4u) << listed.err;
    EXPECT_EQ(lines[0], "DIFFERENT ? : X\\BIN\\TOOL (names on disk differ only in case)");
    EXPECT_EQ(lines[2], "              * ON DISK : x/BIN/tool");
    EXPECT_EQ(lines[3], "              * ON DISK : x/bin/tool");
}

// A decoy file beside the real one: the re-scan meets both under one
// recorded name and reports the changed one; the listed mode takes neither.
TEST_F(Decoy, AFileThatDiffersOnlyInCaseIsReportedInTheReScanAndTheListedMode) {
    MakeDirs(scratch / "x");
    WriteFile(scratch / "x/tool", "the real tool");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "x\\*"}).status, 0);
    WriteFile(scratch / "x/TOOL", "the real tool");
    WriteFile(scratch / "x/tool", "a changed tool");

    RunResult rescan = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(rescan.status, 1) << rescan.err;
    EXPECT_TRUE(Contains(rescan.err, "DIFFERENT   : X\\TOOL")) << rescan.err;
    EXPECT_TRUE(Contains(rescan.err, "* CURRENT : 0x" + Hex8(Crc32("a changed tool"))))
        << rescan.err;

    RunResult listed = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(listed.status, 1) << listed.err;
    EXPECT_TRUE(Contains(listed.err, "DIFFERENT ? : X\\TOOL (names on disk differ only in case)"))
        << listed.err;
    EXPECT_TRUE(Contains(listed.err, "* ON DISK : x/TOOL\n")) << listed.err;
    EXPECT_TRUE(Contains(listed.err, "* ON DISK : x/tool\n")) << listed.err;
}

// Many names of one folder in the listed mode: a planted twin of one of
// them, and a planted twin of a later folder, are each reported where they
// are, and the names around them still match.
TEST_F(Decoy, TwinsAmongManyNamesOfAFolderInTheListedMode) {
    MakeDirs(scratch / "x/a");
    MakeDirs(scratch / "x/b");
    for (const char* name : {"f1", "f2", "f3"})
        WriteFile(scratch / ("x/a/" + std::string(name)), name);
    WriteFile(scratch / "x/b/g1", "g1");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "x\\a\\*", "x\\b\\*"}).status, 0);
    WriteFile(scratch / "x/a/F2", "f2");
    MakeDirs(scratch / "x/B");
    WriteFile(scratch / "x/B/g1", "g1");

    RunResult listed = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(listed.status, 1) << listed.err;
    EXPECT_TRUE(
        Contains(listed.err, "DIFFERENT ? : X\\A\\F2 (names on disk differ only in case)\n"))
        << listed.err;
    EXPECT_TRUE(Contains(listed.err, "* ON DISK : x/a/F2\n              * ON DISK : x/a/f2\n"))
        << listed.err;
    EXPECT_TRUE(
        Contains(listed.err, "DIFFERENT ? : X\\B\\G1 (names on disk differ only in case)\n"))
        << listed.err;
    EXPECT_TRUE(Contains(listed.err, "* ON DISK : x/B/g1\n              * ON DISK : x/b/g1\n"))
        << listed.err;
    EXPECT_FALSE(Contains(listed.err, "F1")) << listed.err;
    EXPECT_FALSE(Contains(listed.err, "F3")) << listed.err;
}

// An '@' list that names one folder many times: the folder's twin, planted
// after CREATE, refuses each of its names, not only the first.
TEST_F(Decoy, AListNamingAFolderAgainRefusesItsTwinEachTime) {
    MakeDirs(scratch / "x/bin");
    WriteFile(scratch / "x/bin/a", "a");
    WriteFile(scratch / "x/bin/b", "b");
    WriteFile(scratch / "l.lst", "x\\bin\\a\nx\\bin\\b\nx\\bin\\a\n");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "@l.lst"}).status, 0);
    MakeDirs(scratch / "x/BIN");
    WriteFile(scratch / "x/BIN/a", "a");

    RunResult rescan = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(rescan.status, 254) << rescan.err;
    const std::string twins = " (folders on disk differ only in case: x/BIN x/bin)\n";
    size_t refusedA = 0;
    for (size_t at = 0;
         (at = rescan.err.find("CAN'T ACCESS: X\\BIN\\A" + twins, at)) != std::string::npos; ++at)
        ++refusedA;
    EXPECT_EQ(refusedA, 2u) << rescan.err;
    EXPECT_TRUE(Contains(rescan.err, "CAN'T ACCESS: X\\BIN\\B" + twins)) << rescan.err;
    EXPECT_FALSE(Contains(rescan.err, "match")) << rescan.err;
}

// More folders than are read ahead at once, changed in the ways a folder
// read ahead must show as the folder read in its turn would: one renamed in
// case, one gone, a file changed, a file renamed in case, a planted twin.
TEST_F(Decoy, FoldersReadAheadInTheListedModeShowWhatIsOnDisk) {
    for (int folder = 0; folder < 40; ++folder) {
        MakeDirs(scratch / ("x/d" + std::to_string(folder)));
        for (int file = 0; file < 3; ++file)
            WriteFile(scratch / ("x/d" + std::to_string(folder) + "/f" + std::to_string(file)),
                      "file " + std::to_string(folder) + "." + std::to_string(file));
    }
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "+x\\*"}).status, 0);
    std::filesystem::rename(scratch / "x/d5", scratch / "x/D5");
    std::filesystem::remove_all(scratch / "x/d20");
    WriteFile(scratch / "x/d30/f1", "changed");
    std::filesystem::rename(scratch / "x/d12/f0", scratch / "x/d12/F0");
    WriteFile(scratch / "x/d35/F2", "file 35.2");

    RunResult listed = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(listed.status, 1) << listed.err;
    for (const char* gone : {"X\\D20\\F0", "X\\D20\\F1", "X\\D20\\F2"})
        EXPECT_TRUE(Contains(listed.err, std::string("DELETED     : ") + gone + "\n"))
            << listed.err;
    EXPECT_TRUE(Contains(listed.err, "DIFFERENT   : X\\D30\\F1\n")) << listed.err;
    EXPECT_TRUE(
        Contains(listed.err, "DIFFERENT ? : X\\D35\\F2 (names on disk differ only in case)\n"))
        << listed.err;
    EXPECT_TRUE(Contains(listed.err, "* ON DISK : x/d35/F2\n              * ON DISK : x/d35/f2\n"))
        << listed.err;
    EXPECT_FALSE(Contains(listed.err, "D5\\")) << listed.err;
    EXPECT_FALSE(Contains(listed.err, "D12\\")) << listed.err;
    EXPECT_TRUE(Contains(listed.err, "    TOTAL FILES: 120\n           Same: 115\n")) << listed.err;
}

} // namespace
