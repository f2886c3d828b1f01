// The names the walk gives and the specifications it walks, for the walk
// and for a command that must know them without walking (UPDATE): the
// database name of a file found in a folder, the name a walk of a
// specification's folder gives a file named by a path, and the directory
// specifications of a block with its '@' lists opened. The walk room: may
// include crclist and the rooms below it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/paths.h"

// The database name of a file the walk found: its folder's design text,
// '\' and its name, upper-cased for a design block.
std::string WalkedName(const std::string& directory, const std::string& name,
                       NameCase names = NameCase::Folded);

// The name a walk of a directory specification whose folder is written as
// folder ("" for the root) gives the file at path. Both are design paths: a
// relative one lies below the working folder here, a drive letter is
// dropped, "." names nothing and ".." takes back one name, as the folders
// are entered. The folder as written, then the names below it, upper-cased
// for a design block (compared so, too); empty when the file is not below
// that folder.
std::string NameUnderFolder(const std::string& folder, const std::string& here,
                            const std::string& path, NameCase names = NameCase::Folded);

// Calls each with every directory specification of specs in their order,
// the lines of their '@' lists (and of the lists those name) in theirs,
// every '/' made a '\', until each returns true. A list that cannot be read
// is said on standard error with listErrorCode's message and passed over.
void ForEachDirectorySpec(ResolverCache& cache, const std::vector<std::string>& specs,
                          int listErrorCode,
                          const std::function<bool(const std::string& spec)>& each);
