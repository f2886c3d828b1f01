#include "commands/visit.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "crc/crc.h"
#include "frame/endings.h"
#include "platform/find.h"
#include "platform/process.h"
#include "platform/security_attrs.h"

namespace {

// How far the walk may run ahead of the visits: steps, and bytes to read.
// The steps and the files of one job at most, and the bytes (the sizes the
// walk saw) past which it takes no more.
ReadWindow VisitWindow(const WalkVisitor& visitor) {
    ReadWindow window;
    window.Items = 4096;
    window.Bytes = uint64_t{512} << 20;
    // The folders the steps on their way keep open: a share of the files the
    // process may open.
    window.Folders = std::max<size_t>(1, OpenFilesForWork() / 4);
    window.BatchItems = 64;
    window.BatchFiles = 32;
    window.BatchBytes = uint64_t{2} << 20;
    window.WholeFiles = NeedsWholeRead(visitor.Digests);
    return window;
}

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

// A folder entered, looked at through the walk's own descriptor of it.
void HandFolder(Visit& visit, const WalkEvent& event) {
    if (Stopped(visit) || !visit.Visitor.Folder)
        return;
    FileStatus3 status;
    FileAttributes attributes;
    const std::string& native = *event.NativeFolder;
    const bool known = event.Folder && ObserveFolder(event.Folder->Fd, native, status, attributes);
    KeepLastError(visit.Result, visit.Visitor.Folder(FoundFolder{event.Directory, native, known,
                                                                 status, attributes}));
}

// Hands one step to the visitor (none once the walk is stopped).
void HandStep(Visit& visit, const GatheredStep& step) {
    const WalkEvent& event = step.Event;
    WalkVisitor& visitor = visit.Visitor;
    switch (event.Step) {
    case WalkStep::File:
        HandFile(visit, step);
        return;
    case WalkStep::Folder:
        HandFolder(visit, event);
        return;
    case WalkStep::BeginSpec:
        visit.SpecStart = visit.FilesFound;
        visit.SpecBegun = event.Spec;
        visit.LastVisit = 0; // a specification's folders are visits of their own

        if (!Stopped(visit) && visitor.BeginSpec)
            visitor.BeginSpec(event.Spec, event.Names);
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
            KeepLastError(visit.Result, visitor.NotEntered(event.Directory, event.PseudoKind));
        return;
    case WalkStep::FolderError:
        if (!Stopped(visit) && visitor.DirectoryError)
            KeepLastError(visit.Result, visitor.DirectoryError(event.Directory, event.Errno));
        return;
    }
}

// Asks for the names of the step after the one being handed (and what
// File will write to), which a worker wrote.
void PrefetchStep(const GatheredStep& next) {
    __builtin_prefetch(next.Event.Key.data());
    __builtin_prefetch(next.Event.Directory.data());
    if (const void* target = next.Prepared.WritesTo)
        __builtin_prefetch(target, 1);
}

// Hands a step to the visitor. The folder is let go of as its step is
// handed, not when the step is freed later; so is its path, which only this
// thread shares out, so that no count of its sharers moves between threads.
void HandAndLetGo(Visit& visit, GatheredStep& step) {
    HandStep(visit, step);
    step.Read.DirectoryFd = -1;
    step.Event.Folder.reset();
    step.Event.NativeFolder.reset();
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

// The file's names are made with its read, off the walking thread.
void NameStep(GatheredStep& step) {
    NameFileStep(step.Event);
    if (!step.Event.Folder)
        step.Read.NativePath = step.Event.NativePath;
}

// The read of a step: a file's, none for the other steps. A link of a walk
// that records links is not read either: nothing behind it is opened, and
// what stands for its read is that of its target text, made here with its
// names and what Prepare makes of it.
FileRead* ReadOf(const WalkVisitor& visitor, GatheredStep& step) {
    if (step.Event.Step != WalkStep::File)
        return nullptr;
    if (!step.Event.Find.IsLink)
        return &step.Read;
    NameStep(step);
    step.Read.Result = CrcOfBytes(step.Event.Find.LinkTarget, step.Read.Digests);
    Prepare(visitor, step);
    return nullptr;
}

// Gathers a step into the job being filled.
void Submit(Visit& visit, WalkEvent&& event) {
    const bool isFile = event.Step == WalkStep::File;
    // A file whose status is still to be taken counts at the size seen
    // ahead, if any: a large one then has a job of its own, which starts first.
    const uint64_t size = !isFile                    ? 0
                          : event.Find.StatusPending ? event.SizeAhead
                                                     : event.Find.Stamp.cbFile;
    const bool newFolder = isFile && event.Folder != visit.LastFolder;
    if (newFolder)
        visit.LastFolder = event.Folder;
    const auto fill = [&visit, isFile, size](GatheredStep& step) {
        if (!isFile)
            return;
        FileRead& read = step.Read;
        if (step.Event.Folder) {
            read.DirectoryFd = step.Event.Folder->Fd;
            read.Entry = &step.Event.Find;
        }
        read.KnownSize = step.Event.Find.StatusPending ? -1 : static_cast<int64_t>(size);
        read.Digests = visit.Visitor.Digests;
        read.Attributes = visit.Visitor.Attributes;
    };
    GatherItem(visit.Steps, ItemCost{isFile, size, newFolder}, fill, std::move(event));
}

ItemWork<GatheredStep> VisitWork(Visit& visit) {
    ItemWork<GatheredStep> work;
    work.Read = [&visitor = visit.Visitor](GatheredStep& step) { return ReadOf(visitor, step); };
    work.Before = NameStep;
    work.After = [&visit](GatheredStep& step) {
        Prepare(visit.Visitor, step);
        // A tree with one large file is likely to have more, and a file read
        // whole cannot be shared out once it is met: the walk looks for them
        // ahead from now on.
        if (step.Read.Result.Bytes >= SIZE_WORTH_SEEING && visit.Steps.Window.WholeFiles)
            visit.SeesSizes.store(true, std::memory_order_relaxed);
    };
    work.Hand = [&visit](GatheredStep& step) { HandAndLetGo(visit, step); };
    work.Ahead = PrefetchStep;
    return work;
}

} // namespace

bool ObserveFolder(int fd, const std::string& nativePath, FileStatus3& status,
                   FileAttributes& attributes) {
    // Its last name, which the hidden bit is taken from.
    if (DosQueryFileInfo(fd, nativePath.substr(nativePath.rfind('/') + 1), status) != NO_ERROR)
        return false;
    attributes = FileAttributesOf(FolderSecurityAttrsOf(fd));
    return true;
}

void VisitFileSpec(WalkVisits& visits, const std::string& spec, const WalkSettings& settings) {
    WalkSink sink;
    sink.Step = [&visits](WalkEvent&& event) { Submit(visits, std::move(event)); };
    sink.BeforeMessage = [&visits] { HandAll(visits.Steps); };
    sink.Result = [&visits](int result) { KeepLastError(visits.Result, result); };
    sink.Stopped = [&visits] { return Stopped(visits); };
    WalkSettings onLine = settings;
    onLine.Line = &visits.Steps.Batches.Line;
    onLine.SizesAhead = &visits.SeesSizes;
    WalkFileSpec(spec, onLine, sink);
}

WalkVisits::WalkVisits(Pipeline& line, WalkVisitor& visitor)
    : Visitor(visitor), Steps(line, VisitWork(*this), VisitWindow(visitor)) {}

int FinishVisits(WalkVisits& visits) {
    HandAll(visits.Steps);
    return visits.Result;
}
