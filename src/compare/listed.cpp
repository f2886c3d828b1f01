#include "compare/compare.h"

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "crc/crc.h"
#include "frame/options.h"
#include "textutil/textutil.h"

namespace {

struct ListedCounts {
    long long Same = 0;
    long long Different = 0;
    long long MaybeDifferent = 0;
    long long Deleted = 0;
    long long DiffCmdErrors = 0;
};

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

ListedState GatherState(const std::string& name) {
    ListedState state;
    state.NativePath = ResolveNativePath(name);
    ShowFileStatus(name.c_str());
    state.CrcRc = CrcOfFile(state.NativePath, state.Crc, &state.BytesRead);
    state.CrcErrno = errno;
    if (Options.CompareTimes) {
        state.QueryRc = DosQueryPathInfo(state.NativePath, state.Status);
        if (state.QueryRc != NO_ERROR) {
            // The day field carries the low bits of the failure code; month 0
            // is no valid date, so such a file reads as changed in time.
            state.Status = FileStatus3{};
            state.Status.fdateLastWrite = static_cast<uint16_t>(state.QueryRc & 0x1F);
        }
    }
    ShowFileStatus(nullptr);
    return state;
}

void ShowCurrentLine(const ListedState& state) {
    bool crcKnown = state.CrcRc == 0;
    if (!Options.CompareTimes) {
        ShowPathDetails(crcKnown, state.Crc, state.NativePath);
        return;
    }
    if (state.QueryRc != NO_ERROR)
        std::fputs(QueryFailedLine(state.QueryRc).c_str(), stderr);
    ShowDetailLine(false, crcKnown, state.Crc, state.Status.fdateLastWrite,
                   state.Status.ftimeLastWrite, state.BytesRead, state.Status.attrFile);
}

} // namespace

int CompareListedFilesOnly(CrcList& list) {
    ListedCounts counts;
    for (const CrcEntry& entry : list.Entries) {
        std::string name(entry.Name);
        ListedState state = GatherState(name);

        const char* reason = nullptr;
        if (state.CrcRc == -1) {
            reason = REASON_DELETED;
            ++counts.Deleted;
        } else if (state.CrcRc != 0) {
            reason = REASON_CANT_ACCESS;
            ++counts.MaybeDifferent;
        } else if (entry.Flags & ENTRY_CRC_UNKNOWN) {
            reason = REASON_MAYBE_DIFFERENT;
            ++counts.MaybeDifferent;
        } else if (state.Crc != entry.Crc || state.BytesRead != entry.Size) {
            reason = REASON_DIFFERENT;
            ++counts.Different;
        } else if (Options.CompareTimes && (state.Status.fdateLastWrite != entry.WriteDate ||
                                            state.Status.ftimeLastWrite != entry.WriteTime)) {
            reason = REASON_TIME_DIFFERS;
            ++counts.Different;
        } else {
            ++counts.Same;
            continue;
        }

        errno = state.CrcErrno;
        ReportLine(reason, name, reason == REASON_CANT_ACCESS ? LastErrorText() : nullptr);
        ShowEntryDetails(entry, true);
        if (reason != REASON_DELETED)
            ShowCurrentLine(state);
        if (Options.DiffCmdTemplate)
            counts.DiffCmdErrors += RunDiffCommand(reason, name);
    }

    long long total = static_cast<long long>(list.Entries.size());
    if (counts.Same == total) {
        std::printf("All %lld file(s) listed in \"%s\" match.\n", total, list.Name.c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "\n    TOTAL FILES: %s\n           Same: %s\n      Different: %s\n"
                 "Maybe Different: %s\n        Deleted: %s\n",
                 CountWithCommas(total).c_str(), CountWithCommas(counts.Same).c_str(),
                 CountWithCommas(counts.Different).c_str(),
                 CountWithCommas(counts.MaybeDifferent).c_str(),
                 CountWithCommas(counts.Deleted).c_str());
    if (counts.DiffCmdErrors != 0)
        std::fprintf(stderr, "Diff Cmd Errors: %s\n",
                     CountWithCommas(counts.DiffCmdErrors).c_str());
    return 1;
}
