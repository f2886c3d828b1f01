// Helpers for tests that act on a run while it is under way: a tavlo
// started in the background (its output read when it ends), a private small
// file system, and a tree removed however deep it goes.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

// A tavlo run started and not yet waited for. Standard input is /dev/null.
struct StartedRun {
    int pid = -1;
    int outFd = -1; // read end of its standard output
    int errFd = -1; // read end of its standard error
};

// Starts the built binary with args in workingDirectory. With pipeSize > 0
// its standard output is a pipe of that size, so it blocks once that much
// output waits unread. With onTerminal it is a pseudo-terminal in raw mode
// instead, where the status line, the tones and the pauses happen.
StartedRun StartTavlo(const std::vector<std::string>& args, const std::string& workingDirectory,
                      int pipeSize = 0, bool onTerminal = false);

// Bytes waiting unread in the run's standard output pipe.
int PendingOutput(const StartedRun& run);

// Reads its output to the end and waits for it.
RunResult FinishTavlo(StartedRun& run);

// Opens fifo for writing once a reader has it open (tried until
// timeoutSeconds pass); -1 if none came.
int OpenFifoWhenRead(const std::string& fifo, int timeoutSeconds = 20);

// Puts this test process (and the runs it starts) in a mount namespace of
// its own and mounts a tmpfs of sizeBytes on directory. Empty when done,
// else why it could not be had (the test is then skipped).
std::string MountPrivateTmpfs(const std::string& directory, long sizeBytes);

// Removes path and everything below it, relative to open directories, so
// a tree deeper than any path can name goes too.
void RemoveTree(const std::string& path);

} // namespace testing_support
