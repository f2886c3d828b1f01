// Result codes of the platform layer. Functions returning APIRET give 0 or
// an OS/2 error code mapped from errno (ErrnoToApiret). Functions that open,
// read or write give a SysResult or a SysFailure: the errno of a failure is
// taken at the call, so nothing above the platform reads errno.
#pragma once

#include <cstdint>
#include <string>

using APIRET = uint32_t;

// OS/2 error codes that the mapping from errno produces.
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;         // ENOENT
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;         // ENOTDIR
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;          // EACCES, EPERM
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;         // a search handle that is not open
inline constexpr APIRET ERROR_NO_MORE_FILES = 18;         // a search has no (more) entries
inline constexpr APIRET ERROR_GEN_FAILURE = 31;           // every other errno
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206; // ENAMETOOLONG
inline constexpr APIRET ERROR_EAS_NOT_SUPPORTED = 282;    // ENOTSUP on an attribute query

// ENOENT -> 2, ENOTDIR -> 3, EACCES and EPERM -> 5, ENAMETOOLONG -> 206, and
// every other value, 0 included, -> 31 (a failure never maps to success).
APIRET ErrnoToApiret(int errnoValue);

// The 8-bit status the parent sees for one of the program's codes: the low 8
// bits, except that a failure is never seen as success (256 -> 2).
int ExitStatusFor(int code);

// A descriptor or a byte count, or the errno of the failure that left none.
struct SysResult {
    int64_t Value = -1;
    int Errno = 0; // 0: no failure
    bool Failed() const { return Errno != 0; }
    int Fd() const { return static_cast<int>(Value); }
};

// What a call that failed on a named file was doing.
enum class SysAction : uint8_t { None, Open, Read, Write, Commit, Copy };

// The failure of a call on a named file, or none (Errno 0): what it was
// doing, its errno and the name it was about.
struct SysFailure {
    SysAction Action = SysAction::None;
    int Errno = 0;
    std::string Subject;
    explicit operator bool() const { return Errno != 0; }
};
