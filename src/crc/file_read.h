// Reading one file for what is recorded of its bytes: one open, one read
// loop over a span of the file (the whole file, or one range of a large
// one), every buffer fed to the digests of the read. As a job of the
// pipeline a file above SPLIT_THRESHOLD is read in ranges by several
// workers at once and the CRCs of the ranges are joined. Part of crc: may
// include pipeline and platform.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crc/digest.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/ring_reads.h"
#include "platform/security_attrs.h"

// How the read of one file ended.
enum class ReadOutcome : uint8_t {
    Read,       // to its end: Crc and Bytes are the whole file's
    Missing,    // the file or a directory on the way does not exist
    CantOpen,   // it could not be opened for another reason (Crc CRC_OF_FAILED_OPEN)
    ReadFailed, // a read failed part-way; Crc and Bytes cover what was read before
    NotRegular, // what was opened is no regular file, so nothing was read
    NotAFile,   // an entry of a search that turned out to be no regular file
    // Its size, modification or change time moved while it was read, and
    // again while it was read once more; or, for a file modified in the
    // last two seconds or mapped shared and writable by another process,
    // which is read twice, the two reads saw other bytes (Crc
    // CRC_OF_FAILED_OPEN).
    ChangedWhileRead,
};

// The digests the same read gives of the kinds it is asked for
// (FileRead::Digests): Known only when the file was read to its end
// (ReadOutcome::Read).
struct FileDigests {
    DigestSet Known;
    std::array<DigestBytes, DIGEST_KINDS> Values{};
    const DigestBytes& Of(DigestKind kind) const { return Values[static_cast<size_t>(kind)]; }
    DigestBytes& Of(DigestKind kind) { return Values[static_cast<size_t>(kind)]; }
};

// The security attributes a read gives when asked (FileRead::Attributes),
// seen on the descriptor it read from: Had once the file was open.
struct FileAttributes {
    bool Had = false;
    AttrText Caps;
    AttrText Acl;
    // The other extended attributes in byte order of their names, each with
    // the SHA-256 of its value; XattrsKnown false when they could not be had.
    bool XattrsKnown = true;
    std::vector<NamedDigest> Xattrs;
    // The SHA-256 over them all (SecurityAttrs::XattrBytes) in hex, empty
    // for none: what builds before the names were recorded wrote as XATTRS,
    // which a field of theirs is checked against.
    std::string XattrsDigest;
};

// The security attributes as a read gives them: the other extended
// attributes by name, and the digest over them all.
FileAttributes FileAttributesOf(SecurityAttrs seen);

// The result of reading one file: how it ended, with the errno of the
// failure (0 for NotRegular, NotAFile and ChangedWhileRead). A read goes no
// more than a read buffer (a range when split) past the size seen before it.
struct FileCrc {
    ReadOutcome Outcome = ReadOutcome::Read;
    int Errno = 0;
    uint32_t Crc = 0;
    uint64_t Bytes = 0;
    FileDigests Digests; // of the kinds FileRead::Digests asked for
    FileAttributes Attributes;
};

// The digests besides the CRC that one read feeds every buffer to, in
// order: a stream of each kind asked for (nullptr for the others).
struct DigestStreams {
    std::array<DigestState*, DIGEST_KINDS> Of{};
    DigestSet Failed; // those the library failed on part-way
};

// What the read of one span gave: its digests finished, its bytes, and the
// errno of a read that failed after Bytes (0: none).
struct SpanRead {
    uint32_t Crc = 0;
    uint64_t Bytes = 0;
    int Errno = 0;
};

// The one read loop: [offset, offset + length) of the open file, or less at
// its end. An offset < 0 reads on from where the file stands (a stream).
// With streams every buffer read is fed to each of them too.
// With knownEnd > 0 (the size of a regular file as the read began) a read
// that comes back short once that many bytes are in ends the loop without
// asking for the end once more; the caller's stamp check catches a file
// that grew. A file whose status says 0 bytes (a pseudo file) is read to
// its end.
SpanRead ReadSpan(int fd, int64_t offset, uint64_t length, DigestStreams* streams = nullptr,
                  int64_t knownEnd = -1);

struct FileRanges;

// One file to read: Entry in the folder open as DirectoryFd when that is
// set, else NativePath.
struct FileRead {
    // Kept open by the caller until the read is done. The descriptor itself,
    // not the folder's shared record: the walking thread counts that
    // record's sharers for every file, and a reader looking into it would
    // pull its cache line away from that thread each time.
    int DirectoryFd = -1;
    // An entry of a search of the folder, opened by its name there. One of a
    // FIND_STATUS_LATER search (StatusPending) gets its status filled in
    // from the opened file; one that is no regular file gives NotAFile.
    FileFindBuf3* Entry = nullptr;
    int64_t KnownSize = -1; // the size the search saw; -1 when not known
    std::string NativePath;
    bool QueryStatus = false; // also take the file's status (DosQueryPathInfo on NativePath)
    // NativePath is opened without following a link at its end, and its
    // status taken so (DosQueryLinkInfo): a link there is never read through.
    bool Unfollowed = false;
    // Also these digests, in the same read (Result.Digests). A file with a
    // sequential one among them (NeedsWholeRead) is read whole by one
    // worker, never in ranges.
    DigestSet Digests;
    // Also the file's capabilities, ACL and other extended attributes
    // (Result.Attributes), from the descriptor the read opened.
    bool Attributes = false;

    FileCrc Result; // once the read is done
    APIRET QueryRc = NO_ERROR;
    FileStatus3 Status; // with QueryStatus

    std::unique_ptr<FileRanges> Ranges; // the parts of a split read
    FileRead();
    ~FileRead();
    FileRead(FileRead&&) noexcept;
    FileRead& operator=(FileRead&&) noexcept;
};

// Files larger than this are split into ranges of RANGE_SIZE bytes when the
// pipeline has workers.
inline constexpr uint64_t SPLIT_THRESHOLD = uint64_t{8} << 20;
inline constexpr uint64_t RANGE_SIZE = uint64_t{8} << 20;

// Reads the file as (part of) the work of job, called from its Run or from
// the finish of its last split. True when the read split the job into
// ranges: the read is then done, and then has run, once the job is done;
// false when it was read here and then was not run.
bool ReadFileJob(Pipeline& line, PipelineJob& job, FileRead& read, std::function<void()> then = {});

// The files one job reads, one after another: Count of them, the read of
// each (nullptr: nothing to read there), and what is done just before and
// just after each is read (either may be empty). It must stay where it is
// until the job is done.
struct FilesOfJob {
    size_t Count = 0;
    std::function<FileRead*(size_t)> Read;
    std::function<void(size_t)> Before;
    std::function<void(size_t)> After;
};

// Reads the files of a job from the one at from on, on the thread that runs
// it (the job's Run). One that turns out large enough to be read in ranges
// splits the job, and the finish of its ranges goes on with the next. Many
// small files to a job make one hand-over and one wake-up do for them all.
// Where the system has rings (RingReadsAvailable), the small files among
// the next RING_FILES are read through the thread's ring in one submission,
// the Before of each of them done first; the ordinary read takes any the
// ring leaves, with the same outcome as if it had read them all.
void ReadFilesOfJob(Pipeline& line, PipelineJob& job, const FilesOfJob& files, size_t from = 0);

// Reads the file now, on this thread, whole.
void ReadFileNow(FileRead& read);

// The files of a job the ring had a go at: the read each one's Read gave
// (nullptr: none), Before done for those from Start to End that have one,
// and Done says which of them the ring read. A file's Read is asked once.
struct RingChunk {
    size_t Start = 0;
    size_t End = 0;
    std::bitset<RING_FILES> Done;
    std::array<FileRead*, RING_FILES> Reads{};
};

// Asks for the reads of the next RING_FILES files from start on, does the
// Before of each that has one, and reads those the ring may read through
// the calling thread's ring in one submission; the After of each, and the
// read of those left, are the caller's.
RingChunk ReadChunkThroughRing(const FilesOfJob& files, size_t start);

// The outcome of a read whose open failed with errnoValue: Missing when the
// file or a directory on the way does not exist, else CantOpen.
ReadOutcome FailedOpenOutcome(int errnoValue);
