// tavlo /X: the listing of the two fixed test files D:\TMP\TEST.EA and
// D:\TMP\TEST.CMD, which live in /tmp. Every case runs in a mount namespace
// of its own with a fresh tmpfs on /tmp, so cases neither see nor leave files
// in the machine's /tmp and can run side by side. The binary run there is a
// copy outside /tmp, so a checkout (and its build) under /tmp is not hidden by
// the private /tmp.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunTavlo;
using testing_support::WriteFile;

namespace {

// How a run in the private /tmp went.
struct PrivateRun {
    std::string skipped; // why the namespace could not be had; empty when it ran
    std::string failed;  // why the setup failed; empty when it worked
    RunResult result;
};

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string Field(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// Reads back one Field from data at pos.
std::string TakeField(const std::string& data, size_t& pos) {
    size_t colon = data.find(':', pos);
    if (colon == std::string::npos)
        throw std::runtime_error("truncated report from the namespace child");
    size_t length = std::stoul(data.substr(pos, colon - pos));
    std::string text = data.substr(colon + 1, length);
    pos = colon + 1 + length;
    return text;
}

[[noreturn]] void Report(int fd, char kind, const std::string& text) {
    WriteAll(fd, std::string(1, kind) + text);
    _exit(0);
}

// Runs tavlo with args in a child that has its own mount namespace and an
// empty tmpfs on /tmp, after setup has made the files there. With
// asNobody the run (not the setup) is as user and group 65534.
PrivateRun RunWithPrivateTmp(const std::function<void()>& setup,
                             const std::vector<std::string>& args, bool asNobody = false) {
    // Made before the child hides the real /tmp, which may hold the build.
    const std::string executable = testing_support::TavloPathForAnyUser();
    int reportPipe[2];
    if (pipe(reportPipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(reportPipe[0]);
        int fd = reportPipe[1];
        if (unshare(CLONE_NEWNS) != 0)
            Report(fd, 'S', std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno));
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            Report(fd, 'S', std::string("making / private: ") + std::strerror(errno));
        if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=4m") != 0)
            Report(fd, 'S', std::string("tmpfs on /tmp: ") + std::strerror(errno));
        try {
            setup();
            RunOptions options;
            options.stdinFromDevNull = true;
            options.asNobody = asNobody;
            options.executable = executable;
            RunResult r = RunTavlo(args, options);
            Report(fd, 'R',
                   Field(std::to_string(r.status)) + Field(std::to_string(r.signal)) +
                       Field(r.out) + Field(r.err));
        } catch (const std::exception& e) {
            Report(fd, 'F', e.what());
        }
        Report(fd, 'F', "setup threw");
    }
    close(reportPipe[1]);
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(reportPipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(reportPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    PrivateRun run;
    if (data.empty()) {
        run.failed = "the namespace child reported nothing";
        return run;
    }
    std::string rest = data.substr(1);
    if (data[0] == 'S') {
        run.skipped = rest;
    } else if (data[0] == 'F') {
        run.failed = rest;
    } else {
        size_t pos = 0;
        run.result.status = std::stoi(TakeField(rest, pos));
        run.result.signal = std::stoi(TakeField(rest, pos));
        run.result.out = TakeField(rest, pos);
        run.result.err = TakeField(rest, pos);
    }
    return run;
}

#define RUN_WITH_PRIVATE_TMP(run, ...)                                                             \
    PrivateRun run = RunWithPrivateTmp(__VA_ARGS__);                                               \
    if (!run.skipped.empty())                                                                      \
        GTEST_SKIP() << "no private /tmp for this case (needs root and mount namespaces): "        \
                     << run.skipped;                                                               \
    ASSERT_EQ(run.failed, "")

void SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        throw std::runtime_error("setxattr " + name + " on " + path + ": " + std::strerror(errno));
}

void NoFiles() {}

// TEST.EA with two attributes around an empty one (names whose creation
// order is also their byte order, so the listing order does not depend on
// how tmpfs orders its list); TEST.CMD without attributes.
void TestEaWithAttributes() {
    WriteFile("/tmp/TEST.EA", "data");
    SetAttribute("/tmp/TEST.EA", "user.author", "Tavlo");
    SetAttribute("/tmp/TEST.EA", "user.empty", "");
    SetAttribute("/tmp/TEST.EA", "user.zcomment", "checked");
    WriteFile("/tmp/TEST.CMD", "@echo off\r\n");
}

const char* const NEITHER_FILE = "\n path: D:\\TMP\\TEST.EA  ndx: 1 Error 2 (0x2)\n"
                                 "\n path: D:\\TMP\\TEST.CMD  ndx: 1 Error 2 (0x2)\n";

const char* const TEST_EA_LISTING = "D:\\TMP\\TEST.EA + user.author    crc:42f0     XYZ\r\n\n"
                                    "D:\\TMP\\TEST.EA + user.zcomment    crc:ba83     XYZ\r\n\n";

TEST(XattrListing, WithNeitherFileBothErrorLinesAndExitZero) {
    RUN_WITH_PRIVATE_TMP(run, NoFiles, {"/X"});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, NEITHER_FILE);
    EXPECT_EQ(run.result.err, "");
}

// Whatever follows /X in its argument or after it, and the valid flags
// before it, the listing is the same and the run ends with 0.
struct CommandLine {
    const char* id;
    std::vector<std::string> args;
};

void PrintTo(const CommandLine& c, std::ostream* out) {
    for (const std::string& arg : c.args)
        *out << '[' << arg << ']';
}

class XattrCommandLines : public ::testing::TestWithParam<CommandLine> {};

TEST_P(XattrCommandLines, ListTheAttributesAndExitZero) {
    RUN_WITH_PRIVATE_TMP(run, TestEaWithAttributes, GetParam().args);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, TEST_EA_LISTING);
    EXPECT_EQ(run.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, XattrCommandLines,
    ::testing::Values(CommandLine{"OnlyX", {"/X"}}, CommandLine{"DashLowerCase", {"-x"}},
                      CommandLine{"TextAfterX", {"/Xanything at all"}},
                      CommandLine{"UnknownLetterAfterX", {"/XZ"}},
                      CommandLine{"CommandAfterX", {"/X", "CREATE", "+db", "+\\TMP\\*"}},
                      CommandLine{"BadFlagAfterX", {"/X", "/Z", "COMPARE"}},
                      CommandLine{"FlagsBeforeX", {"/Q", "/P", "/D;", "/X", "extra"}}),
    [](const ::testing::TestParamInfo<CommandLine>& p) { return std::string(p.param.id); });

TEST(XattrListing, ABadFlagBeforeXEndsWithItsSyntaxError) {
    RUN_WITH_PRIVATE_TMP(run, TestEaWithAttributes, {"/Z", "/X"});
    EXPECT_EQ(run.result.status, 2); // 256 as the shell sees it
    EXPECT_NE(run.result.out.find("Unknown flag of \"/Z\"."), std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.find("TEST.EA"), std::string::npos) << run.result.out;
}

TEST(XattrListing, LinksAreFollowedAndNamesResolvedWhateverTheirCaseOnDisk) {
    // TEST.EA is a symbolic link: its target's attributes are listed.
    auto setup = [] {
        WriteFile("/tmp/target", "");
        SetAttribute("/tmp/target", "user.linked", "first");
        if (symlink("/tmp/target", "/tmp/TEST.EA") != 0)
            throw std::runtime_error("symlink failed");
        WriteFile("/tmp/test.cmd", "exit\r\n");
        SetAttribute("/tmp/test.cmd", "user.script", "second value");
    };
    RUN_WITH_PRIVATE_TMP(run, setup, {"/X"});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "D:\\TMP\\TEST.EA + user.linked    crc:ee57     XYZ\r\n\n"
                              "D:\\TMP\\TEST.CMD + user.script    crc:2e77     XYZ\r\n\n");
}

TEST(XattrListing, UnreadableAttributesGiveTheErrorLineAndTheNextFileIsListed) {
    // Run as an ordinary user: TEST.EA is root's and private, so its
    // attribute cannot be read; TEST.CMD can be.
    auto setup = [] {
        WriteFile("/tmp/TEST.EA", "secret");
        SetAttribute("/tmp/TEST.EA", "user.hidden", "nope");
        if (chmod("/tmp/TEST.EA", 0600) != 0)
            throw std::runtime_error("chmod failed");
        WriteFile("/tmp/TEST.CMD", "exit\r\n");
        SetAttribute("/tmp/TEST.CMD", "user.script", "second value");
        if (chmod("/tmp/TEST.CMD", 0644) != 0)
            throw std::runtime_error("chmod failed");
    };
    RUN_WITH_PRIVATE_TMP(run, setup, {"/X"}, true);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "\n path: D:\\TMP\\TEST.EA  ndx: 1 Error 5 (0x5)\n"
                              "D:\\TMP\\TEST.CMD + user.script    crc:2e77     XYZ\r\n\n");
}

} // namespace
