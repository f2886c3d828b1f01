#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr uint16_t EARLIEST_DATE = (0 << 9) | (1 << 5) | 1;   // 1980-01-01
constexpr uint16_t LATEST_DATE = (127 << 9) | (12 << 5) | 31; // 2107-12-31
constexpr uint16_t LATEST_TIME = (23 << 11) | (59 << 5) | 29; // 23:59:58

} // namespace

void PackLocalTime(int64_t secondsSinceEpoch, uint16_t& fdate, uint16_t& ftime) {
    const time_t when = static_cast<time_t>(secondsSinceEpoch);
    struct tm local {};
    if (!localtime_r(&when, &local)) {
        // Only times far outside any calendar fail to convert.
        fdate = secondsSinceEpoch < 0 ? EARLIEST_DATE : LATEST_DATE;
        ftime = secondsSinceEpoch < 0 ? 0 : LATEST_TIME;
        return;
    }
    const int year = local.tm_year + 1900;
    if (year < 1980) {
        fdate = EARLIEST_DATE;
        ftime = 0;
        return;
    }
    if (year > 2107) {
        fdate = LATEST_DATE;
        ftime = LATEST_TIME;
        return;
    }
    // A leap second (tm_sec 60) still fits the five bits as 30.
    fdate = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    ftime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

std::string LocalAsctimeNow() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local))
        return "??? ???  0 00:00:00 0\n";
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, local.tm_year + 1900);
    return text;
}

long LocalZoneOffsetAt(const LocalDateTime& when) {
    struct tm local {};
    local.tm_year = when.Year - 1900;
    local.tm_mon = when.Month - 1;
    local.tm_mday = when.Day;
    local.tm_hour = when.Hour;
    local.tm_min = when.Minute;
    local.tm_sec = when.Second;
    local.tm_isdst = -1; // the zone's rules say whether summer time was in force
    if (mktime(&local) == static_cast<time_t>(-1))
        return 0;
    return local.tm_gmtoff;
}
