#include "support/test_support.h"
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

std::string TavloPath() {
    return TAVLO_EXE;
}

namespace {

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    merged["TZ"] = "UTC";
    for (const auto& [name, value] : overrides) {
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged)
        result.push_back(name + "=" + value);
    return result;
}

// A copy of the binary that user 65534 can run, made once per test process.
struct SharedBinaryCopy {
    std::string folder;
    std::string exe;
    SharedBinaryCopy() {
        std::string pattern = "/var/tmp/tavlo-bin-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
            throw std::runtime_error("mkdtemp failed");
        folder = buffer.data();
        chmod(folder.c_str(), 0755);
        exe = folder + "/tavlo";
        WriteFile(exe, ReadFile(TavloPath()));
        chmod(exe.c_str(), 0755);
    }
    ~SharedBinaryCopy() { RemoveAll(folder); }
};

} // namespace

const std::string& TavloPathForAnyUser() {
    static SharedBinaryCopy copy;
    return copy.exe;
}

namespace {

// The two ends of the run's standard output: what it writes to and what
// this process reads from (for a file, the file opened again).
void OpenStdout(StdoutKind kind, int ends[2]) {
    if (kind == StdoutKind::Pipe) {
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        return;
    }
    if (kind == StdoutKind::Terminal) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        ends[0] = master;
        ends[1] = slave;
        return;
    }
    char name[] = "/tmp/tavlo-stdout-XXXXXX";
    ends[1] = mkstemp(name);
    if (ends[1] < 0)
        throw std::runtime_error("mkstemp failed");
    ends[0] = open(name, O_RDONLY);
    unlink(name);
}

} // namespace

RunResult RunTavlo(const std::vector<std::string>& args, const RunOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    OpenStdout(options.stdoutTo, outPipe);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> envStrings = BuildEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = options.executable.empty() ? TavloPath() : options.executable;
    std::vector<std::string> argStrings = args;
    if (options.asNobody && geteuid() == 0) {
        argStrings.insert(argStrings.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                               options.executable.empty() ? TavloPathForAnyUser()
                                                                          : options.executable});
        exe = "/usr/bin/setpriv";
    }
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.stdinFromDevNull) {
            int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, 0);
        } else {
            dup2(inPipe[0], 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(127);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    if (options.stdinFromDevNull || options.stdinData.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        SetNonBlocking(inFd);
    }
    SetNonBlocking(outPipe[0]);
    SetNonBlocking(errPipe[0]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    // A file is read once the run has ended.
    bool outOpen = options.stdoutTo != StdoutKind::File, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        std::vector<pollfd> fds;
        if (outOpen)
            fds.push_back({outPipe[0], POLLIN, 0});
        if (errOpen)
            fds.push_back({errPipe[0], POLLIN, 0});
        if (inFd >= 0)
            fds.push_back({inFd, POLLOUT, 0});
        int ready = poll(fds.data(), fds.size(), 200);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (ready <= 0)
            continue;
        for (const auto& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == inFd) {
                ssize_t n = write(inFd, options.stdinData.data() + written,
                                  options.stdinData.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if (n < 0 || written == options.stdinData.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                (p.fd == outPipe[0] ? result.out : result.err).append(buffer, n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                (p.fd == outPipe[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (ssize_t n = 0;
         options.stdoutTo == StdoutKind::File && (n = read(outPipe[0], buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, static_cast<size_t>(n));
    close(outPipe[0]);
    close(errPipe[0]);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = -1;
        result.signal = WTERMSIG(status);
    }
    return result;
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavlo-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    RemoveAll(path_);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void MakeDirs(const std::string& path) {
    std::filesystem::create_directories(path);
}

void RemoveAll(const std::string& path) {
    std::error_code ignored;
    // Give back write and search rights first, so a test's locked folders go too.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ignored);
}

void SetMtime(const std::string& path, int year, int month, int day, int hour, int minute,
              int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    timespec times[2] = {{t, 0}, {t, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + path);
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

LocalZone::LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old)
        old_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

LocalZone::~LocalZone() {
    if (hadOld_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The register of the reflected CRC-32 one zero bit back: the inverse of
// r' = r >> 1 ^ (r & 1 ? poly : 0). The polynomial's top bit tells which.
static uint32_t BitBack(uint32_t r) {
    return (r & 0x80000000u) ? ((r ^ 0xEDB88320u) << 1) | 1u : r << 1;
}

static uint32_t ByteForward(uint32_t r, unsigned char c) {
    r ^= c;
    for (int bit = 0; bit < 8; ++bit)
        r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    return r;
}

void ForgeCrc32(std::string& bytes, size_t pos, uint32_t target) {
    uint32_t before = 0xFFFFFFFFu;
    for (size_t i = 0; i < pos; ++i)
        before = ByteForward(before, static_cast<unsigned char>(bytes[i]));
    uint32_t after = ~target;
    for (size_t i = bytes.size(); i > pos + 4; --i) {
        for (int bit = 0; bit < 8; ++bit)
            after = BitBack(after);
        after ^= static_cast<unsigned char>(bytes[i - 1]);
    }
    // Four bytes b from before give the register four zero bytes give from
    // before ^ b: run those 32 zero bits back from after.
    uint32_t x = after;
    for (int bit = 0; bit < 32; ++bit)
        x = BitBack(x);
    const uint32_t patch = x ^ before;
    for (int i = 0; i < 4; ++i)
        bytes[pos + static_cast<size_t>(i)] = static_cast<char>(patch >> (8 * i));
}

std::string Sha256sum(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char text[65] = {};
    const size_t got = std::fread(text, 1, 64, pipe);
    pclose(pipe);
    return std::string(text, got);
}

std::string AsLastRelease(const std::string& db) {
    std::string old;
    for (const std::string& line : SplitLines(db, "\r\n")) {
        if (line.rfind("#EntryFields", 0) == 0) {
            old += "#EntryFields     = SHA256,MODE,OWNER\r\n";
            continue;
        }
        size_t cut = std::string::npos;
        size_t tabs = 0;
        for (size_t i = 0; i < line.size() && cut == std::string::npos; ++i)
            if (line[i] == '\t' && ++tabs == 9)
                cut = i;
        old += line.substr(0, cut) + "\r\n";
    }
    return old;
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(lineEnd, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + lineEnd.size();
    }
    return lines;
}

std::string DesignPath(const std::string& nativePath) {
    std::string design = nativePath;
    for (char& c : design)
        if (c == '/')
            c = '\\';
    return design;
}

std::string RecordedName(const std::string& nativePath) {
    std::string name = DesignPath(nativePath);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::string Base36(uint64_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36]);
        value /= 36;
    } while (value != 0);
    return digits;
}

std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

int ShellStatusOf(int code) {
    return (code & 0xFF) == 0 && code != 0 ? 2 : code & 0xFF;
}

std::string RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

std::string ToolPath(const std::string& tool) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((folder + tool).c_str(), X_OK) == 0)
            return folder + tool;
    return {};
}

} // namespace testing_support
