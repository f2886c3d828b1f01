// Dates and times as the design packs and shows them.
#pragma once

#include <cstdint>
#include <string>

// Packs a time (seconds since the epoch) in local time as FDATE and FTIME
// (the packing of FileStatus3, platform/find.h).
void PackLocalTime(int64_t secondsSinceEpoch, uint16_t& fdate, uint16_t& ftime);

// The local date and time now in the asctime layout, with its trailing
// newline: "Tue Mar  2 10:20:30 1999\n".
std::string LocalAsctimeNow();

// A local date and time as a calendar has it (month 1 to 12).
struct LocalDateTime {
    int Year = 1980;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

// How far local time was ahead of UTC at that local time, in seconds
// (-18000 for New York in winter): the zone of a packed time, which holds
// none. 0 when the time cannot be placed.
long LocalZoneOffsetAt(const LocalDateTime& when);
