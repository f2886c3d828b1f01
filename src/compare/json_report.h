// The JSON-lines report of /J: one JSON object per line, for scripts and log
// shippers, beside the human report (which it leaves as it is).
//
// Records, in order: {"record":"start",...} (version, database, mode, time),
// one {"record":"difference",...} per reported difference, and
// {"record":"summary",...} with every total and the exit code; a run that
// a signal ends has "interrupted":true after them, written by the interrupt
// handler from a record made ready before the walk (JsonSummaryPieces). Times of
// files are ISO 8601 in local time, as the database holds them, and say so
// ("time_zone":"local"); the run's own times are UTC ("Z").
//
// Strings are written by the JSON library, escaped as JSON requires (control
// bytes as \u00XX). A name or path that is not valid UTF-8 is written with
// each bad byte as U+FFFD and, beside it, the exact bytes in base 64 under
// the same key with "_base64" after it ("name_base64"), so nothing is lost.
// Part of compare; may include crclist and every room below.
#pragma once

#include "crclist/columns.h"
#include "platform/clock.h"
#include "platform/find.h"
#include "platform/interrupt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One state of a file: what was recorded, or what is there now.
struct JsonFileState {
    bool CrcKnown = true;
    uint32_t Crc = 0;
    bool SizeKnown = true;
    bool TimeKnown = true; // the date and time words and the attributes
    FileStamp Stamp;
    // The values of the columns after the design's six, for an entry of a
    // block that has them: each under its key ("sha256", "mode", "owner")
    // as its field is written, null when not known.
    ExtraFields Extra;
    bool Folder = false; // a folder's state: its columns only
};

struct JsonDifference {
    const char* Outcome = "";    // the report word ("DIFFERENT", ...)
    const char* Kind = nullptr;  // "folder" for a folder; nullptr: a file, said by no key
    std::string Name;            // as the report shows it
    std::string Path;            // where it is on disk; empty when not known
    const char* Error = nullptr; // the error text the report line carries
    std::optional<JsonFileState> Recorded;
    std::optional<JsonFileState> Current;
    std::optional<int> DiffCommandRc; // the difference command's exit code, when one ran
};

// A total of the summary record: its key and the counts it adds up.
struct JsonTotal {
    const char* Key = "";
    std::vector<const LiveCount*> Counts;
};

// Where the report goes. A failed write is kept (Failed, Errno) and nothing
// more is written; the command says so at its end.
struct JsonReport {
    int Fd = -1;
    std::string Target; // the file name, or "-"
    bool Failed = false;
    int Errno = 0;       // why a write failed, or the open
    std::string Refusal; // why the file was refused (a link, no regular file), as shown; else Errno
    std::vector<JsonTotal> Totals; // the summary's, each read when it is written
};

// Opens the report at target (OpenJsonReport), makes its summary of totals
// ready for every ending (SetEndingRecord: an interrupt, a fatal error, the
// syntax-error screen, want of memory) and writes the start record for the
// database at databasePath in mode. False with errno (or Refusal) when it
// cannot be opened.
bool StartJsonReport(JsonReport& report, const std::string& target, const std::string& databasePath,
                     const char* mode, std::vector<JsonTotal> totals);
// New totals for the summary, for the run's end and every other ending.
void SetJsonReportTotals(JsonReport& report, std::vector<JsonTotal> totals);
// Writes the summary record with exitCode (no other ending writes one after
// it) and closes the report; Failed tells whether every write went through.
// A run that ended on a refusal of its own gives its message too.
void EndJsonReport(JsonReport& report, int exitCode, std::string_view message = {});

// "-": the standard output, taken for the report alone (the program's other
// output goes to standard error); anything else: a file appended to. False
// when it cannot be opened, with Errno or Refusal saying why.
bool OpenJsonReport(const std::string& target, JsonReport& report);
void CloseJsonReport(JsonReport& report);

// The lines (each ends in "\n").
std::string JsonStartLine(const std::string& database, const std::string& mode,
                          const std::string& utcTime);
std::string JsonDifferenceLine(const JsonDifference& difference);
std::string JsonSummaryLine(const std::vector<std::pair<const char*, long long>>& totals,
                            int exitCode, const std::string& utcTime,
                            std::string_view message = {});

// The totals' values now, as JsonSummaryLine takes them.
std::vector<std::pair<const char*, long long>> JsonTotalsNow(const std::vector<JsonTotal>& totals);
// The summary record as the ending writes it (SetEndingRecord): the keys
// of JsonSummaryLine in its order, each total read when the run ends, and
// "interrupted":true after them when a signal ends it.
std::vector<EndingPiece> JsonSummaryPieces(const std::vector<JsonTotal>& totals);

// Writes one line to the report (nothing once a write has failed), in one
// write where the system allows, whole even if an interrupt comes meanwhile.
void WriteJsonLine(JsonReport& report, const std::string& line);

// The helpers of the encoding, exposed for tests.
bool IsValidUtf8(std::string_view text);
std::string Base64(std::string_view bytes);
// The packed date and time words as a calendar's fields; none when they
// hold no calendar date (a month or day of 0, a month above 12).
std::optional<LocalDateTime> UnpackedLocalTime(uint32_t date, uint32_t time);
// "1999-03-02T10:20:30" from the packed date and time words; empty when
// the words hold no calendar date (a month or day of 0, a month above 12).
std::string IsoLocalTime(uint32_t date, uint32_t time);
