// Writer to reader: an entry line the writer formats is read back with the
// same fields, for any name the writer may be given (no delimiter, CR or LF)
// and any delimiter /D lets through.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crclist/format.h"
#include "frame/command_line.h"
#include "fuzz_support.h"

namespace {

template <typename T> T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char delimiter = static_cast<char>(Take<uint8_t>(data, size));
    EntryFields entry;
    entry.Crc = Take<uint32_t>(data, size);
    entry.Stamp.fdateLastWrite = Take<uint32_t>(data, size);
    entry.Stamp.ftimeLastWrite = Take<uint32_t>(data, size);
    entry.Stamp.attrFile = Take<uint32_t>(data, size);
    entry.Stamp.cbFile = Take<uint64_t>(data, size);
    std::string name(reinterpret_cast<const char*>(data), size);
    if (name.empty() ||
        name.find_first_of(std::string("\r\n\0", 3) + delimiter) != std::string::npos)
        return 0;
    if (name.size() > READER_LINE - 100)
        return 0;
    if (!IsUsableDelimiter(delimiter)) // only what /D lets through
        return 0;
    entry.Name = name;
    const std::string line = FormatEntryLine(entry, delimiter);
    ParsedLine parsed;
    if (CrcListError error = ParseLine(line, 1, delimiter, parsed))
        fuzz_support::Fault("written line not read back: " + error.Message);
    if (parsed.Kind != LineKind::Entry || parsed.Entry.Name != entry.Name ||
        parsed.Entry.Crc != entry.Crc || !(parsed.Entry.Stamp == entry.Stamp))
        fuzz_support::Fault("fields differ after the round trip: " + line);
    return 0;
}
