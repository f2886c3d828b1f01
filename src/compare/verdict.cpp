#include "compare/compare_internal.h"

namespace {

// Whether every content column of columns is known in values: a recorded
// digest that could not be had leaves the content in doubt.
bool AllKnown(ColumnSet columns, const ExtraFields* values) {
    bool known = true;
    ForEachColumn(columns, [&](const ColumnRow& row) {
        known = known && (row.Weight != ColumnWeight::Content || ColumnKnown(row, *values));
    });
    return known;
}

// The columns both sides have, by weight: the content columns decide first
// (not known now: DIFFERENT ?; unequal: DIFFERENT, whatever the CRC says),
// then the attribute columns (unequal: MODE DIFFERS). A security attribute
// recorded as not known ("?") checks nothing; one known when recorded and
// not known now is MODE DIFFERS, as nothing says it stayed.
Outcome JudgeColumns(ColumnSet shared, const ExtraFields& recorded, const ExtraFields& current) {
    Outcome outcome = Outcome::Same;
    for (const ColumnWeight weight : {ColumnWeight::Content, ColumnWeight::Attribute})
        ForEachColumn(shared, [&](const ColumnRow& row) {
            if (outcome != Outcome::Same || row.Weight != weight)
                return;
            if (weight == ColumnWeight::Content && !ColumnKnown(row, current))
                outcome = Outcome::MaybeDifferent;
            else if (weight == ColumnWeight::Attribute && !ColumnKnown(row, recorded))
                return;
            else if (!ColumnSame(row, recorded, current))
                outcome =
                    weight == ColumnWeight::Content ? Outcome::Different : Outcome::ModeDiffers;
        });
    return outcome;
}

} // namespace

Outcome Judge(const CrcEntry* recorded, const CurrentState& current, const VerdictRules& rules,
              const ExtraFields* recordedExtra) {
    if (current.FolderUnreadable)
        return Outcome::CantAccess;
    if (current.TwinsOnDisk)
        return Outcome::MaybeDifferent;
    if (!recorded)
        return Outcome::NewFile;
    if (current.Result == Access::Missing)
        return Outcome::Deleted;
    if (rules.AccessBeforeUnknown && current.Result == Access::Failed)
        return Outcome::CantAccess;
    const ColumnSet shared =
        recordedExtra ? recordedExtra->Columns & current.Extra.Columns : ColumnSet{};
    if ((recorded->Flags & ENTRY_CRC_UNKNOWN) || !AllKnown(shared, recordedExtra))
        return Outcome::MaybeDifferent;
    if (current.Result == Access::Failed)
        return Outcome::CantAccess;
    if (!current.CrcKnown)
        return Outcome::MaybeDifferent;
    if (current.Crc != recorded->Crc || current.Stamp.cbFile != recorded->Stamp.cbFile)
        return Outcome::Different;
    if (!shared.Empty())
        if (const Outcome outcome = JudgeColumns(shared, *recordedExtra, current.Extra);
            outcome != Outcome::Same)
            return outcome;
    if (rules.CompareTimes && (current.Stamp.fdateLastWrite != recorded->Stamp.fdateLastWrite ||
                               current.Stamp.ftimeLastWrite != recorded->Stamp.ftimeLastWrite))
        return Outcome::TimeDiffers;
    return Outcome::Same;
}

CurrentState StateOfEntry(const CrcEntry& entry) {
    CurrentState state;
    state.CrcKnown = (entry.Flags & ENTRY_CRC_UNKNOWN) == 0;
    state.Crc = entry.Crc;
    state.Stamp = entry.Stamp;
    return state;
}

Outcome JudgeFolder(const CrcFolder* recorded, const ExtraFields* now) {
    if (!recorded)
        return Outcome::NewFolder;
    if (!now)
        return Outcome::Deleted;
    bool same = true;
    ForEachColumn(recorded->Extra.Columns, [&](const ColumnRow& row) {
        same = same && ColumnSame(row, recorded->Extra, *now);
    });
    return same ? Outcome::Same : Outcome::ModeDiffers;
}
