#include "platform/shared_maps.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The next field of a maps line at pos (blanks before it skipped).
std::string_view NextField(std::string_view line, size_t& pos) {
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    return line.substr(start, pos - start);
}

template <typename Number> bool ParseWhole(std::string_view text, Number& value, int base) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && failure == std::errc{} && stop == end;
}

// The device of a maps line, "major:minor" in hex, as st_dev gives it.
bool ParseDevice(std::string_view field, uint64_t& device) {
    const size_t colon = field.find(':');
    unsigned major = 0, minor = 0;
    if (colon == std::string_view::npos || !ParseWhole(field.substr(0, colon), major, 16) ||
        !ParseWhole(field.substr(colon + 1), minor, 16))
        return false;
    device = static_cast<uint64_t>(makedev(major, minor));
    return true;
}

// One line: address range, permissions, offset, device, inode, then the
// path, which is not needed (nor trusted: it may hold blanks, or end in
// " (deleted)").
void AddLine(std::string_view line, SharedWritableFiles& files) {
    size_t pos = 0;
    NextField(line, pos); // the address range
    const std::string_view permissions = NextField(line, pos);
    if (permissions.size() != 4 || permissions[1] != 'w' || permissions[3] != 's')
        return;
    NextField(line, pos); // the offset
    FileIdentity file;
    if (!ParseDevice(NextField(line, pos), file.Device) ||
        !ParseWhole(NextField(line, pos), file.Inode, 10) || file.Inode == 0)
        return;
    files.insert(file);
}

// The whole text of a maps file into text (emptied first); false when it
// cannot be opened or read (another user's process, one that just ended).
bool ReadMaps(const std::string& path, std::string& text) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return got == 0;
}

bool IsProcessNumber(const char* name) {
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

SharedWritableFiles ScanOtherProcesses() {
    SharedWritableFiles files;
    DIR* processes = opendir("/proc");
    if (!processes)
        return files;
    const std::string own = std::to_string(getpid());
    std::string text;
    while (const dirent* entry = readdir(processes)) {
        if (!IsProcessNumber(entry->d_name) || own == entry->d_name)
            continue;
        if (ReadMaps(std::string("/proc/") + entry->d_name + "/maps", text))
            AddSharedWritableMaps(text, files);
    }
    closedir(processes);
    return files;
}

} // namespace

void AddSharedWritableMaps(std::string_view mapsText, SharedWritableFiles& files) {
    while (!mapsText.empty()) {
        const size_t end = mapsText.find('\n');
        AddLine(mapsText.substr(0, end), files);
        if (end == std::string_view::npos)
            break;
        mapsText.remove_prefix(end + 1);
    }
}

bool MappedSharedWritableElsewhere(uint64_t device, uint64_t inode) {
    // Kept to the end of the process: a worker may still ask as it exits.
    static std::once_flag scanned;
    static const SharedWritableFiles* files = nullptr;
    std::call_once(scanned, [] { files = new SharedWritableFiles(ScanOtherProcesses()); });
    return !files->empty() && files->count(FileIdentity{device, inode}) != 0;
}
