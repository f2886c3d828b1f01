// The CREATE command.
#pragma once

#include <string>
#include <vector>

// Writes (or with a leading '+' on the name, appends) a CRC list file for
// the file specifications and returns the result code: 0, 237, 290, 339 or
// 348; no specification ends on the syntax-error screen with 321.
int CreateCrcList(const std::string& databaseName, const std::vector<std::string>& specs);
