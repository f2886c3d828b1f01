// The program frame's settings: what the command-line flags chose, one record
// that the command line fills and the entry point hands to the command. Only
// the command layer reads it; rooms below take the values they need as
// parameters. Includes nothing of the program's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
    bool UpPriority = true;                     // /P turns it off
    bool RefuseOverwrite = true;                // /O turns it off
    char Delimiter = '\t';                      // /D and one character
    bool CompareTimes = false;                  // /T
    bool IgnoreDeleted = false;                 // /-
    bool ExpectOneMatch = false;                // /1
    bool Quiet = false;                         // /Q
    std::optional<std::string> DiffCmdTemplate; // /C and the rest of its argument; may be empty
    std::vector<std::string> Excludes;          // /E patterns as typed, in order
    bool OneFileSystem = false;                 // /M
    std::optional<std::string> JsonReport;      // /J and its file name; "-" standard output
    bool RecordExtraFields = false;             // /S: SHA-256, mode and owner (CREATE only)
    std::optional<std::string> KeyFile;         // /K and the key file's name: a keyed database
    bool NativeReport = false; // /N: real paths, ISO times, modes and owners in the report
    unsigned Threads = 1; // TAVLO_THREADS, else the default; 1 reads on the calling thread alone
};

// The worker count TAVLO_THREADS asks for: 0 when value is nullptr (not
// set), the number for "1" to "1024", and -1 for anything else.
int ParseThreadCount(const char* value);

// The worker count when TAVLO_THREADS is not set, on a machine of cores
// processors: one a processor with rings, whose queues keep many reads of
// a cold disk in flight; with the ordinary reads COLD_READS_IN_FLIGHT, of
// which no more start on cached files than the descriptor table's lock
// lets pay (the pipeline's ReadersAtOnce). And the same for this machine
// and its reads.
inline constexpr unsigned COLD_READS_IN_FLIGHT = 64;
unsigned DefaultThreadCount(unsigned cores, bool rings);
unsigned DefaultThreadCount();

// The version text shown on the banner and written as TavloPgmVersion.
inline constexpr const char* TAVLO_VERSION = "99.028";
