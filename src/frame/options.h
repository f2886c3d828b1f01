// The process-wide settings made by the command-line flags, and the ways a
// run ends.
#pragma once

#include <optional>
#include <string>

struct ProgramOptions {
    bool UpPriority = true;                     // /P turns it off
    bool RefuseOverwrite = true;                // /O turns it off
    char Delimiter = '\t';                      // /D and one character
    bool CompareTimes = false;                  // /T
    bool IgnoreDeleted = false;                 // /-
    bool ExpectOneMatch = false;                // /1
    bool Quiet = false;                         // /Q
    std::optional<std::string> DiffCmdTemplate; // /C and the rest of its argument; may be empty
};

// Written only by the flag loop; read everywhere afterwards.
extern ProgramOptions Options;

// The result rule of the design: a non-zero result replaces the one so far,
// so the last non-zero result wins.
inline void KeepLastError(int& result, int rc) {
    if (rc != 0)
        result = rc;
}

// Shows the syntax-error screen with the formatted message and the complete
// help text on standard output, pausing after each of the first three pages,
// and ends the process with code. The format is the program's own constant.
[[noreturn]] void SyntaxError(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes one message on standard error and ends the process with code at
// once (the loader's fatal conditions).
[[noreturn]] void FatalError(int code, const std::string& message);

// Writes the pause line, flushes, and reads standard input up to a newline
// or the end of input.
void PressEnterToContinue();

// The version text shown on the banner and written as TavloPgmVersion.
inline constexpr const char* TAVLO_VERSION = "99.028";
