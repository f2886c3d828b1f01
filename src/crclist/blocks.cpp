#include "crclist/blocks.h"

#include "platform/names.h"

namespace {

// How each header variable of a block is taken in and written out; one row
// per variable, in the order a header holds them. The FileSpec lines are
// written with the header's first lines, before the others.
struct HeaderVariable {
    const char* Name;
    void (*Take)(BlockSettings& block, const std::string& value);
    void (*Write)(const BlockSettings& block, std::string& lines);
};

void WriteVariable(std::string& lines, const char* name, const std::string& value) {
    lines += FormatHeaderVariable(name, value);
}

const HeaderVariable HEADER_VARIABLES[] = {
    {"FileSpec", [](BlockSettings& b, const std::string& v) { b.FileSpecs.push_back(v); }, nullptr},
    {VAR_EXCLUDE, [](BlockSettings& b, const std::string& v) { b.Excludes.push_back(v); },
     [](const BlockSettings& b, std::string& lines) {
         for (const std::string& pattern : b.Excludes)
             WriteVariable(lines, VAR_EXCLUDE, pattern);
     }},
    {VAR_ONE_FILE_SYSTEM,
     [](BlockSettings& b, const std::string& v) {
         b.OneFileSystem = UpperCasedAscii(v) == ONE_FILE_SYSTEM_ON;
     },
     [](const BlockSettings& b, std::string& lines) {
         if (b.OneFileSystem)
             WriteVariable(lines, VAR_ONE_FILE_SYSTEM, ONE_FILE_SYSTEM_ON);
     }},
    {VAR_NAME_CASE, [](BlockSettings& b, const std::string& v) { b.Names = NameCaseOf(v); },
     [](const BlockSettings& b, std::string& lines) {
         if (b.Names == NameCase::Exact)
             WriteVariable(lines, VAR_NAME_CASE, NAME_CASE_EXACT);
     }},
    {ENTRY_FIELDS_VARIABLE,
     [](BlockSettings& b, const std::string& v) { b.Columns = ParseColumnSchema(v); },
     [](const BlockSettings& b, std::string& lines) {
         if (!b.Columns.Empty())
             WriteVariable(lines, ENTRY_FIELDS_VARIABLE, ColumnSchemaText(b.Columns));
     }},
};

} // namespace

NameCase NameCaseOf(std::string_view value) {
    return UpperCasedAscii(std::string(value)) == NAME_CASE_EXACT ? NameCase::Exact
                                                                  : NameCase::Folded;
}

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
    for (const HeaderVariable& known : HEADER_VARIABLES)
        if (known.Write)
            known.Write(settings, lines);
    return lines;
}
