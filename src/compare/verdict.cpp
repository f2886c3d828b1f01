#include "compare/compare_internal.h"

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
    const ExtraFields* both = current.HasExtra ? recordedExtra : nullptr;
    if ((recorded->Flags & ENTRY_CRC_UNKNOWN) || (both && !both->DigestKnown))
        return Outcome::MaybeDifferent;
    if (current.Result == Access::Failed)
        return Outcome::CantAccess;
    if (!current.CrcKnown)
        return Outcome::MaybeDifferent;
    if (current.Crc != recorded->Crc || current.Stamp.cbFile != recorded->Stamp.cbFile)
        return Outcome::Different;
    if (both) {
        // Four chosen bytes forge a CRC-32; the SHA-256 decides the content.
        if (!current.Extra.DigestKnown)
            return Outcome::MaybeDifferent;
        if (!DigestsEqual(current.Extra.Digest, both->Digest))
            return Outcome::Different;
        if (current.Extra.Mode != both->Mode || current.Extra.Uid != both->Uid ||
            current.Extra.Gid != both->Gid)
            return Outcome::ModeDiffers;
    }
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
