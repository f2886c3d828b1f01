// The /X diagnostic: a listing of the extended attributes of two fixed test
// files on standard output.
#pragma once

#include <string>

// Lists both test files ("D:\TMP\TEST.EA" and "D:\TMP\TEST.CMD").
void ListExtendedAttributesOfTestFiles();

// Lists the attributes of one file, by its open handle when handle >= 0,
// otherwise by its design path; every listing line ends with label.
void ListExtendedAttributes(const std::string& path, int handle, const std::string& label);
