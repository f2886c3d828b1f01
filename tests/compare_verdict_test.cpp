// The one verdict: what was recorded against what is there now, under the
// rules of the re-scan (and two databases) and of the listed-files-only mode.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "compare/compare_internal.h"

namespace {

CrcEntry Recorded(bool crcKnown) {
    CrcEntry entry;
    entry.Crc = 0xCAFE;
    entry.Stamp.cbFile = 10;
    entry.Stamp.fdateLastWrite = 100;
    entry.Stamp.ftimeLastWrite = 200;
    if (!crcKnown)
        entry.Flags = ENTRY_CRC_UNKNOWN;
    return entry;
}

CurrentState Current(Access result, uint32_t crc = 0xCAFE, uint64_t size = 10, uint32_t date = 100,
                     bool crcKnown = true) {
    CurrentState current;
    current.Result = result;
    current.CrcKnown = crcKnown;
    current.Crc = crc;
    current.Stamp.cbFile = size;
    current.Stamp.fdateLastWrite = date;
    current.Stamp.ftimeLastWrite = 200;
    return current;
}

struct VerdictCase {
    const char* what;
    bool recorded, recordedCrcKnown;
    CurrentState current;
    bool compareTimes, accessBeforeUnknown;
    Outcome expected;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.what;
}

class VerdictTable : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, FirstRuleThatAppliesWins) {
    const VerdictCase& c = GetParam();
    const CrcEntry entry = Recorded(c.recordedCrcKnown);
    EXPECT_EQ(Judge(c.recorded ? &entry : nullptr, c.current,
                    VerdictRules{c.compareTimes, c.accessBeforeUnknown}),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, VerdictTable,
    testing::Values(
        VerdictCase{"not recorded", false, true, Current(Access::Read), false, false,
                    Outcome::NewFile},
        VerdictCase{"not recorded and unreadable is still new", false, true,
                    Current(Access::Failed), false, false, Outcome::NewFile},
        VerdictCase{"equal", true, true, Current(Access::Read), true, false, Outcome::Same},
        VerdictCase{"another CRC", true, true, Current(Access::Read, 1), false, false,
                    Outcome::Different},
        VerdictCase{"another size", true, true, Current(Access::Read, 0xCAFE, 11), false, false,
                    Outcome::Different},
        VerdictCase{"another date counts with /T", true, true,
                    Current(Access::Read, 0xCAFE, 10, 101), true, false, Outcome::TimeDiffers},
        VerdictCase{"another date is the same without /T", true, true,
                    Current(Access::Read, 0xCAFE, 10, 101), false, false, Outcome::Same},
        VerdictCase{"unknown recorded CRC", true, false, Current(Access::Read), false, false,
                    Outcome::MaybeDifferent},
        VerdictCase{"unknown recorded CRC before a failed read (re-scan)", true, false,
                    Current(Access::Failed), false, false, Outcome::MaybeDifferent},
        VerdictCase{"a failed read before an unknown recorded CRC (listed files)", true, false,
                    Current(Access::Failed), false, true, Outcome::CantAccess},
        VerdictCase{"a failed read", true, true, Current(Access::Failed), false, false,
                    Outcome::CantAccess},
        VerdictCase{"gone", true, true, Current(Access::Missing), false, true, Outcome::Deleted},
        VerdictCase{"newer entry with an unknown CRC", true, true,
                    Current(Access::Read, 0xCAFE, 10, 100, false), false, false,
                    Outcome::MaybeDifferent},
        VerdictCase{"an unknown CRC decides before another size", true, true,
                    Current(Access::Read, 1, 99, 100, false), false, false,
                    Outcome::MaybeDifferent}));

// The /S fields: what both sides recorded decides, after the CRC and size.
struct ExtraCase {
    const char* what;
    bool recordedExtra, recordedDigestKnown;
    bool currentExtra, currentDigestKnown;
    uint8_t currentDigestByte; // the recorded digest is all 0xAB
    uint32_t crc, mode, uid, gid;
    bool compareTimes;
    uint32_t date;
    Outcome expected;
};

void PrintTo(const ExtraCase& c, std::ostream* os) {
    *os << c.what;
}

class ExtraVerdictTable : public testing::TestWithParam<ExtraCase> {};

TEST_P(ExtraVerdictTable, DigestThenModeAndOwnerThenTime) {
    const ExtraCase& c = GetParam();
    const CrcEntry entry = Recorded(true);
    const ColumnSet secure = SecureColumns().Set;
    const DigestSet sha256 = DigestSet{}.With(DigestKind::Sha256);
    ExtraFields recorded;
    recorded.Columns = secure;
    recorded.DigestsKnown = c.recordedDigestKnown ? sha256 : DigestSet{};
    recorded.Digest(DigestKind::Sha256).fill(0xAB);
    recorded.Mode = 0755;
    recorded.Uid = 0;
    recorded.Gid = 0;
    CurrentState current = Current(Access::Read, c.crc, 10, c.date);
    current.Extra.Columns = c.currentExtra ? secure : ColumnSet{};
    current.Extra.DigestsKnown = c.currentDigestKnown ? sha256 : DigestSet{};
    current.Extra.Digest(DigestKind::Sha256).fill(c.currentDigestByte);
    current.Extra.Mode = c.mode;
    current.Extra.Uid = c.uid;
    current.Extra.Gid = c.gid;
    EXPECT_EQ(Judge(&entry, current, VerdictRules{c.compareTimes, false},
                    c.recordedExtra ? &recorded : nullptr),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExtraVerdictTable,
    testing::Values(ExtraCase{"all equal", true, true, true, true, 0xAB, 0xCAFE, 0755, 0, 0, true,
                              100, Outcome::Same},
                    ExtraCase{"a forged CRC-32: same CRC, another digest", true, true, true, true,
                              0xCD, 0xCAFE, 0755, 0, 0, false, 100, Outcome::Different},
                    ExtraCase{"another CRC and another mode is DIFFERENT", true, true, true, true,
                              0xCD, 1, 04755, 0, 0, false, 100, Outcome::Different},
                    ExtraCase{"set-user-id added", true, true, true, true, 0xAB, 0xCAFE, 04755, 0,
                              0, false, 100, Outcome::ModeDiffers},
                    ExtraCase{"another owner", true, true, true, true, 0xAB, 0xCAFE, 0755, 65534, 0,
                              false, 100, Outcome::ModeDiffers},
                    ExtraCase{"another group", true, true, true, true, 0xAB, 0xCAFE, 0755, 0, 65534,
                              false, 100, Outcome::ModeDiffers},
                    ExtraCase{"the mode goes before the time", true, true, true, true, 0xAB, 0xCAFE,
                              0777, 0, 0, true, 101, Outcome::ModeDiffers},
                    ExtraCase{"same content and mode, another time with /T", true, true, true, true,
                              0xAB, 0xCAFE, 0755, 0, 0, true, 101, Outcome::TimeDiffers},
                    ExtraCase{"a design entry: no digest, mode or owner compared", false, false,
                              true, true, 0xCD, 0xCAFE, 0777, 1, 1, false, 100, Outcome::Same},
                    ExtraCase{"a design newer entry against an /S one: only what both have", true,
                              true, false, false, 0, 0xCAFE, 0, 0, 0, false, 100, Outcome::Same},
                    ExtraCase{"recorded digest unknown", true, false, true, true, 0xAB, 0xCAFE,
                              0755, 0, 0, false, 100, Outcome::MaybeDifferent},
                    ExtraCase{"current digest not had", true, true, true, false, 0, 0xCAFE, 0755, 0,
                              0, false, 100, Outcome::MaybeDifferent}));

// The security attributes, content and mode the same: a change of any is
// MODE DIFFERS; one recorded as not known ("?") checks nothing, one not
// known now against one recorded is MODE DIFFERS; a block of the last
// release (SHA256,MODE,OWNER) does not look at them.
struct AttrCase {
    const char* what;
    const char* schema; // of the recorded block
    AttrText recordedCaps, currentCaps;
    AttrText recordedXattrs, currentXattrs;
    Outcome expected;
};

void PrintTo(const AttrCase& c, std::ostream* os) {
    *os << c.what;
}

class AttrVerdictTable : public testing::TestWithParam<AttrCase> {};

TEST_P(AttrVerdictTable, AChangeIsModeDiffers) {
    const AttrCase& c = GetParam();
    const CrcEntry entry = Recorded(true);
    ExtraFields recorded;
    recorded.Columns = ParseColumnSchema(c.schema).Set;
    recorded.DigestsKnown = DigestSet{}.With(DigestKind::Sha256);
    recorded.Caps = c.recordedCaps;
    recorded.Acl = {true, "u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--"};
    recorded.Xattrs = c.recordedXattrs;
    CurrentState current = Current(Access::Read, 0xCAFE, 10, 100);
    current.Extra = recorded;
    current.Extra.Columns = SecureColumns().Set;
    current.Extra.Caps = c.currentCaps;
    current.Extra.Xattrs = c.currentXattrs;
    EXPECT_EQ(Judge(&entry, current, VerdictRules{true, false}, &recorded), c.expected);
}

const AttrText NONE{true, ""};
const AttrText NOT_KNOWN{false, ""};
const AttrText SETUID{true, "cap_setuid=ep"};
const AttrText DIGEST_A{true, std::string(64, 'a')};
const AttrText DIGEST_B{true, std::string(64, 'b')};
const char* const ALL = "SHA256,MODE,OWNER,CAPS,ACL,XATTRS";

INSTANTIATE_TEST_SUITE_P(
    Rules, AttrVerdictTable,
    testing::Values(
        AttrCase{"all the same", ALL, SETUID, SETUID, DIGEST_A, DIGEST_A, Outcome::Same},
        AttrCase{"a capability added", ALL, NONE, SETUID, NONE, NONE, Outcome::ModeDiffers},
        AttrCase{"a capability taken away", ALL, SETUID, NONE, NONE, NONE, Outcome::ModeDiffers},
        AttrCase{"another attribute", ALL, NONE, NONE, DIGEST_A, DIGEST_B, Outcome::ModeDiffers},
        AttrCase{"recorded not known checks nothing", ALL, NOT_KNOWN, SETUID, NOT_KNOWN, DIGEST_B,
                 Outcome::Same},
        AttrCase{"not known now", ALL, SETUID, NOT_KNOWN, NONE, NONE, Outcome::ModeDiffers},
        AttrCase{"a block of the last release", "SHA256,MODE,OWNER", NONE, SETUID, NONE, DIGEST_B,
                 Outcome::Same}));

TEST(Outcome, ReasonsAndCounters) {
    CompareCounts counts;
    for (Outcome outcome :
         {Outcome::Same, Outcome::NewFile, Outcome::Different, Outcome::TimeDiffers,
          Outcome::MaybeDifferent, Outcome::CantAccess, Outcome::Deleted, Outcome::ModeDiffers})
        CountOutcome(counts, outcome);
    EXPECT_EQ(counts.Same, 1);
    EXPECT_EQ(counts.New, 1);
    EXPECT_EQ(counts.Different, 2);
    EXPECT_EQ(counts.MaybeDifferent, 2);
    EXPECT_EQ(counts.Deleted, 1);
    EXPECT_EQ(counts.ModeDiffers, 1) << "a difference of its own, not among Different";
    EXPECT_STREQ(ReasonOf(Outcome::MaybeDifferent), "DIFFERENT ?");
    EXPECT_STREQ(ReasonOf(Outcome::ModeDiffers), "MODE DIFFERS");
    EXPECT_EQ(std::string(ReasonOf(Outcome::ModeDiffers)).size(), 12u);
    EXPECT_STREQ(ReasonOf(Outcome::CantAccess), "CAN'T ACCESS");
    EXPECT_EQ(ReasonOf(Outcome::Same), nullptr);
}

} // namespace
