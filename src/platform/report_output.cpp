#include "platform/report_output.h"

#include "platform/platform_internal.h"
#include "platform/trusted_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SysResult OpenReportFile(const std::string& nativePath, ReportRefusal& refusal) {
    refusal = ReportRefusal{};
    TrustedPath path = ResolveTrustedPath(nativePath);
    if (path.Refusal != PathRefusal::None) {
        refusal.Link = path.Refusal == PathRefusal::Failed ? PathRefusal::None : path.Refusal;
        refusal.LinkPath = path.Link;
        refusal.LinkOwner = path.LinkOwner;
        return SysResult{-1, path.Errno != 0 ? path.Errno : ELOOP};
    }
    const SysResult opened = platform_internal::ResultOf(openat(
        path.FolderFd, path.Name.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    CloseTrustedPath(path);
    if (opened.Failed()) {
        // A FIFO without a reader refuses a writer that will not wait.
        refusal.NotRegular = opened.Errno == ENXIO;
        return opened;
    }
    struct stat st;
    const bool known = fstat(opened.Fd(), &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const SysResult refused = known ? SysResult{-1, EINVAL} : platform_internal::ResultOf(-1);
        close(opened.Fd());
        refusal.NotRegular = known;
        return refused;
    }
    (void)fcntl(opened.Fd(), F_SETFL, O_WRONLY | O_APPEND); // writes wait as any file's do
    return opened;
}

SysResult TakeStandardOutput() {
    std::fflush(stdout);
    const SysResult copy = platform_internal::ResultOf(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (copy.Failed())
        return copy;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const SysResult failed = platform_internal::ResultOf(-1);
        close(copy.Fd());
        return failed;
    }
    return copy;
}

void CloseReport(int fd) {
    if (fd >= 0)
        close(fd);
}

std::string AbsoluteNativePath(const std::string& nativePath) {
    if (!nativePath.empty() && nativePath[0] == '/')
        return nativePath;
    char* working = getcwd(nullptr, 0);
    if (!working)
        return nativePath;
    std::string path = working;
    std::free(working);
    if (path.back() != '/')
        path += '/';
    return path + (nativePath.rfind("./", 0) == 0 ? nativePath.substr(2) : nativePath);
}

std::string UtcIsoTimeNow() {
    // The clock the interrupt handler's summary reads too: time() reads a
    // coarser one, which can be a second behind it at a second's turn.
    struct timespec precise {};
    clock_gettime(CLOCK_REALTIME, &precise);
    const time_t now = precise.tv_sec;
    struct tm utc {};
    if (now == static_cast<time_t>(-1) || !gmtime_r(&now, &utc))
        return "1970-01-01T00:00:00Z";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}
