// The path shortener: the result fits the width (or is the refusal for a
// width below 20), keeps the path's head and a tail of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int width = static_cast<int>(data[0]) - 8;
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string output;
    const char* refusal = ShortenPath(output, path, width);
    if (refusal != nullptr) {
        if (width >= 20 || !output.empty())
            fuzz_support::Fault("refused a width of " + std::to_string(width));
        return 0;
    }
    if (width >= 0 && path.size() <= static_cast<size_t>(width)) {
        if (output != path)
            fuzz_support::Fault("a path that fits was changed");
        return 0;
    }
    if (output.size() > static_cast<size_t>(width) || output.compare(0, 3, path, 0, 3) != 0)
        fuzz_support::Fault("the shortened path does not fit or lost its head");
    const std::string tail = output.substr(path.size() < 3 ? path.size() + 2 : 5);
    if (path.size() < tail.size() ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        fuzz_support::Fault("the tail is not the path's end");
    ForConsole(output);
    return 0;
}
