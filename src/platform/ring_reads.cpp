#include "platform/ring_reads.h"

#include "platform/platform_internal.h"
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <liburing.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Each file takes three entries: its open, read and close; one more cancels
// what is still on its way once the reads wait too long.
constexpr unsigned STEPS = 3;
constexpr unsigned QUEUE = STEPS * RING_FILES + 1;
constexpr uint64_t CANCEL = uint64_t{STEPS} * RING_FILES; // its mark
// The room the bytes of one submission land in; files past it wait for the
// ordinary reads.
constexpr size_t ROOM = size_t{2} << 20;
// A file whose size is not known yet gets this much of it.
constexpr size_t ROOM_UNKNOWN = size_t{64} << 10;
// A ring is set up only where descriptors are plentiful: its own takes one,
// and its table of RING_FILES counts against the limit.
constexpr size_t FEWEST_OPEN_FILES = 256;
// Reads that give nothing back for this long are cancelled, and their files
// read the ordinary way: the read of a name that became a FIFO after the
// listing would wait for a writer forever.
constexpr long LIMIT_SECONDS = 2;

// Reads in flight for a cold disk, all rings together.
constexpr unsigned COLD_IN_FLIGHT = 64;

enum Step : unsigned { OPEN, READ, CLOSE };

// listxattrat(2), which the C library does not wrap yet: the same number on
// these machines.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr long LISTXATTRAT = 465;
#else
constexpr long LISTXATTRAT = -1;
#endif

// The length of the list of the extended attribute names of name in
// folder, or -errno.
long AttributeNamesLength(int folder, const char* name, unsigned flags) {
    if (LISTXATTRAT < 0)
        return -ENOSYS;
    const long length = syscall(LISTXATTRAT, folder, name, flags, nullptr, size_t{0});
    return length < 0 ? -errno : length;
}

// Whether the file has no extended attribute at all; false also when that
// could not be told (the ordinary read then tells it).
bool HasNoAttributes(int folder, const char* name, bool follow) {
    const long length = AttributeNamesLength(folder, name, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return length == 0 ||
           (length < 0 && platform_internal::AttributeNotThere(static_cast<int>(-length)));
}

bool SetUp(io_uring& queue) {
    // One thread submits and reaps, and completions wait until it asks.
    if (io_uring_queue_init(QUEUE, &queue,
                            IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN) != 0 &&
        io_uring_queue_init(QUEUE, &queue, 0) != 0)
        return false;
    if (io_uring_register_files_sparse(&queue, RING_FILES) != 0) {
        io_uring_queue_exit(&queue);
        return false;
    }
    // The kernel's threads that do this ring's work that must wait (an open
    // whose folder entries are not cached; a read where the file system
    // cannot wait for its pages without one): with a ring a processor, some
    // 64 such waits at once in all, not hundreds of threads. Buffered reads
    // of ext4 wait without them, so their number in flight is the rings'.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned most = std::max(COLD_IN_FLIGHT / cores, 2u);
    std::array<unsigned, 2> workers{most, most}; // bounded (file reads) and unbounded
    (void)io_uring_register_iowq_max_workers(&queue, workers.data());
    return true;
}

bool RingsRefused() {
#ifdef TAVLO_FAULT_HOOK
    const char* value = std::getenv("TAVLO_NO_RING");
    if (value && std::strcmp(value, "1") == 0)
        return true;
#endif
    if (OpenFilesForWork() < FEWEST_OPEN_FILES)
        return true;
    io_uring probe{};
    if (!SetUp(probe))
        return true;
    io_uring_queue_exit(&probe);
    return false;
}

// The calling thread's ring and the room its reads land in; Ready once both
// could be had.
struct Ring {
    io_uring Queue{};
    std::unique_ptr<uint8_t[]> Room;
    bool Ready = false;
    // O_NOATIME is for the file's owner and root: once refused, the ring's
    // opens go without it (the refused file is read the ordinary way).
    bool NoAtime = true;
    Ring() {
        if (!RingReadsAvailable())
            return;
        Room.reset(new (std::nothrow) uint8_t[ROOM]);
        Ready = Room && SetUp(Queue);
    }
    ~Ring() {
        if (Ready)
            io_uring_queue_exit(&Queue);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    // After a submission the ring failed: it is not used again, and its
    // room is never freed, since a read it did not give back may still land
    // there.
    void Drop() {
        io_uring_queue_exit(&Queue);
        (void)Room.release();
        Ready = false;
    }
};

Ring& ThreadRing() {
    thread_local Ring ring;
    return ring;
}

// What one file's steps came back with.
struct Steps {
    bool Chained = false;
    int Opened = -ECANCELED;
    int Got = -ECANCELED;
    size_t Room = 0; // the bytes asked for
};

int StatusFlags(const RingFile& file) {
    return file.Follow ? 0 : AT_SYMLINK_NOFOLLOW;
}

int FolderOf(const RingFile& file) {
    return file.DirectoryFd >= 0 ? file.DirectoryFd : AT_FDCWD;
}

// The three linked steps of file number slot, whose bytes go to buffer:
// the close comes however the read ends; a failed open cancels both.
void Chain(io_uring& queue, const RingFile& file, unsigned slot, uint8_t* buffer, size_t room,
           bool noAtime) {
    // A descriptor of the ring's own table is no process's, so it takes no
    // O_CLOEXEC (the ring refuses it).
    const int flags =
        O_RDONLY | O_NONBLOCK | (file.Follow ? 0 : O_NOFOLLOW) | (noAtime ? O_NOATIME : 0);
    io_uring_sqe* sqe = io_uring_get_sqe(&queue);
    io_uring_prep_openat(sqe, FolderOf(file), file.Name, flags, 0);
    sqe->file_index = slot + 1; // into that slot of the ring's table
    sqe->flags |= IOSQE_IO_LINK;
    sqe->user_data = slot * STEPS + OPEN;
    sqe = io_uring_get_sqe(&queue);
    io_uring_prep_read(sqe, static_cast<int>(slot), buffer, static_cast<unsigned>(room), 0);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = slot * STEPS + READ;
    sqe = io_uring_get_sqe(&queue);
    io_uring_prep_close_direct(sqe, slot);
    sqe->user_data = slot * STEPS + CLOSE;
}

// Asks the ring to cancel every request still on its way.
bool CancelAll(io_uring& queue) {
    io_uring_sqe* sqe = io_uring_get_sqe(&queue);
    if (!sqe)
        return false;
    io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY | IORING_ASYNC_CANCEL_ALL);
    sqe->user_data = CANCEL;
    return io_uring_submit(&queue) == 1;
}

// Takes what came back into steps; how many completions that was.
unsigned TakeCompletions(io_uring& queue, std::span<Steps> steps) {
    unsigned taken = 0;
    io_uring_cqe* cqe = nullptr;
    while (io_uring_peek_cqe(&queue, &cqe) == 0) {
        if (cqe->user_data < CANCEL) {
            Steps& of = steps[static_cast<size_t>(cqe->user_data / STEPS)];
            const auto step = static_cast<Step>(cqe->user_data % STEPS);
            if (step == OPEN)
                of.Opened = cqe->res;
            else if (step == READ)
                of.Got = cqe->res;
        }
        io_uring_cqe_seen(&queue, cqe);
        ++taken;
    }
    return taken;
}

// Submits count entries and takes their completions into steps, cancelling
// what waits too long; false when the ring failed to take or give them all.
bool SubmitAndReap(io_uring& queue, unsigned count, std::span<Steps> steps) {
    // An interrupted call that took nothing is made again.
    int submitted = 0;
    while ((submitted = io_uring_submit(&queue)) == -EINTR) {
    }
    unsigned expected = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
    bool cancelled = false;
    __kernel_timespec limit{LIMIT_SECONDS, 0};
    for (unsigned taken = 0; taken < expected;) {
        // A wait ends with all of them back, or at the limit.
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqes(&queue, &cqe, expected - taken, &limit, nullptr);
        const unsigned came = TakeCompletions(queue, steps);
        taken += came;
        if (taken == expected || waited == -EINTR)
            continue;
        if (waited != 0 && waited != -ETIME)
            return false;
        // Not all back within the limit: what is on its way is cancelled,
        // once; after that the wait goes on only while more come back.
        if (cancelled) {
            if (came == 0)
                return false;
            continue;
        }
        if (!CancelAll(queue))
            return false;
        cancelled = true;
        ++expected;
    }
    return submitted == static_cast<int>(count);
}

// The file's status, taken once its read is done, stands for the read when
// the read came back with the whole file (short of the room it had), and
// the status has not moved since the reads began (changedBefore: no change
// time from then on, which a change of the file or a link of another file
// to its name would set).
// A file's extended attributes are asked for before that status, so an
// attribute set since the reads began moves its change time there too.
void Settle(RingFile& file, const Steps& steps, int64_t changedBefore) {
    struct stat after {};
    if (steps.Opened < 0 || steps.Got < 0 || static_cast<size_t>(steps.Got) >= steps.Room)
        return;
    file.Bare = file.Attributes && HasNoAttributes(FolderOf(file), file.Name, file.Follow);
    if (fstatat(FolderOf(file), file.Name, &after, StatusFlags(file)) != 0 ||
        !S_ISREG(after.st_mode) || after.st_size != steps.Got)
        return;
    const ChangeStamp stamp = platform_internal::ChangeStampOfStatus(after);
    if (stamp.ChangedNs >= changedBefore)
        return;
    file.Read = true;
    file.Stamp = stamp;
    file.Size = static_cast<uint64_t>(after.st_size);
    if (file.Pending)
        platform_internal::FillFoundEntry(after, file.Name, *file.Pending);
}

} // namespace

bool RingReadsAvailable() {
    static const bool available = !RingsRefused();
    return available;
}

bool RingReadsTellAttributes() {
    static const bool tells = AttributeNamesLength(AT_FDCWD, "/", 0) != -ENOSYS;
    return tells;
}

void ReadThroughRing(std::span<RingFile> files, int64_t changedBefore) {
    Ring& ring = ThreadRing();
    if (!ring.Ready || files.size() > RING_FILES)
        return;
    std::array<Steps, RING_FILES> steps{};
    size_t used = 0;
    unsigned entries = 0;
    for (size_t each = 0; each < files.size(); ++each) {
        RingFile& file = files[each];
        file.Read = false;
        file.Bare = false;
        // One byte past the size seen: a read that fills its room found the
        // file grown.
        const size_t room =
            file.KnownSize >= 0 ? static_cast<size_t>(file.KnownSize) + 1 : ROOM_UNKNOWN;
        if (room > RING_FILE_MOST || used + room > ROOM)
            continue;
        file.Bytes = ring.Room.get() + used;
        Chain(ring.Queue, file, static_cast<unsigned>(each), ring.Room.get() + used, room,
              ring.NoAtime);
        used += (room + 63) & ~size_t{63};
        steps[each].Chained = true;
        steps[each].Room = room;
        entries += STEPS;
    }
    if (entries == 0)
        return;
    if (!SubmitAndReap(ring.Queue, entries, steps)) {
        ring.Drop();
        return;
    }
    for (size_t each = 0; each < files.size(); ++each) {
        if (steps[each].Opened == -EPERM)
            ring.NoAtime = false;
        if (steps[each].Chained)
            Settle(files[each], steps[each], changedBefore);
    }
}
