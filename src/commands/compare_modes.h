// The modes of the COMPARE command, side by side: the re-scan
// (compare.cpp), listed files only (listed.cpp) and two databases
// (twodb.cpp). What the commands room's files share; not part of its contract.
#pragma once

#include <string>

#include "compare/compare_internal.h"

// Walks every recorded file specification against run.Main, each with the
// exclusions and file-system rule of its block: 0, or the last non-zero
// result met (265 for a list file that cannot be opened, -1/-2/-3 for an
// unreadable file).
int CompareSpecs(CompareRun& run);

// Checks each entry of run.Main against the file it names: 0 when every
// entry matched, else 1 (the totals written).
int CompareListedFilesOnly(CompareRun& run);

// Compares each entry of the newer database with the same name in run.Main,
// marking the older entries seen. Returns 0; the deleted-file scan and the
// totals follow in CompareCommand.
int CompareTwoDatabases(CompareRun& run, const std::string& newerDatabaseName);

// LoadWholeCrcList (verified with run.Key when there is one): an empty, cut
// or incomplete database ends the run with 261 and its message. A database with #Hmac lines loaded
// without a key is said once on standard error not to be verified. Notes /S blocks in
// run.ModeTotals.
void LoadCompleteCrcList(CompareRun& run, CrcList& list, const std::string& databaseName);

// Reports every entry of run.Main that no look-up found as "DELETED".
void ReportDeletedEntries(CompareRun& run);

// A recorded folder (recorded nullptr: none) against what it is now (now
// nullptr: gone), judged, counted and reported unless it is the same; name
// with its '\\', nativePath where it is.
void CheckRecordedFolder(CompareRun& run, const std::string& name, const std::string& nativePath,
                         const CrcFolder* recorded, const ExtraFields* now);

// Where a recorded folder of a block of exact names is (its name without
// its last '\\', as a path).
std::string NativeFolderOf(const std::string& folderName);

// Every recorded folder no look-up found: DELETED, its name ending in its
// separator.
void ReportDeletedFolders(CompareRun& run);
