// The interrupt handler: one place that undoes what a run has begun on the
// disk and ends the process. It uses only async-signal-safe calls (unlinkat,
// write, getpid, _exit); the state it reads is set with the signals blocked.
#include "platform/interrupt.h"

#include "platform/platform_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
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

extern "C" void OnInterrupt(int signalNumber, siginfo_t* info, void*) {
    // The kernel's own SIGXFSZ for a write of this process past the file
    // size limit: the write fails with EFBIG, a write error like any other.
    if (signalNumber == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    if (const char* name = UndoTemp.Name)
        unlinkat(UndoTemp.FolderFd, name, 0);
    if (const char* name = HeldLock.Name)
        unlinkat(HeldLock.FolderFd, name, 0); // the lock itself ends with the process
    const int shown = StatusShown;
    WriteRepeated('\b', shown);
    WriteRepeated(' ', shown);
    WriteRepeated('\b', shown);
    const char* message = DatabaseWritten ? WRITTEN_MESSAGE : INTERRUPTED_MESSAGE;
    WriteAll(STDERR_FILENO, message, std::strlen(message));
    _exit(128 + signalNumber);
}

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int each : INTERRUPT_SIGNALS)
        sigaddset(&set, each);
    return set;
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

void BlockInterrupts(bool block) {
    const sigset_t set = InterruptSet();
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

} // namespace platform_internal

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnInterrupt;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = InterruptSet();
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
