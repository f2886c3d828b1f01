#include "platform/filesystems.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

struct PseudoMagic {
    uint64_t Magic;
    const char* Kind;
};

// The statfs magic numbers of the kernel's pseudo file systems.
constexpr PseudoMagic PSEUDO_FILE_SYSTEMS[] = {
    {0x9fa0, "proc"},          {0x62656572, "sysfs"},      {0x1cd1, "devpts"},
    {0x27e0eb, "cgroup"},      {0x63677270, "cgroup2"},    {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},   {0x73636673, "securityfs"}, {0x6165676c, "pstore"},
    {0xcafe4a11, "bpf"},       {0x62656570, "configfs"},   {0x42494e4d, "binfmt_misc"},
    {0x65735543, "fusectl"},   {0x19800202, "mqueue"},     {0xde5e81e4, "efivarfs"},
    {0xf97cff8c, "selinuxfs"}, {0x43415d53, "smackfs"},    {0x7655821, "resctrl"},
    {0x6e736673, "nsfs"},
};

constexpr uint64_t TMPFS_MAGIC = 0x01021994;

} // namespace

const char* PseudoFileSystemKind(uint64_t magic) {
    for (const PseudoMagic& each : PSEUDO_FILE_SYSTEMS)
        if (each.Magic == magic)
            return each.Kind;
    return nullptr;
}

std::string MountTypeOfDevice(uint64_t device) {
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return std::string();
    const std::string wanted =
        std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " ";
    std::string type;
    char line[4096];
    while (type.empty() && std::fgets(line, sizeof line, table)) {
        // "id parent major:minor root mount-point options ... - type source ..."
        const std::string text(line);
        size_t field = text.find(' ');
        field = field == std::string::npos ? field : text.find(' ', field + 1);
        if (field == std::string::npos || text.compare(field + 1, wanted.size(), wanted) != 0)
            continue;
        const size_t dash = text.find(" - ");
        if (dash == std::string::npos)
            continue;
        const size_t end = text.find(' ', dash + 3);
        type = text.substr(dash + 3, end == std::string::npos ? end : end - dash - 3);
    }
    std::fclose(table);
    return type;
}

FolderFileSystem FileSystemOfFolder(int directoryFd) {
    FolderFileSystem result;
    struct stat st;
    struct statfs fs;
    if (fstat(directoryFd, &st) != 0 || fstatfs(directoryFd, &fs) != 0)
        return result;
    result.Known = true;
    result.Device = static_cast<uint64_t>(st.st_dev);
    const auto magic = static_cast<uint64_t>(static_cast<unsigned long>(fs.f_type));
    result.PseudoKind = PseudoFileSystemKind(magic);
    if (magic == TMPFS_MAGIC && MountTypeOfDevice(result.Device) == "devtmpfs")
        result.PseudoKind = "devtmpfs";
    return result;
}
