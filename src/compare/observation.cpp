#include "compare/observation.h"

#include "console/console.h"
#include "crc/crc.h"

Observation ObservedByWalk(const FileCrc& read, const FileFindBuf3& found) {
    return Observation{read,      found.Stamp,      found.Mode,   found.Uid,
                       found.Gid, StatusFrom::Walk, found.IsLink, found.LinkTarget};
}

Observation ObservedByName(const FileCrc& read, const FileStatus3& status, StatusFrom from) {
    return Observation{read,       status.Stamp, status.Mode,   status.Uid,
                       status.Gid, from,         status.IsLink, status.LinkTarget};
}

Access AccessOf(ReadOutcome outcome, StatusFrom from) {
    switch (outcome) {
    case ReadOutcome::Read:
    case ReadOutcome::ChangedWhileRead:
        return Access::Read;
    case ReadOutcome::Missing:
        return from == StatusFrom::Walk ? Access::Failed : Access::Missing;
    case ReadOutcome::CantOpen:
    case ReadOutcome::ReadFailed:
    case ReadOutcome::NotRegular:
    case ReadOutcome::NotAFile:
        break;
    }
    return Access::Failed;
}

namespace {

// The stamp an observation stands by: with StatusFrom::ReadBytes the size
// is what was read.
FileStamp StampOf(const Observation& seen) {
    FileStamp stamp = seen.Stamp;
    if (seen.From == StatusFrom::ReadBytes)
        stamp.cbFile = seen.Read.Bytes;
    return stamp;
}

// The values of the columns of a block as the observation gives them; a
// digest is known only for a file read to its end, the security attributes
// for a file that was opened.
ExtraFields ExtraOfObservation(const Observation& seen, ColumnSet columns) {
    const bool whole = seen.Read.Outcome == ReadOutcome::Read;
    ExtraFields extra;
    extra.Columns = columns;
    extra.DigestsKnown = whole ? seen.Read.Digests.Known : DigestSet{};
    extra.Digests = seen.Read.Digests.Values;
    extra.Mode = seen.Mode;
    extra.Uid = seen.Uid;
    extra.Gid = seen.Gid;
    extra.Link.Text = seen.IsLink ? seen.LinkTarget : std::string();
    // A file that was not opened shows none of its security attributes.
    const FileAttributes& attributes = seen.Read.Attributes;
    const AttrText unknown{false, {}};
    extra.Caps = attributes.Had ? attributes.Caps : unknown;
    extra.Acl = attributes.Had ? attributes.Acl : unknown;
    extra.Xattrs = attributes.Had ? XattrsText(attributes.XattrsKnown, attributes.Xattrs) : unknown;
    extra.XattrsDigest = attributes.Had ? attributes.XattrsDigest : std::string();
    return extra;
}

} // namespace

ExtraFields FolderFieldsOf(const FileStatus3& status, const FileAttributes& attributes,
                           ColumnSet columns) {
    Observation seen;
    seen.Read.Attributes = attributes;
    seen.Mode = status.Mode;
    seen.Uid = status.Uid;
    seen.Gid = status.Gid;
    return ExtraOfObservation(seen, columns);
}

CurrentState CurrentStateOf(const Observation& seen, ColumnSet columns) {
    const ReadOutcome outcome = seen.Read.Outcome;
    CurrentState current;
    current.Result = AccessOf(outcome, seen.From);
    // A file that changed while it was read was read: what it holds is not known.
    current.CrcKnown = outcome != ReadOutcome::ChangedWhileRead;
    current.SizeKnown = seen.From != StatusFrom::ReadBytes || outcome == ReadOutcome::Read;
    current.Crc = seen.Read.Crc;
    current.Stamp = StampOf(seen);
    current.Extra = ExtraOfObservation(seen, columns);
    return current;
}

std::string_view FailureWordOf(ReadOutcome outcome) {
    switch (outcome) {
    case ReadOutcome::Read:
        return {};
    case ReadOutcome::CantOpen:
    case ReadOutcome::NotRegular:
        return "Open";
    case ReadOutcome::Missing:
    case ReadOutcome::ReadFailed:
    case ReadOutcome::NotAFile:
    case ReadOutcome::ChangedWhileRead:
        break;
    }
    return "Read";
}

EntryFields EntryFieldsOf(const Observation& seen, std::string_view name,
                          const ColumnSchema* columns) {
    EntryFields fields;
    fields.CrcKnown = seen.Read.Outcome == ReadOutcome::Read;
    fields.Crc = seen.Read.Crc;
    fields.CrcFailure = FailureWordOf(seen.Read.Outcome);
    fields.Name = name;
    fields.Stamp = StampOf(seen);
    fields.Columns = columns;
    if (columns)
        fields.Extra = ExtraOfObservation(seen, columns->Set);
    return fields;
}

std::string FailureTextOf(const FileCrc& read) {
    switch (read.Outcome) {
    case ReadOutcome::Read:
        return {};
    case ReadOutcome::NotRegular:
        return NOT_REGULAR_TEXT;
    case ReadOutcome::ChangedWhileRead:
        return CHANGED_WHILE_READ_TEXT;
    case ReadOutcome::Missing:
    case ReadOutcome::CantOpen:
    case ReadOutcome::ReadFailed:
    case ReadOutcome::NotAFile:
        break;
    }
    return ErrorText(read.Errno);
}

int ResultCodeOf(ReadOutcome outcome) {
    switch (outcome) {
    case ReadOutcome::Read:
        return 0;
    case ReadOutcome::Missing:
        return -1;
    case ReadOutcome::CantOpen:
    case ReadOutcome::NotRegular: // no file to open there: as a failed open
    case ReadOutcome::NotAFile:
        return -2;
    case ReadOutcome::ReadFailed:
    case ReadOutcome::ChangedWhileRead:
        break;
    }
    return -3;
}
