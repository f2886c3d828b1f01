#include "compare/native_report.h"

#include <cstdio>

#include "compare/json_report.h"
#include "platform/clock.h"
#include "platform/report_output.h"
#include "textutil/textutil.h"

namespace {

// The width of "-rwsr-xr-x 4755" and of "2027-01-03 22:10:44 +0000", which
// "unknown" fills when a side has no such value.
constexpr int MODE_COLUMNS = 15;
constexpr int TIME_COLUMNS = 25;

// One triple of a mode: read, write, execute, with the special bit shown
// in the execute place as lower (on) or upper (with execute off) letter.
void PutTriple(std::string& letters, uint32_t mode, int shift, bool special, char letter) {
    letters += (mode >> shift) & 4 ? 'r' : '-';
    letters += (mode >> shift) & 2 ? 'w' : '-';
    const bool execute = (mode >> shift) & 1;
    if (special)
        letters += execute ? letter : static_cast<char>(letter - 'a' + 'A');
    else
        letters += execute ? 'x' : '-';
}

// The mode and owner of an entry where its block records them.
NativeSide RecordedSide(const CrcList& list, const CrcEntry& entry) {
    NativeSide side{(entry.Flags & ENTRY_CRC_UNKNOWN) == 0, entry.Crc, entry.Stamp, {}, {}, 0};
    if (const ExtraFields* extra = ExtraOf(list, entry)) {
        if (extra->Columns.Has(Column::Mode))
            side.Mode = extra->Mode;
        if (extra->Columns.Has(Column::Owner)) {
            side.Uid = extra->Uid;
            side.Gid = extra->Gid;
        }
    }
    return side;
}

} // namespace

std::string ModeLetters(uint32_t mode) {
    std::string letters = "-";
    PutTriple(letters, mode, 6, mode & 04000, 's');
    PutTriple(letters, mode, 3, mode & 02000, 's');
    PutTriple(letters, mode, 0, mode & 01000, 't');
    return letters;
}

std::string ModeText(uint32_t mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return ModeLetters(mode) + " " + octal;
}

std::string NativeTimeText(uint32_t date, uint32_t time) {
    const std::optional<LocalDateTime> when = UnpackedLocalTime(date, time);
    if (!when)
        return std::string();
    const long offset = LocalZoneOffsetAt(*when);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld", when->Year,
                  when->Month, when->Day, when->Hour, when->Minute, when->Second,
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string OwnerText(AccountNames& names, uint32_t uid, uint32_t gid) {
    return NameForConsole(UserNameOf(names, uid) + ":" + GroupNameOf(names, gid)) + " " +
           std::to_string(uid) + ":" + std::to_string(gid);
}

std::string NativeDetailLine(AccountNames& names, bool previous, const NativeSide& side) {
    const std::string time = NativeTimeText(side.Stamp.fdateLastWrite, side.Stamp.ftimeLastWrite);
    const std::string mode = side.Mode ? ModeText(*side.Mode) : "unknown";
    const std::string owner = side.Uid ? "  " + OwnerText(names, *side.Uid, side.Gid) : "";
    char line[160];
    std::snprintf(line, sizeof line, "%s  %-*s  %-*s  %11s",
                  DetailLineStart(previous, side.CrcKnown, side.Crc).c_str(), TIME_COLUMNS,
                  time.empty() ? "unknown" : time.c_str(), MODE_COLUMNS, mode.c_str(),
                  CountWithCommas(static_cast<long long>(side.Stamp.cbFile)).c_str());
    return line + owner + "\n";
}

std::string RealPathOf(const Difference& difference) {
    return AbsoluteNativePath(difference.NativePath);
}

std::string ReportedName(const CompareRun& run, const Difference& difference) {
    if (!run.Options.NativeReport)
        return difference.Name;
    std::string path = RealPathOf(difference);
    // A folder's name ends in its separator, as the design's "\T\SUB\" does.
    if (!difference.Name.empty() && difference.Name.back() == '\\' && path.back() != '/')
        path += '/';
    return path;
}

std::string DetailLinesOfEntry(CompareRun& run, const CrcList& list, const CrcEntry& entry,
                               bool previous) {
    if (!run.Options.NativeReport)
        return EntryDetailLines(list, entry, previous);
    const ExtraFields* extra = ExtraOf(list, entry);
    return NativeDetailLine(run.Accounts, previous, RecordedSide(list, entry)) +
           (extra ? ColumnsDetailLine(*extra) : std::string());
}

std::string DetailLineOfStatus(CompareRun& run, bool crcKnown, uint32_t crc,
                               const FileStatus3& status, bool statusKnown) {
    if (!run.Options.NativeReport)
        return StatusDetailLine(crcKnown, crc, status);
    NativeSide side{crcKnown, crc, status.Stamp, {}, {}, 0};
    if (statusKnown) {
        side.Mode = status.Mode;
        side.Uid = status.Uid;
        side.Gid = status.Gid;
    }
    return NativeDetailLine(run.Accounts, false, side);
}

std::string DetailLinesOfPath(CompareRun& run, bool crcKnown, uint32_t crc,
                              const std::string& nativePath) {
    if (!run.Options.NativeReport)
        return PathDetailLines(crcKnown, crc, nativePath);
    FileStatus3 status;
    const APIRET rc = DosQueryPathInfo(nativePath, status);
    if (rc == NO_ERROR)
        return DetailLineOfStatus(run, crcKnown, crc, status);
    return QueryFailedLine(rc) + DetailLineOfStatus(run, crcKnown, crc, FileStatus3{}, false);
}
