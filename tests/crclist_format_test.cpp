// The numeric fields of a CRC list file: base 36 out and back, base 16 in,
// and the corrupt-field messages that end the process.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"
#include "crclist/format.h"
#include "frame/exit_codes.h"

namespace {

uint32_t Hex(std::string_view text) {
    uint32_t value = 0;
    EXPECT_TRUE(ParseHexField(text, value)) << text;
    return value;
}
uint32_t Base36(std::string_view text) {
    uint32_t value = 0;
    EXPECT_TRUE(ParseBase36Field(text, value)) << text;
    return value;
}
uint64_t Base36Size(std::string_view text) {
    uint64_t value = 0;
    EXPECT_TRUE(ParseBase36SizeField(text, value)) << text;
    return value;
}

std::string Corrupt(int base, const std::string& text, long line) {
    return "\nCrc file line #" + std::to_string(line) +
           " seems to be corrupt (found invalid base " + std::to_string(base) + " number of \"" +
           text + "\")\a\a\n";
}

struct Base36Case {
    uint64_t value;
    const char* text;
};

class Base36RoundTrip : public testing::TestWithParam<Base36Case> {};

TEST_P(Base36RoundTrip, WritesAndReadsBack) {
    const Base36Case& c = GetParam();
    EXPECT_EQ(ToBase36(c.value), c.text);
    EXPECT_EQ(Base36Size(c.text), c.value);
    if (c.value <= 0xFFFFFFFFu)
        EXPECT_EQ(Base36(c.text), c.value);
    else
        EXPECT_EQ(Base36(c.text), 0xFFFFFFFFu) << "32-bit fields saturate";
}

INSTANTIATE_TEST_SUITE_P(
    Values, Base36RoundTrip,
    testing::Values(Base36Case{0, "0"}, Base36Case{9, "9"}, Base36Case{10, "A"},
                    Base36Case{35, "Z"}, Base36Case{36, "10"}, Base36Case{0x20, "W"},
                    Base36Case{0x21, "X"}, Base36Case{9826, "7KY"}, Base36Case{21135, "GB3"},
                    Base36Case{0x259F, "7FJ"}, Base36Case{0xBF7D, "11TP"}, Base36Case{12345, "9IX"},
                    Base36Case{1048576, "MH34"}, Base36Case{4294967295u, "1Z141Z3"},
                    Base36Case{4294967296ull, "1Z141Z4"}, Base36Case{5ull << 30, "2GSE2GW"},
                    Base36Case{std::numeric_limits<uint64_t>::max(), "3W5E11264SGSF"}));

struct FieldCase {
    const char* text;
    uint32_t hex;    // as field 1
    uint32_t base36; // as fields 3 to 5
};

class FieldConversion : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldConversion, FollowsTheUnsignedConversionRules) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(Hex(c.text), c.hex);
    EXPECT_EQ(Base36(c.text), c.base36);
}

INSTANTIATE_TEST_SUITE_P(Values, FieldConversion,
                         testing::Values(FieldCase{"0", 0, 0}, FieldCase{"1F", 0x1F, 51},
                                         FieldCase{"1f", 0x1F, 51}, FieldCase{"0x1F", 0x1F, 42819},
                                         FieldCase{"0X1F", 0x1F, 42819},
                                         FieldCase{"  \v\f\r+7", 7, 7},
                                         FieldCase{"-1", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"-A", 0xFFFFFFF6, 0xFFFFFFF6},
                                         FieldCase{"FFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"123456789", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"-123456789", 0xFFFFFFFF, 0xFFFFFFFF},
                                         FieldCase{"00000000000000000001", 1, 1}));

TEST(SizeField, KeepsSixtyFourBitsAndSaturatesBeyond) {
    EXPECT_EQ(Base36Size("2GSE2GW"), 5ull << 30);
    EXPECT_EQ(Base36Size("3W5E11264SGSG"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Base36Size("ZZZZZZZZZZZZZZZZZZZZ"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Base36Size("-1"), std::numeric_limits<uint64_t>::max());
}

// Corrupt in either base: no value, and the message of its base.
class CorruptField : public testing::TestWithParam<const char*> {};

TEST_P(CorruptField, GivesNoValueAndTheMessageOfItsBase) {
    const std::string text = GetParam();
    uint32_t value = 0;
    uint64_t size = 0;
    EXPECT_FALSE(ParseBase36Field(text, value));
    EXPECT_FALSE(ParseBase36SizeField(text, size));
    EXPECT_FALSE(ParseHexField(text, value));
    const CrcListError base36 = CorruptNumber(36, text, 12);
    EXPECT_EQ(base36.Code, RC_CORRUPT_BASE36);
    // The field is shown with its control bytes as '?' (a CR in it once reached the console raw).
    EXPECT_EQ(base36.Message, Corrupt(36, NameForConsole(text), 12));
    const CrcListError base16 = CorruptNumber(16, text, 3);
    EXPECT_EQ(base16.Code, RC_CORRUPT_BASE16);
    EXPECT_EQ(base16.Message, Corrupt(16, NameForConsole(text), 3));
}

INSTANTIATE_TEST_SUITE_P(Values, CorruptField,
                         testing::Values("", " ", "+", "-", "1F ", "7K.", "+-1", "Open Error!",
                                         "1 2", "1\r"));

TEST(HexField, LettersBeyondFAndABarePrefixAreCorrupt) {
    for (const std::string text : {"G", "12XZ", "0x", "0xG"}) {
        uint32_t value = 0;
        EXPECT_FALSE(ParseHexField(text, value)) << text;
    }
}

} // namespace

namespace {

// The entry lines of an /S block of the last release: the three more fields
// out and back, and each way such a line can be cut or spoilt.
const ColumnSchema SECURE = ParseColumnSchema("SHA256,MODE,OWNER");

EntryFields ExtraEntry() {
    EntryFields entry;
    entry.Crc = 0x1A2B3C4D;
    entry.Name = "PROFILE";
    entry.Stamp.fdateLastWrite = 9826;
    entry.Stamp.ftimeLastWrite = 21135;
    entry.Stamp.attrFile = 0x20;
    entry.Stamp.cbFile = 1234;
    entry.Columns = &SECURE;
    entry.Extra.Columns = SECURE.Set;
    entry.Extra.DigestsKnown = DigestSet{}.With(DigestKind::Sha256);
    DigestBytes& digest = entry.Extra.Digest(DigestKind::Sha256);
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(i * 7 + 1);
    entry.Extra.Mode = 04755;
    entry.Extra.Uid = 1000;
    entry.Extra.Gid = 65534;
    return entry;
}

TEST(ExtraFields, WrittenAfterTheDesignFieldsAndReadBack) {
    const EntryFields entry = ExtraEntry();
    const std::string line = FormatEntryLine(entry, '\t');
    EXPECT_EQ(line, "1A2B3C4D\tPROFILE\t7KY\tGB3\tW\tYA\t"
                    "01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3da\t4755\t"
                    "1000:65534\r\n");
    ParsedLine parsed;
    ASSERT_FALSE(ParseLine(line, 1, '\t', parsed, &SECURE));
    ASSERT_EQ(parsed.Kind, LineKind::Entry);
    EXPECT_EQ(parsed.Entry.Columns, &SECURE);
    EXPECT_EQ(parsed.Entry.Crc, entry.Crc);
    EXPECT_EQ(parsed.Entry.Stamp.cbFile, entry.Stamp.cbFile);
    EXPECT_EQ(parsed.Entry.Extra, entry.Extra);

    // An unreadable file: '-' for its digest, as its CRC is unknown.
    EntryFields unread = entry;
    unread.CrcKnown = false;
    unread.CrcFailure = "Read";
    unread.Extra.DigestsKnown = {};
    unread.Extra.Mode = 0600;
    const std::string failed = FormatEntryLine(unread, ';');
    EXPECT_EQ(failed, "?Read Error!;PROFILE;7KY;GB3;W;YA;-;0600;1000:65534\r\n");
    ASSERT_FALSE(ParseLine(failed, 2, ';', parsed, &SECURE));
    EXPECT_FALSE(parsed.Entry.CrcKnown);
    EXPECT_TRUE(parsed.Entry.Extra.DigestsKnown.Empty());
    EXPECT_EQ(parsed.Entry.Extra.Mode, 0600u);

    // Without the block's variable the line is the design's, byte for byte.
    EntryFields plain = entry;
    plain.Columns = nullptr;
    EXPECT_EQ(FormatEntryLine(plain, '\t'), "1A2B3C4D\tPROFILE\t7KY\tGB3\tW\tYA\r\n");
}

struct SpoiltExtraCase {
    const char* what;
    std::string tail; // after the six design fields
    int code;
    int base;
    std::string field;
};

void PrintTo(const SpoiltExtraCase& c, std::ostream* os) {
    *os << c.what;
}

class SpoiltExtraLine : public testing::TestWithParam<SpoiltExtraCase> {};

TEST_P(SpoiltExtraLine, IsTheLoadersCorruptLine) {
    const SpoiltExtraCase& c = GetParam();
    ParsedLine parsed;
    const CrcListError error =
        ParseLine("1A2B3C4D\tPROFILE\t7KY\tGB3\tW\tYA" + c.tail + "\r\n", 7, '\t', parsed, &SECURE);
    EXPECT_EQ(error.Code, c.code);
    EXPECT_EQ(error.Message, Corrupt(c.base, c.field, 7));
}

const std::string DIGEST(64, 'a');

INSTANTIATE_TEST_SUITE_P(
    Lines, SpoiltExtraLine,
    testing::Values(
        SpoiltExtraCase{"a design line in an /S block ends early", "", RC_CORRUPT_BASE36, 36, ""},
        SpoiltExtraCase{"no mode", "\t" + DIGEST, RC_CORRUPT_BASE36, 36, ""},
        SpoiltExtraCase{"no owner", "\t" + DIGEST + "\t644", RC_CORRUPT_BASE36, 36, ""},
        SpoiltExtraCase{"a short digest", "\tabc\t644\t0:0", RC_CORRUPT_BASE16, 16, "abc"},
        SpoiltExtraCase{"a digest with a non-hex digit",
                        "\t" + std::string(63, 'a') + "g\t644\t0:0", RC_CORRUPT_BASE16, 16,
                        std::string(63, 'a') + "g"},
        SpoiltExtraCase{"a mode that is not octal", "\t" + DIGEST + "\t0689\t0:0",
                        RC_CORRUPT_BASE36, 8, "0689"},
        SpoiltExtraCase{"a mode beyond 07777", "\t" + DIGEST + "\t17777\t0:0", RC_CORRUPT_BASE36, 8,
                        "17777"},
        SpoiltExtraCase{"an owner without its group", "\t" + DIGEST + "\t644\t1000",
                        RC_CORRUPT_BASE36, 10, "1000"},
        SpoiltExtraCase{"an owner that is a name", "\t" + DIGEST + "\t644\troot:0",
                        RC_CORRUPT_BASE36, 10, "root:0"}));

TEST(ExtraFields, ADesignBlockIgnoresFieldsAfterTheSixth) {
    ParsedLine parsed;
    ASSERT_FALSE(ParseLine("1A2B3C4D\tPROFILE\t7KY\tGB3\tW\tYA\t" + DIGEST + "\t644\t0:0\r\n", 1,
                           '\t', parsed));
    EXPECT_EQ(parsed.Entry.Columns, nullptr);
    EXPECT_EQ(parsed.Entry.Stamp.cbFile, 1234u);
}

// #EntryFields names the columns in order; a name not known, named twice or
// left out makes no schema, and the block's lines are read as the design's.
struct SchemaCase {
    const char* text;
    std::vector<Column> order;
};

TEST(ColumnSchemaText, NamesTheColumnsInOrder) {
    const SchemaCase cases[] = {
        {"SHA256,MODE,OWNER", {Column::Sha256, Column::Mode, Column::Owner}},
        {"OWNER,MODE", {Column::Owner, Column::Mode}},
        {"SHA256", {Column::Sha256}},
        {"", {}},
        {"SHA256,MTIME", {}},
        {"MODE,MODE", {}},
        {"SHA256,", {}},
        {",SHA256", {}},
        {"sha256,mode,owner", {}},
        {"SHA256, MODE", {}},
    };
    for (const SchemaCase& c : cases) {
        const ColumnSchema schema = ParseColumnSchema(c.text);
        ASSERT_EQ(schema.Count, c.order.size()) << c.text;
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(schema.Order[i], c.order[i]) << c.text;
        if (!c.order.empty()) {
            EXPECT_EQ(ColumnSchemaText(schema), c.text);
        }
    }
    EXPECT_EQ(ColumnSchemaText(SecureColumns()), "SHA256,MODE,OWNER,LINK,CAPS,ACL,XATTRS");
}

// #EntryFields names its columns with commas: read with any delimiter, a
// comma among them, it names them all (with /D, a cut at the first comma
// left a /S block checking its SHA-256 alone). Other variables are cut at
// the delimiter as before.
TEST(ColumnSchemaText, TheEntryFieldsLineIsReadWholeWithAnyDelimiter) {
    const std::string columns = "SHA256,MODE,OWNER,LINK,CAPS,ACL,XATTRS";
    for (const char delimiter : {'\t', ',', ';', '|'}) {
        SCOPED_TRACE(std::string(1, delimiter));
        const std::string entryFields = "#EntryFields     = " + columns + "\r\n";
        const std::string fileSpec = "#FileSpec        = +t\\a,b\\*.*\r\n";
        ParsedLine parsed; // its texts are views into the line
        ASSERT_FALSE(ParseLine(entryFields, 3, delimiter, parsed));
        EXPECT_EQ(parsed.Kind, LineKind::Variable);
        EXPECT_EQ(parsed.VariableName, "EntryFields");
        EXPECT_EQ(parsed.VariableValue, columns);
        ASSERT_FALSE(ParseLine(fileSpec, 4, delimiter, parsed));
        EXPECT_EQ(parsed.VariableValue, delimiter == ',' ? "+t\\a" : "+t\\a,b\\*.*");
    }
}

// The fields follow the schema's order, out and back; the digest a schema
// leaves out is not asked of the read.
TEST(ColumnSchemaText, AnotherOrderIsWrittenAndReadInThatOrder) {
    const ColumnSchema schema = ParseColumnSchema("OWNER,MODE");
    EntryFields entry = ExtraEntry();
    entry.Columns = &schema;
    entry.Extra.Columns = schema.Set;
    entry.Extra.DigestsKnown = {};
    entry.Extra.Digest(DigestKind::Sha256) = {};
    const std::string line = FormatEntryLine(entry, '\t');
    EXPECT_EQ(line, "1A2B3C4D\tPROFILE\t7KY\tGB3\tW\tYA\t1000:65534\t4755\r\n");
    ParsedLine parsed;
    ASSERT_FALSE(ParseLine(line, 1, '\t', parsed, &schema));
    EXPECT_EQ(parsed.Entry.Extra, entry.Extra);
    EXPECT_TRUE(DigestsOf(schema.Set).Empty());
    EXPECT_TRUE(DigestsOf(SecureColumns().Set).Has(DigestKind::Sha256));
    EXPECT_EQ(ColumnsDetailLine(entry.Extra),
              std::string(26, ' ') + "mode 4755  owner 1000:65534\n");
}

// The security attribute columns of a new /S block: each field out and
// back ("-" none, "?" not known), and each way one can be spoilt.
struct AttrFieldCase {
    const char* what;
    Column column;
    std::string field;   // as read
    AttrText value;      // what it reads as
    std::string written; // as written again ("" : the same as field)
};

void PrintTo(const AttrFieldCase& c, std::ostream* os) {
    *os << c.what;
}

class AttrField : public testing::TestWithParam<AttrFieldCase> {};

TEST_P(AttrField, IsReadAndWrittenBack) {
    const AttrFieldCase& c = GetParam();
    const ColumnRow& row = RowOf(c.column);
    ExtraFields values;
    ASSERT_TRUE(ParseColumn(row, c.field, values));
    EXPECT_EQ(values.*row.Text, c.value);
    EXPECT_EQ(ColumnKnown(row, values), c.value.Known);
    if (c.value.Known) {
        EXPECT_EQ(ColumnText(row, values), c.written.empty() ? c.field : c.written);
    }
}

const std::string XATTR_DIGEST = "42b7513dbd7ca3eb0082846ce2a428360fa3c68ea0381aa479e9cda320e41043";
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AttrField,
    testing::Values(
        AttrFieldCase{"no capabilities", Column::Caps, "-", {true, ""}, ""},
        AttrFieldCase{"capabilities", Column::Caps, "cap_setuid=ep", {true, "cap_setuid=ep"}, ""},
        AttrFieldCase{"capabilities with a space",
                      Column::Caps,
                      "cap_chown=ep cap_kill=i",
                      {true, "cap_chown=ep cap_kill=i"},
                      ""},
        AttrFieldCase{"capabilities not known", Column::Caps, "?", {false, ""}, ""},
        AttrFieldCase{"no ACL", Column::Acl, "-", {true, ""}, ""},
        AttrFieldCase{"an ACL",
                      Column::Acl,
                      "u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--",
                      {true, "u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--"},
                      ""},
        AttrFieldCase{"an ACL not known", Column::Acl, "?", {false, ""}, ""},
        AttrFieldCase{"no other attributes", Column::Xattrs, "-", {true, ""}, ""},
        AttrFieldCase{"their digest", Column::Xattrs, XATTR_DIGEST, {true, XATTR_DIGEST}, ""},
        AttrFieldCase{"a digest in upper case is kept in lower",
                      Column::Xattrs,
                      Upper(XATTR_DIGEST),
                      {true, XATTR_DIGEST},
                      XATTR_DIGEST},
        AttrFieldCase{"their digest not known", Column::Xattrs, "?", {false, ""}, ""},
        AttrFieldCase{"no link", Column::Link, "-", {true, ""}, ""},
        AttrFieldCase{
            "a link target", Column::Link, "../lib/libc.so.6", {true, "../lib/libc.so.6"}, ""},
        AttrFieldCase{"a link target with a space and a control byte",
                      Column::Link,
                      "a b\x01c",
                      {true, "a b\x01c"},
                      ""},
        AttrFieldCase{"a link target not known", Column::Link, "?", {false, ""}, ""}));

// A link target as an entry line of CREATE /S holds it: one that would not
// read back as itself is written as not known, and every other is read back
// the same.
struct LinkTargetCase {
    const char* what;
    std::string target;
    char delimiter;
    bool readsBack;
};

void PrintTo(const LinkTargetCase& c, std::ostream* os) {
    *os << c.what;
}

class LinkTarget : public testing::TestWithParam<LinkTargetCase> {};

TEST_P(LinkTarget, IsWrittenAndReadBackOrNotKnown) {
    const LinkTargetCase& c = GetParam();
    const ColumnSchema secure = SecureColumns();
    EntryFields entry = ExtraEntry();
    entry.Columns = &secure;
    entry.Extra.Columns = secure.Set;
    entry.Extra.Link = {true, c.target};
    ParsedLine parsed;
    ASSERT_FALSE(ParseLine(FormatEntryLine(entry, c.delimiter), 1, c.delimiter, parsed, &secure));
    const AttrText notKnown{false, ""};
    EXPECT_EQ(parsed.Entry.Extra.Link, c.readsBack ? entry.Extra.Link : notKnown);
    EXPECT_EQ(parsed.Entry.Extra.Caps, entry.Extra.Caps) << "the fields after it stay in place";
    EXPECT_EQ(TextReadsBack(RowOf(Column::Link), c.target, c.delimiter), c.readsBack);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LinkTarget,
    testing::Values(LinkTargetCase{"relative", "../share/awk/gawk", '\t', true},
                    LinkTargetCase{"absolute, dangling", "/nonexistent/ls", '\t', true},
                    LinkTargetCase{"with a space", "my program", '\t', true},
                    LinkTargetCase{"with a space as the delimiter", "my program", ' ', false},
                    LinkTargetCase{"with a tab", "a\tb", '\t', false},
                    LinkTargetCase{"with a carriage return", "a\rb", '\t', false},
                    LinkTargetCase{"with a line feed", "a\nb", '\t', false},
                    LinkTargetCase{"that reads as none", "-", '\t', false},
                    LinkTargetCase{"that reads as not known", "?", '\t', false},
                    LinkTargetCase{"beginning with a dash", "-rf", '\t', true}));

const ColumnSchema ATTRS = ParseColumnSchema("CAPS,ACL,XATTRS");

class SpoiltAttrLine : public testing::TestWithParam<SpoiltExtraCase> {};

TEST_P(SpoiltAttrLine, IsTheLoadersCorruptLine) {
    const SpoiltExtraCase& c = GetParam();
    ParsedLine parsed;
    const CrcListError error =
        ParseLine("1A2B3C4D\tPROFILE\t7KY\tGB3\tW\tYA" + c.tail + "\r\n", 7, '\t', parsed, &ATTRS);
    EXPECT_EQ(error.Code, c.code);
    EXPECT_EQ(error.Message, Corrupt(c.base, c.field, 7));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpoiltAttrLine,
    testing::Values(
        SpoiltExtraCase{"no ACL", "\tcap_kill=ep", RC_CORRUPT_BASE36, 36, ""},
        SpoiltExtraCase{"no digest", "\t-\t-", RC_CORRUPT_BASE36, 36, ""},
        SpoiltExtraCase{"capabilities with a control byte", "\tcap\x01kill\t-\t-",
                        RC_CORRUPT_BASE36, 36, NameForConsole("cap\x01kill")},
        SpoiltExtraCase{"an ACL with a carriage return inside", "\t-\tu::rw-\r,o::r--\t-",
                        RC_CORRUPT_BASE36, 36, NameForConsole("u::rw-\r,o::r--")},
        SpoiltExtraCase{"a short digest", "\t-\t-\tabc", RC_CORRUPT_BASE16, 16, "abc"},
        SpoiltExtraCase{"a digest with a non-hex digit", "\t-\t-\t" + std::string(63, 'a') + "g",
                        RC_CORRUPT_BASE16, 16, std::string(63, 'a') + "g"},
        SpoiltExtraCase{"attributes out of name order",
                        "\t-\t-\tuser.y=" + DIGEST + ",user.x=" + DIGEST, RC_CORRUPT_BASE16, 16,
                        "user.y=" + DIGEST + ",user.x=" + DIGEST},
        SpoiltExtraCase{"an attribute named twice",
                        "\t-\t-\tuser.x=" + DIGEST + ",user.x=" + DIGEST, RC_CORRUPT_BASE16, 16,
                        "user.x=" + DIGEST + ",user.x=" + DIGEST},
        SpoiltExtraCase{"an attribute's short digest", "\t-\t-\tuser.x=abc", RC_CORRUPT_BASE16, 16,
                        "user.x=abc"}));

// The XATTRS field of the other extended attributes, name by name: written
// with the names escaped where a byte would not read back, and read back as
// the same text; with a delimiter that a name holds, that byte is escaped
// too; with ',' as the delimiter, more than one attribute cannot be written.
struct XattrsFieldCase {
    const char* what;
    std::vector<NamedDigest> xattrs;
    char delimiter;
    std::string field; // as the entry line holds it
};

void PrintTo(const XattrsFieldCase& c, std::ostream* os) {
    *os << c.what;
}

NamedDigest Named(const std::string& name, uint8_t fill) {
    NamedDigest named{name, {}};
    named.Digest.fill(fill);
    return named;
}

const std::string HEX_A(64, 'a');
const std::string HEX_B(64, 'b');

class XattrsField : public testing::TestWithParam<XattrsFieldCase> {};

TEST_P(XattrsField, IsWrittenAndReadBack) {
    const XattrsFieldCase& c = GetParam();
    EntryFields entry = ExtraEntry();
    entry.Columns = &ATTRS;
    entry.Extra.Columns = ATTRS.Set;
    entry.Extra.Xattrs = XattrsText(true, c.xattrs);
    const std::string line = FormatEntryLine(entry, c.delimiter);
    const std::string tail = std::string{c.delimiter} + c.field + "\r\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    ParsedLine parsed;
    ASSERT_FALSE(ParseLine(line, 1, c.delimiter, parsed, &ATTRS)) << line;
    const AttrText notKnown{false, ""};
    EXPECT_EQ(parsed.Entry.Extra.Xattrs, c.field == "?" ? notKnown : entry.Extra.Xattrs);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, XattrsField,
    testing::Values(
        XattrsFieldCase{"none", {}, '\t', "-"},
        XattrsFieldCase{"one", {Named("user.x", 0xAA)}, '\t', "user.x=" + HEX_A},
        XattrsFieldCase{"two in name order",
                        {Named("security.ima", 0xBB), Named("user.x", 0xAA)},
                        '\t',
                        "security.ima=" + HEX_B + ",user.x=" + HEX_A},
        XattrsFieldCase{
            "a name with a comma", {Named("user.a,b", 0xAA)}, '\t', "user.a%2Cb=" + HEX_A},
        XattrsFieldCase{"names with '%' and '='",
                        {Named("user.%", 0xAA), Named("user.=", 0xBB)},
                        '\t',
                        "user.%25=" + HEX_A + ",user.%3D=" + HEX_B},
        XattrsFieldCase{"a tab and a byte 0xFF, in byte order before a letter",
                        {Named("user.\t", 0xAA), Named("user.a", 0xBB), Named("user.\xFF", 0xAA)},
                        '\t',
                        "user.%09=" + HEX_A + ",user.a=" + HEX_B + ",user.%FF=" + HEX_A},
        XattrsFieldCase{"a blank", {Named("user.a b", 0xAA)}, ' ', "user.a%20b=" + HEX_A},
        XattrsFieldCase{
            "the delimiter in a name", {Named("user.p|q", 0xAA)}, '|', "user.p%7Cq=" + HEX_A},
        XattrsFieldCase{
            "',' as the delimiter, one attribute", {Named("user.x", 0xAA)}, ',', "user.x=" + HEX_A},
        XattrsFieldCase{"',' as the delimiter, two attributes",
                        {Named("user.x", 0xAA), Named("user.y", 0xBB)},
                        ',',
                        "?"}));

// What reads as no XATTRS field: each way the names or digests can be spoilt.
class SpoiltXattrsField : public testing::TestWithParam<std::string> {};

TEST_P(SpoiltXattrsField, IsCorrupt) {
    ExtraFields values;
    EXPECT_FALSE(ParseColumn(RowOf(Column::Xattrs), GetParam(), values));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SpoiltXattrsField,
    testing::Values("user.x=" + HEX_A + ",user.%09=" + HEX_A, // a tab sorts before 'x'
                    "user.x=" + HEX_A + ",", ",user.x=" + HEX_A,
                    "user.x=" + HEX_A + ",,user.y=" + HEX_A, "user.x",
                    "user.x=" + HEX_A + ",user.y", "=" + HEX_A, "user.x=" + HEX_A + "=",
                    "user.x=" + HEX_A + "a", "user.%2=" + HEX_A, "user.%2c=" + HEX_A,
                    "user.%G0=" + HEX_A, "user.%00=" + HEX_A, "user.\x01=" + HEX_A,
                    "user.\xFF=" + HEX_A, "user.a b=" + HEX_A, "user.a,b=" + HEX_A));

// An escape of a byte that needs none reads as that byte: the field is kept
// as this program writes it.
TEST(XattrsField, AnEscapeOfAnyByteReadsAsThatByte) {
    ExtraFields values;
    ASSERT_TRUE(ParseColumn(RowOf(Column::Xattrs), "user.%78=" + std::string(64, 'A'), values));
    EXPECT_EQ(values.Xattrs, (AttrText{true, "user.x=" + HEX_A}));
}

// A field of builds before the names were recorded (one digest over all)
// checks against that digest of the file as it is now; a field of names
// against the names and digests of each.
struct XattrsSameCase {
    const char* what;
    AttrText recorded;
    AttrText current;
    std::string currentDigest; // over all, as the read gives it
    bool same;
};

void PrintTo(const XattrsSameCase& c, std::ostream* os) {
    *os << c.what;
}

class XattrsSame : public testing::TestWithParam<XattrsSameCase> {};

TEST_P(XattrsSame, ComparesLikeWithLike) {
    const XattrsSameCase& c = GetParam();
    ExtraFields recorded;
    recorded.Xattrs = c.recorded;
    ExtraFields current;
    current.Xattrs = c.current;
    current.XattrsDigest = c.currentDigest;
    EXPECT_EQ(ColumnSame(RowOf(Column::Xattrs), recorded, current), c.same);
}

const AttrText USER_X{true, "user.x=" + HEX_A};

INSTANTIATE_TEST_SUITE_P(
    Cases, XattrsSame,
    testing::Values(
        XattrsSameCase{"names, the same", USER_X, USER_X, HEX_B, true},
        XattrsSameCase{"names, a value changed", USER_X, {true, "user.x=" + HEX_B}, HEX_B, false},
        XattrsSameCase{"none and none", {true, ""}, {true, ""}, "", true},
        XattrsSameCase{"an old digest, the same now", {true, HEX_B}, USER_X, HEX_B, true},
        XattrsSameCase{"an old digest, another now", {true, HEX_B}, USER_X, HEX_A, false},
        XattrsSameCase{"an old digest, none now", {true, HEX_B}, {true, ""}, "", false},
        XattrsSameCase{"an old digest, not known now", {true, HEX_B}, {false, ""}, "", false},
        XattrsSameCase{"two old digests", {true, HEX_B}, {true, HEX_B}, "", true}));

// The line under PREVIOUS and CURRENT that names what changed, and the
// names the CURRENT line shows; none when the names cannot be told.
struct XattrsChangeCase {
    const char* what;
    std::string before, after; // the XATTRS texts
    std::string line;          // after the 26 spaces; "" for none
    std::string shown;         // the end of the CURRENT side's columns line
};

void PrintTo(const XattrsChangeCase& c, std::ostream* os) {
    *os << c.what;
}

class XattrsChange : public testing::TestWithParam<XattrsChangeCase> {};

TEST_P(XattrsChange, NamesWhatChanged) {
    const XattrsChangeCase& c = GetParam();
    ExtraFields recorded;
    recorded.Columns = ATTRS.Set;
    recorded.Xattrs = {true, c.before};
    ExtraFields current = recorded;
    current.Xattrs = {true, c.after};
    EXPECT_EQ(ColumnsChangeLine(recorded, current),
              c.line.empty() ? "" : std::string(26, ' ') + c.line + "\n");
    const std::string shown = ColumnsDetailLine(current);
    ASSERT_GE(shown.size(), c.shown.size());
    EXPECT_EQ(shown.substr(shown.size() - c.shown.size()), c.shown);
}

const std::string X_A = "user.x=" + HEX_A;
const std::string Y_A = "user.y=" + HEX_A;
const std::string Z_A = "user.z=" + HEX_A;

INSTANTIATE_TEST_SUITE_P(
    Cases, XattrsChange,
    testing::Values(
        XattrsChangeCase{"added", Y_A, X_A + "," + Y_A, "xattrs added user.x",
                         "xattrs user.x,user.y\n"},
        XattrsChangeCase{"the first added", "", X_A, "xattrs added user.x", "xattrs user.x\n"},
        XattrsChangeCase{"removed", X_A + "," + Y_A, X_A, "xattrs removed user.y",
                         "xattrs user.x\n"},
        XattrsChangeCase{"the last removed", X_A, "", "xattrs removed user.x",
                         std::string(26, ' ') + "\n"},
        XattrsChangeCase{"a value changed", X_A, "user.x=" + HEX_B, "xattrs changed user.x",
                         "xattrs user.x\n"},
        XattrsChangeCase{
            "all three, several names each",
            "user.a=" + HEX_A + ",user.b=" + HEX_A + "," + X_A + "," + Y_A,
            "user.a=" + HEX_B + ",user.b=" + HEX_B + "," + Z_A + ",user.zz=" + HEX_A,
            "xattrs added user.z,user.zz; removed user.x,user.y; changed user.a,user.b",
            "xattrs user.a,user.b,user.z,user.zz\n"},
        XattrsChangeCase{"an escaped name shown as written", "", "user.%09=" + HEX_A,
                         "xattrs added user.%09", "xattrs user.%09\n"},
        XattrsChangeCase{"the same", X_A, X_A, "", "xattrs user.x\n"},
        XattrsChangeCase{"an old digest over all names nothing", HEX_B, X_A, "", "xattrs user.x\n"},
        XattrsChangeCase{"an old digest shown as it is", X_A, HEX_B, "",
                         "xattrs " + HEX_B + "\n"}));

// A text that holds the delimiter could not be read back as one field: it
// is written as not known. Known values show on the detail line, none
// ("-") are left out of it.
TEST(ExtraFields, AnAttributeHoldingTheDelimiterIsWrittenAsNotKnown) {
    const ColumnSchema secure = SecureColumns();
    EntryFields entry = ExtraEntry();
    entry.Columns = &secure;
    entry.Extra.Columns = secure.Set;
    entry.Extra.Caps = {true, "cap_chown=ep cap_kill=i"};
    entry.Extra.Acl = {true, "u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--"};
    entry.Extra.Xattrs = {false, ""};
    const std::string head = "1A2B3C4D PROFILE 7KY GB3 W YA " +
                             DigestHex(entry.Extra.Digest(DigestKind::Sha256).data(), 32) +
                             " 4755 1000:65534 - ";
    EXPECT_EQ(FormatEntryLine(entry, ' '),
              head + "? u::rw-,u:65534:rwx,g::r--,m::rwx,o::r-- ?\r\n");
    const std::string tabbed = FormatEntryLine(entry, '\t');
    ParsedLine parsed;
    ASSERT_FALSE(ParseLine(tabbed, 1, '\t', parsed, &secure));
    EXPECT_EQ(parsed.Entry.Extra, entry.Extra);
    EXPECT_EQ(ColumnsDetailLine(entry.Extra).substr(26 + 8 + 64),
              "  mode 4755  owner 1000:65534  caps cap_chown=ep cap_kill=i"
              "  acl u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--  xattrs unknown\n");
    entry.Extra.Caps = {};
    entry.Extra.Xattrs = {};
    EXPECT_EQ(ColumnsDetailLine(entry.Extra).substr(26 + 8 + 64),
              "  mode 4755  owner 1000:65534  acl u::rw-,u:65534:rwx,g::r--,m::rwx,o::r--\n");
    EXPECT_TRUE(AttributesOf(ATTRS.Set));
    EXPECT_FALSE(AttributesOf(SECURE.Set));
}

TEST(ExtraFields, KindOfLineTellsVariablesWithoutReadingFields) {
    std::string_view name;
    EXPECT_EQ(KindOfLine("#Hmac = 00\r\n", '\t', name), LineKind::Variable);
    EXPECT_EQ(name, "Hmac");
    EXPECT_EQ(KindOfLine("\t#CreationDate    = x\r\n", '\t', name), LineKind::Variable);
    EXPECT_EQ(name, "CreationDate");
    EXPECT_EQ(KindOfLine(";*** PROCESSING\r\n", '\t', name), LineKind::Skipped);
    EXPECT_EQ(KindOfLine("\r\n", '\t', name), LineKind::Skipped);
    EXPECT_EQ(KindOfLine("\t\t\r\n", '\t', name), LineKind::Skipped);
    EXPECT_EQ(KindOfLine("@C:\\X\\\r\n", '\t', name), LineKind::Directory);
    EXPECT_EQ(KindOfLine("#no equals sign\r\n", '\t', name), LineKind::Entry);
    EXPECT_EQ(KindOfLine("zz\tA\r\n", '\t', name), LineKind::Entry);
}

TEST(ExtraFields, TheKeyedTrailer) {
    Sha256Digest mac{};
    mac[0] = 0xFF;
    EXPECT_EQ(FormatHmacLine(mac), "#Hmac = ff" + std::string(62, '0') + "\r\n");
    EXPECT_EQ(FormatBlockTrailer(2, 1, 0) + "\r\n", FormatBlockEnd(2, 1, 0));
    EXPECT_EQ(FormatBlockTrailer(2, 1, 0),
              "\r\n;*** 2 CRCs calculated (1 failures) ***\r\n\r\n#CreateRc = 0\r\n");
}

} // namespace
