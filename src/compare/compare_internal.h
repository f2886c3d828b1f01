// What the files of compare share (the run, the verdict, the report, the
// modes); not part of its contract. May include crclist and every room below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compare/json_report.h"
#include "console/console.h"
#include "crc/crc_workers.h"
#include "crclist/blocks.h"
#include "crclist/crclist.h"
#include "frame/settings.h"
#include "platform/errors.h"
#include "platform/find.h"

// ---------------------------------------------------------------------------
// One COMPARE run.

// The counts of a run. FilesOnDisk is what was checked: the files the
// re-scan found, the entries of the newer database, or the listed entries.
struct CompareCounts {
    long long FilesOnDisk = 0;
    long long Deleted = 0;        // "DELETED"
    long long New = 0;            // "NEW FILE"
    long long Same = 0;           // equal to their entry
    long long Different = 0;      // "DIFFERENT" and "TIME DIFFERS"
    long long MaybeDifferent = 0; // "DIFFERENT ?" and "CAN'T ACCESS"
    long long DiffCmdErrors = 0;  // failed difference commands
};

struct CompareRun {
    bool CompareTimes = false;                  // /T
    bool IgnoreDeleted = false;                 // /-
    char Delimiter = '\t';                      // /D
    std::optional<std::string> DiffCmdTemplate; // /C
    StatusLine Status;
    CrcWorkers* Workers = nullptr; // none: every CRC is read on this thread
    CrcList Main; // the database named on the command line; look-ups mark its entries seen
    CompareCounts Counts;
    JsonReport Json; // /J; Fd < 0: no JSON report
};

// ---------------------------------------------------------------------------
// The verdict on one name: what was recorded against what is there now.

enum class Outcome { Same, NewFile, Different, MaybeDifferent, TimeDiffers, CantAccess, Deleted };

// The report word of an outcome: "NEW FILE", "DIFFERENT", "DIFFERENT ?",
// "TIME DIFFERS", "CAN'T ACCESS", "DELETED" (nullptr for Same).
const char* ReasonOf(Outcome outcome);

// How the current state was had: read whole, not there, or not readable.
enum class Access { Read, Missing, Failed };

// What is there now: the file on disk, or the entry of a newer database.
struct CurrentState {
    Access Result = Access::Read;
    bool CrcKnown = true;  // false for a newer entry whose CRC is not known
    bool SizeKnown = true; // false for a listed file that could not be read
    uint32_t Crc = 0;
    uint64_t Size = 0;
    uint32_t WriteDate = 0;
    uint32_t WriteTime = 0;
    bool StatusKnown = true; // the date, time and attributes were had
    uint32_t Attributes = 0;
};

struct VerdictRules {
    bool CompareTimes = false; // /T: the date and time count too
    // The listed-files-only mode tests a failed read before an unknown
    // recorded CRC, so an unreadable file whose CRC was never known is
    // "CAN'T ACCESS" there and "DIFFERENT ?" elsewhere.
    bool AccessBeforeUnknown = false;
};

// First rule that applies: not recorded -> NewFile; missing -> Deleted;
// (AccessBeforeUnknown: failed -> CantAccess); recorded CRC unknown ->
// MaybeDifferent; failed -> CantAccess; current CRC unknown ->
// MaybeDifferent; CRC or size differ -> Different; with CompareTimes, date
// or time differ -> TimeDiffers; else Same.
Outcome Judge(const CrcEntry* recorded, const CurrentState& current, const VerdictRules& rules);

// Bumps the counter of the outcome.
void CountOutcome(CompareCounts& counts, Outcome outcome);

// ---------------------------------------------------------------------------
// The report (standard error).

// "%-12.12s: %s\n", or with errorText "%-12.12s: %s (%s)\n".
void ReportLine(const char* reason, const std::string& name, const char* errorText = nullptr);

// One difference, as the reporter needs it.
struct Difference {
    Outcome Verdict = Outcome::Same;
    std::string Name;                      // as the report shows it
    std::string NativePath;                // where the file is (or was) on disk
    const char* ErrorText = nullptr;       // appended to the report line when set
    const CrcEntry* Recorded = nullptr;    // the entry, for the PREVIOUS line
    const CurrentState* Current = nullptr; // what is there now; nullptr for nothing
    std::string CurrentLines;              // the CURRENT detail lines as they are written
};

// Its report line, the PREVIOUS line of the recorded entry when there is
// one, the current lines, and with a /C template the difference command,
// whose failure is counted. The command's process gets TAVLO_PATH,
// TAVLO_NAME, TAVLO_REASON and, where known, TAVLO_OLD_CRC, TAVLO_NEW_CRC
// (eight upper-case hex digits), TAVLO_OLD_SIZE and TAVLO_NEW_SIZE (bytes).
void ReportDifference(CompareRun& run, const Difference& difference);

// The environment entries the difference command gets for a difference.
std::vector<std::string> DifferenceEnvironment(const Difference& difference);

// One detail line, "              * PREVIOUS: " or "... * CURRENT : ", the CRC
// ("0x%08X" or "CRC unknown"), the date as d/mm/yy, the time as h:mm:ss with
// 'a' or 'p', the letters PHSA (upper-case when the bit is set) and the size
// with thousands commas, right-aligned in 11 columns; ends in a newline.
std::string DetailLine(bool previous, bool crcKnown, uint32_t crc, uint32_t date, uint32_t time,
                       uint64_t size, uint32_t attributes);
std::string EntryDetailLine(const CrcEntry& entry, bool previous);
std::string StatusDetailLine(bool crcKnown, uint32_t crc, const FileStatus3& status);

// The CURRENT line from the status of the file at nativePath. When the query
// fails, QueryFailedLine comes first and the line shows date, time, size and
// attributes as 0.
std::string PathDetailLines(bool crcKnown, uint32_t crc, const std::string& nativePath);

// "              * ERROR   : DosQueryPathInfo() failed with DosRc = <rc> decimal.\n"
std::string QueryFailedLine(APIRET rc);

// Which totals a mode ends with.
enum class TotalsKind { Rescan, ListedFilesOnly };

// The all-match line (standard output) or the totals block (standard error)
// from run.Counts, and the final result code. Re-scan and two databases:
// "All %lld file(s) match those listed in ..." and result unchanged, or the
// block with "Files on Disk", "New" and (unless /-) "Deleted", then 536
// when a difference command failed, else result when it is not 0, else 1.
// Listed files only: "All %lld file(s) listed in ... match." and 0, or the
// block with "TOTAL FILES" and "Deleted" always, and 1.
int WriteTotals(const CompareRun& run, int result, TotalsKind kind);

// The states of a JSON difference record: a recorded entry, what is there now.
JsonFileState RecordedJsonState(const CrcEntry& entry);
JsonFileState CurrentJsonState(const CurrentState& current);

// True when the recorded name lies below prefix (a folder's upper-cased
// design text and '\') where the specification (mask, recurse) would have
// reached it.
bool ReachedBy(std::string_view name, const std::string& prefix, const std::string& mask,
               bool recurse);

// The JSON report's summary record: the totals of kind and the exit code.
void WriteJsonSummary(CompareRun& run, TotalsKind kind, int exitCode);

// ---------------------------------------------------------------------------
// The modes.

// Walks one recorded file specification against run.Main with the
// exclusions and file-system rule of its block: 0, or the last non-zero
// result met (265 for a list file that cannot be opened, -1/-2/-3 for an
// unreadable file).
int CompareSpec(CompareRun& run, const std::string& spec, const BlockSettings& block);

// Checks each entry of run.Main against the file it names: 0 when every
// entry matched, else 1 (the totals written).
int CompareListedFilesOnly(CompareRun& run);

// Compares each entry of the newer database with the same name in run.Main,
// marking the older entries seen. Returns 0; the deleted-file scan and the
// totals follow in CompareCommand.
int CompareTwoDatabases(CompareRun& run, const std::string& newerDatabaseName);

// LoadCrcList, then CheckCrcListComplete: an empty, cut or incomplete
// database ends the run with 261 and its message.
void LoadCompleteCrcList(CrcList& list, const std::string& databaseName, char delimiter,
                         StatusLine& status);

// Opens the /J report (a failure ends the run with 349 and its message) and
// writes its start record.
void StartJsonReport(JsonReport& report, const std::string& target, const std::string& databaseName,
                     const char* mode);

// Writes the summary record with result as the exit code and closes the
// report; returns result, or 349 after its message when a write failed.
int EndJsonReport(CompareRun& run, TotalsKind kind, int result);

// Reports every entry of run.Main that no look-up found as "DELETED".
void ReportDeletedEntries(CompareRun& run);
