// Detail lines, the status-query failure line, and the difference command's
// template expansion and shell escaping (checked by running real shells).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "support/test_support.h"

using testing_support::ScratchDir;

namespace {

constexpr uint32_t Date(int year, int month, int day) {
    return static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint32_t Time(int hour, int minute, int second) {
    return static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

struct DetailCase {
    const char* what;
    bool previous, crcKnown;
    uint32_t crc, date, time;
    uint64_t size;
    uint32_t attributes;
    const char* expected;
};

void PrintTo(const DetailCase& c, std::ostream* os) {
    *os << c.what;
}

class DetailLineTable : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailLineTable, MatchesTheLayoutByteForByte) {
    const DetailCase& c = GetParam();
    EXPECT_EQ(DetailLine(c.previous, c.crcKnown, c.crc, c.date, c.time, c.size, c.attributes),
              c.expected)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailLineTable,
    ::testing::Values(
        DetailCase{
            "the worked example: 5 March 1999 14:07:04, archived, 1234 bytes", true, true,
            0x1A2B3C4D, Date(1999, 3, 5), Time(14, 7, 4), 1234, 0x20,
            "              * PREVIOUS: 0x1A2B3C4D    5/03/99  2:07:04p  phsA        1,234\n"},
        DetailCase{
            "CRC 0 is known; zero words show 0/00/80 0:00:00a", false, true, 0, 0, 0, 0, 0,
            "              * CURRENT : 0x00000000    0/00/80  0:00:00a  phsa            0\n"},
        DetailCase{
            "an unknown CRC fills the same 11 columns whatever the field holds", false, false,
            CRC_NOT_OBTAINED, Date(2007, 12, 31), Time(12, 0, 0), 999, 0x27,
            "              * CURRENT : CRC unknown  31/12/07 12:00:00p  PHSA          999\n"},
        DetailCase{
            "half past midnight is 0:30 a.m.; lower-case hex digits never appear", true, true,
            0xabcdef01, Date(2000, 1, 9), Time(0, 30, 0), 1000, 0x01,
            "              * PREVIOUS: 0xABCDEF01    9/01/00  0:30:00a  Phsa        1,000\n"},
        DetailCase{
            "23:59:58 is 11:59:58p; hidden alone", false, true, 1, Date(2099, 6, 15),
            Time(23, 59, 58), 1234567, 0x02,
            "              * CURRENT : 0x00000001   15/06/99 11:59:58p  pHsa    1,234,567\n"},
        DetailCase{
            "two-second field 31 shows 62; system alone; the directory bit is not shown", true,
            true, 0xFFFFFFFF, Date(1980, 2, 1), (13u << 11) | (1u << 5) | 31u, 5, 0x14,
            "              * PREVIOUS: 0xFFFFFFFF    1/02/80  1:01:62p  phSa            5\n"},
        DetailCase{
            "ten digits widen the line", false, true, 0x10, Date(2024, 2, 29), Time(9, 5, 30),
            1234567890, 0x20,
            "              * CURRENT : 0x00000010   29/02/24  9:05:30a  phsA  1,234,567,890\n"},
        DetailCase{
            "a size of 4 GiB and more is shown whole", false, true, 0x10, Date(2024, 2, 29),
            Time(9, 5, 30), 5368709120ull, 0x20,
            "              * CURRENT : 0x00000010   29/02/24  9:05:30a  phsA  5,368,709,120\n"},
        DetailCase{
            "bits beyond the 16-bit words are ignored", true, true, 0x12, 0xFFFF0000u | 0x21,
            0xFFFF0000u, 7, 0xFFC8,
            "              * PREVIOUS: 0x00000012    1/01/80  0:00:00a  phsa            7\n"}));

TEST(DetailLineColumns, StandWhereTheLayoutPutsThem) {
    std::string line =
        DetailLine(true, true, 0x1A2B3C4D, Date(1999, 3, 5), Time(14, 7, 4), 1234, 0x20);
    ASSERT_EQ(line.size(), 77u);
    auto columns = [&](int first, int last) { return line.substr(first - 1, last - first + 1); };
    EXPECT_EQ(columns(1, 14), std::string(14, ' '));
    EXPECT_EQ(columns(15, 16), "* ");
    EXPECT_EQ(columns(17, 24), "PREVIOUS");
    EXPECT_EQ(columns(25, 26), ": ");
    EXPECT_EQ(columns(27, 37), "0x1A2B3C4D ");
    EXPECT_EQ(columns(38, 39), "  ");
    EXPECT_EQ(columns(40, 41), " 5");
    EXPECT_EQ(columns(42, 47), "/03/99");
    EXPECT_EQ(columns(49, 50), " 2");
    EXPECT_EQ(columns(51, 56), ":07:04");
    EXPECT_EQ(columns(57, 57), "p");
    EXPECT_EQ(columns(60, 63), "phsA");
    EXPECT_EQ(columns(66, 76), "      1,234");
    EXPECT_EQ(columns(77, 77), "\n");
}

// Captures what a call writes on standard error.
template <typename Call> std::string CapturedStderr(Call call) {
    ScratchDir scratch;
    std::string file = scratch / "stderr";
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    call();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return testing_support::ReadFile(file);
}

TEST(PathDetails, AFailedStatusQueryIsReportedAndShowsZeros) {
    ScratchDir scratch;
    std::string err = CapturedStderr([&] { ShowPathDetails(true, 0xCAFE, scratch / "gone.txt"); });
    EXPECT_EQ(err,
              "              * ERROR   : DosQueryPathInfo() failed with DosRc = 2 decimal.\n"
              "              * CURRENT : 0x0000CAFE    0/00/80  0:00:00a  phsa            0\n");
}

TEST(PathDetails, ShowsTheFilesStatus) {
    ScratchDir scratch;
    std::string file = scratch / "f.txt";
    testing_support::WriteFile(file, std::string(1500, 'x'));
    testing_support::SetMtime(file, 2003, 7, 14, 16, 45, 10);
    FileStatus3 status;
    ASSERT_EQ(DosQueryPathInfo(file, status), NO_ERROR);
    std::string expected = DetailLine(false, false, 0, status.fdateLastWrite, status.ftimeLastWrite,
                                      1500, status.attrFile);
    EXPECT_EQ(CapturedStderr([&] { ShowPathDetails(false, 0, file); }), expected);
    EXPECT_NE(expected.find("1,500"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Template expansion.

struct ExpandCase {
    const char* what;
    const char* commandTemplate;
    const char* fileName;
    const char* reason;
    const char* expected;
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << c.what;
}

class ExpandTable : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTable, BuildsTheCommand) {
    const ExpandCase& c = GetParam();
    EXPECT_EQ(ExpandDiffCommand(c.commandTemplate, c.fileName, c.reason), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTable,
    ::testing::Values(
        ExpandCase{"file name first, reason second", "mycmd %s %s", "C:\\A.TXT", "DIFFERENT",
                   "mycmd C:\\\\A.TXT DIFFERENT"},
        ExpandCase{"one %s takes only the file name", "view %s", "X.TXT", "NEW FILE", "view X.TXT"},
        ExpandCase{"no %s: the same command every time", "echo changed", "X", "DELETED",
                   "echo changed"},
        ExpandCase{"a third %s gives nothing", "c %s|%s|%s.", "N", "R", "c N|R|."},
        ExpandCase{"%% gives a percent sign and is no conversion", "echo 100%% %%s %s", "N", "R",
                   "echo 100% %s N"},
        ExpandCase{"other conversions are copied as they stand", "x %d %n %5s %-s %", "N", "R",
                   "x %d %n %5s %-s %"},
        ExpandCase{"reasons keep their blanks, the rest is escaped", "r %s %s", "N", "DIFFERENT ?",
                   "r N DIFFERENT \\?"},
        ExpandCase{"an apostrophe in a reason", "r %s %s", "N", "CAN'T ACCESS",
                   "r N CAN\\'T ACCESS"},
        ExpandCase{"an empty template stays empty", "", "N", "R", ""},
        ExpandCase{"a value holding %s is not expanded again", "a %s b %s", "%s%%", "R",
                   "a \\%s\\%\\% b R"},
        ExpandCase{"a backslash before %% leaves the pair a percent sign", "e \\%%s %s", "N", "R",
                   "e \\%s N"},
        ExpandCase{"the same inside double quotes", "e \"\\%%s\" %s", "N", "R", "e \"\\%s\" N"}));

TEST(Expand, HasNoLengthLimit) {
    std::string longName(5000, 'n');
    EXPECT_EQ(ExpandDiffCommand("cmp %s", longName, "R"), "cmp " + longName);
}

// ---------------------------------------------------------------------------
// Escaping, run through real shells.

// Runs shell -c command in directory and returns its standard output.
std::string RunShell(const std::string& shell, const std::string& command,
                     const std::string& directory) {
    int out[2];
    if (pipe(out) != 0)
        return "<pipe failed>";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        execlp(shell.c_str(), shell.c_str(), "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return "<" + shell + " did not run>";
    return text;
}

std::vector<std::string> AvailableShells() {
    std::vector<std::string> shells = {"sh"};
    for (const char* candidate : {"bash", "dash"}) {
        ScratchDir probe;
        if (RunShell(candidate, "printf ok", probe.path()) == "ok")
            shells.push_back(candidate);
    }
    return shells;
}

struct HostileName {
    const char* what;
    std::string value;
    std::vector<std::string> words; // what the command must receive
};

std::vector<HostileName> HostileNames() {
    return {
        {"command separator", "a;touch PWNED", {"a;touch", "PWNED"}},
        {"command substitution", "$(touch PWNED)", {"$(touch", "PWNED)"}},
        {"backquotes", "`touch PWNED`", {"`touch", "PWNED`"}},
        {"both quotes", "x'y\"z", {"x'y\"z"}},
        {"newline starts no second command", "a\ntouch PWNED", {"a\ntouch", "PWNED"}},
        {"pipe, redirections, background", "a|b>PWNED<c&d&&e||f", {"a|b>PWNED<c&d&&e||f"}},
        {"backslashes in a design path", "C:\\DIR\\FILE.TXT", {"C:\\DIR\\FILE.TXT"}},
        {"wildcards are not expanded", "*?[a-z]", {"*?[a-z]"}},
        {"tilde, equals, hash, braces", "~root=#x{a,b}", {"~root=#x{a,b}"}},
        {"variables and history", "$HOME${PATH}!!%s%", {"$HOME${PATH}!!%s%"}},
        {"tab and carriage return stay in the word", "a\tb\rc", {"a\tb\rc"}},
        {"bytes above 127 (UTF-8)",
         "gr\xc3\xb6\xc3\x9f"
         "e",
         {"gr\xc3\xb6\xc3\x9f"
          "e"}},
        {"plain characters", "Az09_-.,/:@+", {"Az09_-.,/:@+"}},
    };
}

std::string PrintedWords(const std::vector<std::string>& words) {
    std::string printed;
    for (const std::string& word : words)
        printed += "[" + word + "]\n";
    return printed;
}

TEST(EscapeForShell, EveryHostileNameArrivesLiterallyInEveryShell) {
    for (const std::string& shell : AvailableShells()) {
        for (const HostileName& name : HostileNames()) {
            ScratchDir scratch;
            std::string command = "printf '[%s]\\n' " + EscapeForShell(name.value);
            EXPECT_EQ(RunShell(shell, command, scratch.path()), PrintedWords(name.words))
                << shell << ": " << name.what;
            EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED")) << shell << ": " << name.what;
        }
    }
}

TEST(ExpandDiffCommand, NameAndReasonArriveAsTheirWords) {
    for (const std::string& shell : AvailableShells()) {
        ScratchDir scratch;
        std::string command = ExpandDiffCommand("printf '[%%s]\\n' %s %s",
                                                "C:\\A B;rm -rf x\\$(id).TXT", "CAN'T ACCESS");
        EXPECT_EQ(RunShell(shell, command, scratch.path()),
                  "[C:\\A]\n[B;rm]\n[-rf]\n[x\\$(id).TXT]\n[CAN'T]\n[ACCESS]\n")
            << shell;
    }
}

// Templates that put a value inside quotes, or a backslash before it: a name
// must not be able to close the quotes (a newline in '...' once ran the rest
// of a name as a second command) or lose the escape of its first character.
TEST(ExpandDiffCommand, HostileNamesArriveLiterallyWhereverTheTemplatePutsThem) {
    struct Form {
        const char* commandTemplate;
        bool wholeWord;     // the value arrives as one word rather than split at blanks
        const char* before; // what the template puts in front of the value
    };
    const Form forms[] = {
        {"printf '[%%s]\\n' %s", false, ""},
        {"printf '[%%s]\\n' '%s'", true, ""},
        {"printf '[%%s]\\n' \"%s\"", true, ""},
        {"printf '[%%s]\\n' x'%s'y", true, "x"},
        {"printf '[%%s]\\n' \\%s", false, "\\"},
        {"printf '[%%s]\\n' \"\\%s\"", true, "\\"},
        // Command substitutions: the shell reads $(...) afresh, and what stands
        // between backquotes only after taking a level of backslashes away.
        {R"T(printf '%%s\n' "$(printf '[%%s]\n' %s)")T", false, ""},
        {R"T(printf '%%s\n' "$(printf '[%%s]\n' '%s')")T", true, ""},
        {R"T(printf '%%s\n' "$(printf '[%%s]\n' "%s")")T", true, ""},
        {R"T(printf '%%s\n' "`printf '[%%s]\n' %s`")T", false, ""},
        {R"T(printf '%%s\n' "`printf '[%%s]\n' \"%s\"`")T", true, ""},
        {R"T(x=`printf '[%%s]\n' %s`; printf '%%s\n' "$x")T", false, ""},
        {R"T(x=`printf '[%%s]\n' '%s'`; printf '%%s\n' "$x")T", true, ""},
        {R"T(x=`printf '[%%s]\n' "%s"`; printf '%%s\n' "$x")T", true, ""},
        {R"T(x=`printf '[%%s]\n' \%s`; printf '%%s\n' "$x")T", false, "\\"},
    };
    for (const std::string& shell : AvailableShells()) {
        for (const Form& form : forms) {
            for (const HostileName& name : HostileNames()) {
                ScratchDir scratch;
                std::string command = ExpandDiffCommand(form.commandTemplate, name.value, "R");
                std::vector<std::string> words = name.words;
                if (form.wholeWord)
                    words = {name.value};
                words.front() = form.before + words.front();
                if (std::string(form.commandTemplate).find("'y") != std::string::npos)
                    words.back() += "y";
                EXPECT_EQ(RunShell(shell, command, scratch.path()), PrintedWords(words))
                    << shell << ": " << form.commandTemplate << ": " << name.what;
                EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED"))
                    << shell << ": " << form.commandTemplate << ": " << name.what;
            }
        }
    }
}

} // namespace
