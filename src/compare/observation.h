// One observation of a file: how its read ended and the status seen with
// it, and what every command makes of it: the current state the verdict
// judges, the fields of its entry line, the words of a failure and the
// result code COMPARE ends with. Part of compare: may include crclist and
// every room below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compare/compare_internal.h"
#include "crc/file_read.h"
#include "crclist/format.h"
#include "platform/find.h"

// Where the status of an observation came from, which decides what a
// missing file is and whose size counts.
enum class StatusFrom : uint8_t {
    // The walk's find data: the file was there, so one gone by its read is
    // a failed read; the size is the walk's.
    Walk,
    // A status query by name: a missing file is missing; the size is the
    // query's.
    Query,
    // Taken by name, the size being the bytes read (listed files only):
    // known only when the file was read to its end.
    ReadBytes,
};

// What one look at a file gave: the read (its outcome, errno, CRC, bytes
// and digests) and the status seen with it.
struct Observation {
    FileCrc Read;
    FileStamp Stamp; // the size, date, time and attributes
    uint32_t Mode = 0;
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    StatusFrom From = StatusFrom::Walk;
    // A symbolic link seen as one (a block that records links): the read
    // is of its target text.
    bool IsLink = false;
    std::string LinkTarget;
};

// The observation of a file the walk found and read.
Observation ObservedByWalk(const FileCrc& read, const FileFindBuf3& found);
// The observation of a file read by its name, with the status from.
Observation ObservedByName(const FileCrc& read, const FileStatus3& status, StatusFrom from);

// The values of a folder's own columns as it is now: its mode, owner and
// security attributes (those not had show as not known).
ExtraFields FolderFieldsOf(const FileStatus3& status, const FileAttributes& attributes,
                           ColumnSet columns);

// How the state was had: Read and ChangedWhileRead were read (the CRC of
// the latter not known), Missing is not there (a failed read for one the
// walk found), every other outcome failed.
Access AccessOf(ReadOutcome outcome, StatusFrom from);

// The current state for Judge, with the values of these columns (a digest
// known only for a file read to its end).
CurrentState CurrentStateOf(const Observation& seen, ColumnSet columns = {});

// The word of an entry line whose CRC failed: "Open" for CantOpen and
// NotRegular, "Read" for the other failures, empty for Read.
std::string_view FailureWordOf(ReadOutcome outcome);

// The fields of the entry line recorded for the file under name (a view
// that must outlive them), with the block's columns (nullptr: a design
// block; the schema must outlive them too). The CRC is known only for a
// file read to its end; else CrcFailure is its word.
EntryFields EntryFieldsOf(const Observation& seen, std::string_view name,
                          const ColumnSchema* columns);

// What is said of a failed read: NOT_REGULAR_TEXT, CHANGED_WHILE_READ_TEXT,
// or the errno's text; empty for Read.
std::string FailureTextOf(const FileCrc& read);

// COMPARE's result code for a file that could not be accessed: -1 missing,
// -2 not to be opened (CantOpen, NotRegular, NotAFile), -3 not to be read
// (ReadFailed, ChangedWhileRead); 0 for Read.
int ResultCodeOf(ReadOutcome outcome);
