#include "crclist/blocks.h"

#include "platform/names.h"

namespace {

// How each header variable of a block is taken in; one row per variable.
struct HeaderVariable {
    const char* Name;
    void (*Take)(BlockSettings& block, const std::string& value);
};

const HeaderVariable HEADER_VARIABLES[] = {
    {"FileSpec", [](BlockSettings& b, const std::string& v) { b.FileSpecs.push_back(v); }},
    {VAR_EXCLUDE, [](BlockSettings& b, const std::string& v) { b.Excludes.push_back(v); }},
    {VAR_ONE_FILE_SYSTEM,
     [](BlockSettings& b, const std::string& v) {
         b.OneFileSystem = UpperCasedAscii(v) == ONE_FILE_SYSTEM_ON;
     }},
    {ENTRY_FIELDS_VARIABLE,
     [](BlockSettings& b, const std::string& v) {
         b.ExtraFields = v == ENTRY_FIELDS_SHA256_MODE_OWNER;
     }},
};

} // namespace

std::vector<BlockSettings> BlocksOf(const std::vector<CrcVariable>& variables) {
    std::vector<BlockSettings> blocks;
    for (const CrcVariable& variable : variables) {
        if (variable.Name == "CreationDate" || blocks.empty())
            blocks.emplace_back();
        for (const HeaderVariable& known : HEADER_VARIABLES)
            if (variable.Name == known.Name)
                known.Take(blocks.back(), variable.Value);
    }
    return blocks;
}

std::string FormatHeaderVariable(const std::string& name, const std::string& value) {
    std::string before = "#" + name;
    if (before.size() < 17)
        before.resize(17, ' ');
    return FormatTextLine(before + "= ", value, "");
}

std::string FormatBlockSettings(const BlockSettings& settings) {
    std::string lines;
    for (const std::string& pattern : settings.Excludes)
        lines += FormatHeaderVariable(VAR_EXCLUDE, pattern);
    if (settings.OneFileSystem)
        lines += FormatHeaderVariable(VAR_ONE_FILE_SYSTEM, ONE_FILE_SYSTEM_ON);
    if (settings.ExtraFields)
        lines += FormatHeaderVariable(ENTRY_FIELDS_VARIABLE, ENTRY_FIELDS_SHA256_MODE_OWNER);
    return lines;
}
