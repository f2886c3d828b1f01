// Extended attributes: the Linux extended attributes of a file, by path
// (links followed) or by open descriptor.
#include "platform/xattr.h"

#include "platform/errors.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

namespace {

// A list or value that keeps changing size between the size query and the
// read is given up after this many tries.
constexpr int SIZE_RACE_TRIES = 8;

bool IsNotSupported(int errnoValue) {
    return errnoValue == ENOTSUP || errnoValue == EOPNOTSUPP;
}

ssize_t ListNames(const std::string& nativePath, int fileHandle, char* list, size_t size) {
    return fileHandle >= 0 ? flistxattr(fileHandle, list, size)
                           : listxattr(nativePath.c_str(), list, size);
}

ssize_t GetValue(const std::string& nativePath, int fileHandle, const std::string& name,
                 void* value, size_t size) {
    return fileHandle >= 0 ? fgetxattr(fileHandle, name.c_str(), value, size)
                           : getxattr(nativePath.c_str(), name.c_str(), value, size);
}

// The entryNumber-th name of the list (from 1), or false when there is none.
bool NthName(const std::string& list, uint32_t entryNumber, std::string& name) {
    if (entryNumber == 0)
        return false;
    uint32_t number = 0;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\0', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start && ++number == entryNumber) {
            name = list.substr(start, end - start);
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

int ReadAttributeNames(const std::string& nativePath, int fileHandle, std::string& list) {
    for (int attempt = 0; attempt < SIZE_RACE_TRIES; ++attempt) {
        ssize_t size = ListNames(nativePath, fileHandle, nullptr, 0);
        if (size < 0)
            return errno;
        list.assign(static_cast<size_t>(size), '\0');
        if (size == 0)
            return 0;
        ssize_t got = ListNames(nativePath, fileHandle, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
    return ERANGE;
}

int ReadAttributeValue(const std::string& nativePath, int fileHandle, const std::string& name,
                       std::string& value) {
    value.clear();
    for (int attempt = 0; attempt < SIZE_RACE_TRIES; ++attempt) {
        ssize_t size = GetValue(nativePath, fileHandle, name, nullptr, 0);
        if (size < 0)
            return errno;
        if (size == 0)
            return 0;
        value.assign(static_cast<size_t>(size), '\0');
        ssize_t got = GetValue(nativePath, fileHandle, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) {
            const int failure = errno;
            value.clear();
            return failure;
        }
    }
    value.clear();
    return ERANGE;
}

APIRET DosEnumAttribute(const std::string& nativePath, int fileHandle, uint32_t entryNumber,
                        DenaEntry& entry, uint32_t& count) {
    count = 0;
    entry = DenaEntry{};
    std::string list;
    if (int failure = ReadAttributeNames(nativePath, fileHandle, list)) {
        if (IsNotSupported(failure))
            return NO_ERROR;
        return ErrnoToApiret(failure);
    }
    std::string name;
    if (!NthName(list, entryNumber, name))
        return NO_ERROR;
    ssize_t size = GetValue(nativePath, fileHandle, name, nullptr, 0);
    if (size < 0)
        return IsNotSupported(errno) ? ERROR_EAS_NOT_SUPPORTED : ErrnoToApiret(errno);
    entry.szName = name;
    entry.cbValue = static_cast<uint32_t>(size);
    count = 1;
    return NO_ERROR;
}

APIRET DosQueryEaValue(const std::string& nativePath, int fileHandle, const std::string& name,
                       std::string& value) {
    const int failure = ReadAttributeValue(nativePath, fileHandle, name, value);
    if (failure == 0)
        return NO_ERROR;
    return IsNotSupported(failure) ? ERROR_EAS_NOT_SUPPORTED : ErrnoToApiret(failure);
}
