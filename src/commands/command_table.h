// The command table: each command word with its entry point and the flags
// it takes. The entry point reads it (ReadCommandLine) and runs the entry
// of the word given. Part of commands: may include every room below it.
#pragma once

#include "frame/command_line.h"

// CREATE, COMPARE and UPDATE, any case; the entry without a name ends it.
extern const CommandEntry COMMANDS[];
