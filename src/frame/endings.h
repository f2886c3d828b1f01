// The program frame's endings: the result rule and the few ways a run ends.
// Nothing else ends the process. May include platform only.
#pragma once

#include <functional>
#include <string>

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

// What a run that has begun a record of itself (the JSON report) does when
// SyntaxError or FatalError end it, with the code the process ends with: the
// command that began the record sets it and clears it (an empty function)
// when it ends the record itself. Called at most once, on the thread that
// ends the run, never from a signal handler.
void SetEndingHook(std::function<void(int code)> hook);

// Writes the banner and the complete help text on standard output, without
// the syntax-error message and without pausing.
void WriteHelp();

// Writes the pause line, flushes, and reads standard input up to a newline
// or the end of input.
void PressEnterToContinue();
