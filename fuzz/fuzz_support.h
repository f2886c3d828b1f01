// Helpers shared by the fuzz targets: a scratch file for readers that take a
// file name, and a fault that stops the fuzzer with a message.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

// The bytes written to this process's own scratch file; returns its path.
inline std::string ScratchFileWith(const unsigned char* data, size_t size) {
    static const std::string path = "/tmp/tavlo-fuzz-" + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path;
}

[[noreturn]] inline void Fault(const std::string& what) {
    std::fprintf(stderr, "FUZZ FAULT: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzz_support
