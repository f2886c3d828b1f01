// What a COMPARE run is made of: the run, the verdict and the report, for
// the COMPARE command's modes (commands). May include crclist and every room
// below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compare/json_report.h"
#include "compare/run_record.h"
#include "console/console.h"
#include "crc/file_read.h"
#include "crclist/blocks.h"
#include "crclist/crclist.h"
#include "frame/settings.h"
#include "pipeline/pipeline.h"
#include "platform/accounts.h"
#include "platform/database_output.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

// ---------------------------------------------------------------------------
// One COMPARE run.

// The counts of a run. FilesOnDisk is what was checked: the files the
// re-scan found, the entries of the newer database, or the listed entries.
// An interrupt's /J summary reads them as they are (LiveCount).
struct CompareCounts {
    LiveCount FilesOnDisk;
    LiveCount Deleted;        // "DELETED"
    LiveCount New;            // "NEW FILE"
    LiveCount Same;           // equal to their entry
    LiveCount Different;      // "DIFFERENT" and "TIME DIFFERS"
    LiveCount ModeDiffers;    // "MODE DIFFERS"
    LiveCount MaybeDifferent; // "DIFFERENT ?" and "CAN'T ACCESS"
    LiveCount DiffCmdErrors;  // failed difference commands
    LiveCount Reported;       // report lines written: any one rules out the all-match line
};

// The totals of the re-scan and two-database modes, or those of listed files only.
enum class TotalsKind { Rescan, ListedFilesOnly };

// A COMPARE run: the run's record (its Key verifies every database block by
// block as it loads) and what the comparison keeps.
struct CompareRun : RunRecord {
    bool CompareTimes = false;                  // /T
    bool IgnoreDeleted = false;                 // /-
    char Delimiter = '\t';                      // /D
    std::optional<std::string> DiffCmdTemplate; // /C
    CrcList Main; // the database named on the command line; look-ups mark its entries seen
    CompareCounts Counts;
    // Some database of the run has /S blocks: the totals show "Mode Differs".
    bool ModeTotals = false;
    bool SaidUnverified = false; // the warning of a keyed database loaded without /K is out
    // The database's lock and temporary files, which the re-scan passes
    // over as CREATE does: never recorded, so never new.
    DatabaseOwnFiles OwnFiles;
    // COMPARE /J: the totals of the ending's summary, made anew when a
    // database with /S blocks brings "mode_differs" (LoadCompleteCrcList).
    std::optional<TotalsKind> EndingTotals;
    AccountNames Accounts; // /N: the owners' names looked up so far
};

// ---------------------------------------------------------------------------
// The verdict on one name: what was recorded against what is there now.

enum class Outcome {
    Same,
    NewFile,
    Different,
    MaybeDifferent,
    TimeDiffers,
    CantAccess,
    Deleted,
    ModeDiffers,
    NewFolder
};
// The outcomes: the last one's value and one.
inline constexpr size_t OUTCOME_COUNT = static_cast<size_t>(Outcome::NewFolder) + 1;

// When an outcome's total shows in one of the totals.
enum class Shown : uint8_t {
    Always,
    RescanOnly,     // in the re-scan and two databases, not in listed files only
    WithModeTotals, // only when a database of the run has /S blocks
    WhenLookedFor,  // only when the run looked for deleted entries (not a re-scan under /-)
    WhenCounted,    // only when it is not 0: a text block alone, whose lines are chosen at its end
};

// An outcome's total in one of the totals: its place among the outcomes'
// totals there (0: it has none there), and when it shows.
struct TotalsPlace {
    uint8_t Place = 0;
    Shown When = Shown::Always;
};

// One outcome: its report word, its counter, and its total in each of the
// totals. Outcomes that share a counter have one total, in the row with a
// label and a JSON key.
struct OutcomeRow {
    Outcome Of;
    const char* Word; // the report word, at most 12 characters; nullptr for Same
    LiveCount CompareCounts::*Counter;
    const char* Label;        // of the totals line, 17 columns; nullptr: no total of its own
    const char* JsonKey;      // of the /J summary record
    TotalsPlace Report;       // COMPARE's totals block, after "Files on Disk" or "TOTAL FILES"
    TotalsPlace Summary;      // COMPARE's /J summary, after its first key (and see below)
    TotalsPlace Accepted;     // UPDATE's totals of what it accepted, after "Accepted"
    TotalsPlace AcceptedJson; // UPDATE's /J summary, after "accepted" (every counter's sum)
};

// The place of "diff_cmd_errors" among the outcomes' keys of COMPARE's
// /J summary: no row has it.
inline constexpr uint8_t SUMMARY_DIFF_CMD_ERRORS = 6;

// Indexed by the outcome. A new outcome is a row here and its rule in Judge.
// Each row, in three lines: outcome, word, counter; label, JSON key; its
// places in the Report, Summary, Accepted and AcceptedJson totals.
// clang-format off
inline constexpr std::array<OutcomeRow, OUTCOME_COUNT> OUTCOMES = {{
    {Outcome::Same, nullptr, &CompareCounts::Same,
     "           Same: ", "same",
     {1}, {1}, {}, {}},
    {Outcome::NewFile, "NEW FILE", &CompareCounts::New,
     "            New: ", "new",
     {5, Shown::RescanOnly}, {4, Shown::RescanOnly}, {1}, {1}},
    {Outcome::Different, "DIFFERENT", &CompareCounts::Different,
     "      Different: ", "different",
     {2}, {2}, {2}, {2}},
    {Outcome::MaybeDifferent, "DIFFERENT ?", &CompareCounts::MaybeDifferent,
     "Maybe Different: ", "maybe_different",
     {3}, {3}, {3}, {3}},
    // Counted with DIFFERENT: a file whose times moved is different.
    {Outcome::TimeDiffers, "TIME DIFFERS", &CompareCounts::Different,
     nullptr, nullptr,
     {}, {}, {}, {}},
    // Counted with DIFFERENT ?: what the file holds now is not known.
    {Outcome::CantAccess, "CAN'T ACCESS", &CompareCounts::MaybeDifferent,
     nullptr, nullptr,
     {}, {}, {}, {}},
    {Outcome::Deleted, "DELETED", &CompareCounts::Deleted,
     "        Deleted: ", "deleted",
     {6, Shown::WhenLookedFor}, {5}, {4}, {5}},
    {Outcome::ModeDiffers, "MODE DIFFERS", &CompareCounts::ModeDiffers,
     "   Mode Differs: ", "mode_differs",
     {4, Shown::WithModeTotals}, {7, Shown::WithModeTotals}, {5, Shown::WhenCounted}, {4}},
    // Counted with NEW FILE: a folder the block records its folders in has
    // come since.
    {Outcome::NewFolder, "NEW FOLDER", &CompareCounts::New,
     nullptr, nullptr,
     {}, {}, {}, {}},
}};
// clang-format on

constexpr bool OutcomeRowsInOrder() {
    for (size_t i = 0; i < OUTCOMES.size(); ++i)
        if (OUTCOMES[i].Of != static_cast<Outcome>(i) || !OUTCOMES[i].Counter)
            return false;
    return true;
}
static_assert(OutcomeRowsInOrder(), "OUTCOMES holds one row per outcome, in the enum's order");

constexpr const OutcomeRow& RowOf(Outcome outcome) {
    return OUTCOMES[static_cast<size_t>(outcome)];
}

// The report word of an outcome: "NEW FILE", "DIFFERENT", "DIFFERENT ?",
// "TIME DIFFERS", "CAN'T ACCESS", "DELETED", "MODE DIFFERS", "NEW FOLDER"
// (nullptr for Same).
inline const char* ReasonOf(Outcome outcome) {
    return RowOf(outcome).Word;
}

// Bumps the counter of the outcome.
inline void CountOutcome(CompareCounts& counts, Outcome outcome) {
    ++(counts.*RowOf(outcome).Counter);
}

// How the current state was had: read whole, not there, or not readable.
enum class Access { Read, Missing, Failed };

// What is there now: the file on disk, or the entry of a newer database.
struct CurrentState {
    Access Result = Access::Read;
    bool CrcKnown = true;  // false for a newer entry whose CRC is not known
    bool SizeKnown = true; // false for a listed file that could not be read
    uint32_t Crc = 0;
    // The size, date, time and attributes; the last three only when
    // StatusKnown.
    FileStamp Stamp;
    // The values of the columns after the design's six that were had
    // (Extra.Columns; a digest known only when the content was read whole):
    // the re-scan and listed files of a database with such blocks, an entry
    // of such a block of a newer database.
    ExtraFields Extra;
    bool StatusKnown = true; // the date, time and attributes were had
    // What the name reaches, which decides before anything that was read:
    // the folder it lies in could not be read or was not entered for its
    // file system (both CAN'T ACCESS), or two or more files answer
    // to it (names that differ only in case, or a backslash read two ways).
    bool FolderUnreadable = false;
    bool TwinsOnDisk = false;
};

struct VerdictRules {
    bool CompareTimes = false; // /T: the date and time count too
    // The listed-files-only mode tests a failed read before an unknown
    // recorded CRC, so an unreadable file whose CRC was never known is
    // "CAN'T ACCESS" there and "DIFFERENT ?" elsewhere.
    bool AccessBeforeUnknown = false;
};

// What an entry of another database records, as the state a file is in
// now: the newer database of the two-database mode, or UPDATE's new one.
CurrentState StateOfEntry(const CrcEntry& entry);

// First rule that applies: folder unreadable -> CantAccess; twins on disk
// -> MaybeDifferent; not recorded -> NewFile; missing -> Deleted;
// (AccessBeforeUnknown: failed -> CantAccess); recorded CRC (or recorded
// digest) unknown -> MaybeDifferent; failed -> CantAccess; current CRC
// unknown -> MaybeDifferent; CRC or size differ -> Different; for the
// columns both sides have (recordedExtra and current.Extra), by their
// weight: a content column (a digest) not known now -> MaybeDifferent, one
// that differs -> Different, whatever the CRC says; then an attribute
// column (mode, owner) that differs -> ModeDiffers; then with CompareTimes,
// date or time differ -> TimeDiffers; else Same.
Outcome Judge(const CrcEntry* recorded, const CurrentState& current, const VerdictRules& rules,
              const ExtraFields* recordedExtra = nullptr);

// The verdict on a recorded folder: not recorded -> NewFolder; gone (now
// nullptr) -> Deleted; one of its recorded columns differs -> ModeDiffers;
// else Same.
Outcome JudgeFolder(const CrcFolder* recorded, const ExtraFields* now);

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

// What a folder's difference has besides: its PREVIOUS lines, and its
// recorded and current columns (nullptr: none on that side).
struct FolderSides {
    std::string RecordedLines;
    const ExtraFields* Recorded = nullptr;
    const ExtraFields* Current = nullptr;
};

// Its report line, the PREVIOUS line of the recorded entry when there is
// one, the current lines, the line of what changed inside a column
// (ColumnsChangeLine) when both sides have it, and with a /C template the difference command,
// whose failure is counted. The command's process gets TAVLO_PATH,
// TAVLO_NAME, TAVLO_REASON and, where known, TAVLO_OLD_CRC, TAVLO_NEW_CRC
// (eight upper-case hex digits), TAVLO_OLD_SIZE and TAVLO_NEW_SIZE (bytes),
// and for an /S entry TAVLO_OLD_SHA256, TAVLO_NEW_SHA256 (64 lower-case hex
// digits), TAVLO_OLD_MODE, TAVLO_NEW_MODE (octal, "4755") and
// TAVLO_OLD_OWNER, TAVLO_NEW_OWNER ("uid:gid"). Recorded is an entry of
// run.Main, whose /S fields the PREVIOUS lines show.
// A folder's difference (folder set) is a /J record of "kind" "folder"
// whose sides hold its columns only.
void ReportDifference(CompareRun& run, const Difference& difference,
                      const FolderSides* folder = nullptr);

// Where a recorded entry's file is on disk: its name itself in a block of
// exact names, else as the case resolver finds it.
std::string NativePathOf(ResolverCache& resolver, const CrcEntry& entry);

// The environment entries the difference command gets for a difference;
// recordedExtra: the /S fields of its recorded entry, if it has them.
std::vector<std::string> DifferenceEnvironment(const Difference& difference,
                                               const ExtraFields* recordedExtra = nullptr,
                                               const ExtraFields* currentFolder = nullptr);

// One detail line, "              * PREVIOUS: " or "... * CURRENT : ", the CRC
// ("0x%08X" or "CRC unknown"), the date as d/mm/yy, the time as h:mm:ss with
// 'a' or 'p', the letters PHSA (upper-case when the bit is set) and the size
// with thousands commas, right-aligned in 11 columns; ends in a newline.
std::string DetailLine(bool previous, bool crcKnown, uint32_t crc, const FileStamp& stamp);
// What every detail line starts with: the label and the CRC text in its 11
// columns ("              * PREVIOUS: 0x1A2B3C4D ").
std::string DetailLineStart(bool previous, bool crcKnown, uint32_t crc);
std::string EntryDetailLine(const CrcEntry& entry, bool previous);

// The detail line of an entry of list, and under it its /S fields if it has them.
std::string EntryDetailLines(const CrcList& list, const CrcEntry& entry, bool previous);
std::string StatusDetailLine(bool crcKnown, uint32_t crc, const FileStatus3& status);

// The CURRENT line from the status of the file at nativePath. When the query
// fails, QueryFailedLine comes first and the line shows date, time, size and
// attributes as 0.
std::string PathDetailLines(bool crcKnown, uint32_t crc, const std::string& nativePath);

// "              * ERROR   : DosQueryPathInfo() failed with DosRc = <rc> decimal.\n"
std::string QueryFailedLine(APIRET rc);

// The all-match line (standard output) or the totals block (standard error)
// from run.Counts, and the final result code; the outcomes' lines are those
// of OUTCOMES's Report column (with run.ModeTotals the block has "Mode
// Differs" after "Maybe Different"). Re-scan and two databases:
// "All %lld file(s) match those listed in ..." and result unchanged, or the
// block with "Files on Disk", "New" and (unless /-) "Deleted", then 536
// when a difference command failed, else result when it is not 0, else 1.
// Listed files only: "All %lld file(s) listed in ... match." and 0, or the
// block with "TOTAL FILES" and "Deleted" always, and 1.
int WriteTotals(const CompareRun& run, int result, TotalsKind kind);

// The states of a JSON difference record: a recorded entry, what is there now.
JsonFileState RecordedJsonState(const CrcEntry& entry);
JsonFileState CurrentJsonState(const CurrentState& current);
// The column values of a state; the digests only when they were read (digestRead).
void AddJsonExtra(JsonFileState& state, const ExtraFields& extra, bool digestRead);

// UPDATE's totals of what it accepted (standard output): "Accepted" with
// the accepted names' number, then the outcomes' lines of OUTCOMES's
// Accepted column.
std::string AcceptedTotalsBlock(const CompareCounts& counts, long long accepted);
// UPDATE's /J summary totals: "accepted", the sum of every counter, then
// the keys of the AcceptedJson column.
std::vector<JsonTotal> AcceptedJsonTotals(const CompareCounts& counts);

// The totals of the JSON report's summary record for kind, in their order,
// each from its count: "files_on_disk" or "total_files", the keys of
// OUTCOMES's Summary column, "diff_cmd_errors" at its place 6.
std::vector<JsonTotal> JsonSummaryTotals(const CompareRun& run, TotalsKind kind);
