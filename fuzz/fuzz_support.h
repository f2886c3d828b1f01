// Helpers shared by the fuzz targets: a scratch file for readers that take a
// file name, and a fault that stops the fuzzer with a message.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

// This process's own scratch file in the temporary folder, removed when the
// process ends (the name outlives the static destructors that run before).
inline const std::string& ScratchPath() {
    static const std::string* const path = [] {
        const auto* made = new std::string(
            (std::filesystem::temp_directory_path() / ("tavlo-fuzz-" + std::to_string(getpid())))
                .string());
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return made;
    }();
    return *path;
}

// The bytes written to the scratch file; returns its path.
inline std::string ScratchFileWith(const unsigned char* data, size_t size) {
    const std::string& path = ScratchPath();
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
