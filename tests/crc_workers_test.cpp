// CRCs read by worker threads, small files whole and large ones in ranges
// joined again, against the CRC of the same file read on this thread.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>

#include "crc/crc.h"
#include "crc/crc_workers.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

TEST(CrcWorkers, GiveWhatOneThreadReadsForEverySize) {
    ScratchDir scratch;
    const std::vector<uint64_t> sizes = {0,
                                         1,
                                         (1u << 20) + 7,
                                         SPLIT_THRESHOLD,
                                         SPLIT_THRESHOLD + 1,
                                         2 * RANGE_SIZE,
                                         3 * RANGE_SIZE + 12345};
    for (unsigned threads : {1u, 3u, 8u}) {
        CrcWorkers* workers = StartCrcWorkers(threads);
        std::deque<CrcJob> jobs;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string path = scratch / ("f" + std::to_string(i));
            WriteFile(path, RandomBytes(sizes[i], static_cast<unsigned>(i)));
            CrcJob& job = jobs.emplace_back();
            job.NativePath = path;
            SubmitCrcJob(*workers, job);
        }
        for (size_t i = 0; i < sizes.size(); ++i) {
            WaitForCrcJob(*workers, jobs[i]);
            uint32_t crc = 0;
            uint64_t bytes = 0;
            ASSERT_EQ(CrcOfFile(jobs[i].NativePath, crc, &bytes), 0);
            EXPECT_EQ(jobs[i].Result.Rc, 0) << sizes[i];
            EXPECT_EQ(jobs[i].Result.Crc, crc) << sizes[i] << " bytes, " << threads << " threads";
            EXPECT_EQ(jobs[i].Result.Bytes, sizes[i]);
        }
        StopCrcWorkers(workers);
    }
}

TEST(CrcWorkers, OpenFailuresAreTheOnesOfOneThread) {
    ScratchDir scratch;
    MakeDirs(scratch / "folder");
    CrcWorkers* workers = StartCrcWorkers(4);
    CrcJob missing, folder;
    missing.NativePath = scratch / "missing";
    folder.NativePath = scratch / "folder";
    SubmitCrcJob(*workers, missing);
    SubmitCrcJob(*workers, folder);
    WaitForCrcJob(*workers, missing);
    WaitForCrcJob(*workers, folder);
    EXPECT_EQ(missing.Result.Rc, -1);
    EXPECT_EQ(missing.Result.Crc, CRC_OF_FAILED_OPEN);
    uint32_t crc = 0;
    EXPECT_EQ(folder.Result.Rc, CrcOfFile(folder.NativePath, crc));
    EXPECT_EQ(folder.Result.Rc, NOT_REGULAR);
    StopCrcWorkers(workers);
}

// The waiter frees a job the moment it sees it done: no worker may touch it
// after that (the address sanitizer tells).
TEST(CrcWorkers, AJobIsFreedTheMomentItIsDone) {
    ScratchDir scratch;
    const std::string path = scratch / "small";
    WriteFile(path, "abc");
    CrcWorkers* workers = StartCrcWorkers(8);
    for (int round = 0; round < 20000; ++round) {
        auto job = std::make_unique<CrcJob>();
        job->NativePath = path;
        SubmitCrcJob(*workers, *job);
        WaitForCrcJob(*workers, *job);
        EXPECT_EQ(job->Result.Crc, 0x352441C2u);
        job.reset();
    }
    StopCrcWorkers(workers);
}

} // namespace
