// Console feedback end to end: the status line, its progress, the tones and
// the pause after a failed file reach a terminal only. With standard output
// a pipe or a file it holds the lines that stay and nothing waits.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

enum class Mode { Create, Rescan, Listed, TwoDatabases, CreateUnreadable };

struct ConsoleCase {
    const char* name;
    Mode mode;
    StdoutKind stdoutTo;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const Kinds[] = {"pipe", "file", "terminal"};

bool Holds(const std::string& text, char byte) {
    return text.find(byte) != std::string::npos;
}

class ConsoleFeedback : public ::testing::TestWithParam<ConsoleCase> {
  protected:
    ConsoleFeedback() {
        chmod(scratch.path().c_str(), 0755);
        MakeDirs(scratch / "tree");
        chmod((scratch / "tree").c_str(), 0755);
        WriteFile(scratch / "tree/a.txt", "123456789");
        WriteFile(scratch / "tree/b.txt", "987654321");
    }

    RunResult Run(const std::vector<std::string>& args, StdoutKind kind, bool asNobody = false) {
        RunOptions options;
        options.workingDirectory = scratch.path();
        options.stdinFromDevNull = true;
        options.stdoutTo = kind;
        options.asNobody = asNobody;
        options.env["LC_ALL"] = "C"; // the marker as its byte 0x10
        return RunTavlo(args, options);
    }

    std::string Spec() const { return scratch / "tree/*.txt"; }

    void MakeDatabase(const std::string& name) {
        const RunResult made = Run({"/Q", "CREATE", name, Spec()}, StdoutKind::Pipe);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    ScratchDir scratch;
};

TEST_P(ConsoleFeedback, ReachesATerminalOnly) {
    const ConsoleCase& c = GetParam();
    const bool terminal = c.stdoutTo == StdoutKind::Terminal;
    std::vector<std::string> args;
    std::string stays; // what standard output holds off a terminal
    bool asNobody = false;
    switch (c.mode) {
    case Mode::Create:
        args = {"CREATE", "db.crc", Spec()};
        stays = "2 CRCs calculated (0 failures).\n";
        break;
    case Mode::CreateUnreadable:
        if (geteuid() == 0)
            asNobody = true;
        chmod(scratch.path().c_str(), 0777); // the database is written there
        chmod((scratch / "tree/a.txt").c_str(), 0);
        args = {"CREATE", "db.crc", Spec()};
        stays = "1 CRCs calculated (1 failures).\n";
        break;
    case Mode::Rescan:
        MakeDatabase("db.crc");
        args = {"COMPARE", "db.crc"};
        stays = "All 2 file(s) match those listed in \"DB.CRC\".\n";
        break;
    case Mode::Listed:
        MakeDatabase("db.crc");
        args = {"COMPARE", "db.crc", "$ListedFilesOnly"};
        stays = "All 2 file(s) listed in \"DB.CRC\" match.\n";
        break;
    case Mode::TwoDatabases:
        MakeDatabase("db.crc");
        MakeDatabase("db2.crc");
        args = {"COMPARE", "db.crc", "db2.crc"};
        stays = "Comparing the two databases...\nAll 2 file(s) match those listed in \"DB.CRC\".\n";
        break;
    }
    const RunResult r = Run(args, c.stdoutTo, asNobody);
    // A file that could not be recorded ends CREATE with 346.
    EXPECT_EQ(r.status, c.mode == Mode::CreateUnreadable ? 346 & 255 : 0) << r.err;
    ASSERT_GE(r.out.size(), stays.size()) << r.out;

    if (!terminal) {
        EXPECT_FALSE(Holds(r.out, '\x10') || Holds(r.out, '\b') || Holds(r.out, '\a')) << r.out;
        if (c.mode == Mode::Rescan || c.mode == Mode::Listed || c.mode == Mode::TwoDatabases) {
            EXPECT_EQ(r.out, stays);
        } else {
            EXPECT_EQ(r.out.substr(r.out.size() - stays.size()), stays);
        }
        if (c.mode == Mode::CreateUnreadable) {
            // That pause is two seconds: a run that took less had none, and a
            // loaded machine may stretch a run of this test build past 1.5 s.
            EXPECT_LT(r.seconds, 2.0) << "the pause after a failed file is for a terminal";
        }
        return;
    }
    // On the terminal: the last line that stays, then the three tones.
    const std::string last = stays.substr(stays.rfind('\n', stays.size() - 2) + 1);
    EXPECT_EQ(r.out.substr(r.out.size() - last.size() - 3), last + "\a\a\a");
    EXPECT_GE(r.seconds, 0.3) << "the tones take their 300 ms";
    if (c.mode == Mode::CreateUnreadable) {
        const size_t failed = r.out.find("??????????: ");
        ASSERT_NE(failed, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Permission denied\n\a", failed), std::string::npos) << r.out;
        EXPECT_GE(r.seconds, 2.3) << "the pause after a failed file";
    }
    if (c.mode == Mode::Rescan || c.mode == Mode::Listed) {
        // The first file on the status line at once, with no progress yet,
        // and erased before the line that stays; then no more than ten
        // drawings a second.
        int found = 0;
        for (const char* file : {"tree/A.TXT", "tree/B.TXT"}) {
            const std::string name = RecordedName(scratch / file);
            if (name.size() + 1 > 79)
                GTEST_SKIP() << "the scratch path is too long to be shown whole";
            const std::string shown = "\x10" + name;
            const std::string back(shown.size(), '\b');
            found += r.out.find(shown + back + std::string(shown.size(), ' ') + back) !=
                     std::string::npos;
        }
        EXPECT_EQ(found, 1) << r.out;
        const auto drawn = std::count(r.out.begin(), r.out.end(), '\x10');
        EXPECT_LE(drawn, 1 + static_cast<long>(r.seconds * 10)) << r.out;
    }
    if (c.mode == Mode::Rescan || c.mode == Mode::Listed || c.mode == Mode::TwoDatabases) {
        EXPECT_NE(r.out.find("Loading CRC list file"), std::string::npos) << r.out;
    }
}

std::vector<ConsoleCase> AllCases() {
    static const std::vector<std::pair<const char*, Mode>> modes = {
        {"Create", Mode::Create},
        {"Rescan", Mode::Rescan},
        {"Listed", Mode::Listed},
        {"TwoDatabases", Mode::TwoDatabases},
        {"CreateUnreadable", Mode::CreateUnreadable}};
    static std::vector<std::string> names;
    std::vector<ConsoleCase> cases;
    for (const auto& [name, mode] : modes)
        for (int kind = 0; kind < 3; ++kind)
            names.push_back(std::string(name) + "_" + Kinds[kind]);
    size_t i = 0;
    for (const auto& [name, mode] : modes)
        for (int kind = 0; kind < 3; ++kind)
            cases.push_back({names[i++].c_str(), mode, static_cast<StdoutKind>(kind)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleFeedback, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ConsoleCase>& each) {
                             return std::string(each.param.name);
                         });

// A run through many files draws its status at most ten times a second
// (it drew every file's name, which cost a terminal more than the run),
// and leaves the screen as it found it: the line erased before the totals.
TEST(ConsoleRedraws, AtMostTenTimesASecondAndErasedAtTheEnd) {
    ScratchDir scratch;
    chmod(scratch.path().c_str(), 0755);
    MakeDirs(scratch / "t");
    for (int i = 0; i < 3000; ++i)
        WriteFile(scratch / ("t/f" + std::to_string(i)), std::to_string(i));
    RunOptions options;
    options.workingDirectory = scratch.path();
    options.stdinFromDevNull = true;
    options.env["LC_ALL"] = "C";
    ASSERT_EQ(RunTavlo({"/Q", "CREATE", "db.crc", "t\\*"}, options).status, 0);
    options.stdoutTo = StdoutKind::Terminal;
    for (const char* mode : {"", "$ListedFilesOnly"}) {
        std::vector<std::string> args = {"COMPARE", "db.crc"};
        if (*mode)
            args.push_back(mode);
        const RunResult r = RunTavlo(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto drawn = std::count(r.out.begin(), r.out.end(), '\x10');
        EXPECT_GE(drawn, 1) << mode;
        EXPECT_LE(drawn, 2 + static_cast<long>(r.seconds * 10)) << mode << " in " << r.seconds;
        const size_t last = r.out.rfind('\x10');
        const size_t all = r.out.find("All 3000 file(s)");
        ASSERT_NE(all, std::string::npos) << r.out;
        ASSERT_LT(last, all);
        const std::string between = r.out.substr(last, all - last);
        EXPECT_EQ(between.back(), '\b') << "the status is erased before the totals: " << mode;
    }
}

// /Q on a terminal: no status line and no tones, but a failed file still
// gets its signal, as the design keeps it.
TEST(ConsoleQuiet, SilencesTheStatusAndTonesOnATerminal) {
    ScratchDir scratch;
    chmod(scratch.path().c_str(), 0755);
    WriteFile(scratch / "a.txt", "abc");
    RunOptions options;
    options.workingDirectory = scratch.path();
    options.stdinFromDevNull = true;
    options.stdoutTo = StdoutKind::Terminal;
    const RunResult made = RunTavlo({"/Q", "CREATE", "db.crc", scratch / "*.txt"}, options);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(Holds(made.out, '\a')) << made.out;
    const RunResult r = RunTavlo({"/Q", "COMPARE", "db.crc"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "All 1 file(s) match those listed in \"DB.CRC\".\n");
}

// The syntax-error screen's closing moment is for a person at a terminal.
TEST(ConsoleSyntaxScreen, WaitsOnlyOnATerminal) {
    for (StdoutKind kind : {StdoutKind::Pipe, StdoutKind::File, StdoutKind::Terminal}) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.stdoutTo = kind;
        const RunResult r = RunTavlo({"/QQ"}, options);
        EXPECT_EQ(r.status, 261 & 0xFF);
        EXPECT_NE(r.out.find("SYNTAX ERROR:"), std::string::npos) << r.out;
        if (kind == StdoutKind::Terminal) {
            EXPECT_GE(r.seconds, 0.5);
        } else {
            EXPECT_LT(r.seconds, 0.45) << Kinds[static_cast<int>(kind)];
        }
    }
}

} // namespace
