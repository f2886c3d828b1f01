// The output of a machine-readable report (/J): a file appended to line by
// line, or the standard output taken over for it alone.
#pragma once

#include <cstddef>
#include <string>

#include "platform/errors.h"
#include "platform/trusted_paths.h"

// Why a report file was refused: a symbolic link on its path (Link is
// ForeignLink or DanglingLink, LinkPath and LinkOwner name it), or what is
// there is no regular file; neither: the errno of the result tells.
struct ReportRefusal {
    PathRefusal Link = PathRefusal::None;
    std::string LinkPath;
    std::string LinkOwner;
    bool NotRegular = false;
};

// Opens nativePath for appending, made with mode 0600 when it is not there:
// a descriptor, or the errno and why in refusal. Its path is walked as the
// database's is (trusted_paths.h), so a link on it of another user is
// refused; it must be a regular file, and the open never waits (a FIFO
// without a reader, a device, a socket are refused at once).
SysResult OpenReportFile(const std::string& nativePath, ReportRefusal& refusal);

// Takes the standard output for the report: returns a copy of its
// descriptor, or the errno, and makes descriptor 1 (the program's own
// output and that of the commands it starts) go to standard error, so that
// nothing else reaches the report's stream.
SysResult TakeStandardOutput();

void CloseReport(int fd);

// nativePath made absolute: a relative one with the working directory in
// front (itself when that cannot be had). Nothing is resolved.
std::string AbsoluteNativePath(const std::string& nativePath);

// The time now in UTC as ISO 8601: "2026-12-25T11:48:43Z".
std::string UtcIsoTimeNow();
