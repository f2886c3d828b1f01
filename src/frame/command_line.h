// Reading the command line: the flags into the run's settings, the command
// word through the command table, the database name and the command's
// parameters. Every fault ends on the syntax-error screen with its own code
// (exit_codes.h). Part of frame; may include textutil and platform.
#pragma once

#include <string>
#include <vector>

#include "frame/settings.h"
#include "platform/errors.h"

// How a command word is compared with a table entry's name.
enum class CaseMode { Exact, IgnoreCase };

// What runs a command: the options the flags chose, the database name and
// the command's parameters in; the result code out.
using CommandEntryPoint = int (*)(const ProgramOptions& options, const std::string& databaseName,
                                  const std::vector<std::string>& parameters);

// One entry of the command table: the command word, its entry point, the
// letters of the flags it takes besides those every command takes
// (EVERY_COMMAND_TAKES), and the code and words of its refusal of any
// other flag. The table ends with an entry without a name.
struct CommandEntry {
    const char* Name;
    CommandEntryPoint Run;
    const char* Takes; // upper-case flag letters
    int RefusalCode;   // "Flag \"/%c\" is invalid <RefusalWords>."
    const char* RefusalWords;
    const char* Doing; // what an out-of-memory ending says the run was doing: "creating"
    // Its forms for --help, one per line, each after "tavlo [flags] ".
    const char* Usage = "";
    CaseMode Case = CaseMode::IgnoreCase;
};

// The flags no command refuses: the delimiter, the key, the priority and
// the quiet mode (/X ends the reading before any command is known).
inline constexpr const char* EVERY_COMMAND_TAKES = "DKPQX";

// The first entry whose name equals word under its case mode; nullptr for
// an empty word or when no entry matches.
const CommandEntry* LookupCommand(const std::string& word, const CommandEntry* table);

// Asks for the foreground-server priority for the whole process (main does,
// unless /P); the result is only informative.
APIRET RaisePriority();

struct CommandLine {
    ProgramOptions Options;                // what the flags chose
    bool ShowHelp = false;                 // "--help" or "-h" alone: WriteUsage, no pause, 0
    bool ShowVersion = false;              // "--version" alone: the version and CRC kernel, 0
    bool ListAttributes = false;           // /X was met: list and end with 0, nothing else applies
    const CommandEntry* Command = nullptr; // the entry of the command word
    std::string DatabaseName;
    std::vector<std::string> Parameters;
};

// Characters besides letters and digits that a database's own fields and
// texts hold: the CRC failure texts ("?Open Error!"), the signs the number
// fields accept, "#Name = Value" (its value holds ':', '.', '\\' and blanks),
// "@directory\\" and the line end. As the delimiter they would cut those
// apart, and the database could not be read back.
inline constexpr char UNUSABLE_DELIMITERS[] = " !#+-.:=?@\\\n";

// False for a /D character that would make the database unreadable: a
// letter, a digit or one of UNUSABLE_DELIMITERS (and NUL).
bool IsUsableDelimiter(char delimiter);

// Reads the arguments after the program's name. Applies the flags to
// the line's Options and checks the command word (in commands), the
// database name and the flags the command refuses, in that order. Returns
// only for a command line that can run (or one that reached /X).
CommandLine ReadCommandLine(const std::vector<std::string>& args, const CommandEntry* commands);

// The help of --help for this system, on standard output: the forms of each
// command of the table, every flag of the flag table on a line of its own,
// the exit statuses a script needs most, three examples and the manual.
void WriteUsage(const CommandEntry* commands);
