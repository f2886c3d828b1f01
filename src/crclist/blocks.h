// The blocks of a CRC list file as their headers recorded them: the file
// specifications of each CREATE run and the settings its walks were made
// with, so that every later walk of them (COMPARE's re-scan, UPDATE) is made
// the same way. May include frame, console, textutil and platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crclist/crclist.h"
#include "platform/names.h"

// Header variables after the FileSpec lines, '=' in the 18th column.
inline constexpr const char* VAR_EXCLUDE = "Exclude";               // one per /E pattern
inline constexpr const char* VAR_ONE_FILE_SYSTEM = "OneFileSystem"; // /M: ONE_FILE_SYSTEM_ON
inline constexpr const char* ONE_FILE_SYSTEM_ON = "YES";
inline constexpr const char* VAR_NAME_CASE = "NameCase"; // /S: NAME_CASE_EXACT
inline constexpr const char* NAME_CASE_EXACT = "EXACT";

// How the names of the lines after a #NameCase variable are held: exactly,
// for its value NAME_CASE_EXACT (in any case), else the design's way.
NameCase NameCaseOf(std::string_view value);

// What one block recorded.
struct BlockSettings {
    std::vector<std::string> FileSpecs; // in command-line order, as recorded
    std::vector<std::string> Excludes;  // recorded patterns (RecordedPattern)
    bool OneFileSystem = false;         // /M
    ColumnSchema Columns;               // /S: #EntryFields = SHA256,MODE,OWNER
    // /S: #NameCase = EXACT: the specifications, patterns, folder and entry
    // names as typed and as on disk, compared byte for byte.
    NameCase Names = NameCase::Folded;
};

// Whether a block records its folders (a folder line of each, with the
// folder's own columns): one of exact names that has columns, as /S makes.
inline bool RecordsFolders(const BlockSettings& block) {
    return block.Names == NameCase::Exact && !block.Columns.Empty();
}

// The blocks in file order: a block begins with each #CreationDate (the
// variables before the first one, in a file written by hand, make a block of
// their own). Variables this program does not know are passed over.
std::vector<BlockSettings> BlocksOf(const std::vector<CrcVariable>& variables);

// One header variable line: "#" name, filled with spaces to 17 characters,
// "= " and the value, CR LF.
std::string FormatHeaderVariable(const std::string& name, const std::string& value);

// The header lines of a block's settings after its FileSpec lines, in the
// order of the table that BlocksOf reads them by.
std::string FormatBlockSettings(const BlockSettings& settings);
