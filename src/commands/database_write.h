// Writing a database anew: the output opened under the writers' lock (the
// old bytes read there once), the refusals said in the commands' words,
// and the new text put in place. CREATE and UPDATE write through it. Part
// of commands: may include every room below it.
#pragma once

#include <string>

#include "platform/database_output.h"

// Opens the database name for a run in mode (with readOld, its old bytes
// read under the lock into output.OldBytes); 0, or the code of the refusal
// after its message on standard error: 338 another run writes it, 339 it
// exists (DatabaseMode::New), 348 it cannot be opened.
int OpenDatabase(DatabaseOutput& output, const std::string& name, DatabaseMode mode,
                 bool readOld = false);

// Opens the database name to be written anew (a temporary file beside it),
// holding the writers' lock from here on. The database as it is is read
// once, under the lock (output.OldBytes): the caller checks and edits those
// bytes, never the file at the name again. 0, or the code of the refusal
// after its message (338 another run writes it, 348).
int OpenDatabaseToReplace(DatabaseOutput& output, const std::string& name);

// Writes text to an output opened by OpenDatabaseToReplace and puts it in
// place: 0, or 348 after its message (the database is then as it was).
int CommitDatabaseText(DatabaseOutput& output, const std::string& name, const std::string& text);

// "Can't write the CRC file" with the error of writeErrno, on standard
// error; returns 348.
int CantWriteDatabase(const std::string& name, int writeErrno);
