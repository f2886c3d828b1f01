// Hostile input end to end: delimiters that could not be read back, '@' list
// files without an end, names with control bytes, many equal names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// A name with ESC, BEL, CR and other control bytes once reached the terminal
// as it was (a name could clear the screen or fake report lines): the
// console shows each as '?', the database keeps the bytes and the difference
// command gets the real name.
TEST(ControlBytes, AreShownAsQuestionMarksAndKeptElsewhere) {
    ScratchDir scratch;
    MakeDirs(scratch / "d");
    const std::string name = "E\x1b]0;T\x07X\x7f\x01";
    const std::string shown = "E?]0;T?X??";
    WriteFile(scratch / ("d/" + name), "before");
    RunResult created = RunIn(scratch, {"CREATE", "db.crc", "d/*"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("D\\" + shown + "\n"), std::string::npos) << created.out;
    EXPECT_EQ(created.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(created.out.find('\x07'), std::string::npos);
    EXPECT_NE(ReadFile(scratch / "db.crc").find("\t" + name + "\t"), std::string::npos);

    WriteFile(scratch / ("d/" + name), "after!");
    const std::string log = scratch / "log";
    RunResult compared =
        RunIn(scratch, {"/Ccat >/dev/null </dev/null; printf '%%s' %s >" + log + "; exit 3",
                        "COMPARE", "db.crc"});
    const std::string received = ReadFile(log);
    EXPECT_EQ(received.substr(received.size() - name.size()), name) << "the real bytes";
    for (const std::string& stream : {compared.out, compared.err})
        for (char raw : {'\x1b', '\x07', '\r', '\x7f', '\x01'})
            EXPECT_EQ(stream.find(raw), std::string::npos) << static_cast<int>(raw);
    EXPECT_NE(compared.err.find("DIFFERENT   : "), std::string::npos);
    EXPECT_NE(compared.err.find(shown + "\n"), std::string::npos) << compared.err;
    EXPECT_NE(compared.err.find("Rc=3 from '"), std::string::npos) << compared.err;
}

// COMPARE refuses a /C template it cannot quote before it reads anything.
TEST(DiffCommand, ARefusedTemplateEndsCompareBeforeItStarts) {
    ScratchDir scratch;
    RunResult r = RunIn(scratch, {"/Cecho ${x:-%s}", "COMPARE", "missing.crc"});
    EXPECT_EQ(r.status, 540 & 255);
    EXPECT_EQ(r.err, "The /C command is refused: the name cannot be quoted safely (%s inside "
                     "${...}).\n");
    EXPECT_EQ(r.out, "");
}

// 80,000 entries of one name once took 15 s to compare (each look-up passed
// over the entries already seen): now each look-up starts at the next unseen.
TEST(DuplicateNames, EightyThousandOfOneFileAllMatch) {
    ScratchDir scratch;
    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/f", "x");
    WriteFile(scratch / "specs.lst", [] {
        std::string lines;
        for (int i = 0; i < 80000; ++i)
            lines += "d/f\n";
        return lines;
    }());
    ASSERT_EQ(RunIn(scratch, {"/Q", "CREATE", "db.crc", "@specs.lst"}).status, 0);
    const auto start = std::chrono::steady_clock::now();
    RunResult compared = RunIn(scratch, {"/Q", "COMPARE", "db.crc"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(compared.status, 0) << compared.err.substr(0, 300);
    EXPECT_NE(compared.out.find("All 80000 file(s) match"), std::string::npos);
    // A timing is no verdict: bench/ measures; this shows it in the log.
    std::printf("COMPARE of 80,000 equal names: %.2f s\n", seconds);
}

} // namespace
