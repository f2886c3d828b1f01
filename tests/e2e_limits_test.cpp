// Runs under pressure: too few threads or too little address space for the
// workers, names flipped to a device or a FIFO while the run reads, and a
// file rewritten while it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The database without its date line, which differs from run to run.
std::string WithoutDate(const std::string& db) {
    std::string kept;
    for (const std::string& line : SplitLines(db, "\r\n"))
        if (line.rfind("#CreationDate", 0) != 0)
            kept += line + "\n";
    return kept;
}

// ---------------------------------------------------------------------------
// Fewer threads than asked for.

struct LimitCase {
    const char* what;
    const char* limit; // a prlimit option
    const char* note;  // what the note on standard error must hold; empty: any or none
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.what;
}

class FewerThreads : public ::testing::TestWithParam<LimitCase> {
  protected:
    FewerThreads() {
        chmod(scratch.path().c_str(), 0777);
        MakeDirs(scratch / "d");
        chmod((scratch / "d").c_str(), 0777);
        for (int i = 0; i < 120; ++i)
            WriteFile(scratch / ("d/f" + std::to_string(i)), RandomBytes(100 + i * 37, i));
        WriteFile(scratch / "d/big", RandomBytes(20 << 20, 99)); // read in ranges
    }
    // tavlo as the user nobody (when root) under the limit, 64 workers asked for.
    RunResult Limited(const char* limit, std::vector<std::string> args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.asNobody = true;
        options.executable = "/usr/bin/prlimit";
        options.env["TAVLO_THREADS"] = "64";
        // The leak check at the end needs a thread of its own.
        options.env["ASAN_OPTIONS"] = "detect_leaks=0";
        args.insert(args.begin(), {limit, geteuid() == 0 ? TavloPathForAnyUser() : TavloPath()});
        return RunTavlo(args, options);
    }
    ScratchDir scratch;
};

// Guards against an uncaught std::system_error (exit 134) when no worker
// thread can be had: the run goes on with the threads it has, down to none.
TEST_P(FewerThreads, TheRunGoesOnWithThoseItHas) {
    const LimitCase& c = GetParam();
    if (Limited(c.limit, {"--version"}).status != 0)
        GTEST_SKIP() << "this build's sanitizer cannot start under " << c.limit;
    RunOptions serial;
    serial.stdinFromDevNull = true;
    serial.workingDirectory = scratch.path();
    serial.env["TAVLO_THREADS"] = "1";
    ASSERT_EQ(RunTavlo({"/Q", "CREATE", "ref.crc", "d\\*"}, serial).status, 0);
    chmod((scratch / "ref.crc").c_str(), 0644); // a new database is its maker's alone

    RunResult created = Limited(c.limit, {"/Q", "CREATE", "db.crc", "d\\*"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(WithoutDate(ReadFile(scratch / "db.crc")),
              WithoutDate(ReadFile(scratch / "ref.crc")));
    RunResult compared = Limited(c.limit, {"/Q", "COMPARE", "ref.crc"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_TRUE(Contains(compared.out, "All 121 file(s) match")) << compared.out;
    for (const RunResult* r : {&created, &compared}) {
        const std::vector<std::string> lines = SplitLines(r->err, "\n");
        // One note at most, said once.
        EXPECT_LE(lines.size(), 2u) << r->err;
        if (!r->err.empty()) {
            EXPECT_TRUE(Contains(r->err, "worker thread")) << r->err;
        }
        if (*c.note != '\0') {
            EXPECT_TRUE(Contains(r->err, c.note)) << r->err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FewerThreads,
    ::testing::Values(
        LimitCase{"no_thread_at_all", "--nproc=1",
                  "tavlo: no worker thread could be started (Resource temporarily unavailable); "
                  "the files are read by the main thread\n"},
        // Other runs of the user nobody may take the two threads left.
        LimitCase{"two_threads", "--nproc=3", "worker thread"},
        LimitCase{"little_address_space", "--as=40000000", ""}));

// Guards against an abort for want of memory (std::bad_alloc, exit 134, or
// reads failed with "Cannot allocate memory") when the address space is
// tight: workers made until the limit is reached left none for the names of
// many small files and the ranges of large ones. Sparse large files: read
// fast, no disk.
class TightAddressSpace : public FewerThreads {
  protected:
    TightAddressSpace() {
        for (int folder = 0; folder < 20; ++folder) {
            const std::string sub = "d/s" + std::to_string(folder);
            MakeDirs(scratch / sub);
            chmod((scratch / sub).c_str(), 0777);
            for (int i = 0; i < 100; ++i)
                WriteFile(scratch / (sub + "/f" + std::to_string(i)), std::to_string(i));
        }
        for (int i = 0; i < 4; ++i) {
            const std::string large = scratch / ("d/large" + std::to_string(i));
            WriteFile(large, "");
            EXPECT_EQ(truncate(large.c_str(), off_t{200} << 20), 0);
        }
    }
};

TEST_F(TightAddressSpace, NeverAbortsAndNoReadFailsForWantOfMemory) {
    const char* limit = "--as=409600000";
    if (Limited(limit, {"--version"}).status != 0)
        GTEST_SKIP() << "this build's sanitizer cannot start under " << limit;
    RunOptions serial;
    serial.stdinFromDevNull = true;
    serial.workingDirectory = scratch.path();
    serial.env["TAVLO_THREADS"] = "1";
    ASSERT_EQ(RunTavlo({"/Q", "CREATE", "ref.crc", "+d\\*"}, serial).status, 0);
    chmod((scratch / "ref.crc").c_str(), 0644); // a new database is its maker's alone

    RunResult created = Limited(limit, {"/Q", "CREATE", "db.crc", "+d\\*"});
    EXPECT_EQ(created.status, 0) << created.err << created.out.substr(0, 2000);
    EXPECT_FALSE(Contains(created.out, "Cannot allocate memory"));
    EXPECT_EQ(WithoutDate(ReadFile(scratch / "db.crc")),
              WithoutDate(ReadFile(scratch / "ref.crc")));
    RunResult compared = Limited(limit, {"/Q", "COMPARE", "ref.crc"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_TRUE(Contains(compared.out, "All 2125 file(s) match")) << compared.out.substr(0, 2000);
    for (const RunResult* r : {&created, &compared})
        EXPECT_LE(SplitLines(r->err, "\n").size(), 2u) << r->err;
    // Nothing left behind: no temporary database, no lock.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_TRUE(entry.path().filename().string().find("tavlo-") == std::string::npos)
            << entry.path();
}

// ---------------------------------------------------------------------------
// A name flipped, while runs read, between a regular file and what never
// ends: a link to /dev/zero, or a FIFO with no writer.

struct FlipCase {
    const char* what;
    bool fifo;
    const char* threads;
};

void PrintTo(const FlipCase& c, std::ostream* os) {
    *os << c.what;
}

class Flip : public ::testing::TestWithParam<FlipCase> {};

// Guards against a worker reading /dev/zero without end (220 GB once).
TEST_P(Flip, EveryRunEnds) {
    const FlipCase& c = GetParam();
    ScratchDir scratch;
    MakeDirs(scratch / "d");
    for (int i = 0; i < 20; ++i)
        WriteFile(scratch / ("d/f" + std::to_string(i)), RandomBytes(1000, i));
    WriteFile(scratch / "target", "a regular file");
    const std::string name = scratch / "d/flip";
    WriteFile(name, "a regular file");
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (int n = 0; !stop; ++n) {
            const std::string next = scratch / "next";
            std::filesystem::remove(next);
            if (c.fifo && n % 2 == 0)
                mkfifo(next.c_str(), 0600);
            else if (c.fifo)
                WriteFile(next, "a regular file");
            else if (symlink(n % 2 == 0 ? "/dev/zero" : "../target", next.c_str()) != 0)
                continue;
            std::rename(next.c_str(), name.c_str());
        }
    });
    RunOptions options;
    options.stdinFromDevNull = true;
    options.workingDirectory = scratch.path();
    options.env["TAVLO_THREADS"] = c.threads;
    options.timeoutSeconds = 30;
    int ended = 0;
    for (int run = 0; run < 10; ++run) {
        RunResult created = RunTavlo({"/Q", "/O", "CREATE", "db.crc", "d\\*"}, options);
        EXPECT_NE(created.signal, SIGKILL) << "CREATE read on and on";
        EXPECT_TRUE(created.status == 0 || created.status == (346 & 255)) << created.err;
        RunResult compared = RunTavlo({"/Q", "COMPARE", "db.crc"}, options);
        EXPECT_NE(compared.signal, SIGKILL) << "COMPARE read on and on";
        EXPECT_GE(compared.status, 0) << compared.err;
        RunResult listed = RunTavlo({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"}, options);
        EXPECT_NE(listed.signal, SIGKILL) << "the listed files read on and on";
        ended += created.signal == 0 && compared.signal == 0 && listed.signal == 0;
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(ended, 10);
}

INSTANTIATE_TEST_SUITE_P(Flips, Flip,
                         ::testing::Values(FlipCase{"dev_zero_1_thread", false, "1"},
                                           FlipCase{"dev_zero_64_threads", false, "64"},
                                           FlipCase{"fifo_1_thread", true, "1"},
                                           FlipCase{"fifo_64_threads", true, "64"}));

// ---------------------------------------------------------------------------
// A file rewritten in place, again and again, while runs read it.

// d/moving.bin in two versions that differ in their first page, which the
// writer puts in place with one write of a page, again and again: between
// two writes the file holds one version or the other, never a mix. old.crc
// records the first.
class Rewritten : public ::testing::TestWithParam<size_t> {
  protected:
    static constexpr size_t PAGE = 4096;
    void SetUp() override {
        MakeDirs(scratch / "d");
        const std::string rest = RandomBytes(GetParam() - PAGE, 3);
        one = RandomBytes(PAGE, 1) + rest;
        two = RandomBytes(PAGE, 2) + rest;
        crcOne = Hex8(Crc32(one));
        crcTwo = Hex8(Crc32(two));
        WriteFile(path, one);
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        ASSERT_EQ(RunTavlo({"/Q", "CREATE", "old.crc", "d\\*"}, options).status, 0);
    }
    void StartWriter() {
        writer = std::thread([this] {
            const int fd = open(path.c_str(), O_WRONLY);
            for (int n = 0; !stop; ++n) {
                const std::string& next = n % 2 == 0 ? two : one;
                (void)pwrite(fd, next.data(), PAGE, 0);
            }
            close(fd);
        });
    }
    void StopWriter() {
        stop = true;
        writer.join();
    }
    ScratchDir scratch;
    const std::string path = scratch / "d/moving.bin";
    std::string one, two, crcOne, crcTwo;
    RunOptions options;
    std::atomic<bool> stop{false};
    std::thread writer;
};

// Guards against a CRC of neither version of a file that changed while it
// was read (a mix of both), recorded or compared without a word.
TEST_P(Rewritten, NeverACrcOfNeitherVersionWithoutTheWarning) {
    StartWriter();
    const std::string warning = "\" changed while being read; its CRC is not known";
    int unknown = 0, known = 0;
    for (int run = 0; run < 10; ++run) {
        RunResult created = RunTavlo({"/Q", "/O", "CREATE", "db.crc", "d\\*"}, options);
        const std::string db = ReadFile(scratch / "db.crc");
        if (Contains(db, "?Read Error!\tMOVING.BIN\t")) {
            ++unknown;
            EXPECT_EQ(created.status, 346 & 255);
            EXPECT_TRUE(Contains(db, ";*** WARNING: \"")) << db;
            EXPECT_TRUE(Contains(db, warning)) << db;
            EXPECT_TRUE(Contains(created.err, "WARNING: \"")) << created.err;
            EXPECT_TRUE(Contains(created.err, warning)) << created.err;
        } else {
            ++known;
            EXPECT_EQ(created.status, 0) << created.err;
            EXPECT_TRUE(Contains(db, crcOne + "\tMOVING.BIN\t") ||
                        Contains(db, crcTwo + "\tMOVING.BIN\t"))
                << "a CRC of neither version: " << db;
        }
        RunResult compared = RunTavlo({"/Q", "COMPARE", "old.crc"}, options);
        if (compared.status == 0)
            continue;
        EXPECT_EQ(compared.status, 1) << compared.err;
        const bool maybe = Contains(compared.err, "DIFFERENT ? : ") &&
                           Contains(compared.err, "MOVING.BIN (changed while being read)");
        const bool second = Contains(compared.err, "* CURRENT : 0x" + crcTwo);
        EXPECT_TRUE(maybe || second) << "a CRC of neither version: " << compared.err;
    }
    StopWriter();
    EXPECT_EQ(known + unknown, 10);
}

// Guards against UPDATE taking a file that kept changing while it was read
// for one it cannot open or read ("Read ERROR ... because Success", CAN'T
// ACCESS): it says what CREATE says, and accepts it as DIFFERENT ?.
TEST_P(Rewritten, UpdateSaysItChangedWhileBeingReadAsCreateDoes) {
    const std::string old = ReadFile(scratch / "old.crc");
    StartWriter();
    const std::string warning =
        "WARNING: \"D\\MOVING.BIN\" changed while being read; its CRC is not known";
    int unknown = 0;
    for (int run = 0; run < 10; ++run) {
        WriteFile(scratch / "db.crc", old);
        const RunResult updated = RunTavlo({"/Q", "UPDATE", "db.crc", "d/moving.bin"}, options);
        const std::string db = ReadFile(scratch / "db.crc");
        EXPECT_FALSE(Contains(db, "Read ERROR")) << db;
        EXPECT_FALSE(Contains(updated.out, "CAN'T ACCESS")) << updated.out;
        if (Contains(db, "?Read Error!\tMOVING.BIN\t")) {
            ++unknown;
            EXPECT_TRUE(Contains(db, ";*** " + warning + "\r\n")) << db;
            EXPECT_TRUE(Contains(updated.err, warning + "\n")) << updated.err;
            EXPECT_TRUE(Contains(updated.out, "DIFFERENT ? : D\\MOVING.BIN\n")) << updated.out;
        } else {
            EXPECT_TRUE(db == old || Contains(db, crcTwo + "\tMOVING.BIN\t") ||
                        Contains(db, crcOne + "\tMOVING.BIN\t"))
                << "a CRC of neither version: " << db;
        }
    }
    StopWriter();
    RecordProperty("unknown", unknown);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Rewritten, ::testing::Values(size_t{300} << 10, size_t{20} << 20),
                         [](const ::testing::TestParamInfo<size_t>& each) {
                             return each.param < (size_t{8} << 20) ? std::string("small")
                                                                   : std::string("split");
                         });

} // namespace
