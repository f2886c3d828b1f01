// The command-line parser, arguments in (split at NUL bytes): it returns a
// command line that can run or ends with the syntax-error screen. Here the
// screen is replaced by an exception, so one process can take many inputs.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/command_line.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "fuzz_support.h"

namespace {
struct SyntaxErrorShown {
    int Code;
};

// Two commands without entry points, one taking every flag and one none
// beyond those all take: the parser alone is under test here.
const CommandEntry COMMAND_WORDS[] = {
    {"CREATE", nullptr, "CEJMOST-1", RC_FLAG_INVALID_CREATE, "here", "creating"},
    {"COMPARE", nullptr, "", RC_FLAG_INVALID_COMPARE, "here", "comparing"},
    {nullptr, nullptr, "", 0, "", ""},
};
} // namespace

// Takes the place of the frame's screen in this executable only.
void SyntaxError(int code, const char*, ...) {
    throw SyntaxErrorShown{code};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    // "/P" first keeps the fuzzer's own priority as it is.
    args.insert(args.begin(), "/P");
    try {
        CommandLine line = ReadCommandLine(args, COMMAND_WORDS);
        if (!line.ListAttributes && line.Command == nullptr)
            fuzz_support::Fault("a command line without its command came back");
        if (!IsUsableDelimiter(line.Options.Delimiter))
            fuzz_support::Fault("an unusable delimiter came back");
    } catch (const SyntaxErrorShown& shown) {
        if (shown.Code <= 0)
            fuzz_support::Fault("a syntax error without its code");
    }
    return 0;
}
