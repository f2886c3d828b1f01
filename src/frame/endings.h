// The program frame's endings: the result rule and the few ways a run ends.
// Nothing else ends the process. May include platform only.
#pragma once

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
// Like FatalError, it ends a /J report that was begun with its summary
// record (the ending record the report made ready), with code.
[[noreturn]] void SyntaxError(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes one message on standard error and ends the process with code at
// once (the loader's fatal conditions).
[[noreturn]] void FatalError(int code, const std::string& message);

// Writes the pause line, flushes, and reads standard input up to a newline
// or the end of input.
void PressEnterToContinue();
