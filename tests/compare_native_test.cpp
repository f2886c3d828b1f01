// The texts of the /N report: modes as a listing of files shows them,
// times with their zone, owners by name and number, and the detail line
// whose columns stay put whatever a side does not know.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "compare/native_report.h"
#include "support/test_support.h"

using testing_support::LocalZone;
using testing_support::PackedDate;
using testing_support::PackedTime;

namespace {

struct ModeCase {
    uint32_t mode;
    const char* letters;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << std::oct << c.mode;
}

class ModeTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTable, LettersAreThoseOfAListing) {
    const ModeCase& c = GetParam();
    EXPECT_EQ(ModeLetters(c.mode), c.letters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeTable,
    ::testing::Values(ModeCase{00000, "----------"}, ModeCase{00644, "-rw-r--r--"},
                      ModeCase{00755, "-rwxr-xr-x"}, ModeCase{00421, "-r---w---x"},
                      ModeCase{04755, "-rwsr-xr-x"}, ModeCase{04644, "-rwSr--r--"},
                      ModeCase{02755, "-rwxr-sr-x"}, ModeCase{02745, "-rwxr-Sr-x"},
                      ModeCase{01777, "-rwxrwxrwt"}, ModeCase{01776, "-rwxrwxrwT"},
                      ModeCase{07777, "-rwsrwsrwt"}, ModeCase{07000, "---S--S--T"}));

TEST(ModeText, PutsTheOctalBesideTheLetters) {
    EXPECT_EQ(ModeText(04755), "-rwsr-xr-x 4755");
    EXPECT_EQ(ModeText(00644), "-rw-r--r-- 0644");
    EXPECT_EQ(ModeText(00007), "-------rwx 0007");
}

struct TimeCase {
    const char* what;
    const char* zone;
    uint32_t date, time;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.what;
}

class TimeTable : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTable, IsLocalTimeWithTheZoneInForceThen) {
    const TimeCase& c = GetParam();
    const LocalZone zone(c.zone);
    EXPECT_EQ(NativeTimeText(c.date, c.time), c.text);
}

// Zones by their rules, which need no zone files.
constexpr const char* NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeTable,
    ::testing::Values(TimeCase{"UTC", "UTC0", PackedDate(2027, 1, 3), PackedTime(22, 10, 44),
                               "2027-01-03 22:10:44 +0000"},
                      TimeCase{"winter west of Greenwich", NEW_YORK, PackedDate(2027, 1, 3),
                               PackedTime(17, 10, 44), "2027-01-03 17:10:44 -0500"},
                      TimeCase{"summer time of the same zone", NEW_YORK, PackedDate(2027, 7, 3),
                               PackedTime(9, 0, 0), "2027-07-03 09:00:00 -0400"},
                      TimeCase{"half-hour zone east", "IST-5:30", PackedDate(2026, 12, 31),
                               PackedTime(23, 59, 58), "2026-12-31 23:59:58 +0530"},
                      TimeCase{"the earliest packed time", "UTC0", PackedDate(1980, 1, 1),
                               PackedTime(0, 0, 0), "1980-01-01 00:00:00 +0000"},
                      TimeCase{"no calendar date: nothing", "UTC0", 0, 0, ""},
                      TimeCase{"month 13: nothing", "UTC0", PackedDate(2001, 13, 1),
                               PackedTime(1, 0, 0), ""}));

TEST(OwnerText, NamesAndNumbers) {
    AccountNames names;
    EXPECT_EQ(OwnerText(names, 0, 0), "root:root 0:0");
    // A number no account has is shown as the number, in both places.
    EXPECT_EQ(OwnerText(names, 3987654321u, 3987654320u),
              "3987654321:3987654320 3987654321:3987654320");
}

TEST(NativeDetailLine, ColumnsStayWhereASideKnowsNoModeOrTime) {
    const LocalZone zone("UTC0");
    AccountNames names;
    NativeSide recorded{
        true, 0x1A2B3C4D, FileStamp{PackedDate(2027, 1, 3), PackedTime(22, 10, 44), 43416, 0},
        {},   {},         0};
    NativeSide now{false, 0, FileStamp{0, 0, 1234567, 0}, 04755, 0, 0};
    EXPECT_EQ(NativeDetailLine(names, true, recorded),
              "              * PREVIOUS: 0x1A2B3C4D   2027-01-03 22:10:44 +0000  unknown        "
              "       43,416\n");
    EXPECT_EQ(NativeDetailLine(names, false, now),
              "              * CURRENT : CRC unknown  unknown                    -rwsr-xr-x 4755  "
              "  1,234,567  root:root 0:0\n");
}

} // namespace
