#include "compare/compare.h"

#include <cstdio>

#include "frame/options.h"

namespace {

// The newer database lives, like the main one, until the process ends.
CrcList NewerCrcList;

bool TimesDiffer(const CrcEntry& older, const CrcEntry& newer) {
    return older.WriteDate != newer.WriteDate || older.WriteTime != newer.WriteTime;
}

} // namespace

int CompareTwoDatabases(CrcList& mainList, const std::string& newerDatabaseName) {
    std::fputs("Comparing the two databases...\n", stdout);
    std::fflush(stdout); // ahead of the report when both streams go to one file
    LoadCrcList(NewerCrcList, newerDatabaseName);
    for (const CrcEntry& newer : NewerCrcList.Entries) {
        ++CompareCounters.FilesOnDisk;
        const CrcEntry* older = FindCrcEntry(mainList, newer.Name);
        const char* reason = nullptr;
        if (!older) {
            reason = REASON_NEW_FILE;
            ++CompareCounters.New;
        } else if ((older->Flags | newer.Flags) & ENTRY_CRC_UNKNOWN) {
            reason = REASON_MAYBE_DIFFERENT;
            ++CompareCounters.MaybeDifferent;
        } else if (older->Crc != newer.Crc || older->Size != newer.Size) {
            reason = REASON_DIFFERENT;
            ++CompareCounters.Different;
        } else if (Options.CompareTimes && TimesDiffer(*older, newer)) {
            reason = REASON_TIME_DIFFERS;
            ++CompareCounters.Different;
        } else {
            ++CompareCounters.Same;
            continue;
        }

        std::string name(newer.Name);
        ReportLine(reason, name);
        if (older)
            ShowEntryDetails(*older, true);
        ShowEntryDetails(newer, false);
        if (Options.DiffCmdTemplate)
            CompareCounters.DiffCmdErrors += RunDiffCommand(reason, name);
    }
    return 0;
}
