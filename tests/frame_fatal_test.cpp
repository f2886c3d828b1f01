// The loader's way out: one message on standard error, then the process
// ends with the code as the shell sees it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "frame/endings.h"
#include "frame/exit_codes.h"

namespace {

struct FatalCase {
    int code;
    int status; // what the parent sees
    std::string message;
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.code;
}

class FatalErrorTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalErrorTest, WritesTheMessageAndEndsWithTheCode) {
    const FatalCase& c = GetParam();
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(errPipe[0]);
        dup2(errPipe[1], STDERR_FILENO);
        FatalError(c.code, c.message);
    }
    close(errPipe[1]);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<size_t>(n));
    close(errPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    // the message is text, never a format: a "%s" in it stays as it is
    EXPECT_EQ(err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalErrorTest,
    ::testing::Values(
        FatalCase{RC_MALLOC_FAILED, 52, "\nmalloc() #3 failed, can't alloc 64 bytes\a\a\n"},
        FatalCase{RC_CORRUPT_BASE36, 87,
                  "\nCrc file line #7 seems to be corrupt (found invalid base 36 number of "
                  "\"%s%n\")\a\a\n"},
        FatalCase{RC_CANT_OPEN_CRC_LIST, 5,
                  "Can't open CRC list file \"X.CRC\" (No such file or directory)\n"},
        FatalCase{256, 2, "a code of 256 must not read as success\n"}));

} // namespace
