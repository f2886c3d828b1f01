#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "commands/compare_modes.h"
#include "commands/ordered_reads.h"
#include "commands/visit.h"
#include "compare/native_report.h"
#include "compare/observation.h"
#include "crc/crc.h"
#include "crc/file_read.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

// The reasons shown for a listed name that more than one file answers to.
constexpr const char* CASE_TWINS = "names on disk differ only in case";
constexpr const char* BACKSLASH_TWINS = "a backslash of the name reads as a folder and as a name";

// A recorded name whose backslashes may be part of a Linux name: the
// reading that exists when it is the only one; when both exist they are
// twins, reported as names that differ only in case are.
void TakeBackslashReading(ResolverCache& cache, const std::string& name, bool namesOnTheWay,
                          std::string& nativePath, std::vector<std::string>& twins) {
    if (!namesOnTheWay)
        return;
    std::vector<std::string> readings = BackslashReadingsOf(cache, name);
    if (readings.size() == 1 && readings[0] != nativePath) {
        nativePath = readings[0];
        twins = CaseTwinsOf(cache, nativePath);
    } else if (readings.size() > 1) {
        twins = std::move(readings);
    }
}

// What the disk holds now for one listed entry.
struct ListedState {
    std::string_view NativePath;        // the read's, which outlives the state
    std::vector<std::string> CaseTwins; // two or more files answer to the name
    // The read, and with /T or columns after the six the status (the
    // substitutes when the query failed); the size is the bytes read.
    Observation Seen;
    APIRET QueryRc = NO_ERROR; // with /T or columns after the six only
};

// A failed status query leaves its code's low bits in the day field; month
// 0 is no valid date, so such a file reads as changed in time.
FileStatus3 StatusOrSubstitute(const FileStatus3& status, APIRET queryRc) {
    if (queryRc == NO_ERROR)
        return status;
    FileStatus3 substitute;
    substitute.Stamp.fdateLastWrite = queryRc & 0x1F;
    return substitute;
}

// A folder whose names the jobs look up themselves: the one its first name
// resolved to, with the folders the resolver read for it (for the names and
// for their case twins).
struct FolderOfNames {
    std::string NativeDirectory;
    std::shared_ptr<const ResolverCache::Folder> Names;
    std::string TwinDirectory;
    std::shared_ptr<const ResolverCache::Folder> Twins;
};

// One listed entry on its way.
struct ListedRead {
    std::vector<std::string> CaseTwins;
    FileRead Read;
    // Set when the job looks the name up: its folder and its last name.
    std::shared_ptr<const FolderOfNames> InFolder;
    std::string_view Leaf;
    // An entry of a block that records links: its path is looked at without
    // following a link at its end, and a link is never read through.
    bool Unfollowed = false;
};

// The case twins a listed name shows at most (CaseTwinsOnThePath's limit).
constexpr size_t TWINS_SHOWN = 8;

// In the job, before the read: what the resolver would give for the name.
void LookUpInFolder(ListedRead& listed) {
    if (!listed.InFolder)
        return;
    const FolderOfNames& folder = *listed.InFolder;
    listed.Read.NativePath = NativeNameIn(*folder.Names, folder.NativeDirectory, listed.Leaf);
    listed.CaseTwins = CaseTwinsIn(*folder.Twins, folder.TwinDirectory, listed.Leaf, TWINS_SHOWN);
    listed.InFolder.reset();
}

// What a listed entry's read found, taken from it: the entry is checked once.
ListedState StateOf(ListedRead& listed) {
    const FileRead& read = listed.Read;
    ListedState state;
    state.NativePath = read.NativePath;
    state.CaseTwins = std::move(listed.CaseTwins);
    if (read.QueryStatus)
        state.QueryRc = read.QueryRc;
    const FileStatus3 status =
        read.QueryStatus ? StatusOrSubstitute(read.Status, read.QueryRc) : FileStatus3{};
    state.Seen = ObservedByName(read.Result, status, StatusFrom::ReadBytes);
    return state;
}

std::string CurrentLines(CompareRun& run, const ListedState& state, const CurrentState& current) {
    const bool crcKnown = state.Seen.Read.Outcome == ReadOutcome::Read;
    const uint32_t crc = state.Seen.Read.Crc;
    const std::string extra =
        current.Extra.Columns.Empty() ? std::string() : ColumnsDetailLine(current.Extra);
    if (!run.CompareTimes)
        return DetailLinesOfPath(run, crcKnown, crc, std::string(state.NativePath)) + extra;
    std::string lines;
    const bool queried = state.QueryRc == NO_ERROR;
    if (!queried)
        lines = QueryFailedLine(state.QueryRc);
    const FileStatus3 status{current.Stamp,  state.Seen.Mode, state.Seen.Uid,
                             state.Seen.Gid, false,           {}};
    return lines + DetailLineOfStatus(run, crcKnown, crc, status, queried) + extra;
}

// The part of a recorded name after its last backslash (slash, npos when
// it has none): empty when there is no such part.
std::string_view LeafOf(std::string_view name, size_t slash) {
    return slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
}

// Whether a last part is a name of a folder's own ("." and ".." are not).
bool IsPlainLeaf(std::string_view leaf) {
    return !leaf.empty() && leaf != "." && leaf != "..";
}

// Resolves the names of a sorted list, which come folder by folder: the
// folder of one name is looked up once for all the names in it.
struct NameResolver {
    ResolverCache& Cache;        // the run's: each folder is read once
    std::string DesignDirectory; // of the last name resolved whole
    std::string NativeDirectory; // what it resolved to; empty: resolve whole
    bool NamesOnTheWay = false;  // its folders hold names with a backslash
    // The folder whose readings were looked at last for case twins, whether
    // it has one reading at most (then only the last name of a name in it
    // can have twins), and what it resolved to.
    std::string TwinFolder;
    bool TwinFolderSingle = false;
    std::string TwinNativeFolder;

    // What CaseTwinsOnThePath gives for name; the folders on its way are
    // looked at once for all the names of a folder (a sorted list comes
    // folder by folder).
    std::vector<std::string> CaseTwins(const std::string& name) {
        const size_t slash = name.rfind('\\');
        const std::string_view leaf = LeafOf(name, slash);
        if (slash == 0 || !IsPlainLeaf(leaf))
            return CaseTwinsOnThePath(Cache, name, TWINS_SHOWN);
        if (std::string_view(name).substr(0, slash) != TwinFolder) {
            TwinFolder = name.substr(0, slash);
            TwinFolderSingle = CaseTwinsOnThePath(Cache, TwinFolder, TWINS_SHOWN).empty();
            TwinNativeFolder = ResolveNativePath(Cache, TwinFolder);
            Folder.reset();
        }
        if (!TwinFolderSingle)
            return CaseTwinsOnThePath(Cache, name, TWINS_SHOWN);
        std::vector<std::string> twins =
            CaseTwinsOf(Cache, TwinNativeFolder + "/" + std::string(leaf));
        if (twins.size() > TWINS_SHOWN)
            twins.resize(TWINS_SHOWN);
        return twins;
    }

    // The folder of names that the resolver has looked at whole for an
    // earlier name of it, so the name itself can be looked up in the job.
    std::shared_ptr<const FolderOfNames> Folder;

    // The folder to look name up in, or nullptr when it must be resolved
    // here: it is the first of its folder, the folders on its way hold names
    // with a backslash or case twins, or its last name is not a plain one.
    std::shared_ptr<const FolderOfNames> FolderFor(std::string_view name, std::string_view& leaf) {
        const size_t slash = name.rfind('\\');
        if (slash == std::string_view::npos || slash == 0 || NativeDirectory.empty() ||
            NamesOnTheWay || !TwinFolderSingle)
            return nullptr;
        leaf = LeafOf(name, slash);
        if (!IsPlainLeaf(leaf) || leaf.find('/') != std::string_view::npos)
            return nullptr;
        const std::string_view directory = name.substr(0, slash);
        if (directory != DesignDirectory || directory != TwinFolder)
            return nullptr;
        if (!Folder)
            Folder = std::make_shared<const FolderOfNames>(
                FolderOfNames{NativeDirectory, ResolvedFolder(Cache, NativeDirectory),
                              TwinNativeFolder, ResolvedFolder(Cache, TwinNativeFolder)});
        return Folder;
    }

    std::string Resolve(const std::string& name) {
        const size_t slash = name.rfind('\\');
        const std::string_view leaf = LeafOf(name, slash);
        if (!NativeDirectory.empty() && IsPlainLeaf(leaf) &&
            std::string_view(name).substr(0, slash) == DesignDirectory)
            return ResolveNativeName(Cache, NativeDirectory, std::string(leaf));
        const std::string native = ResolveNativePath(Cache, name);
        NamesOnTheWay = BackslashNamesOnTheWay(Cache, name);
        const size_t nativeSlash = native.rfind('/');
        const bool cacheable =
            slash != std::string::npos && nativeSlash != std::string::npos && nativeSlash > 0;
        DesignDirectory = cacheable ? name.substr(0, slash) : std::string();
        NativeDirectory = cacheable ? native.substr(0, nativeSlash) : std::string();
        Folder.reset();
        return native;
    }
};

// A recorded name that two or more files answer to: the database cannot say
// which was recorded, so none is taken for it (a planted twin could hide a
// changed file); the report names them all.
void ReportCaseTwins(CompareRun& run, Outcome outcome, const CrcEntry& entry,
                     const ListedState& state) {
    std::string lines;
    for (const std::string& path : state.CaseTwins)
        lines += "              * ON DISK : " + NameForConsole(path) + "\n";
    const std::string name(entry.Name);
    const std::string upper = UpperCasedAscii(state.CaseTwins[0]);
    const bool inCaseOnly =
        std::all_of(state.CaseTwins.begin(), state.CaseTwins.end(),
                    [&upper](const std::string& path) { return UpperCasedAscii(path) == upper; });
    ReportDifference(run,
                     Difference{outcome, name, std::string(state.NativePath),
                                inCaseOnly ? CASE_TWINS : BACKSLASH_TWINS, &entry, nullptr, lines});
}

// Judges one entry against what its file holds now and reports a difference.
void CheckEntry(CompareRun& run, const CrcEntry& entry, const ListedState& state) {
    ++run.Counts.FilesOnDisk;
    const ExtraFields* recordedExtra = ExtraOf(run.Main, entry);
    CurrentState current =
        CurrentStateOf(state.Seen, recordedExtra ? recordedExtra->Columns : ColumnSet{});
    current.StatusKnown = run.CompareTimes && state.QueryRc == NO_ERROR;
    current.TwinsOnDisk = state.CaseTwins.size() > 1;
    const Outcome outcome =
        Judge(&entry, current, VerdictRules{run.CompareTimes, true}, recordedExtra);
    CountOutcome(run.Counts, outcome);
    if (current.TwinsOnDisk) {
        ReportCaseTwins(run, outcome, entry, state);
        return;
    }
    if (outcome == Outcome::Same)
        return;
    // A file that kept changing says so whatever the outcome; a failure
    // says why only with CAN'T ACCESS.
    const bool changed = state.Seen.Read.Outcome == ReadOutcome::ChangedWhileRead;
    const bool withText = outcome == Outcome::CantAccess || changed;
    const std::string errorText = withText ? FailureTextOf(state.Seen.Read) : std::string();
    const bool deleted = outcome == Outcome::Deleted;
    ReportDifference(run,
                     Difference{outcome, std::string(entry.Name), std::string(state.NativePath),
                                withText ? errorText.c_str() : nullptr, &entry,
                                deleted ? nullptr : &current,
                                deleted ? std::string() : CurrentLines(run, state, current)});
}

} // namespace

namespace {

// How many folders of the names to come are read ahead.
constexpr size_t FOLDERS_AHEAD = 16;
// How many entries ahead of the scan for folders a name is asked for.
constexpr size_t NAMES_AHEAD = 8;

// One folder read ahead, and the first entry whose name is in it.
struct FolderAhead {
    size_t At = 0;
    std::string NativeDirectory;
    PipelineJob Job;
};

// The folders of the names to come, read by the workers into the run's
// resolver cache: the resolver reads the folder of every name, and one
// folder read after another here would leave the workers waiting for names.
struct FoldersAhead {
    Pipeline& Line;
    ResolverCache& Cache;
    const std::vector<CrcEntry>& Entries;
    size_t Scanned = 0;             // the entries looked at for their folders
    std::string_view LastDirectory; // the design folder of the last of them
    std::deque<std::unique_ptr<FolderAhead>> Reading;

    // A job may still read: each is waited for.
    ~FoldersAhead() { WaitUpTo(Entries.size()); }

    // Starts reading the folders of the names from entry at on, up to
    // FOLDERS_AHEAD of them. A name's folder is resolved here (its own
    // folders above are read once, as the names need them anyway).
    void ReadFrom(size_t at) {
        Scanned = std::max(Scanned, at);
        while (Reading.size() < FOLDERS_AHEAD && Scanned < Entries.size()) {
            // The names lie in the order of the file, not of the list: the
            // one a few entries on is asked for ahead of its turn.
            if (Scanned + NAMES_AHEAD < Entries.size())
                __builtin_prefetch(Entries[Scanned + NAMES_AHEAD].Name.data());
            const std::string_view name = Entries[Scanned].Name;
            const size_t slash = name.rfind('\\');
            const std::string_view directory =
                slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
            if (!directory.empty() && directory != LastDirectory) {
                auto ahead = std::make_unique<FolderAhead>();
                FolderAhead& kept = *ahead;
                kept.At = Scanned;
                kept.NativeDirectory = ResolveNativePath(Cache, std::string(directory));
                kept.Job.Run = [this, &kept](Pipeline&, PipelineJob&) {
                    ReadFolderAhead(Cache, kept.NativeDirectory);
                };
                Reading.push_back(std::move(ahead));
                SubmitJobFirst(Line, kept.Job);
            }
            LastDirectory = directory;
            ++Scanned;
        }
    }

    // Waits for the folders read ahead for the names up to entry at.
    void WaitUpTo(size_t at) {
        while (!Reading.empty() && Reading.front()->At <= at) {
            WaitForJob(Line, Reading.front()->Job);
            Reading.pop_front();
        }
    }
};

// The read of one listed entry (the one at index), its name resolved.
ListedRead ListedReadOf(CompareRun& run, NameResolver& resolver, FoldersAhead& ahead,
                        size_t index) {
    const CrcEntry& entry = run.Main.Entries[index];
    ListedRead listed;
    FileRead& read = listed.Read;
    if (entry.Flags & ENTRY_EXACT_NAME) {
        // The name of a block of exact names is its path: no other case
        // of it is looked for, nor is one its twin.
        read.NativePath = DesignToNative(std::string(entry.Name));
    } else if (listed.InFolder = resolver.FolderFor(entry.Name, listed.Leaf); !listed.InFolder) {
        ahead.WaitUpTo(index);
        const std::string name(entry.Name);
        read.NativePath = resolver.Resolve(name);
        // Folders that differ only in case make twins too (a planted "BIN"
        // beside "bin").
        listed.CaseTwins = resolver.CaseTwins(name);
        TakeBackslashReading(run.Resolver, name, resolver.NamesOnTheWay, read.NativePath,
                             listed.CaseTwins);
    }
    const ExtraFields* recordedExtra = ExtraOf(run.Main, entry);
    read.Digests = recordedExtra ? DigestsOf(recordedExtra->Columns) : DigestSet{};
    read.Attributes = recordedExtra && AttributesOf(recordedExtra->Columns);
    read.QueryStatus = run.CompareTimes || recordedExtra;
    listed.Unfollowed = recordedExtra && recordedExtra->Columns.Has(Column::Link);
    return listed;
}

// The workers read this many entries ahead of the report, up to
// JOB_ENTRIES of them in one job.
constexpr size_t WINDOW_ENTRIES = 4096;
constexpr size_t JOB_ENTRIES = 32;

// Each entry reads a file whose size is not known ahead, by its path; its
// read is set up whole when it is made.
constexpr ItemCost EACH_ENTRY{true, 0, false};
constexpr auto NOTHING_TO_SET = [](ListedRead&) {};

ReadWindow ListedWindow() {
    ReadWindow window;
    window.Items = WINDOW_ENTRIES;
    window.BatchItems = JOB_ENTRIES;
    window.BatchFiles = JOB_ENTRIES;
    return window;
}

// The listed entries on their way to their check, in the order of the list.
struct ListedChecks {
    CompareRun& Run;
    size_t Checked = 0;      // the entries checked so far
    bool ShownAhead = false; // the next one's name went to the status line already
};

// The status line shows the name while its file is waited for, when a
// drawing is due.
void ShowEntryName(ListedChecks& checks) {
    ShowFileWhenDue(checks.Run.Status, checks.Run.Main.Entries[checks.Checked].Name);
}

void CheckListed(ListedChecks& checks, ListedRead& listed) {
    CompareRun& run = checks.Run;
    if (!checks.ShownAhead)
        ShowEntryName(checks);
    checks.ShownAhead = false;
    CountFileDone(run.Status, listed.Read.Result.Bytes);
    CheckEntry(run, run.Main.Entries[checks.Checked++], StateOf(listed));
}

// The read of a listed entry. One looked at without following is first
// looked at: a regular file is read as any other, by its path without
// following a link at its end (the ring may read it); anything else (a
// link's target text, a failure) is read here from that look, its status
// with it, and leaves the job nothing to read.
FileRead* ReadOfListed(ListedRead& listed) {
    FileRead& read = listed.Read;
    if (!listed.Unfollowed || read.Unfollowed)
        return &read;
    LookUpInFolder(listed);
    int failure = 0;
    read.QueryRc = DosQueryLinkInfo(read.NativePath, read.Status, &failure);
    if (read.QueryRc == NO_ERROR && read.Status.IsRegular) {
        read.Unfollowed = true;
        read.KnownSize = static_cast<int64_t>(read.Status.Stamp.cbFile);
        return &read;
    }
    read.Result = CrcOfLookedAtPath(read.NativePath, read.Digests, read.Attributes, read.Status,
                                    read.QueryRc, failure);
    return nullptr;
}

ItemWork<ListedRead> ListedWork(ListedChecks& checks) {
    ItemWork<ListedRead> work;
    work.Read = ReadOfListed;
    work.Before = LookUpInFolder;
    work.Hand = [&checks](ListedRead& listed) { CheckListed(checks, listed); };
    work.Waiting = [&checks](const ListedRead&) {
        ShowEntryName(checks);
        checks.ShownAhead = true;
    };
    return work;
}

} // namespace

// The recorded folders, each looked at by its path after the files: one
// whose columns moved is MODE DIFFERS, one that has gone DELETED. One that
// cannot be opened for another reason is passed over: its files say why.
static void CheckListedFolders(CompareRun& run) {
    for (const CrcFolder& folder : run.Main.Folders) {
        const std::string name(folder.Name);
        const std::string native = NativeFolderOf(name);
        const SysResult opened = OpenDirectoryForWalk(-1, native);
        if (opened.Failed()) {
            if (opened.Errno == ENOENT || opened.Errno == ENOTDIR)
                CheckRecordedFolder(run, name, native, &folder, nullptr);
            continue;
        }
        FileStatus3 status;
        FileAttributes attributes;
        const bool known = ObserveFolder(opened.Fd(), native, status, attributes);
        CloseFile(opened.Fd());
        if (!known)
            continue;
        const ExtraFields now = FolderFieldsOf(status, attributes, folder.Extra.Columns);
        CheckRecordedFolder(run, name, native, &folder, &now);
    }
}

int CompareListedFilesOnly(CompareRun& run) {
    const std::vector<CrcEntry>& entries = run.Main.Entries;
    NameResolver resolver{run.Resolver, {}, {}, false, {}, false, {}, nullptr};
    FoldersAhead ahead{*run.Line, run.Resolver, entries, 0, {}, {}};
    ListedChecks checks{run};
    OrderedReads<ListedRead> reads(*run.Line, ListedWork(checks), ListedWindow());
    for (size_t each = 0; each < entries.size(); ++each) {
        if (each % JOB_ENTRIES == 0)
            ahead.ReadFrom(each);
        GatherItem(reads, EACH_ENTRY, NOTHING_TO_SET, ListedReadOf(run, resolver, ahead, each));
    }
    HandAll(reads);
    CheckListedFolders(run);
    ShowFileStatus(run.Status, nullptr); // the screen as it was before the checks
    return WriteTotals(run, 0, TotalsKind::ListedFilesOnly);
}
