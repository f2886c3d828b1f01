#include "pipeline/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/ring_reads.h"

namespace {

// A task is the start of a job (Part == START) or one part of a split job.
constexpr size_t START = static_cast<size_t>(-1);
struct Task {
    PipelineJob* Job;
    size_t Part;
};

// Tasks handed over at once, and taken by a worker at once: one lock and
// one wake-up for many small jobs.
constexpr size_t BATCH = 16;

} // namespace

struct Pipeline {
    unsigned Most = 0; // workers at most; 0: every job runs at its submit
    std::mutex Lock;
    std::condition_variable TaskReady;
    std::deque<Task> Tasks;
    std::vector<Task> Held; // submitted, not yet handed over; the submitting thread's own
    bool Stopping = false;
    std::vector<std::thread> Threads; // started as the work needs them, up to Ceiling
    // Most, lowered to the threads there are once one more cannot be
    // started; with none at all the waiting thread runs every task itself.
    unsigned Ceiling = 0;
    const char* CeilingWhy = ""; // the limit that set the ceiling below Most
    unsigned Cores = 1;          // the threads that read at once on cached files (ReadersAtOnce)
    // When the run's reads from disk were last counted (ReadsFromDisk), the
    // count then, and whether it had moved.
    int64_t MeasuredAt = 0;
    uint64_t BlocksAtMeasure = 0;
    bool SawDiskReads = false;
    unsigned Idle = 0; // threads waiting for a task
    // Idle as the submitting thread may read it without the lock: with a
    // worker waiting, a job is handed over at once, not held for its batch.
    std::atomic<unsigned> IdleSeen{0};
    // Whether a task handed over now would start a thread: until the eager
    // threads are there, nothing is held back.
    std::atomic<bool> StartsMore{true};
    bool Said = false; // that the run goes on with fewer than Most
    // Wakes the waiter. A worker's last touch of a job is the store of its
    // Done flag; the wake-up goes through this counter, which the pipeline
    // owns, so the waiter may free the job the moment it sees the flag. Only
    // the job waited for (WaitingFor, compared by address alone) moves it,
    // so the waiter is not woken for every other job that finishes.
    std::atomic<uint32_t> Finished{0};
    std::atomic<const PipelineJob*> WaitingFor{nullptr};
};

namespace {

void Finish(Pipeline& line, PipelineJob& job) {
    const PipelineJob* const address = &job;
    job.Done.store(true, std::memory_order_seq_cst);
    // The job may be gone from here on: only its address is compared.
    if (line.Most == 0 || line.WaitingFor.load(std::memory_order_seq_cst) != address)
        return;
    line.Finished.fetch_add(1, std::memory_order_seq_cst);
    line.Finished.notify_all();
}

void WorkerLoop(Pipeline& line);

// Whether the run read from a disk in the last while (at least
// MEASURE_NS): then its threads wait for the disk, and more of them keep
// more reads in flight. Called with the lock held.
constexpr int64_t MEASURE_NS = 5 * 1000 * 1000;
bool ReadsFromDisk(Pipeline& line) {
    const int64_t now = SteadyClockNs();
    if (now - line.MeasuredAt < MEASURE_NS)
        return line.SawDiskReads;
    const uint64_t blocks = BlocksReadFromDisk();
    line.SawDiskReads = line.MeasuredAt != 0 && blocks != line.BlocksAtMeasure;
    line.MeasuredAt = now;
    line.BlocksAtMeasure = blocks;
    return line.SawDiskReads;
}

// A thread that could not be started (no memory for its stack, the
// process limit reached): the run goes on with the threads it has, down to
// none, and says so once. Called with the lock held.
void MakeDoWithFewer(Pipeline& line, const char* why) {
    line.Ceiling = static_cast<unsigned>(line.Threads.size());
    line.StartsMore.store(false, std::memory_order_relaxed);
    line.Said = true;
    if (line.Ceiling == 0)
        std::fprintf(stderr,
                     "tavlo: no worker thread could be started (%s); the files are read by the "
                     "main thread\n",
                     why);
    else
        std::fprintf(stderr,
                     "tavlo: only %u of %u worker threads could be started (%s); the run goes "
                     "on with those\n",
                     line.Ceiling, line.Most, why);
}

// Idle workers to wake once the lock is let go of: the call into the system
// that wakes one is not made while every other thread waits for the lock.
struct Wakes {
    Pipeline& Line;
    unsigned Count = 0;
    explicit Wakes(Pipeline& line) : Line(line) {}
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;
    ~Wakes() {
        for (; Count > 0; --Count)
            Line.TaskReady.notify_one();
    }
};

// One more worker for waiting tasks: an idle one (woken once the lock is
// let go of), else a new thread while there are fewer than the ceiling.
// Called with the lock held.
void WakeOrStart(Pipeline& line, Wakes& wakes) {
    if (line.Stopping)
        return;
    if (line.Idle > wakes.Count) {
        ++wakes.Count;
    } else if (line.Threads.size() < line.Ceiling &&
               (line.Threads.size() + 1 < line.Cores ||
                (line.Tasks.size() >= BATCH && ReadsFromDisk(line)))) {
        // Up to a thread a core (the submitting thread has one; fewer with
        // the ordinary reads, ReadersAtOnce) as soon as a task waits; more
        // only for a backlog while the run reads from a disk: threads that
        // wait for it leave the cores idle, while more of them on cached
        // files would only take turns on the same cores, the submitting
        // thread's among them, or on the descriptor table's lock.
        // Interrupts are the main thread's: its handler undoes the database
        // output, which only that thread changes. Threads has room for
        // Most, so a thread once made is always kept.
        try {
            line.Threads.push_back(StartThreadWithoutInterrupts([&line] { WorkerLoop(line); }));
            line.StartsMore.store(line.Threads.size() < line.Ceiling &&
                                      line.Threads.size() + 1 < line.Cores,
                                  std::memory_order_relaxed);
        } catch (const std::system_error& failure) {
            MakeDoWithFewer(line, failure.code().message().c_str());
        } catch (const std::bad_alloc&) {
            MakeDoWithFewer(line, "out of memory");
        }
    } else if (line.Ceiling < line.Most && !line.Said) {
        MakeDoWithFewer(line, line.CeilingWhy);
    }
}

// A worker that is running takes the next task itself when it is done: one
// is woken (a call into the system, on the thread the workers wait for)
// only for tasks more than the running ones will take next. Called with the
// lock held, once tasks were added.
void WakeForTasksBeyondRunning(Pipeline& line, Wakes& wakes) {
    const size_t running = line.Threads.size() - line.Idle;
    if (line.Tasks.size() > running)
        WakeOrStart(line, wakes);
}

void HandOver(Pipeline& line) {
    if (line.Held.empty())
        return;
    {
        Wakes wakes{line};
        const std::lock_guard<std::mutex> hold(line.Lock);
        line.Tasks.insert(line.Tasks.end(), line.Held.begin(), line.Held.end());
        WakeForTasksBeyondRunning(line, wakes);
    }
    line.Held.clear();
}

// The first part of a split is run by the thread that split the job; the
// last part to end runs its finish, which may split the job once more (a
// job of many files meeting another large one), and so on until a finish
// leaves it whole: then it is done.
void RunParts(Pipeline& line, PipelineJob& job, size_t part) {
    for (;;) {
        job.Part(part);
        if (job.PartsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        const std::function<void()> finish = std::move(job.Finish);
        job.Finish = nullptr;
        job.Parts = 0;
        if (finish)
            finish();
        if (job.Parts == 0)
            break;
        part = 0;
    }
    Finish(line, job);
}

void RunJob(Pipeline& line, PipelineJob& job) {
    job.Run(line, job);
    if (job.Parts == 0)
        Finish(line, job);
    else
        RunParts(line, job, 0);
}

void RunTask(Pipeline& line, const Task& task) {
    if (task.Part == START)
        RunJob(line, *task.Job);
    else
        RunParts(line, *task.Job, task.Part);
}

// Runs the first waiting task on the calling thread when no worker thread
// is there to run it; false when there is none to run or a worker will.
bool RunOneTaskHere(Pipeline& line) {
    Task task{};
    {
        std::lock_guard<std::mutex> hold(line.Lock);
        if (!line.Threads.empty() || line.Tasks.empty())
            return false;
        task = line.Tasks.front();
        line.Tasks.pop_front();
    }
    RunTask(line, task);
    return true;
}

#ifdef TAVLO_FAULT_HOOK
// The test build's fault: TAVLO_TEST_WORKER_FAULT=N makes the N-th task a
// worker takes run out of memory.
void FailTaskForTests() {
    static std::atomic<long> left{[] {
        const char* value = std::getenv("TAVLO_TEST_WORKER_FAULT");
        return value ? std::atol(value) : 0L;
    }()};
    if (left.load(std::memory_order_relaxed) > 0 && left.fetch_sub(1) == 1)
        throw std::bad_alloc();
}
#else
void FailTaskForTests() {}
#endif

void RunTasks(Pipeline& line) {
    std::vector<Task> taken;
    for (;;) {
        {
            Wakes wakes{line};
            std::unique_lock<std::mutex> hold(line.Lock);
            ++line.Idle;
            line.IdleSeen.store(line.Idle, std::memory_order_relaxed);
            line.TaskReady.wait(hold, [&] { return line.Stopping || !line.Tasks.empty(); });
            --line.Idle;
            line.IdleSeen.store(line.Idle, std::memory_order_relaxed);
            if (line.Tasks.empty())
                return;
            // The worker's share of what waits, up to a batch: one lock for
            // many small jobs in a long queue, one job each from a short one.
            // What is left wakes one more worker, which does the same, so as
            // many run as the work needs. The parts of a split job go one to
            // a worker.
            const bool part = line.Tasks.front().Part != START;
            const size_t workers = std::max<size_t>(1, line.Ceiling);
            const auto share = static_cast<long>(
                part ? 1 : std::clamp<size_t>(line.Tasks.size() / workers, 1, BATCH));
            taken.assign(line.Tasks.begin(), line.Tasks.begin() + share);
            line.Tasks.erase(line.Tasks.begin(), line.Tasks.begin() + share);
            if (!line.Tasks.empty())
                WakeOrStart(line, wakes);
        }
        for (const Task& task : taken) {
            FailTaskForTests();
            RunTask(line, task);
        }
    }
}

// A task that runs out of memory ends the run (EndOutOfMemory, which the
// main thread carries out), not the process through std::terminate.
void WorkerLoop(Pipeline& line) {
    BecomeWorkerThread();
    try {
        RunTasks(line);
    } catch (const std::bad_alloc&) {
        EndOutOfMemory();
    }
}

// One more worker for tasks still waiting, idle or new (WakeOrStart): a
// hand-over leaves as many as there are running workers to them, and the
// one waited for may be among those while the running ones are busy with
// long reads.
void WakeForWaitingTasks(Pipeline& line) {
    Wakes wakes{line};
    const std::lock_guard<std::mutex> hold(line.Lock);
    if (!line.Tasks.empty())
        WakeOrStart(line, wakes);
}

} // namespace

Pipeline* StartPipeline(unsigned threads) {
    auto* line = new Pipeline;
    line->Most = threads > 1 ? threads : 0;
    // Under a limit on virtual memory, only as many as leave room for the
    // run: threads made until the limit is reached would leave none.
    line->Ceiling = WorkerThreadsThatFit(line->Most);
    line->CeilingWhy = "limit on virtual memory";
    // Each worker holds a file (or a folder it reads) open while it works: a
    // quarter of the open files for the work at most, so that with the
    // folders a walk keeps open a low limit never fails a read for want of a
    // descriptor. Below two of them the calling thread reads every file.
    size_t byFiles = OpenFilesForWork() / 4;
    byFiles = byFiles < 2 ? 0 : byFiles;
    if (byFiles < line->Ceiling) {
        line->Ceiling = static_cast<unsigned>(byFiles);
        line->CeilingWhy = "limit on open files";
    }
    line->Cores = ReadersAtOnce(std::thread::hardware_concurrency(), RingReadsAvailable());
    line->StartsMore.store(line->Ceiling > 0, std::memory_order_relaxed);
    line->Threads.reserve(line->Most);
    return line;
}

unsigned ReadersAtOnce(unsigned cores, bool rings) {
    cores = std::max(1u, cores);
    return rings ? cores : std::min(cores, ORDINARY_READERS_MOST + 1);
}

void StopPipeline(Pipeline* line) {
    if (!line)
        return;
    HandOver(*line);
    while (RunOneTaskHere(*line)) {
    }
    {
        std::lock_guard<std::mutex> hold(line->Lock);
        line->Stopping = true;
    }
    line->TaskReady.notify_all();
    // No thread is started once Stopping is set, so the list stays as it is.
    for (std::thread& thread : line->Threads)
        thread.join();
    delete line;
}

bool HasWorkers(const Pipeline& line) {
    return line.Most > 0;
}

void SubmitJob(Pipeline& line, PipelineJob& job) {
    if (line.Most == 0) {
        RunJob(line, job);
        return;
    }
    line.Held.push_back(Task{&job, START});
    if (line.Held.size() >= BATCH || line.IdleSeen.load(std::memory_order_relaxed) > 0 ||
        line.StartsMore.load(std::memory_order_relaxed))
        HandOver(line);
}

void SubmitJobFirst(Pipeline& line, PipelineJob& job) {
    if (line.Most == 0) {
        RunJob(line, job);
        return;
    }
    Wakes wakes{line};
    const std::lock_guard<std::mutex> hold(line.Lock);
    line.Tasks.push_front(Task{&job, START});
    WakeForTasksBeyondRunning(line, wakes);
}

bool JobDone(const PipelineJob& job) {
    return job.Done.load(std::memory_order_acquire);
}

void ClearJob(PipelineJob& job) {
    job.Run = nullptr;
    job.Done.store(false, std::memory_order_relaxed);
    job.Part = nullptr;
    job.Finish = nullptr;
    job.Parts = 0;
    job.PartsLeft.store(0, std::memory_order_relaxed);
}

void WaitForJob(Pipeline& line, const PipelineJob& job) {
    if (JobDone(job))
        return; // what is held back waits for its batch
    HandOver(line);
    WakeForWaitingTasks(line);
    // The job waited for is named before its flag is looked at, and a worker
    // stores the flag before it looks at the name: one of the two sees the
    // other, so either the flag is seen here or the count moves on.
    line.WaitingFor.store(&job, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t finished = line.Finished.load(std::memory_order_seq_cst);
        if (job.Done.load(std::memory_order_seq_cst))
            break;
        if (RunOneTaskHere(line))
            continue;
        line.Finished.wait(finished, std::memory_order_seq_cst);
    }
    line.WaitingFor.store(nullptr, std::memory_order_relaxed);
}

void SplitJob(Pipeline& line, PipelineJob& job, size_t parts, std::function<void(size_t)> part,
              std::function<void()> finish) {
    job.Part = std::move(part);
    job.Finish = std::move(finish);
    job.Parts = parts;
    job.PartsLeft.store(parts, std::memory_order_relaxed);
    if (line.Most == 0) {
        // One after another, here; RunJob runs the first.
        for (size_t each = 1; each < parts; ++each) {
            job.Part(each);
            job.PartsLeft.fetch_sub(1, std::memory_order_relaxed);
        }
        return;
    }
    // To the front of the queue, so the workers take them next.
    Wakes wakes{line};
    const std::lock_guard<std::mutex> hold(line.Lock);
    for (size_t each = parts - 1; each >= 1; --each) {
        line.Tasks.push_front(Task{&job, each});
        WakeOrStart(line, wakes);
    }
}
