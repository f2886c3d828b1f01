// The columns an entry line may carry after the design's six (CRC, name,
// date, time, attributes, size), as one table: each column's name in
// #EntryFields, how its field is written and read, how two values compare,
// and how it is shown on a detail line and in the /J report. A block's
// #EntryFields names its columns in order (a ColumnSchema); a design block
// has none. Adding a column is a Column, its values in ExtraFields and a
// row of COLUMNS in columns.cpp. Part of crclist.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crc/digest.h"
#include "platform/security_attrs.h"

enum class Column : uint8_t { Sha256, Mode, Owner, Link, Caps, Acl, Xattrs };
inline constexpr size_t COLUMN_COUNT = 7;

// Some columns: those of a block, or of every block of a database.
using ColumnSet = KindSet<Column>;

// The columns of a block's entry lines after the design's six, in the order
// its #EntryFields names them.
struct ColumnSchema {
    std::array<Column, COLUMN_COUNT> Order{};
    uint8_t Count = 0;
    ColumnSet Set;
    bool Empty() const { return Count == 0; }
    bool operator==(const ColumnSchema&) const = default;
};

// The schema of CREATE /S: "SHA256,MODE,OWNER,LINK,CAPS,ACL,XATTRS".
ColumnSchema SecureColumns();

// The columns of the folder lines of a block of these columns (a block of
// exact names): those a folder has, in their order.
ColumnSchema FolderColumnsOf(const ColumnSchema& schema);
// The same of a set of columns.
ColumnSet FolderColumnSet(ColumnSet columns);

// The schema as the line formatters and readers take it: nullptr for none
// (a design block).
inline const ColumnSchema* SchemaOrNull(const ColumnSchema& schema) {
    return schema.Empty() ? nullptr : &schema;
}

// The value of #EntryFields: the names of the columns, joined by ','.
std::string ColumnSchemaText(const ColumnSchema& schema);
// The reverse. A name this program does not know, or one named twice,
// gives the empty schema: such a block's entry lines are read as the
// design's, their fields after the sixth passed over.
ColumnSchema ParseColumnSchema(std::string_view text);

// The digests a read must give for these columns.
DigestSet DigestsOf(ColumnSet columns);
// Whether a read must give the security attributes for these columns.
bool AttributesOf(ColumnSet columns);

// The values of the columns after the design's six, for an entry of a block
// that has them or for a file as it is now. Columns says which are had.
struct ExtraFields {
    ColumnSet Columns;
    // SHA256: the digests of the content, of the kinds in DigestsKnown (a
    // digest that could not be had is written "-").
    DigestSet DigestsKnown;
    std::array<DigestBytes, DIGEST_KINDS> Digests{};
    uint32_t Mode = 0; // MODE: st_mode & 07777, written in octal ("4755")
    uint32_t Uid = 0;  // OWNER: "uid:gid"
    uint32_t Gid = 0;
    // LINK: the target of a symbolic link as it is written, none ("-") for
    // any other file; a block with this column records links, not what they
    // point to.
    AttrText Link;
    // CAPS and ACL: the text ("-" for none, "?" not known); XATTRS: the
    // other extended attributes by name (XattrsText), or in a field of
    // builds before the names were recorded the SHA-256 over them all, 64
    // lower-case hex digits.
    AttrText Caps;
    AttrText Acl;
    AttrText Xattrs;
    // Of a file as it is now: that SHA-256 over all (FileAttributes::
    // XattrsDigest), against which such an old field is checked.
    std::string XattrsDigest;
    bool operator==(const ExtraFields&) const = default;
    const DigestBytes& Digest(DigestKind kind) const { return Digests[static_cast<size_t>(kind)]; }
    DigestBytes& Digest(DigestKind kind) { return Digests[static_cast<size_t>(kind)]; }
};

// What a column's difference means to the verdict: a content column that
// differs makes the file DIFFERENT (one not known, DIFFERENT ?); an
// attribute column that differs, MODE DIFFERS.
enum class ColumnWeight : uint8_t { Content, Attribute };

struct ColumnRow {
    Column Id;
    const char* Name; // in #EntryFields
    ColumnWeight Weight;
    // The digest a content column holds, which the read must give; the
    // other columns come from the status of the file.
    std::optional<DigestKind> Digest;
    // The value of a column held as text: LINK, from the status of the
    // entry, and the attribute columns read with the security attributes
    // (FileRead::Attributes); nullptr for the others.
    AttrText ExtraFields::*Text;
    int Base;          // the base a corrupt field of it is reported in
    const char* Label; // before its value on a detail line
    const char* JsonKey;
    const char* Unknown; // the field of a value not known
    bool Folders;        // a folder has it too: its folder lines carry it
};

// The row of a column, and the rows of a set in table order.
const ColumnRow& RowOf(Column column);
template <typename Each> void ForEachColumn(ColumnSet columns, Each each) {
    for (size_t i = 0; i < COLUMN_COUNT; ++i)
        if (const auto column = static_cast<Column>(i); columns.Has(column))
            each(RowOf(column));
}

// Whether the value of a column is known: false for a digest or a security
// attribute that could not be had.
bool ColumnKnown(const ColumnRow& row, const ExtraFields& values);
// Whether two values of a column are the same (digests in a time that does
// not depend on where they differ); a security attribute not known is the
// same only as one not known.
bool ColumnSame(const ColumnRow& row, const ExtraFields& a, const ExtraFields& b);
// A known value as its field is written: the digest in lower-case hex, the
// mode in octal, the owner as "uid:gid", a security attribute's text or "-"
// for none. The /J report shows the same text.
std::string ColumnText(const ColumnRow& row, const ExtraFields& values);
// The field of a known value as an entry line written with delimiter holds
// it: ColumnText, or the row's Unknown for a text that would not read back
// as itself (it holds the delimiter or a line end, or is "-" or "?").
std::string ColumnField(const ColumnRow& row, const ExtraFields& values, char delimiter);
// Whether a text column's text (not empty) reads back as itself from a line
// written with delimiter.
bool TextReadsBack(const ColumnRow& row, std::string_view text, char delimiter);
// A field as written, into values; false for a corrupt one ("-" is a digest
// not known, "?" a security attribute or link target not known).
bool ParseColumn(const ColumnRow& row, std::string_view field, ExtraFields& values);

// The XATTRS text of the other extended attributes of a file, given in byte
// order of their names: "name=<lower-case hex SHA-256 of its value>" each,
// joined by ','. A name byte outside '!'..'~', or one of '%' ',' '=', is
// written "%XX" (upper-case hex), so that every name reads back as itself.
AttrText XattrsText(bool known, const std::vector<NamedDigest>& xattrs);

// The detail line of the columns: "SHA-256 <hex>  mode 0755  owner 0:0",
// then "link <target>" for a link, "caps <text>", "acl <text>" and "xattrs
// <names>" (the names as XATTRS writes them, joined by ',') for the security
// attributes the file has; "unknown" for a value not known; after 26 spaces.
std::string ColumnsDetailLine(const ExtraFields& values);
// The line under a difference's PREVIOUS and CURRENT lines that names what
// changed inside a column, after 26 spaces: "xattrs added user.z; removed
// user.x; changed security.ima" (the parts that apply). Empty when the
// XATTRS of both sides are the same, not both known, or one is a field of
// builds before the names were recorded, which names none.
std::string ColumnsChangeLine(const ExtraFields& recorded, const ExtraFields& current);
