// The /X diagnostic: a listing of the extended attributes of two fixed test
// files on standard output. May include crc and platform.
//
// For each attribute, in the order the system lists them, one listing line
// (see EaListingLine) followed by an empty line; an attribute whose value is
// empty writes nothing. A file whose attributes cannot be enumerated writes
// "\n path: <path>  ndx: <n> Error <rc> (0x<rc>)\n" and its listing ends; a
// value that cannot be read writes EaQueryFailureText before its listing
// line. The listing takes no notice of the program's options.
#pragma once

#include <cstdint>
#include <string>

#include "platform/paths.h"

// Lists both test files ("D:\TMP\TEST.EA" and "D:\TMP\TEST.CMD").
void ListExtendedAttributesOfTestFiles();

// Lists the attributes of one file, by its open handle when handle >= 0,
// otherwise by its design path (found through cache); every listing line
// ends with label.
void ListExtendedAttributes(ResolverCache& cache, const std::string& path, int handle,
                            const std::string& label);

// The listing line of one attribute, CR LF at its end: the path as shown,
// " + ", the name, "    crc:" with the low 16 bits of the CRC-32 of value as
// four lower-case hex digits, five blanks, the label.
std::string EaListingLine(const std::string& path, const std::string& name,
                          const std::string& value, const std::string& label);

// The diagnostic of a value that could not be read, without a newline: the
// reply and request list lengths of the attribute query as the OS/2 layouts
// size them (name + value + 13, name + 10), each shown as built and as its
// size field stands after the call; nothing rewrites those fields here, so
// the pairs agree.
std::string EaQueryFailureText(const std::string& name, uint32_t valueLength);
