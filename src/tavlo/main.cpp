// The entry point: read the command line, run the command, end with its
// result as the exit code. The top of the program: may include every room.
#include <string>
#include <vector>

#include <cstdio>

#include "commands/compare.h"
#include "commands/create.h"
#include "commands/update.h"
#include "console/console.h"
#include "crc/crc.h"
#include "crc/digest.h"
#include "eadiag/eadiag.h"
#include "frame/command_line.h"
#include "frame/endings.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace {

// What the run does, as a run that ran out of memory names it.
std::string WhatTheRunDoes(const CommandLine& line) {
    const char* doing = line.Command == CMD_CREATE   ? "creating"
                        : line.Command == CMD_UPDATE ? "updating"
                                                     : "comparing";
    return std::string(doing) + " \"" + NameForConsole(line.DatabaseName) + "\"";
}

} // namespace

int main(int argc, char** argv) {
    InstallOutOfMemoryEnding();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine line = ReadCommandLine(args);
    if (line.Options.UpPriority && !line.ListAttributes)
        RaisePriority();
    int result = 0;
    InstallInterruptHandler();
    if (!line.ShowHelp && !line.ShowVersion && !line.ListAttributes)
        SetOutOfMemoryWhat(WhatTheRunDoes(line));
    if (line.ShowHelp)
        WriteHelp();
    else if (line.ShowVersion)
        std::printf("tavlo %s\ncrc: %s\nsha256: %s\n", TAVLO_VERSION, ChosenCrcKernel().Name,
                    Sha256Implementation().c_str());
    else if (line.ListAttributes)
        ListExtendedAttributesOfTestFiles();
    else if (line.Command == CMD_CREATE)
        result = CreateCrcList(line.Options, line.DatabaseName, line.Parameters);
    else if (line.Command == CMD_UPDATE)
        result = UpdateCommand(line.Options, line.DatabaseName, line.Parameters);
    else
        result = CompareCommand(line.Options, line.DatabaseName, line.Parameters);
    DosExit(result);
}
