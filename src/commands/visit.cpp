#include "commands/visit.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "frame/endings.h"

// One file of a job: its step, its read and what Prepare made of it.
struct PendingFile {
    WalkEvent Event;
    FileRead Read;
    std::string Prepared;
};

// One step on its way: consecutive file steps read as one job (one lock and
// one wake-up for many small files), or another step, which only keeps its
// place. Files has room for all of a job's files from the start, so that
// no read moves while it is on its way.
struct PendingStep {
    WalkEvent Event; // a step other than a file
    std::vector<PendingFile> Files;
    FilesOfJob Reads; // how the job reads Files
    // Steps already handed, freed by the worker that runs this one's job:
    // their names and lines were made on workers, and freeing them is work
    // the walking thread need not do.
    std::vector<std::unique_ptr<PendingStep>> Spent;
    uint64_t SubmittedBytes = 0; // the sizes the walk saw, counted against the window
    PipelineJob Job;
};

WalkVisits::WalkVisits(Pipeline& line, WalkVisitor& visitor) : Visitor(visitor), Steps{line, {}} {}
WalkVisits::~WalkVisits() = default;

namespace {

// How far the walk may run ahead of the visits: steps, and bytes to read.
constexpr size_t WINDOW_STEPS = 4096;
constexpr uint64_t WINDOW_BYTES = uint64_t{512} << 20;
// The files of one job at most, and the bytes (the sizes the walk saw) past
// which it takes no more. A file the walk saw larger than a split read's
// threshold is a job of its own.
constexpr size_t JOB_FILES = 32;
constexpr uint64_t JOB_BYTES = uint64_t{2} << 20;

using Visit = WalkVisits;

bool Stopped(const Visit& visit) {
    return visit.Visitor.Stopped && visit.Visitor.Stopped();
}

void HandFile(Visit& visit, const PendingFile& pending) {
    // An entry that is no regular file after all is passed over, as a search
    // that looked at it would have done.
    if (pending.Read.Result.Rc == NOT_A_FILE)
        return;
    ++visit.FilesFound;
    const WalkEvent& event = pending.Event;
    const bool first = event.FolderVisit != visit.LastVisit;
    visit.LastVisit = event.FolderVisit;
    if (Stopped(visit) || !visit.Visitor.File)
        return;
    const FoundFile file{event.Directory, event.Key,           event.NativePath, event.Find,
                         first,           pending.Read.Result, pending.Prepared};
    KeepLastError(visit.Result, visit.Visitor.File(file));
}

// Hands one step to the visitor (none once the walk is stopped).
void Hand(Visit& visit, const PendingStep& step) {
    for (const PendingFile& file : step.Files)
        HandFile(visit, file);
    if (!step.Files.empty())
        return;
    const WalkEvent& event = step.Event;
    WalkVisitor& visitor = visit.Visitor;
    switch (event.Step) {
    case WalkStep::File:
        return;
    case WalkStep::BeginSpec:
        visit.SpecStart = visit.FilesFound;
        visit.LastVisit = 0; // a specification's folders are visits of their own

        if (!Stopped(visit) && visitor.BeginSpec)
            visitor.BeginSpec(event.Spec);
        return;
    case WalkStep::EndSpec:
        if (!Stopped(visit) && visitor.EndSpec)
            KeepLastError(visit.Result,
                          visitor.EndSpec(event.Spec, visit.FilesFound - visit.SpecStart));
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

// Steps handed before they are given to a worker to free.
constexpr size_t SPENT_STEPS = 64;

// Gives the steps handed so far to a worker to free, as a step of its own
// that keeps its place like any other.
void FreeSpent(Visit& visit) {
    auto step = std::make_unique<PendingStep>();
    step->Spent = std::move(visit.Spent);
    visit.Spent.clear();
    PendingStep& kept = *step;
    kept.Job.Run = [&kept](Pipeline&, PipelineJob&) { kept.Spent.clear(); };
    ++visit.PendingSteps;
    visit.Steps.Submit(std::move(step));
}

void HandOldest(Visit& visit) {
    std::unique_ptr<PendingStep> step = visit.Steps.TakeOldest();
    visit.PendingBytes -= step->SubmittedBytes;
    visit.PendingSteps -= std::max<size_t>(1, step->Files.size());
    Hand(visit, *step);
    if (step->Files.empty() || !HasWorkers(visit.Steps.Line))
        return;
    visit.Spent.push_back(std::move(step));
    if (visit.Spent.size() >= SPENT_STEPS)
        FreeSpent(visit);
}

// Hands over what is done, and waits while the window is full.
void HandReady(Visit& visit) {
    while (!visit.Steps.Empty() && (visit.PendingSteps >= WINDOW_STEPS ||
                                    visit.PendingBytes >= WINDOW_BYTES || visit.Steps.OldestDone()))
        HandOldest(visit);
}

// What the visitor makes ahead of a file just read, on the reading thread.
void Prepare(const WalkVisitor& visitor, PendingFile& file) {
    if (!visitor.Prepare || file.Read.Result.Rc == NOT_A_FILE)
        return;
    static const std::string NONE;
    const WalkEvent& event = file.Event;
    const FoundFile found{event.Directory,  event.Key, event.NativePath, event.Find, false,
                          file.Read.Result, NONE};
    visitor.Prepare(found, file.Prepared);
}

// Submits the file steps gathered so far as one job.
void SubmitGathered(Visit& visit) {
    if (!visit.Gathering)
        return;
    std::unique_ptr<PendingStep> step = std::move(visit.Gathering);
    PendingStep& kept = *step;
    const WalkVisitor& visitor = visit.Visitor;
    kept.Reads.Count = kept.Files.size();
    kept.Reads.Read = [&kept](size_t each) -> FileRead& { return kept.Files[each].Read; };
    // The file's names are made with its read, off the walking thread.
    kept.Reads.Before = [&kept](size_t each) {
        PendingFile& file = kept.Files[each];
        NameFileStep(file.Event);
        if (!file.Event.Folder)
            file.Read.NativePath = file.Event.NativePath;
    };
    if (visitor.Prepare)
        kept.Reads.After = [&kept, &visitor](size_t each) { Prepare(visitor, kept.Files[each]); };
    kept.Job.Run = [&kept](Pipeline& line, PipelineJob& job) {
        ReadFilesOfJob(line, job, kept.Reads);
    };
    visit.Steps.Submit(std::move(step));
    HandReady(visit);
}

// Gathers a file step into the job being filled; a job full in files or
// bytes, and a file large enough to be read in ranges, is submitted.
void GatherFile(Visit& visit, WalkEvent&& event) {
    const uint64_t size = event.Find.StatusPending ? 0 : event.Find.Stamp.cbFile;
    if (size > SPLIT_THRESHOLD)
        SubmitGathered(visit); // a job of its own
    if (!visit.Gathering) {
        visit.Gathering = std::make_unique<PendingStep>();
        visit.Gathering->Files.reserve(JOB_FILES);
    }
    PendingStep& step = *visit.Gathering;
    PendingFile& file = step.Files.emplace_back();
    file.Event = std::move(event);
    FileRead& read = file.Read;
    if (file.Event.Folder) {
        read.Directory = file.Event.Folder;
        read.Entry = &file.Event.Find;
    }
    read.KnownSize = file.Event.Find.StatusPending ? -1 : static_cast<int64_t>(size);
    read.WantDigest = visit.Visitor.WantDigest;
    step.SubmittedBytes += size;
    visit.PendingBytes += size;
    ++visit.PendingSteps;
    if (step.Files.size() == JOB_FILES || step.SubmittedBytes >= JOB_BYTES ||
        size > SPLIT_THRESHOLD)
        SubmitGathered(visit);
}

void Submit(Visit& visit, WalkEvent&& event) {
    if (event.Step == WalkStep::File) {
        GatherFile(visit, std::move(event));
        return;
    }
    SubmitGathered(visit);
    auto step = std::make_unique<PendingStep>();
    step->Event = std::move(event);
    ++visit.PendingSteps;
    visit.Steps.Submit(std::move(step));
    HandReady(visit);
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
