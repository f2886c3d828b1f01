// Replays inputs through a fuzz target without libFuzzer: every file of the
// folders (and every file) named on the command line, in name order, goes
// once to LLVMFuzzerTestOneInput. A target's fault aborts the process, so
// the test that runs this fails on it. Built with each target's source for
// the ordinary test run (fuzz/CMakeLists.txt).
// Usage: replay_<target> <folder or file>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& argument) {
    std::vector<std::filesystem::path> inputs;
    if (!std::filesystem::is_directory(argument)) {
        inputs.push_back(argument);
        return inputs;
    }
    for (const auto& entry : std::filesystem::directory_iterator(argument))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool Replay(const std::filesystem::path& input) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    // A block of exactly its size (never a null pointer, as libFuzzer
    // gives it), so that a read past the end is one the address sanitizer
    // sees.
    const size_t size = bytes.size();
    const std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    std::printf("replay: %s (%zu bytes)\n", input.c_str(), size);
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder or file>...\n", argv[0]);
        return 2;
    }
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::filesystem::path& input : InputsOf(argv[i])) {
            if (!Replay(input))
                return 1;
            ++replayed;
        }
    }
    // An empty or missing corpus would make the test pass without a run.
    if (replayed == 0) {
        std::fprintf(stderr, "replay: no inputs in the folders given\n");
        return 1;
    }
    std::printf("replay: %zu input(s), no fault\n", replayed);
    return 0;
}
