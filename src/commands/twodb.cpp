#include <cstdio>

#include "commands/compare_modes.h"
#include "platform/paths.h"

int CompareTwoDatabases(CompareRun& run, const std::string& newerDatabaseName) {
    std::fputs("Comparing the two databases...\n", stdout);
    std::fflush(stdout); // ahead of the report when both streams go to one file
    CrcList newerList;
    newerList.DirectoryPrefix = run.Main.DirectoryPrefix;
    LoadCompleteCrcList(run, newerList, newerDatabaseName);
    const VerdictRules rules{run.CompareTimes, false};
    for (const CrcEntry& newer : newerList.Entries) {
        ++run.Counts.FilesOnDisk;
        const CrcEntry* older = FindAndMarkCrcEntry(run.Main, newer.Name);
        CurrentState current = StateOfEntry(newer);
        // The columns after the six count only where both databases recorded them.
        const ExtraFields* newerExtra = ExtraOf(newerList, newer);
        const ExtraFields* olderExtra = older ? ExtraOf(run.Main, *older) : nullptr;
        if (newerExtra)
            current.Extra = *newerExtra;
        const Outcome outcome = Judge(older, current, rules, olderExtra);
        CountOutcome(run.Counts, outcome);
        if (outcome == Outcome::Same)
            continue;
        const std::string name(newer.Name);
        ReportDifference(run,
                         Difference{outcome, name, ResolveNativePath(run.Resolver, name), nullptr,
                                    older, &current, EntryDetailLines(newerList, newer, false)});
    }
    return 0;
}
