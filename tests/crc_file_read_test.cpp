// Files read as jobs of the pipeline, small files whole and large ones in
// ranges joined again, against the CRC of the same file read on this thread.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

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

} // namespace
