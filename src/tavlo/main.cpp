// The entry point: read the command line, run the command's entry from the
// command table, end with its result as the exit code. The top of the
// program: may include every room.
#include <new>
#include <string>
#include <vector>

#include <cstdio>

#include "commands/command_table.h"
#include "console/console.h"
#include "crc/crc.h"
#include "crc/digest.h"
#include "eadiag/eadiag.h"
#include "frame/command_line.h"
#include "frame/endings.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/ring_reads.h"

namespace {

// The command's run. An allocation that fails anywhere in it unwinds to
// here and ends the run for want of memory (the message, the /J summary,
// the database output undone), never through std::terminate.
int RunCommand(const CommandLine& line) {
    try {
        return line.Command->Run(line.Options, line.DatabaseName, line.Parameters);
    } catch (const std::bad_alloc&) {
        EndOutOfMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    InstallOutOfMemoryEnding();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine line = ReadCommandLine(args, COMMANDS);
    if (line.Options.UpPriority && !line.ListAttributes)
        RaisePriority();
    InstallInterruptHandler();
    int result = 0;
    if (line.ShowHelp) {
        WriteUsage(COMMANDS);
    } else if (line.ShowVersion) {
        std::printf("tavlo %s\ncrc: %s\nsha256: %s\n", TAVLO_VERSION, ChosenCrcKernel().Name,
                    Sha256Implementation().c_str());
        // How files are read, and so how many workers a run has by default.
        if (RingReadsAvailable())
            std::printf("reads: io_uring rings, %u workers by default\n", DefaultThreadCount());
        else
            std::printf("reads: ordinary opens and closes (no io_uring ring), %u workers by "
                        "default, no more than %u at once on cached files\n",
                        DefaultThreadCount(), ORDINARY_READERS_MOST);
    } else if (line.ListAttributes) {
        ListExtendedAttributesOfTestFiles();
    } else {
        // What the run does, as a run that ran out of memory names it.
        SetOutOfMemoryWhat(std::string(line.Command->Doing) + " \"" +
                           NameForConsole(line.DatabaseName) + "\"");
        result = RunCommand(line);
    }
    DosExit(result);
}
