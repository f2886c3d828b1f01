#include "platform/process.h"

#include "platform/errors.h"
#include "platform/names.h"
#include "platform/platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <pthread.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The nice steps asked for: a foreground server in the old terms.
constexpr int PRIORITY_RAISE = 5;

// The status RunCommandProcessor gives when a signal ended the command.
constexpr int ENDED_BY_SIGNAL = 99;

void Wait(uint32_t durationMs) {
    struct timespec left {};
    left.tv_sec = static_cast<time_t>(durationMs / 1000);
    left.tv_nsec = static_cast<long>(durationMs % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool ContainsUtf8(const char* locale) {
    const std::string upper = UpperCasedAscii(locale);
    return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

bool LocaleIsUtf8() {
    // The first of these that is set decides, as setlocale would.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return ContainsUtf8(value);
    }
    return false;
}

bool IsFileNotDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsFileNotDirectory(path) && access(path.c_str(), X_OK) == 0;
}

// "sh" along PATH. Empty entries are passed over: the current directory is
// searched only when PATH names it, so a stray "sh" there is never run.
std::string FindShellAlongPath() {
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = directories.find(':', start);
        const size_t end = colon == std::string::npos ? directories.size() : colon;
        if (end > start) {
            std::string candidate = directories.substr(start, end - start);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += "sh";
            if (IsExecutableFile(candidate))
                return candidate;
        }
        if (colon == std::string::npos)
            return std::string();
        start = colon + 1;
    }
}

std::string CommandProcessor() {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec && IsFileNotDirectory(comspec))
        return comspec;
    return FindShellAlongPath();
}

void FlushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

APIRET DosSetPriority() {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0)
        return ErrnoToApiret(errno);
    const int wanted = current - PRIORITY_RAISE < -20 ? -20 : current - PRIORITY_RAISE;
    if (setpriority(PRIO_PROCESS, 0, wanted) != 0)
        return ErrnoToApiret(errno);
    return NO_ERROR;
}

void BecomeWorkerThread() {
    pthread_setname_np(pthread_self(), "tavlo-worker");
    // On Linux a nice value is each thread's own; 0 names the calling one.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0)
        return;
    setpriority(PRIO_PROCESS, 0, std::min(current + WORKER_PRIORITY_STEPS, 19));
}

namespace {
int64_t ClockNs(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

uint64_t BlocksReadFromDisk() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return static_cast<uint64_t>(usage.ru_inblock);
}

int64_t SteadyClockNs() {
    return ClockNs(CLOCK_MONOTONIC);
}

size_t OpenFilesForWork() {
    constexpr size_t RUN_OWN = 8;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return size_t{1} << 20;
    const auto limit = static_cast<size_t>(files.rlim_cur);
    return limit > RUN_OWN ? limit - RUN_OWN : 0;
}

void DosBeep(uint32_t frequencyHz, uint32_t durationMs) {
    (void)frequencyHz; // a terminal's bell has a pitch of its own
    if (!StdoutIsTerminal())
        return;
    std::fputc('\a', stdout);
    std::fflush(stdout);
    Wait(durationMs);
}

void DosSleep(uint32_t durationMs) {
    Wait(durationMs);
}

void DosExit(int code) {
    platform_internal::UndoDiskWorkAtExit();
    FlushStandardStreams();
    std::exit(ExitStatusFor(code));
}

bool StdoutIsTerminal() {
    static const bool answer = isatty(STDOUT_FILENO) == 1;
    return answer;
}

int StdoutTerminalColumns() {
    struct winsize size {};
    if (!StdoutIsTerminal() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool StdoutIsUtf8Terminal() {
    static const bool answer = StdoutIsTerminal() && LocaleIsUtf8();
    return answer;
}

namespace {

// The program's environment with the extra "NAME=value" entries in place of
// any of the same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : extra)
            replaced = replaced || std::string_view(added).substr(0, added.find('=') + 1) == name;
        if (!replaced)
            entries.emplace_back(text);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

} // namespace

int RunCommandProcessor(const std::string& command, const std::vector<std::string>& environment) {
    const std::string processor = CommandProcessor();
    if (processor.empty())
        return -1;
    std::string dashC = "-c";
    std::string commandLine = command;
    std::string argv0 = processor;
    char* argv[] = {argv0.data(), dashC.data(), commandLine.data(), nullptr};
    std::vector<std::string> entries = ChildEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    FlushStandardStreams();
    pid_t child = -1;
    if (posix_spawn(&child, processor.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return ENDED_BY_SIGNAL;
    return -1;
}

bool CpuHasArmCrc32() {
#if defined(__aarch64__)
    constexpr unsigned long HWCAP_CRC32_BIT = 1ul << 7; // HWCAP_CRC32 of the arm64 kernel
    return (getauxval(AT_HWCAP) & HWCAP_CRC32_BIT) != 0;
#else
    return false;
#endif
}

unsigned WorkerThreadsThatFit(unsigned wanted) {
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return wanted;
    // A thread's stack is the stack limit (8 MiB when there is none); the
    // C library gives each thread a heap of its own that reserves 64 MiB;
    // a read buffer of 1 MiB.
    rlimit stack{};
    uint64_t stackSize = uint64_t{8} << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stackSize = stack.rlim_cur;
    const uint64_t perThread = stackSize + (uint64_t{65} << 20);
    const uint64_t fit = static_cast<uint64_t>(space.rlim_cur) / 2 / perThread;
    return fit < wanted ? static_cast<unsigned>(fit) : wanted;
}

std::string HostName() {
    struct utsname names;
    if (uname(&names) != 0)
        return std::string();
    return names.nodename;
}
