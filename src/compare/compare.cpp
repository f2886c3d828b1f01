#include "compare/compare.h"

#include <cerrno>

#include "compare/compare_internal.h"
#include "compare/diffcmd.h"
#include "crc/crc.h"
#include "crclist/filespec.h"
#include "crclist/walk.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "textutil/textutil.h"

namespace {

bool IsListedFilesOnlyParameter(const std::string& parameter) {
    return UpperCasedAscii(parameter) == UpperCasedAscii(LISTED_FILES_ONLY);
}

// The re-scan's visit of one file the walk found: looked up, read, judged,
// and reported unless it is equal. Returns the failure of the CRC
// calculation when that decides the outcome.
int CheckFoundFile(CompareRun& run, const FoundFile& file) {
    ++run.Counts.FilesOnDisk;
    ShowFileStatus(run.Status, file.Key.c_str());
    const CrcEntry* entry = FindCrcEntry(run.Main, file.Key);
    CurrentState current;
    const int crcRc = CrcOfFoundFile(file.Search, current.Crc);
    const int crcErrno = errno;
    ShowFileStatus(run.Status, nullptr);
    current.Result = crcRc == 0 ? Access::Read : Access::Failed;
    current.Size = file.Find.cbFile;
    current.WriteDate = file.Find.fdateLastWrite;
    current.WriteTime = file.Find.ftimeLastWrite;

    const Outcome outcome = Judge(entry, current, VerdictRules{run.CompareTimes, false});
    CountOutcome(run.Counts, outcome);
    if (outcome == Outcome::Same)
        return 0;
    // The error text goes with the outcomes a failed read can lead to.
    const bool withErrorText = crcRc != 0 && entry != nullptr;
    errno = crcErrno;
    const std::string errorText = withErrorText ? LastErrorText() : "";
    FileStatus3 status;
    status.fdateLastWrite = file.Find.fdateLastWrite;
    status.ftimeLastWrite = file.Find.ftimeLastWrite;
    status.cbFile = file.Find.cbFile;
    status.attrFile = file.Find.attrFile;
    ReportDifference(run, outcome, file.Key, withErrorText ? errorText.c_str() : nullptr, entry,
                     StatusDetailLine(crcRc == 0, current.Crc, status));
    return outcome == Outcome::CantAccess ? crcRc : 0;
}

} // namespace

int CompareSpec(CompareRun& run, const std::string& spec) {
    WalkSettings settings;
    settings.ListErrorCode = RC_COMPARE_LIST_FILE;
    settings.UpperCaseDirectories = true;
    WalkVisitor visitor;
    visitor.File = [&run](const FoundFile& file) { return CheckFoundFile(run, file); };
    return WalkFileSpec(spec, settings, visitor);
}

void ReportDeletedEntries(CompareRun& run) {
    for (const CrcEntry& entry : run.Main.Entries) {
        if (entry.Flags & ENTRY_SEEN)
            continue;
        ReportDifference(run, Outcome::Deleted, std::string(entry.Name), nullptr, &entry, "");
        ++run.Counts.Deleted;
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
    }
    CompareRun run;
    run.CompareTimes = options.CompareTimes;
    run.IgnoreDeleted = options.IgnoreDeleted;
    run.Delimiter = options.Delimiter;
    run.DiffCmdTemplate = options.DiffCmdTemplate;
    run.Status.Quiet = options.Quiet;
    LoadCrcList(run.Main, databaseName, run.Delimiter, run.Status);
    int result = 0;
    if (params.empty()) {
        for (const CrcVariable& variable : run.Main.Variables) {
            if (variable.Name == "FileSpec")
                KeepLastError(result, CompareSpec(run, BackslashedSpec(variable.Value)));
        }
    } else if (IsListedFilesOnlyParameter(params[0])) {
        result = CompareListedFilesOnly(run);
        BeepDone(options.Quiet);
        return result;
    } else {
        if (!PathExists(params[0]))
            SyntaxError(RC_INVALID_PARAMETER,
                        "Invalid parameter of \"%s\" specified (or CRC database does not exist).",
                        params[0].c_str());
        result = CompareTwoDatabases(run, params[0]);
    }
    if (!run.IgnoreDeleted)
        ReportDeletedEntries(run);
    result = WriteTotals(run, result, TotalsKind::Rescan);
    BeepDone(options.Quiet);
    return result;
}
