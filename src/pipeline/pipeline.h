// The one ordered pipeline of a run: jobs and events go in on the calling
// thread and come back out on it in the order they went in. A job is run on
// a worker thread meanwhile; an event is no work at all and only keeps its
// place. With no workers (TAVLO_THREADS=1) the same pipeline runs each job
// at its submit, on the calling thread: one path for both. A job may split
// itself into parts that the workers run side by side (the ranges of a large
// file). The pipeline knows nothing of what a job does. May include platform.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

struct Pipeline;

// One job or event. It must stay where it is from its submit until it is
// handed back; the caller may free it the moment it is handed back.
struct PipelineJob {
    // The work; empty for an event.
    std::function<void(Pipeline& line, PipelineJob& job)> Run;

    // The pipeline's own: whether it is done, and the parts of a split job.
    std::atomic<bool> Done{false};
    std::function<void(size_t part)> Part;
    std::function<void()> Finish;
    size_t Parts = 0;
    std::atomic<size_t> PartsLeft{0};
};

// A pipeline of up to threads workers, started as the work needs them; none
// for 0 or 1.
Pipeline* StartPipeline(unsigned threads);
// Waits for what was submitted and ends the workers. Accepts nullptr.
void StopPipeline(Pipeline* line);

struct StopPipelineOnExit {
    void operator()(Pipeline* line) const { StopPipeline(line); }
};
// The pipeline of one command; stopped when it goes out of scope, or
// earlier by reset().
using PipelineOfRun = std::unique_ptr<Pipeline, StopPipelineOnExit>;
inline PipelineOfRun StartPipelineOfRun(unsigned threads) {
    return PipelineOfRun(StartPipeline(threads));
}

// The threads that read at once on cached files, the submitting thread's
// among them, on a machine of cores processors: one a processor; with the
// ordinary reads, not rings, no more workers than ORDINARY_READERS_MOST
// (platform/ring_reads.h). More workers start only for a backlog while the
// run reads from a disk.
unsigned ReadersAtOnce(unsigned cores, bool rings);

// True when jobs run on workers, not at submit.
bool HasWorkers(const Pipeline& line);

// Hands a job over (with no workers: runs it now). Jobs are handed to the
// workers in batches; waiting for one hands over what is held back.
void SubmitJob(Pipeline& line, PipelineJob& job);
// The same for a job the submitting thread will wait for before those
// handed over already (reading ahead what it needs next): it goes before
// them, at once.
void SubmitJobFirst(Pipeline& line, PipelineJob& job);
bool JobDone(const PipelineJob& job);
// Makes a job that was handed back as new, to be submitted again: no work,
// not done, not split.
void ClearJob(PipelineJob& job);
void WaitForJob(Pipeline& line, const PipelineJob& job);

// Called from a job's Run, or from the finish of its last split: splits the
// rest of its work into parts, run side by side by the workers (with none,
// one after another), the first of them by the worker that split it once
// Run (or that finish) returns; finish runs after the last part, and once a
// finish returns without splitting again the job is done.
void SplitJob(Pipeline& line, PipelineJob& job, size_t parts, std::function<void(size_t)> part,
              std::function<void()> finish);

// The items of one stream in submission order: each an Item with a
// PipelineJob Job member, a job or an event. The caller submits, takes back
// the oldest when it is done, and bounds how far the stream runs ahead.
template <typename Item> struct OrderedItems {
    Pipeline& Line;
    std::deque<std::unique_ptr<Item>> Waiting;

    void Submit(std::unique_ptr<Item> item) {
        Item& kept = *item;
        Waiting.push_back(std::move(item));
        if (kept.Job.Run)
            SubmitJob(Line, kept.Job);
        else
            kept.Job.Done.store(true, std::memory_order_relaxed);
    }
    // The same for a long job that should start before those handed over
    // already (SubmitJobFirst); it keeps its place in the order all the same.
    void SubmitFirst(std::unique_ptr<Item> item) {
        Item& kept = *item;
        Waiting.push_back(std::move(item));
        SubmitJobFirst(Line, kept.Job);
    }
    bool Empty() const { return Waiting.empty(); }
    size_t Size() const { return Waiting.size(); }
    bool OldestDone() const { return !Waiting.empty() && JobDone(Waiting.front()->Job); }
    // The oldest item, once it is done.
    std::unique_ptr<Item> TakeOldest() {
        WaitForJob(Line, Waiting.front()->Job);
        std::unique_ptr<Item> item = std::move(Waiting.front());
        Waiting.pop_front();
        return item;
    }
};
