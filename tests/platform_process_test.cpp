// Process services: the command processor, the exit, priority, waits and
// the terminal test.
#include "platform/errors.h"
#include "platform/process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Sets (or, with nullptr, unsets) environment variables for one test.
class EnvironmentGuard {
  public:
    void Set(const char* name, const char* value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

void WriteScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
    WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The exit status of body run in a child process (the process-wide caches
// and settings of the test itself stay untouched).
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CommandCase {
    const char* command;
    int result;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << '"' << c.command << '"';
}

class CommandResult : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandResult, IsTheExitStatusOr99ForASignal) {
    EnvironmentGuard env;
    env.Set("COMSPEC", nullptr);
    EXPECT_EQ(RunCommandProcessor(GetParam().command), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandResult,
                         ::testing::Values(CommandCase{"true", 0}, CommandCase{"exit 7", 7},
                                           CommandCase{"exit 255", 255},
                                           CommandCase{"false || exit 3", 3},
                                           CommandCase{"kill -TERM $$", 99},
                                           CommandCase{"kill -KILL $$", 99},
                                           CommandCase{"no-such-command-here 2>/dev/null", 127},
                                           CommandCase{"test \"a b\" = 'a b'", 0}));

TEST(CommandProcessor, GetsTheEnvironmentAndTheCommandAsOneArgument) {
    ScratchDir dir;
    EnvironmentGuard env;
    env.Set("COMSPEC", nullptr);
    env.Set("TAVLO_PROBE", "probe value");
    const std::string out = dir / "out";
    EXPECT_EQ(RunCommandProcessor("printf '%s' \"$TAVLO_PROBE\" > '" + out + "'"), 0);
    EXPECT_EQ(ReadFile(out), "probe value");
}

TEST(CommandProcessor, IsTheFileComspecNames) {
    ScratchDir dir;
    const std::string args = dir / "args";
    WriteScript(dir / "processor", "printf '[%s]' \"$@\" > '" + args + "'\nexit 42\n");
    EnvironmentGuard env;
    env.Set("COMSPEC", (dir / "processor").c_str());
    EXPECT_EQ(RunCommandProcessor("echo \"a  b\" ; x"), 42);
    EXPECT_EQ(ReadFile(args), "[-c][echo \"a  b\" ; x]");
}

TEST(CommandProcessor, IsShAlongPathWhenComspecIsNoFile) {
    ScratchDir dir;
    const std::string marker = dir / "marker";
    testing_support::MakeDirs(dir / "bin");
    WriteScript(dir / "bin/sh", "printf '%s' \"$2\" > '" + marker + "'\nexit 9\n");
    for (const std::string& comspec : {std::string(), dir.path(), dir / "missing"}) {
        EnvironmentGuard env;
        env.Set("COMSPEC", comspec.empty() ? nullptr : comspec.c_str());
        env.Set("PATH", (dir / "nothing-here:" + dir.path() + "/bin").c_str());
        unlink(marker.c_str());
        EXPECT_EQ(RunCommandProcessor("the command"), 9) << "COMSPEC=" << comspec;
        EXPECT_EQ(ReadFile(marker), "the command");
    }
}

TEST(CommandProcessor, IsShInTheUsualPlacesWithoutPath) {
    EnvironmentGuard env;
    env.Set("COMSPEC", nullptr);
    env.Set("PATH", nullptr);
    EXPECT_EQ(RunCommandProcessor("exit 5"), 5);
}

TEST(CommandProcessor, MissingOrUnstartableIsMinusOne) {
    ScratchDir dir;
    WriteFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    chmod((dir / "not-executable").c_str(), 0644);
    {
        EnvironmentGuard env;
        env.Set("COMSPEC", dir.path().c_str()); // a directory is no processor
        env.Set("PATH", "");
        EXPECT_EQ(RunCommandProcessor("true"), -1);
    }
    {
        EnvironmentGuard env;
        env.Set("COMSPEC", nullptr);
        env.Set("PATH", (dir / "nothing-here").c_str());
        EXPECT_EQ(RunCommandProcessor("true"), -1);
    }
    {
        EnvironmentGuard env;
        env.Set("COMSPEC", (dir / "not-executable").c_str()); // exists, cannot be run
        EXPECT_EQ(RunCommandProcessor("true"), -1);
    }
}

TEST(CommandProcessor, NeverTakesShFromTheWorkingDirectoryUnasked) {
    ScratchDir dir;
    const std::string marker = dir / "ran";
    WriteScript(dir / "sh", ": > '" + marker + "'\n");
    testing_support::MakeDirs(dir / "empty");
    const int result = InChild([&] {
        if (chdir(dir.path().c_str()) != 0)
            return 100;
        setenv("PATH", (":" + dir / "empty" + "::").c_str(), 1);
        unsetenv("COMSPEC");
        return RunCommandProcessor("true") == -1 ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    // named explicitly, the folder is searched
    const int named = InChild([&] {
        setenv("PATH", dir.path().c_str(), 1);
        unsetenv("COMSPEC");
        return RunCommandProcessor("true");
    });
    EXPECT_EQ(named, 0);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

TEST(CommandProcessor, FlushesBufferedOutputFirst) {
    ScratchDir dir;
    const std::string out = dir / "stdout";
    const int result = InChild([&] {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            return 100;
        close(fd);
        unsetenv("COMSPEC");
        std::printf("before "); // a file: fully buffered
        std::cout << "iostream ";
        const int rc = RunCommandProcessor("printf child");
        std::printf(" after");
        std::fflush(stdout);
        return rc;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(out), "before iostream child after");
}

TEST(DosExit, EndsWithTheStatusForTheCodeAfterFlushing) {
    ScratchDir dir;
    const std::string out = dir / "stdout";
    struct Case {
        int code;
        int status;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{261, 5}, Case{256, 2}, Case{-2, 254}}) {
        const int status = InChild([&]() -> int {
            if (!std::freopen(out.c_str(), "w", stdout))
                return 100;
            std::printf("unflushed %d", c.code);
            DosExit(c.code);
        });
        EXPECT_EQ(status, c.status) << c.code;
        EXPECT_EQ(ReadFile(out), "unflushed " + std::to_string(c.code));
    }
}

TEST(DosSetPriority, LowersTheNiceValueOrLeavesItAlone) {
    const int result = InChild([] {
        setpriority(PRIO_PROCESS, 0, 10);
        const APIRET rc = DosSetPriority();
        const int now = getpriority(PRIO_PROCESS, 0);
        if (rc == NO_ERROR)
            return now == 5 ? 0 : 1;
        return now == 10 ? 0 : 2; // refused: unchanged
    });
    EXPECT_EQ(result, 0);
}

TEST(Waits, LastAtLeastTheirDuration) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    DosSleep(30);
    const auto slept = Clock::now();
    DosSleep(0);
    EXPECT_GE(slept - start, std::chrono::milliseconds(30));
}

// A tone in a child whose standard output is a pseudo-terminal or a file:
// what reached it and how long the tone took.
struct ToneSeen {
    std::string bytes;
    long milliseconds = -1;
};

ToneSeen ToneInChild(bool onTerminal) {
    ScratchDir scratch;
    const std::string seen = scratch / "seen";
    const std::string took = scratch / "took";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    const int result = InChild([&] {
        const int out = onTerminal ? open(slaveName.c_str(), O_RDWR | O_NOCTTY)
                                   : open(seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
            return 100;
        const auto start = std::chrono::steady_clock::now();
        DosBeep(2000, 100);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        WriteFile(took, std::to_string(ms));
        return 0;
    });
    EXPECT_EQ(result, 0);
    ToneSeen tone;
    if (onTerminal) {
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[64];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            tone.bytes.assign(buffer, static_cast<size_t>(n));
    } else {
        tone.bytes = ReadFile(seen);
    }
    close(master);
    tone.milliseconds = std::stol(ReadFile(took));
    return tone;
}

TEST(Tones, AreTheTerminalsBellForTheirDuration) {
    const ToneSeen tone = ToneInChild(true);
    EXPECT_EQ(tone.bytes, "\a");
    EXPECT_GE(tone.milliseconds, 100);
}

TEST(Tones, OffATerminalWriteNothingAndDoNotWait) {
    const ToneSeen tone = ToneInChild(false);
    EXPECT_EQ(tone.bytes, "");
    EXPECT_LT(tone.milliseconds, 50);
}

// Standard output of a child on a terminal of its own (a pseudo-terminal),
// with the given locale variables; 1 for a UTF-8 terminal, 0 otherwise.
int Utf8TerminalInChild(bool onTerminal, const std::map<std::string, std::string>& locale) {
    return InChild([&] {
        if (onTerminal) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                return 100;
            const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
            if (slave < 0 || dup2(slave, STDOUT_FILENO) < 0)
                return 101;
        } else {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
                return 102;
        }
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
            unsetenv(name);
        for (const auto& [name, value] : locale)
            setenv(name.c_str(), value.c_str(), 1);
        const bool first = StdoutIsUtf8Terminal();
        setenv("LC_ALL", first ? "C" : "C.UTF-8", 1); // the answer is kept
        return first == StdoutIsUtf8Terminal() ? (first ? 1 : 0) : 103;
    });
}

struct TerminalCase {
    bool onTerminal;
    std::map<std::string, std::string> locale;
    int expected;
};

class Utf8Terminal : public ::testing::TestWithParam<TerminalCase> {};

void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << (c.onTerminal ? "terminal" : "file");
    for (const auto& [name, value] : c.locale)
        *os << " " << name << "=" << value;
}

TEST_P(Utf8Terminal, NeedsATerminalAndAUtf8Locale) {
    EXPECT_EQ(Utf8TerminalInChild(GetParam().onTerminal, GetParam().locale), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Terminal,
    ::testing::Values(TerminalCase{true, {{"LANG", "en_US.UTF-8"}}, 1},
                      TerminalCase{true, {{"LANG", "de_DE.utf8"}}, 1},
                      TerminalCase{true, {{"LC_CTYPE", "C.Utf-8"}, {"LANG", "C"}}, 1},
                      TerminalCase{true, {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, 0},
                      TerminalCase{true, {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, 1},
                      TerminalCase{true, {{"LANG", "en_US.ISO-8859-1"}}, 0},
                      TerminalCase{true, {}, 0},
                      TerminalCase{false, {{"LANG", "en_US.UTF-8"}}, 0}));

} // namespace
