#include "crc/file_read.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crc/crc.h"
#include "crc/crc_kernels.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/ring_reads.h"
#include "platform/shared_maps.h"

// The ranges of one split read: read by any worker, joined by the last.
struct FileRanges {
    int Fd = -1;
    uint64_t Size = 0;
    ChangeStamp Before;    // the file's stamp before its ranges were read
    int64_t ReadStart = 0; // the file clock then
    std::vector<SpanRead> Parts;
    size_t Stripes = 0;      // runs of consecutive ranges, one to a worker
    bool SecondPass = false; // the ranges read again (WantsSecondRead)
};

FileRead::FileRead() = default;
FileRead::~FileRead() = default;
FileRead::FileRead(FileRead&&) noexcept = default;
FileRead& FileRead::operator=(FileRead&&) noexcept = default;

namespace {

// Feeds one buffer to the CRC register and to every stream not yet failed.
void FeedDigests(uint32_t& crcRegister, DigestStreams* streams, const uint8_t* bytes,
                 size_t count) {
    crcRegister = CrcUpdate(crcRegister, bytes, count);
    if (!streams)
        return;
    for (size_t each = 0; each < DIGEST_KINDS; ++each) {
        const auto kind = static_cast<DigestKind>(each);
        DigestState* state = streams->Of[each];
        if (state && !streams->Failed.Has(kind) && !UpdateDigest(*state, bytes, count))
            streams->Failed = streams->Failed.With(kind);
    }
}

} // namespace

SpanRead ReadSpan(int fd, int64_t offset, uint64_t length, DigestStreams* streams,
                  int64_t knownEnd) {
    SpanRead span;
    uint32_t crcRegister = CrcStart();
    uint8_t* buffer = ReadBuffer();
    if (!buffer)
        span.Errno = ENOMEM;
    while (buffer && span.Bytes < length) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(READ_BUFFER_SIZE, length - span.Bytes));
        const SysResult read =
            offset < 0
                ? ReadFileBlock(fd, buffer, want)
                : ReadFileBlockAt(fd, buffer, want, static_cast<uint64_t>(offset) + span.Bytes);
        if (read.Failed()) {
            span.Errno = read.Errno;
            break;
        }
        const int64_t got = read.Value;
        if (got == 0)
            break;
        FeedDigests(crcRegister, streams, buffer, static_cast<size_t>(got));
        span.Bytes += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < want && knownEnd > 0 &&
            span.Bytes >= static_cast<uint64_t>(knownEnd))
            break;
    }
    span.Crc = CrcFinish(crcRegister);
    return span;
}

ReadOutcome FailedOpenOutcome(int errnoValue) {
    // A name on the way that is a file, not a directory, means the directory
    // does not exist either.
    return (errnoValue == ENOENT || errnoValue == ENOTDIR) ? ReadOutcome::Missing
                                                           : ReadOutcome::CantOpen;
}

namespace {

// A change time this recent, before the start of a read, may belong to a
// write still under way (its time is taken as it begins) or to a tick of
// the file clock in which a further write would not move it; one this far
// after the start is a clock set back, and is believed.
constexpr int64_t RECENT_NS = 20 * 1000 * 1000;
constexpr int64_t AHEAD_NS = 50 * 1000 * 1000;
constexpr int MOST_WAITS = 50; // of a millisecond each

bool ChangedJustNow(int64_t changedNs, int64_t readStart) {
    return changedNs >= readStart - RECENT_NS && changedNs < readStart + AHEAD_NS;
}

// Stores through a shared mapping into pages already dirty move neither the
// modification nor the change time, so the stamp check cannot see them. A
// file that may be taking such stores is read twice: one another process
// holds mapped shared and writable, and one modified in the last two
// seconds (or stamped ahead of the clock), which a writer that mapped it
// after the run's look at the maps may still be storing into.
constexpr int64_t RECENTLY_MODIFIED_NS = int64_t{2} * 1000 * 1000 * 1000;

bool WantsSecondRead(const ChangeStamp& before, int64_t readStart) {
    return before.ModifiedNs >= readStart - RECENTLY_MODIFIED_NS ||
           MappedSharedWritableElsewhere(before.Device, before.Inode);
}

// The stamp before a read, taken at readStart (the clock read first: a tick
// that ends between the two must not hide the stamp's own). A file changed
// just now: waits (50 ms at most) until its change is old enough that a
// change during the read moves its stamp.
ChangeStamp SettledStamp(int fd, int64_t& readStart, ChangeStamp stamp) {
    for (int wait = 0; wait < MOST_WAITS && ChangedJustNow(stamp.ChangedNs, readStart); ++wait) {
        DosSleep(1);
        readStart = FileClockNs();
        stamp = ChangeStampOf(fd);
    }
    return stamp;
}

// True when the read that began with before at readStart cannot stand for
// one state of the file.
bool ChangedSince(int fd, const ChangeStamp& before, int64_t readStart) {
    return !(ChangeStampOf(fd) == before) || ChangedJustNow(before.ChangedNs, readStart);
}

// The security attributes of the open file.
FileAttributes AttributesOf(int fd) {
    return FileAttributesOf(SecurityAttrsOf(fd));
}

// An open file to read, with its stamp as it was opened and the file clock
// read just before.
struct OpenedFile {
    int Fd = -1;
    ChangeStamp Stamp;
    int64_t ReadStart = 0;
};

// The file opened (Fd -1 with Result set when it is not). The status the
// open takes says whether it is a regular file and is the stamp before the
// read: one status call for both.
OpenedFile OpenForRead(FileRead& read) {
    OpenedFile opened;
    opened.ReadStart = FileClockNs();
    bool isFile = true;
    bool regular = false;
    SysResult open;
    if (read.Entry && read.Entry->StatusPending) {
        open = OpenPendingEntry(read.DirectoryFd, *read.Entry, isFile, &opened.Stamp);
        regular = true; // only a regular file is opened
    } else {
        open = read.DirectoryFd >= 0 && read.Entry
                   ? OpenFileIn(read.DirectoryFd, read.Entry->achName, read.KnownSize)
                   : OpenFileForReading(read.NativePath, !read.Unfollowed);
        if (!open.Failed()) {
            opened.Stamp = ChangeStampOf(open.Fd(), &regular);
            if (read.KnownSize < 0)
                AdviseSequentialRead(open.Fd(), opened.Stamp.Size);
        }
    }
    opened.Fd = open.Fd();
    if (!isFile) {
        read.Result.Outcome = ReadOutcome::NotAFile;
        opened.Fd = -1;
        return opened;
    }
    if (opened.Fd < 0) {
        read.Result.Errno = open.Errno;
        read.Result.Outcome = FailedOpenOutcome(read.Result.Errno);
        read.Result.Crc = CRC_OF_FAILED_OPEN;
        return opened;
    }
    if (!regular) {
        // A FIFO or a device (a name flipped to one, or a link to one) would
        // be read forever, or say nothing of the file.
        CloseFile(opened.Fd);
        opened.Fd = -1;
        read.Result.Outcome = ReadOutcome::NotRegular;
        read.Result.Crc = CRC_OF_FAILED_OPEN;
    } else if (read.Attributes) {
        read.Result.Attributes = AttributesOf(opened.Fd);
    }
    return opened;
}

void TakeSpan(FileRead& read, const SpanRead& span) {
    read.Result.Crc = span.Crc;
    read.Result.Bytes = span.Bytes;
    read.Result.Errno = span.Errno;
    read.Result.Outcome = span.Errno != 0 ? ReadOutcome::ReadFailed : ReadOutcome::Read;
}

void MarkChanged(FileRead& read) {
    read.Result.Outcome = ReadOutcome::ChangedWhileRead;
    read.Result.Crc = CRC_OF_FAILED_OPEN;
    read.Result.Digests.Known = {};
}

// The second read of a file that wants one, against the first (whose CRC
// and digest stay when the two agree): one that failed is the read's
// failure, one that saw other bytes a change while it was read.
void CompareSecondRead(FileRead& read, const SpanRead& again) {
    if (again.Errno != 0) {
        TakeSpan(read, again);
        read.Result.Digests.Known = {};
    } else if (again.Crc != read.Result.Crc || again.Bytes != read.Result.Bytes) {
        MarkChanged(read);
    }
}

// No more than a buffer past the size seen before a read.
uint64_t MostToRead(const ChangeStamp& before) {
    return static_cast<uint64_t>(before.Size < 0 ? 0 : before.Size) + READ_BUFFER_SIZE;
}

// The digest streams a read asks for, started; those the library could not
// start are failed from the outset.
struct StartedDigests {
    std::array<DigestStream, DIGEST_KINDS> Owned;
    DigestStreams Streams;
};

void StartDigests(const FileRead& read, StartedDigests& started) {
    for (size_t each = 0; each < DIGEST_KINDS; ++each) {
        const auto kind = static_cast<DigestKind>(each);
        if (read.Digests.Has(kind) && !(started.Owned[each] = StartDigest(kind)))
            started.Streams.Failed = started.Streams.Failed.With(kind);
        started.Streams.Of[each] = started.Owned[each].get();
    }
}

// The digests known once a read of the whole file (span) is done.
void FinishDigests(FileRead& read, StartedDigests& started, const SpanRead& span) {
    FileDigests& digests = read.Result.Digests;
    for (size_t each = 0; each < DIGEST_KINDS && span.Errno == 0; ++each) {
        const auto kind = static_cast<DigestKind>(each);
        if (started.Owned[each] && !started.Streams.Failed.Has(kind) &&
            FinishDigest(*started.Owned[each], digests.Of(kind)))
            digests.Known = digests.Known.With(kind);
    }
}

// One whole read from the start that feeds the CRC and every digest the
// read asks for in one pass; the digests are known once it read to the end.
SpanRead ReadWithDigests(FileRead& read, int fd, const ChangeStamp& before) {
    read.Result.Digests.Known = {};
    if (read.Digests.Empty())
        return ReadSpan(fd, 0, MostToRead(before), nullptr, before.Size);
    StartedDigests started;
    StartDigests(read, started);
    const SpanRead span = ReadSpan(fd, 0, MostToRead(before), &started.Streams, before.Size);
    FinishDigests(read, started, span);
    return span;
}

// The same of a whole file's bytes already read (through a ring).
SpanRead DigestsOfBytes(FileRead& read, const uint8_t* bytes, uint64_t size) {
    read.Result.Digests.Known = {};
    StartedDigests started;
    StartDigests(read, started);
    SpanRead span;
    uint32_t crcRegister = CrcStart();
    if (size > 0)
        FeedDigests(crcRegister, read.Digests.Empty() ? nullptr : &started.Streams, bytes,
                    static_cast<size_t>(size));
    span.Crc = CrcFinish(crcRegister);
    span.Bytes = size;
    FinishDigests(read, started, span);
    return span;
}

// Up to reads whole reads from the start, until one of them saw the file's
// stamp stay as it was; ChangedWhileRead when none did. The first read
// starts from the stamp of the open. A read goes no more than a buffer past
// the size seen before it, and ends at a short read once it has that size:
// a file that grew after it is caught by its stamp. The read that stood is
// checked by a second one (CRC only) when the file wants it
// (WantsSecondRead). Closes the file.
void ReadWhole(FileRead& read, OpenedFile opened, int reads = 2) {
    const int fd = opened.Fd;
    bool changed = true;
    ChangeStamp before;
    int64_t readStart = 0;
    for (int each = 0; each < reads && changed; ++each) {
        readStart = opened.ReadStart;
        before = opened.Stamp;
        if (each > 0) {
            readStart = FileClockNs();
            before = ChangeStampOf(fd);
        }
        before = SettledStamp(fd, readStart, before);
        TakeSpan(read, ReadWithDigests(read, fd, before));
        changed = read.Result.Outcome == ReadOutcome::Read && ChangedSince(fd, before, readStart);
    }
    if (changed)
        MarkChanged(read);
    else if (read.Result.Outcome == ReadOutcome::Read && WantsSecondRead(before, readStart))
        CompareSecondRead(read, ReadSpan(fd, 0, MostToRead(before), nullptr, before.Size));
    CloseFile(fd);
}

void QueryStatus(FileRead& read) {
    if (read.QueryStatus)
        read.QueryRc = read.Unfollowed ? DosQueryLinkInfo(read.NativePath, read.Status)
                                       : DosQueryPathInfo(read.NativePath, read.Status);
}

// Joins the ranges in order as one read to the end would have seen them: up
// to the first range cut short (the end came early) or failed, and when all
// were whole, on from the size seen at the open to wherever the end is now.
SpanRead JoinedRanges(const FileRanges& ranges) {
    SpanRead joined;
    joined.Crc = CrcFinish(CrcStart());
    bool whole = true;
    for (const SpanRead& part : ranges.Parts) {
        joined.Crc = CrcCombine(joined.Crc, part.Crc, part.Bytes);
        const uint64_t expected = std::min<uint64_t>(RANGE_SIZE, ranges.Size - joined.Bytes);
        joined.Bytes += part.Bytes;
        if (part.Errno != 0) {
            joined.Errno = part.Errno;
            whole = false;
            break;
        }
        if (part.Bytes < expected) {
            whole = false;
            break;
        }
    }
    while (whole) {
        const SpanRead tail = ReadSpan(ranges.Fd, static_cast<int64_t>(joined.Bytes), RANGE_SIZE);
        joined.Crc = CrcCombine(joined.Crc, tail.Crc, tail.Bytes);
        joined.Bytes += tail.Bytes;
        joined.Errno = tail.Errno;
        // Past the size seen, one range at most: a file that grows as fast
        // as it is read ends the read, and its stamp says it changed.
        if (tail.Errno != 0 || tail.Bytes < RANGE_SIZE || joined.Bytes > ranges.Size)
            break;
    }
    return joined;
}

// The finish of a pass over the ranges. After the first, a file that
// changed while its ranges were read is read once more, whole; one that
// wants a second read (WantsSecondRead) has its ranges read again side by
// side, and true says so. The second pass is compared with the first.
bool FinishRanges(FileRead& read) {
    FileRanges& ranges = *read.Ranges;
    const SpanRead joined = JoinedRanges(ranges);
    if (ranges.SecondPass) {
        CompareSecondRead(read, joined);
    } else {
        TakeSpan(read, joined);
        if (read.Result.Outcome == ReadOutcome::Read &&
            ChangedSince(ranges.Fd, ranges.Before, ranges.ReadStart)) {
            const int fd = ranges.Fd;
            ranges.Fd = -1;
            const int64_t readStart = FileClockNs(); // first: see SettledStamp
            ReadWhole(read, OpenedFile{fd, ChangeStampOf(fd), readStart}, 1);
            return false;
        }
        if (read.Result.Outcome == ReadOutcome::Read &&
            WantsSecondRead(ranges.Before, ranges.ReadStart)) {
            ranges.SecondPass = true;
            return true;
        }
    }
    CloseFile(ranges.Fd);
    ranges.Fd = -1;
    return false;
}

// Reads the ranges of one stripe: ranges stripe, stripe + Stripes, ... so
// that the stripes move through the file side by side.
void ReadStripe(FileRanges& ranges, size_t stripe) {
    for (size_t range = stripe; range < ranges.Parts.size(); range += ranges.Stripes) {
        const uint64_t offset = range * RANGE_SIZE;
        ranges.Parts[range] = ReadSpan(ranges.Fd, static_cast<int64_t>(offset),
                                       std::min<uint64_t>(RANGE_SIZE, ranges.Size - offset));
    }
}

// Splits job into the stripes of the read's ranges; their finish goes on
// with then once the read is done.
void SplitRanges(Pipeline& line, PipelineJob& job, FileRead& read, std::function<void()> then) {
    FileRanges& ranges = *read.Ranges;
    SplitJob(
        line, job, ranges.Stripes, [&ranges](size_t stripe) { ReadStripe(ranges, stripe); },
        [&line, &job, &read, then = std::move(then)]() mutable {
            if (FinishRanges(read)) {
                SplitRanges(line, job, read, std::move(then));
                return;
            }
            QueryStatus(read);
            if (then)
                then();
        });
}

// The size the search saw (or the entry's own status) decides; else the
// size at the open.
int64_t SizeOf(const FileRead& read, const OpenedFile& opened) {
    if (read.Entry)
        return static_cast<int64_t>(read.Entry->Stamp.cbFile);
    return read.KnownSize >= 0 ? read.KnownSize : opened.Stamp.Size;
}

// Whether the ring may read the file: not one seen larger than the ring
// reads, nor one whose attributes are asked for where the ring cannot tell
// that it has none (they are read from an ordinary descriptor).
bool RingMayRead(const FileRead& read) {
    if ((read.Attributes && !RingReadsTellAttributes()) ||
        read.KnownSize >= static_cast<int64_t>(RING_FILE_MOST))
        return false;
    if (read.Entry && read.Entry->StatusPending)
        return read.DirectoryFd >= 0;
    return (read.DirectoryFd >= 0 && read.Entry) || !read.NativePath.empty();
}

// The file as the ring opens it: as OpenForRead would, by the entry's name
// in its folder (without following a link for an entry whose status is
// pending), else by its path.
RingFile RingFileOf(FileRead& read) {
    RingFile file;
    file.KnownSize = read.Entry && !read.Entry->StatusPending
                         ? static_cast<int64_t>(read.Entry->Stamp.cbFile)
                         : read.KnownSize;
    if (read.Entry && (read.Entry->StatusPending || read.DirectoryFd >= 0)) {
        file.DirectoryFd = read.DirectoryFd;
        file.Name = read.Entry->achName.c_str();
        if (read.Entry->StatusPending) {
            file.Follow = false;
            file.Pending = read.Entry;
        }
    } else {
        file.Name = read.NativePath.c_str();
        file.Follow = !read.Unfollowed;
    }
    file.Attributes = read.Attributes;
    return file;
}

// How the ring's read of a file went: taken, to be read once more
// (WantsSecondRead), or left to the ordinary read.
enum class RingTake : uint8_t { Taken, Again, Left };

// The ordinary read fills in the entry's status anew.
RingTake LeftToOrdinaryRead(const RingFile& file) {
    if (file.Pending)
        file.Pending->StatusPending = true;
    return RingTake::Left;
}

// Takes what the ring read of a file, its reads begun at readStart: left
// to the ordinary read when the ring could not read it, or it changed just
// now (the ordinary read waits for the change to settle).
// A file with extended attributes has them read from an ordinary
// descriptor, by the libraries that make their text.
RingTake TakeRingRead(FileRead& read, const RingFile& file, int64_t readStart) {
    if (!file.Read)
        return RingTake::Left;
    if (ChangedJustNow(file.Stamp.ChangedNs, readStart) || (read.Attributes && !file.Bare))
        return LeftToOrdinaryRead(file);
    TakeSpan(read, DigestsOfBytes(read, file.Bytes, file.Size));
    if (read.Attributes)
        read.Result.Attributes = FileAttributesOf(SecurityAttrs{});
    return WantsSecondRead(file.Stamp, readStart) ? RingTake::Again : RingTake::Taken;
}

// The second read of a file that wants one, through the ring too: it
// stands when it read the same bytes under the same status; otherwise the
// ordinary read reads the file twice itself and tells.
RingTake TakeSecondRingRead(const FileRead& read, const RingFile& first, const RingFile& again) {
    if (!again.Read || !(again.Stamp == first.Stamp) || again.Size != read.Result.Bytes ||
        CrcFinish(CrcUpdate(CrcStart(), again.Bytes, static_cast<size_t>(again.Size))) !=
            read.Result.Crc)
        return LeftToOrdinaryRead(first);
    return RingTake::Taken;
}

// The files of one submission to the ring: each one's read and its place
// in the chunk.
struct RingBatch {
    std::array<RingFile, RING_FILES> Files;
    std::array<FileRead*, RING_FILES> Reads{};
    std::array<size_t, RING_FILES> Places{};
    size_t Count = 0;
    void Add(FileRead* read, const RingFile& file, size_t place) {
        Reads[Count] = read;
        Places[Count] = place;
        Files[Count++] = file;
    }
};

// Reads once more, through the ring, the files of first that want it (Again).
void ReadAgainThroughRing(RingBatch& first, std::array<RingTake, RING_FILES>& takes,
                          int64_t readStart) {
    RingBatch again;
    for (size_t each = 0; each < first.Count; ++each) {
        if (takes[each] != RingTake::Again)
            continue;
        RingFile file = first.Files[each];
        file.Pending = nullptr; // filled in by the first read
        again.Add(first.Reads[each], file, each);
    }
    if (again.Count == 0)
        return;
    ReadThroughRing(std::span(again.Files.data(), again.Count), readStart - RECENT_NS);
    for (size_t each = 0; each < again.Count; ++each) {
        const size_t at = again.Places[each];
        takes[at] = TakeSecondRingRead(*again.Reads[each], first.Files[at], again.Files[each]);
    }
}

} // namespace

// Those that want a second read are read once more in one more submission.
RingChunk ReadChunkThroughRing(const FilesOfJob& files, size_t start) {
    RingChunk chunk{start, start, {}, {}};
    RingBatch batch;
    const int64_t readStart = FileClockNs(); // before any of the reads
    for (; chunk.End < files.Count && chunk.End - start < RING_FILES; ++chunk.End) {
        FileRead* read = files.Read(chunk.End);
        chunk.Reads[chunk.End - start] = read;
        if (!read)
            continue;
        if (files.Before)
            files.Before(chunk.End);
        if (RingMayRead(*read))
            batch.Add(read, RingFileOf(*read), chunk.End - start);
    }
    // No change time from RECENT_NS before the start on: one later may
    // belong to a change the read did not see whole (ChangedJustNow).
    ReadThroughRing(std::span(batch.Files.data(), batch.Count), readStart - RECENT_NS);
    std::array<RingTake, RING_FILES> takes{};
    for (size_t each = 0; each < batch.Count; ++each)
        takes[each] = TakeRingRead(*batch.Reads[each], batch.Files[each], readStart);
    ReadAgainThroughRing(batch, takes, readStart);
    for (size_t each = 0; each < batch.Count; ++each) {
        if (takes[each] != RingTake::Taken)
            continue;
        QueryStatus(*batch.Reads[each]);
        chunk.Done.set(batch.Places[each]);
    }
    return chunk;
}

bool ReadFileJob(Pipeline& line, PipelineJob& job, FileRead& read, std::function<void()> then) {
    const OpenedFile opened = OpenForRead(read);
    if (opened.Fd < 0) {
        QueryStatus(read);
        return false;
    }
    const int64_t size = SizeOf(read, opened);
    if (!HasWorkers(line) || size <= static_cast<int64_t>(SPLIT_THRESHOLD) ||
        NeedsWholeRead(read.Digests)) {
        ReadWhole(read, opened);
        QueryStatus(read);
        return false;
    }
    read.Ranges = std::make_unique<FileRanges>();
    FileRanges& ranges = *read.Ranges;
    ranges.Fd = opened.Fd;
    ranges.ReadStart = opened.ReadStart;
    ranges.Before = opened.Stamp;
    ranges.Size = static_cast<uint64_t>(size);
    ranges.Parts.resize(static_cast<size_t>((ranges.Size + RANGE_SIZE - 1) / RANGE_SIZE));
    // No more readers on one file than there are cores: the CRC of a cached
    // file is work for a processor.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ranges.Stripes = std::min<size_t>(ranges.Parts.size(), cores);
    SplitRanges(line, job, read, std::move(then));
    return true;
}

namespace {

// ReadFilesOfJob from the file at from on, the ring's last chunk as it was.
void ReadFilesFrom(Pipeline& line, PipelineJob& job, const FilesOfJob& files, size_t from,
                   RingChunk chunk) {
    for (size_t each = from; each < files.Count; ++each) {
        if (each >= chunk.End && RingReadsAvailable())
            chunk = ReadChunkThroughRing(files, each);
        const bool inChunk = each >= chunk.Start && each < chunk.End;
        FileRead* read = inChunk ? chunk.Reads[each - chunk.Start] : files.Read(each);
        if (!read)
            continue;
        if (!(inChunk && chunk.Done[each - chunk.Start])) {
            if (!inChunk && files.Before)
                files.Before(each);
            const bool split = ReadFileJob(line, job, *read, [&line, &job, &files, each, chunk] {
                if (files.After)
                    files.After(each);
                ReadFilesFrom(line, job, files, each + 1, chunk);
            });
            if (split)
                return;
        }
        if (files.After)
            files.After(each);
    }
}

} // namespace

void ReadFilesOfJob(Pipeline& line, PipelineJob& job, const FilesOfJob& files, size_t from) {
    ReadFilesFrom(line, job, files, from, RingChunk{from, from, {}, {}});
}

void ReadFileNow(FileRead& read) {
    const OpenedFile opened = OpenForRead(read);
    if (opened.Fd >= 0)
        ReadWhole(read, opened);
    QueryStatus(read);
}

namespace {

// The attributes of SecurityAttrs::XattrBytes one by one, each value's
// digest taken; false when the library failed or the bytes end short.
bool DigestEachXattr(std::string_view bytes, std::vector<NamedDigest>& each) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\0');
        if (end == std::string_view::npos || bytes.size() - end - 1 < 8)
            return false;
        NamedDigest& named = each.emplace_back();
        named.Name = bytes.substr(0, end);
        uint64_t length = 0;
        for (size_t at = 0; at < 8; ++at)
            length |= uint64_t{static_cast<unsigned char>(bytes[end + 1 + at])} << (8 * at);
        bytes.remove_prefix(end + 9);
        if (length > bytes.size())
            return false;
        if (!Sha256Of(bytes.data(), length, named.Digest))
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

} // namespace

FileAttributes FileAttributesOf(SecurityAttrs seen) {
    FileAttributes attributes{true, std::move(seen.Caps), std::move(seen.Acl), true, {}, {}};
    const AttrText& bytes = seen.XattrBytes;
    Sha256Digest digest;
    if (!bytes.Known || !DigestEachXattr(bytes.Text, attributes.Xattrs) ||
        (!bytes.Text.empty() && !Sha256Of(bytes.Text.data(), bytes.Text.size(), digest))) {
        attributes.XattrsKnown = false;
        attributes.Xattrs.clear();
    } else if (!bytes.Text.empty()) {
        attributes.XattrsDigest = DigestHex(digest);
    }
    return attributes;
}
