// Console feedback: path shortening, the short error text, and the status
// line as the bytes it leaves on standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "support/test_support.h"

namespace {

const std::string Marks = "\xFA\xFA";

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// ---------------------------------------------------------------------------
// ShortenPath

struct ShortenCase {
    std::string path;
    int width;
    std::string output;
    bool refused; // the "Too Short" message comes back
};

void PrintTo(const ShortenCase& c, std::ostream* os) {
    *os << c.width << " " << ::testing::PrintToString(c.path);
}

class ShortenPathTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenPathTest, KeepsTheHeadAndTheWholeNamesOfTheTail) {
    const ShortenCase& c = GetParam();
    std::string output = "stale";
    const char* message = ShortenPath(output, c.path, c.width);
    EXPECT_EQ(output, c.output);
    if (c.refused)
        EXPECT_STREQ(message, "Too Short, should be at least 20 bytes");
    else
        EXPECT_EQ(message, nullptr);
    if (static_cast<int>(c.path.size()) > c.width && !c.refused) {
        EXPECT_LE(static_cast<int>(output.size()), c.width);
    }
}

const std::string LongDirPath = "C:\\OS2\\APPS\\VERYLONGDIRECTORYNAME\\SUBDIRECTORY\\FILE.TXT";
const std::string CutAtBackslash = "C:\\DIR\\ABCDEFGHIJ\\KLMNOPQRST.TXT";

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenPathTest,
    ::testing::Values(
        // s falls inside a name: the tail starts at the next backslash
        ShortenCase{LongDirPath, 30, "C:\\" + Marks + "\\SUBDIRECTORY\\FILE.TXT", false},
        ShortenCase{LongDirPath, 20, "C:\\" + Marks + "\\FILE.TXT", false},
        // s is a backslash: the result is exactly width characters
        ShortenCase{CutAtBackslash, 20, "C:\\" + Marks + "\\KLMNOPQRST.TXT", false},
        // no backslash after s: only the head and the marks
        ShortenCase{"C:\\" + Repeat('N', 40), 20, "C:\\" + Marks, false},
        // fits: unchanged, whatever the width
        ShortenCase{LongDirPath, 55, LongDirPath, false},
        ShortenCase{Repeat('P', 19), 19, Repeat('P', 19), false},
        ShortenCase{"short", 5, "short", false}, ShortenCase{"", 0, "", false},
        // the width is checked only when shortening is needed
        ShortenCase{Repeat('P', 25), 19, "", true}, ShortenCase{Repeat('P', 25), -1, "", true},
        ShortenCase{"x", -5, "", true},
        // the width the file status uses
        ShortenCase{"C:\\" + Repeat('D', 69) + "\\F.TXT", 78, "C:\\" + Repeat('D', 69) + "\\F.TXT",
                    false},
        ShortenCase{"C:\\" + Repeat('D', 71) + "\\NAME.TXT", 78, "C:\\" + Marks + "\\NAME.TXT",
                    false}));

// ---------------------------------------------------------------------------
// ErrorText and ShortErrorText

struct ErrorTextCase {
    std::string library;
    std::string shown;
};

void PrintTo(const ErrorTextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.library);
}

class ShortErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ShortErrorTextTest, CutsAtTheFirstNewlineAndToFiftyNineCharacters) {
    EXPECT_EQ(ShortErrorText(GetParam().library.c_str()), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortErrorTextTest,
    ::testing::Values(ErrorTextCase{"No such file or directory", "No such file or directory"},
                      ErrorTextCase{"Ends in a newline\n", "Ends in a newline"},
                      ErrorTextCase{"First line\nsecond line", "First line"},
                      ErrorTextCase{"\nnothing on the first line", ""}, ErrorTextCase{"", ""},
                      ErrorTextCase{Repeat('e', 59), Repeat('e', 59)},
                      ErrorTextCase{Repeat('e', 60), Repeat('e', 59)},
                      ErrorTextCase{Repeat('e', 200), Repeat('e', 59)},
                      // a newline beyond the 59th character no longer matters
                      ErrorTextCase{Repeat('e', 70) + "\nx", Repeat('e', 59)},
                      ErrorTextCase{Repeat('e', 58) + "\nx", Repeat('e', 58)}));

TEST(ErrorTextTest, IsTheLibraryTextForTheErrnoGiven) {
    for (int e : {ENOENT, EACCES, EISDIR, EIO, 12345})
        EXPECT_EQ(ErrorText(e), std::string(std::strerror(e)).substr(0, 59));
}

// ---------------------------------------------------------------------------
// The status line as bytes on standard output

// Points standard output at a scratch file for the life of the object.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        path_ = scratch_ / "stdout";
        const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        saved_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    // What has reached the file so far; nothing is flushed first, so text
    // still in the stream's buffer does not show.
    std::string Written() const { return testing_support::ReadFile(path_); }

  private:
    testing_support::ScratchDir scratch_;
    std::string path_;
    int saved_ = -1;
};

std::string Erase(size_t n) {
    return Repeat('\b', n) + Repeat(' ', n) + Repeat('\b', n);
}

class StatusLineTest : public ::testing::Test {
  protected:
    StatusLine status;
};

TEST_F(StatusLineTest, EraseWritesBackspacesBlanksBackspacesAndResetsTheCount) {
    StdoutCapture capture;
    int length = 3;
    EraseStatus(length);
    EXPECT_EQ(length, 0);
    int none = 0;
    EraseStatus(none);
    EXPECT_EQ(none, 0);
    std::fflush(stdout);
    EXPECT_EQ(capture.Written(), "\b\b\b   \b\b\b");
}

TEST_F(StatusLineTest, ShowStatusWritesAtMostSeventyNineAndErasesThatMany) {
    StdoutCapture capture;
    const std::string text = Repeat('s', 100);
    ShowStatus(status, text.c_str());
    // shown at once, without the caller flushing
    EXPECT_EQ(capture.Written(), Repeat('s', 79));
    ShowStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), Repeat('s', 79) + Erase(79));
    // erasing again writes nothing
    ShowStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), Repeat('s', 79) + Erase(79));
}

TEST_F(StatusLineTest, ShowingAgainReplacesTheCountWithoutErasing) {
    StdoutCapture capture;
    ShowStatus(status, "Loading");
    ShowStatus(status, "Sort");
    ShowStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), "LoadingSort" + Erase(4));
}

TEST_F(StatusLineTest, FileStatusShowsTheMarkerAndTheShortenedPath) {
    StdoutCapture capture;
    const std::string whole = "C:\\" + Repeat('D', 70) + "\\F.TXT"; // 79 characters
    const std::string fits = whole.substr(0, 78);
    ShowFileStatus(status, fits.c_str());
    EXPECT_EQ(capture.Written(), "\x10" + fits);
    ShowFileStatus(status, nullptr);
    std::string expected = "\x10" + fits + Erase(79);
    EXPECT_EQ(capture.Written(), expected);

    ShowFileStatus(status, whole.c_str());
    expected += "\x10"
                "C:\\" +
                Marks + "\\F.TXT";
    EXPECT_EQ(capture.Written(), expected);
    ShowFileStatus(status, nullptr);
    expected += Erase(1 + 3 + 2 + 6);
    EXPECT_EQ(capture.Written(), expected);
}

// A run's file status: the first drawn at once, the next only when the
// last drawing is a tenth of a second old, in place of what was shown.
TEST_F(StatusLineTest, FileStatusWhenDueReplacesTheLineAtMostTenTimesASecond) {
    StdoutCapture capture;
    ShowFileWhenDue(status, "C:\\A");
    std::string expected = "\x10"
                           "C:\\A";
    EXPECT_EQ(capture.Written(), expected);
    ShowFileWhenDue(status, "C:\\B");
    std::fflush(stdout);
    EXPECT_EQ(capture.Written(), expected) << "not due: the line stays";
    status.LastDrawNs -= STATUS_REDRAW_NS;
    ShowFileWhenDue(status, "C:\\CC");
    expected += Erase(5) + "\x10"
                           "C:\\CC";
    EXPECT_EQ(capture.Written(), expected);
    ShowFileStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), expected + Erase(6));
}

// Once files are done the file status shows how many and their bytes, and
// the path is shortened to what is left of the line.
TEST_F(StatusLineTest, FileStatusShowsTheProgressAndFitsThePathAfterIt) {
    StdoutCapture capture;
    CountFileDone(status, 1000);
    CountFileDone(status, 600);
    const std::string progress = "2 files, 1.6 KiB: ";
    EXPECT_EQ(ProgressText(status), progress);
    const std::string path = "C:\\" + Repeat('D', 50) + "\\" + Repeat('E', 10) + "\\F.TXT";
    ShowFileStatus(status, path.c_str());
    std::string shortened;
    ShortenPath(shortened, path, 78 - static_cast<int>(progress.size()));
    EXPECT_EQ(capture.Written(), "\x10" + progress + shortened);
    EXPECT_EQ(shortened, "C:\\" + Marks + "\\" + Repeat('E', 10) + "\\F.TXT");
    EXPECT_LE(status.FileLength, 79);
    ShowFileStatus(status, nullptr);
    EXPECT_EQ(capture.Written(),
              "\x10" + progress + shortened + Erase(1 + progress.size() + shortened.size()));
}

// On a terminal narrower than 80 columns the status keeps to its line less
// one column: a line that wraps cannot be erased in place. The name comes
// before the progress when both do not fit.
TEST_F(StatusLineTest, ANarrowTerminalKeepsTheStatusOnItsLine) {
    StdoutCapture capture;
    status.Width = 39; // a terminal of 40 columns
    ShowStatus(status, Repeat('s', 60).c_str());
    EXPECT_EQ(capture.Written(), Repeat('s', 39));
    ShowStatus(status, nullptr);
    std::string expected = Repeat('s', 39) + Erase(39);
    status.FilesDone = 1234; // "1,234 files, 1.0 MiB: " leaves the name too little
    status.BytesDone = 1u << 20;
    const std::string path = "C:\\" + Repeat('D', 20) + "\\" + Repeat('E', 10) + "\\F.TXT";
    ShowFileStatus(status, path.c_str());
    std::string shortened;
    ShortenPath(shortened, path, 38);
    expected += "\x10" + shortened;
    EXPECT_EQ(capture.Written(), expected);
    EXPECT_LE(status.FileLength, 39);
    status.Width = 70; // room for both again
    ShowFileStatus(status, path.c_str());
    EXPECT_EQ(capture.Written(), expected + "\x10" + ProgressText(status) + path);
}

struct ProgressCase {
    unsigned long long files, bytes;
    std::string text;
};

class ProgressTextTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTextTest, CountsFilesWithCommasAndBytesInBinaryUnits) {
    StatusLine status;
    status.FilesDone = GetParam().files;
    status.BytesDone = GetParam().bytes;
    EXPECT_EQ(ProgressText(status), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTextTest,
    ::testing::Values(ProgressCase{0, 0, ""}, ProgressCase{1, 0, "1 file, 0 B: "},
                      ProgressCase{2, 1023, "2 files, 1023 B: "},
                      ProgressCase{1234, 1024, "1,234 files, 1.0 KiB: "},
                      ProgressCase{5, 15ull << 20, "5 files, 15 MiB: "},
                      ProgressCase{66517, 3ull << 40, "66,517 files, 3.0 TiB: "}));

// With the totals known (a database's files) both counts show against them,
// the bytes in the unit of their total.
TEST(ProgressWithTotals, ShowsHowFarAgainstTheTotalsKnown) {
    StatusLine status;
    status.FilesTotal = 100000;
    status.BytesTotal = 14ull << 30;
    status.FilesDone = 12345;
    status.BytesDone = 1288490189; // 1.2 GiB
    EXPECT_EQ(ProgressText(status), "12,345 of 100,000 files, 1.2 of 14 GiB: ");
    status.FilesDone = 1;
    status.BytesDone = 100;
    EXPECT_EQ(ProgressText(status), "1 of 100,000 files, 0.0 of 14 GiB: ");
    status.FilesTotal = 3;
    status.BytesTotal = 900;
    EXPECT_EQ(ProgressText(status), "1 of 3 files, 100 of 900 B: ");
}

TEST_F(StatusLineTest, TheTwoCountsAreIndependent) {
    StdoutCapture capture;
    ShowStatus(status, "abc");
    ShowFileStatus(status, "C:\\X");
    ShowStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), "abc\x10"
                                 "C:\\X" +
                                     Erase(3));
    ShowFileStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), "abc\x10"
                                 "C:\\X" +
                                     Erase(3) + Erase(5));
}

TEST_F(StatusLineTest, QuietModeWritesAndCountsNothing) {
    StdoutCapture capture;
    status.Quiet = true;
    ShowStatus(status, "status");
    ShowFileStatus(status, "C:\\FILE");
    ShowStatus(status, nullptr);
    ShowFileStatus(status, nullptr);
    BeepDone(status.Quiet);
    std::fflush(stdout);
    EXPECT_EQ(capture.Written(), "");
    // nothing was counted while quiet, so nothing is erased afterwards
    status.Quiet = false;
    ShowStatus(status, nullptr);
    ShowFileStatus(status, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(capture.Written(), "");
}

TEST_F(StatusLineTest, QuietModeFlushesNothing) {
    StdoutCapture capture;
    std::fputs("pending", stdout); // the file is fully buffered
    status.Quiet = true;
    ShowStatus(status, "status");
    ShowFileStatus(status, nullptr);
    EXPECT_EQ(capture.Written(), "");
    status.Quiet = false;
    ShowStatus(status, nullptr); // nothing to erase, but it flushes
    EXPECT_EQ(capture.Written(), "pending");
    std::fputs(" more", stdout);
    ShowFileStatus(status, nullptr); // the same for the file status
    EXPECT_EQ(capture.Written(), "pending more");
}

TEST(ForConsoleTest, KeepsTheBytesWhenStandardOutputIsNoTerminal) {
    const std::string text = "\x10"
                             "C:\\" +
                             Marks + "\\A.TXT";
    EXPECT_EQ(ForConsole(text), text);
}

// On a UTF-8 terminal the marker and marks become the characters they stand
// for, and the erase still counts characters on the screen. The terminal
// check is made once per process, so a fresh copy of this program writes the
// status with its standard output on a pseudo terminal (see Utf8Child).
TEST(ForConsoleTest, UsesUnicodeCharactersOnAUtf8Terminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0)
            _exit(3);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        close(master);
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("LANG", "C.UTF-8", 1);
        setenv("TAVLO_TEST_UTF8_CHILD", "1", 1);
        execl("/proc/self/exe", "console_feedback_test", static_cast<char*>(nullptr));
        _exit(4);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        // ends with EIO once the child has closed the terminal
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string shown = "\xE2\x96\xBA"
                              "C:\\"
                              "\xC2\xB7\xC2\xB7"
                              "\\NAME.TXT";
    EXPECT_EQ(seen, shown + Erase(1 + 3 + 2 + 9));
}

// The child side of the test above, run before any test when the variable
// is set: one file status shown and erased, then the process ends.
struct Utf8Child {
    Utf8Child() {
        if (std::getenv("TAVLO_TEST_UTF8_CHILD") == nullptr)
            return;
        const std::string path = "C:\\" + Repeat('D', 71) + "\\NAME.TXT";
        StatusLine status;
        ShowFileStatus(status, path.c_str());
        ShowFileStatus(status, nullptr);
        std::fflush(stdout);
        _exit(0);
    }
} utf8Child;

} // namespace
