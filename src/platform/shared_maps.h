// Files that other processes have mapped shared and writable: stores into
// such a mapping change the file's bytes, and into pages already dirty they
// move neither its modification nor its change time, so a read's stamp
// check cannot see them. The run reads such a file twice and compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

// A file as the system knows it: its device (as st_dev) and inode.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    size_t operator()(const FileIdentity& file) const {
        return static_cast<size_t>(file.Inode * 0x9E3779B97F4A7C15ull ^ file.Device);
    }
};

using SharedWritableFiles = std::unordered_set<FileIdentity, FileIdentityHash>;

// Adds to files every file that a mapping of mapsText (the text of a
// process's /proc/<pid>/maps) holds both writable and shared. A line that
// does not parse, and a mapping of no file (inode 0), add nothing.
void AddSharedWritableMaps(std::string_view mapsText, SharedWritableFiles& files);

// True when another process held the file mapped shared and writable as
// the run first asked: the maps of every process the run may read (but its
// own) are read once, at the first question, from any thread.
bool MappedSharedWritableElsewhere(uint64_t device, uint64_t inode);
