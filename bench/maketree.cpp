// Makes a tree of files for timing walks:
//   tavlo_maketree DIR FILES DIRECTORIES TOTAL_BYTES [SEED]
// DIR/dNNNN/fNNNNNNN.dat, the files spread evenly over the directories,
// sizes drawn evenly from 0 to twice the mean, contents pseudo-random.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;

uint64_t Next() { // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

bool MakeDir(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: %s DIR FILES DIRECTORIES TOTAL_BYTES [SEED]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const uint64_t files = std::strtoull(argv[2], nullptr, 10);
    const uint64_t directories = std::strtoull(argv[3], nullptr, 10);
    const uint64_t total = std::strtoull(argv[4], nullptr, 10);
    if (argc == 6)
        state ^= std::strtoull(argv[5], nullptr, 10);
    if (files == 0 || directories == 0 || !MakeDir(root)) {
        std::fprintf(stderr, "%s: cannot make the tree\n", argv[0]);
        return 1;
    }
    const uint64_t maxSize = 2 * (total / files);
    std::vector<uint64_t> block;
    uint64_t written = 0;
    for (uint64_t i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/d%04llu",
                      static_cast<unsigned long long>(i % directories));
        const std::string dir = root + name;
        if (i < directories && !MakeDir(dir)) {
            std::perror(dir.c_str());
            return 1;
        }
        std::snprintf(name, sizeof name, "/f%07llu.dat", static_cast<unsigned long long>(i));
        const std::string path = dir + name;
        const uint64_t size = maxSize ? Next() % (maxSize + 1) : 0;
        block.resize((size + 7) / 8);
        for (auto& word : block)
            word = Next();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, block.data(), size) != static_cast<ssize_t>(size) ||
            close(fd) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        written += size;
    }
    std::printf(
        "%llu files in %llu directories, %llu bytes\n", static_cast<unsigned long long>(files),
        static_cast<unsigned long long>(directories), static_cast<unsigned long long>(written));
    return 0;
}
