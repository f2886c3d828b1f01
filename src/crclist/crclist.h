// The CRC list database in memory: one loaded CRC list file, its variables in
// file order and its entries sorted by name, with look-up by exact name.
// May include console, frame, pipeline, textutil and platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "crclist/format.h"
#include "platform/names.h"

struct Pipeline;

inline constexpr uint8_t ENTRY_CRC_UNKNOWN = 0x01; // the CRC field began with '?'
inline constexpr uint8_t ENTRY_SEEN = 0x02;        // a look-up found this entry
// Its block holds names exactly as on disk (#NameCase = EXACT): its name is
// the path itself, case and all, and no other case of it is the same file.
inline constexpr uint8_t ENTRY_EXACT_NAME = 0x04;

// One recorded file.
struct CrcEntry {
    std::string_view Name; // directory prefix and name field; owned by the list's name store
    // The recorded WriteDate, WriteTime, Size and Attributes, the entry line's
    // date, time, size and attribute columns (EntryFields, format.h), held
    // under the find data's names: fdateLastWrite, ftimeLastWrite, cbFile
    // (64-bit: sizes of 4 GiB and more are recorded whole) and attrFile.
    // The fields after it sit in its tail padding, so an entry stays small.
    [[no_unique_address]] FileStamp Stamp;
    uint32_t Crc = 0;
    uint32_t FileOrder = 0; // its place among the entries of the file: equal names keep it
    uint8_t Flags = 0;
};

// One recorded folder: a folder line of a block of exact names with the
// values of the folder's own columns (FolderColumnsOf).
struct CrcFolder {
    std::string_view Name; // its directory with its '\', as the names of its entries begin
    ExtraFields Extra;
    bool Seen = false; // a look-up found it
};

// One "#Name = Value" line.
struct CrcVariable {
    std::string Name;
    std::string Value;
    bool LineEnded = true; // false for a last line cut before its line end
};

// One line of a loaded file as the loader met it, for a command that edits
// the database it read: where the line lies in the bytes read (its line end
// included), its kind, its block (the blocks of BlocksOf, in their order:
// one begins at each #CreationDate, or at the first variable or entry line
// before any), the directory line in force, and for an entry line its
// entry (FileOrder) and how much of the entry's Name the directory prefix
// gave.
inline constexpr uint32_t NO_LINE = UINT32_MAX;
struct CrcListLine {
    size_t Offset = 0;
    size_t Length = 0;
    LineKind Kind = LineKind::Skipped;
    bool IsHmac = false;      // a variable line of HMAC_VARIABLE
    uint32_t Block = NO_LINE; // NO_LINE: before every block
    uint32_t Group = NO_LINE; // the index of the directory line in force; NO_LINE: none
    uint32_t FileOrder = 0;   // Entry
    uint32_t PrefixSize = 0;  // Entry
};

// The column values of consecutive entries, the first of file order
// FirstEntry.
struct ExtraRun {
    size_t FirstEntry = 0;
    std::vector<ExtraFields> Values;
};

// One loaded CRC list file. Lives until the process ends.
struct CrcList {
    std::string Name; // the database name as given, upper-cased
    std::vector<CrcEntry>
        Entries; // sorted by Name after loading (stable: equal names keep file order)
    std::vector<CrcVariable> Variables;             // in file order, repeated names kept
    std::vector<std::unique_ptr<char[]>> NameStore; // the bytes the entry names point into
    size_t NameStoreFree = 0;                       // bytes left in the last block of NameStore
    size_t NameStoreBlockSize = 0;                  // the size of the last block of NameStore
    // FindAndMarkCrcEntry's place in each run of equal names it has looked up: the
    // index of the run's first entry, and of the first entry in it not yet seen.
    std::unordered_map<size_t, size_t> NextUnseen;
    // The values of the columns after the design's six, of the entries of
    // blocks that have them (kept apart, so a design database's entries
    // stay small), in runs by FileOrder: one for each part of the file its
    // loader read side by side, made there; empty Columns for an entry of a
    // run that has none. ExtraOf finds an entry's.
    std::vector<ExtraRun> Extras;
    std::vector<CrcFolder> Folders; // the recorded folders, sorted by Name after loading (stable)
    ColumnSchema BlockColumns;      // while loading: the columns of the block being read
    NameCase BlockNames = NameCase::Folded; // and how it holds its names
    ColumnSet Columns;                      // the columns of every block of the file together
    bool HasHmac = false;                   // some block of the file carries an #Hmac line
    // The directory prefix that directory lines set while the list is read.
    // A second list is read on from where the first left it (the design's
    // loader kept it across loads): its loader seeds it so.
    std::string DirectoryPrefix;
    // Set before loading, the loader keeps every line in Lines (and reads
    // the file one line after another to do so); BlockFirstLine holds the
    // first line of each block.
    bool KeepLines = false;
    std::vector<CrcListLine> Lines;
    std::vector<uint32_t> BlockFirstLine;
};

// A directory line's directory as the prefix of the entry names after it,
// ending in its '\': also the name of a recorded folder (CrcFolder).
void SetDirectoryPrefix(std::string& prefix, std::string_view directory);

// The index in list.Entries of the entry of each file order.
std::vector<size_t> EntriesByFileOrder(const CrcList& list);

// The values of an entry's columns after the six, or nullptr for an entry of
// a design block.
const ExtraFields* ExtraOf(const CrcList& list, const CrcEntry& entry);

// Reads the whole file into list, the fields split at delimiter, and sorts
// the entries, with "Loading CRC list file" and "Sorting CRC list file" on
// the status line. A fault comes back as a value: 261 for a file that
// cannot be opened ("Can't open CRC list file \"%s\" (%s)\n") or read to
// its end ("Can't read CRC list file \"%s\" (%s)\n": a folder, a read
// error), so a part of a database is never taken for the whole; 107/69/87
// for a corrupt line; 52 ("malloc() #...") or 36 ("realloc() #...") when the
// heap refuses the list room.
// A line without any field (only delimiters) is passed over.
// With a key (/K) every line belongs to a block from its #CreationDate line
// to its #Hmac line, which must hold the HMAC-SHA256 of every byte of the
// file before it: its own block's and, in a file that + made, those of the
// blocks and lines before it too, so no block can be taken out or moved
// unseen (only the last blocks can be cut off whole). Otherwise the whole
// load fails with RC_BLOCK_NOT_VERIFIED and a message naming the block's
// first line. That fault goes before a corrupt line of the same block, so a
// tampered line is never taken for a damaged one. running, when given, gets
// the HMAC of the whole file so far, for a block that + appends.
// With the workers of line, no key and no KeepLines, the lines are read in
// parts of linesPerPart side by side, and the entries sorted side by side;
// the list and any error are the same as one reader makes them. (A keyed
// load reads one line after another: each line's check goes on from the
// one before; so does one that keeps its lines, in file order.)
inline constexpr size_t CRC_LIST_PART_LINES = 4096;
CrcListError ReadCrcList(CrcList& list, const std::string& databaseName, char delimiter,
                         StatusLine& status, const MacState* key = nullptr,
                         MacStream* running = nullptr, Pipeline* line = nullptr,
                         size_t linesPerPart = CRC_LIST_PART_LINES);

// ReadCrcList over the bytes of a database already read whole (under the
// writers' lock, through the descriptor of the file at its name), so what
// is checked is what the caller goes on to edit and write.
CrcListError ReadCrcListBytes(CrcList& list, const std::string& databaseName,
                              std::string_view bytes, char delimiter, StatusLine& status,
                              const MacState* key = nullptr, MacStream* running = nullptr,
                              Pipeline* line = nullptr);

// The key of /K from its key file, ready to start an HMAC per block. A key
// file that is missing or unreadable, not a regular file, open to its group
// or to others, or empty is refused: RC_KEY_FILE_REFUSED and a message that
// names the file and why (key nullptr); the key itself is never shown. The
// bytes read are wiped before this returns: only the library holds the key.
CrcListError LoadKey(const std::string& keyFile, MacStream& key);

// The keyed check of the lines of a file, one line (piece) at a time in
// file order, as ReadCrcList makes it. Blank and comment lines between
// blocks are free (and covered by the next block's HMAC); anything else
// there is refused as lying outside every block.
struct KeyedCheck {
    const MacState* Key = nullptr;
    char Delimiter = '\t';
    std::string ListName; // as messages show it
    MacStream Running;    // the HMAC of every byte so far
    bool InBlock = false; // between a #CreationDate line and its #Hmac line
    long FirstLine = 0;   // of the block being read
};
CrcListError CheckKeyedLine(KeyedCheck& check, std::string_view line, long lineNumber);
// After the last line: a block still open has no #Hmac.
CrcListError FinishKeyedCheck(KeyedCheck& check);

// Whether a loaded list can stand for a whole database. A block that CREATE
// began with #CreationDate ends with #CreateRc; a last block without it was
// cut or its CREATE was interrupted, and a file that holds no variable and
// no entry at all (0 bytes, blank lines, comments) is no database: either
// gives 261 with a message naming the file, so a part of a database never
// passes for the whole. A list written by hand without any #CreationDate is
// taken as it is.
CrcListError CheckCrcListComplete(const CrcList& list);

// Applies the reading rules to one line (without its line end, or with it;
// CR LF and LF are both taken): appends a variable or an entry, changes the
// directory prefix, skips it, or gives the error of a corrupt line.
CrcListError ParseCrcListLine(CrcList& list, std::string_view line, long lineNumber,
                              char delimiter);

// Byte-wise order of names, as the standard library's string comparison.
int CompareEntryNames(std::string_view a, std::string_view b);

// The entry with exactly that name, or nullptr. Among entries of equal name
// it returns the first one not yet seen (the first one when all are), and
// marks the entry it returns ENTRY_SEEN.
CrcEntry* FindAndMarkCrcEntry(CrcList& list, std::string_view name);
// The recorded folder of that name (its directory with its '\') not yet
// seen, marked seen; the first one when all are; nullptr for none.
CrcFolder* FindAndMarkFolder(CrcList& list, std::string_view name);

// The same in two steps. The first finds where the entries of that name
// begin (NO_CRC_ENTRY: there are none) and marks nothing, so another thread
// may take it while the list's entries are only being marked; the second
// takes and marks the entry from there.
inline constexpr size_t NO_CRC_ENTRY = static_cast<size_t>(-1);
size_t FirstCrcEntryNamed(const CrcList& list, std::string_view name);
CrcEntry* MarkCrcEntryFrom(CrcList& list, size_t first, std::string_view name);
