// Hostile input end to end: delimiters that could not be read back, '@' list
// files without an end, names with control bytes, many equal names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_support.h"

using namespace testing_support;

namespace {

RunResult RunIn(const ScratchDir& scratch, const std::vector<std::string>& args) {
    RunOptions options;
    options.workingDirectory = scratch.path();
    options.stdinFromDevNull = true;
    return RunTavlo(args, options);
}

class EveryDelimiter : public ::testing::TestWithParam<int> {};

// A /D character that appears in the database's own fields once wrote a
// database that could not be read back: each byte is refused at the command
// line, or CREATE and COMPARE with it agree.
TEST_P(EveryDelimiter, IsRefusedOrRoundTrips) {
    const char delimiter = static_cast<char>(GetParam());
    const std::string flag = std::string("/D") + delimiter;
    ScratchDir scratch;
    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/f", "content");
    RunResult created = RunIn(scratch, {"/Q", flag, "CREATE", "db.crc", "d/*"});
    if (created.status == 204) {
        EXPECT_NE(created.out.find("cannot be read back from the database!"), std::string::npos)
            << created.out.substr(0, 300);
        return;
    }
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    RunResult compared = RunIn(scratch, {"/Q", flag, "COMPARE", "db.crc"});
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    EXPECT_EQ(compared.out, "All 1 file(s) match those listed in \"DB.CRC\".\n") << compared.err;
}

INSTANTIATE_TEST_SUITE_P(Bytes, EveryDelimiter, ::testing::Range(1, 256));

// Letters, digits and the characters of the fixed fields are refused, with
// the character named; ordinary separators are kept.
TEST(Delimiter, RefusesWhatTheFieldsHoldAndKeepsTheRest) {
    ScratchDir scratch;
    EXPECT_NE(RunIn(scratch, {"/DA", "CREATE", "db.crc", "x"})
                  .out.find("The delimiter 'A' cannot be read back from the database!"),
              std::string::npos);
    EXPECT_NE(RunIn(scratch, {"/D\n", "CREATE", "db.crc", "x"})
                  .out.find("The delimiter 0x0A cannot be read back from the database!"),
              std::string::npos);
    for (const char* kept : {"\t", ";", "|", "\xff"}) {
        ScratchDir each;
        MakeDirs(each / "d");
        WriteFile(each / "d/f", "x");
        EXPECT_EQ(RunIn(each, {"/Q", std::string("/D") + kept, "CREATE", "db.crc", "d/*"}).status,
                  0)
            << static_cast<int>(static_cast<unsigned char>(kept[0]));
    }
}

// A list file with an endless line (/dev/zero) once filled the memory until
// the program aborted: a line longer than the database reader's is an error
// naming the file and the line, with the list file's code.
TEST(ListFile, AnEndlessOrOverlongLineIsAnError) {
    ScratchDir scratch;
    RunResult zero = RunIn(scratch, {"/Q", "CREATE", "db.crc", "@/dev/zero"});
    EXPECT_EQ(zero.status, 237);
    EXPECT_EQ(zero.err,
              "ERROR: Line 1 of '@' file \"\\DEV\\ZERO\" is longer than 9999 characters\n");

    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/f", "x");
    WriteFile(scratch / "fits.lst", "d/*\n" + std::string(9999, 'x') + "\n");
    EXPECT_EQ(RunIn(scratch, {"/Q", "CREATE", "ok.crc", "@fits.lst"}).status, 0);
    WriteFile(scratch / "long.lst", "d/*\n\n" + std::string(10000, 'x') + "\n");
    RunResult created = RunIn(scratch, {"/Q", "CREATE", "long.crc", "@long.lst"});
    EXPECT_EQ(created.status, 237);
    EXPECT_EQ(created.err,
              "ERROR: Line 3 of '@' file \"LONG.LST\" is longer than 9999 characters\n");

    // COMPARE reads the list a recorded specification names with its own code.
    WriteFile(scratch / "fits.lst", "d/*\n" + std::string(20000, 'x'));
    RunResult compared = RunIn(scratch, {"/Q", "COMPARE", "ok.crc"});
    EXPECT_EQ(compared.status, 9) << compared.err; // 265
    EXPECT_NE(compared.err.find("ERROR: Line 2 of '@' file"), std::string::npos) << compared.err;
}

} // namespace
