// The reading floor: what reading alone costs, with nothing computed.
//   tavlo_readfloor file PATH   read() one file into one 1 MiB buffer
//   tavlo_readfloor tree DIR    walk the tree in one thread: opendir,
//                               fstatat, open, read into 1 MiB, close
// Prints the files and bytes read, so the work cannot be skipped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t BUFFER_SIZE = size_t{1} << 20;

struct Totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t failures = 0;
};

uint8_t* Buffer() {
    static uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(64, BUFFER_SIZE));
    return buffer;
}

void ReadAll(int fd, Totals& totals) {
    for (;;) {
        const ssize_t got = read(fd, Buffer(), BUFFER_SIZE);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ++totals.failures;
            return;
        }
        if (got == 0)
            break;
        totals.bytes += static_cast<uint64_t>(got);
    }
    ++totals.files;
}

void Walk(int parentFd, const char* name, Totals& totals) {
    const int dirFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        ++totals.failures;
        return;
    }
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        ++totals.failures;
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++totals.failures;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Walk(dirFd, entry->d_name, totals);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++totals.failures;
                continue;
            }
            ReadAll(fd, totals);
            close(fd);
        }
    }
    closedir(dir);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !Buffer()) {
        std::fprintf(stderr, "usage: %s file PATH | tree DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    Totals totals;
    if (mode == "file") {
        const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        ReadAll(fd, totals);
        close(fd);
    } else if (mode == "tree") {
        Walk(AT_FDCWD, argv[2], totals);
    } else {
        std::fprintf(stderr, "usage: %s file PATH | tree DIR\n", argv[0]);
        return 2;
    }
    std::printf("%llu files, %llu bytes, %llu failures\n",
                static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.bytes),
                static_cast<unsigned long long>(totals.failures));
    return totals.failures ? 1 : 0;
}
