#include "crc/crc_workers.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/interrupt.h"

// The ranges of one split file: read by any worker, joined by the last.
struct CrcRanges {
    int Fd = -1;
    uint64_t Size = 0;
    struct Part {
        uint32_t Crc = 0;
        uint64_t Bytes = 0;
        int Errno = 0; // non-zero: the read failed after Bytes
    };
    std::vector<Part> Parts;
    size_t Stripes = 0; // runs of consecutive ranges, one to a worker
    size_t Left = 0;    // stripes not yet read; guarded by the workers' lock
};

namespace {

// A task is the start of a job (Range == NO_RANGE) or one stripe of its ranges.
constexpr size_t NO_RANGE = static_cast<size_t>(-1);
struct Task {
    CrcJob* Job;
    size_t Range;
};

} // namespace

struct CrcWorkers {
    std::mutex Lock;
    std::condition_variable TaskReady;
    std::deque<Task> Tasks;
    std::vector<Task> Held; // submitted, not yet handed over; the submitting thread's own
    bool Stopping = false;
    std::vector<std::thread> Threads; // started as the work needs them, up to Most
    unsigned Most = 1;
    unsigned Idle = 0; // threads waiting for a task
    // Counts the jobs finished. A worker's last touch of a job is the store
    // of its Done flag; the wake-up goes through this counter, which the pool
    // owns, so the waiter may free the job the moment it sees the flag.
    std::atomic<uint32_t> Finished{0};
};

SharedDirectory::~SharedDirectory() {
    CloseFile(Fd);
}

CrcJob::CrcJob() = default;
CrcJob::~CrcJob() = default;

namespace {

// Tasks handed over at once, and taken by a worker at once: one lock and
// one wake-up for many small files.
constexpr size_t BATCH = 16;

void Finish(CrcWorkers& workers, CrcJob& job) {
    job.Done.store(1, std::memory_order_release);
    // The job may be gone from here on.
    workers.Finished.fetch_add(1, std::memory_order_release);
    workers.Finished.notify_all();
}

void WorkerLoop(CrcWorkers& workers);

// One more worker for waiting tasks: an idle one, else a new thread while
// there are fewer than the most. Called with the lock held.
void WakeOrStart(CrcWorkers& workers) {
    if (workers.Stopping)
        return;
    if (workers.Idle > 0)
        workers.TaskReady.notify_one();
    else if (workers.Threads.size() < workers.Most)
        // Interrupts are the main thread's: its handler undoes the database
        // output, which only that thread changes.
        workers.Threads.push_back(
            StartThreadWithoutInterrupts([&workers] { WorkerLoop(workers); }));
}

void HandOver(CrcWorkers& workers) {
    if (workers.Held.empty())
        return;
    {
        std::lock_guard<std::mutex> hold(workers.Lock);
        workers.Tasks.insert(workers.Tasks.end(), workers.Held.begin(), workers.Held.end());
        WakeOrStart(workers);
    }
    workers.Held.clear();
}

// The job's file opened; isFile false for an entry that is no regular file.
int OpenJobFile(CrcJob& job, bool& isFile) {
    isFile = true;
    if (job.Entry && job.Entry->StatusPending)
        return OpenPendingEntry(job.Directory->Fd, *job.Entry, isFile);
    if (job.Directory && job.Entry)
        return OpenFileIn(job.Directory->Fd, job.Entry->achName, job.KnownSize);
    return OpenFileForReading(job.NativePath);
}

void QueryStatus(CrcJob& job) {
    FileStatus3 status;
    job.QueryRc = DosQueryPathInfo(job.NativePath, status);
    job.StatusDate = status.fdateLastWrite;
    job.StatusTime = status.ftimeLastWrite;
    job.StatusAttributes = status.attrFile;
    job.StatusMode = status.Mode;
    job.StatusUid = status.Uid;
    job.StatusGid = status.Gid;
}

// Reads [offset, offset + length) of the file, or less at its end.
CrcRanges::Part ReadRange(int fd, uint64_t offset, uint64_t length) {
    CrcRanges::Part part;
    uint8_t* buffer = ReadBuffer();
    if (!buffer) {
        part.Errno = ENOMEM;
        part.Crc = CrcFinish(CrcStart());
        return part;
    }
    uint32_t crcRegister = CrcStart();
    while (part.Bytes < length) {
        const uint64_t want = std::min<uint64_t>(READ_BUFFER_SIZE, length - part.Bytes);
        const int64_t got = ReadFileBlockAt(fd, buffer, want, offset + part.Bytes);
        if (got < 0) {
            part.Errno = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0)
            break;
        crcRegister = CrcUpdate(crcRegister, buffer, static_cast<size_t>(got));
        part.Bytes += static_cast<uint64_t>(got);
    }
    part.Crc = CrcFinish(crcRegister);
    return part;
}

// Joins the ranges in order as one read to the end would have seen them: up
// to the first range cut short (the end came early) or failed, and when all
// were whole, on from the size seen at the open to wherever the end is now.
void JoinRanges(CrcJob& job) {
    CrcRanges& ranges = *job.Ranges;
    FileCrc& result = job.Result;
    result.Crc = CrcFinish(CrcStart());
    uint64_t offset = 0;
    bool whole = true;
    for (const CrcRanges::Part& part : ranges.Parts) {
        result.Crc = CrcCombine(result.Crc, part.Crc, part.Bytes);
        offset += part.Bytes;
        if (part.Errno != 0) {
            result.Rc = -3;
            result.Errno = part.Errno;
            whole = false;
            break;
        }
        if (part.Bytes < std::min<uint64_t>(RANGE_SIZE, ranges.Size - (offset - part.Bytes))) {
            whole = false;
            break;
        }
    }
    while (whole) {
        const CrcRanges::Part tail = ReadRange(ranges.Fd, offset, RANGE_SIZE);
        result.Crc = CrcCombine(result.Crc, tail.Crc, tail.Bytes);
        offset += tail.Bytes;
        if (tail.Errno != 0) {
            result.Rc = -3;
            result.Errno = tail.Errno;
            break;
        }
        if (tail.Bytes < RANGE_SIZE)
            break;
    }
    result.Bytes = offset;
    CloseFile(ranges.Fd);
    ranges.Fd = -1;
}

// Reads the ranges of one stripe: ranges stripe, stripe + Stripes, ... so
// that the stripes move through the file side by side.
void RunStripe(CrcWorkers& workers, CrcJob& job, size_t stripe) {
    CrcRanges& ranges = *job.Ranges;
    for (size_t range = stripe; range < ranges.Parts.size(); range += ranges.Stripes) {
        const uint64_t offset = range * RANGE_SIZE;
        const uint64_t length = std::min<uint64_t>(RANGE_SIZE, ranges.Size - offset);
        ranges.Parts[range] = ReadRange(ranges.Fd, offset, length);
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(workers.Lock);
        last = --ranges.Left == 0;
    }
    if (!last)
        return;
    JoinRanges(job);
    if (job.QueryStatus)
        QueryStatus(job);
    Finish(workers, job);
}

// Opens the file; reads a small one whole, or hands out the ranges of a
// large one (to the front of the queue, so the workers take them next) and
// reads the first itself.
void StartJob(CrcWorkers& workers, CrcJob& job) {
    bool isFile = true;
    const int fd = OpenJobFile(job, isFile);
    if (!isFile) {
        job.Result.Rc = NOT_A_FILE;
    } else if (fd < 0) {
        job.Result.Rc = CrcOfFailedOpen(job.Result.Crc);
        job.Result.Errno = errno;
    } else if (!IsRegularFile(fd)) {
        CloseFile(fd);
        job.Result.Rc = NOT_REGULAR;
        job.Result.Crc = CRC_OF_FAILED_OPEN;
    } else {
        // The size the search saw (or the entry's own status) decides; a
        // file of unknown size is asked.
        const int64_t size = job.Entry            ? static_cast<int64_t>(job.Entry->cbFile)
                             : job.KnownSize >= 0 ? job.KnownSize
                                                  : RegularFileSize(fd);
        if (size > static_cast<int64_t>(SPLIT_THRESHOLD) && workers.Most > 1 && !job.WantDigest) {
            job.Ranges = std::make_unique<CrcRanges>();
            job.Ranges->Fd = fd;
            job.Ranges->Size = static_cast<uint64_t>(size);
            const size_t count =
                static_cast<size_t>((job.Ranges->Size + RANGE_SIZE - 1) / RANGE_SIZE);
            job.Ranges->Parts.resize(count);
            // No more readers on one file than there are cores: the CRC of
            // a cached file is work for a processor.
            const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            job.Ranges->Stripes = std::min<size_t>(count, cores);
            job.Ranges->Left = job.Ranges->Stripes;
            {
                std::lock_guard<std::mutex> hold(workers.Lock);
                for (size_t stripe = job.Ranges->Stripes - 1; stripe >= 1; --stripe) {
                    workers.Tasks.push_front(Task{&job, stripe});
                    WakeOrStart(workers);
                }
            }
            RunStripe(workers, job, 0);
            return;
        }
        job.Result.Rc = CrcOfOpenedFile(fd, job.Result.Crc, &job.Result.Bytes,
                                        job.WantDigest ? &job.Result.Digest : nullptr);
        job.Result.Errno = job.Result.Rc != 0 ? errno : 0;
    }
    if (job.QueryStatus)
        QueryStatus(job);
    Finish(workers, job);
}

void WorkerLoop(CrcWorkers& workers) {
    std::vector<Task> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(workers.Lock);
            ++workers.Idle;
            workers.TaskReady.wait(hold,
                                   [&] { return workers.Stopping || !workers.Tasks.empty(); });
            --workers.Idle;
            if (workers.Tasks.empty())
                return;
            // A batch at a time: one lock for many small files. A backlog of
            // more than a batch wakes one more worker, so as many run as the
            // work needs and no more are woken for nothing.
            // The ranges of a large file go one to a worker.
            const bool range = workers.Tasks.front().Range != NO_RANGE;
            const auto share = static_cast<long>(range ? 1 : std::min(workers.Tasks.size(), BATCH));
            taken.assign(workers.Tasks.begin(), workers.Tasks.begin() + share);
            workers.Tasks.erase(workers.Tasks.begin(), workers.Tasks.begin() + share);
            if (workers.Tasks.size() >= BATCH)
                WakeOrStart(workers);
        }
        for (const Task& task : taken) {
            if (task.Range == NO_RANGE)
                StartJob(workers, *task.Job);
            else
                RunStripe(workers, *task.Job, task.Range);
        }
    }
}

} // namespace

CrcWorkers* StartCrcWorkers(unsigned count) {
    auto* workers = new CrcWorkers;
    workers->Most = count == 0 ? 1 : count;
    return workers;
}

void StopCrcWorkers(CrcWorkers* workers) {
    if (!workers)
        return;
    HandOver(*workers);
    {
        std::lock_guard<std::mutex> hold(workers->Lock);
        workers->Stopping = true;
    }
    workers->TaskReady.notify_all();
    // No thread is started once Stopping is set, so the list stays as it is.
    for (std::thread& thread : workers->Threads)
        thread.join();
    delete workers;
}

void SubmitCrcJob(CrcWorkers& workers, CrcJob& job) {
    workers.Held.push_back(Task{&job, NO_RANGE});
    if (workers.Held.size() >= BATCH)
        HandOver(workers);
}

bool CrcJobDone(const CrcJob& job) {
    return job.Done.load(std::memory_order_acquire) != 0;
}

void WaitForCrcJob(CrcWorkers& workers, const CrcJob& job) {
    if (CrcJobDone(job))
        return; // what is held back waits for its batch
    HandOver(workers);
    for (;;) {
        // The count is read before the flag: a job finished after this read
        // moves the count on, so the wait cannot miss it.
        const uint32_t finished = workers.Finished.load(std::memory_order_acquire);
        if (CrcJobDone(job))
            return;
        workers.Finished.wait(finished, std::memory_order_acquire);
    }
}
