// The COMPARE command in its three modes.
#pragma once

#include <string>
#include <vector>

// Loads the database and re-scans its recorded file specifications (no
// parameter), checks only its listed files ("$ListedFilesOnly", any case), or
// compares it with a newer database (the name of an existing file). Returns
// the result code: 0, 1, 265, -1/-2/-3 or 536.
int CompareCommand(const std::string& databaseName, const std::vector<std::string>& params);
