// The report of /N: a difference's name as the path the file system has
// (one to paste into a shell), its times in ISO 8601 with their zone, its
// mode as a listing of files shows it beside the octal, and its owner by
// name and number. The outcome words, their order, the totals and the
// exit status stay those of the design's report; only these values are
// shown another way. Part of compare: may include crclist and every room
// below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compare/compare_internal.h"
#include "platform/accounts.h"

// The ten letters of a regular file's mode (st_mode & 07777), as a listing
// shows them: "-rwsr-xr-x" for 4755; s and t where set-id or sticky meet
// an execute bit, S and T where the execute bit is off.
std::string ModeLetters(uint32_t mode);

// The letters and the octal: "-rwsr-xr-x 4755".
std::string ModeText(uint32_t mode);

// A packed local date and time as "2027-01-03 22:10:44 +0000", the zone
// in force at that time; empty when the words hold no calendar date.
std::string NativeTimeText(uint32_t date, uint32_t time);

// "root:root 0:0": the owner and group by name (their numbers when the
// system has no name for them), then by number.
std::string OwnerText(AccountNames& names, uint32_t uid, uint32_t gid);

// What a detail line of /N shows of one side beside its CRC and size:
// the mode and owner only where they are known (an /S entry's MODE and
// OWNER, a file as it was seen).
struct NativeSide {
    bool CrcKnown = false;
    uint32_t Crc = 0;
    FileStamp Stamp;
    std::optional<uint32_t> Mode;
    std::optional<uint32_t> Uid; // with Gid: the owner
    uint32_t Gid = 0;
};

// "              * CURRENT : 0x1A2B3C4D   2027-01-03 22:10:44 +0000  "
// "-rwxr-xr-x 0755        1,234  root:root 0:0": the CRC, the time and
// the mode (each "unknown" in its columns when not known), the size right
// in 11 columns, then the owner when known; ends in a newline.
std::string NativeDetailLine(AccountNames& names, bool previous, const NativeSide& side);

// The path of a difference as the file system names it, made absolute:
// what the walk read, or where the recorded entry is (NativePathOf: an
// exact name with '\' turned '/'; a design name in the case found on disk,
// the recorded form where nothing answers). The /J report's "path" is
// this too.
std::string RealPathOf(const Difference& difference);

// What the run's report shows of a difference, in the design's form or, with
// /N, in this one: the name on its report line, the detail lines of an entry
// of list (with its /S fields under them), the CURRENT line of a status seen
// now (statusKnown false: a query that failed, mode and owner not known),
// and the CURRENT lines of the status at a path (a failed query said first).
std::string ReportedName(const CompareRun& run, const Difference& difference);
std::string DetailLinesOfEntry(CompareRun& run, const CrcList& list, const CrcEntry& entry,
                               bool previous);
std::string DetailLineOfStatus(CompareRun& run, bool crcKnown, uint32_t crc,
                               const FileStatus3& status, bool statusKnown = true);
std::string DetailLinesOfPath(CompareRun& run, bool crcKnown, uint32_t crc,
                              const std::string& nativePath);
