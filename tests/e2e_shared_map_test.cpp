// Files that change under a shared writable mapping: another process stores
// into pages already dirty, which moves neither the modification nor the
// change time, so only a second read can tell a mix of two contents from
// one of them. CREATE records such a file's CRC only when two reads agree.
//
// A writer that stalls half-way (the system writing its pages out, or the
// writer not scheduled) leaves the file a mix that holds still: that is the
// file's content then, which two reads rightly agree on. The writer beats
// after every mebibyte it stores, and a mix is forgiven only in a run during
// which the beats stopped for a while.
//
// The runs take the worker count the test is run with (TAVLO_THREADS: one
// and eight as the tests are registered).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/names.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The database line of the file recorded as name (empty when there is none).
std::string EntryLine(const std::string& db, const std::string& name) {
    for (const std::string& line : SplitLines(db, "\r\n"))
        if (Contains(line, "\t" + name + "\t"))
            return line;
    return {};
}

// content repeated to size bytes: two contents of a large file that differ
// in every block, made quickly.
std::string Repeated(const std::string& content, size_t size) {
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes += content;
    bytes.resize(size);
    return bytes;
}

constexpr size_t MIB = size_t{1} << 20;

// Stores content over map a mebibyte at a time, a beat after each.
void StoreBeating(char* map, const std::string& content, std::atomic<uint64_t>& beats) {
    for (size_t at = 0; at < content.size(); at += MIB) {
        std::memcpy(map + at, content.data() + at, std::min(MIB, content.size() - at));
        beats.fetch_add(1, std::memory_order_relaxed);
    }
}

// A process that maps path shared and writable and stores one content and
// then the other over the whole of it, without end, until it is killed.
class FlippingWriter {
  public:
    FlippingWriter(const std::string& path, const std::string& one, const std::string& two) {
        void* shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        beats_ = new (shared) std::atomic<uint64_t>(0);
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never left storing after the test
            const int fd = open(path.c_str(), O_RDWR);
            void* map = mmap(nullptr, one.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED)
                _exit(1);
            std::memcpy(map, two.data(), two.size()); // every page dirty before the go
            (void)write(ready[1], "y", 1);
            for (;;) {
                StoreBeating(static_cast<char*>(map), one, *beats_);
                StoreBeating(static_cast<char*>(map), two, *beats_);
            }
        }
        close(ready[1]);
        char answer = 0;
        started_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~FlippingWriter() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (beats_)
            munmap(beats_, sizeof(std::atomic<uint64_t>));
    }
    FlippingWriter(const FlippingWriter&) = delete;
    FlippingWriter& operator=(const FlippingWriter&) = delete;
    bool Started() const { return pid_ > 0 && started_; }

    // The longest time without a beat while run ran.
    template <typename Run> std::chrono::microseconds LongestStallDuring(const Run& run) const {
        std::atomic<bool> done{false};
        std::chrono::microseconds longest{0};
        std::thread watch([&] {
            uint64_t seen = beats_->load(std::memory_order_relaxed);
            auto since = std::chrono::steady_clock::now();
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                const auto now = std::chrono::steady_clock::now();
                const uint64_t beat = beats_->load(std::memory_order_relaxed);
                if (beat != seen) {
                    seen = beat;
                    since = now;
                }
                longest = std::max(
                    longest, std::chrono::duration_cast<std::chrono::microseconds>(now - since));
            }
        });
        run();
        done = true;
        watch.join();
        return longest;
    }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
    std::atomic<uint64_t>* beats_ = nullptr;
};

const std::string WARNING = "\" changed while being read; its CRC is not known";

// The file's entry of a CREATE that read it: marked as changed while being
// read, with the warning, or the CRC of one content whole; a mix only when
// the writer stalled. Returns whether it was marked.
bool ExpectMarkedOrWhole(const RunResult& created, const std::string& db,
                         const std::vector<std::string>& crcs, const std::string& name,
                         bool writerStalled) {
    const std::string entry = EntryLine(db, name);
    if (entry.rfind("?Read Error!\t", 0) == 0) {
        EXPECT_EQ(created.status, 346 & 255);
        EXPECT_TRUE(Contains(db, ";*** WARNING: \"") && Contains(db, WARNING)) << db;
        EXPECT_TRUE(Contains(created.err, WARNING)) << created.err;
        return true;
    }
    EXPECT_EQ(created.status, 0) << created.err;
    bool whole = false;
    for (const std::string& crc : crcs)
        whole = whole || entry.rfind(crc + "\t", 0) == 0;
    EXPECT_TRUE(whole || writerStalled) << "a CRC of neither content: " << entry;
    return false;
}

struct CreateCase {
    const char* what;
    std::vector<std::string> flags;
};

void PrintTo(const CreateCase& each, std::ostream* out) {
    *out << each.what;
}

const CreateCase CREATES[] = {{"crc", {}}, {"sha256", {"/S"}}};

class SharedMap : public ::testing::TestWithParam<CreateCase> {
  protected:
    SharedMap() {
        MakeDirs(scratch / "d");
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
    }
    RunResult Create() {
        std::vector<std::string> args = {"/Q", "/O"};
        args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
        args.insert(args.end(), {"CREATE", "db.crc", "d\\*"});
        return RunTavlo(args, options);
    }
    // A name as the database records it: as on disk with /S, else upper-cased.
    std::string AsRecorded(std::string name) const {
        const std::vector<std::string>& flags = GetParam().flags;
        const bool exact = std::find(flags.begin(), flags.end(), "/S") != flags.end();
        return exact ? name : UpperCasedAscii(std::move(name));
    }
    ScratchDir scratch;
    RunOptions options;
};

// Guards against a torn CRC (and SHA-256) recorded without a word for a file
// whose stores move no time: its modification time is set long past once
// the writer runs, so only the look at the other processes' maps tells it.
TEST_P(SharedMap, AFileFlippedThroughAMappingIsMarkedOrWhole) {
    constexpr size_t SIZE = 64 * MIB;
    const std::string one = Repeated(RandomBytes(MIB, 11), SIZE);
    const std::string two = Repeated(RandomBytes(MIB, 12), SIZE);
    const std::vector<std::string> crcs = {Hex8(Crc32(one)), Hex8(Crc32(two))};
    const std::string path = scratch / "d/flipped.bin";
    WriteFile(path, one);
    FlippingWriter writer(path, one, two);
    ASSERT_TRUE(writer.Started());
    SetMtime(path, 2020, 1, 2, 3, 4, 5);
    // A mebibyte takes the writer some tens of microseconds.
    constexpr std::chrono::microseconds STALL{500};
    int marked = 0, stalled = 0;
    for (int run = 0; run < 4; ++run) {
        RunResult created;
        const bool stall = writer.LongestStallDuring([&] { created = Create(); }) >= STALL;
        stalled += stall;
        marked += ExpectMarkedOrWhole(created, ReadFile(scratch / "db.crc"), crcs,
                                      AsRecorded("flipped.bin"), stall);
    }
    // Not asserted (a fast read may see one content whole), but told.
    RecordProperty("marked", marked);
    RecordProperty("writer_stalled", stalled);
}

// A file written a moment ago and stable since is read twice; the reads
// agree, and its CRC is recorded.
TEST_P(SharedMap, ARecentlyWrittenStableFileIsRecorded) {
    const std::string small = RandomBytes(size_t{300} << 10, 21);
    const std::string large = Repeated(RandomBytes(MIB, 22), 20 * MIB);
    WriteFile(scratch / "d/small.bin", small);
    WriteFile(scratch / "d/large.bin", large);
    const RunResult created = Create();
    EXPECT_EQ(created.status, 0) << created.err;
    const std::string db = ReadFile(scratch / "db.crc");
    EXPECT_EQ(EntryLine(db, AsRecorded("small.bin")).rfind(Hex8(Crc32(small)) + "\t", 0), 0u) << db;
    EXPECT_EQ(EntryLine(db, AsRecorded("large.bin")).rfind(Hex8(Crc32(large)) + "\t", 0), 0u) << db;
    EXPECT_FALSE(Contains(created.err, WARNING)) << created.err;
}

INSTANTIATE_TEST_SUITE_P(Creates, SharedMap, ::testing::ValuesIn(CREATES),
                         [](const ::testing::TestParamInfo<CreateCase>& each) {
                             return std::string(each.param.what);
                         });

} // namespace
