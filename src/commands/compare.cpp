#include "commands/compare.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commands/compare_modes.h"
#include "commands/run.h"
#include "commands/visit.h"
#include "compare/diffcmd.h"
#include "compare/native_report.h"
#include "compare/observation.h"
#include "compare/reparse.h"
#include "crc/crc.h"
#include "crclist/blocks.h"
#include "crclist/filespec.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/mask.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/report_output.h"
#include "textutil/textutil.h"
#include "walk/walk.h"

namespace {

bool IsListedFilesOnlyParameter(const std::string& parameter) {
    return UpperCasedAscii(parameter) == UpperCasedAscii(LISTED_FILES_ONLY);
}

// The re-scan's visit of one file the walk found: looked up, read, judged,
// and reported unless it is equal. Returns the failure of the CRC
// calculation when that decides the outcome.
int CheckFoundFile(CompareRun& run, const FoundFile& file) {
    ++run.Counts.FilesOnDisk;
    ShowFileWhenDue(run.Status, file.Key);
    const CrcEntry* entry = file.Prepared.FirstEntry
                                ? MarkCrcEntryFrom(run.Main, *file.Prepared.FirstEntry, file.Key)
                                : FindAndMarkCrcEntry(run.Main, file.Key);
    const ColumnSet columns = run.Main.Columns;
    const ReadOutcome read = file.Read.Outcome;
    CountFileDone(run.Status, file.Find.Stamp.cbFile);
    const CurrentState current = CurrentStateOf(ObservedByWalk(file.Read, file.Find), columns);
    const ExtraFields* recordedExtra = entry ? ExtraOf(run.Main, *entry) : nullptr;

    const Outcome outcome =
        Judge(entry, current, VerdictRules{run.CompareTimes, false}, recordedExtra);
    CountOutcome(run.Counts, outcome);
    if (outcome == Outcome::Same)
        return 0;
    // The error text goes with the outcomes a failed read can lead to.
    const bool withErrorText = read != ReadOutcome::Read && entry != nullptr;
    const std::string errorText = withErrorText ? FailureTextOf(file.Read) : std::string();
    const FileStatus3 status{file.Find.Stamp, file.Find.Mode, file.Find.Uid,
                             file.Find.Gid,   false,          {}};
    // The current column values go under the CURRENT line where the entry
    // has them, and for a new file of a database that records them.
    std::string currentLines =
        DetailLineOfStatus(run, read == ReadOutcome::Read, current.Crc, status);
    if (!columns.Empty() && (recordedExtra || !entry))
        currentLines += ColumnsDetailLine(current.Extra);
    Difference difference{
        outcome, file.Key, file.NativePath, withErrorText ? errorText.c_str() : nullptr,
        entry,   &current, currentLines};
    ReportDifference(run, difference);
    if (outcome != Outcome::CantAccess)
        return 0;
    return ResultCodeOf(read);
}

// A folder's PREVIOUS or CURRENT detail lines: the word, then its columns.
std::string FolderDetailLines(const char* side, const ExtraFields& values) {
    return std::string("              * ") + side + ": folder\n" + ColumnsDetailLine(values);
}

// The re-scan's look at a folder it entered, in a block that records its
// folders: NEW FOLDER when none was recorded, MODE DIFFERS when its columns
// moved. Folders count in the totals of those words only.
int CheckFolder(CompareRun& run, const FoundFolder& folder) {
    std::string name;
    SetDirectoryPrefix(name, folder.Directory);
    const CrcFolder* recorded = FindAndMarkFolder(run.Main, name);
    if (!folder.Known)
        return 0;
    const ExtraFields now =
        FolderFieldsOf(folder.Status, folder.Attributes,
                       recorded ? recorded->Extra.Columns : FolderColumnSet(run.Main.Columns));
    CheckRecordedFolder(run, name, folder.NativePath, recorded, &now);
    return 0;
}

// The recorded folders from prefix down, passed over unreported: the walk
// did not get into them, and their files say so.
void PassOverFoldersBelow(CompareRun& run, const std::string& prefix) {
    std::vector<CrcFolder>& folders = run.Main.Folders; // sorted: those below lie together
    auto folder = std::lower_bound(
        folders.begin(), folders.end(), prefix,
        [](const CrcFolder& f, const std::string& p) { return f.Name < std::string_view(p); });
    for (; folder != folders.end() && folder->Name.substr(0, prefix.size()) == prefix; ++folder)
        folder->Seen = true;
}

// What is known of a file behind a folder the re-scan did not get into.
CurrentState BehindTheFolder() {
    CurrentState behind;
    behind.FolderUnreadable = true;
    return behind;
}

// Every recorded entry below prefix that spec reaches and the walk has not
// seen: marked seen, counted as a file that was looked for, and reported
// "CAN'T ACCESS" with errorText, as nothing says it is gone. Returns
// whether there was any.
bool ReportRecordedBelow(CompareRun& run, const SpecReach& reach, const std::string& prefix,
                         const std::string& errorText) {
    auto entry = std::lower_bound(
        run.Main.Entries.begin(), run.Main.Entries.end(), prefix,
        [](const CrcEntry& e, const std::string& p) { return CompareEntryNames(e.Name, p) < 0; });
    const CurrentState behind = BehindTheFolder();
    const VerdictRules rules{run.CompareTimes, false};
    bool any = false;
    for (; entry != run.Main.Entries.end() && entry->Name.substr(0, prefix.size()) == prefix;
         ++entry) {
        if ((entry->Flags & ENTRY_SEEN) || !ReachesBelow(reach, prefix, entry->Name))
            continue;
        entry->Flags |= ENTRY_SEEN;
        any = true;
        ++run.Counts.FilesOnDisk;
        const Outcome outcome = Judge(&*entry, behind, rules);
        CountOutcome(run.Counts, outcome);
        const std::string name(entry->Name);
        ReportDifference(run, Difference{outcome, name, NativePathOf(run.Resolver, *entry),
                                         errorText.c_str(), &*entry, nullptr, ""});
    }
    return any;
}

// A directory the re-scan could not read: the files recorded under it are
// "CAN'T ACCESS" with the error, not "DELETED"; with none recorded the
// directory itself is. Each counts in the totals, so a run that met one
// never ends with the all-match line. -2: a failure.
int ReportUnreadableDirectory(CompareRun& run, const SpecReach& spec, const std::string& directory,
                              int errnoValue) {
    std::string errorText = ErrorText(errnoValue);
    if (errnoValue == ENOTUNIQ) {
        // The walk took neither of the folders the recorded one answers to.
        errorText = "folders on disk differ only in case:";
        for (const std::string& path : CaseTwinsOnThePath(run.Resolver, directory))
            errorText += " " + NameForConsole(path);
    }
    const std::string prefix = CasedAs(directory, spec.Names) + "\\";
    PassOverFoldersBelow(run, prefix);
    if (!ReportRecordedBelow(run, spec, prefix, errorText)) {
        ++run.Counts.FilesOnDisk;
        const Outcome outcome =
            Judge(nullptr, BehindTheFolder(), VerdictRules{run.CompareTimes, false});
        CountOutcome(run.Counts, outcome);
        ReportDifference(run,
                         Difference{outcome, prefix, ResolveNativePath(run.Resolver, directory),
                                    errorText.c_str(), nullptr, nullptr, ""});
    }
    return -2;
}

// A folder the walk passes over for its file system (a pseudo one, or with
// the block's OneFileSystem another one, such as a mount that now covers a
// recorded folder): its recorded files are "CAN'T ACCESS" with why, as for
// a folder that cannot be read, and -2. With none recorded there is nothing
// to say: a pseudo file system that was never recorded is no news.
int ReportNotEntered(CompareRun& run, const SpecReach& spec, const std::string& directory,
                     const char* pseudoKind) {
    const std::string why = pseudoKind
                                ? std::string("not entered: a ") + pseudoKind + " file system"
                                : std::string("not entered: another file system (/M)");
    const std::string prefix = CasedAs(directory, spec.Names) + "\\";
    PassOverFoldersBelow(run, prefix);
    return ReportRecordedBelow(run, spec, prefix, why) ? -2 : 0;
}

} // namespace

int CompareSpecs(CompareRun& run) {
    WalkVisitor visitor;
    visitor.Digests = DigestsOf(run.Main.Columns);
    visitor.Attributes = AttributesOf(run.Main.Columns);
    // The specification being handed; what it reaches is worked out when a
    // folder of it could not be walked.
    std::string currentSpec;
    NameCase currentNames = NameCase::Folded;
    visitor.BeginSpec = [&currentSpec, &currentNames](const std::string& each, NameCase names) {
        currentSpec = each;
        currentNames = names;
    };
    visitor.File = [&run](const FoundFile& file) {
        const bool hidden = !file.Find.achName.empty() && file.Find.achName[0] == '.';
        return hidden && IsOwnFileOfDatabase(run.OwnFiles, file.NativePath)
                   ? 0
                   : CheckFoundFile(run, file);
    };
    // The database's entries are only marked while the walk runs: where a
    // file's name is among them is looked up by the worker that read it.
    visitor.Prepare = [&run](const FoundFile& file, PreparedFile& prepared) {
        const size_t first = FirstCrcEntryNamed(run.Main, file.Key);
        prepared.FirstEntry = first;
        if (first != NO_CRC_ENTRY)
            prepared.WritesTo = &run.Main.Entries[first];
    };
    visitor.Folder = [&run](const FoundFolder& folder) { return CheckFolder(run, folder); };
    visitor.DirectoryError = [&run, &currentSpec, &currentNames](const std::string& directory,
                                                                 int errnoValue) {
        return ReportUnreadableDirectory(run, ReachOf(currentSpec, nullptr, currentNames),
                                         directory, errnoValue);
    };
    visitor.NotEntered = [&run, &currentSpec, &currentNames](const std::string& directory,
                                                             const char* pseudoKind) {
        return ReportNotEntered(run, ReachOf(currentSpec, nullptr, currentNames), directory,
                                pseudoKind);
    };
    WalkVisits visits(*run.Line, visitor);
    FolderListings listings;
    // Each block's specifications are walked as that block was made.
    for (const BlockSettings& block : BlocksOf(run.Main.Variables)) {
        WalkSettings settings;
        settings.ListErrorCode = RC_COMPARE_LIST_FILE;
        settings.UpperCaseDirectories = block.Names == NameCase::Folded;
        settings.Names = block.Names;
        settings.RecordFolders = RecordsFolders(block);
        settings.Links = block.Columns.Set.Has(Column::Link);
        settings.Excludes = &block.Excludes;
        settings.OneFileSystem = block.OneFileSystem;
        settings.Listings = &listings;
        settings.Resolver = &run.Resolver;
        for (const std::string& spec : block.FileSpecs)
            VisitFileSpec(visits, BackslashedSpec(spec), settings);
    }
    const int result = FinishVisits(visits);
    ShowFileStatus(run.Status, nullptr); // the screen as it was before the walk
    return result;
}

// The re-scan and listed-files-only go through the files the database
// records: the status line shows how far they have come.
static void ExpectRecordedFiles(StatusLine& status, const CrcList& list) {
    status.FilesTotal = list.Entries.size();
    status.BytesTotal = 0;
    for (const CrcEntry& entry : list.Entries)
        status.BytesTotal += entry.Stamp.cbFile;
}

void LoadCompleteCrcList(CompareRun& run, CrcList& list, const std::string& databaseName) {
    LoadWholeCrcList(run, list, databaseName);
    // Said once a run, for the first database that is keyed.
    if (list.HasHmac && !run.Key && !run.SaidUnverified) {
        run.SaidUnverified = true;
        std::fprintf(stderr,
                     "WARNING: CRC list file \"%s\" is keyed (#Hmac) but was not verified: give "
                     "/K and its key file to verify it.\n",
                     NameForConsole(list.Name).c_str());
    }
    const bool modeTotals = run.ModeTotals;
    run.ModeTotals = run.ModeTotals || !list.Columns.Empty();
    // The summary has "mode_differs" from now on too.
    if (run.EndingTotals && run.ModeTotals != modeTotals && run.Json.Fd >= 0)
        SetJsonReportTotals(run.Json, JsonSummaryTotals(run, *run.EndingTotals));
}

void ReportDeletedEntries(CompareRun& run) {
    CurrentState gone;
    gone.Result = Access::Missing;
    const VerdictRules rules{run.CompareTimes, false};
    for (const CrcEntry& entry : run.Main.Entries) {
        if (entry.Flags & ENTRY_SEEN)
            continue;
        const Outcome outcome = Judge(&entry, gone, rules);
        CountOutcome(run.Counts, outcome);
        const std::string name(entry.Name);
        ReportDifference(run, Difference{outcome, name, NativePathOf(run.Resolver, entry), nullptr,
                                         &entry, nullptr, ""});
    }
}

void CheckRecordedFolder(CompareRun& run, const std::string& name, const std::string& nativePath,
                         const CrcFolder* recorded, const ExtraFields* now) {
    const Outcome outcome = JudgeFolder(recorded, now);
    if (outcome == Outcome::Same)
        return;
    CountOutcome(run.Counts, outcome);
    const FolderSides sides{recorded ? FolderDetailLines("PREVIOUS", recorded->Extra) : "",
                            recorded ? &recorded->Extra : nullptr, now};
    ReportDifference(run,
                     Difference{outcome, name, nativePath, nullptr, nullptr, nullptr,
                                now ? FolderDetailLines("CURRENT ", *now) : ""},
                     &sides);
}

std::string NativeFolderOf(const std::string& folderName) {
    return DesignToNative(folderName.size() > 1 ? folderName.substr(0, folderName.size() - 1)
                                                : folderName);
}

void ReportDeletedFolders(CompareRun& run) {
    for (const CrcFolder& folder : run.Main.Folders)
        if (!folder.Seen) {
            const std::string name(folder.Name);
            CheckRecordedFolder(run, name, NativeFolderOf(name), &folder, nullptr);
        }
}

int CompareCommand(const ProgramOptions& options, const std::string& databaseName,
                   const std::vector<std::string>& params) {
    // A template whose quoting cannot be followed is refused before any walk.
    if (options.DiffCmdTemplate) {
        const std::string refusal = DiffTemplateRefusal(*options.DiffCmdTemplate);
        if (!refusal.empty())
            FatalError(RC_DIFF_CMD_REFUSED,
                       "The /C command is refused: the name cannot be quoted safely (" + refusal +
                           ").\n");
        const std::string reader = ReparsingReader(*options.DiffCmdTemplate);
        if (!reader.empty())
            FatalError(RC_DIFF_CMD_REFUSED,
                       "The /C command is refused: %s stands where " + reader +
                           " reads it again as a command, so a name could run as code; use "
                           "\"$TAVLO_PATH\" there instead of %s.\n");
    }
    CompareRun run;
    SetUpRun(run, options);
    run.CompareTimes = options.CompareTimes;
    run.IgnoreDeleted = options.IgnoreDeleted;
    run.Delimiter = options.Delimiter;
    run.DiffCmdTemplate = options.DiffCmdTemplate;
    const bool listedOnly = !params.empty() && IsListedFilesOnlyParameter(params[0]);
    const char* mode = params.empty() ? "rescan"
                       : listedOnly   ? "listed-files-only"
                                      : "two-databases";
    const TotalsKind kind = listedOnly ? TotalsKind::ListedFilesOnly : TotalsKind::Rescan;
    if (options.JsonReport) {
        // Every ending of the run writes the report's summary, the totals so far.
        run.EndingTotals = kind;
        StartRunReport(run, databaseName, mode, JsonSummaryTotals(run, kind));
    }
    StartRunPipeline(run);
    LoadRunKey(run);
    LoadCompleteCrcList(run, run.Main, databaseName);
    ExpectRecordedFiles(run.Status, run.Main);
    int result = 0;
    if (params.empty()) {
        run.Key.reset();
        std::string here;
        if (GetCurrentDir(-1, true, here) == 0)
            std::fputs(CurrentDirWarning(run.Main.Name, run.Main.Variables, here).c_str(), stderr);
        run.OwnFiles = OwnFilesOfDatabase(databaseName);
        result = CompareSpecs(run);
    } else if (listedOnly) {
        run.Key.reset();
        result = EndRunReport(run, CompareListedFilesOnly(run));
        BeepDone(options.Quiet);
        return result;
    } else {
        if (!PathExists(params[0]))
            SyntaxError(RC_INVALID_PARAMETER,
                        "Invalid parameter of \"%s\" specified (or CRC database does not exist).",
                        params[0].c_str());
        result = CompareTwoDatabases(run, params[0]);
    }
    run.Key.reset(); // every database is loaded: the key is not needed again
    if (!run.IgnoreDeleted)
        ReportDeletedEntries(run);
    if (!run.IgnoreDeleted && params.empty())
        ReportDeletedFolders(run);
    result = EndRunReport(run, WriteTotals(run, result, TotalsKind::Rescan));
    BeepDone(options.Quiet);
    return result;
}
