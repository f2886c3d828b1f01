#include "support/started_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_support {

StartedRun StartTavlo(const std::vector<std::string>& args, const std::string& workingDirectory,
                      int pipeSize, bool onTerminal) {
    int outPipe[2], errPipe[2];
    if (pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    if (onTerminal) {
        if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        tcgetattr(outPipe[1], &raw);
        cfmakeraw(&raw);
        tcsetattr(outPipe[1], TCSANOW, &raw);
    } else if (pipe(outPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipeSize > 0 && fcntl(outPipe[1], F_SETPIPE_SZ, pipeSize) < 0)
        throw std::runtime_error("F_SETPIPE_SZ failed");
    std::string exe = TavloPath();
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv{exe.data()};
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNull})
            close(fd);
        setenv("TZ", "UTC", 1);
        signal(SIGPIPE, SIG_DFL); // a run that wrote to other pipes before left it ignored
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    return StartedRun{pid, outPipe[0], errPipe[0]};
}

int PendingOutput(const StartedRun& run) {
    int pending = 0;
    return ioctl(run.outFd, FIONREAD, &pending) == 0 ? pending : -1;
}

RunResult FinishTavlo(StartedRun& run) {
    RunResult result;
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[2] = {{run.outFd, POLLIN, 0}, {run.errFd, POLLIN, 0}};
        if (poll(fds, 2, 60000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? outOpen : errOpen;
            if (!open || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                open = false;
        }
    }
    close(run.outFd);
    close(run.errFd);
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

int OpenFifoWhenRead(const std::string& fifo, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Without a reader this open fails at once with ENXIO.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            return fd;
        if (errno != ENXIO)
            return -1;
        usleep(1000);
    }
    return -1;
}

std::string MountPrivateTmpfs(const std::string& directory, long sizeBytes) {
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    const std::string options = "mode=0777,size=" + std::to_string(sizeBytes);
    if (mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("tmpfs: ") + std::strerror(errno);
    return std::string();
}

namespace {

void RemoveBelow(int directoryFd) {
    const int ownFd = dup(directoryFd);
    DIR* directory = fdopendir(ownFd);
    if (!directory) {
        close(ownFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(directory);
    for (const std::string& name : names) {
        if (unlinkat(directoryFd, name.c_str(), 0) == 0)
            continue;
        fchmodat(directoryFd, name.c_str(), 0700, 0);
        const int child = openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (child < 0)
            continue;
        RemoveBelow(child);
        close(child);
        unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

void RemoveTree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return;
    RemoveBelow(fd);
    close(fd);
    rmdir(path.c_str());
}

} // namespace testing_support
