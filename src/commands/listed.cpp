#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>

#include "commands/compare_modes.h"
#include "crc/crc.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

// The reason shown for a listed name that is a FIFO, a device or a folder now.

// The reasons shown for a listed name that more than one file answers to.
constexpr const char* CASE_TWINS = "names on disk differ only in case";
constexpr const char* BACKSLASH_TWINS = "a backslash of the name reads as a folder and as a name";

// A recorded name whose backslashes may be part of a Linux name: the
// reading that exists when it is the only one; when both exist they are
// twins, reported as names that differ only in case are.
void TakeBackslashReading(const std::string& name, bool namesOnTheWay, std::string& nativePath,
                          std::vector<std::string>& twins) {
    if (!namesOnTheWay)
        return;
    std::vector<std::string> readings = BackslashReadingsOf(name);
    if (readings.size() == 1 && readings[0] != nativePath) {
        nativePath = readings[0];
        twins = CaseTwinsOf(nativePath);
    } else if (readings.size() > 1) {
        twins = std::move(readings);
    }
}

// What the disk holds now for one listed entry.
struct ListedState {
    std::string NativePath;
    std::vector<std::string> CaseTwins; // two or more files answer to the name
    int CrcRc = 0;
    int CrcErrno = 0;
    uint32_t Crc = 0;
    uint64_t BytesRead = 0;
    bool WithExtra = false; // the entry has /S fields: Digest and the status's mode and owner
    FileDigest Digest;
    APIRET QueryRc = NO_ERROR; // with /T or WithExtra only
    FileStatus3 Status;        // with /T or WithExtra only; the substitutes when the query failed
};

// A failed status query leaves its code's low bits in the day field; month
// 0 is no valid date, so such a file reads as changed in time.
void SubstituteFailedQuery(ListedState& state) {
    if (state.QueryRc == NO_ERROR)
        return;
    state.Status = FileStatus3{};
    state.Status.fdateLastWrite = static_cast<uint16_t>(state.QueryRc & 0x1F);
}

ListedState GatherState(CompareRun& run, const std::string& name, bool withExtra) {
    ListedState state;
    state.NativePath = ResolveNativePath(name);
    state.CaseTwins = CaseTwinsOf(state.NativePath);
    TakeBackslashReading(name, BackslashNamesOnTheWay(name), state.NativePath, state.CaseTwins);
    state.WithExtra = withExtra;
    ShowFileStatus(run.Status, name.c_str());
    state.CrcRc = CrcOfFile(state.NativePath, state.Crc, &state.BytesRead,
                            withExtra ? &state.Digest : nullptr);
    state.CrcErrno = errno;
    if (run.CompareTimes || withExtra) {
        state.QueryRc = DosQueryPathInfo(state.NativePath, state.Status);
        SubstituteFailedQuery(state);
    }
    ShowFileStatus(run.Status, nullptr);
    CountFileDone(run.Status, state.BytesRead);
    return state;
}

// The same, read ahead by the workers: the status line still shows the name
// while the result is waited for.
ListedState StateOfJob(CompareRun& run, const std::string& name, const CrcJob& job,
                       std::vector<std::string> caseTwins) {
    ShowFileStatus(run.Status, name.c_str());
    WaitForCrcJob(*run.Workers, job);
    ShowFileStatus(run.Status, nullptr);
    CountFileDone(run.Status, job.Result.Bytes);
    ListedState state;
    state.NativePath = job.NativePath;
    state.CaseTwins = std::move(caseTwins);
    state.CrcRc = job.Result.Rc;
    state.CrcErrno = job.Result.Errno;
    state.Crc = job.Result.Crc;
    state.BytesRead = job.Result.Bytes;
    state.WithExtra = job.WantDigest;
    state.Digest = job.Result.Digest;
    if (job.QueryStatus) {
        state.QueryRc = job.QueryRc;
        state.Status.fdateLastWrite = job.StatusDate;
        state.Status.ftimeLastWrite = job.StatusTime;
        state.Status.attrFile = job.StatusAttributes;
        state.Status.Mode = job.StatusMode;
        state.Status.Uid = job.StatusUid;
        state.Status.Gid = job.StatusGid;
        SubstituteFailedQuery(state);
    }
    return state;
}

CurrentState CurrentOf(const ListedState& state) {
    CurrentState current;
    current.Result = state.CrcRc == 0    ? Access::Read
                     : state.CrcRc == -1 ? Access::Missing
                                         : Access::Failed;
    current.Crc = state.Crc;
    current.Size = state.BytesRead;
    current.SizeKnown = state.CrcRc == 0;
    current.WriteDate = state.Status.fdateLastWrite;
    current.WriteTime = state.Status.ftimeLastWrite;
    current.HasExtra = state.WithExtra;
    current.Extra = ExtraFields{state.CrcRc == 0 && state.Digest.Known, state.Digest.Sha256,
                                state.Status.Mode, state.Status.Uid, state.Status.Gid};
    return current;
}

std::string CurrentLines(const CompareRun& run, const ListedState& state,
                         const CurrentState& current) {
    const bool crcKnown = state.CrcRc == 0;
    const std::string extra = state.WithExtra ? ExtraDetailLine(current.Extra) : std::string();
    if (!run.CompareTimes)
        return PathDetailLines(crcKnown, state.Crc, state.NativePath) + extra;
    std::string lines;
    if (state.QueryRc != NO_ERROR)
        lines = QueryFailedLine(state.QueryRc);
    return lines +
           DetailLine(false, crcKnown, state.Crc, state.Status.fdateLastWrite,
                      state.Status.ftimeLastWrite, state.BytesRead, state.Status.attrFile) +
           extra;
}

// Resolves the names of a sorted list, which come folder by folder: the
// folder of one name is looked up once for all the names in it.
struct NameResolver {
    std::string DesignDirectory; // of the last name resolved whole
    std::string NativeDirectory; // what it resolved to; empty: resolve whole
    bool NamesOnTheWay = false;  // its folders hold names with a backslash

    std::string Resolve(const std::string& name) {
        const size_t slash = name.rfind('\\');
        const std::string_view leaf = slash == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(name).substr(slash + 1);
        if (!NativeDirectory.empty() && !leaf.empty() && leaf != "." && leaf != ".." &&
            std::string_view(name).substr(0, slash) == DesignDirectory)
            return ResolveNativeName(NativeDirectory, std::string(leaf));
        const std::string native = ResolveNativePath(name);
        NamesOnTheWay = BackslashNamesOnTheWay(name);
        const size_t nativeSlash = native.rfind('/');
        const bool cacheable =
            slash != std::string::npos && nativeSlash != std::string::npos && nativeSlash > 0;
        DesignDirectory = cacheable ? name.substr(0, slash) : std::string();
        NativeDirectory = cacheable ? native.substr(0, nativeSlash) : std::string();
        return native;
    }
};

// The workers read this many entries ahead of the report.
constexpr size_t WINDOW_ENTRIES = 1024;

// A recorded name that two or more files answer to: the database cannot say
// which was recorded, so none is taken for it (a planted twin could hide a
// changed file); the report names them all.
void ReportCaseTwins(CompareRun& run, const CrcEntry& entry, const ListedState& state) {
    std::string lines;
    for (const std::string& path : state.CaseTwins)
        lines += "              * ON DISK : " + NameForConsole(path) + "\n";
    CountOutcome(run.Counts, Outcome::MaybeDifferent);
    const std::string name(entry.Name);
    const std::string upper = UpperCasedAscii(state.CaseTwins[0]);
    const bool inCaseOnly =
        std::all_of(state.CaseTwins.begin(), state.CaseTwins.end(),
                    [&upper](const std::string& path) { return UpperCasedAscii(path) == upper; });
    ReportDifference(run,
                     Difference{Outcome::MaybeDifferent, name, state.NativePath,
                                inCaseOnly ? CASE_TWINS : BACKSLASH_TWINS, &entry, nullptr, lines});
}

// Judges one entry against what its file holds now and reports a difference.
void CheckEntry(CompareRun& run, const CrcEntry& entry, const ListedState& state) {
    ++run.Counts.FilesOnDisk;
    if (state.CaseTwins.size() > 1) {
        ReportCaseTwins(run, entry, state);
        return;
    }
    const std::string name(entry.Name);
    CurrentState current = CurrentOf(state);
    current.StatusKnown = run.CompareTimes && state.QueryRc == NO_ERROR;
    current.Attributes = state.Status.attrFile;
    const Outcome outcome =
        Judge(&entry, current, VerdictRules{run.CompareTimes, true}, ExtraOf(run.Main, entry));
    CountOutcome(run.Counts, outcome);
    if (outcome == Outcome::Same)
        return;
    errno = state.CrcErrno;
    const std::string errorText = outcome != Outcome::CantAccess ? ""
                                  : state.CrcRc == NOT_REGULAR   ? NOT_REGULAR_TEXT
                                                                 : LastErrorText();
    const bool deleted = outcome == Outcome::Deleted;
    ReportDifference(run, Difference{outcome, name, state.NativePath,
                                     outcome == Outcome::CantAccess ? errorText.c_str() : nullptr,
                                     &entry, deleted ? nullptr : &current,
                                     deleted ? std::string() : CurrentLines(run, state, current)});
}

} // namespace

int CompareListedFilesOnly(CompareRun& run) {
    const std::vector<CrcEntry>& entries = run.Main.Entries;
    if (!run.Workers) {
        for (const CrcEntry& entry : entries)
            CheckEntry(
                run, entry,
                GatherState(run, std::string(entry.Name), ExtraOf(run.Main, entry) != nullptr));
        return WriteTotals(run, 0, TotalsKind::ListedFilesOnly);
    }
    std::deque<CrcJob> jobs; // for entries[checked] onwards, in order
    std::deque<std::vector<std::string>> twins;
    NameResolver resolver;
    size_t submitted = 0;
    for (size_t checked = 0; checked < entries.size(); ++checked) {
        for (; submitted < entries.size() && submitted < checked + WINDOW_ENTRIES; ++submitted) {
            CrcJob& job = jobs.emplace_back();
            const std::string name(entries[submitted].Name);
            job.NativePath = resolver.Resolve(name);
            twins.push_back(CaseTwinsOf(job.NativePath));
            TakeBackslashReading(name, resolver.NamesOnTheWay, job.NativePath, twins.back());
            job.WantDigest = ExtraOf(run.Main, entries[submitted]) != nullptr;
            job.QueryStatus = run.CompareTimes || job.WantDigest;
            SubmitCrcJob(*run.Workers, job);
        }
        const CrcEntry& entry = entries[checked];
        CheckEntry(
            run, entry,
            StateOfJob(run, std::string(entry.Name), jobs.front(), std::move(twins.front())));
        jobs.pop_front();
        twins.pop_front();
    }
    return WriteTotals(run, 0, TotalsKind::ListedFilesOnly);
}
