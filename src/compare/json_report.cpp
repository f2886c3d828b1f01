#include "compare/json_report.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "console/console.h"
#include "frame/settings.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/process.h"
#include "platform/report_output.h"

using nlohmann::ordered_json;

namespace {

// The length of the UTF-8 sequence that starts text[at], or 0 when none does.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    uint32_t code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

// Every byte that starts no valid sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view text) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++at;
        } else {
            result.append(text.substr(at, length));
            at += length;
        }
    }
    return result;
}

// key: the text; when it is not valid UTF-8, also key_base64: its bytes.
void PutText(ordered_json& record, const std::string& key, std::string_view text) {
    if (IsValidUtf8(text)) {
        record[key] = std::string(text);
        return;
    }
    record[key] = ValidUtf8(text);
    record[key + "_base64"] = Base64(text);
}

std::string AttributeLetters(uint32_t attributes) {
    return {(attributes & FILE_READONLY) ? 'P' : 'p', (attributes & FILE_HIDDEN) ? 'H' : 'h',
            (attributes & FILE_SYSTEM) ? 'S' : 's', (attributes & FILE_ARCHIVED) ? 'A' : 'a'};
}

// The values of the columns, each under its key, null when not known.
void AddColumnKeys(ordered_json& object, const ExtraFields& extra) {
    ForEachColumn(extra.Columns, [&](const ColumnRow& row) {
        object[row.JsonKey] = ColumnKnown(row, extra)
                                  ? ordered_json(ValidUtf8(ColumnText(row, extra)))
                                  : ordered_json(nullptr);
    });
}

ordered_json StateObject(const JsonFileState& state) {
    ordered_json object = ordered_json::object();
    if (state.Folder) {
        AddColumnKeys(object, state.Extra);
        return object;
    }
    if (state.CrcKnown) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(state.Crc));
        object["crc"] = crc;
    } else {
        object["crc"] = nullptr;
    }
    object["size"] = state.SizeKnown ? ordered_json(state.Stamp.cbFile) : ordered_json(nullptr);
    const std::string time =
        state.TimeKnown ? IsoLocalTime(state.Stamp.fdateLastWrite, state.Stamp.ftimeLastWrite) : "";
    object["time"] = time.empty() ? ordered_json(nullptr) : ordered_json(time);
    object["time_zone"] = "local";
    object["attributes"] = state.TimeKnown ? ordered_json(AttributeLetters(state.Stamp.attrFile))
                                           : ordered_json(nullptr);
    AddColumnKeys(object, state.Extra);
    return object;
}

std::string Line(const ordered_json& record) {
    return record.dump() + "\n";
}

// The message a run that ended on an error printed, as the summary's
// "message" field: without its bells and the blank lines around it; a byte
// that is no UTF-8 is shown as U+FFFD.
std::string JsonMessageField(std::string_view message) {
    std::string text;
    for (const char c : message)
        if (c != '\a')
            text += c;
    const size_t first = text.find_first_not_of(" \n\r\t");
    const size_t last = text.find_last_not_of(" \n\r\t");
    text = first == std::string::npos ? std::string() : text.substr(first, last + 1 - first);
    return ",\"message\":" +
           ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string Base64(std::string_view bytes) {
    static constexpr char DIGITS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (at + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[at + 2]);
        text += DIGITS[(group >> 18) & 0x3F];
        text += DIGITS[(group >> 12) & 0x3F];
        text += at + 1 < bytes.size() ? DIGITS[(group >> 6) & 0x3F] : '=';
        text += at + 2 < bytes.size() ? DIGITS[group & 0x3F] : '=';
    }
    return text;
}

std::optional<LocalDateTime> UnpackedLocalTime(uint32_t date, uint32_t time) {
    const LocalDateTime when{static_cast<int>(1980 + ((date >> 9) & 0x7F)),
                             static_cast<int>((date >> 5) & 0x0F),
                             static_cast<int>(date & 0x1F),
                             static_cast<int>((time >> 11) & 0x1F),
                             static_cast<int>((time >> 5) & 0x3F),
                             static_cast<int>((time & 0x1F) * 2)};
    if (when.Day == 0 || when.Month == 0 || when.Month > 12 || when.Hour > 23 || when.Minute > 59 ||
        when.Second > 60)
        return std::nullopt;
    return when;
}

std::string IsoLocalTime(uint32_t date, uint32_t time) {
    const std::optional<LocalDateTime> when = UnpackedLocalTime(date, time);
    if (!when)
        return std::string();
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", when->Year, when->Month,
                  when->Day, when->Hour, when->Minute, when->Second);
    return text;
}

std::string JsonStartLine(const std::string& database, const std::string& mode,
                          const std::string& utcTime) {
    ordered_json record;
    record["record"] = "start";
    record["version"] = TAVLO_VERSION;
    PutText(record, "host", HostName());
    PutText(record, "database", database);
    record["mode"] = mode;
    record["time"] = utcTime;
    record["time_zone"] = "UTC";
    return Line(record);
}

std::string JsonDifferenceLine(const JsonDifference& difference) {
    ordered_json record;
    record["record"] = "difference";
    record["outcome"] = difference.Outcome;
    if (difference.Kind)
        record["kind"] = difference.Kind;
    PutText(record, "name", difference.Name);
    if (!difference.Path.empty())
        PutText(record, "path", difference.Path);
    else
        record["path"] = nullptr;
    if (difference.Error)
        PutText(record, "error", difference.Error);
    record["recorded"] =
        difference.Recorded ? StateObject(*difference.Recorded) : ordered_json(nullptr);
    record["current"] =
        difference.Current ? StateObject(*difference.Current) : ordered_json(nullptr);
    if (difference.DiffCommandRc)
        record["diff_command_rc"] = *difference.DiffCommandRc;
    return Line(record);
}

std::string JsonSummaryLine(const std::vector<std::pair<const char*, long long>>& totals,
                            int exitCode, const std::string& utcTime, std::string_view message) {
    ordered_json record;
    record["record"] = "summary";
    for (const auto& [name, count] : totals)
        record[name] = count;
    record["exit_code"] = exitCode;
    record["exit_status"] = ExitStatusFor(exitCode);
    record["time"] = utcTime;
    record["time_zone"] = "UTC";
    if (message.empty())
        return Line(record);
    // The message as an ending writes it, after the other keys.
    std::string line = record.dump();
    line.pop_back();
    return line + JsonMessageField(message) + "}\n";
}

std::vector<std::pair<const char*, long long>> JsonTotalsNow(const std::vector<JsonTotal>& totals) {
    std::vector<std::pair<const char*, long long>> values;
    for (const JsonTotal& total : totals) {
        long long sum = 0;
        for (const LiveCount* count : total.Counts)
            sum += *count;
        values.emplace_back(total.Key, sum);
    }
    return values;
}

std::vector<EndingPiece> JsonSummaryPieces(const std::vector<JsonTotal>& totals) {
    std::vector<EndingPiece> pieces;
    std::string text = "{\"record\":\"summary\"";
    const auto key = [&text](const char* name) { text += "," + ordered_json(name).dump() + ":"; };
    const auto value = [&pieces, &text](EndingValue kind, std::vector<const LiveCount*> counts) {
        pieces.push_back(EndingPiece{text, kind, std::move(counts), false});
        text.clear();
    };
    for (const JsonTotal& total : totals) {
        key(total.Key);
        value(EndingValue::Sum, total.Counts);
    }
    key("exit_code");
    value(EndingValue::ExitCode, {});
    key("exit_status");
    value(EndingValue::ExitStatus, {});
    key("time");
    text += "\"";
    value(EndingValue::UtcTime, {});
    text += "\"";
    key("time_zone");
    text += "\"UTC\"";
    value(EndingValue::None, {});
    pieces.push_back(EndingPiece{",\"interrupted\":true", EndingValue::None, {}, true});
    pieces.push_back(EndingPiece{"}\n", EndingValue::None, {}, false});
    return pieces;
}

bool OpenJsonReport(const std::string& target, JsonReport& report) {
    report.Target = target;
    ReportRefusal refusal;
    const SysResult opened = target == "-" ? TakeStandardOutput() : OpenReportFile(target, refusal);
    report.Fd = opened.Fd();
    report.Errno = opened.Errno;
    report.Refusal = refusal.Link != PathRefusal::None
                         ? LinkRefusalText(refusal.Link == PathRefusal::ForeignLink,
                                           refusal.LinkPath, refusal.LinkOwner)
                     : refusal.NotRegular ? "it is not a regular file"
                                          : "";
    return report.Fd >= 0;
}

void CloseJsonReport(JsonReport& report) {
    CloseReport(report.Fd);
    report.Fd = -1;
}

void WriteJsonLine(JsonReport& report, const std::string& line) {
    if (report.Fd < 0 || report.Failed)
        return;
    if (const SysFailure failed = WriteRecordLine(report.Fd, line.data(), line.size())) {
        report.Failed = true;
        report.Errno = failed.Errno;
    }
}

bool StartJsonReport(JsonReport& report, const std::string& target, const std::string& databasePath,
                     const char* mode, std::vector<JsonTotal> totals) {
    if (!OpenJsonReport(target, report))
        return false;
    SetJsonReportTotals(report, std::move(totals));
    WriteJsonLine(report, JsonStartLine(databasePath, mode, UtcIsoTimeNow()));
    return true;
}

void SetJsonReportTotals(JsonReport& report, std::vector<JsonTotal> totals) {
    report.Totals = std::move(totals);
    SetEndingRecord(report.Fd, JsonSummaryPieces(report.Totals), JsonMessageField);
}

void EndJsonReport(JsonReport& report, int exitCode, std::string_view message) {
    SetEndingRecord(-1, {}); // the summary below is the report's last line
    WriteJsonLine(
        report, JsonSummaryLine(JsonTotalsNow(report.Totals), exitCode, UtcIsoTimeNow(), message));
    CloseJsonReport(report);
}
