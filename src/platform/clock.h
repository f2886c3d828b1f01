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
