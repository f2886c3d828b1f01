// CRCs of files on worker threads, for a caller that hands files out in its
// own order and takes the results back in that order: it submits jobs, keeps
// them in a window of its own, and waits for the oldest. A file above
// SPLIT_THRESHOLD is read in ranges by several workers at once and the CRCs
// of the ranges are joined. Part of crc; may include platform only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "crc/crc.h"
#include "platform/find.h"

// The result of reading one file whole, as CrcOfFile gives it: Rc 0, -1
// (missing), -2 (cannot be opened) or -3 (a read failed part-way; Crc and
// Bytes cover what was read before), with the errno of the failure.
struct FileCrc {
    int Rc = 0;
    int Errno = 0;
    uint32_t Crc = 0;
    uint64_t Bytes = 0;
    FileDigest Digest; // the SHA-256 of the same read, for a job with WantDigest
};

// A directory descriptor shared by the jobs of the files in it; closed when
// the last of them lets go.
struct SharedDirectory {
    int Fd = -1;
    ~SharedDirectory();
};

struct CrcWorkers;
struct CrcRanges;

// One file to read: Entry in Directory when that is set, else NativePath.
// The job (and its entry) must stay where it is from SubmitCrcJob until
// WaitForCrcJob returned for it.
struct CrcJob {
    std::shared_ptr<SharedDirectory> Directory;
    // An entry of a search of Directory, opened by its name there. One of a
    // FIND_STATUS_LATER search (StatusPending) gets its status filled in by
    // the worker; one that is no regular file gives NOT_A_FILE.
    FileFindBuf3* Entry = nullptr;
    int64_t KnownSize = -1; // the size the search saw; -1 when not known
    std::string NativePath;
    bool QueryStatus = false; // also take the file's status (DosQueryPathInfo on NativePath)
    // Also the SHA-256, in the same read. A file's SHA-256 is sequential, so
    // such a file is read whole by one worker, never in ranges.
    bool WantDigest = false;

    FileCrc Result; // valid once the job is done
    uint32_t QueryRc = 0;
    uint16_t StatusDate = 0, StatusTime = 0;
    uint32_t StatusAttributes = 0;
    uint32_t StatusMode = 0, StatusUid = 0, StatusGid = 0;

    // The workers' own: whether it is done, and the ranges of a split file.
    std::atomic<int> Done{0};
    std::unique_ptr<CrcRanges> Ranges;
    CrcJob();
    ~CrcJob();
};

// The result of a job whose entry turned out to be no regular file.
inline constexpr int NOT_A_FILE = -5;

// Files larger than this are split into ranges of RANGE_SIZE bytes.
inline constexpr uint64_t SPLIT_THRESHOLD = uint64_t{8} << 20;
inline constexpr uint64_t RANGE_SIZE = uint64_t{8} << 20;

// Up to count threads (at least 1), started as the work needs them and
// running until StopCrcWorkers.
CrcWorkers* StartCrcWorkers(unsigned count);
// Waits for what was submitted, ends the threads. Accepts nullptr.
void StopCrcWorkers(CrcWorkers* workers);

// The workers of one command, stopped when it goes out of scope; none for
// a count of 1, the serial path.
struct StopWorkers {
    void operator()(CrcWorkers* workers) const { StopCrcWorkers(workers); }
};
using CrcWorkersOfRun = std::unique_ptr<CrcWorkers, StopWorkers>;
inline CrcWorkersOfRun StartWorkersOfRun(unsigned count) {
    return CrcWorkersOfRun(count > 1 ? StartCrcWorkers(count) : nullptr);
}

// One thread submits and waits. Submitted jobs are handed to the workers
// in batches; waiting for a job hands over what is still held back.
void SubmitCrcJob(CrcWorkers& workers, CrcJob& job);
bool CrcJobDone(const CrcJob& job);
void WaitForCrcJob(CrcWorkers& workers, const CrcJob& job);
