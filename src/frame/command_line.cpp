#include "frame/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/ring_reads.h"
#include "textutil/textutil.h"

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

// What a flag does with its argument ("/D;" whole); each checks what
// follows its letter itself.
using FlagAction = void (*)(const std::string& arg, ProgramOptions& options);

// One flag: its letter (upper case) and what it does. A flag whose action
// takes no value refuses anything after its letter.
struct FlagRule {
    char Letter;
    FlagAction Apply;
    bool TakesValue;
    const char* Help; // its line of --help: the flag as written, then what it does
};

// The value of /J or /K: the rest of the argument, which must not be empty.
std::string NamedValue(const std::string& arg, int code, const char* what) {
    if (arg.size() < 3)
        SyntaxError(code, "You forgot to name the %s on \"%s\"!", what, arg.c_str());
    return arg.substr(2);
}

// "/D" and one character the database can be read back with.
void ApplyDelimiter(const std::string& arg, ProgramOptions& options) {
    if (arg.size() < 3)
        SyntaxError(RC_NO_DELIMITER, "You forgot to specify the delimiter you require on \"%s\"!",
                    arg.c_str());
    options.Delimiter = arg[2];
    if (!IsUsableDelimiter(arg[2]))
        SyntaxError(RC_NO_DELIMITER, "The delimiter %s cannot be read back from the database!",
                    DelimiterShown(arg[2]).c_str());
    RefuseTrailing(arg, 3);
}

// The flags; /X, which ends the reading, is met before the table is.
constexpr FlagRule FLAGS[] = {
    {'C', [](const std::string& arg, ProgramOptions& o) { o.DiffCmdTemplate = arg.substr(2); },
     true, "/Ccmd   COMPARE: run cmd for every difference (%s: the name, then the reason)"},
    {'E', [](const std::string& arg, ProgramOptions& o) { o.Excludes.push_back(arg.substr(2)); },
     true, "/Epat   CREATE: leave out the files and folders the pattern matches"},
    {'J',
     [](const std::string& arg, ProgramOptions& o) {
         o.JsonReport = NamedValue(arg, RC_NO_REPORT_FILE, "report file");
     },
     true, "/Jfile  COMPARE, UPDATE: append a JSON report to file (- : standard output)"},
    {'M', [](const std::string&, ProgramOptions& o) { o.OneFileSystem = true; }, false,
     "/M      CREATE: stay on the file system of each specification's folder"},
    {'D', ApplyDelimiter, true,
     "/D?     the delimiter of the database's fields (a tab when not given)"},
    {'K',
     [](const std::string& arg, ProgramOptions& o) {
         o.KeyFile = NamedValue(arg, RC_KEY_FILE_REFUSED, "key file");
     },
     true, "/Kfile  key the database with the key in file (mode 0600), or verify it"},
    {'S', [](const std::string&, ProgramOptions& o) { o.RecordExtraFields = true; }, false,
     "/S      CREATE: also the SHA-256, mode, owner, capabilities, ACL, xattrs"},
    {'N', [](const std::string&, ProgramOptions& o) { o.NativeReport = true; }, false,
     "/N      COMPARE, UPDATE: report real paths, ISO times, modes and owners"},
    {'O', [](const std::string&, ProgramOptions& o) { o.RefuseOverwrite = false; }, false,
     "/O      CREATE: write over a database that exists"},
    {'P', [](const std::string&, ProgramOptions& o) { o.UpPriority = false; }, false,
     "/P      keep the priority the process has"},
    {'Q', [](const std::string&, ProgramOptions& o) { o.Quiet = true; }, false,
     "/Q      quiet: no status line, no closing tones"},
    {'T', [](const std::string&, ProgramOptions& o) { o.CompareTimes = true; }, false,
     "/T      COMPARE: the date and time count too"},
    {'-', [](const std::string&, ProgramOptions& o) { o.IgnoreDeleted = true; }, false,
     "/-      COMPARE: leave deleted files unreported (written -- as well)"},
    {'1', [](const std::string&, ProgramOptions& o) { o.ExpectOneMatch = true; }, false,
     "/1      CREATE: each specification must match a file"},
};

const FlagRule* FlagOf(char typed) {
    for (const FlagRule& rule : FLAGS)
        if (rule.Letter == UpperAscii(typed))
            return &rule;
    return nullptr;
}

// An argument after the command word that is exactly a flag ("/O", "-q",
// "--") was meant as one: read as a name it would make a database called
// "/O" in the root or walk a folder nobody asked for.
void RefuseFlagAfterCommand(const std::string& arg) {
    if (arg.size() == 2 && IsFlag(arg) && (UpperAscii(arg[1]) == 'X' || FlagOf(arg[1])))
        SyntaxError(RC_FLAG_AFTER_COMMAND,
                    "Flag \"%s\" found after the command word: flags go before the command word.",
                    arg.c_str());
}

// Applies one flag argument and keeps its letter as typed; false when it was /X.
bool ApplyFlag(const std::string& arg, ProgramOptions& options, std::string& typedLetters) {
    const char typed = arg.size() > 1 ? arg[1] : '\0';
    if (UpperAscii(typed) == 'X')
        return false;
    const FlagRule* rule = FlagOf(typed);
    if (rule == nullptr)
        SyntaxError(RC_UNKNOWN_FLAG, "Unknown flag of \"%s\".", arg.c_str());
    rule->Apply(arg, options);
    if (!rule->TakesValue)
        RefuseTrailing(arg, 2);
    typedLetters += typed;
    return true;
}

bool Takes(const CommandEntry& command, char typed) {
    const char letter = UpperAscii(typed);
    return std::string_view(EVERY_COMMAND_TAKES).find(letter) != std::string_view::npos ||
           std::string_view(command.Takes).find(letter) != std::string_view::npos;
}

// The last flag given that the command does not take ends the run.
void CheckFlagsFor(const CommandEntry& command, const std::string& typedLetters) {
    for (auto typed = typedLetters.rbegin(); typed != typedLetters.rend(); ++typed)
        if (!Takes(command, *typed))
            SyntaxError(command.RefusalCode, "Flag \"/%c\" is invalid %s.", *typed,
                        command.RefusalWords);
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

unsigned DefaultThreadCount(unsigned cores, bool rings) {
    cores = std::max(1u, cores);
    return rings ? cores : COLD_READS_IN_FLIGHT;
}

unsigned DefaultThreadCount() {
    return DefaultThreadCount(std::thread::hardware_concurrency(), RingReadsAvailable());
}

bool IsUsableDelimiter(char delimiter) {
    const auto byte = static_cast<unsigned char>(delimiter);
    if (byte == 0 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z'))
        return false;
    return std::string_view(UNUSABLE_DELIMITERS).find(delimiter) == std::string_view::npos;
}

const CommandEntry* LookupCommand(const std::string& word, const CommandEntry* table) {
    if (word.empty())
        return nullptr;
    for (const CommandEntry* entry = table; entry->Name != nullptr; ++entry) {
        const bool equal = entry->Case == CaseMode::Exact ? word == entry->Name
                                                          : EqualIgnoringCase(word, entry->Name);
        if (equal)
            return entry;
    }
    return nullptr;
}

APIRET RaisePriority() {
    return DosSetPriority();
}

CommandLine ReadCommandLine(const std::vector<std::string>& args, const CommandEntry* commands) {
    CommandLine line;
    // The two words every Linux tool answers; anything else that starts with
    // '-' stays a flag of the design.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
        (args[0] == "--version" ? line.ShowVersion : line.ShowHelp) = true;
        return line;
    }
    if (args.empty())
        SyntaxError(RC_NO_ARGUMENTS, "Expected the command (create or compare).");

    std::string typedLetters;
    size_t next = 0;
    for (; next < args.size() && IsFlag(args[next]); ++next) {
        if (!ApplyFlag(args[next], line.Options, typedLetters)) {
            line.ListAttributes = true;
            return line;
        }
    }
    if (next == args.size())
        SyntaxError(RC_NO_COMMAND, "Expected the command (create or compare).");
    const std::string& word = args[next++];
    line.Command = LookupCommand(word, commands);
    if (line.Command == nullptr)
        SyntaxError(RC_UNKNOWN_COMMAND, "Command \"%s\" is unknown.", word.c_str());

    if (next == args.size())
        SyntaxError(RC_NO_DATABASE, "Expected the name of the database.");
    line.DatabaseName = args[next++];
    line.Parameters.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    RefuseFlagAfterCommand(line.DatabaseName);
    for (const std::string& parameter : line.Parameters)
        RefuseFlagAfterCommand(parameter);

    CheckFlagsFor(*line.Command, typedLetters);
    line.Options.Threads = ThreadsFromEnvironment();
    return line;
}

void WriteUsage(const CommandEntry* commands) {
    std::string text = std::string("tavlo ") + TAVLO_VERSION +
                       ": records the CRC-32, size, time and attributes of files in a\n"
                       "CRC list file (the database), and later reports every file that is new,\n"
                       "changed, unreadable or deleted.\n\nUsage (the flags go before the command "
                       "word):\n";
    for (const CommandEntry* command = commands; command->Name; ++command)
        for (std::string_view forms = command->Usage; !forms.empty();) {
            const size_t end = std::min(forms.find('\n'), forms.size());
            text += "  tavlo [flags] " + std::string(forms.substr(0, end)) + "\n";
            forms.remove_prefix(std::min(end + 1, forms.size()));
        }
    text += "\nFlags (written /S or -S, any case):\n";
    for (const FlagRule& rule : FLAGS)
        text += std::string("  ") + rule.Help + "\n";
    text += "  /X      list the extended attributes of the test files, and end\n"
            "  --help, -h, --version  alone on the line\n"
            "\nExit status: 0 all match (or done), 1 differences found; any other code is an\n"
            "error, as EXIT STATUS in the manual lists them.\n"
            "\nExamples:\n"
            "  tavlo /S /K/etc/tavlo/system.key CREATE /var/lib/tavlo/system.crc '+/etc/*.*'\n"
            "  tavlo /K/etc/tavlo/system.key COMPARE /var/lib/tavlo/system.crc\n"
            "  tavlo /K/etc/tavlo/system.key UPDATE /var/lib/tavlo/system.crc /etc/hosts\n"
            "\nThe manual: man tavlo\n";
    std::fputs(text.c_str(), stdout);
}
