// Result codes of the platform layer. Functions returning APIRET give 0 or
// an OS/2 error code mapped from errno (ErrnoToApiret). Functions that open
// or read files leave errno set on failure, so the caller can fetch its text
// with LastErrorText (console).
#pragma once

#include <cstdint>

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
