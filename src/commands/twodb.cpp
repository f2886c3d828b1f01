#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/compare_modes.h"
#include "compare/native_report.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

bool IsExact(const CrcEntry& entry) {
    return (entry.Flags & ENTRY_EXACT_NAME) != 0;
}

// The older entries of blocks of exact names, by their names upper-cased:
// a design block of the other database records the same files so.
using FoldedExact = std::unordered_map<std::string, std::vector<CrcEntry*>>;
FoldedExact FoldedExactOf(CrcList& older) {
    FoldedExact folded;
    for (CrcEntry& entry : older.Entries)
        if (IsExact(entry))
            folded[UpperCasedAscii(std::string(entry.Name))].push_back(&entry);
    return folded;
}

// The first entry not yet seen among those named name whose block holds
// names as exact says, marked seen; nullptr when there is none.
CrcEntry* TakeUnseen(CrcList& list, const std::string& name, bool exact) {
    for (size_t at = FirstCrcEntryNamed(list, name);
         at != NO_CRC_ENTRY && at < list.Entries.size() && list.Entries[at].Name == name; ++at) {
        CrcEntry& entry = list.Entries[at];
        if (!(entry.Flags & ENTRY_SEEN) && IsExact(entry) == exact) {
            entry.Flags |= ENTRY_SEEN;
            return &entry;
        }
    }
    return nullptr;
}

// The older entry that stands for the same file as newer, marked seen: the
// one of the same name, else, where one of the two blocks holds names
// exactly and the other the design's way, the one whose name upper-cased
// is the other's.
const CrcEntry* OlderOf(CrcList& older, const FoldedExact& folded, const CrcEntry& newer) {
    if (CrcEntry* same = FindAndMarkCrcEntry(older, newer.Name))
        return same;
    if (IsExact(newer))
        return TakeUnseen(older, UpperCasedAscii(std::string(newer.Name)), false);
    const auto found = folded.find(std::string(newer.Name));
    if (found == folded.end())
        return nullptr;
    for (CrcEntry* exact : found->second)
        if (!(exact->Flags & ENTRY_SEEN)) {
            exact->Flags |= ENTRY_SEEN;
            return exact;
        }
    return nullptr;
}

} // namespace

int CompareTwoDatabases(CompareRun& run, const std::string& newerDatabaseName) {
    std::fputs("Comparing the two databases...\n", stdout);
    std::fflush(stdout); // ahead of the report when both streams go to one file
    CrcList newerList;
    newerList.DirectoryPrefix = run.Main.DirectoryPrefix;
    LoadCompleteCrcList(run, newerList, newerDatabaseName);
    const VerdictRules rules{run.CompareTimes, false};
    // Only a design entry of the newer database can stand for an exact one
    // of the older: the table is made for such a newer database alone.
    const bool anyDesign = std::any_of(newerList.Entries.begin(), newerList.Entries.end(),
                                       [](const CrcEntry& entry) { return !IsExact(entry); });
    const FoldedExact folded = anyDesign ? FoldedExactOf(run.Main) : FoldedExact{};
    for (const CrcEntry& newer : newerList.Entries) {
        ++run.Counts.FilesOnDisk;
        const CrcEntry* older = OlderOf(run.Main, folded, newer);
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
        ReportDifference(run, Difference{outcome, name, NativePathOf(run.Resolver, newer), nullptr,
                                         older, &current,
                                         DetailLinesOfEntry(run, newerList, newer, false)});
    }
    return 0;
}
