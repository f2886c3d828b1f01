#include "platform/errors.h"

#include <cerrno>

APIRET ErrnoToApiret(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

int ExitStatusFor(int code) {
    int status = code & 0xFF;
    if (status == 0 && code != 0)
        return 2;
    return status;
}
