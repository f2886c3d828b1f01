// The blocks of a CRC list file as their headers recorded them: the file
// specifications of each CREATE run and the settings its walks were made
// with, so that every later walk of them (COMPARE's re-scan, UPDATE) is made
// the same way. May include frame, console, textutil and platform.
#pragma once

#include <string>
#include <vector>

#include "crclist/crclist.h"

// Header variables after the FileSpec lines, '=' in the 18th column.
inline constexpr const char* VAR_EXCLUDE = "Exclude";               // one per /E pattern
inline constexpr const char* VAR_ONE_FILE_SYSTEM = "OneFileSystem"; // /M: ONE_FILE_SYSTEM_ON
inline constexpr const char* ONE_FILE_SYSTEM_ON = "YES";

// What one block recorded.
struct BlockSettings {
    std::vector<std::string> FileSpecs; // in command-line order, as recorded
    std::vector<std::string> Excludes;  // recorded patterns (RecordedPattern)
    bool OneFileSystem = false;         // /M
    ColumnSchema Columns;               // /S: #EntryFields = SHA256,MODE,OWNER
};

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
