// Every ending of a run that began the /J report ends it with its summary:
// an interrupt (the totals so far and "interrupted":true, after a whole
// line even when it came in the middle of one), a worker that ran out of
// memory (52); and no run aborts for want of memory, whatever the limit on
// its address space, nor leaves its temporary database or lock behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;
using nlohmann::ordered_json;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each line of a report, parsed; a failure for a line that does not parse,
// an empty one, or a last one without its line end.
std::vector<ordered_json> ReportRecords(const std::string& text) {
    std::vector<ordered_json> records;
    if (!text.empty() && text.back() != '\n')
        ADD_FAILURE() << "the report ends inside a line: " << text.substr(text.size() - 80);
    for (const std::string& line : SplitLines(text, "\n")) {
        try {
            records.push_back(ordered_json::parse(line));
        } catch (const ordered_json::exception& e) {
            ADD_FAILURE() << "not one JSON record: " << line.substr(0, 200) << " (" << e.what()
                          << ")";
        }
    }
    return records;
}

std::vector<std::string> KeysOf(const ordered_json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    return keys;
}

// The names in a folder that a run writing a database leaves while it
// runs: its temporary file and its lock.
std::vector<std::string> LeftBehind(const std::string& folder) {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (Contains(entry.path().filename().string(), "tavlo-"))
            left.push_back(entry.path().filename().string());
    return left;
}

// The database with a second specification, an @ list that is a FIFO: the
// run blocks there, with the first one's differences reported, until the
// signal comes.
void AddListSpecification(const std::string& database) {
    std::string text = ReadFile(database);
    const std::string first = "#FileSpec        = D\\*\r\n";
    const size_t at = text.find(first);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 300);
    text.insert(at + first.size(), "#FileSpec        = @LIST\r\n");
    WriteFile(database, text);
}

// Sets TAVLO_THREADS for the runs the test starts, and puts it back.
struct ThreadsForRuns {
    std::string Before;
    bool Had = false;
    explicit ThreadsForRuns(const std::string& threads) {
        if (const char* value = std::getenv("TAVLO_THREADS")) {
            Before = value;
            Had = true;
        }
        setenv("TAVLO_THREADS", threads.c_str(), 1);
    }
    ~ThreadsForRuns() {
        if (Had)
            setenv("TAVLO_THREADS", Before.c_str(), 1);
        else
            unsetenv("TAVLO_THREADS");
    }
};

class EndingTest : public ::testing::Test {
  protected:
    ScratchDir scratch;

    RunResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                  const std::string& executable = "") {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.env = std::move(env);
        options.executable = executable;
        return RunTavlo(args, options);
    }

    // count files recorded, then a tenth of them changed and five new.
    void MakeChangedFolder(int count) {
        MakeDirs(scratch / "d");
        for (int i = 0; i < count; ++i)
            WriteFile(scratch / ("d/file-" + std::to_string(i)), std::to_string(i));
        ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "d\\*"}).status, 0);
        for (int i = 0; i < count; i += 10)
            WriteFile(scratch / ("d/file-" + std::to_string(i)), "changed");
        for (int i = 0; i < 5; ++i)
            WriteFile(scratch / ("d/new-" + std::to_string(i)), "new");
    }

    // A run of args that reads the '@' list FIFO "list" of db.crc, ended
    // by signalNumber once it opened the list and waits for its lines.
    RunResult EndedAtItsList(const std::vector<std::string>& args, int signalNumber) {
        EXPECT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
        StartedRun run = StartTavlo(args, scratch.path());
        const int writer = OpenFifoWhenRead(scratch / "list");
        EXPECT_GE(writer, 0) << "the run never opened its list";
        kill(run.pid, signalNumber);
        const RunResult r = FinishTavlo(run);
        close(writer);
        return r;
    }

    // The summary of a COMPARE /J that ends by itself, on a copy of db.crc.
    ordered_json NormalSummary() {
        std::filesystem::copy_file(scratch / "db.crc", scratch / "whole.crc");
        const RunResult whole = Run({"/Q", "/Jwhole.json", "COMPARE", "whole.crc"});
        EXPECT_EQ(whole.status, 1) << whole.err;
        const std::vector<ordered_json> records = ReportRecords(ReadFile(scratch / "whole.json"));
        return records.empty() ? ordered_json() : records.back();
    }
};

// ---------------------------------------------------------------------------
// Interrupts.

class InterruptedReport : public EndingTest,
                          public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

// Guards against a report that an interrupt cut off after its last
// difference, without a summary.
TEST_P(InterruptedReport, EndsWithTheSummarySoFar) {
    const auto [signalNumber, threads] = GetParam();
    const ThreadsForRuns forRuns(threads);
    MakeChangedFolder(2000);
    const ordered_json normal = NormalSummary();
    AddListSpecification(scratch / "db.crc");
    const std::string before = ReadFile(scratch / "db.crc");
    const RunResult r = EndedAtItsList({"/Q", "/Jreport.json", "COMPARE", "db.crc"}, signalNumber);

    EXPECT_EQ(r.status, 128 + signalNumber) << r.err;
    EXPECT_TRUE(Contains(r.err, "tavlo: interrupted; the database was not changed\n")) << r.err;
    EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
    const std::vector<ordered_json> records = ReportRecords(ReadFile(scratch / "report.json"));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front()["record"], "start");
    const ordered_json& summary = records.back();
    ASSERT_EQ(summary["record"], "summary") << summary.dump();
    EXPECT_EQ(summary["exit_code"], 128 + signalNumber);
    EXPECT_EQ(summary["exit_status"], 128 + signalNumber);
    EXPECT_EQ(summary["interrupted"], true);
    std::vector<std::string> keys = KeysOf(normal);
    keys.push_back("interrupted");
    EXPECT_EQ(KeysOf(summary), keys) << summary.dump();
    EXPECT_FALSE(normal.contains("interrupted")) << normal.dump();
    // The totals so far: each file found counted once, each difference
    // reported so far a record.
    const long long found = summary["files_on_disk"];
    const long long different = summary["different"];
    const long long reported =
        different + summary["maybe_different"].get<long long>() + summary["new"].get<long long>();
    EXPECT_EQ(found, summary["same"].get<long long>() + reported) << summary.dump();
    EXPECT_EQ(static_cast<long long>(records.size()) - 2, reported) << summary.dump();
    EXPECT_LE(different, 200);
    EXPECT_EQ(summary["deleted"], 0); // they come at the end
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedReport,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGPIPE),
                                            ::testing::Values("1", "64")),
                         [](const ::testing::TestParamInfo<std::tuple<int, const char*>>& each) {
                             return std::string(sigabbrev_np(std::get<0>(each.param))) +
                                    "_threads" + std::get<1>(each.param);
                         });

// Guards against a difference record cut by the summary: the signal comes
// while a record longer than the pipe (a long name and path) waits to be
// written, and the line is finished before the summary.
TEST_F(EndingTest, AnInterruptInsideALineFinishesItFirst) {
    std::string folder = "t";
    for (int i = 0; i < 7; ++i)
        folder += "/" + std::string(240, 'd') + std::to_string(i);
    MakeDirs(scratch / folder);
    const auto fileName = [&](int i) {
        return scratch / (folder + "/" + std::string(200, 'f') + std::to_string(i));
    };
    for (int i = 0; i < 20; ++i)
        WriteFile(fileName(i), "before");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "+t\\*"}).status, 0);
    for (int i = 0; i < 20; ++i)
        WriteFile(fileName(i), "after");

    StartedRun run = StartTavlo({"/Q", "/J-", "COMPARE", "db.crc"}, scratch.path(), 4096);
    // Until the pipe holds the start record and the run waits to write more.
    int pending = -1;
    for (int tries = 0; tries < 250; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = PendingOutput(run);
        if (now > 0 && now == pending)
            break;
        pending = now;
    }
    kill(run.pid, SIGTERM);
    const RunResult r = FinishTavlo(run);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    const std::vector<ordered_json> records = ReportRecords(r.out);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back()["record"], "summary");
    EXPECT_EQ(records.back()["interrupted"], true);
    EXPECT_EQ(records.back()["exit_code"], 128 + SIGTERM);
    for (size_t i = 1; i + 1 < records.size(); ++i)
        EXPECT_EQ(records[i]["record"], "difference");
}

// Guards against an interrupted UPDATE /J that ends without its summary.
TEST_F(EndingTest, AnInterruptedUpdateEndsItsReport) {
    MakeChangedFolder(50);
    AddListSpecification(scratch / "db.crc");
    const std::string withList = ReadFile(scratch / "db.crc");
    const RunResult r = EndedAtItsList({"/Q", "/Jreport.json", "UPDATE", "db.crc"}, SIGTERM);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(ReadFile(scratch / "db.crc"), withList);
    EXPECT_EQ(LeftBehind(scratch.path()), std::vector<std::string>{});
    const std::vector<ordered_json> records = ReportRecords(ReadFile(scratch / "report.json"));
    ASSERT_EQ(records.size(), 2u);
    const ordered_json& summary = records.back();
    EXPECT_EQ(KeysOf(summary),
              (std::vector<std::string>{"record", "accepted", "new", "different", "maybe_different",
                                        "mode_differs", "deleted", "exit_code", "exit_status",
                                        "time", "time_zone", "interrupted"}))
        << summary.dump();
    EXPECT_EQ(summary["accepted"], 0); // nothing is accepted before the database is written
    EXPECT_EQ(summary["exit_code"], 143);
    EXPECT_EQ(summary["interrupted"], true);
}

// ---------------------------------------------------------------------------
// Out of memory.

struct MemoryCase {
    const char* what;
    std::vector<std::string> args;
    const char* doing; // the message's words
    bool report;       // the run writes report.json
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.what;
}

const MemoryCase MEMORY_CASES[] = {
    {"Create", {"/Q", "/O", "CREATE", "db.crc", "d\\*"}, "creating \"db.crc\"", false},
    {"Compare", {"/Q", "/Jreport.json", "COMPARE", "db.crc"}, "comparing \"db.crc\"", true},
    {"Update", {"/Q", "/Jreport.json", "UPDATE", "db.crc"}, "updating \"db.crc\"", true},
};

class WorkerOutOfMemory : public EndingTest, public ::testing::WithParamInterface<MemoryCase> {};

// Guards against a worker's std::bad_alloc ending the process through
// std::terminate (abort, exit 134, the temporary database and the lock
// left): the main thread ends the run with 52, the database as it was.
TEST_P(WorkerOutOfMemory, EndsTheRunWith52) {
    const MemoryCase& c = GetParam();
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: the run starts no worker";
    MakeChangedFolder(400);
    const std::string before = ReadFile(scratch / "db.crc");
    const RunResult r = Run(c.args, {{"TAVLO_THREADS", "8"}, {"TAVLO_TEST_WORKER_FAULT", "3"}});
    EXPECT_EQ(r.status, 52) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(Contains(r.err, std::string("tavlo: out of memory while ") + c.doing +
                                    "; the database was not changed\n"))
        << r.err;
    EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
    EXPECT_EQ(LeftBehind(scratch.path()), std::vector<std::string>{});
    if (!c.report)
        return;
    const std::vector<ordered_json> records = ReportRecords(ReadFile(scratch / "report.json"));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back()["record"], "summary");
    EXPECT_EQ(records.back()["exit_code"], 52);
    EXPECT_EQ(records.back()["exit_status"], 52);
    EXPECT_FALSE(records.back().contains("interrupted")) << records.back().dump();
}

INSTANTIATE_TEST_SUITE_P(Commands, WorkerOutOfMemory, ::testing::ValuesIn(MEMORY_CASES),
                         [](const ::testing::TestParamInfo<MemoryCase>& each) {
                             return std::string(each.param.what);
                         });

class TightMemory : public EndingTest, public ::testing::WithParamInterface<MemoryCase> {};

// Guards against std::bad_alloc aborting a run under a small limit on its
// address space (exit 134, "terminate called", the temporary database and
// the lock left behind): every limit ends with a code of the exit table.
TEST_P(TightMemory, NeverAborts) {
    const MemoryCase& c = GetParam();
    const std::string plain = TAVLO_PLAIN_EXE;
    if (access(plain.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no build without sanitizers at " << plain;
    MakeDirs(scratch / "d");
    for (int i = 0; i < 3000; ++i)
        WriteFile(scratch / ("d/a-file-with-a-name-of-some-length-" + std::to_string(i)), "x");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "d\\*"}).status, 0);
    const std::string before = ReadFile(scratch / "db.crc");
    // The codes a run that lacks memory may end with: its own, the
    // loader's, and a file, folder or database write that failed for it.
    const std::set<int> documented = {
        0, 1, 36, 52, ShellStatusOf(346), ShellStatusOf(347), ShellStatusOf(348)};
    for (const int megabytes : {8, 12, 16, 20, 24, 32, 48, 64}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        std::filesystem::remove(scratch / "report.json");
        std::vector<std::string> args = {"--as=" + std::to_string(megabytes << 20), plain};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Run(args, {{"TAVLO_THREADS", "64"}}, "/usr/bin/prlimit");
        if (r.status == 127 && Contains(r.err, "error while loading shared libraries"))
            continue; // too little for the program to be loaded at all
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_TRUE(documented.count(r.status)) << r.status << ": " << r.err;
        EXPECT_FALSE(Contains(r.err, "terminate called")) << r.err;
        if (r.status == 52) {
            EXPECT_TRUE(Contains(r.err, std::string("tavlo: out of memory while ") + c.doing) ||
                        Contains(r.err, "malloc() #"))
                << r.err;
        }
        EXPECT_EQ(LeftBehind(scratch.path()), std::vector<std::string>{});
        if (r.status != 0) {
            EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
        }
        if (!c.report)
            continue;
        const std::vector<ordered_json> records = ReportRecords(ReadFile(scratch / "report.json"));
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back()["record"], "summary");
        EXPECT_EQ(records.back()["exit_code"], r.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, TightMemory, ::testing::ValuesIn(MEMORY_CASES),
                         [](const ::testing::TestParamInfo<MemoryCase>& each) {
                             return std::string(each.param.what);
                         });

} // namespace
