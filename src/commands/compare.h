// The COMPARE command in its three modes: the re-scan of the recorded file
// specifications, the check of the listed files only, and the comparison of
// two databases. Each difference is one report line on standard error with
// its PREVIOUS and CURRENT detail lines and, with /C, the difference
// command. Part of commands, beside the CREATE command: may include every
// room below it.
#pragma once

#include <string>
#include <vector>

#include "frame/settings.h"

// The parameter that selects the listed-files-only mode (any case).
inline constexpr const char* LISTED_FILES_ONLY = "$ListedFilesOnly";

// Loads the database and re-scans its recorded file specifications (no
// parameter), checks only its listed files ("$ListedFilesOnly", any case), or
// compares it with a newer database (the name of an existing file). Returns
// the result code: 0, 1, 265, -1/-2/-3 or 536.
int CompareCommand(const ProgramOptions& options, const std::string& databaseName,
                   const std::vector<std::string>& params);
