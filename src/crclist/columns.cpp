#include "crclist/columns.h"

#include <algorithm>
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

// The bytes of an extended attribute's name XATTRS writes as "%XX": those
// outside '!'..'~' and those that part the text.
constexpr std::string_view NAME_PARTERS = "%,=";

bool NeedsEscape(unsigned char byte) {
    return byte < 0x21 || byte > 0x7E ||
           NAME_PARTERS.find(static_cast<char>(byte)) != NAME_PARTERS.npos;
}

void AppendEscaped(std::string& text, unsigned char byte) {
    constexpr char HEX[] = "0123456789ABCDEF";
    text += '%';
    text += HEX[byte >> 4];
    text += HEX[byte & 0x0F];
}

// The value of the upper-case hex digit at text[at]; -1 for none.
int UpperHexAt(std::string_view text, size_t at) {
    if (at >= text.size())
        return -1;
    const char c = text[at];
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A name as XATTRS writes it, read back: false for a byte that must be
// escaped, an escape without two upper-case hex digits or of NUL, or no
// name. Any byte may be escaped: a field written with a delimiter that a
// name holds has it escaped.
bool UnescapedName(std::string_view written, std::string& name) {
    name.clear();
    for (size_t at = 0; at < written.size(); ++at) {
        const auto byte = static_cast<unsigned char>(written[at]);
        if (byte != '%') {
            if (NeedsEscape(byte))
                return false;
            name += written[at];
            continue;
        }
        const int high = UpperHexAt(written, at + 1);
        const int low = UpperHexAt(written, at + 2);
        if (high < 0 || low < 0 || high + low == 0)
            return false;
        name += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return !name.empty();
}

// Whether an XATTRS value is a field of builds before the names were
// recorded: one digest over all, no "name=".
bool IsDigestOverAll(const AttrText& xattrs) {
    return xattrs.Known && !xattrs.Text.empty() && xattrs.Text.find('=') == std::string::npos;
}

// The digest over all of a side, to check an old field against.
std::string_view DigestOverAll(const ExtraFields& values) {
    return IsDigestOverAll(values.Xattrs) ? std::string_view(values.Xattrs.Text)
                                          : std::string_view(values.XattrsDigest);
}

// One "name=digest" of an XATTRS text, its name as written.
struct XattrItem {
    std::string_view Name;
    std::string_view Digest;
};

// The items of an XATTRS text as this program makes it, in its order.
std::vector<XattrItem> XattrItems(std::string_view text) {
    std::vector<XattrItem> items;
    while (!text.empty()) {
        const std::string_view item = text.substr(0, text.find(','));
        const size_t equals = std::min(item.find('='), item.size());
        items.push_back({item.substr(0, equals), item.substr(std::min(equals + 1, item.size()))});
        text.remove_prefix(std::min(item.size() + 1, text.size()));
    }
    return items;
}

// An XATTRS field: the attributes by name, strictly in byte order of the
// names, each digest 64 hex digits; or one digest over all, as builds
// before the names wrote it. Kept as this program writes it.
bool ParseXattrs(std::string_view field, AttrText& value) {
    if (field.find('=') == std::string_view::npos) {
        Sha256Digest digest;
        if (!ParseDigestHex(field, digest))
            return false;
        value.Text = DigestHex(digest);
        return true;
    }
    if (field.back() == ',')
        return false; // an attribute left out after the last comma
    std::vector<NamedDigest> xattrs;
    for (const XattrItem& item : XattrItems(field)) {
        NamedDigest named;
        if (!UnescapedName(item.Name, named.Name) || !ParseDigestHex(item.Digest, named.Digest) ||
            (!xattrs.empty() && !(xattrs.back().Name < named.Name)))
            return false;
        xattrs.push_back(std::move(named));
    }
    value = XattrsText(true, xattrs);
    return true;
}

// An XATTRS text as written with delimiter: a name's byte that is the
// delimiter escaped too, where the escape can hold it.
std::string WithDelimiterEscaped(const std::string& text, char delimiter) {
    const auto byte = static_cast<unsigned char>(delimiter);
    if (NeedsEscape(byte) || text.find(delimiter) == std::string::npos)
        return text;
    std::string escaped;
    for (const char c : text)
        if (c == delimiter)
            AppendEscaped(escaped, byte);
        else
            escaped += c;
    return escaped;
}

// The names of an XATTRS text as written, joined by ','; a digest over all
// as it is.
std::string XattrNames(const std::string& text) {
    if (text.find('=') == std::string::npos)
        return text;
    std::string names;
    for (const XattrItem& item : XattrItems(text))
        (names += names.empty() ? "" : ",") += item.Name;
    return names;
}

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
// XATTRS as ParseXattrs reads it.
bool ParseAttrText(const ColumnRow& row, std::string_view field, AttrText& value) {
    value = AttrText{};
    if (field == row.Unknown) {
        value.Known = false;
        return true;
    }
    if (field == NONE_FIELD)
        return true;
    if (row.Id == Column::Xattrs)
        return ParseXattrs(field, value);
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
    case Column::Xattrs:
        // A field of builds before the names is checked by the digest over all.
        if (IsDigestOverAll(a.Xattrs) != IsDigestOverAll(b.Xattrs))
            return a.Xattrs.Known == b.Xattrs.Known && DigestOverAll(a) == DigestOverAll(b);
        return a.Xattrs == b.Xattrs;
    case Column::Link:
    case Column::Caps:
    case Column::Acl:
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
    if (row.Id == Column::Xattrs) {
        const std::string text = WithDelimiterEscaped(ColumnText(row, values), delimiter);
        return text.find(delimiter) == std::string::npos ? text : row.Unknown;
    }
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
        // The names of the other attributes, not their digests: the line stays readable.
        if (row.Id == Column::Xattrs && ColumnKnown(row, values))
            text = XattrNames(text);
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

AttrText XattrsText(bool known, const std::vector<NamedDigest>& xattrs) {
    AttrText text{known, {}};
    if (!known)
        return text;
    for (const NamedDigest& each : xattrs) {
        if (!text.Text.empty())
            text.Text += ',';
        for (const char c : each.Name)
            if (NeedsEscape(static_cast<unsigned char>(c)))
                AppendEscaped(text.Text, static_cast<unsigned char>(c));
            else
                text.Text += c;
        text.Text += '=';
        text.Text += DigestHex(each.Digest);
    }
    return text;
}

namespace {

// The part of a change line of the names joined, " <word> a,b" after any
// part before it; nothing when there are none.
void AppendChangePart(std::string& line, const char* word,
                      const std::vector<std::string_view>& names) {
    if (names.empty())
        return;
    line += line.empty() ? " " : "; ";
    line += word;
    const char* between = " ";
    for (const std::string_view name : names) {
        line += between;
        line += name;
        between = ",";
    }
}

// The digest of the item of this name in items; empty for none.
std::string_view DigestNamed(const std::vector<XattrItem>& items, std::string_view name) {
    for (const XattrItem& item : items)
        if (item.Name == name)
            return item.Digest;
    return {};
}

} // namespace

std::string ColumnsChangeLine(const ExtraFields& recorded, const ExtraFields& current) {
    const AttrText& before = recorded.Xattrs;
    const AttrText& after = current.Xattrs;
    if (!recorded.Columns.Has(Column::Xattrs) || !current.Columns.Has(Column::Xattrs) ||
        !before.Known || !after.Known || before == after || IsDigestOverAll(before) ||
        IsDigestOverAll(after))
        return {};
    const std::vector<XattrItem> was = XattrItems(before.Text);
    const std::vector<XattrItem> now = XattrItems(after.Text);
    std::vector<std::string_view> added, removed, changed;
    for (const XattrItem& item : now)
        if (DigestNamed(was, item.Name).empty())
            added.push_back(item.Name);
    for (const XattrItem& item : was) {
        const std::string_view digest = DigestNamed(now, item.Name);
        if (digest.empty())
            removed.push_back(item.Name);
        else if (digest != item.Digest)
            changed.push_back(item.Name);
    }
    std::string parts;
    AppendChangePart(parts, "added", added);
    AppendChangePart(parts, "removed", removed);
    AppendChangePart(parts, "changed", changed);
    return parts.empty() ? std::string()
                         : std::string(26, ' ') + RowOf(Column::Xattrs).Label + parts + "\n";
}
