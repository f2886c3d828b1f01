#include "commands/visit.h"

#include <memory>

#include "frame/endings.h"

// One step on its way: a file step with the read of its file as its job, or
// another step, which only keeps its place.
struct PendingStep {
    WalkEvent Event;
    FileRead Read;
    uint64_t SubmittedBytes = 0; // the size the walk saw, counted against the window
    PipelineJob Job;
};

WalkVisits::WalkVisits(Pipeline& line, WalkVisitor& visitor) : Visitor(visitor), Steps{line, {}} {}
WalkVisits::~WalkVisits() = default;

namespace {

// How far the walk may run ahead of the visits: steps, and bytes to read.
constexpr size_t WINDOW_STEPS = 1024;
constexpr uint64_t WINDOW_BYTES = uint64_t{512} << 20;

using Visit = WalkVisits;

bool Stopped(const Visit& visit) {
    return visit.Visitor.Stopped && visit.Visitor.Stopped();
}

void HandFile(Visit& visit, const PendingStep& step) {
    // An entry that is no regular file after all is passed over, as a search
    // that looked at it would have done.
    if (step.Read.Result.Rc == NOT_A_FILE)
        return;
    ++visit.FilesFound;
    const bool first = step.Event.FolderVisit != visit.LastVisit;
    visit.LastVisit = step.Event.FolderVisit;
    if (Stopped(visit) || !visit.Visitor.File)
        return;
    const FoundFile file{step.Event.Directory, step.Event.Key, step.Event.NativePath,
                         step.Event.Find,      first,          step.Read.Result};
    KeepLastError(visit.Result, visit.Visitor.File(file));
}

// Hands one step to the visitor (none once the walk is stopped).
void Hand(Visit& visit, const PendingStep& step) {
    const WalkEvent& event = step.Event;
    WalkVisitor& visitor = visit.Visitor;
    switch (event.Step) {
    case WalkStep::File:
        HandFile(visit, step);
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

void HandOldest(Visit& visit) {
    const std::unique_ptr<PendingStep> step = visit.Steps.TakeOldest();
    visit.PendingBytes -= step->SubmittedBytes;
    Hand(visit, *step);
}

// Hands over what is done, and waits while the window is full.
void HandReady(Visit& visit) {
    while (!visit.Steps.Empty() && (visit.Steps.Size() >= WINDOW_STEPS ||
                                    visit.PendingBytes >= WINDOW_BYTES || visit.Steps.OldestDone()))
        HandOldest(visit);
}

void HandAll(Visit& visit) {
    while (!visit.Steps.Empty())
        HandOldest(visit);
}

void Submit(Visit& visit, WalkEvent&& event) {
    auto step = std::make_unique<PendingStep>();
    step->Event = std::move(event);
    if (step->Event.Step == WalkStep::File) {
        PendingStep& kept = *step;
        FileRead& read = kept.Read;
        if (kept.Event.Folder) {
            read.Directory = kept.Event.Folder;
            read.Entry = &kept.Event.Find;
        }
        read.KnownSize =
            kept.Event.Find.StatusPending ? -1 : static_cast<int64_t>(kept.Event.Find.Stamp.cbFile);
        read.WantDigest = visit.Visitor.WantDigest;
        // The file's names are made with its read, off the walking thread.
        kept.Job.Run = [&kept](Pipeline& line, PipelineJob& job) {
            NameFileStep(kept.Event);
            if (!kept.Event.Folder)
                kept.Read.NativePath = kept.Event.NativePath;
            ReadFileJob(line, job, kept.Read);
        };
        kept.SubmittedBytes = kept.Event.Find.Stamp.cbFile;
        visit.PendingBytes += kept.SubmittedBytes;
    }
    visit.Steps.Submit(std::move(step));
    HandReady(visit);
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
