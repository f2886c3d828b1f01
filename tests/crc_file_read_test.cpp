// Files read as jobs of the pipeline, small files whole and large ones in
// ranges joined again, against the CRC of the same file read on this thread.
#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crc/crc.h"
#include "crc/file_read.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

struct Reading {
    FileRead Read;
    PipelineJob Job;
};

std::unique_ptr<Reading> ReadingOf(const std::string& path) {
    auto reading = std::make_unique<Reading>();
    reading->Read.NativePath = path;
    Reading& kept = *reading;
    kept.Job.Run = [&kept](Pipeline& line, PipelineJob& job) { ReadFileJob(line, job, kept.Read); };
    return reading;
}

TEST(FileRead, GivesWhatOneThreadReadsForEverySize) {
    ScratchDir scratch;
    const std::vector<uint64_t> sizes = {0,
                                         1,
                                         (1u << 20) + 7,
                                         SPLIT_THRESHOLD,
                                         SPLIT_THRESHOLD + 1,
                                         2 * RANGE_SIZE,
                                         3 * RANGE_SIZE + 12345};
    for (size_t i = 0; i < sizes.size(); ++i)
        WriteFile(scratch / ("f" + std::to_string(i)),
                  RandomBytes(sizes[i], static_cast<unsigned>(i)));
    for (unsigned threads : {1u, 3u, 8u}) {
        PipelineOfRun line = StartPipelineOfRun(threads);
        OrderedItems<Reading> readings{*line, {}};
        for (size_t i = 0; i < sizes.size(); ++i)
            readings.Submit(ReadingOf(scratch / ("f" + std::to_string(i))));
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::unique_ptr<Reading> reading = readings.TakeOldest();
            const FileCrc alone = CrcOfFile(reading->Read.NativePath);
            ASSERT_EQ(alone.Outcome, ReadOutcome::Read);
            EXPECT_EQ(reading->Read.Result.Outcome, ReadOutcome::Read) << sizes[i];
            EXPECT_EQ(reading->Read.Result.Crc, alone.Crc)
                << sizes[i] << " bytes, " << threads << " threads";
            EXPECT_EQ(reading->Read.Result.Bytes, sizes[i]);
        }
    }
}

TEST(FileRead, OpenFailuresAreTheOnesOfOneThread) {
    ScratchDir scratch;
    MakeDirs(scratch / "folder");
    PipelineOfRun line = StartPipelineOfRun(4);
    OrderedItems<Reading> readings{*line, {}};
    readings.Submit(ReadingOf(scratch / "missing"));
    readings.Submit(ReadingOf(scratch / "folder"));
    const std::unique_ptr<Reading> missing = readings.TakeOldest();
    const std::unique_ptr<Reading> folder = readings.TakeOldest();
    EXPECT_EQ(missing->Read.Result.Outcome, ReadOutcome::Missing);
    EXPECT_EQ(missing->Read.Result.Crc, CRC_OF_FAILED_OPEN);
    EXPECT_EQ(folder->Read.Result.Outcome, CrcOfFile(scratch / "folder").Outcome);
    EXPECT_EQ(folder->Read.Result.Outcome, ReadOutcome::NotRegular);
}

// How a file of the table below is named to its read.
enum class Named : uint8_t { EntryToFill, Path };

struct ReadCase {
    const char* what;
    std::string name; // in the scratch folder, or a path from the root
    Named named;
};

// The read of a case; an entry to fill goes to entries.
FileRead ReadOf(const ReadCase& c, int folderFd, const std::string& folder,
                std::deque<FileFindBuf3>& entries) {
    FileRead read;
    read.Digests = DigestSet{}.With(DigestKind::Sha256);
    read.QueryStatus = true;
    read.NativePath = c.name[0] == '/' ? c.name : folder + "/" + c.name;
    if (c.named == Named::EntryToFill) {
        read.DirectoryFd = folderFd;
        read.Entry = &entries.emplace_back();
        read.Entry->achName = c.name;
        read.Entry->StatusPending = true;
    }
    return read;
}

void ExpectSameRead(const FileRead& read, const FileRead& alone) {
    EXPECT_EQ(read.Result.Outcome, alone.Result.Outcome);
    EXPECT_EQ(read.Result.Errno, alone.Result.Errno);
    EXPECT_EQ(read.Result.Crc, alone.Result.Crc);
    EXPECT_EQ(read.Result.Bytes, alone.Result.Bytes);
    EXPECT_EQ(read.Result.Digests.Known, alone.Result.Digests.Known);
    EXPECT_EQ(read.Result.Digests.Of(DigestKind::Sha256),
              alone.Result.Digests.Of(DigestKind::Sha256));
    EXPECT_EQ(read.QueryRc, alone.QueryRc);
    ASSERT_EQ(read.Entry != nullptr, alone.Entry != nullptr);
    if (!read.Entry)
        return;
    EXPECT_EQ(read.Entry->StatusPending, alone.Entry->StatusPending);
    EXPECT_EQ(read.Entry->Stamp, alone.Entry->Stamp);
    EXPECT_EQ(read.Entry->Mode, alone.Entry->Mode);
    EXPECT_EQ(read.Entry->Uid, alone.Entry->Uid);
    EXPECT_EQ(read.Entry->Device, alone.Entry->Device);
    EXPECT_EQ(read.Entry->Inode, alone.Entry->Inode);
}

// The files of one job, read as a walk's job reads them (a ring's batches
// where the system has rings), give what the ordinary read of each gives
// on its own: outcome, errno, bytes, digests and the entry's status, for
// files read whole, ones that changed or can't be read, and ones the ring
// leaves to the ordinary read. Each file's Before and After come once, in
// that order, with a split read among them.
// Reads the files of job as one job of a pipeline of threads workers.
void ReadJobOnPipeline(const FilesOfJob& job, unsigned threads) {
    PipelineOfRun line = StartPipelineOfRun(threads);
    PipelineJob pipelineJob;
    pipelineJob.Run = [&job](Pipeline& runLine, PipelineJob& self) {
        ReadFilesOfJob(runLine, self, job);
    };
    SubmitJob(*line, pipelineJob);
    WaitForJob(*line, pipelineJob);
}

TEST(FileRead, AJobsFilesGiveWhatEachGivesAlone) {
    ScratchDir scratch;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"old", RandomBytes(3000, 1)},
        {"fresh", RandomBytes(5000, 2)},
        {"empty", ""},
        {"room", RandomBytes(64 << 10, 3)},
        {"large", RandomBytes(300 << 10, 4)},
        {"split", RandomBytes(SPLIT_THRESHOLD + 5, 5)},
        {"target", "a link's target"},
    };
    for (const auto& [name, bytes] : files)
        WriteFile(scratch / name, bytes);
    for (const char* old : {"old", "empty", "room", "large", "split"})
        SetMtime(scratch / old, 2020, 5, 6, 7, 8, 9);
    ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("target", (scratch / "link").c_str()), 0);
    MakeDirs(scratch / "folder");
    std::vector<ReadCase> cases;
    for (const Named named : {Named::EntryToFill, Named::Path})
        for (const char* name :
             {"old", "fresh", "empty", "room", "large", "split", "gone", "fifo", "link", "folder"})
            cases.push_back({name, name, named});
    cases.push_back({"an I/O error", "/proc/self/mem", Named::Path});
    for (int more = 0; more < 30; ++more) // past one batch of the ring
        cases.push_back({"one of many", "old", Named::EntryToFill});
    usleep(30 * 1000); // every change well before the reads
    const int folderFd = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    for (unsigned threads : {1u, 4u}) {
        std::deque<FileFindBuf3> entries;
        std::vector<FileRead> reads;
        std::vector<int> before(cases.size(), 0);
        std::vector<int> after(cases.size(), 0);
        for (const ReadCase& c : cases)
            reads.push_back(ReadOf(c, folderFd, scratch.path(), entries));
        FilesOfJob job{cases.size(), [&reads](size_t each) { return &reads[each]; },
                       [&](size_t each) {
                           EXPECT_EQ(after[each], 0);
                           ++before[each];
                       },
                       [&](size_t each) {
                           EXPECT_EQ(before[each], 1);
                           ++after[each];
                       }};
        ReadJobOnPipeline(job, threads);
        for (size_t each = 0; each < cases.size(); ++each) {
            SCOPED_TRACE(std::string(cases[each].what) +
                         (cases[each].named == Named::Path ? " by path" : " as an entry") + ", " +
                         std::to_string(threads) + " threads");
            EXPECT_EQ(before[each], 1);
            EXPECT_EQ(after[each], 1);
            FileRead alone = ReadOf(cases[each], folderFd, scratch.path(), entries);
            ReadFileNow(alone);
            ExpectSameRead(reads[each], alone);
        }
    }
    close(folderFd);
}

// A path read without following (a block that records links) never reads
// through a link at its end, through the ring or the ordinary reads, and
// takes the link's own status; a regular file there reads as any other.
TEST(FileRead, AnUnfollowedPathNeverReadsThroughALink) {
    ScratchDir scratch;
    const std::string secret = RandomBytes(3000, 7);
    WriteFile(scratch / "secret", secret);
    ASSERT_EQ(symlink("secret", (scratch / "link").c_str()), 0);
    usleep(30 * 1000); // every change well before the reads
    const std::vector<std::string> names = {"link", "secret", "link", "secret"};
    for (unsigned threads : {1u, 4u}) {
        std::vector<FileRead> reads(names.size());
        for (size_t each = 0; each < names.size(); ++each) {
            reads[each].NativePath = scratch / names[each];
            reads[each].KnownSize = static_cast<int64_t>(secret.size());
            reads[each].Unfollowed = true;
            reads[each].QueryStatus = true;
        }
        FilesOfJob job{names.size(), [&reads](size_t each) { return &reads[each]; }, {}, {}};
        ReadJobOnPipeline(job, threads);
        for (size_t each = 0; each < names.size(); ++each) {
            SCOPED_TRACE(names[each] + ", " + std::to_string(threads) + " threads");
            const FileRead& read = reads[each];
            const bool link = names[each] == "link";
            EXPECT_EQ(read.Result.Outcome == ReadOutcome::Read, !link);
            EXPECT_EQ(read.Result.Bytes, link ? 0u : secret.size());
            EXPECT_EQ(read.Status.IsLink, link);
            if (!link) {
                EXPECT_EQ(read.Result.Crc, Crc32(secret));
            }
        }
    }
}

} // namespace
