// The JSON-lines report (/J): every line parses, one record per reported
// difference and a summary whose totals are the human report's; hostile
// names come back byte for byte; /J- keeps the standard output to itself.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;
using nlohmann::json;

namespace {

class JsonTest : public ::testing::Test {
  protected:
    ScratchDir scratch;

    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }

    // A database of three files, then one changed, one gone, one new.
    void MakeChanges() {
        MakeDirs(scratch / "t");
        WriteFile(scratch / "t/same.txt", "same");
        WriteFile(scratch / "t/changed.txt", "before");
        WriteFile(scratch / "t/gone.txt", "gone");
        ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "t\\*"}).status, 0);
        ASSERT_EQ(Run({"/Q", "CREATE", "older.crc", "t\\*"}).status, 0);
        WriteFile(scratch / "t/changed.txt", "after!");
        RemoveAll(scratch / "t/gone.txt");
        WriteFile(scratch / "t/new.txt", "new");
        ASSERT_EQ(Run({"/Q", "CREATE", "newer.crc", "t\\*"}).status, 0);
    }
};

// Every line of the text as one JSON record.
std::vector<json> Records(const std::string& text) {
    std::vector<json> records;
    for (const std::string& line : SplitLines(text, "\n")) {
        if (line.empty())
            continue;
        try {
            records.push_back(json::parse(line));
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
        }
    }
    return records;
}

// The totals block of the human report, by label.
std::map<std::string, long long> HumanTotals(const std::string& err) {
    std::map<std::string, long long> totals;
    for (const std::string& line : SplitLines(err, "\n")) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || line.find('*') != std::string::npos)
            continue;
        std::string label = line.substr(0, colon);
        label.erase(0, label.find_first_not_of(' '));
        const std::string number = line.substr(colon + 2);
        if (!number.empty() && number.find_first_not_of("0123456789,") == std::string::npos) {
            std::string digits;
            for (char c : number)
                if (c != ',')
                    digits += c;
            totals[label] = std::stoll(digits);
        }
    }
    return totals;
}

struct ModeCase {
    const char* mode;
    std::vector<std::string> parameters;
    std::map<std::string, std::string> labels; // human label -> summary key
    size_t differences;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.mode;
}

class JsonModes : public JsonTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(JsonModes, EveryDifferenceIsOneRecordAndTheSummaryHasTheHumanTotals) {
    const ModeCase& c = GetParam();
    MakeChanges();
    std::vector<std::string> args = {"/Q", "/Jreport.jsonl", "COMPARE",
                                     std::string(c.mode) == "two-databases" ? "older.crc"
                                                                            : "db.crc"};
    args.insert(args.end(), c.parameters.begin(), c.parameters.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The human report is there as without /J.
    std::vector<std::string> plain(args);
    plain.erase(plain.begin() + 1);
    const RunResult human = Run(plain);
    EXPECT_EQ(r.err, human.err);
    EXPECT_EQ(r.out, human.out);

    const std::vector<json> records = Records(ReadFile(scratch / "report.jsonl"));
    ASSERT_EQ(records.size(), c.differences + 2);
    EXPECT_EQ(records.front()["record"], "start");
    EXPECT_EQ(records.front()["mode"], c.mode);
    EXPECT_EQ(records.front()["database"], scratch / args[3]);
    size_t reported = 0;
    for (const std::string& line : SplitLines(r.err, "\n"))
        reported += line.size() > 13 && line[12] == ':' && line[0] != ' ';
    EXPECT_EQ(reported, c.differences);
    for (size_t i = 1; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i]["record"], "difference");
        const std::string line = records[i]["outcome"].get<std::string>();
        std::string shown = line;
        shown.resize(12, ' ');
        EXPECT_NE(r.err.find(shown + ": " + records[i]["name"].get<std::string>() + "\n"),
                  std::string::npos)
            << records[i].dump();
    }
    const json& summary = records.back();
    EXPECT_EQ(summary["record"], "summary");
    EXPECT_EQ(summary["exit_code"], 1);
    const std::map<std::string, long long> totals = HumanTotals(r.err);
    ASSERT_FALSE(totals.empty());
    for (const auto& [label, key] : c.labels) {
        ASSERT_TRUE(totals.count(label)) << label;
        EXPECT_EQ(summary[key], totals.at(label)) << key;
    }
}

const std::map<std::string, std::string> RESCAN_LABELS = {
    {"Files on Disk", "files_on_disk"},     {"Same", "same"}, {"Different", "different"},
    {"Maybe Different", "maybe_different"}, {"New", "new"},   {"Deleted", "deleted"}};

INSTANTIATE_TEST_SUITE_P(Table, JsonModes,
                         ::testing::Values(ModeCase{"rescan", {}, RESCAN_LABELS, 3},
                                           ModeCase{"listed-files-only",
                                                    {"$ListedFilesOnly"},
                                                    {{"TOTAL FILES", "total_files"},
                                                     {"Same", "same"},
                                                     {"Different", "different"},
                                                     {"Maybe Different", "maybe_different"},
                                                     {"Deleted", "deleted"}},
                                                    2},
                                           ModeCase{
                                               "two-databases", {"newer.crc"}, RESCAN_LABELS, 3}));

TEST_F(JsonTest, ADifferenceCarriesBothStatesInIsoTime) {
    MakeChanges();
    const RunResult r = Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    for (const json& record : Records(ReadFile(scratch / "r.jsonl"))) {
        if (record["record"] != "difference" || record["outcome"] != "DIFFERENT")
            continue;
        EXPECT_EQ(record["name"], "T\\CHANGED.TXT");
        EXPECT_EQ(record["path"], scratch / "t/changed.txt");
        EXPECT_EQ(record["recorded"]["size"], 6);
        EXPECT_EQ(record["current"]["size"], 6);
        EXPECT_EQ(record["recorded"]["crc"], Hex8(Crc32("before")));
        EXPECT_EQ(record["current"]["crc"], Hex8(Crc32("after!")));
        EXPECT_EQ(record["current"]["time_zone"], "local");
        const std::string time = record["current"]["time"].get<std::string>();
        EXPECT_EQ(time.size(), 19u);
        EXPECT_EQ(time[10], 'T');
        return;
    }
    ADD_FAILURE() << "no DIFFERENT record";
}

// A deleted file's record carries its path where its folder still is, the
// name as recorded; one whose folder went too carries none.
TEST_F(JsonTest, ADeletedFileCarriesItsPathWhereItsFolderIs) {
    MakeChanges();
    MakeDirs(scratch / "t/sub");
    WriteFile(scratch / "t/sub/inner.txt", "x");
    ASSERT_EQ(Run({"/Q", "/O", "CREATE", "db.crc", "+t\\*"}).status, 0);
    RemoveAll(scratch / "t/same.txt");
    RemoveAll(scratch / "t/sub");
    Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    std::map<std::string, json> deleted;
    for (const json& record : Records(ReadFile(scratch / "r.jsonl")))
        if (record["record"] == "difference" && record["outcome"] == "DELETED")
            deleted[record["name"].get<std::string>()] = record["path"];
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted["T\\SAME.TXT"], scratch / "t/SAME.TXT");
    EXPECT_TRUE(deleted["T\\SUB\\INNER.TXT"].is_null()) << deleted["T\\SUB\\INNER.TXT"];
}

// /J- is the standard output, and nothing else goes there.
TEST_F(JsonTest, OnStandardOutputTheReportIsAlone) {
    MakeChanges();
    const RunResult changed = Run({"/Q", "/J-", "COMPARE", "db.crc"});
    const std::vector<json> records = Records(changed.out);
    ASSERT_EQ(records.size(), 5u) << changed.out;
    RemoveAll(scratch / "t/new.txt");
    ASSERT_EQ(Run({"/Q", "/O", "CREATE", "db.crc", "t\\*"}).status, 0);
    const RunResult same = Run({"/Q", "/J-", "COMPARE", "db.crc"});
    EXPECT_EQ(same.status, 0);
    // The all-match line goes to standard error instead.
    EXPECT_EQ(same.err, "All 2 file(s) match those listed in \"DB.CRC\".\n");
    ASSERT_EQ(Records(same.out).size(), 2u) << same.out;
    EXPECT_EQ(Records(same.out).back()["exit_code"], 0);
    const RunResult two = Run({"/Q", "/J-", "COMPARE", "db.crc", "db.crc"});
    EXPECT_EQ(two.err.find("Comparing the two databases...\n"), 0u) << two.err;
    EXPECT_EQ(Records(two.out).size(), 2u) << two.out;
}

// The bytes a string field stands for: its text, or its base-64 twin.
std::string BytesOf(const json& record, const std::string& key) {
    if (!record.contains(key + "_base64"))
        return record.at(key).get<std::string>();
    static const std::string DIGITS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : record.at(key + "_base64").get<std::string>()) {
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

TEST_F(JsonTest, HostileNamesComeBackByteForByte) {
    MakeDirs(scratch / "t");
    WriteFile(scratch / "t/plain.txt", "p");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "t\\*"}).status, 0);
    const std::vector<std::string> names = {"new\nline",   "quo\"te",
                                            "back\\slash", std::string("ctl\x01\x1f\x7f"),
                                            "bad\xff\xfe", "caf\xc3\xa9"};
    for (const std::string& name : names)
        WriteFile(scratch / ("t/" + name), name);
    const RunResult r = Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> pathToName;
    for (const json& record : Records(ReadFile(scratch / "r.jsonl")))
        if (record["record"] == "difference")
            pathToName[BytesOf(record, "path")] = BytesOf(record, "name");
    for (const std::string& name : names) {
        const std::string path = scratch / ("t/" + name);
        ASSERT_TRUE(pathToName.count(path)) << "no record for " << json(path).dump();
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(pathToName[path], "T\\" + upper);
    }
}

TEST_F(JsonTest, AReportThatCannotBeOpenedEndsTheRunAtOnce) {
    MakeChanges();
    const RunResult r = Run({"/Q", "/Jno/such/folder/r.jsonl", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, ShellStatusOf(358));
    EXPECT_EQ(
        r.err,
        "Can't open the report file \"no/such/folder/r.jsonl\" (No such file or directory)\n");
    EXPECT_EQ(Run({"/J", "COMPARE", "db.crc"}).status, ShellStatusOf(208));
    EXPECT_EQ(Run({"/Jx", "CREATE", "x.crc", "t\\*"}).status, ShellStatusOf(289));
}

TEST_F(JsonTest, AFullReportDiskIsAnError) {
    MakeChanges();
    MakeDirs(scratch / "small");
    if (std::string why = MountPrivateTmpfs(scratch / "small", 64 * 1024); !why.empty())
        GTEST_SKIP() << "no private file system: " << why;
    {
        // Fills the file system, leaving the report an empty file on it.
        WriteFile(scratch / "small/r.jsonl", "");
        const int fd = open((scratch / "small/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, "f", 1) > 0) {
        }
        close(fd);
    }
    const RunResult r = Run({"/Q", "/Jsmall/r.jsonl", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, ShellStatusOf(358));
    EXPECT_NE(
        r.err.find("Can't write the report file \"small/r.jsonl\" (No space left on device)\n"),
        std::string::npos)
        << r.err;
    umount((scratch / "small").c_str());
}

// Each run appends its records, so a log shipper can follow the file.
TEST_F(JsonTest, RunsAppendToTheReportFile) {
    MakeChanges();
    Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    const std::vector<json> records = Records(ReadFile(scratch / "r.jsonl"));
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[5]["record"], "start");
}

// A run that fails still ends its report: the summary record carries the
// run's exit code, whether the run ended on a fatal error (a missing or cut
// database, a key file that is not there), on the syntax-error screen or
// returned one (an UPDATE name nobody recorded).
struct FailedRun {
    const char* what;
    std::vector<std::string> args; // after "/Q", "/Jr.jsonl"
    int code;
};

void PrintTo(const FailedRun& c, std::ostream* os) {
    *os << c.what;
}

class JsonFailedRuns : public JsonTest, public ::testing::WithParamInterface<FailedRun> {};

TEST_P(JsonFailedRuns, TheSummaryCarriesTheExitCode) {
    MakeChanges();
    const std::string whole = ReadFile(scratch / "db.crc");
    WriteFile(scratch / "cut.crc", whole.substr(0, whole.size() / 2));
    std::vector<std::string> args = {"/Q", "/Jr.jsonl"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, ShellStatusOf(GetParam().code)) << r.err;
    const std::vector<json> records = Records(ReadFile(scratch / "r.jsonl"));
    ASSERT_EQ(records.size(), 2u) << ReadFile(scratch / "r.jsonl");
    EXPECT_EQ(records[0]["record"], "start");
    EXPECT_EQ(records[1]["record"], "summary");
    EXPECT_EQ(records[1]["exit_code"], GetParam().code);
    EXPECT_EQ(records[1]["exit_status"], ShellStatusOf(GetParam().code));
    for (const char* zero : {"different", "deleted"})
        EXPECT_EQ(records[1][zero], 0) << zero;
}

// A run that ends on its error carries the message it printed in its
// summary, without the bells and blank lines around it.
TEST_F(JsonTest, TheSummaryOfAFailedRunCarriesItsMessage) {
    MakeChanges();
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"COMPARE", "missing.crc"},
         "Can't open CRC list file \"MISSING.CRC\" (No such file or directory)"},
        {{"/Knosuch.key", "COMPARE", "db.crc"},
         "The key file \"nosuch.key\" is refused: it cannot be read (No such file or "
         "directory)."},
        {{"COMPARE", "db.crc", "nosuch.crc"},
         "Invalid parameter of \"nosuch.crc\" specified (or CRC database does not exist)."},
        // A refusal of UPDATE's own, not one through an ending.
        {{"UPDATE", "db.crc", "nosuch.txt"},
         "\"nosuch.txt\" is neither recorded in \"db.crc\" nor on disk."}};
    for (const auto& [command, message] : runs) {
        RemoveAll(scratch / "r.jsonl");
        std::vector<std::string> args = {"/Q", "/Jr.jsonl"};
        args.insert(args.end(), command.begin(), command.end());
        Run(args);
        const std::vector<json> records = Records(ReadFile(scratch / "r.jsonl"));
        ASSERT_FALSE(records.empty()) << command.back();
        EXPECT_EQ(records.back()["message"], message) << records.back().dump();
    }
    RemoveAll(scratch / "r.jsonl");
    Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    EXPECT_FALSE(Records(ReadFile(scratch / "r.jsonl")).back().contains("message"))
        << "a run that ends as it should says nothing more";
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonFailedRuns,
    ::testing::Values(FailedRun{"missing", {"COMPARE", "missing.crc"}, 261},
                      FailedRun{"cut", {"COMPARE", "cut.crc"}, 261},
                      FailedRun{"cut_listed", {"COMPARE", "cut.crc", "$ListedFilesOnly"}, 261},
                      FailedRun{"cut_second", {"COMPARE", "db.crc", "cut.crc"}, 261},
                      // the syntax-error screen and a refused key, after the start record
                      FailedRun{"no_second", {"COMPARE", "db.crc", "nosuch.crc"}, 446},
                      FailedRun{"no_key", {"/Knosuch.key", "COMPARE", "db.crc"}, 372},
                      FailedRun{"update_no_key", {"/Knosuch.key", "UPDATE", "db.crc"}, 372},
                      FailedRun{"update_missing", {"UPDATE", "missing.crc", "t/same.txt"}, 261},
                      FailedRun{"update_unknown", {"UPDATE", "db.crc", "t/nosuch.txt"}, 447},
                      FailedRun{"update_after_an_accepted_name",
                                {"UPDATE", "db.crc", "t/changed.txt", "t/nosuch.txt"},
                                447}),
    [](const ::testing::TestParamInfo<FailedRun>& run) { return std::string(run.param.what); });

} // namespace
