#include "crclist/columns.h"

#include <cstdio>

#include "crclist/format.h"

namespace {

// One row per Column, in its order: the order of the detail line and of the
// /J report's keys.
const ColumnRow COLUMNS[COLUMN_COUNT] = {
    {Column::Sha256, "SHA256", ColumnWeight::Content, DigestKind::Sha256, nullptr, 16, "SHA-256",
     "sha256", "-", false},
    {Column::Mode, "MODE", ColumnWeight::Attribute, std::nullopt, nullptr, 8, "mode", "mode", "-",
     true},
    {Column::Owner, "OWNER", ColumnWeight::Attribute, std::nullopt, nullptr, 10, "owner", "owner",
     "-", true},
    {Column::Link, "LINK", ColumnWeight::Content, std::nullopt, &ExtraFields::Link, 36, "link",
     "link", "?", false},
    {Column::Caps, "CAPS", ColumnWeight::Attribute, std::nullopt, &ExtraFields::Caps, 36, "caps",
     "caps", "?", false},
    {Column::Acl, "ACL", ColumnWeight::Attribute, std::nullopt, &ExtraFields::Acl, 36, "acl", "acl",
     "?", true},
    {Column::Xattrs, "XATTRS", ColumnWeight::Attribute, std::nullopt, &ExtraFields::Xattrs, 16,
     "xattrs", "xattrs", "?", true},
};

// The text of a security attribute as written: "-" for none.
constexpr std::string_view NONE_FIELD = "-";

size_t DigestLength(const ColumnRow& row) {
    return DigesterOf(*row.Digest).Bytes;
}

bool ParseOwner(std::string_view field, ExtraFields& values) {
    const size_t colon = field.find(':');
    return colon != std::string_view::npos &&
           ParseDecimalField(field.substr(0, colon), values.Uid) &&
           ParseDecimalField(field.substr(colon + 1), values.Gid);
}

// A text column's field: "?" not known, "-" none, else its text (no control
// character but in a link target, which may hold any byte the line does);
// XATTRS a digest, kept in lower case.
bool ParseAttrText(const ColumnRow& row, std::string_view field, AttrText& value) {
    value = AttrText{};
    if (field == row.Unknown) {
        value.Known = false;
        return true;
    }
    if (field == NONE_FIELD)
        return true;
    if (row.Id == Column::Xattrs) {
        Sha256Digest digest;
        if (!ParseDigestHex(field, digest))
            return false;
        value.Text = DigestHex(digest);
        return true;
    }
    value.Text = field;
    if (row.Id == Column::Link)
        return true;
    for (const char c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

ColumnSchema SecureColumns() {
    return ParseColumnSchema("SHA256,MODE,OWNER,LINK,CAPS,ACL,XATTRS");
}

ColumnSchema FolderColumnsOf(const ColumnSchema& schema) {
    ColumnSchema folder;
    for (size_t i = 0; i < schema.Count; ++i)
        if (const ColumnRow& row = RowOf(schema.Order[i]); row.Folders) {
            folder.Order[folder.Count++] = row.Id;
            folder.Set = folder.Set.With(row.Id);
        }
    return folder;
}

ColumnSet FolderColumnSet(ColumnSet columns) {
    ColumnSet folder;
    ForEachColumn(columns, [&folder](const ColumnRow& row) {
        if (row.Folders)
            folder = folder.With(row.Id);
    });
    return folder;
}

std::string ColumnSchemaText(const ColumnSchema& schema) {
    std::string text;
    for (size_t i = 0; i < schema.Count; ++i)
        text += (i ? "," : "") + std::string(RowOf(schema.Order[i]).Name);
    return text;
}

ColumnSchema ParseColumnSchema(std::string_view text) {
    ColumnSchema schema;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        const ColumnRow* found = nullptr;
        for (const ColumnRow& row : COLUMNS)
            if (name == row.Name)
                found = &row;
        if (!found || schema.Set.Has(found->Id))
            return {};
        schema.Order[schema.Count++] = found->Id;
        schema.Set = schema.Set.With(found->Id);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        if (text.empty())
            return {}; // a name left out after the last comma
    }
    return schema;
}

DigestSet DigestsOf(ColumnSet columns) {
    DigestSet digests;
    ForEachColumn(columns, [&](const ColumnRow& row) {
        if (row.Digest)
            digests = digests.With(*row.Digest);
    });
    return digests;
}

bool AttributesOf(ColumnSet columns) {
    bool attributes = false;
    ForEachColumn(columns, [&](const ColumnRow& row) {
        attributes = attributes || (row.Text && row.Id != Column::Link);
    });
    return attributes;
}

const ColumnRow& RowOf(Column column) {
    return COLUMNS[static_cast<size_t>(column)];
}

bool ColumnKnown(const ColumnRow& row, const ExtraFields& values) {
    if (row.Text)
        return (values.*row.Text).Known;
    return !row.Digest || values.DigestsKnown.Has(*row.Digest);
}

bool ColumnSame(const ColumnRow& row, const ExtraFields& a, const ExtraFields& b) {
    switch (row.Id) {
    case Column::Sha256:
        return DigestsEqual(a.Digest(*row.Digest).data(), b.Digest(*row.Digest).data(),
                            DigestLength(row));
    case Column::Mode:
        return a.Mode == b.Mode;
    case Column::Owner:
        return a.Uid == b.Uid && a.Gid == b.Gid;
    case Column::Link:
    case Column::Caps:
    case Column::Acl:
    case Column::Xattrs:
        return a.*row.Text == b.*row.Text;
    }
    return false;
}

std::string ColumnText(const ColumnRow& row, const ExtraFields& values) {
    switch (row.Id) {
    case Column::Sha256:
        return DigestHex(values.Digest(*row.Digest).data(), DigestLength(row));
    case Column::Mode: {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(values.Mode));
        return mode;
    }
    case Column::Owner:
        return std::to_string(values.Uid) + ":" + std::to_string(values.Gid);
    case Column::Link:
    case Column::Caps:
    case Column::Acl:
    case Column::Xattrs: {
        const std::string& text = (values.*row.Text).Text;
        return text.empty() ? std::string(NONE_FIELD) : text;
    }
    }
    return {};
}

bool TextReadsBack(const ColumnRow& row, std::string_view text, char delimiter) {
    return text != NONE_FIELD && text != row.Unknown &&
           text.find_first_of(std::string{delimiter, '\r', '\n'}) == std::string_view::npos;
}

std::string ColumnField(const ColumnRow& row, const ExtraFields& values, char delimiter) {
    if (row.Text && !(values.*row.Text).Text.empty() &&
        !TextReadsBack(row, (values.*row.Text).Text, delimiter))
        return row.Unknown;
    const std::string text = ColumnText(row, values);
    return text.find(delimiter) == std::string::npos ? text : row.Unknown;
}

bool ParseColumn(const ColumnRow& row, std::string_view field, ExtraFields& values) {
    switch (row.Id) {
    case Column::Sha256:
        if (field == "-")
            return true;
        values.DigestsKnown = values.DigestsKnown.With(*row.Digest);
        return ParseDigestHex(field, values.Digest(*row.Digest).data(), DigestLength(row));
    case Column::Mode:
        return ParseOctalField(field, values.Mode) && values.Mode <= 07777;
    case Column::Owner:
        return ParseOwner(field, values);
    case Column::Link:
    case Column::Caps:
    case Column::Acl:
    case Column::Xattrs:
        return ParseAttrText(row, field, values.*row.Text);
    }
    return false;
}

std::string ColumnsDetailLine(const ExtraFields& values) {
    std::string line(26, ' ');
    const char* between = "";
    ForEachColumn(values.Columns, [&](const ColumnRow& row) {
        // A security attribute the file has none of, or the link target of a
        // file that is no link, is left out: the line of a file without any
        // reads as it did before those columns.
        if (row.Text && ColumnKnown(row, values) && (values.*row.Text).Text.empty())
            return;
        line += between;
        line += row.Label;
        line += ' ';
        std::string text = ColumnKnown(row, values) ? ColumnText(row, values) : "unknown";
        // A link target may hold any byte but NUL: a control character is
        // shown as '?', so that the report's lines stay lines.
        if (row.Id == Column::Link)
            for (char& c : text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    c = '?';
        line += text;
        between = "  ";
    });
    return line + "\n";
}
