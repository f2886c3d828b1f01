// Extended attributes (the Linux extended attributes of a file, links
// followed). A file is named by a native path, or by an open file descriptor
// when fileHandle >= 0 (then the path is not used).
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <string>

struct DenaEntry {
    std::string szName;   // the attribute's full name, e.g. "user.comment"
    uint32_t cbValue = 0; // its value's length
};

// The NUL-separated list of the file's attribute names, read whole (a list
// that keeps changing size is given up after a few tries): 0, or the errno
// of the failure.
int ReadAttributeNames(const std::string& nativePath, int fileHandle, std::string& list);

// One attribute's value, read whole likewise: 0, or the errno of the failure.
int ReadAttributeValue(const std::string& nativePath, int fileHandle, const std::string& name,
                       std::string& value);

// DosEnumAttribute at ENUMEA_LEVEL_NO_VALUE for one entry: entryNumber counts
// from 1 in the order the system lists the attributes. 0 with count 1 and the
// entry filled, 0 with count 0 when there is no such entry (also on a file
// system without attribute support), or an error code (missing file 2,
// missing directory on the way 3, ...).
APIRET DosEnumAttribute(const std::string& nativePath, int fileHandle, uint32_t entryNumber,
                        DenaEntry& entry, uint32_t& count);

// DosQueryPathInfo / DosQueryFileInfo at FIL_QUERYEASFROMLIST for one
// attribute: 0 with value filled, or an error code.
APIRET DosQueryEaValue(const std::string& nativePath, int fileHandle, const std::string& name,
                       std::string& value);
