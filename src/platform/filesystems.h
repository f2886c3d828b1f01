// Which file system a folder is on: for walks that must not enter pseudo
// file systems (the kernel's views of processes, devices and settings,
// whose "files" change while read, block or cost a timeout each) and for
// walks that stay on the file system where they began (/M).
#pragma once

#include <cstdint>
#include <string>

struct FolderFileSystem {
    bool Known = false;  // false: the folder's status could not be had
    uint64_t Device = 0; // the device number of the file system
    // The kind of a pseudo file system ("proc", "sysfs", "devtmpfs", ...);
    // nullptr for a file system that holds files.
    const char* PseudoKind = nullptr;
};

// The file system of the folder open as directoryFd (fstat and fstatfs).
// devtmpfs reports the magic number of tmpfs; it is told apart by the type
// the mount table gives the device.
FolderFileSystem FileSystemOfFolder(int directoryFd);

// The pseudo kind for a statfs magic number, nullptr when it is none of them.
// A tmpfs magic number is no pseudo kind here (see FileSystemOfFolder).
const char* PseudoFileSystemKind(uint64_t magic);

// The type the mount table (/proc/self/mountinfo) gives the file system with
// that device number; empty when the table cannot be read or has none.
std::string MountTypeOfDevice(uint64_t device);
