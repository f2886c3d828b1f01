// The UPDATE command: accepting what changed on disk into a database, so an
// intended change (a package update, an edit) need not be retyped as a new
// CREATE. Part of the commands room, which may include every room below it.
#pragma once

#include <string>
#include <vector>

#include "frame/settings.h"

// Without names: every block of the database walked again with its recorded
// specifications and settings and the database written anew, one block per
// old block in the same order (what CREATE with those arguments would write
// now). With names (as the report shows them, or paths on disk): only those
// are accepted, every other byte stays: a changed file's entry takes its
// current values, a deleted file's entry goes, a new file joins its folder's
// group in the first block whose specifications reach it; each block changed
// gets a comment with the date and the count. Either way the database is
// replaced through a temporary file (an interrupt leaves the old one), each
// accepted name is printed in the report's words with totals on standard
// output, and /J gets one record for each. Returns 0, the walk's error codes
// (237, 290, 346, 347), 348 when the database cannot be written, or 447
// when a name is neither recorded nor on disk (or no specification reaches
// it) or is not one file (two files on disk differing only in case answer
// to it, or two entries of one folder record it), with nothing written.
int UpdateCommand(const ProgramOptions& options, const std::string& databaseName,
                  const std::vector<std::string>& names);
