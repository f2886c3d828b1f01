// Helpers for tests: scratch folders, files with chosen times, and running
// the real tavlo binary with its standard streams captured.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    int status = -1;    // the exit status the shell sees (0..255); -1 if killed by a signal
    int signal = 0;     // the signal that ended it, if any
    std::string out;    // standard output, bytes as written
    std::string err;    // standard error, bytes as written
    double seconds = 0; // from the start to the end of the run
};

// What the run's standard output is: a pipe, a regular file, or a
// pseudo-terminal in raw mode (bytes pass as written, no CR added).
enum class StdoutKind { Pipe, File, Terminal };

struct RunOptions {
    std::string stdinData;                  // fed to standard input, then closed
    bool stdinFromDevNull = false;          // use /dev/null instead of a pipe
    std::string workingDirectory;           // empty: the test's own
    std::map<std::string, std::string> env; // set (or with an empty value, unset) on top of TZ=UTC
    int timeoutSeconds = 60;
    // Run as the unprivileged user 65534 (through setpriv) when the tests run
    // as root, so files can be made unreadable to the program. A copy of the
    // binary in a folder every user can reach is run, since the build folder
    // may not be; the working directory must be open to that user.
    bool asNobody = false;
    // The binary to run; empty: the built one (TavloPath).
    std::string executable;
    StdoutKind stdoutTo = StdoutKind::Pipe;
};

// The path of the built tavlo binary.
std::string TavloPath();

// A copy of the binary that every user can run, made once per test process
// outside /tmp (so a test that mounts its own /tmp still sees it).
const std::string& TavloPathForAnyUser();

// Runs tavlo with the arguments (not through a shell).
RunResult RunTavlo(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveAll(const std::string& path);
// A system tool's path in the folders root has in its PATH; empty when it
// is not installed (a test of it is then skipped).
std::string ToolPath(const std::string& tool);
// Sets the last-write (and access) time, given in UTC.
void SetMtime(const std::string& path, int year, int month, int day, int hour, int minute,
              int second);

// count pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t count, uint32_t seed);

// The bitwise CRC-32 of bytes, a reference independent of the program.
uint32_t Crc32(const std::string& bytes);

// Overwrites the four bytes at pos so that the CRC-32 of bytes becomes
// target: what anyone who knows the format can do to a file.
void ForgeCrc32(std::string& bytes, size_t pos, uint32_t target);

// sha256sum's digest of a file, the reference the database must agree with.
std::string Sha256sum(const std::string& path);

// The design form of a native path as a user types it: '/' becomes '\'.
std::string DesignPath(const std::string& nativePath);
// The name the database records for a native path: DesignPath upper-cased
// (ASCII letters only).
std::string RecordedName(const std::string& nativePath);

// Numbers as the database writes them: base 36 without leading zeros, and
// eight upper-case hex digits.
std::string Base36(uint64_t value);
std::string Hex8(uint32_t value);

// The status a parent process sees for one of the program's codes: the low
// 8 bits, except that a failure is never seen as success (256 and 512 -> 2).
int ShellStatusOf(int code);

// The date and time words a database records (FDATE, FTIME): the year from
// 1980, two-second steps.
constexpr uint32_t PackedDate(int year, int month, int day) {
    return static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint32_t PackedTime(int hour, int minute, int second) {
    return static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The local zone (TZ) set to zone while it lives; what was there before
// comes back after it.
class LocalZone {
  public:
    explicit LocalZone(const char* zone);
    ~LocalZone();
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    bool hadOld_ = false;
    std::string old_;
};

// Splits on "\r\n" (database) or "\n".
std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd);

// A database of CREATE /S as the last release would have written it: its
// #EntryFields "SHA256,MODE,OWNER" and the first nine fields of each line.
std::string AsLastRelease(const std::string& db);

} // namespace testing_support
