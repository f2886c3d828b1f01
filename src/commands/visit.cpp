#include "commands/visit.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "frame/endings.h"
#include "platform/process.h"

// One step of the walk on its way: for a file step, the read of its file
// and what Prepare made of it.
struct GatheredStep {
    WalkEvent Event;
    FileRead Read;
    PreparedFile Prepared;
    bool NewFolder = false; // a file step in another folder than the file step before it

    explicit GatheredStep(WalkEvent&& event) : Event(std::move(event)) {}
};

// Consecutive steps of the walk on their way as one job, which reads the
// files among them: one hand-over and one wake-up for many small files, and
// for the steps between them (an '@' list of files is a specification a
// file). Steps has room for all of them from the start, so that no read
// moves while it is on its way. With no file among them it is an event.
struct PendingStep {
    std::vector<GatheredStep> Steps;
    size_t Files = 0;
    FilesOfJob Reads; // how the job reads the files of Steps
    // Steps already handed, freed by the worker that runs this one's job:
    // their names and lines were made on workers, and freeing them is work
    // the walking thread need not do.
    std::vector<std::unique_ptr<PendingStep>> Spent;
    uint64_t SubmittedBytes = 0; // the sizes the walk saw, counted against the window
    PipelineJob Job;
};

// Records of jobs whose steps were handed and emptied, kept for the walk to
// fill again: a job's room for its steps (tens of kilobytes) is made once,
// not for every job, where making it on the walking thread, among the
// workers' frees, cost a tenth of that thread's time.
struct RecycledSteps {
    std::mutex Lock;
    std::vector<std::unique_ptr<PendingStep>> Free;
};

WalkVisits::WalkVisits(Pipeline& line, WalkVisitor& visitor)
    : Visitor(visitor), Steps{line, {}}, Recycled(std::make_shared<RecycledSteps>()),
      MostPendingFolders(std::max<size_t>(1, OpenFilesForWork() / 4)) {}
WalkVisits::~WalkVisits() = default;

namespace {

// How far the walk may run ahead of the visits: steps, and bytes to read.
constexpr size_t WINDOW_STEPS = 4096;
constexpr uint64_t WINDOW_BYTES = uint64_t{512} << 20;
// The steps and the files of one job at most, and the bytes (the sizes the
// walk saw) past which it takes no more. A file the walk saw larger than a
// split read's threshold ends its job.
constexpr size_t JOB_STEPS = 64;
constexpr size_t JOB_FILES = 32;
constexpr uint64_t JOB_BYTES = uint64_t{2} << 20;

using Visit = WalkVisits;

bool Stopped(const Visit& visit) {
    return visit.Visitor.Stopped && visit.Visitor.Stopped();
}

void HandFile(Visit& visit, const GatheredStep& pending) {
    // An entry that is no regular file after all is passed over, as a search
    // that looked at it would have done.
    if (pending.Read.Result.Outcome == ReadOutcome::NotAFile)
        return;
    ++visit.FilesFound;
    const WalkEvent& event = pending.Event;
    const bool first = event.FolderVisit != visit.LastVisit;
    visit.LastVisit = event.FolderVisit;
    if (Stopped(visit) || !visit.Visitor.File)
        return;
    const FoundFile file{event.Directory, event.Key,           event.NativePath, event.Find,
                         first,           pending.Read.Result, pending.Prepared, event.CaseTwins};
    KeepLastError(visit.Result, visit.Visitor.File(file));
}

// Hands one step to the visitor (none once the walk is stopped).
void HandStep(Visit& visit, const GatheredStep& step) {
    const WalkEvent& event = step.Event;
    WalkVisitor& visitor = visit.Visitor;
    switch (event.Step) {
    case WalkStep::File:
        HandFile(visit, step);
        return;
    case WalkStep::BeginSpec:
        visit.SpecStart = visit.FilesFound;
        visit.SpecBegun = event.Spec;
        visit.LastVisit = 0; // a specification's folders are visits of their own

        if (!Stopped(visit) && visitor.BeginSpec)
            visitor.BeginSpec(event.Spec);
        return;
    case WalkStep::EndSpec:
        if (!Stopped(visit) && visitor.EndSpec)
            KeepLastError(visit.Result,
                          visitor.EndSpec(visit.SpecBegun, visit.FilesFound - visit.SpecStart,
                                          event.Excluded));
        return;
    case WalkStep::BadName:
        if (event.IsFile)
            ++visit.FilesFound;
        if (!Stopped(visit) && visitor.BadName)
            visitor.BadName(event.Name, event.Directory, event.IsFile);
        return;
    case WalkStep::NotEntered:
        if (!Stopped(visit) && visitor.NotEntered)
            visitor.NotEntered(event.Directory, event.PseudoKind);
        return;
    case WalkStep::FolderError:
        if (!Stopped(visit) && visitor.DirectoryError)
            KeepLastError(visit.Result, visitor.DirectoryError(event.Directory, event.Errno));
        return;
    }
}

// Steps handed before they are given to a worker to empty.
constexpr size_t SPENT_STEPS = 64;
// Emptied records kept at most.
constexpr size_t MOST_RECYCLED = 128;

// A record for the next job: one emptied before, or a new one.
std::unique_ptr<PendingStep> NewStep(Visit& visit) {
    {
        const std::lock_guard<std::mutex> hold(visit.Recycled->Lock);
        std::vector<std::unique_ptr<PendingStep>>& free = visit.Recycled->Free;
        if (!free.empty()) {
            std::unique_ptr<PendingStep> step = std::move(free.back());
            free.pop_back();
            return step;
        }
    }
    auto step = std::make_unique<PendingStep>();
    step->Steps.reserve(JOB_STEPS);
    return step;
}

// Frees what the handed records hold, but not their room for steps, and
// keeps them (up to the bound) to be filled again; those not kept are left
// to their owner to free.
void Recycle(RecycledSteps& recycled, std::span<std::unique_ptr<PendingStep>> handed) {
    for (std::unique_ptr<PendingStep>& step : handed) {
        step->Steps.clear();
        step->Files = 0;
        step->Reads = FilesOfJob{};
        step->SubmittedBytes = 0;
        ClearJob(step->Job);
    }
    const std::lock_guard<std::mutex> hold(recycled.Lock);
    for (std::unique_ptr<PendingStep>& step : handed)
        if (recycled.Free.size() < MOST_RECYCLED)
            recycled.Free.push_back(std::move(step));
}

// Gives the steps handed so far to a worker to empty, as a step of its own
// that keeps its place like any other.
void FreeSpent(Visit& visit) {
    std::unique_ptr<PendingStep> step = NewStep(visit);
    step->Spent = std::move(visit.Spent);
    visit.Spent.clear();
    PendingStep& kept = *step;
    kept.Job.Run = [&kept, recycled = visit.Recycled](Pipeline&, PipelineJob&) {
        Recycle(*recycled, kept.Spent);
        kept.Spent.clear();
    };
    visit.Steps.Submit(std::move(step));
}

// Asks for the steps ahead of the one being handed, which a worker wrote:
// the record two ahead, and the names (and what File will write to) of the
// next one, whose record was asked for one step before. Otherwise the
// calling thread waits for each of their cache lines in turn.
void PrefetchStepsAhead(const std::vector<GatheredStep>& steps, size_t handing) {
    if (handing + 2 < steps.size()) {
        const char* record = reinterpret_cast<const char*>(&steps[handing + 2]);
        for (size_t at = 0; at < sizeof(GatheredStep); at += 64)
            __builtin_prefetch(record + at, 1);
    }
    if (handing + 1 < steps.size()) {
        const WalkEvent& next = steps[handing + 1].Event;
        __builtin_prefetch(next.Key.data());
        __builtin_prefetch(next.Directory.data());
        if (const void* target = steps[handing + 1].Prepared.WritesTo)
            __builtin_prefetch(target, 1);
    }
}

void HandOldest(Visit& visit) {
    std::unique_ptr<PendingStep> step = visit.Steps.TakeOldest();
    visit.PendingBytes -= step->SubmittedBytes;
    visit.PendingSteps -= step->Steps.size();
    for (size_t handing = 0; handing < step->Steps.size(); ++handing) {
        PrefetchStepsAhead(step->Steps, handing);
        GatheredStep& each = step->Steps[handing];
        HandStep(visit, each);
        // The folder is let go of as its step is handed, not when the
        // step is freed later; so is its path, which only this thread
        // shares out, so that no count of its sharers moves between threads.
        visit.PendingFolders -= each.NewFolder ? 1 : 0;
        each.Read.DirectoryFd = -1;
        each.Event.Folder.reset();
        each.Event.NativeFolder.reset();
    }
    if (!HasWorkers(visit.Steps.Line)) {
        Recycle(*visit.Recycled, std::span(&step, 1));
        return;
    }
    visit.Spent.push_back(std::move(step));
    if (visit.Spent.size() >= SPENT_STEPS)
        FreeSpent(visit);
}

// Hands over what is done, and waits while the window is full.
void HandReady(Visit& visit) {
    while (!visit.Steps.Empty() &&
           (visit.PendingSteps >= WINDOW_STEPS || visit.PendingBytes >= WINDOW_BYTES ||
            visit.PendingFolders >= visit.MostPendingFolders || visit.Steps.OldestDone()))
        HandOldest(visit);
}

// What the visitor makes ahead of a file just read, on the reading thread.
void Prepare(const WalkVisitor& visitor, GatheredStep& file) {
    if (!visitor.Prepare || file.Read.Result.Outcome == ReadOutcome::NotAFile)
        return;
    static const PreparedFile NONE;
    const WalkEvent& event = file.Event;
    const FoundFile found{event.Directory,  event.Key, event.NativePath, event.Find, false,
                          file.Read.Result, NONE,      event.CaseTwins};
    visitor.Prepare(found, file.Prepared);
}

// Submits the steps gathered so far as one job.
void SubmitGathered(Visit& visit) {
    if (!visit.Gathering)
        return;
    std::unique_ptr<PendingStep> step = std::move(visit.Gathering);
    PendingStep& kept = *step;
    if (kept.Files > 0) {
        const WalkVisitor& visitor = visit.Visitor;
        kept.Reads.Count = kept.Steps.size();
        kept.Reads.Read = [&kept](size_t each) {
            GatheredStep& file = kept.Steps[each];
            return file.Event.Step == WalkStep::File ? &file.Read : nullptr;
        };
        // The file's names are made with its read, off the walking thread.
        kept.Reads.Before = [&kept](size_t each) {
            GatheredStep& file = kept.Steps[each];
            NameFileStep(file.Event);
            if (!file.Event.Folder)
                file.Read.NativePath = file.Event.NativePath;
        };
        if (visitor.Prepare)
            kept.Reads.After = [&kept, &visitor](size_t each) {
                Prepare(visitor, kept.Steps[each]);
            };
        kept.Job.Run = [&kept](Pipeline& line, PipelineJob& job) {
            ReadFilesOfJob(line, job, kept.Reads);
        };
    }
    visit.Steps.Submit(std::move(step));
    HandReady(visit);
}

// Asks for the room of the step after next ahead of writing it: a job's
// room was last written by the worker that emptied it, and the calling
// thread would otherwise wait for each of its cache lines in turn.
void PrefetchRoomAhead(const PendingStep& job) {
    constexpr size_t AHEAD = 2;
    if (job.Steps.size() + AHEAD >= job.Steps.capacity())
        return;
    const char* room = reinterpret_cast<const char*>(job.Steps.data() + job.Steps.size() + AHEAD);
    for (size_t at = 0; at < sizeof(GatheredStep); at += 64)
        __builtin_prefetch(room + at, 1);
}

// Gathers a step into the job being filled; a job full in steps, files or
// bytes, and one with a file large enough to be read in ranges, is
// submitted.
void Submit(Visit& visit, WalkEvent&& event) {
    const bool isFile = event.Step == WalkStep::File;
    const uint64_t size = !isFile || event.Find.StatusPending ? 0 : event.Find.Stamp.cbFile;
    if (size > SPLIT_THRESHOLD)
        SubmitGathered(visit); // the large file begins a job
    if (!visit.Gathering)
        visit.Gathering = NewStep(visit);
    PendingStep& job = *visit.Gathering;
    PrefetchRoomAhead(job);
    GatheredStep& step = job.Steps.emplace_back(std::move(event));
    ++visit.PendingSteps;
    if (isFile) {
        FileRead& read = step.Read;
        if (step.Event.Folder) {
            read.DirectoryFd = step.Event.Folder->Fd;
            read.Entry = &step.Event.Find;
        }
        if (step.Event.Folder != visit.LastFolder) {
            step.NewFolder = true;
            ++visit.PendingFolders;
            visit.LastFolder = step.Event.Folder;
        }
        read.KnownSize = step.Event.Find.StatusPending ? -1 : static_cast<int64_t>(size);
        read.Digests = visit.Visitor.Digests;
        ++job.Files;
        job.SubmittedBytes += size;
        visit.PendingBytes += size;
    }
    if (job.Steps.size() == JOB_STEPS || job.Files == JOB_FILES ||
        job.SubmittedBytes >= JOB_BYTES || size > SPLIT_THRESHOLD ||
        visit.PendingFolders >= visit.MostPendingFolders)
        SubmitGathered(visit);
}

void HandAll(Visit& visit) {
    SubmitGathered(visit);
    while (!visit.Steps.Empty())
        HandOldest(visit);
}

} // namespace

void VisitFileSpec(WalkVisits& visits, const std::string& spec, const WalkSettings& settings) {
    WalkSink sink;
    sink.Step = [&visits](WalkEvent&& event) { Submit(visits, std::move(event)); };
    sink.BeforeMessage = [&visits] { HandAll(visits); };
    sink.Result = [&visits](int result) { KeepLastError(visits.Result, result); };
    sink.Stopped = [&visits] { return Stopped(visits); };
    WalkSettings onLine = settings;
    onLine.Line = &visits.Steps.Line;
    WalkFileSpec(spec, onLine, sink);
}

int FinishVisits(WalkVisits& visits) {
    HandAll(visits);
    return visits.Result;
}
