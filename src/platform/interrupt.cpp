// The interrupt handler: one place that undoes what a run has begun on the
// disk and ends the process. It uses only async-signal-safe calls (unlinkat,
// write, getpid, _exit); the state it reads is set with the signals blocked.
#include "platform/interrupt.h"

#include "platform/errors.h"
#include "platform/platform_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// A name in a folder held open, so the handler removes that very file
// whatever became of the path that led to its folder.
struct FileInFolder {
    volatile int FolderFd = -1;
    const char* volatile Name = nullptr;
};
FileInFolder UndoTemp;
FileInFolder HeldLock;
volatile sig_atomic_t DatabaseWritten = 0;
volatile sig_atomic_t StatusShown = 0;

static_assert(std::atomic<long long>::is_always_lock_free, "the handler reads the counts");

// The ending record, its counts and a buffer for its bytes, made before
// the walk; replaced with interrupts blocked.
struct EndingRecord {
    int Fd = -1;
    std::vector<EndingPiece> Pieces;
    std::vector<char> Bytes;
    MessageField Quote = nullptr;
};
EndingRecord* volatile Record = nullptr;
// The records replaced, kept to the end of the process: a handler may be
// reading one on the main thread while another thread replaces it (the
// fatal error of a worker). A run makes a few.
struct ReplacedRecord {
    EndingRecord* Record;
    ReplacedRecord* Next;
};
ReplacedRecord* Replaced = nullptr;
// A line of the report is being written (WriteRecordLine), and the signal
// that came meanwhile: the line is finished before the run ends.
volatile sig_atomic_t LineInFlight = 0;
volatile sig_atomic_t DeferredSignal = 0;
// The run ends for want of memory (EndOutOfMemory), with this message.
volatile sig_atomic_t OutOfMemory = 0;
const char* volatile OutOfMemoryMessages[2] = {
    "tavlo: out of memory; the database was not changed\n",
    "tavlo: out of memory; the database was written\n"};
pthread_t MainThread;
volatile sig_atomic_t MainThreadKnown = 0;
constexpr int OUT_OF_MEMORY_CODE = 52; // RC_MALLOC_FAILED of the frame
// What a worker that ran out of memory sends the main thread.
int EndingSignal() {
    return SIGRTMIN;
}

// Every signal whose default would end the process and that can be caught.
constexpr int INTERRUPT_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXFSZ,
                                     SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

void WriteAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, bytes, size);
        if (done <= 0)
            return;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
}

void WriteRepeated(char c, int count) {
    char block[64];
    std::memset(block, c, sizeof block);
    while (count > 0) {
        const int now = count < 64 ? count : 64;
        WriteAll(STDOUT_FILENO, block, static_cast<size_t>(now));
        count -= now;
    }
}

// Text put together in a buffer made ahead: nothing here allocates.
struct Out {
    char* At;
    char* End;
};

void Put(Out& out, const char* bytes, size_t size) {
    const size_t room = static_cast<size_t>(out.End - out.At);
    const size_t now = size < room ? size : room;
    std::memcpy(out.At, bytes, now);
    out.At += now;
}

void PutNumber(Out& out, long long value) {
    char digits[24];
    char* at = digits + sizeof digits;
    unsigned long long rest = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                        : static_cast<unsigned long long>(value);
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *--at = '-';
    Put(out, at, static_cast<size_t>(digits + sizeof digits - at));
}

void PutTwoDigits(Out& out, long long value, char after) {
    const char text[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10),
                          after};
    Put(out, text, after ? 3 : 2);
}

// The time now in UTC as ISO 8601, from the days since 1970 to the civil
// date (the era arithmetic of the proleptic Gregorian calendar).
void PutUtcTimeNow(Out& out) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec < 0 ? 0 : now.tv_sec;
    const long long days = seconds / 86400 + 719468;
    const long long era = days / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const long long month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    PutNumber(out, year);
    Put(out, "-", 1);
    PutTwoDigits(out, month, '-');
    PutTwoDigits(out, day, 'T');
    PutTwoDigits(out, seconds % 86400 / 3600, ':');
    PutTwoDigits(out, seconds % 3600 / 60, ':');
    PutTwoDigits(out, seconds % 60, 'Z');
}

void PutValue(Out& out, const EndingPiece& piece, int exitCode) {
    switch (piece.Value) {
    case EndingValue::None:
        break;
    case EndingValue::Sum: {
        long long sum = 0;
        for (const LiveCount* count : piece.Counts)
            sum += count->Value.load(std::memory_order_relaxed);
        PutNumber(out, sum);
        break;
    }
    case EndingValue::ExitCode:
        PutNumber(out, exitCode);
        break;
    case EndingValue::ExitStatus:
        PutNumber(out, ExitStatusFor(exitCode));
        break;
    case EndingValue::UtcTime:
        PutUtcTimeNow(out);
        break;
    }
}

// The record's bytes in its buffer; their count.
size_t FormatRecord(EndingRecord& record, int exitCode, bool interrupted) {
    Out out{record.Bytes.data(), record.Bytes.data() + record.Bytes.size()};
    for (const EndingPiece& piece : record.Pieces) {
        if (piece.OnlyInterrupted && !interrupted)
            continue;
        Put(out, piece.Text.data(), piece.Text.size());
        PutValue(out, piece, exitCode);
    }
    return static_cast<size_t>(out.At - record.Bytes.data());
}

// A write that waits at most a few seconds for a reader: an ending never
// hangs on a report nobody reads.
ssize_t WriteWithin(int fd, const char* bytes, size_t size) {
    struct pollfd ready {
        fd, POLLOUT, 0
    };
    const int polled = poll(&ready, 1, 5000);
    if (polled == 0)
        errno = ETIMEDOUT;
    return polled <= 0 ? -1 : write(fd, bytes, size);
}

bool WriteAllWithin(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t done = WriteWithin(fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

void WriteEndingRecord(int exitCode, bool interrupted) {
    if (EndingRecord* record = Record; record && record->Fd >= 0)
        WriteAllWithin(record->Fd, record->Bytes.data(),
                       FormatRecord(*record, exitCode, interrupted));
}

// Undoes what the run has begun on the disk, once: the temporary database
// goes, and the lock file.
void UndoDiskWork() {
    if (const char* name = UndoTemp.Name)
        unlinkat(UndoTemp.FolderFd, name, 0);
    if (const char* name = HeldLock.Name)
        unlinkat(HeldLock.FolderFd, name, 0); // the lock itself ends with the process
    UndoTemp.Name = nullptr;
    HeldLock.Name = nullptr;
}

extern "C" void OnInterrupt(int signalNumber, siginfo_t* info, void*) {
    // The kernel's own SIGXFSZ for a write of this process past the file
    // size limit: the write fails with EFBIG, a write error like any other.
    if (signalNumber == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    // A line of the report being written is finished first: WriteRecordLine
    // ends the run once it is whole.
    if (LineInFlight) {
        if (DeferredSignal == 0)
            DeferredSignal = signalNumber;
        return;
    }
    UndoDiskWork();
    const int shown = StatusShown;
    WriteRepeated('\b', shown);
    WriteRepeated(' ', shown);
    WriteRepeated('\b', shown);
    const bool outOfMemory = OutOfMemory != 0;
    const int code = outOfMemory ? OUT_OF_MEMORY_CODE : 128 + signalNumber;
    WriteEndingRecord(code, !outOfMemory);
    const char* message = outOfMemory       ? OutOfMemoryMessages[DatabaseWritten ? 1 : 0]
                          : DatabaseWritten ? WRITTEN_MESSAGE
                                            : INTERRUPTED_MESSAGE;
    WriteAll(STDERR_FILENO, message, std::strlen(message));
    _exit(code);
}

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int each : INTERRUPT_SIGNALS)
        sigaddset(&set, each);
    sigaddset(&set, EndingSignal());
    return set;
}

// Runs change with interrupts blocked, so the handler never sees half of it.
struct InterruptsHeld {
    sigset_t Before;
    InterruptsHeld() {
        const sigset_t set = InterruptSet();
        pthread_sigmask(SIG_BLOCK, &set, &Before);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// An allocation failure that no code catches reaches std::terminate
// without unwinding: the run ends as for want of memory, not with abort().
std::terminate_handler PreviousTerminate = nullptr;
[[noreturn]] void OnTerminate() {
    if (const std::type_info* thrown = abi::__cxa_current_exception_type())
        if (*thrown == typeid(std::bad_alloc) || *thrown == typeid(std::bad_array_new_length))
            EndOutOfMemory();
    if (PreviousTerminate)
        PreviousTerminate();
    std::abort();
}

// The ending of a line whose write an interrupt waited for, on the thread
// that wrote it, with interrupts blocked as in the handler.
void EndIfInterrupted() {
    if (const int deferred = DeferredSignal) {
        const sigset_t set = InterruptSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        LineInFlight = 0;
        OnInterrupt(deferred, nullptr, nullptr);
    }
}

} // namespace

namespace platform_internal {

void SetInterruptUndo(int folderFd, const char* tempName) {
    UndoTemp.Name = nullptr;
    UndoTemp.FolderFd = folderFd;
    UndoTemp.Name = tempName;
}

void SetInterruptLock(int folderFd, const char* lockName) {
    HeldLock.Name = nullptr;
    HeldLock.FolderFd = folderFd;
    HeldLock.Name = lockName;
}

void NoteDatabaseWritten() {
    DatabaseWritten = 1;
}

void UndoDiskWorkAtExit() {
    const InterruptsHeld held;
    UndoDiskWork();
}

void BlockInterrupts(bool block) {
    const sigset_t set = InterruptSet();
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

} // namespace platform_internal

void InstallOutOfMemoryEnding() {
    MainThread = pthread_self();
    MainThreadKnown = 1;
    PreviousTerminate = std::set_terminate(OnTerminate);
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnInterrupt;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = InterruptSet();
    sigaction(EndingSignal(), &action, nullptr);
    for (int each : INTERRUPT_SIGNALS) {
        struct sigaction previous {};
        // A signal ignored when the run began (nohup, a background job) stays ignored.
        if (sigaction(each, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(each, &action, nullptr);
    }
}

std::thread StartThreadWithoutInterrupts(std::function<void()> body) {
    // A new thread inherits the mask of the one that makes it.
    const sigset_t set = InterruptSet();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

void NoteStatusShown(int characters) {
    StatusShown = characters;
}

void SetEndingRecord(int fd, std::vector<EndingPiece> pieces, MessageField quote) {
    EndingRecord* made = nullptr;
    if (fd >= 0) {
        made = new EndingRecord{fd, std::move(pieces), {}, quote};
        size_t size = 1;
        for (const EndingPiece& piece : made->Pieces)
            size += piece.Text.size() + (piece.Value == EndingValue::None ? 0 : 32);
        made->Bytes.resize(size);
    }
    auto* replaced = new ReplacedRecord{nullptr, nullptr};
    const InterruptsHeld held;
    replaced->Record = Record;
    Record = made;
    if (!replaced->Record) {
        delete replaced;
        return;
    }
    replaced->Next = Replaced;
    Replaced = replaced;
}

void EndWithRecord(int exitCode, std::string_view message) {
    {
        const InterruptsHeld held;
        if (EndingRecord* record = Record;
            record && record->Quote && !message.empty() && !record->Pieces.empty()) {
            // Not a handler: the record may grow here.
            std::string field = record->Quote(message);
            record->Bytes.resize(record->Bytes.size() + field.size());
            record->Pieces.insert(record->Pieces.end() - 1,
                                  EndingPiece{std::move(field), EndingValue::None, {}, false});
        }
        WriteEndingRecord(exitCode, false);
    }
    SetEndingRecord(-1, {});
}

std::string EndingRecordNow(int exitCode, bool interrupted) {
    const InterruptsHeld held;
    EndingRecord* record = Record;
    if (!record)
        return std::string();
    return std::string(record->Bytes.data(), FormatRecord(*record, exitCode, interrupted));
}

SysFailure WriteRecordLine(int fd, const char* bytes, size_t size) {
    LineInFlight = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bool written = true;
    while (size > 0 && written) {
        const ssize_t done = DeferredSignal ? WriteWithin(fd, bytes, size) : write(fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        written = done > 0;
        if (written) {
            bytes += done;
            size -= static_cast<size_t>(done);
        }
    }
    const int failure = errno;
    EndIfInterrupted();
    LineInFlight = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    EndIfInterrupted(); // one that came as the flag went down
    if (written)
        return {};
    return SysFailure{SysAction::Write, failure != 0 ? failure : EIO, {}};
}

void SetOutOfMemoryWhat(const std::string& doing) {
    // Kept for the rest of the process: the handler may read them at its end.
    const auto kept = [](const std::string& text) {
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    };
    const std::string start = "tavlo: out of memory while " + doing + "; the database was ";
    const char* notChanged = kept(start + "not changed\n");
    const char* written = kept(start + "written\n");
    const InterruptsHeld held;
    OutOfMemoryMessages[0] = notChanged;
    OutOfMemoryMessages[1] = written;
}

void EndOutOfMemory() {
    OutOfMemory = 1;
    if (!MainThreadKnown || pthread_equal(pthread_self(), MainThread)) {
        // Here as the handler runs: with interrupts blocked.
        const sigset_t set = InterruptSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        OnInterrupt(EndingSignal(), nullptr, nullptr);
    }
    // The main thread ends the run: only it changes the database output
    // and the report, so the ending comes between two of its steps.
    pthread_kill(MainThread, EndingSignal());
    for (;;)
        pause();
}
