// File specifications as CREATE and COMPARE both read them: splitting a
// specification into directory and mask, and reading '@' list files.
// May include console, frame, textutil and platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "crclist/crclist.h"
#include "platform/paths.h"

// Turns every '/' of a specification into '\', so native paths typed by a
// Linux user work as the design's paths do.
std::string BackslashedSpec(std::string spec);

// Splits spec at its last backslash into directory and mask. Without a
// backslash the directory is the current directory with its drive letter;
// when that cannot be had, the warning "WARNING: Using relative directory as
// can't get current directory.\a\n" goes to standard error and the directory
// is ".". An empty mask becomes "*.*".
// beforeWarning, when set, is called before the warning is written.
void SplitFileSpec(const std::string& spec, std::string& directory, std::string& mask,
                   const std::function<void()>& beforeWarning = {});

// Reads the '@' list file named listName (a design path, resolved on disk with
// the case resolver cache) and calls eachSpec for every specification line: the
// line cut at its first ';', trailing and leading whitespace removed, blank
// lines skipped; '/' turned into '\'. The file is read as a stream, line by
// line (a FIFO or a device too). Returns the last non-zero result of eachSpec,
// or cannotOpenCode after "ERROR: Line %ld of '@' file \"%s\" is longer than
// 9999 characters\n" for a longer line (nothing after it is read), or cannotOpenCode
// after writing "ERROR: Can't open '@' file \"%s\" (%s)\n" when the file cannot
// be opened or read (a folder, a read error), or "ERROR: '@' file \"%s\" includes itself\n" when it
// is already being read further up the chain of nested lists.
// beforeMessage, when set, is called before any of those messages is written.
// chain holds the real paths of the '@' list files being read, outermost
// first: the caller's own, one for a whole walk.
// aheadSpec, when set and the list is a regular file, is called for each
// specification as it is read, up to LIST_LINES_AHEAD specifications before
// eachSpec is called for it, so that the caller can start on what it will
// need; eachSpec still sees every one in order, and those read before a
// failure before its message.
using ListChain = std::vector<std::string>;
constexpr size_t LIST_LINES_AHEAD = 64;
int ForEachListFileSpec(ResolverCache& cache, const std::string& listName, int cannotOpenCode,
                        ListChain& chain,
                        const std::function<int(const std::string& spec)>& eachSpec,
                        const std::function<void()>& beforeMessage = {},
                        const std::function<void(const std::string& spec)>& aheadSpec = {});

// A specification typed with a folder and no mask ("/etc", "+/etc") matches
// only files of the folder's name in its parent, which is seldom meant: the
// warning for it when spec (as typed, '+' and all) names an existing folder,
// ending in a newline; empty for every other specification (a mask, a
// trailing separator, '@', nothing there). The folder is found through cache.
std::string FolderWithoutMaskWarning(ResolverCache& cache, const std::string& spec);

// The re-scan looks for relative specifications below the folder it runs
// in: the warning when a database's variables (in file order) hold a
// relative FileSpec recorded under a CurrentDir other than currentDir, once
// for each such folder, naming both; empty otherwise.
std::string CurrentDirWarning(const std::string& databaseName,
                              const std::vector<CrcVariable>& variables,
                              const std::string& currentDir);
