// One observation of a file, as each command takes it: every read outcome
// gives one current state, one entry line's fields, one failure text and
// one result code, whoever looks at it.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "compare/observation.h"
#include "console/console.h"
#include "crc/crc.h"

namespace {

struct ObservationCase {
    const char* what;
    ReadOutcome outcome;
    int errnoValue;
    StatusFrom from;
    // The current state.
    Access access;
    bool crcKnown, sizeKnown, digestKnown;
    // The entry line.
    bool entryCrcKnown;
    const char* word;
    // The failure text: nullptr for the errno's text.
    const char* text;
    int resultCode;
};

void PrintTo(const ObservationCase& c, std::ostream* os) {
    *os << c.what;
}

// The status every case is seen with.
FileStatus3 StatusSeen() {
    FileStatus3 status;
    status.Stamp.cbFile = 10;
    status.Stamp.fdateLastWrite = 100;
    status.Mode = 0755;
    status.Uid = 1;
    status.Gid = 2;
    return status;
}

Observation Seen(const ObservationCase& c) {
    FileCrc read;
    read.Outcome = c.outcome;
    read.Errno = c.errnoValue;
    read.Crc = 0xCAFE;
    read.Bytes = 7;
    // The digest of a read cut short is still not known.
    read.Digests.Known = DigestSet{}.With(DigestKind::Sha256);
    read.Digests.Of(DigestKind::Sha256).fill(0xAB);
    return ObservedByName(read, StatusSeen(), c.from);
}

class ObservationTable : public testing::TestWithParam<ObservationCase> {};

TEST_P(ObservationTable, CurrentState) {
    const ObservationCase& c = GetParam();
    const ColumnSchema secure = SecureColumns();
    const CurrentState current = CurrentStateOf(Seen(c), secure.Set);
    EXPECT_EQ(current.Result, c.access);
    EXPECT_EQ(current.CrcKnown, c.crcKnown);
    EXPECT_EQ(current.SizeKnown, c.sizeKnown);
    EXPECT_EQ(current.Crc, 0xCAFEu);
    EXPECT_EQ(current.Stamp.cbFile, c.from == StatusFrom::ReadBytes ? 7u : 10u);
    EXPECT_EQ(current.Stamp.fdateLastWrite, 100u);
    EXPECT_EQ(current.Extra.Columns, secure.Set);
    EXPECT_EQ(current.Extra.DigestsKnown.Has(DigestKind::Sha256), c.digestKnown);
    EXPECT_EQ(current.Extra.Mode, 0755u);
    EXPECT_EQ(current.Extra.Uid, 1u);
    EXPECT_EQ(current.Extra.Gid, 2u);
    EXPECT_TRUE(CurrentStateOf(Seen(c)).Extra.Columns.Empty());
}

TEST_P(ObservationTable, EntryFields) {
    const ObservationCase& c = GetParam();
    const ColumnSchema secure = SecureColumns();
    const EntryFields fields = EntryFieldsOf(Seen(c), "NAME", &secure);
    EXPECT_EQ(fields.CrcKnown, c.entryCrcKnown);
    EXPECT_EQ(fields.CrcFailure, c.word);
    EXPECT_EQ(FailureWordOf(c.outcome), c.word);
    EXPECT_EQ(fields.Crc, 0xCAFEu);
    EXPECT_EQ(fields.Name, "NAME");
    EXPECT_EQ(fields.Stamp.cbFile, c.from == StatusFrom::ReadBytes ? 7u : 10u);
    EXPECT_EQ(fields.Columns, &secure);
    EXPECT_EQ(fields.Extra.DigestsKnown.Has(DigestKind::Sha256), c.digestKnown);
    EXPECT_EQ(fields.Extra.Mode, 0755u);
    const EntryFields plain = EntryFieldsOf(Seen(c), "NAME", nullptr);
    EXPECT_EQ(plain.Columns, nullptr);
    EXPECT_EQ(plain.Extra, ExtraFields{});
}

TEST_P(ObservationTable, FailureTextAndResultCode) {
    const ObservationCase& c = GetParam();
    const Observation seen = Seen(c);
    EXPECT_EQ(FailureTextOf(seen.Read), c.text ? std::string(c.text) : ErrorText(c.errnoValue));
    EXPECT_EQ(ResultCodeOf(c.outcome), c.resultCode);
}

constexpr StatusFrom WALK = StatusFrom::Walk;
constexpr StatusFrom QUERY = StatusFrom::Query;
constexpr StatusFrom BYTES = StatusFrom::ReadBytes;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ObservationTable,
    testing::Values(
        ObservationCase{"read whole", ReadOutcome::Read, 0, WALK,
                        Access::Read, true, true, true, true, "", "", 0},
        ObservationCase{"read whole, its size the bytes read", ReadOutcome::Read, 0, BYTES,
                        Access::Read, true, true, true, true, "", "", 0},
        ObservationCase{"gone after the walk found it: a failed read", ReadOutcome::Missing,
                        ENOENT, WALK, Access::Failed, true, true, false, false, "Read", nullptr, -1},
        ObservationCase{"missing by its name", ReadOutcome::Missing, ENOENT, QUERY,
                        Access::Missing, true, true, false, false, "Read", nullptr, -1},
        ObservationCase{"missing by its name, no size read", ReadOutcome::Missing, ENOENT, BYTES,
                        Access::Missing, true, false, false, false, "Read", nullptr, -1},
        ObservationCase{"cannot be opened", ReadOutcome::CantOpen, EACCES, WALK,
                        Access::Failed, true, true, false, false, "Open", nullptr, -2},
        ObservationCase{"cannot be opened, no size read", ReadOutcome::CantOpen, EACCES, BYTES,
                        Access::Failed, true, false, false, false, "Open", nullptr, -2},
        ObservationCase{"a read failed part-way", ReadOutcome::ReadFailed, EIO, QUERY,
                        Access::Failed, true, true, false, false, "Read", nullptr, -3},
        ObservationCase{"a read failed part-way, its size cut", ReadOutcome::ReadFailed, EIO,
                        BYTES, Access::Failed, true, false, false, false, "Read", nullptr, -3},
        ObservationCase{"no regular file", ReadOutcome::NotRegular, 0, WALK,
                        Access::Failed, true, true, false, false, "Open", NOT_REGULAR_TEXT, -2},
        ObservationCase{"an entry that is no file", ReadOutcome::NotAFile, 0, WALK,
                        Access::Failed, true, true, false, false, "Read", nullptr, -2},
        ObservationCase{"changed while read: read, its CRC not known",
                        ReadOutcome::ChangedWhileRead, 0, WALK, Access::Read, false, true, false,
                        false, "Read", CHANGED_WHILE_READ_TEXT, -3},
        ObservationCase{"changed while read, its size not known", ReadOutcome::ChangedWhileRead,
                        0, BYTES, Access::Read, false, false, false, false, "Read",
                        CHANGED_WHILE_READ_TEXT, -3}));
// clang-format on

// The walk's find data is the status of a file the walk found.
TEST(Observation, ByWalkTakesTheFindData) {
    FileCrc read;
    read.Bytes = 3;
    const FileStatus3 status = StatusSeen();
    FileFindBuf3 found;
    found.Stamp = status.Stamp;
    found.Mode = status.Mode;
    found.Uid = status.Uid;
    found.Gid = status.Gid;
    const Observation seen = ObservedByWalk(read, found);
    EXPECT_EQ(seen.From, StatusFrom::Walk);
    EXPECT_EQ(seen.Stamp, status.Stamp);
    const ExtraFields extra = CurrentStateOf(seen, SecureColumns().Set).Extra;
    EXPECT_EQ(extra.Columns, SecureColumns().Set);
    EXPECT_TRUE(extra.DigestsKnown.Empty());
    EXPECT_EQ(extra.Mode, 0755u);
    EXPECT_EQ(extra.Uid, 1u);
    EXPECT_EQ(extra.Gid, 2u);
    EXPECT_EQ(CurrentStateOf(seen).Stamp.cbFile, 10u); // the walk's size, not the bytes read
}

} // namespace
