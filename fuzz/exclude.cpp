// The /E patterns: their refusal, the form the database records, the
// #Exclude line read back, and the matching against paths below a
// specification's folder, by the rules of crclist/exclude.h and the README.
// Input: a flags byte, then patterns and last the path, NUL between them
// (neither a typed pattern nor a name holds a NUL). The flags choose the
// delimiter (as /D), whether the path is a folder, and whether the first
// pattern is made longer than a line the reader takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crclist/blocks.h"
#include "crclist/crclist.h"
#include "crclist/exclude.h"
#include "crclist/format.h"
#include "fuzz_support.h"
#include "platform/mask.h"
#include "platform/names.h"
#include "walk/walk.h"

namespace {

// A pattern or path for a fault message: at most 60 bytes of it.
std::string Shown(std::string_view text) {
    if (text.size() <= 60)
        return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, 60)) + "...' (" + std::to_string(text.size()) +
           " bytes)";
}

// Delimiters /D lets through, the default first.
const char DELIMITERS[] = {'\t', ';', ',', '|', '/', '*', '%', '~'};

std::vector<std::string_view> Split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t end = text.find(at); end != std::string_view::npos; end = text.find(at, start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The refusal of exclude.h, from its own words: a delimiter, CR or LF; no
// name at all; or a name "." or "..".
bool ShouldRefuse(const std::string& pattern, char delimiter) {
    if (pattern.find_first_of(std::string{delimiter, '\r', '\n'}) != std::string::npos)
        return true;
    const std::string recorded = RecordedPattern(pattern);
    bool anyName = false;
    for (std::string_view name : Split(recorded, '\\')) {
        if (name == "." || name == "..")
            return true;
        anyName = anyName || !name.empty();
    }
    return !anyName;
}

void CheckRecorded(const std::string& pattern, const std::string& recorded) {
    if (recorded.size() != pattern.size() || recorded.find('/') != std::string::npos)
        fuzz_support::Fault("recorded pattern keeps a '/' or changes length: " + Shown(pattern));
    for (char c : recorded)
        if (c >= 'a' && c <= 'z')
            fuzz_support::Fault("recorded pattern not upper-cased: " + Shown(recorded));
    if (RecordedPattern(recorded) != recorded)
        fuzz_support::Fault("recording a recorded pattern changes it: " + Shown(recorded));
}

// The block header CREATE writes with the patterns, loaded again: what is
// wrong when the #Exclude lines do not give the patterns written, in order
// (empty when they do).
std::string ReadBackFault(const std::vector<std::string>& recorded, char delimiter) {
    BlockSettings settings;
    settings.Excludes = recorded;
    const std::string bytes = FormatHeaderVariable("CreationDate", "Mon Jan  4 00:00:00 2027") +
                              FormatHeaderVariable("FileSpec", "+D\\*") +
                              FormatBlockSettings(settings) + "\r\n#CreateRc = 0\r\n\r\n";
    CrcList list;
    StatusLine status;
    status.Quiet = true;
    if (CrcListError error = ReadCrcListBytes(list, "fuzz.crc", bytes, delimiter, status))
        return "a header with #Exclude lines does not load: " + error.Message;
    const std::vector<BlockSettings> blocks = BlocksOf(list.Variables);
    if (blocks.size() != 1 || blocks[0].Excludes.size() != recorded.size())
        return "#Exclude lines read back in another number";
    for (size_t i = 0; i < recorded.size(); ++i)
        if (blocks[0].Excludes[i] != recorded[i])
            return "#Exclude read back differs: written " + Shown(recorded[i]) + ", read " +
                   Shown(blocks[0].Excludes[i]);
    return std::string();
}

// The patterns /E would take, recorded. A pattern is refused for the
// reasons exclude.h gives, or else only when its #Exclude line would not
// read back as written.
std::vector<std::string> AcceptedPatterns(const std::vector<std::string_view>& typed,
                                          char delimiter, bool lengthen) {
    std::vector<std::string> accepted;
    for (size_t i = 0; i < typed.size(); ++i) {
        std::string pattern(typed[i]);
        if (lengthen && i == 0 && !pattern.empty())
            while (pattern.size() < READER_LINE)
                pattern += typed[i];
        const std::string recorded = RecordedPattern(pattern);
        CheckRecorded(pattern, recorded);
        const bool refused = !PatternRefusal(pattern, delimiter).empty();
        if (!refused && ShouldRefuse(pattern, delimiter))
            fuzz_support::Fault("accepted: " + Shown(pattern));
        if (refused && !ShouldRefuse(pattern, delimiter) &&
            ReadBackFault({recorded}, delimiter).empty())
            fuzz_support::Fault("refused though usable: " + Shown(pattern));
        if (!refused)
            accepted.push_back(recorded);
    }
    return accepted;
}

// A pattern with a separator, name by name: the leading separators anchor it
// at the specification's folder, trailing ones make it a folder pattern.
bool PathReference(std::string_view pattern, std::string_view relative, bool isFolder) {
    while (!pattern.empty() && pattern.front() == '\\')
        pattern.remove_prefix(1);
    if (!pattern.empty() && pattern.back() == '\\') {
        if (!isFolder)
            return false;
        while (!pattern.empty() && pattern.back() == '\\')
            pattern.remove_suffix(1);
    }
    const std::vector<std::string_view> masks = Split(pattern, '\\');
    const std::vector<std::string_view> names = Split(relative, '\\');
    if (masks.size() != names.size())
        return false;
    for (size_t i = 0; i < masks.size(); ++i)
        if (!MatchesMask(std::string(masks[i]), std::string(names[i])))
            return false;
    return true;
}

std::string LowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// One accepted pattern against the path (a view that ends where the input
// ends, so that a read past it is one the address sanitizer sees).
void CheckMatch(const std::string& recorded, std::string_view relative, bool isFolder) {
    const std::vector<std::string> one{recorded};
    const bool excluded = IsExcluded(one, relative, isFolder);
    const size_t slash = relative.rfind('\\');
    const std::string_view last =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (recorded.find('\\') == std::string::npos) {
        if (excluded != IsExcluded(one, last, !isFolder))
            fuzz_support::Fault("a pattern without separator depends on more than the name: " +
                                Shown(recorded));
        if (excluded != MatchesMask(recorded, std::string(last)))
            fuzz_support::Fault("a pattern without separator is not the name's mask: " +
                                Shown(recorded));
    } else if (excluded != PathReference(recorded, relative, isFolder)) {
        fuzz_support::Fault("pattern and path matched otherwise than name by name: " +
                            Shown(recorded));
    }
    if (recorded.back() == '\\' && IsExcluded(one, relative, false))
        fuzz_support::Fault("a folder pattern excludes a file: " + Shown(recorded));
    if (excluded != IsExcluded(one, UpperCasedAscii(std::string(relative)), isFolder) ||
        excluded != IsExcluded(one, LowerCased(relative), isFolder))
        fuzz_support::Fault("the case of the path changes the match: " + Shown(recorded));
}

// The re-scan and UPDATE take a recorded name for reached by the same rules
// the walk goes by: every folder on the way entered and not excluded, the
// file not excluded.
void CheckReach(const std::vector<std::string>& recorded, std::string_view relative) {
    const std::string upper = UpperCasedAscii(std::string(relative));
    bool reached = true;
    size_t at = 0;
    for (size_t slash = upper.find('\\'); slash != std::string::npos && reached;
         at = slash + 1, slash = upper.find('\\', at))
        reached = EntersFolder(std::string_view(upper).substr(at, slash - at)) &&
                  !IsExcluded(recorded, std::string_view(upper).substr(0, slash), true);
    reached = reached && !IsExcluded(recorded, upper, false);
    if (Reaches(ReachOf("+TOP\\*", &recorded), "TOP\\" + upper) != reached)
        fuzz_support::Fault("the re-scan reaches otherwise than the walk: " + Shown(upper));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1000)
        return 0;
    const uint8_t flags = data[0];
    const char delimiter = DELIMITERS[flags % sizeof DELIMITERS];
    const bool isFolder = (flags & 0x08) != 0;
    const bool lengthen = (flags & 0x10) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string_view> parts = Split(input, '\0');
    if (parts.size() < 2 || parts.size() > 9)
        return 0;
    const std::string_view relative = parts.back();
    parts.pop_back();
    const std::vector<std::string> accepted = AcceptedPatterns(parts, delimiter, lengthen);
    if (accepted.empty())
        return 0;
    if (const std::string fault = ReadBackFault(accepted, delimiter); !fault.empty())
        fuzz_support::Fault(fault);
    // The walk's paths: names joined by '\', none empty.
    if (relative.empty() || relative.front() == '\\' || relative.back() == '\\' ||
        relative.find("\\\\") != std::string_view::npos || lengthen)
        return 0;
    bool any = false;
    for (const std::string& recorded : accepted) {
        CheckMatch(recorded, relative, isFolder);
        any = any || IsExcluded({recorded}, relative, isFolder);
    }
    if (IsExcluded(accepted, relative, isFolder) != any)
        fuzz_support::Fault("the patterns together exclude otherwise than one by one");
    CheckReach(accepted, relative);
    return 0;
}
