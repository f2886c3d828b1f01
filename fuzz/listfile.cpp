// The '@' list reader, bytes in: every specification it hands out is cut at
// ';', trimmed, non-empty, free of '/' and shorter than the reader's line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crclist/filespec.h"
#include "crclist/format.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_support::ScratchFileWith(data, size);
    ListChain chain;
    ResolverCache cache;
    ForEachListFileSpec(cache, path, 237, chain, [](const std::string& spec) {
        if (spec.empty() || spec.size() >= READER_LINE)
            fuzz_support::Fault("a specification of length " + std::to_string(spec.size()));
        if (spec.find('/') != std::string::npos || spec.find(';') != std::string::npos ||
            spec.find('\n') != std::string::npos)
            fuzz_support::Fault("a specification not cut or turned: " + spec);
        return 0;
    });
    return 0;
}
