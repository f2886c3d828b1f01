// Error-code mapping, exit statuses, packed OS/2 times and the asctime text.
#include "platform/clock.h"
#include "platform/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <ostream>

namespace {

using testing_support::LocalZone;

struct ErrnoCase {
    int errnoValue;
    APIRET expected;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) {
    *os << "errno " << c.errnoValue;
}

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, GivesTheOs2Code) {
    EXPECT_EQ(ErrnoToApiret(GetParam().errnoValue), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ErrnoMapping,
                         ::testing::Values(ErrnoCase{ENOENT, 2}, ErrnoCase{ENOTDIR, 3},
                                           ErrnoCase{EACCES, 5}, ErrnoCase{EPERM, 5},
                                           ErrnoCase{ENAMETOOLONG, 206}, ErrnoCase{EIO, 31},
                                           ErrnoCase{ELOOP, 31}, ErrnoCase{EISDIR, 31},
                                           ErrnoCase{ENOTSUP, 31},
                                           // a failure that left no errno is still a failure
                                           ErrnoCase{0, 31}));

struct ExitCase {
    int code;
    int status;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "code " << c.code;
}

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, IsTheLowByteAndNeverSuccessForAFailure) {
    EXPECT_EQ(ExitStatusFor(GetParam().code), GetParam().status);
}

// Every code the program can end with.
INSTANTIATE_TEST_SUITE_P(
    EveryProgramCode, ExitStatus,
    ::testing::Values(ExitCase{0, 0}, ExitCase{1, 1}, ExitCase{36, 36}, ExitCase{52, 52},
                      ExitCase{69, 69}, ExitCase{87, 87}, ExitCase{107, 107}, ExitCase{180, 180},
                      ExitCase{204, 204}, ExitCase{237, 237}, ExitCase{256, 2}, ExitCase{261, 5},
                      ExitCase{265, 9}, ExitCase{270, 14}, ExitCase{272, 16}, ExitCase{279, 23},
                      ExitCase{289, 33}, ExitCase{290, 34}, ExitCase{296, 40}, ExitCase{302, 46},
                      ExitCase{321, 65}, ExitCase{339, 83}, ExitCase{348, 92}, ExitCase{446, 190},
                      ExitCase{536, 24}, ExitCase{-1, 255}, ExitCase{-2, 254}, ExitCase{-3, 253}));

TEST(ExitStatusOfUnknownFlag, IsNotTheStatusOfAnyOtherCode) {
    const int others[] = {0,   1,   36,  52,  69,  87,  107, 180, 204, 237, 261, 265, 270, 272,
                          279, 289, 290, 296, 302, 321, 339, 348, 446, 536, -1,  -2,  -3};
    for (int code : others)
        EXPECT_NE(ExitStatusFor(code), ExitStatusFor(256)) << "code " << code;
}

struct PackCase {
    const char* what;
    int64_t seconds;
    uint16_t fdate;
    uint16_t ftime;
};

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.what;
}

class PackUtc : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackUtc, PacksAsOs2DateAndTime) {
    LocalZone utc("UTC");
    uint16_t fdate = 0xFFFF;
    uint16_t ftime = 0xFFFF;
    PackLocalTime(GetParam().seconds, fdate, ftime);
    EXPECT_EQ(fdate, GetParam().fdate) << GetParam().what;
    EXPECT_EQ(ftime, GetParam().ftime) << GetParam().what;
}

constexpr uint16_t kEarliestDate = 0x0021; // 1980-01-01
constexpr uint16_t kLatestDate = 0xFF9F;   // 2107-12-31
constexpr uint16_t kLatestTime = 0xBF7D;   // 23:59:58

INSTANTIATE_TEST_SUITE_P(
    Table, PackUtc,
    ::testing::Values(
        PackCase{"an ordinary time", 1623764731, 0x52CF, 0x6DAF}, // 2021-06-15 13:45:31
        PackCase{"the first packable second", 315532800, kEarliestDate, 0},
        PackCase{"an odd second rounds down", 315532801, kEarliestDate, 0},
        PackCase{"two seconds later", 315532802, kEarliestDate, 1},
        PackCase{"just before 1980", 315532799, kEarliestDate, 0},
        PackCase{"1970", 0, kEarliestDate, 0}, PackCase{"before 1970", -1, kEarliestDate, 0},
        PackCase{"the last second of 2107", 4354819199, kLatestDate, kLatestTime},
        PackCase{"2108", 4354819200, kLatestDate, kLatestTime},
        PackCase{"2200", 7258118400, kLatestDate, kLatestTime},
        PackCase{"beyond any calendar", std::numeric_limits<int64_t>::max(), kLatestDate,
                 kLatestTime},
        PackCase{"before any calendar", std::numeric_limits<int64_t>::min(), kEarliestDate, 0}));

TEST(PackLocalTime, UsesTheLocalZone) {
    LocalZone eastern("EST5"); // five hours behind UTC, no summer time
    uint16_t fdate = 0;
    uint16_t ftime = 0;
    PackLocalTime(1623764731, fdate, ftime); // 13:45:31 UTC
    EXPECT_EQ(fdate, 0x52CF);
    EXPECT_EQ(ftime, 0x45AF);               // 08:45:30
    PackLocalTime(315543600, fdate, ftime); // 1980-01-01 03:00 UTC is still 1979 there
    EXPECT_EQ(fdate, kEarliestDate);
    EXPECT_EQ(ftime, 0);
}

std::string StandardAsctime(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    return asctime_r(&local, text);
}

// "Www Mmm dd hh:mm:ss yyyy\n" with English names and a space-padded day.
bool HasAsctimeLayout(const std::string& text) {
    static const char* const DAYS = "SunMonTueWedThuFriSat";
    static const char* const MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (text.size() != 25 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || text[19] != ' ' || text[24] != '\n')
        return false;
    const std::string day = text.substr(0, 3);
    const std::string month = text.substr(4, 3);
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    const bool digits = (text[8] == ' ' || digit(8)) && digit(9) && digit(11) && digit(12) &&
                        digit(14) && digit(15) && digit(17) && digit(18) && digit(20) &&
                        digit(21) && digit(22) && digit(23);
    const char* dayAt = std::strstr(DAYS, day.c_str());
    const char* monthAt = std::strstr(MONTHS, month.c_str());
    return digits && dayAt && (dayAt - DAYS) % 3 == 0 && monthAt && (monthAt - MONTHS) % 3 == 0;
}

TEST(LocalAsctimeNow, HasTheAsctimeLayoutOfNow) {
    for (const char* zone : {"UTC", "EST5"}) {
        LocalZone chosen(zone);
        const time_t before = std::time(nullptr);
        const std::string now = LocalAsctimeNow();
        const time_t after = std::time(nullptr);
        EXPECT_TRUE(now == StandardAsctime(before) || now == StandardAsctime(after)) << now;
        EXPECT_TRUE(HasAsctimeLayout(now)) << now;
    }
}

} // namespace
