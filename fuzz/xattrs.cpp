// The XATTRS field: any text is read without harm, a field that reads is
// written back as a field that reads as the same value, and the attributes
// of any names (any bytes but NUL), written with any delimiter /D lets
// through, read back as themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crclist/columns.h"
#include "frame/command_line.h"
#include "fuzz_support.h"

namespace {

const ColumnRow& XattrsRow() {
    return RowOf(Column::Xattrs);
}

// The field as an entry line is written with delimiter (a value not known
// is "?"), read back: the same value, or "?" (a text the line cannot hold).
void WrittenReadsBack(const AttrText& value, char delimiter, const std::string& what) {
    ExtraFields values;
    values.Xattrs = value;
    if (!value.Known)
        return;
    const std::string field = ColumnField(XattrsRow(), values, delimiter);
    if (field == XattrsRow().Unknown)
        return;
    if (field.find_first_of(std::string{delimiter, '\r', '\n'}) != std::string::npos)
        fuzz_support::Fault("a field holds what ends it: " + field);
    ExtraFields again;
    if (!ParseColumn(XattrsRow(), field, again))
        fuzz_support::Fault("a written field does not read: " + field + " of " + what);
    if (!(again.Xattrs == value))
        fuzz_support::Fault("a field reads as another value: " + field + " of " + what);
}

// The attributes named by the NUL-separated names of text, each with a
// digest of its place.
std::vector<NamedDigest> NamedBy(std::string_view text) {
    std::vector<NamedDigest> xattrs;
    while (!text.empty()) {
        const std::string_view name = text.substr(0, text.find('\0'));
        if (!name.empty()) {
            NamedDigest named;
            named.Name = name;
            named.Digest.fill(static_cast<uint8_t>(xattrs.size()));
            xattrs.push_back(std::move(named));
        }
        text.remove_prefix(std::min(name.size() + 1, text.size()));
    }
    std::sort(xattrs.begin(), xattrs.end(),
              [](const NamedDigest& a, const NamedDigest& b) { return a.Name < b.Name; });
    xattrs.erase(
        std::unique(xattrs.begin(), xattrs.end(),
                    [](const NamedDigest& a, const NamedDigest& b) { return a.Name == b.Name; }),
        xattrs.end());
    return xattrs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const char delimiter = static_cast<char>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!IsUsableDelimiter(delimiter))
        return 0;
    ExtraFields read;
    if (ParseColumn(XattrsRow(), text, read))
        WrittenReadsBack(read.Xattrs, delimiter, "a field read");
    WrittenReadsBack(XattrsText(true, NamedBy(text)), delimiter, "names made");
    return 0;
}
