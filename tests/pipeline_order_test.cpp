// The ordered pipeline: what goes in comes back out in the same order,
// whatever order the workers finish in; with no workers each job runs at
// its submit on the calling thread; a job handed back may be freed at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"

namespace {

struct Item {
    int Number = 0;
    bool Ran = false;
    std::thread::id RanOn;
    std::vector<int> PartsRun; // by part number, 1 when run
    bool FinishedAfterParts = false;
    PipelineJob Job;
};

struct PipelineCase {
    const char* what;
    unsigned threads;
};

class PipelineOrder : public testing::TestWithParam<PipelineCase> {
  protected:
    PipelineOfRun line = StartPipelineOfRun(GetParam().threads);
};

// A job that takes a random while, so the workers finish out of order.
std::unique_ptr<Item> SleepyJob(int number, std::mt19937& random) {
    auto item = std::make_unique<Item>();
    item->Number = number;
    const int micros = static_cast<int>(random() % 300);
    Item& kept = *item;
    kept.Job.Run = [&kept, micros](Pipeline&, PipelineJob&) {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        kept.Ran = true;
        kept.RanOn = std::this_thread::get_id();
    };
    return item;
}

TEST_P(PipelineOrder, HandsBackInSubmissionOrderUnderRandomCompletionTimes) {
    std::mt19937 random(7);
    OrderedItems<Item> items{*line, {}};
    std::vector<int> handedBack;
    for (int number = 0; number < 600; ++number) {
        if (number % 7 == 3) {
            // An event between the jobs keeps its place.
            auto event = std::make_unique<Item>();
            event->Number = number;
            items.Submit(std::move(event));
        } else {
            items.Submit(SleepyJob(number, random));
        }
        while (items.OldestDone() || items.Size() > 64) {
            const std::unique_ptr<Item> item = items.TakeOldest();
            EXPECT_TRUE(item->Ran || item->Number % 7 == 3) << item->Number;
            handedBack.push_back(item->Number);
        }
    }
    while (!items.Empty())
        handedBack.push_back(items.TakeOldest()->Number);
    ASSERT_EQ(handedBack.size(), 600u);
    for (int number = 0; number < 600; ++number)
        EXPECT_EQ(handedBack[static_cast<size_t>(number)], number);
}

// Each job is freed the moment it is handed back: no worker may touch it
// after that (the address sanitizer tells).
TEST_P(PipelineOrder, AJobIsFreedTheMomentItIsDone) {
    OrderedItems<Item> items{*line, {}};
    for (int round = 0; round < 20000; ++round) {
        auto item = std::make_unique<Item>();
        Item& kept = *item;
        kept.Job.Run = [&kept](Pipeline&, PipelineJob&) { kept.Ran = true; };
        items.Submit(std::move(item));
        std::unique_ptr<Item> back = items.TakeOldest();
        EXPECT_TRUE(back->Ran);
        back.reset();
    }
}

// A split job's parts all run, its finish after the last of them, and it is
// handed back in its place.
TEST_P(PipelineOrder, ASplitJobIsDoneAfterItsLastPart) {
    OrderedItems<Item> items{*line, {}};
    for (int number = 0; number < 40; ++number) {
        auto item = std::make_unique<Item>();
        item->Number = number;
        const size_t parts = static_cast<size_t>(number % 5 + 1);
        item->PartsRun.assign(parts, 0);
        Item& kept = *item;
        kept.Job.Run = [&kept, parts](Pipeline& pipeline, PipelineJob& job) {
            SplitJob(
                pipeline, job, parts,
                [&kept](size_t part) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (part % 3)));
                    kept.PartsRun[part] = 1;
                },
                [&kept] {
                    bool all = true;
                    for (int ran : kept.PartsRun)
                        all = all && ran == 1;
                    kept.FinishedAfterParts = all;
                });
        };
        items.Submit(std::move(item));
    }
    for (int number = 0; number < 40; ++number) {
        const std::unique_ptr<Item> item = items.TakeOldest();
        EXPECT_EQ(item->Number, number);
        EXPECT_TRUE(item->FinishedAfterParts) << number;
    }
}

// A job split in rounds: each round's finish splits it for the next.
struct Rounds {
    std::vector<std::vector<int>> PartsRun; // by round, by part
    std::vector<int> Order;                 // the rounds as their finishes ran
    bool Whole = true;                      // every part ran before its round's finish
    PipelineJob Job;
};

void SplitRound(Rounds& kept, Pipeline& pipeline, PipelineJob& job, size_t round) {
    SplitJob(
        pipeline, job, kept.PartsRun[round].size(),
        [&kept, round](size_t part) {
            std::this_thread::sleep_for(std::chrono::microseconds(40 * (part % 2)));
            kept.PartsRun[round][part] = 1;
        },
        [&kept, &pipeline, &job, round] {
            for (int ran : kept.PartsRun[round])
                kept.Whole = kept.Whole && ran == 1;
            kept.Order.push_back(static_cast<int>(round));
            if (round + 1 < kept.PartsRun.size())
                SplitRound(kept, pipeline, job, round + 1);
        });
}

// The finish of a split may split the job again (a job of many files that
// meets a second large one): every round's parts run, each round after the
// one before, and the job is done only once a finish leaves it whole.
TEST_P(PipelineOrder, AFinishMaySplitTheJobAgain) {
    OrderedItems<Rounds> items{*line, {}};
    for (int number = 0; number < 30; ++number) {
        auto item = std::make_unique<Rounds>();
        const size_t rounds = static_cast<size_t>(number % 4 + 1);
        for (size_t round = 0; round < rounds; ++round)
            item->PartsRun.emplace_back(round % 3 + 1, 0);
        Rounds& kept = *item;
        kept.Job.Run = [&kept](Pipeline& pipeline, PipelineJob& job) {
            SplitRound(kept, pipeline, job, 0);
        };
        items.Submit(std::move(item));
    }
    for (int number = 0; number < 30; ++number) {
        const std::unique_ptr<Rounds> item = items.TakeOldest();
        EXPECT_TRUE(item->Whole) << number;
        std::vector<int> expected(item->PartsRun.size());
        for (size_t round = 0; round < expected.size(); ++round)
            expected[round] = static_cast<int>(round);
        EXPECT_EQ(item->Order, expected) << number;
    }
}

// With no workers the same pipeline runs each job at its submit, here.
TEST_P(PipelineOrder, WithoutWorkersEachJobRunsAtItsSubmit) {
    if (HasWorkers(*line))
        GTEST_SKIP() << "has workers";
    std::mt19937 random(3);
    OrderedItems<Item> items{*line, {}};
    for (int number = 0; number < 20; ++number) {
        items.Submit(SleepyJob(number, random));
        EXPECT_TRUE(items.OldestDone());
        EXPECT_TRUE(items.Waiting.back()->Ran);
        EXPECT_EQ(items.Waiting.back()->RanOn, std::this_thread::get_id());
    }
}

// A job submitted first (a folder read ahead that the submitter waits for
// next) starts before the jobs waiting for a worker; with none, at once.
TEST_P(PipelineOrder, AJobSubmittedFirstGoesBeforeThoseWaiting) {
    std::mutex lock;
    std::vector<int> started;
    auto recorded = [&](int number) {
        auto item = std::make_unique<Item>();
        item->Job.Run = [&, number](Pipeline&, PipelineJob&) {
            std::lock_guard<std::mutex> hold(lock);
            started.push_back(number);
        };
        return item;
    };
    // Every worker busy until released; then one alone takes what waits, in
    // the order it waits in.
    const unsigned workers = HasWorkers(*line) ? GetParam().threads : 0;
    std::vector<std::atomic<bool>> released(workers);
    std::atomic<unsigned> busy{0};
    OrderedItems<Item> blockers{*line, {}};
    for (unsigned each = 0; each < workers; ++each) {
        auto item = std::make_unique<Item>();
        item->Job.Run = [&](Pipeline&, PipelineJob&) {
            const unsigned mine = busy++;
            while (!released[mine].load())
                std::this_thread::yield();
        };
        blockers.Submit(std::move(item));
    }
    const auto releaseAll = [&] {
        for (std::atomic<bool>& flag : released)
            flag = true;
        while (!blockers.Empty())
            blockers.TakeOldest();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (busy.load() < workers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (busy.load() < workers) {
        releaseAll();
        GTEST_SKIP() << "fewer workers started than asked for";
    }
    OrderedItems<Item> waiting{*line, {}};
    for (int number = 0; number < 10; ++number)
        waiting.Submit(recorded(number));
    std::unique_ptr<Item> first = recorded(-1);
    SubmitJobFirst(*line, first->Job);
    if (workers == 0) {
        EXPECT_TRUE(JobDone(first->Job));
    } else {
        released[0] = true;
    }
    WaitForJob(*line, first->Job);
    while (!waiting.Empty())
        waiting.TakeOldest();
    releaseAll();
    ASSERT_EQ(started.size(), 11u);
    EXPECT_EQ(workers > 0 ? started.front() : started.back(), -1);
}

INSTANTIATE_TEST_SUITE_P(Threads, PipelineOrder,
                         testing::Values(PipelineCase{"Inline", 1}, PipelineCase{"Three", 3},
                                         PipelineCase{"Eight", 8}),
                         [](const testing::TestParamInfo<PipelineCase>& each) {
                             return std::string(each.param.what);
                         });

} // namespace
