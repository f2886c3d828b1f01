#include "frame/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "platform/process.h"
#include "textutil/textutil.h"

const CommandEntry CommandTable[] = {
    {"CREATE", CMD_CREATE, CaseMode::IgnoreCase},
    {"COMPARE", CMD_COMPARE, CaseMode::IgnoreCase},
    {"UPDATE", CMD_UPDATE, CaseMode::IgnoreCase},
    {nullptr, 0, CaseMode::Exact},
};

namespace {

bool EqualIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

bool IsFlag(const std::string& arg) {
    return !arg.empty() && (arg[0] == '/' || arg[0] == '-');
}

// The letters as typed of the last flag each command refuses; 0 for none.
struct RefusedFlags {
    char ByCreate = 0;
    char ByCompare = 0;
    char ByUpdate = 0; // UPDATE walks with what each block recorded
};

// The delimiter as a message names it: 'c' when printable, else its code.
std::string DelimiterShown(char delimiter) {
    const auto byte = static_cast<unsigned char>(delimiter);
    if (byte > 0x20 && byte < 0x7F)
        return std::string("'") + delimiter + "'";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", byte);
    return code;
}

void RefuseTrailing(const std::string& arg, size_t flagLength) {
    if (arg.size() > flagLength)
        SyntaxError(RC_TRAILING_GARBAGE, "Trailing garbage found on command \"%s\".", arg.c_str());
}

// Every letter the flag table below knows, upper-cased (K and S: the keyed
// database and the further entry fields).
constexpr std::string_view FLAG_LETTERS = "CDEJKMOPQST-1X";

// An argument after the command word that is exactly a flag ("/O", "-q",
// "--") was meant as one: read as a name it would make a database called
// "/O" in the root or walk a folder nobody asked for.
void RefuseFlagAfterCommand(const std::string& arg) {
    if (arg.size() == 2 && IsFlag(arg) &&
        FLAG_LETTERS.find(UpperAscii(arg[1])) != std::string_view::npos)
        SyntaxError(RC_FLAG_AFTER_COMMAND,
                    "Flag \"%s\" found after the command word: flags go before the command word.",
                    arg.c_str());
}

// Applies one flag argument; false when it was /X.
bool ApplyFlag(const std::string& arg, ProgramOptions& options, RefusedFlags& refused) {
    const char typed = arg.size() > 1 ? arg[1] : '\0';
    switch (UpperAscii(typed)) {
    case 'C':
        options.DiffCmdTemplate = arg.substr(2);
        refused.ByCreate = typed;
        refused.ByUpdate = typed;
        return true;
    case 'E':
        options.Excludes.push_back(arg.substr(2));
        refused.ByCompare = typed;
        refused.ByUpdate = typed;
        return true;
    case 'J':
        if (arg.size() < 3)
            SyntaxError(RC_NO_REPORT_FILE, "You forgot to name the report file on \"%s\"!",
                        arg.c_str());
        options.JsonReport = arg.substr(2);
        refused.ByCreate = typed;
        return true;
    case 'M':
        options.OneFileSystem = true;
        refused.ByCompare = typed;
        refused.ByUpdate = typed;
        break;
    case 'D':
        if (arg.size() < 3)
            SyntaxError(RC_NO_DELIMITER,
                        "You forgot to specify the delimiter you require on \"%s\"!", arg.c_str());
        options.Delimiter = arg[2];
        if (!IsUsableDelimiter(arg[2]))
            SyntaxError(RC_NO_DELIMITER, "The delimiter %s cannot be read back from the database!",
                        DelimiterShown(arg[2]).c_str());
        RefuseTrailing(arg, 3);
        return true;
    case 'K':
        if (arg.size() < 3)
            SyntaxError(RC_KEY_FILE_REFUSED, "You forgot to name the key file on \"%s\"!",
                        arg.c_str());
        options.KeyFile = arg.substr(2);
        return true;
    case 'S':
        options.RecordExtraFields = true;
        refused.ByCompare = typed;
        refused.ByUpdate = typed; // each block's own fields decide
        break;
    case 'O':
        options.RefuseOverwrite = false;
        refused.ByCompare = typed;
        refused.ByUpdate = typed;
        break;
    case 'P':
        options.UpPriority = false;
        break;
    case 'Q':
        options.Quiet = true;
        break;
    case 'T':
        options.CompareTimes = true;
        refused.ByCreate = typed;
        refused.ByUpdate = typed;
        break;
    case '-':
        options.IgnoreDeleted = true;
        refused.ByCreate = typed;
        refused.ByUpdate = typed;
        break;
    case '1':
        options.ExpectOneMatch = true;
        refused.ByCompare = typed;
        refused.ByUpdate = typed;
        break;
    case 'X':
        return false;
    default:
        SyntaxError(RC_UNKNOWN_FLAG, "Unknown flag of \"%s\".", arg.c_str());
    }
    RefuseTrailing(arg, 2);
    return true;
}

void CheckFlagsFor(int command, const RefusedFlags& refused) {
    switch (command) {
    case CMD_COMPARE:
        if (refused.ByCompare != 0)
            SyntaxError(RC_FLAG_INVALID_COMPARE,
                        "Flag \"/%c\" is invalid during compare operations.", refused.ByCompare);
        break;
    case CMD_CREATE:
        if (refused.ByCreate != 0)
            SyntaxError(RC_FLAG_INVALID_CREATE, "Flag \"/%c\" is invalid during CRC list creation.",
                        refused.ByCreate);
        break;
    case CMD_UPDATE:
        if (refused.ByUpdate != 0)
            SyntaxError(RC_FLAG_INVALID_UPDATE, "Flag \"/%c\" is invalid during database updates.",
                        refused.ByUpdate);
        break;
    default:
        SyntaxError(RC_BUG_UNKNOWN_COMMAND, "BUG in %s (cmd #%d is unknown).", ".\\MAIN32",
                    command);
    }
}

// TAVLO_THREADS, or the default with a message when it is not a count.
unsigned ThreadsFromEnvironment() {
    const char* value = std::getenv("TAVLO_THREADS");
    const int count = ParseThreadCount(value);
    if (count > 0)
        return static_cast<unsigned>(count);
    const unsigned fallback = DefaultThreadCount();
    if (count < 0)
        std::fprintf(stderr,
                     "tavlo: TAVLO_THREADS=\"%s\" is not a number from 1 to 1024; using %u "
                     "threads\n",
                     value, fallback);
    return fallback;
}

} // namespace

int ParseThreadCount(const char* value) {
    if (value == nullptr)
        return 0;
    int count = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || count > 1024)
            return -1;
        count = count * 10 + (*c - '0');
    }
    return count >= 1 && count <= 1024 ? count : -1;
}

unsigned DefaultThreadCount() {
    // Measured on a warm tree and a cold one: reading flattens out from four
    // readers when the cache holds the files, and a cold disk gets faster up
    // to some 64 reads in flight. The workers wake only as the backlog needs
    // them, so a warm run keeps few of them busy whatever the count.
    return 64;
}

bool IsUsableDelimiter(char delimiter) {
    const auto byte = static_cast<unsigned char>(delimiter);
    if (byte == 0 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z'))
        return false;
    return std::string_view(UNUSABLE_DELIMITERS).find(delimiter) == std::string_view::npos;
}

int LookupCommand(const std::string& word, const CommandEntry* table) {
    if (word.empty())
        return -6;
    for (const CommandEntry* entry = table; entry->Name != nullptr; ++entry) {
        const bool equal = entry->Case == CaseMode::Exact ? word == entry->Name
                                                          : EqualIgnoringCase(word, entry->Name);
        if (equal)
            return entry->Value;
    }
    return -7;
}

APIRET RaisePriority() {
    return DosSetPriority();
}

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    // The two words every Linux tool answers; anything else that starts with
    // '-' stays a flag of the design.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
        (args[0] == "--help" ? line.ShowHelp : line.ShowVersion) = true;
        return line;
    }
    if (args.empty())
        SyntaxError(RC_NO_ARGUMENTS, "Expected the command (create or compare).");

    RefusedFlags refused;
    size_t next = 0;
    for (; next < args.size() && IsFlag(args[next]); ++next) {
        if (!ApplyFlag(args[next], line.Options, refused)) {
            line.ListAttributes = true;
            return line;
        }
    }
    if (next == args.size())
        SyntaxError(RC_NO_COMMAND, "Expected the command (create or compare).");
    const std::string& word = args[next++];
    line.Command = LookupCommand(word, CommandTable);
    if (line.Command < 0)
        SyntaxError(RC_UNKNOWN_COMMAND, "Command \"%s\" is unknown.", word.c_str());

    if (next == args.size())
        SyntaxError(RC_NO_DATABASE, "Expected the name of the database.");
    line.DatabaseName = args[next++];
    line.Parameters.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    RefuseFlagAfterCommand(line.DatabaseName);
    for (const std::string& parameter : line.Parameters)
        RefuseFlagAfterCommand(parameter);

    CheckFlagsFor(line.Command, refused);
    line.Options.Threads = ThreadsFromEnvironment();
    return line;
}
