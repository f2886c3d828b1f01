// Mistakes a user makes on a Linux shell, caught before they cost: a folder
// typed without a mask, and a re-scan of relative specifications from
// another folder than the database was made in. (Flags after the command
// word: e2e_cmdline_test.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

class MistakesTest : public ::testing::Test {
  protected:
    MistakesTest() {
        MakeDirs(scratch / "data/sub");
        WriteFile(scratch / "data/a.txt", "abc");
        WriteFile(scratch / "data/sub/b.txt", "b");
        MakeDirs(scratch / "elsewhere");
    }

    RunResult Run(const std::vector<std::string>& args, const std::string& folder = "") {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = folder.empty() ? scratch.path() : folder;
        return RunTavlo(args, options);
    }

    // The current directory as the database records it.
    std::string Recorded(const std::string& native) const { return "C:" + DesignPath(native); }

    ScratchDir scratch;
};

std::string FolderWarning(const std::string& typed, const std::string& folder) {
    return "WARNING: \"" + typed +
           "\" is a folder; without a mask it matches only files of that name in its parent. "
           "Write \"" +
           folder + "/\" for the files in it, or '+" + folder + "/*' for its whole tree.\n";
}

TEST_F(MistakesTest, AFolderWithoutAMaskIsWarnedOfAndTheRunGoesOn) {
    const std::string data = scratch / "data";
    RunResult plain = Run({"/Q", "CREATE", "one.crc", data});
    EXPECT_EQ(plain.err, FolderWarning(data, data));
    EXPECT_EQ(plain.out, "NO files processed.\n");
    EXPECT_EQ(plain.status, 0);
    // the same for the tree form, and for a relative folder
    RunResult tree = Run({"/Q", "CREATE", "two.crc", "+data", "data/sub/b.txt"});
    EXPECT_EQ(tree.err, FolderWarning("+data", "data"));
    EXPECT_EQ(tree.status, 0);
    EXPECT_NE(ReadFile(scratch / "two.crc").find("#FileSpec        = +DATA\r\n"),
              std::string::npos);
}

// What must stay quiet: a mask, a trailing separator, a file, a name that is
// not there, a list file, and a folder named like a flag written as ./O.
TEST_F(MistakesTest, SpecificationsWithAMaskOrNoFolderStayQuiet) {
    MakeDirs(scratch / "O");
    WriteFile(scratch / "O/o.txt", "o");
    WriteFile(scratch / "list", "data/*.txt\n");
    const std::string data = scratch / "data";
    RunResult r =
        Run({"/Q", "CREATE", "db.crc", data + "/", data + "\\", data + "/*", "+" + data + "/*.txt",
             "data/a.txt", "data/missing", "@list", "./O/", "+./O/*"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n9 CRCs calculated (0 failures).\n"), std::string::npos) << r.out;
    // a database named like a flag, written as ./Q
    RunResult named = Run({"/Q", "CREATE", "./Q", "./O/"});
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.status, 0);
    EXPECT_NE(ReadFile(scratch / "Q").find("O.TXT"), std::string::npos);
}

TEST_F(MistakesTest, ARescanOfRelativeSpecificationsFromAnotherFolderNamesBoth) {
    ASSERT_EQ(Run({"/Q", "CREATE", "rel.crc", "data/*.txt"}).status, 0);
    ASSERT_EQ(Run({"/Q", "CREATE", "abs.crc", scratch / "data/*.txt"}).status, 0);
    // where it was made: no word
    RunResult home = Run({"/Q", "COMPARE", "rel.crc"});
    EXPECT_EQ(home.err, "");
    EXPECT_EQ(home.status, 0);

    const std::string elsewhere = scratch / "elsewhere";
    RunResult away = Run({"/Q", "COMPARE", "../rel.crc"}, elsewhere);
    const std::string warning = "WARNING: \"../REL.CRC\" holds file specifications relative to its "
                                "#CurrentDir \"" +
                                Recorded(scratch.path()) + "\", but this run is in \"" +
                                Recorded(elsewhere) + "\": they are looked for here.\n";
    ASSERT_GE(away.err.size(), warning.size());
    EXPECT_EQ(away.err.substr(0, warning.size()), warning);
    EXPECT_NE(away.err.find("DELETED     : DATA\\A.TXT\n"), std::string::npos) << away.err;
    EXPECT_EQ(away.status, 1);

    // absolute specifications are found from anywhere; the other modes walk nothing
    RunResult absolute = Run({"/Q", "COMPARE", "../abs.crc"}, elsewhere);
    EXPECT_EQ(absolute.err, "");
    EXPECT_EQ(absolute.status, 0);
    RunResult listed = Run({"/Q", "COMPARE", "../rel.crc", "$ListedFilesOnly"}, elsewhere);
    EXPECT_EQ(listed.err.find("WARNING"), std::string::npos) << listed.err;
}

} // namespace
