#include <cerrno>
#include <cstdio>

#include "compare/compare_internal.h"
#include "crc/crc.h"

namespace {

// The reason shown for a listed name that is a FIFO, a device or a folder now.
constexpr const char* NOT_REGULAR = "not a regular file";

// What the disk holds now for one listed entry.
struct ListedState {
    std::string NativePath;
    int CrcRc = 0;
    int CrcErrno = 0;
    uint32_t Crc = 0;
    uint64_t BytesRead = 0;
    APIRET QueryRc = NO_ERROR; // with /T only
    FileStatus3 Status;        // with /T only; the substitutes when the query failed
};

ListedState GatherState(CompareRun& run, const std::string& name) {
    ListedState state;
    state.NativePath = ResolveNativePath(name);
    ShowFileStatus(run.Status, name.c_str());
    state.CrcRc = CrcOfRegularFile(state.NativePath, state.Crc, &state.BytesRead);
    state.CrcErrno = errno;
    if (run.CompareTimes) {
        state.QueryRc = DosQueryPathInfo(state.NativePath, state.Status);
        if (state.QueryRc != NO_ERROR) {
            // The day field carries the low bits of the failure code; month 0
            // is no valid date, so such a file reads as changed in time.
            state.Status = FileStatus3{};
            state.Status.fdateLastWrite = static_cast<uint16_t>(state.QueryRc & 0x1F);
        }
    }
    ShowFileStatus(run.Status, nullptr);
    return state;
}

CurrentState CurrentOf(const ListedState& state) {
    CurrentState current;
    current.Result = state.CrcRc == 0    ? Access::Read
                     : state.CrcRc == -1 ? Access::Missing
                                         : Access::Failed;
    current.Crc = state.Crc;
    current.Size = state.BytesRead;
    current.WriteDate = state.Status.fdateLastWrite;
    current.WriteTime = state.Status.ftimeLastWrite;
    return current;
}

std::string CurrentLines(const CompareRun& run, const ListedState& state) {
    const bool crcKnown = state.CrcRc == 0;
    if (!run.CompareTimes)
        return PathDetailLines(crcKnown, state.Crc, state.NativePath);
    std::string lines;
    if (state.QueryRc != NO_ERROR)
        lines = QueryFailedLine(state.QueryRc);
    return lines + DetailLine(false, crcKnown, state.Crc, state.Status.fdateLastWrite,
                              state.Status.ftimeLastWrite, state.BytesRead, state.Status.attrFile);
}

} // namespace

int CompareListedFilesOnly(CompareRun& run) {
    const VerdictRules rules{run.CompareTimes, true};
    for (const CrcEntry& entry : run.Main.Entries) {
        ++run.Counts.FilesOnDisk;
        const std::string name(entry.Name);
        const ListedState state = GatherState(run, name);
        const Outcome outcome = Judge(&entry, CurrentOf(state), rules);
        CountOutcome(run.Counts, outcome);
        if (outcome == Outcome::Same)
            continue;
        errno = state.CrcErrno;
        const std::string errorText = outcome != Outcome::CantAccess ? ""
                                      : state.CrcRc == -4            ? NOT_REGULAR
                                                                     : LastErrorText();
        ReportDifference(run, outcome, name,
                         outcome == Outcome::CantAccess ? errorText.c_str() : nullptr, &entry,
                         outcome == Outcome::Deleted ? std::string() : CurrentLines(run, state));
    }
    return WriteTotals(run, 0, TotalsKind::ListedFilesOnly);
}
