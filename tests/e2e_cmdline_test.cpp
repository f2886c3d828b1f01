// The command line as the shell hands it over: every malformed one ends on
// the syntax-error screen with its own code, /X ends at once with 0, and the
// rest reaches CREATE or COMPARE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTavlo;
using testing_support::ScratchDir;
using testing_support::ShellStatusOf;

namespace {

// The help pages line by line, as the screen shows them.
const std::vector<std::string> Page1 = {
    "CORRECT SYNTAX:",
    "~~~~~~~~~~~~~~~",
    "   #1. TAVLO [/Flags] CREATE  [+]CrcFile [+][Dir1\\][Mask1]|@FileList1 ... OR",
    "   #2. TAVLO [/Flags] COMPARE    CrcFile                                  OR",
    "   #3. TAVLO [/Flags] COMPARE    CrcFile $ListedFilesOnly",
    "   #4. TAVLO [/Flags] COMPARE    CrcFile CrcFileNewer",
    "",
    "The \"CrcFile\" parameter names the CRC list file being created/appended or",
    "compared with.",
    "",
    "In #2 the same filemasks originally used when creating the CRC file are used",
    "to compare the current state with that previously recorded.",
    "",
    "In #3 only those files specifically mentioned in the crc file are compared.",
    "",
};

const std::vector<std::string> Page2 = {
    "",
    "The \"Directory\" parameter if specified must be an absolute or relative",
    "path.  It must also end with a backslash (\\) character if a file mask is",
    "not supplied.  Warning, relative paths are stored in the CrcFile if used!",
    "Preceed the name with '+' to process the directory tree and not just 1 dir.",
    "",
    "The \"FileMask\" parameter defaults to \"*.*\" if not supplied.",
    "",
    "AVAILABLE FLAGS:",
    "~~~~~~~~~~~~~~~~",
    "    /Ccmd :Specify a command which is called for every difference.  Use 'C'",
    "           format specs for strings (%s etc) for the 2 parameters. Note that",
    "           both parameters may contain spaces, filename is 1st, then reason.",
    "    /D?   :Specify delimiter used in database (normally a tab).",
    "    /O    :Allow overwriting of the database if it already exists.",
    "    /P    :Don't up priority of this process to server class.",
    "    /Q    :Want quiet mode, no beeps in normal situations etc.",
    "    /T    :Also compare date/time to decide if files differ.",
    "    /-    :Ignore deleted files during compare.",
    "    /1    :Expect at least one match/spec while updating database.",
    "",
};

const std::vector<std::string> Page3 = {
    "",
    "EXAMPLES:",
    "~~~~~~~~~",
    "   (1a) TAVLO    CREATE  D:\\CDRIVE.CRC +C:\\*.*",
    "   (1b) TAVLO /T COMPARE D:\\CDRIVE.CRC",
    "",
    "   (2a) TAVLO /O CREATE  C:\\SOME_OS2.CRC +C:\\OS2\\MDOS\\*.*  C:\\OS2\\INSTALL\\*.*",
    "   (2b) TAVLO    CREATE +C:\\SOME_OS2.CRC  C:\\OS2\\*.*",
    "   (2c) TAVLO \"/Ccaptdiff.cmd %s*%s\" COMPARE C:\\SOME_OS2.CRC 2>C:\\DETAILS.LST",
    "",
    "   (3a) TAVLO    CREATE  C:\\LISTED.CRC @C:\\LISTED.LST",
    "",
};

const std::vector<std::string> Page4 = {
    "",
    "NOTES:",
    "~~~~~~",
    "   * Rc=0=OK, Rc=1=Differences, other return codes indicate one/more errors.",
    "   * '@' file lists:",
    "     - Can contain other '@' lists.",
    "     - Leading & trailing whitespace is ignored.",
    "     - Comments (starting with ';') & blank lines are ignored.",
    "     - TIP: The name of the '@' file is used when comparing (default).",
    "   * When creating database on non-zero RC check CRC file for messages.",
    "   * Filename case is currently not checked.",
    "   * Only last write date/time is checked.",
    "   * Currently contents of EA's are not checked.",
    "   * Currently only validates files, will not check directories.",
};

const std::string PauseLine =
    "-------------------------[ Press ENTER to continue ]-------------------------";

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The whole screen for one message: banner, message with two bells, and the
// four pages with a pause line after each of the first three.
std::string Screen(const std::string& message) {
    const std::string frame = "[]" + std::string(65, '-') + "[]";
    const std::string name = "| Tavlo.EXE, Version 99.028" + std::string(41, ' ') + "|";
    return "\n" + frame + "\n" + name + "\n" + frame + "\n" + "\n" + "SYNTAX ERROR:\n" +
           "~~~~~~~~~~~~~\n" + "   " + message + "\a\a\n" + "\n" + Lines(Page1) + PauseLine +
           Lines(Page2) + PauseLine + Lines(Page3) + PauseLine + Lines(Page4);
}

const std::string ScreenHead = "SYNTAX ERROR:\n~~~~~~~~~~~~~\n   ";

// The message of a syntax-error screen; "(no screen)" when there is none.
std::string MessageOf(const std::string& out) {
    const size_t head = out.find(ScreenHead);
    if (head == std::string::npos)
        return "(no screen)";
    const size_t start = head + ScreenHead.size();
    const size_t end = out.find("\a\a\n", start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

RunOptions NoInput() {
    RunOptions options;
    options.stdinFromDevNull = true;
    return options;
}

TEST(SyntaxScreenTest, ShowsTheWholeScreenOnStandardOutput) {
    const RunResult r = RunTavlo({"/QT"}, NoInput());
    EXPECT_EQ(r.status, 261 & 0xFF);
    EXPECT_EQ(r.out, Screen("Trailing garbage found on command \"/QT\"."));
    EXPECT_EQ(r.err, "");
    // it fits an 80-column console
    for (const std::string& line : testing_support::SplitLines(r.out, "\n"))
        EXPECT_LE(line.size(), 79u) << line;
}

TEST(SyntaxScreenTest, UserTextNeverActsAsAFormat) {
    const RunResult r = RunTavlo({"/Q%s%n%d", "CREATE"}, NoInput());
    EXPECT_EQ(r.status, 261 & 0xFF);
    EXPECT_EQ(r.out, Screen("Trailing garbage found on command \"/Q%s%n%d\"."));
}

struct CmdLineCase {
    std::vector<std::string> args;
    int code;            // the program's code; the shell sees it as below
    std::string message; // after "SYNTAX ERROR:"
};

void PrintTo(const CmdLineCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.args);
}

class CmdLineFaultTest : public ::testing::TestWithParam<CmdLineCase> {};

TEST_P(CmdLineFaultTest, EndsOnTheScreenWithItsCode) {
    const CmdLineCase& c = GetParam();
    ScratchDir scratch; // nothing of a command may run, and nothing be written
    RunOptions options = NoInput();
    options.workingDirectory = scratch.path();
    const RunResult r = RunTavlo(c.args, options);
    EXPECT_EQ(r.status, ShellStatusOf(c.code));
    EXPECT_EQ(MessageOf(r.out), c.message);
    EXPECT_EQ(r.out, Screen(c.message));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(access((scratch / "db").c_str(), F_OK), 0) << "the command ran";
}

const std::string NoCommand = "Expected the command (create or compare).";
const std::string NoDatabase = "Expected the name of the database.";
std::string Unknown(const std::string& arg) {
    return "Unknown flag of \"" + arg + "\".";
}
std::string Garbage(const std::string& arg) {
    return "Trailing garbage found on command \"" + arg + "\".";
}
std::string ForCreate(const std::string& flag) {
    return "Flag \"" + flag + "\" is invalid during CRC list creation.";
}
std::string ForCompare(const std::string& flag) {
    return "Flag \"" + flag + "\" is invalid during compare operations.";
}
std::string AfterCommand(const std::string& flag) {
    return "Flag \"" + flag + "\" found after the command word: flags go before the command word.";
}
std::string UnknownCommand(const std::string& word) {
    return "Command \"" + word + "\" is unknown.";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineFaultTest,
    ::testing::Values(
        CmdLineCase{{}, 180, NoCommand}, CmdLineCase{{"/Q"}, 270, NoCommand},
        CmdLineCase{{"/q", "-p", "/D,"}, 270, NoCommand}, CmdLineCase{{"/"}, 256, Unknown("/")},
        CmdLineCase{{"-"}, 256, Unknown("-")},
        CmdLineCase{{"/Z", "CREATE", "db", "x"}, 256, Unknown("/Z")},
        CmdLineCase{{"/q", "-y"}, 256, Unknown("-y")},
        // an unknown letter is refused before its argument's length is looked at
        CmdLineCase{{"/Zx", "CREATE", "db", "x"}, 256, Unknown("/Zx")},
        CmdLineCase{{"/Z", "/X"}, 256, Unknown("/Z")},
        CmdLineCase{{"/D"}, 204, "You forgot to specify the delimiter you require on \"/D\"!"},
        CmdLineCase{{"-d", "COMPARE", "db"},
                    204,
                    "You forgot to specify the delimiter you require on \"-d\"!"},
        CmdLineCase{{"/D;;"}, 261, Garbage("/D;;")}, CmdLineCase{{"/QQ"}, 261, Garbage("/QQ")},
        CmdLineCase{{"/Px", "CREATE", "db", "x"}, 261, Garbage("/Px")},
        CmdLineCase{{"-t-", "COMPARE", "db"}, 261, Garbage("-t-")},
        // a faulty flag before a missing command word, that before an unknown one,
        // a missing database name before a refused flag
        CmdLineCase{{"/QT", "LIST"}, 261, Garbage("/QT")},
        CmdLineCase{{"LIST"}, 272, UnknownCommand("LIST")},
        CmdLineCase{{"LIST", "db"}, 272, UnknownCommand("LIST")},
        CmdLineCase{{"/Q", "creat", "db", "x"}, 272, UnknownCommand("creat")},
        CmdLineCase{{""}, 272, UnknownCommand("")}, CmdLineCase{{"CREATE"}, 279, NoDatabase},
        CmdLineCase{{"compare"}, 279, NoDatabase}, CmdLineCase{{"/T", "CREATE"}, 279, NoDatabase},
        // the refused flag as typed, with "/" in front
        CmdLineCase{{"/T", "CREATE", "db", "x"}, 289, ForCreate("/T")},
        CmdLineCase{{"/t", "/C", "CREATE", "db", "x"}, 289, ForCreate("/C")},
        CmdLineCase{{"/Cdiff", "/t", "create", "db", "x"}, 289, ForCreate("/t")},
        CmdLineCase{{"-t", "/-", "CREATE", "db", "x"}, 289, ForCreate("/-")},
        CmdLineCase{{"/O", "COMPARE", "db"}, 296, ForCompare("/O")},
        CmdLineCase{{"/o", "COMPARE", "db"}, 296, ForCompare("/o")},
        CmdLineCase{{"/O", "-1", "Compare", "db", "$ListedFilesOnly"}, 296, ForCompare("/1")},
        // a flag after the command word, in the place of the database, a
        // specification or COMPARE's second parameter, before any refused flag
        CmdLineCase{{"CREATE", "/O", "db", "x"}, 281, AfterCommand("/O")},
        CmdLineCase{{"CREATE", "/O"}, 281, AfterCommand("/O")},
        CmdLineCase{{"create", "db", "x", "-q"}, 281, AfterCommand("-q")},
        CmdLineCase{{"/T", "CREATE", "db", "/x"}, 281, AfterCommand("/x")},
        CmdLineCase{{"COMPARE", "db", "/Q"}, 281, AfterCommand("/Q")},
        CmdLineCase{{"COMPARE", "db", "--"}, 281, AfterCommand("--")},
        CmdLineCase{{"COMPARE", "-1", "db"}, 281, AfterCommand("-1")},
        CmdLineCase{{"COMPARE", "db", "$ListedFilesOnly", "/C"}, 281, AfterCommand("/C")}));

// Every letter of the flag table is refused after the command word: a flag
// added to the table is caught there too. (A longer word, or one that is no
// flag at all such as /Z, stays a name: commands_cmdline_test.)
TEST(FlagAfterCommandTest, CoversEveryLetterOfTheFlagTable) {
    ScratchDir scratch;
    RunOptions options = NoInput();
    options.workingDirectory = scratch.path();
    std::string letters = "-";
    for (char c = '0'; c <= '9'; ++c)
        letters += c;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters += c;
    for (char letter : letters) {
        const std::string flag = std::string("/") + letter;
        if (RunTavlo({flag}, options).status == ShellStatusOf(256))
            continue; // no flag
        const RunResult after = RunTavlo({"COMPARE", "db", flag}, options);
        EXPECT_EQ(after.status, ShellStatusOf(281)) << flag << ": " << MessageOf(after.out);
    }
}

TEST(XFlagTest, ListsAndEndsWithZeroWhateverFollows) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/X"},
                                               {"-x"},
                                               {"/Xanything"},
                                               {"/XZ"},
                                               {"/X", "/Z"},
                                               {"/Q", "/T", "/X", "LIST"},
                                               {"/D;", "/x", "CREATE"}}) {
        ScratchDir scratch;
        RunOptions options = NoInput();
        options.workingDirectory = scratch.path();
        const RunResult r = RunTavlo(args, options);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(MessageOf(r.out), "(no screen)") << ::testing::PrintToString(args);
    }
}

// A command line that reads cleanly reaches its command: after the command
// word nothing is a flag, and refused flags only matter to their command.
TEST(DispatchTest, CreateAndCompareRunWithTheirArguments) {
    ScratchDir scratch;
    testing_support::MakeDirs(scratch / "data");
    testing_support::WriteFile(scratch / "data/a.txt", "abc");
    RunOptions options = NoInput();
    options.workingDirectory = scratch.path();

    // a name that is not exactly a flag is a name, however it begins
    const RunResult created = RunTavlo({"/q", "/1", "create", "db", "data\\*.*", "/Ox"}, options);
    EXPECT_EQ(MessageOf(created.out), "(no screen)");
    const std::string db = ReadFile(scratch / "db");
    EXPECT_NE(db.find("#FileSpec        = DATA\\*.*\r\n"), std::string::npos) << db;
    EXPECT_NE(db.find("#FileSpec        = \\OX\r\n"), std::string::npos) << db;

    const RunResult compared = RunTavlo({"/q", "/t", "-P", "COMPARE", "db"}, options);
    EXPECT_EQ(MessageOf(compared.out), "(no screen)");
    EXPECT_NE(compared.out.find("All 1 file(s) match those listed in \"DB\"."), std::string::npos)
        << compared.out << compared.err;

    // the command's result is the exit code
    const RunResult missing = RunTavlo({"COMPARE", "nothing.crc"}, options);
    EXPECT_EQ(MessageOf(missing.out), "(no screen)");
    EXPECT_EQ(missing.status, 261 & 0xFF);
    EXPECT_NE(missing.err.find("Can't open CRC list file"), std::string::npos) << missing.err;
}

// ---------------------------------------------------------------------------
// The pauses

// A run of tavlo whose standard input stays open until Close; standard
// output goes to a file that can be read while it runs.
class OpenInputRun {
  public:
    explicit OpenInputRun(const std::vector<std::string>& args) {
        outPath_ = scratch_ / "out";
        int in[2];
        if (pipe(in) != 0)
            return;
        const int out = open(outPath_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        const int devNull = open("/dev/null", O_WRONLY);
        std::vector<std::string> argStrings = args;
        std::string exe = testing_support::TavloPath();
        std::vector<char*> argv{exe.data()};
        for (std::string& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            close(in[0]);
            close(in[1]);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out);
        close(devNull);
        input_ = in[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~OpenInputRun() {
        Close();
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0 && input_ >= 0; }
    void Send(const std::string& text) {
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Close() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    std::string Output() const { return ReadFile(outPath_); }
    // Waits until the output holds the text as often as asked; false on timeout.
    bool WaitForOutput(const std::string& text, int times, int seconds) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const std::string out = Output();
            int found = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++found;
            if (found >= times)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool Running() {
        if (ended_)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
        }
        return !ended_;
    }
    // The shell status once it ended within the time; -1 when it did not.
    int WaitForEnd(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended_ || !WIFEXITED(status_))
            return -1;
        return WEXITSTATUS(status_);
    }

  private:
    ScratchDir scratch_;
    std::string outPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

TEST(PauseTest, EndOfInputEndsEveryPause) {
    RunOptions options; // a pipe closed at once: no line at all
    const RunResult piped = RunTavlo({"/QT"}, options);
    EXPECT_EQ(piped.status, 261 & 0xFF);
    EXPECT_EQ(piped.out, Screen(Garbage("/QT")));
    options.stdinData = "only part of a line";
    const RunResult partial = RunTavlo({"/QT"}, options);
    EXPECT_EQ(partial.out, Screen(Garbage("/QT")));
}

TEST(PauseTest, ThreeLinesAnswerTheThreePauses) {
    OpenInputRun run({"/QT"});
    ASSERT_TRUE(run.Started());
    run.Send("first line, typed before Enter\n\nthird\n");
    // the input stays open: the run ends only if each pause took one line
    EXPECT_EQ(run.WaitForEnd(30), 261 & 0xFF);
    EXPECT_EQ(run.Output(), Screen(Garbage("/QT")));
}

TEST(PauseTest, EachPauseWaitsForItsOwnLine) {
    OpenInputRun run({"LIST"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput(PauseLine, 1, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.WaitForOutput(PauseLine, 2, 0));
    run.Send("one\n");
    ASSERT_TRUE(run.WaitForOutput(PauseLine, 2, 30));
    run.Send("two\n");
    ASSERT_TRUE(run.WaitForOutput(PauseLine, 3, 30));
    // the third pause holds the run: page 4 does not come without a line
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(run.Running());
    const std::string screen = Screen(UnknownCommand("LIST"));
    const std::string beforeLastPage = screen.substr(0, screen.size() - Lines(Page4).size());
    EXPECT_EQ(run.Output(), beforeLastPage);
    run.Send("three\n");
    EXPECT_EQ(run.WaitForEnd(30), 272 & 0xFF);
    EXPECT_EQ(run.Output(), screen);
}

// --help (or -h) and --version alone on the line answer as Linux tools do;
// every other form keeps the syntax-error screen and its code. The help is
// this system's: every command word and its forms, every flag, the exit
// statuses, examples and the manual, and none of the design's screen.
TEST(HelpAndVersion, AloneOnTheLineTheyAnswerAndEndWithZero) {
    RunOptions options;
    options.timeoutSeconds = 10; // a pause would wait for input that never comes
    options.stdinData = "";
    for (const char* asked : {"--help", "-h"}) {
        RunResult help = RunTavlo({asked}, options);
        EXPECT_EQ(help.status, 0) << asked;
        EXPECT_EQ(help.err, "") << asked;
        EXPECT_EQ(help.out.rfind("tavlo 99.028: ", 0), 0u) << help.out;
        for (const char* word : {"CREATE  [+]crcfile", "COMPARE crcfile ", "'$ListedFilesOnly'",
                                 "COMPARE crcfile newer.crc", "UPDATE  crcfile [name ...]",
                                 "flags go before the command word", "man tavlo", "0 all match",
                                 "1 differences found"})
            EXPECT_NE(help.out.find(word), std::string::npos) << word << " in " << help.out;
        for (const char* flag : {"/Ccmd ", "/D? ", "/Epat ", "/Jfile ", "/Kfile ", "/M ", "/O ",
                                 "/P ", "/Q ", "/S ", "/T ", "/- ", "/1 ", "/X "})
            EXPECT_NE(help.out.find(std::string("\n  ") + flag), std::string::npos)
                << flag << " in " << help.out;
        EXPECT_EQ(help.out.find("Tavlo.EXE"), std::string::npos) << "not the design's screen";
        EXPECT_EQ(help.out.find("C:\\"), std::string::npos) << help.out;
    }

    RunResult version = RunTavlo({"--version"}, options);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    const std::string first = "tavlo 99.028\ncrc: ";
    ASSERT_EQ(version.out.rfind(first, 0), 0u) << version.out;
    const size_t kernelEnd = version.out.find('\n', first.size());
    ASSERT_NE(kernelEnd, std::string::npos) << version.out;
    const std::string kernel = version.out.substr(first.size(), kernelEnd + 1 - first.size());
    const std::vector<std::string> kernels = {"table\n",      "slice16\n",    "pclmul128\n",
                                              "vpclmul256\n", "vpclmul512\n", "armv8crc\n"};
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), kernel), kernels.end()) << kernel;
    // The SHA-256 of /S comes from libcrypto: the line names the library.
    const std::string digestLine = version.out.substr(kernelEnd + 1);
    EXPECT_EQ(digestLine.rfind("sha256: OpenSSL ", 0), 0u) << digestLine;
    EXPECT_NE(digestLine.find("(EVP SHA-256"), std::string::npos) << digestLine;
}

// --version says how the files are read and the workers that gives by
// default: rings, a worker a processor; without them (as a test build's
// TAVLO_NO_RING=1 makes it) the ordinary reads, many workers for a cold
// disk but few at once on cached files.
TEST(HelpAndVersion, VersionSaysHowFilesAreReadAndTheDefaultWorkers) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string ringLine =
        "reads: io_uring rings, " + std::to_string(cores) + " workers by default\n";
    const std::string ordinaryLine = "reads: ordinary opens and closes (no io_uring ring), 64 "
                                     "workers by default, no more than 6 at once on cached "
                                     "files\n";
    for (const char* noRing : {"", "1"}) {
        RunOptions options;
        options.env["TAVLO_NO_RING"] = noRing;
        const RunResult version = RunTavlo({"--version"}, options);
        ASSERT_EQ(version.status, 0);
        const size_t line = version.out.find("reads: ");
        ASSERT_NE(line, std::string::npos) << version.out;
        const std::string said = version.out.substr(line);
        if (*noRing)
            EXPECT_EQ(said, ordinaryLine);
        else
            EXPECT_TRUE(said == ringLine || said == ordinaryLine) << said;
    }
}

struct OtherFormCase {
    std::vector<std::string> args;
    int code;
};

class HelpLikeLines : public ::testing::TestWithParam<OtherFormCase> {};

TEST_P(HelpLikeLines, KeepTheSyntaxErrorScreen) {
    const RunResult r = RunTavlo(GetParam().args, NoInput());
    EXPECT_EQ(r.status, ShellStatusOf(GetParam().code));
    EXPECT_NE(r.out.find(ScreenHead), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, HelpLikeLines,
                         ::testing::Values(OtherFormCase{{"-H"}, 256}, OtherFormCase{{"/?"}, 256},
                                           OtherFormCase{{"--HELP"}, 261},
                                           OtherFormCase{{"--help", "x"}, 261},
                                           OtherFormCase{{"/Q", "--version"}, 261}));

} // namespace
