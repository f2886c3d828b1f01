// The JSON-lines report: every line one object that parses, hostile names
// back byte for byte, times in ISO 8601 that say local or UTC.
#include "compare/json_report.h"

#include "platform/process.h"
#include "platform/report_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The bytes a JSON string field stands for: the text, or its base-64 twin.
std::string BytesOf(const json& record, const std::string& key) {
    if (!record.contains(key + "_base64"))
        return record.at(key).get<std::string>();
    static const std::string DIGITS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string text = record.at(key + "_base64").get<std::string>();
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        group = (group << 6) | static_cast<uint32_t>(DIGITS.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

json OneRecord(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    return json::parse(line);
}

class HostileName : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileName, ComesBackByteForByte) {
    JsonDifference difference;
    difference.Outcome = "NEW FILE";
    difference.Name = "C:\\TMP\\" + GetParam();
    difference.Path = "/tmp/" + GetParam();
    const json record = OneRecord(JsonDifferenceLine(difference));
    EXPECT_EQ(BytesOf(record, "name"), difference.Name);
    EXPECT_EQ(BytesOf(record, "path"), difference.Path);
    EXPECT_EQ(record.contains("name_base64"), !IsValidUtf8(difference.Name));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileName,
    ::testing::Values(std::string("new\nline"), std::string("quo\"te"), std::string("back\\slash"),
                      std::string("ctl\x01\x1f\x7f", 6), std::string("nul\0byte", 8),
                      std::string("bad\xff\xfe"), std::string("cut\xc3"),
                      std::string("over\xc0\xaf"), std::string("surrogate\xed\xa0\x80"),
                      std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")));

TEST(JsonReport, Utf8IsCheckedStrictly) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xc0\x80"));         // overlong
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));     // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xe2\x82"));         // cut short
}

TEST(JsonReport, Base64IsTheStandardAlphabetWithPadding) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    EXPECT_EQ(Base64("\xff\xfe\xfd"), "//79");
}

TEST(JsonReport, FileTimesAreIsoLocalAndImpossibleDatesAreNull) {
    // 2 March 1999 10:20:30, as the database packs it.
    EXPECT_EQ(IsoLocalTime((19 << 9) | (3 << 5) | 2, (10 << 11) | (20 << 5) | 15),
              "1999-03-02T10:20:30");
    EXPECT_EQ(IsoLocalTime(0, 0), "");
    EXPECT_EQ(IsoLocalTime((1 << 9) | (13 << 5) | 1, 0), "");
}

TEST(JsonReport, ADifferenceCarriesBothStatesAndTheCommandResult) {
    JsonDifference difference;
    difference.Outcome = "DIFFERENT";
    difference.Name = "C:\\A.TXT";
    difference.Path = "/a.txt";
    JsonFileState recorded;
    recorded.Crc = 0x352441C2;
    recorded.Stamp.cbFile = 3;
    recorded.Stamp.fdateLastWrite = (19 << 9) | (3 << 5) | 2;
    recorded.Stamp.ftimeLastWrite = (10 << 11) | (20 << 5) | 15;
    recorded.Stamp.attrFile = 0x21;
    JsonFileState current;
    current.CrcKnown = false;
    current.SizeKnown = false;
    current.TimeKnown = false;
    difference.Recorded = recorded;
    difference.Current = current;
    difference.DiffCommandRc = 3;
    const json record = OneRecord(JsonDifferenceLine(difference));
    EXPECT_EQ(record["record"], "difference");
    EXPECT_EQ(record["outcome"], "DIFFERENT");
    EXPECT_EQ(record["recorded"]["crc"], "352441C2");
    EXPECT_EQ(record["recorded"]["size"], 3);
    EXPECT_EQ(record["recorded"]["time"], "1999-03-02T10:20:30");
    EXPECT_EQ(record["recorded"]["time_zone"], "local");
    EXPECT_EQ(record["recorded"]["attributes"], "PhsA");
    EXPECT_TRUE(record["current"]["crc"].is_null());
    EXPECT_TRUE(record["current"]["size"].is_null());
    EXPECT_TRUE(record["current"]["time"].is_null());
    EXPECT_EQ(record["diff_command_rc"], 3);
    EXPECT_FALSE(record.contains("error"));
}

TEST(JsonReport, StartAndSummaryRecords) {
    const json start = OneRecord(JsonStartLine("db.crc", "rescan", "2026-12-25T11:48:43Z"));
    EXPECT_EQ(start["record"], "start");
    EXPECT_EQ(start["database"], "db.crc");
    EXPECT_EQ(start["mode"], "rescan");
    EXPECT_EQ(start["time"], "2026-12-25T11:48:43Z");
    EXPECT_EQ(start["time_zone"], "UTC");
    EXPECT_TRUE(start["version"].is_string());
    EXPECT_EQ(start["host"], HostName()); // which host of a fleet the report came from
    EXPECT_FALSE(HostName().empty());
    const json summary =
        OneRecord(JsonSummaryLine({{"same", 4}, {"new", 1}}, 536, "2026-12-25T11:48:44Z"));
    EXPECT_EQ(summary["record"], "summary");
    EXPECT_EQ(summary["same"], 4);
    EXPECT_EQ(summary["new"], 1);
    EXPECT_EQ(summary["exit_code"], 536);
    EXPECT_EQ(summary["exit_status"], 24); // 536 & 0xFF
}

// The record without the value of its time, which moves with the clock.
std::string WithoutTime(std::string line) {
    const size_t at = line.find("\"time\":\"");
    if (at != std::string::npos)
        line.erase(at + 8, line.find('"', at + 8) - (at + 8));
    return line;
}

// "2026-12-25T11:48:43Z": digits where the form has them.
bool IsUtcTime(const std::string& text) {
    const std::string form = "0000-00-00T00:00:00Z";
    if (text.size() != form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i)
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                           : text[i] != form[i])
            return false;
    return true;
}

// Guards against an interrupt's summary that differs from the normal one
// in more than its "interrupted": the handler formats it from pieces.
TEST(JsonReport, TheEndingsSummaryIsTheSummaryRecord) {
    LiveCount same;
    LiveCount added;
    LiveCount weird; // a key the library escapes
    const std::vector<JsonTotal> totals = {
        {"same", {&same}}, {"new", {&added}}, {"both", {&same, &added}}, {"a\"b", {&weird}}};
    SetEndingRecord(2, JsonSummaryPieces(totals));
    for (const long long count : {0LL, 7LL, 1234567890123LL}) {
        same = LiveCount();
        same += count;
        ++added;
        for (const int code : {143, 52, 536}) {
            const std::string normal =
                JsonSummaryLine(JsonTotalsNow(totals), code, "2026-12-25T11:48:44Z");
            const std::string earliest = UtcIsoTimeNow();
            const std::string ending = EndingRecordNow(code, code == 143);
            const std::string latest = UtcIsoTimeNow();
            std::string expected = normal;
            if (code == 143)
                expected.insert(expected.size() - 2, ",\"interrupted\":true");
            EXPECT_EQ(WithoutTime(ending), WithoutTime(expected));
            const json record = json::parse(ending);
            const std::string time = record["time"];
            EXPECT_TRUE(IsUtcTime(time)) << ending;
            EXPECT_LE(earliest, time);
            EXPECT_LE(time, latest);
        }
    }
    SetEndingRecord(-1, {});
    EXPECT_EQ(EndingRecordNow(143, true), "");
}

} // namespace
