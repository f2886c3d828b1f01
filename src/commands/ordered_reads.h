// One stream of file reads through the run's pipeline, handed back in the
// order the items went in: the walk's steps (visit.cpp) and the entries of
// listed files only (listed.cpp). Items are gathered into batches, one job
// each, that read their files on the workers; the calling thread hands out
// the oldest batch once it is done, item by item. How far the reads run
// ahead is bounded by items, by bytes and by the folders the items hold
// open; batches already handed are emptied by a worker and their room kept
// to be filled again. What an item is, and what is done with it, is each
// stream's own (ItemWork).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "crc/file_read.h"
#include "pipeline/pipeline.h"
#include "platform/ring_reads.h"

// How far a stream runs ahead of its hand-over, and how much one batch takes.
struct ReadWindow {
    size_t Items = 4096;         // items on their way
    uint64_t Bytes = UINT64_MAX; // the sizes seen of the files on their way
    size_t Folders = SIZE_MAX;   // the folders the items on their way hold open
    // A batch takes this many items and files at most, and no more once its
    // sizes reach BatchBytes. A file seen larger than a split read's
    // threshold has a batch of its own.
    size_t BatchItems = 32;
    size_t BatchFiles = 32;
    uint64_t BatchBytes = UINT64_MAX;
    // Each file is read whole by one worker (a sequential digest): a job
    // that has read a large one shares the files it has left among the
    // workers, rather than read them one after another itself.
    bool WholeFiles = false;
};

// What one item counts against the window.
struct ItemCost {
    bool File = false;        // it reads a file
    uint64_t Bytes = 0;       // the size seen of that file (0: not known)
    bool HoldsFolder = false; // it holds open a folder the item before it did not
};

// What a stream does with its items: Read and Hand it must say, any other
// left empty does nothing.
template <typename Item> struct ItemWork {
    // On the worker: the read of an item (nullptr: it has none), and what is
    // done just before and just after it.
    std::function<FileRead*(Item&)> Read;
    std::function<void(Item&)> Before;
    std::function<void(Item&)> After;
    // On the calling thread, in order: each item handed out.
    std::function<void(Item&)> Hand;
    // Just before the calling thread waits for the batch that begins with item.
    std::function<void(const Item& item)> Waiting;
    // Just before item is handed, for the one after it: its memory is asked
    // for ahead, as a worker wrote it.
    std::function<void(const Item& next)> Ahead;
};

// How the ring's pass over a WholeFiles batch left an item: not in it, its
// Before done, read, or with no read to do (its Read is asked once).
enum class RingPass : uint8_t { Not, Before, Read, None };

// Consecutive items read by one job. Items has room for a whole batch from
// the start, so that no read moves while it is on its way; one without
// items empties the batches in Spent.
template <typename Item> struct ReadBatch {
    std::vector<Item> Items;
    size_t Files = 0;
    uint64_t Bytes = 0;
    size_t Folders = 0; // of the window's folders, those its items hold first
    FilesOfJob Reads;
    std::atomic<size_t> Taken{0}; // WholeFiles: the items its readers have taken
    // WholeFiles with rings: how the ring's pass left each item, before any
    // reader takes one.
    std::vector<RingPass> Ringed;
    std::vector<std::unique_ptr<ReadBatch>> Spent;
    PipelineJob Job;
};

// Batches handed and emptied, kept to be filled again: a batch's room (tens
// of kilobytes) is made once, not for every job, where making it on the
// calling thread, among the workers' frees, cost a tenth of that thread's time.
template <typename Item> struct RecycledBatches {
    std::mutex Lock;
    std::vector<std::unique_ptr<ReadBatch<Item>>> Free;
};

template <typename Item> struct OrderedReads {
    ItemWork<Item> Work;
    ReadWindow Window;
    OrderedItems<ReadBatch<Item>> Batches;
    std::unique_ptr<ReadBatch<Item>> Gathering;          // being filled, not yet submitted
    std::vector<std::unique_ptr<ReadBatch<Item>>> Spent; // handed, to be emptied by a worker
    std::shared_ptr<RecycledBatches<Item>> Recycled;
    size_t PendingItems = 0;
    uint64_t PendingBytes = 0;
    size_t PendingFolders = 0;

    OrderedReads(Pipeline& line, ItemWork<Item> work, const ReadWindow& window)
        : Work(std::move(work)), Window(window), Batches{line, {}},
          Recycled(std::make_shared<RecycledBatches<Item>>()) {}
    OrderedReads(const OrderedReads&) = delete;
    OrderedReads& operator=(const OrderedReads&) = delete;
    // A job may still read into the items: each is waited for.
    ~OrderedReads() {
        while (!Batches.Empty())
            Batches.TakeOldest();
    }
};

namespace ordered_reads {

// Batches handed before a worker is given them to empty, and emptied ones kept at most.
constexpr size_t SPENT_BATCHES = 64;
constexpr size_t MOST_RECYCLED = 128;

// A batch to fill: one emptied before, or a new one.
template <typename Item> std::unique_ptr<ReadBatch<Item>> NewBatch(OrderedReads<Item>& reads) {
    {
        const std::lock_guard<std::mutex> hold(reads.Recycled->Lock);
        auto& free = reads.Recycled->Free;
        if (!free.empty()) {
            std::unique_ptr<ReadBatch<Item>> batch = std::move(free.back());
            free.pop_back();
            return batch;
        }
    }
    auto batch = std::make_unique<ReadBatch<Item>>();
    batch->Items.reserve(reads.Window.BatchItems);
    return batch;
}

// Frees what the handed batches hold, but not their room for items, and
// keeps them (up to the bound) to be filled again; those not kept are left
// to their owner to free.
template <typename Item>
void Recycle(RecycledBatches<Item>& recycled, std::span<std::unique_ptr<ReadBatch<Item>>> handed) {
    for (std::unique_ptr<ReadBatch<Item>>& batch : handed) {
        batch->Items.clear();
        batch->Files = 0;
        batch->Bytes = 0;
        batch->Folders = 0;
        batch->Reads = FilesOfJob{};
        batch->Taken.store(0, std::memory_order_relaxed);
        ClearJob(batch->Job);
    }
    const std::lock_guard<std::mutex> hold(recycled.Lock);
    for (std::unique_ptr<ReadBatch<Item>>& batch : handed)
        if (recycled.Free.size() < MOST_RECYCLED)
            recycled.Free.push_back(std::move(batch));
}

// Gives the batches handed so far to a worker to empty, as a batch of its
// own that keeps its place like any other.
template <typename Item> void FreeSpent(OrderedReads<Item>& reads) {
    std::unique_ptr<ReadBatch<Item>> batch = NewBatch(reads);
    batch->Spent = std::move(reads.Spent);
    reads.Spent.clear();
    ReadBatch<Item>& kept = *batch;
    kept.Job.Run = [&kept, recycled = reads.Recycled](Pipeline&, PipelineJob&) {
        Recycle(*recycled, std::span(kept.Spent));
        kept.Spent.clear();
    };
    reads.Batches.Submit(std::move(batch));
}

// Asks for an item's record ahead of writing or reading it: a worker wrote
// it last, and the calling thread would otherwise wait for each of its
// cache lines in turn.
template <typename Item> void PrefetchItem(const Item* item) {
    const char* record = reinterpret_cast<const char*>(item);
    for (size_t at = 0; at < sizeof(Item); at += 64)
        __builtin_prefetch(record + at, 1);
}

// A file read whole at least this large has kept the files after it in its
// job waiting long enough for them to be shared out.
constexpr uint64_t SHARE_AFTER_BYTES = uint64_t{1} << 20;

// The ring's pass over a WholeFiles batch: its small files read through
// the thread's ring, RING_FILES to a submission, so that they take no
// ordinary descriptor; the readers then take only those left.
template <typename Item>
void ReadThroughRingFirst(ReadBatch<Item>& batch, const ItemWork<Item>& work) {
    const size_t count = batch.Items.size();
    batch.Ringed.assign(count, RingPass::Not);
    for (size_t start = 0; start < count;) {
        const RingChunk chunk = ReadChunkThroughRing(batch.Reads, start);
        for (size_t each = chunk.Start; each < chunk.End; ++each) {
            const bool read = chunk.Done[each - chunk.Start];
            batch.Ringed[each] = read                              ? RingPass::Read
                                 : chunk.Reads[each - chunk.Start] ? RingPass::Before
                                                                   : RingPass::None;
            if (read && work.After)
                work.After(batch.Items[each]);
        }
        start = chunk.End;
    }
}

// Reads the files of a WholeFiles batch, each by whichever of its readers
// takes it first, until none is left. With mayStop, true when it stopped
// after a large file with files still to take.
template <typename Item>
bool ReadTaken(ReadBatch<Item>& batch, const ItemWork<Item>& work, bool mayStop) {
    const size_t count = batch.Items.size();
    for (;;) {
        const size_t at = batch.Taken.fetch_add(1, std::memory_order_relaxed);
        if (at >= count)
            return false;
        const RingPass ringed = batch.Ringed.empty() ? RingPass::Not : batch.Ringed[at];
        if (ringed == RingPass::Read || ringed == RingPass::None)
            continue;
        Item& item = batch.Items[at];
        FileRead* read = work.Read(item);
        if (!read)
            continue;
        if (work.Before && ringed != RingPass::Before)
            work.Before(item);
        ReadFileNow(*read);
        if (work.After)
            work.After(item);
        if (mayStop && read->Result.Bytes >= SHARE_AFTER_BYTES &&
            batch.Taken.load(std::memory_order_relaxed) < count)
            return true;
    }
}

// The work of a WholeFiles batch: its files in turn until a large one, and
// then those left split among as many workers as may take them.
template <typename Item>
void ReadWholeFiles(Pipeline& line, PipelineJob& job, ReadBatch<Item>& batch,
                    const ItemWork<Item>& work) {
    if (RingReadsAvailable())
        ReadThroughRingFirst(batch, work);
    else
        batch.Ringed.clear();
    if (!ReadTaken(batch, work, HasWorkers(line)))
        return;
    const size_t left = batch.Items.size() - batch.Taken.load(std::memory_order_relaxed);
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    SplitJob(line, job, std::clamp<size_t>(left, 1, cores),
             [&batch, &work](size_t) { ReadTaken(batch, work, false); }, {});
}

} // namespace ordered_reads

// Hands the items of the oldest batch out, once it is done.
template <typename Item> void HandOldest(OrderedReads<Item>& reads) {
    using namespace ordered_reads;
    const ItemWork<Item>& work = reads.Work;
    const ReadBatch<Item>& waited = *reads.Batches.Waiting.front();
    if (work.Waiting && !waited.Items.empty())
        work.Waiting(waited.Items.front());
    std::unique_ptr<ReadBatch<Item>> batch = reads.Batches.TakeOldest();
    reads.PendingItems -= batch->Items.size();
    reads.PendingBytes -= batch->Bytes;
    reads.PendingFolders -= batch->Folders;
    std::vector<Item>& items = batch->Items;
    for (size_t at = 0; at < items.size(); ++at) {
        if (at + 2 < items.size())
            PrefetchItem(&items[at + 2]);
        if (work.Ahead && at + 1 < items.size())
            work.Ahead(items[at + 1]);
        work.Hand(items[at]);
    }
    if (!HasWorkers(reads.Batches.Line)) {
        Recycle(*reads.Recycled, std::span(&batch, 1));
        return;
    }
    reads.Spent.push_back(std::move(batch));
    if (reads.Spent.size() >= SPENT_BATCHES)
        FreeSpent(reads);
}

// Hands out what is done, and waits while the window is full.
template <typename Item> void HandReady(OrderedReads<Item>& reads) {
    const ReadWindow& window = reads.Window;
    while (!reads.Batches.Empty() &&
           (reads.PendingItems >= window.Items || reads.PendingBytes >= window.Bytes ||
            reads.PendingFolders >= window.Folders || reads.Batches.OldestDone()))
        HandOldest(reads);
}

// Submits the items gathered so far as one job; first: ahead of the jobs
// that wait for a worker (a large file, whose read would otherwise hold up
// the hand-over long after the files around it are read).
template <typename Item> void SubmitGathered(OrderedReads<Item>& reads, bool first = false) {
    if (!reads.Gathering)
        return;
    std::unique_ptr<ReadBatch<Item>> batch = std::move(reads.Gathering);
    ReadBatch<Item>& kept = *batch;
    if (kept.Files > 0) {
        const ItemWork<Item>& work = reads.Work;
        kept.Reads.Count = kept.Items.size();
        kept.Reads.Read = [&kept, &work](size_t each) { return work.Read(kept.Items[each]); };
        if (work.Before)
            kept.Reads.Before = [&kept, &work](size_t each) { work.Before(kept.Items[each]); };
        if (work.After)
            kept.Reads.After = [&kept, &work](size_t each) { work.After(kept.Items[each]); };
        kept.Job.Run = [&kept](Pipeline& line, PipelineJob& job) {
            ReadFilesOfJob(line, job, kept.Reads);
        };
        if (reads.Window.WholeFiles)
            kept.Job.Run = [&kept, &work](Pipeline& line, PipelineJob& job) {
                ordered_reads::ReadWholeFiles(line, job, kept, work);
            };
    }
    if (first && kept.Job.Run)
        reads.Batches.SubmitFirst(std::move(batch));
    else
        reads.Batches.Submit(std::move(batch));
    HandReady(reads);
}

// Gathers an item, made of args, into the batch being filled; fill sets it
// up before its batch may be submitted. A batch full in items, files,
// bytes or the window's folders, and one with a file large enough to be
// read in ranges, is submitted.
template <typename Item, typename Fill, typename... Args>
void GatherItem(OrderedReads<Item>& reads, const ItemCost& cost, Fill&& fill, Args&&... args) {
    const bool large = cost.Bytes > SPLIT_THRESHOLD;
    if (large)
        SubmitGathered(reads); // the large file begins a batch
    if (!reads.Gathering)
        reads.Gathering = ordered_reads::NewBatch(reads);
    ReadBatch<Item>& batch = *reads.Gathering;
    // The room of the item after next, last written by the worker that emptied it.
    if (batch.Items.size() + 2 < batch.Items.capacity())
        ordered_reads::PrefetchItem(batch.Items.data() + batch.Items.size() + 2);
    fill(batch.Items.emplace_back(std::forward<Args>(args)...));
    ++reads.PendingItems;
    if (cost.File) {
        ++batch.Files;
        batch.Bytes += cost.Bytes;
        reads.PendingBytes += cost.Bytes;
    }
    if (cost.HoldsFolder) {
        ++batch.Folders;
        ++reads.PendingFolders;
    }
    const ReadWindow& window = reads.Window;
    if (batch.Items.size() == window.BatchItems || batch.Files == window.BatchFiles ||
        batch.Bytes >= window.BatchBytes || large || reads.PendingFolders >= window.Folders)
        SubmitGathered(reads, large);
}

// Submits what is gathered and hands out every item still on its way.
template <typename Item> void HandAll(OrderedReads<Item>& reads) {
    SubmitGathered(reads);
    while (!reads.Batches.Empty())
        HandOldest(reads);
}
