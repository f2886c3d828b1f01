// The CREATE command: the walk's visitor that writes the database. Part of
// commands, beside the COMPARE command: may include every room below it.
#pragma once

#include <string>
#include <vector>

#include "compare/run_record.h"
#include "crclist/blocks.h"
#include "frame/settings.h"
#include "platform/database_output.h"

// The counts of a CREATE run over all its blocks.
struct CreateTotals {
    unsigned long CrcsCalculated = 0;
    unsigned long CrcFailures = 0;
};

// Writes (or with a leading '+' on the name, appends) a CRC list file for
// the file specifications and returns the result code: 0, 237, 290, 338
// (another run is writing the database), 339, 346 (some files could not be
// recorded: unreadable, a name that would break its line, or a
// specification's folder that folders differing only in case answer to,
// which is not walked), 347 or 348; no specification ends on the
// syntax-error screen with 321.
//
// The database name is a native path, opened as typed. A file or folder
// whose name holds the delimiter, a carriage return or a line feed would
// break its line apart when read back: it gets no entry or folder line but
// the comment ";*** Name ERROR on \"%s\" because it holds the delimiter or a
// line end" (those characters shown as '?'); such a file counts as a failure,
// such a folder is not entered. A line feed in the current folder or in a
// file specification is written as '?' in the header and comment lines, and
// such a text is cut where its line would exceed the 10000 characters the
// reader takes as one line, so the database stays readable. A write to the database that fails
// (checked up to the final close) stops the walk and returns 348 after "Can't write the CRC file
// \"%s\" (%s)\a\n" on standard error.
int CreateCrcList(const ProgramOptions& options, const std::string& databaseName,
                  const std::vector<std::string>& specs);

// Items as a message names them: "a", "a and b", "a, b and c".
std::string ListedWithAnd(const std::vector<std::string>& items);
// Paths that answer to one recorded name, as messages name them: each in
// quotes as the console shows it, listed with "and".
std::string QuotedCandidates(const std::vector<std::string>& paths);

// Writes the database anew through output (opened by OpenDatabaseToReplace,
// taken over here), one block per element of blocks in their order, each
// walked and recorded as CREATE with its specifications, exclusions and
// file-system rule would record it now, through run's pipeline and
// resolver, each keyed with run.Key when it has one. Only files whose CRC
// fails are echoed. Returns the last non-zero result of the blocks, or 348
// (nothing changed) when it cannot be written; totals gets the counts.
int RecreateCrcList(RunRecord& run, DatabaseOutput& output, const std::string& name,
                    const std::vector<BlockSettings>& blocks, CreateTotals& totals);
