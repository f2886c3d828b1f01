// The CRC list file format, both ways: the lines CREATE writes and how the
// reader takes a line apart. Text in, text out: no files, no settings (the
// delimiter is a parameter), and no exits: a bad line gives an error value.
// May include frame (the exit codes), console (names in messages) and textutil.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crc/digest.h"
#include "crclist/columns.h"
#include "platform/find.h"
#include "platform/names.h"

// The most characters the reader takes as one line, its line end counted as
// one; the rest of a longer line is read as a line of its own.
inline constexpr size_t READER_LINE = 10000;

// The CRC recorded for a file whose CRC could not be had.
inline constexpr uint32_t CRC_NOT_OBTAINED = 0x1234FEDC;

// A fault of a CRC list file: the exit code and the message the loader ends
// with. Code 0 is no fault.
struct CrcListError {
    int Code = 0;
    std::string Message;
    explicit operator bool() const { return Code != 0; }
};

// The header variable after the FileSpec lines of a block whose entry lines
// carry columns after the design's six: their names (ColumnSchemaText).
inline constexpr const char* ENTRY_FIELDS_VARIABLE = "EntryFields";

// The variable after a keyed block's CreateRc line: the HMAC-SHA256 of every
// byte of the block before it, in 64 lower-case hexadecimal digits.
inline constexpr const char* HMAC_VARIABLE = "Hmac";

// The fields of one entry line. The reader sets CrcKnown false (and Crc to
// CRC_NOT_OBTAINED) for a CRC field that begins with '?'; the writer then
// writes "?" CrcFailure " Error!" ("?Open Error!", "?Read Error!").
struct EntryFields {
    bool CrcKnown = true;
    uint32_t Crc = 0;
    std::string_view CrcFailure;
    std::string_view Name;
    // The date, time, attribute and size columns (the entry's WriteDate,
    // WriteTime, Attributes and Size): fdateLastWrite, ftimeLastWrite,
    // attrFile and cbFile.
    FileStamp Stamp;
    // The columns after the six, of a block whose #EntryFields names them
    // (nullptr: a design line); Extra holds their values.
    const ColumnSchema* Columns = nullptr;
    ExtraFields Extra;
};

// ---------------------------------------------------------------------------
// Writing. Every line ends in CR LF.

// Base 36, most significant digit first, no leading zeros; 0 gives "0".
std::string ToBase36(uint64_t value);

// CRC (8 upper-case hex digits or the failure text), name, date, time,
// attributes and size in base 36, then the block's Columns in their order;
// the delimiter between them.
std::string FormatEntryLine(const EntryFields& entry, char delimiter);

// "#Hmac = " and the MAC in hex: the line after a keyed block's CreateRc.
std::string FormatHmacLine(const Sha256Digest& mac);

// "@" directory "\" : the directory the entry lines after it are in.
std::string FormatDirectoryLine(const std::string& directory);
// The same appended to out, with the directory upper-cased for a design
// block: no string of its own is made for it.
void AppendDirectoryLine(std::string& out, std::string_view directory, NameCase names);
// A folder line: the directory line of a folder with the values of its own
// columns after it, each after the delimiter, as an entry line's columns.
void AppendFolderLine(std::string& out, std::string_view directory, NameCase names,
                      const ColumnSchema& folderColumns, const ExtraFields& values, char delimiter);
// The fields of the columns, each after the delimiter: a value not known,
// or one that holds the delimiter, as the column's unknown field.
void AppendColumnFields(std::string& line, const ColumnSchema& columns, const ExtraFields& values,
                        char delimiter);

// A variable or comment line: before, text and after. A line feed in text
// would start a line of its own, and a line longer than the reader takes
// would go on in a piece of its own: either would be read back as a corrupt
// entry line. So a line feed is shown as '?' and text is cut to fit.
std::string FormatTextLine(std::string_view before, std::string_view text, std::string_view after);
// The same appended to out.
void AppendTextLine(std::string& out, std::string_view before, std::string_view text,
                    std::string_view after);

// The comment CREATE writes for a file or folder whose name would break its
// line apart (those characters shown as '?' by the caller).
std::string FormatNameErrorLine(const std::string& maskedName);

// The comment for a file whose CRC failed: ";*** " word " ERROR on ..." .
std::string FormatCrcErrorLine(std::string_view word, const std::string& name,
                               const std::string& errorText);

// The end of a block: the totals comment and "#CreateRc = <rc>", then a
// blank line. FormatBlockTrailer is the same without the blank line, which
// a keyed block has after its #Hmac line.
std::string FormatBlockEnd(unsigned long calculated, unsigned long failures, int createRc);
std::string FormatBlockTrailer(unsigned long calculated, unsigned long failures, int createRc);

// ---------------------------------------------------------------------------
// Reading.

// What one line of the file is.
enum class LineKind { Skipped, Variable, Directory, Entry };

struct ParsedLine {
    LineKind Kind = LineKind::Skipped;
    std::string_view VariableName;  // trailing whitespace removed
    std::string_view VariableValue; // leading whitespace removed
    std::string_view Directory;     // the text after '@', up to the delimiter
    // A folder line of a block of columns with the folder's own fields after
    // its directory (FolderColumnsOf): their values are in Entry.Extra.
    bool FolderFields = false;
    EntryFields Entry;
};

// Takes one line apart (with or without its line end; CR LF and LF both).
// Empty lines, comments (';') and lines of delimiters only are Skipped. A
// corrupt line gives the error the loader ends with: 107 for a variable
// without '=', 69 for a bad base-16 field, 87 for a bad or missing base-36
// field, each with the message that names lineNumber. With columns (a line
// of a block whose #EntryFields names them) an entry line must go on with
// a field of each, in order: a corrupt one is 69 for a digest (not 64 hex
// digits or "-"), else 87 with its row's base ("base 8" for the mode,
// "base 10" for the owner); one that ends early is 87 for the missing
// field, as for any missing field. Tokens after the last field are ignored.
// A directory line of such a block may go on with the folder's own fields
// (FolderFields), read by the same rules.
CrcListError ParseLine(std::string_view line, long lineNumber, char delimiter, ParsedLine& parsed,
                       const ColumnSchema* columns = nullptr);

// What kind of line the reader takes line for, without reading its fields;
// for a variable line also its name (as ParseLine gives it).
LineKind KindOfLine(std::string_view line, char delimiter, std::string_view& variableName);

// Field readers with the conversion rules of the standard library's
// string-to-unsigned conversion (leading white space, a sign, 0x in base 16;
// too large saturates). False for a bad, empty or missing field.
bool ParseHexField(std::string_view field, uint32_t& value);
bool ParseBase36Field(std::string_view field, uint32_t& value);
bool ParseBase36SizeField(std::string_view field, uint64_t& value); // up to 64 bits
bool ParseOctalField(std::string_view field, uint32_t& value);
bool ParseDecimalField(std::string_view field, uint32_t& value);

// The corrupt-field error of a base-16 (69) or other (87) field.
CrcListError CorruptNumber(int base, std::string_view field, long lineNumber);
