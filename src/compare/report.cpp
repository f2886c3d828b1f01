#include <algorithm>
#include <cstdio>

#include "compare/compare_internal.h"
#include "compare/diffcmd.h"
#include "compare/native_report.h"
#include "frame/exit_codes.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "platform/report_output.h"
#include "textutil/textutil.h"

void ReportLine(const char* reason, const std::string& name, const char* errorText) {
    if (errorText)
        std::fprintf(stderr, "%-12.12s: %s (%s)\n", reason, NameForConsole(name).c_str(),
                     errorText);
    else
        std::fprintf(stderr, "%-12.12s: %s\n", reason, NameForConsole(name).c_str());
}

std::string DetailLineStart(bool previous, bool crcKnown, uint32_t crc) {
    char start[64];
    if (crcKnown)
        std::snprintf(start, sizeof start, "              * %-8.8s: 0x%08X ",
                      previous ? "PREVIOUS" : "CURRENT", static_cast<unsigned>(crc));
    else
        std::snprintf(start, sizeof start, "              * %-8.8s: CRC unknown",
                      previous ? "PREVIOUS" : "CURRENT");
    return start;
}

std::string DetailLine(bool previous, bool crcKnown, uint32_t crc, const FileStamp& stamp) {
    const uint32_t date = stamp.fdateLastWrite;
    const uint32_t time = stamp.ftimeLastWrite;
    const uint32_t attributes = stamp.attrFile;
    int day = static_cast<int>(date & 0x1F);
    int month = static_cast<int>((date >> 5) & 0x0F);
    int year = static_cast<int>((((date >> 9) & 0x7F) + 80) % 100);
    int hour = static_cast<int>((time >> 11) & 0x1F);
    int minutes = static_cast<int>((time >> 5) & 0x3F);
    int seconds = static_cast<int>((time & 0x1F) * 2);
    char suffix = 'a';
    if (hour >= 12) {
        suffix = 'p';
        if (hour > 12)
            hour -= 12;
    }
    char letters[5] = {
        (attributes & FILE_READONLY) ? 'P' : 'p',
        (attributes & FILE_HIDDEN) ? 'H' : 'h',
        (attributes & FILE_SYSTEM) ? 'S' : 's',
        (attributes & FILE_ARCHIVED) ? 'A' : 'a',
        '\0',
    };
    std::string sizeText = CountWithCommas(static_cast<long long>(stamp.cbFile));

    char line[160];
    std::snprintf(line, sizeof line, "%s  %2d/%02d/%02d %2d:%02d:%02d%c  %s  %11s\n",
                  DetailLineStart(previous, crcKnown, crc).c_str(), day, month, year, hour, minutes,
                  seconds, suffix, letters, sizeText.c_str());
    return line;
}

std::string EntryDetailLine(const CrcEntry& entry, bool previous) {
    return DetailLine(previous, (entry.Flags & ENTRY_CRC_UNKNOWN) == 0, entry.Crc, entry.Stamp);
}

std::string EntryDetailLines(const CrcList& list, const CrcEntry& entry, bool previous) {
    const ExtraFields* extra = ExtraOf(list, entry);
    return EntryDetailLine(entry, previous) + (extra ? ColumnsDetailLine(*extra) : std::string());
}

std::string StatusDetailLine(bool crcKnown, uint32_t crc, const FileStatus3& status) {
    return DetailLine(false, crcKnown, crc, status.Stamp);
}

std::string QueryFailedLine(APIRET rc) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "              * %-8.8s: DosQueryPathInfo() failed with DosRc = %lu decimal.\n",
                  "ERROR", static_cast<unsigned long>(rc));
    return line;
}

std::string PathDetailLines(bool crcKnown, uint32_t crc, const std::string& nativePath) {
    FileStatus3 status;
    APIRET rc = DosQueryPathInfo(nativePath, status);
    if (rc == NO_ERROR)
        return StatusDetailLine(crcKnown, crc, status);
    return QueryFailedLine(rc) + StatusDetailLine(crcKnown, crc, FileStatus3{});
}

namespace {

// The column values of a side as it may show them: a digest only when it
// was read (digestRead).
ExtraFields ShownExtra(const ExtraFields& extra, bool digestRead) {
    ExtraFields shown = extra;
    if (!digestRead)
        shown.DigestsKnown = {};
    return shown;
}

// TAVLO_<side>_<column> of each known column of one side: _SHA256, _MODE, _OWNER.
void AddExtraEnvironment(std::vector<std::string>& environment, const char* side,
                         const ExtraFields& extra, bool digestRead) {
    const ExtraFields shown = ShownExtra(extra, digestRead);
    ForEachColumn(shown.Columns, [&](const ColumnRow& row) {
        if (ColumnKnown(row, shown))
            environment.push_back(std::string("TAVLO_") + side + "_" + row.Name + "=" +
                                  ColumnText(row, shown));
    });
}

} // namespace

std::vector<std::string> DifferenceEnvironment(const Difference& difference,
                                               const ExtraFields* recordedExtra,
                                               const ExtraFields* currentFolder) {
    auto hex = [](uint32_t crc) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
        return std::string(text);
    };
    std::vector<std::string> environment = {
        "TAVLO_PATH=" + difference.NativePath,
        "TAVLO_NAME=" + difference.Name,
        std::string("TAVLO_REASON=") + ReasonOf(difference.Verdict),
    };
    if (const CrcEntry* recorded = difference.Recorded) {
        if ((recorded->Flags & ENTRY_CRC_UNKNOWN) == 0)
            environment.push_back("TAVLO_OLD_CRC=" + hex(recorded->Crc));
        environment.push_back("TAVLO_OLD_SIZE=" + std::to_string(recorded->Stamp.cbFile));
    }
    if (const CurrentState* current = difference.Current) {
        if (current->Result == Access::Read && current->CrcKnown)
            environment.push_back("TAVLO_NEW_CRC=" + hex(current->Crc));
        if (current->Result != Access::Missing && current->SizeKnown)
            environment.push_back("TAVLO_NEW_SIZE=" + std::to_string(current->Stamp.cbFile));
    }
    if (recordedExtra)
        AddExtraEnvironment(environment, "OLD", *recordedExtra, true);
    if (const CurrentState* current = difference.Current;
        current && !current->Extra.Columns.Empty() && current->Result != Access::Missing)
        AddExtraEnvironment(environment, "NEW", current->Extra, current->Result == Access::Read);
    if (currentFolder)
        AddExtraEnvironment(environment, "NEW", *currentFolder, false);
    return environment;
}

namespace {

// A folder's side in a /J record: its columns, or none.
std::optional<JsonFileState> FolderJsonState(const ExtraFields* columns) {
    if (!columns)
        return std::nullopt;
    JsonFileState state;
    state.Folder = true;
    state.Extra = *columns;
    return state;
}

} // namespace

JsonFileState RecordedJsonState(const CrcEntry& entry) {
    return CurrentJsonState(StateOfEntry(entry));
}

void AddJsonExtra(JsonFileState& state, const ExtraFields& extra, bool digestRead) {
    state.Extra = ShownExtra(extra, digestRead);
}

JsonFileState CurrentJsonState(const CurrentState& current) {
    JsonFileState state;
    state.CrcKnown = current.Result == Access::Read && current.CrcKnown;
    state.Crc = current.Crc;
    state.SizeKnown = current.SizeKnown;
    state.TimeKnown = current.StatusKnown;
    state.Stamp = current.Stamp;
    return state;
}

std::string NativePathOf(ResolverCache& resolver, const CrcEntry& entry) {
    const std::string name(entry.Name);
    return (entry.Flags & ENTRY_EXACT_NAME) ? DesignToNative(name)
                                            : ResolveNativePath(resolver, name);
}

void ReportDifference(CompareRun& run, const Difference& difference, const FolderSides* folder) {
    ShowFileStatus(run.Status, nullptr); // a file status still shown goes first
    const char* reason = ReasonOf(difference.Verdict);
    ++run.Counts.Reported;
    ReportLine(reason, ReportedName(run, difference), difference.ErrorText);
    const ExtraFields* recordedExtra = folder ? folder->Recorded
                                       : difference.Recorded
                                           ? ExtraOf(run.Main, *difference.Recorded)
                                           : nullptr;
    if (folder)
        std::fputs(folder->RecordedLines.c_str(), stderr);
    else if (difference.Recorded)
        std::fputs(DetailLinesOfEntry(run, run.Main, *difference.Recorded, true).c_str(), stderr);
    std::fputs(difference.CurrentLines.c_str(), stderr);
    const ExtraFields* currentExtra = folder               ? folder->Current
                                      : difference.Current ? &difference.Current->Extra
                                                           : nullptr;
    if (recordedExtra && currentExtra)
        std::fputs(ColumnsChangeLine(*recordedExtra, *currentExtra).c_str(), stderr);
    int commandResult = 0;
    if (run.DiffCmdTemplate)
        run.Counts.DiffCmdErrors += RunDiffCommand(
            *run.DiffCmdTemplate, reason, difference.Name,
            DifferenceEnvironment(difference, recordedExtra, folder ? folder->Current : nullptr),
            &commandResult);
    if (run.Json.Fd < 0)
        return;
    JsonDifference record;
    record.Outcome = reason;
    record.Name = difference.Name;
    if (folder) {
        record.Kind = "folder";
        record.Path = RealPathOf(difference);
        record.Recorded = FolderJsonState(folder->Recorded);
        record.Current = FolderJsonState(folder->Current);
        WriteJsonLine(run.Json, JsonDifferenceLine(record));
        return;
    }
    // A deleted file's path is known where its folder still is: the
    // folder's real path and the recorded name; else it is only a guess.
    // An exact name is the path itself.
    const bool exact = difference.Recorded && (difference.Recorded->Flags & ENTRY_EXACT_NAME);
    if (difference.Verdict != Outcome::Deleted || exact ||
        FolderOfPathExists(difference.NativePath))
        record.Path = RealPathOf(difference);
    record.Error = difference.ErrorText;
    if (difference.Recorded) {
        record.Recorded = RecordedJsonState(*difference.Recorded);
        if (recordedExtra)
            AddJsonExtra(*record.Recorded, *recordedExtra, true);
    }
    if (difference.Current) {
        record.Current = CurrentJsonState(*difference.Current);
        if (!difference.Current->Extra.Columns.Empty() && (recordedExtra || !difference.Recorded))
            AddJsonExtra(*record.Current, difference.Current->Extra,
                         difference.Current->Result == Access::Read);
    }
    if (run.DiffCmdTemplate)
        record.DiffCommandRc = commandResult;
    WriteJsonLine(run.Json, JsonDifferenceLine(record));
}

namespace {

// What decides whether a total shows (Shown) in one run's totals.
struct TotalsScene {
    bool Listed = false;          // listed files only
    bool ModeTotals = false;      // a database of the run has /S blocks
    bool DeletedLookedFor = true; // the run reported the entries it did not find
};

TotalsScene SceneOf(const CompareRun& run, TotalsKind kind) {
    const bool listed = kind == TotalsKind::ListedFilesOnly;
    return TotalsScene{listed, run.ModeTotals, listed || !run.IgnoreDeleted};
}

// UPDATE's totals: only their own rules (WhenCounted) hold one back.
constexpr TotalsScene ACCEPTED_SCENE{false, true, true};

bool Shows(const TotalsPlace& place, const TotalsScene& scene, long long count) {
    switch (place.When) {
    case Shown::Always:
        return true;
    case Shown::RescanOnly:
        return !scene.Listed;
    case Shown::WithModeTotals:
        return scene.ModeTotals;
    case Shown::WhenLookedFor:
        return scene.DeletedLookedFor;
    case Shown::WhenCounted:
        return count != 0;
    }
    return false;
}

// The rows with a place from first to last in one of the totals (column),
// in the order of their places, each that shows in scene.
std::vector<const OutcomeRow*> RowsShown(TotalsPlace OutcomeRow::*column, const TotalsScene& scene,
                                         const CompareCounts& counts, unsigned first = 1,
                                         unsigned last = 255) {
    std::vector<const OutcomeRow*> rows;
    for (const OutcomeRow& row : OUTCOMES) {
        const TotalsPlace& place = row.*column;
        if (place.Place >= first && place.Place <= last && Shows(place, scene, counts.*row.Counter))
            rows.push_back(&row);
    }
    std::sort(rows.begin(), rows.end(), [column](const OutcomeRow* a, const OutcomeRow* b) {
        return (a->*column).Place < (b->*column).Place;
    });
    return rows;
}

// The lines "      Different: 1,234\n" of one of the text totals.
std::string TotalsLines(TotalsPlace OutcomeRow::*column, const TotalsScene& scene,
                        const CompareCounts& counts) {
    std::string lines;
    for (const OutcomeRow* row : RowsShown(column, scene, counts))
        lines += std::string(row->Label) + CountWithCommas(counts.*row->Counter) + "\n";
    return lines;
}

// The keys of one of the /J summaries with places from first to last.
void AddJsonTotals(std::vector<JsonTotal>& totals, TotalsPlace OutcomeRow::*column,
                   const TotalsScene& scene, const CompareCounts& counts, unsigned first = 1,
                   unsigned last = 255) {
    for (const OutcomeRow* row : RowsShown(column, scene, counts, first, last))
        totals.push_back({row->JsonKey, {&(counts.*row->Counter)}});
}

} // namespace

std::vector<JsonTotal> JsonSummaryTotals(const CompareRun& run, TotalsKind kind) {
    const CompareCounts& c = run.Counts;
    const TotalsScene scene = SceneOf(run, kind);
    std::vector<JsonTotal> totals = {
        {scene.Listed ? "total_files" : "files_on_disk", {&c.FilesOnDisk}}};
    AddJsonTotals(totals, &OutcomeRow::Summary, scene, c, 1, SUMMARY_DIFF_CMD_ERRORS - 1u);
    totals.push_back({"diff_cmd_errors", {&c.DiffCmdErrors}});
    AddJsonTotals(totals, &OutcomeRow::Summary, scene, c, SUMMARY_DIFF_CMD_ERRORS + 1u);
    return totals;
}

std::string AcceptedTotalsBlock(const CompareCounts& counts, long long accepted) {
    return "\n       Accepted: " + CountWithCommas(accepted) + "\n" +
           TotalsLines(&OutcomeRow::Accepted, ACCEPTED_SCENE, counts);
}

std::vector<JsonTotal> AcceptedJsonTotals(const CompareCounts& counts) {
    // Each accepted name is counted once by its outcome: "accepted" is the
    // sum of every outcome's counter.
    JsonTotal accepted{"accepted", {}};
    for (const OutcomeRow& row : OUTCOMES) {
        const LiveCount* counter = &(counts.*row.Counter);
        if (std::find(accepted.Counts.begin(), accepted.Counts.end(), counter) ==
            accepted.Counts.end())
            accepted.Counts.push_back(counter);
    }
    std::vector<JsonTotal> totals = {accepted};
    AddJsonTotals(totals, &OutcomeRow::AcceptedJson, ACCEPTED_SCENE, counts);
    return totals;
}

int WriteTotals(const CompareRun& run, int result, TotalsKind kind) {
    const CompareCounts& c = run.Counts;
    const bool listed = kind == TotalsKind::ListedFilesOnly;
    if (c.FilesOnDisk == c.Same && c.Deleted == 0 && c.Reported == 0) {
        if (listed)
            std::printf("All %lld file(s) listed in \"%s\" match.\n",
                        static_cast<long long>(c.FilesOnDisk),
                        NameForConsole(run.Main.Name).c_str());
        else
            std::printf("All %lld file(s) match those listed in \"%s\".\n",
                        static_cast<long long>(c.FilesOnDisk),
                        NameForConsole(run.Main.Name).c_str());
        return listed ? 0 : result;
    }
    std::string block = std::string("\n") + (listed ? "    TOTAL FILES" : "  Files on Disk") +
                        ": " + CountWithCommas(c.FilesOnDisk) + "\n" +
                        TotalsLines(&OutcomeRow::Report, SceneOf(run, kind), c);
    if (c.DiffCmdErrors != 0)
        block += "Diff Cmd Errors: " + CountWithCommas(c.DiffCmdErrors) + "\n";
    std::fputs(block.c_str(), stderr);
    if (listed)
        return 1;
    if (c.DiffCmdErrors != 0)
        return RC_DIFF_CMD_ERRORS;
    return result == 0 ? RC_DIFFERENCES : result;
}
