// The COMPARE command in its three modes.
//
// Every difference is one report line on standard error ("%-12.12s: %s\n",
// reason and name, or "%-12.12s: %s (%s)\n" with the error text), its
// PREVIOUS and CURRENT detail lines, and with a /C template the difference
// command. The all-match lines go to standard output, the totals to standard
// error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crclist/crclist.h"
#include "platform/platform.h"

// Loads the database and re-scans its recorded file specifications (no
// parameter), checks only its listed files ("$ListedFilesOnly", any case), or
// compares it with a newer database (the name of an existing file). Returns
// the result code: 0, 1, 265, -1/-2/-3 or 536.
int CompareCommand(const std::string& databaseName, const std::vector<std::string>& params);

// ---------------------------------------------------------------------------
// State of the one comparison a process runs.

// Counts of the re-scan and the two-database mode (the listed-files-only mode
// keeps its own). Zero at process start, never reset.
struct CompareCounts {
    long long FilesOnDisk = 0;    // files the re-scan found; entries of the newer database
    long long Deleted = 0;        // entries the deleted-file scan reported
    long long New = 0;            // "NEW FILE"
    long long Same = 0;           // equal to their entry
    long long Different = 0;      // "DIFFERENT" and "TIME DIFFERS"
    long long MaybeDifferent = 0; // "DIFFERENT ?" and "CAN'T ACCESS"
    long long DiffCmdErrors = 0;  // failed difference commands
};
extern CompareCounts CompareCounters;

// The database named on the command line; look-ups mark its entries seen.
extern CrcList MainCrcList;

// The reasons, the first field of a report line.
inline constexpr const char* REASON_NEW_FILE = "NEW FILE";
inline constexpr const char* REASON_DIFFERENT = "DIFFERENT";
inline constexpr const char* REASON_MAYBE_DIFFERENT = "DIFFERENT ?";
inline constexpr const char* REASON_TIME_DIFFERS = "TIME DIFFERS";
inline constexpr const char* REASON_CANT_ACCESS = "CAN'T ACCESS";
inline constexpr const char* REASON_DELETED = "DELETED";

// The parameter that selects the listed-files-only mode (any case).
inline constexpr const char* LISTED_FILES_ONLY = "$ListedFilesOnly";

// ---------------------------------------------------------------------------
// The modes.

// Walks one recorded file specification ('+' recursive, '@' list file, else
// directory and mask) against MainCrcList: 0, or the last non-zero result
// met (265 for a list file that cannot be opened, -1/-2/-3 for an unreadable
// file).
int CompareSpec(const std::string& spec);

// Checks the files of one specification's directory that match its mask and,
// with recurse, every subdirectory whose name does not begin with '.'.
int ScanDirectoryForCompare(const std::string& spec, bool recurse);

// Checks each entry of list against the file it names, with counts, report
// and totals of its own: 0 when every entry matched, else 1.
int CompareListedFilesOnly(CrcList& list);

// Compares each entry of the newer database with the same name in mainList,
// marking the older entries seen. Returns 0; the deleted-file scan and the
// totals follow in CompareCommand.
int CompareTwoDatabases(CrcList& mainList, const std::string& newerDatabaseName);

// Reports every entry of list that no look-up found as "DELETED".
void ReportDeletedEntries(CrcList& list);

// Writes the all-match line (standard output) or the totals block (standard
// error) from CompareCounters and returns the final result code: 536 when a
// difference command failed, else result when it is not 0, else 1 when
// anything differed, else 0.
int WriteTotals(int result, const std::string& databaseName);

// ---------------------------------------------------------------------------
// Report and detail lines (all on standard error).

// "%-12.12s: %s\n", or with errorText "%-12.12s: %s (%s)\n".
void ReportLine(const char* reason, const std::string& name, const char* errorText = nullptr);

// One detail line, "              * PREVIOUS: " or "... * CURRENT : ", the CRC
// ("0x%08X" or "CRC unknown"), the date as d/mm/yy, the time as h:mm:ss with
// 'a' or 'p', the letters PHSA (upper-case when the bit is set) and the size
// with thousands commas, right-aligned in 11 columns; ends in a newline.
std::string DetailLine(bool previous, bool crcKnown, uint32_t crc, uint32_t date, uint32_t time,
                       uint64_t size, uint32_t attributes);

void ShowDetailLine(bool previous, bool crcKnown, uint32_t crc, uint32_t date, uint32_t time,
                    uint64_t size, uint32_t attributes);
void ShowEntryDetails(const CrcEntry& entry, bool previous);
void ShowStatusDetails(bool crcKnown, uint32_t crc, const FileStatus3& status);

// The CURRENT line from the status of the file at nativePath. When the query
// fails, QueryFailedLine comes first and the line shows date, time, size and
// attributes as 0.
void ShowPathDetails(bool crcKnown, uint32_t crc, const std::string& nativePath);

// "              * ERROR   : DosQueryPathInfo() failed with DosRc = <rc> decimal.\n"
std::string QueryFailedLine(APIRET rc);

// ---------------------------------------------------------------------------
// The difference command.

// Where a template puts a value: outside quotes, inside '...', inside "...",
// inside `...` or inside $(...).
enum class ShellQuoting { None, Single, Double, Backquote, Command };

// value escaped for the POSIX shell so that every character reaches the
// command literally, for the quoting the template has around it. Outside
// quotes (and inside $(...), which the shell reads afresh) blanks still
// separate words, a newline is quoted as '<newline>' and every byte other
// than letters, digits, blanks and _-.,/:@+ gets a backslash. Inside '...'
// only the apostrophe needs care ('\''); inside "..." the characters $ ` "
// and \ get a backslash. context lists the quoting from the outside in; for
// every `...` in it the text is escaped once more, as the shell takes one
// level of backslashes away before it reads what stands between backquotes.
std::string EscapeForShell(const std::string& value, const std::vector<ShellQuoting>& context = {});

// The command of a template: the first "%s" takes fileName, the second reason
// (both escaped for the quoting the template has at that place: the template
// is followed through its quotes and backslashes as the shell reads them),
// later ones nothing; "%%" gives '%'; every other '%' is
// copied as it stands. No length limit.
std::string ExpandDiffCommand(const std::string& commandTemplate, const std::string& fileName,
                              const std::string& reason);

// Runs the expanded /C template through the command processor and waits for
// it. 0 on success; 1 after writing "Rc=%d from '%s'\n" on standard error when
// it ended with another code, could not be started (-1) or was killed (99).
// Only called when a template is set.
int RunDiffCommand(const char* reason, const std::string& fileName);
