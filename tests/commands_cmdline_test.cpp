// Reading the command line: the command table, the flags as they land in
// Options, and when the priority is raised.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "frame/command_line.h"
#include "frame/settings.h"
#include "pipeline/pipeline.h"
#include "platform/ring_reads.h"

namespace {

struct LookupCase {
    std::string word;
    std::string name; // of the entry found; empty for none
};

std::string NameFound(const CommandEntry* entry) {
    return entry ? entry->Name : "";
}

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.word);
}

class LookupCommandTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupCommandTest, FindsTheCommandWithoutRegardToAsciiCase) {
    EXPECT_EQ(NameFound(LookupCommand(GetParam().word, COMMANDS)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupCommandTest,
    ::testing::Values(LookupCase{"CREATE", "CREATE"}, LookupCase{"create", "CREATE"},
                      LookupCase{"Create", "CREATE"}, LookupCase{"COMPARE", "COMPARE"},
                      LookupCase{"compare", "COMPARE"}, LookupCase{"CoMpArE", "COMPARE"},
                      LookupCase{"", ""}, LookupCase{"CREAT", ""}, LookupCase{"CREATE2", ""},
                      LookupCase{"LIST", ""}, LookupCase{"COMPARE ", ""},
                      // only A-Z and a-z pair up
                      LookupCase{"CR\xC9"
                                 "ATE",
                                 ""},
                      LookupCase{"CREATE\xFF", ""}));

TEST(LookupCommandTest, AnExactEntryComparesCase) {
    const CommandEntry table[] = {{"Exact", nullptr, "", 0, "", "", "", CaseMode::Exact},
                                  {"LOOSE", nullptr, "", 0, "", "", "", CaseMode::IgnoreCase},
                                  {nullptr, nullptr, "", 0, "", ""}};
    EXPECT_EQ(NameFound(LookupCommand("Exact", table)), "Exact");
    EXPECT_EQ(LookupCommand("EXACT", table), nullptr);
    EXPECT_EQ(LookupCommand("exact", table), nullptr);
    EXPECT_EQ(NameFound(LookupCommand("loose", table)), "LOOSE");
    const CommandEntry empty[] = {{nullptr, nullptr, "", 0, "", ""}};
    EXPECT_EQ(LookupCommand("CREATE", empty), nullptr);
}

// A command line that reads cleanly and what it leaves behind.
struct ReadCase {
    std::vector<std::string> args;
    ProgramOptions options;
    CommandLine line;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.args);
}

ProgramOptions With(void (*change)(ProgramOptions&)) {
    ProgramOptions options;
    change(options);
    return options;
}

CommandLine Command(const char* name, std::string db, std::vector<std::string> params = {}) {
    CommandLine line;
    line.Command = LookupCommand(name, COMMANDS);
    line.DatabaseName = std::move(db);
    line.Parameters = std::move(params);
    return line;
}

CommandLine ListAttributes() {
    CommandLine line;
    line.ListAttributes = true;
    return line;
}

class ReadCommandLineTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCommandLineTest, SetsTheOptionsAndSplitsTheCommand) {
    const ReadCase& c = GetParam();
    // every line here carries /P, so the test process keeps its priority
    const CommandLine line = ReadCommandLine(c.args, COMMANDS);
    EXPECT_EQ(line.ListAttributes, c.line.ListAttributes);
    EXPECT_EQ(line.Command, c.line.Command);
    EXPECT_EQ(line.DatabaseName, c.line.DatabaseName);
    EXPECT_EQ(line.Parameters, c.line.Parameters);
    EXPECT_EQ(line.Options.UpPriority, c.options.UpPriority);
    EXPECT_EQ(line.Options.RefuseOverwrite, c.options.RefuseOverwrite);
    EXPECT_EQ(line.Options.Delimiter, c.options.Delimiter);
    EXPECT_EQ(line.Options.CompareTimes, c.options.CompareTimes);
    EXPECT_EQ(line.Options.IgnoreDeleted, c.options.IgnoreDeleted);
    EXPECT_EQ(line.Options.ExpectOneMatch, c.options.ExpectOneMatch);
    EXPECT_EQ(line.Options.Quiet, c.options.Quiet);
    EXPECT_EQ(line.Options.DiffCmdTemplate, c.options.DiffCmdTemplate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCommandLineTest,
    ::testing::Values(ReadCase{{"/P", "CREATE", "db", "x"},
                               With([](ProgramOptions& o) { o.UpPriority = false; }),
                               Command("CREATE", "db", {"x"})},
                      ReadCase{{"/p", "/q", "/t", "compare", "db"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.Quiet = true;
                                   o.CompareTimes = true;
                               }),
                               Command("COMPARE", "db")},
                      // '-' and '/' alike; "--" is /-
                      ReadCase{{"-P", "-T", "--", "COMPARE", "db", "$ListedFilesOnly"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.CompareTimes = true;
                                   o.IgnoreDeleted = true;
                               }),
                               Command("COMPARE", "db", {"$ListedFilesOnly"})},
                      ReadCase{{"/P", "/O", "/1", "/D;", "Create", "+db", "a", "@b"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.RefuseOverwrite = false;
                                   o.ExpectOneMatch = true;
                                   o.Delimiter = ';';
                               }),
                               Command("CREATE", "+db", {"a", "@b"})},
                      // the last /D and the last /C win; /C takes the rest, even blanks and flags
                      ReadCase{{"/P", "/D,", "/d|", "/Cfirst", "/cdiff %s %s /Q", "COMPARE", "db"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.Delimiter = '|';
                                   o.DiffCmdTemplate = "diff %s %s /Q";
                               }),
                               Command("COMPARE", "db")},
                      // /C alone sets an empty template, which counts as set
                      ReadCase{{"/P", "/C", "COMPARE", "db"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.DiffCmdTemplate = "";
                               }),
                               Command("COMPARE", "db")},
                      // the delimiter may be any character the database's own fields
                      // do not hold (a blank is one they hold), even ';' or '/'
                      ReadCase{{"/P", "/D;", "COMPARE", "db"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.Delimiter = ';';
                               }),
                               Command("COMPARE", "db")},
                      ReadCase{{"/P", "/D/", "COMPARE", "db"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.Delimiter = '/';
                               }),
                               Command("COMPARE", "db")},
                      // after the command word only an exact flag is refused (e2e_cmdline_test);
                      // longer words that begin like one are names
                      ReadCase{{"/P", "CREATE", "/db", "/Ox", "-Tspec", "./O", "/Z"},
                               With([](ProgramOptions& o) { o.UpPriority = false; }),
                               Command("CREATE", "/db", {"/Ox", "-Tspec", "./O", "/Z"})},
                      // the refusals only matter for the command given
                      ReadCase{{"/P", "/T", "COMPARE", "db"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.CompareTimes = true;
                               }),
                               Command("COMPARE", "db")},
                      ReadCase{{"/P", "/1", "CREATE", "db", "x"},
                               With([](ProgramOptions& o) {
                                   o.UpPriority = false;
                                   o.ExpectOneMatch = true;
                               }),
                               Command("CREATE", "db", {"x"})},
                      ReadCase{{"/P", "/O", "CREATE", "db"},
                               With(
                                   [](ProgramOptions& o) {
                                       o.UpPriority = false;
                                       o.RefuseOverwrite = false;
                                   }),
                               Command("CREATE", "db")},
                      // /X acts at once: what came before applies, nothing after is read
                      ReadCase{{"/P", "/Q", "/X", "/T", "/Z", "LIST"},
                               With(
                                   [](ProgramOptions& o) {
                                       o.UpPriority = false;
                                       o.Quiet = true;
                                   }),
                               ListAttributes()},
                      ReadCase{{"/P", "-xanything", "/QQ"},
                               With([](ProgramOptions& o) { o.UpPriority = false; }),
                               ListAttributes()}));

// The nice value a child process has when ReadCommandLine has returned or
// ended the process; nullopt when the child did not report.
std::optional<int> NiceAfterReading(const std::vector<std::string>& args) {
    int report[2];
    if (pipe(report) != 0)
        return std::nullopt;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        static int reportFd = report[1];
        // the syntax-error screen ends the process through exit
        std::atexit([] {
            const int nice = getpriority(PRIO_PROCESS, 0);
            (void)!write(reportFd, &nice, sizeof nice);
        });
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        // As main does: the priority goes up once the line can run.
        const CommandLine line = ReadCommandLine(args, COMMANDS);
        if (line.Options.UpPriority && !line.ListAttributes)
            RaisePriority();
        std::exit(0);
    }
    close(report[1]);
    int nice = 0;
    const bool got = read(report[0], &nice, sizeof nice) == static_cast<ssize_t>(sizeof nice);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got)
        return std::nullopt;
    return nice;
}

bool CanLowerNice() {
    const pid_t pid = fork();
    if (pid == 0) {
        const int now = getpriority(PRIO_PROCESS, 0);
        _exit(now > -20 && setpriority(PRIO_PROCESS, 0, now - 1) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct PriorityCase {
    std::vector<std::string> args;
    bool raised;
};

void PrintTo(const PriorityCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.args);
}

class RaisePriorityTest : public ::testing::TestWithParam<PriorityCase> {};

// The priority goes up for a command line that runs, unless /P; reading
// the line changes nothing, so one that ends on the syntax-error screen or
// at /X leaves it as it was.
TEST_P(RaisePriorityTest, IsRaisedForACommandLineThatRunsUnlessP) {
    if (!CanLowerNice())
        GTEST_SKIP() << "this process may not raise its priority";
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    if (before == -20)
        GTEST_SKIP() << "already at the highest priority";
    const std::optional<int> after = NiceAfterReading(GetParam().args);
    ASSERT_TRUE(after.has_value());
    if (GetParam().raised)
        EXPECT_LT(*after, before);
    else
        EXPECT_EQ(*after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RaisePriorityTest,
    ::testing::Values(PriorityCase{{"COMPARE", "db"}, true},
                      PriorityCase{{"/Q", "CREATE", "db", "x"}, true},
                      PriorityCase{{"/P", "CREATE", "db", "x"}, false},
                      PriorityCase{{"/Q", "/p", "COMPARE", "db"}, false},
                      // ended by the syntax-error screen
                      PriorityCase{{"/Q"}, false}, PriorityCase{{"LIST", "db"}, false},
                      PriorityCase{{"/T", "CREATE", "db", "x"}, false},
                      PriorityCase{{"/P", "LIST"}, false}, PriorityCase{{}, false},
                      PriorityCase{{"/Z", "CREATE", "db"}, false},
                      PriorityCase{{"/QQ", "CREATE", "db"}, false}, PriorityCase{{"/X"}, false},
                      PriorityCase{{"/Q", "/X", "/P"}, false}));

// TAVLO_THREADS: a count from 1 to 1024, or nothing usable.
TEST(ThreadCount, TakesOnlyACountFromOneTo1024) {
    EXPECT_EQ(ParseThreadCount(nullptr), 0);
    for (const char* good : {"1", "8", "64", "1024", "007"})
        EXPECT_EQ(ParseThreadCount(good), std::atoi(good)) << good;
    for (const char* bad : {"", "0", "1025", "-1", "+4", "4 ", " 4", "x", "99999999999999999999"})
        EXPECT_EQ(ParseThreadCount(bad), -1) << bad;
    EXPECT_GE(DefaultThreadCount(), 1u);
}

// Without TAVLO_THREADS: a worker a processor with rings; with the
// ordinary reads many for a cold disk, of which no more than the
// descriptor table's lock lets pay read at once on cached files (the
// submitting thread among them).
TEST(ThreadCount, TheDefaultFollowsTheCoresAndTheReads) {
    struct Case {
        unsigned cores;
        bool rings;
        unsigned workers;
        unsigned atOnce;
    };
    const unsigned most = ORDINARY_READERS_MOST + 1;
    for (const Case& c :
         {Case{0, true, 1, 1}, Case{1, true, 1, 1}, Case{15, true, 15, 15},
          Case{128, true, 128, 128}, Case{0, false, 64, 1}, Case{2, false, 64, 2},
          Case{most, false, 64, most}, Case{15, false, 64, most}, Case{128, false, 64, most}}) {
        EXPECT_EQ(DefaultThreadCount(c.cores, c.rings), c.workers)
            << c.cores << " cores, " << (c.rings ? "rings" : "ordinary reads");
        EXPECT_EQ(ReadersAtOnce(c.cores, c.rings), c.atOnce)
            << c.cores << " cores, " << (c.rings ? "rings" : "ordinary reads");
    }
}

} // namespace
