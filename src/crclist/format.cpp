#include "crclist/format.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "console/console.h"
#include "frame/exit_codes.h"
#include "platform/names.h"
#include "textutil/textutil.h"

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 99;
}

bool IsConversionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The unsigned conversion of the standard library in the given base, with
// a value of bits bits: leading white space, one sign, an optional 0x in base
// 16; a magnitude too large saturates, a '-' negates modulo 2 to the bits.
// False when no digit was used or characters are left over. The base and
// the bits are known where it is called, so its bounds cost no division.
template <int base, int bits> bool ConvertUnsigned(std::string_view text, uint64_t& value) {
    constexpr uint64_t limit =
        bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (bits % 64)) - 1;
    size_t pos = 0;
    while (pos < text.size() && IsConversionSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (base == 16 && pos + 2 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X') && DigitValue(text[pos + 2]) < 16)
        pos += 2;
    const size_t firstDigit = pos;
    uint64_t magnitude = 0;
    bool overflow = false;
    // magnitude * base + digit stays within limit exactly when magnitude is
    // below limit / base, or equal to it with digit at most limit % base: no
    // division a digit (a database holds millions of them).
    constexpr auto wide = static_cast<uint64_t>(base);
    constexpr uint64_t most = limit / wide;
    constexpr uint64_t lastDigit = limit % wide;
    for (; pos < text.size(); ++pos) {
        const int digit = DigitValue(text[pos]);
        if (digit >= base)
            break;
        if (overflow)
            continue;
        const auto added = static_cast<uint64_t>(digit);
        if (magnitude > most || (magnitude == most && added > lastDigit))
            overflow = true;
        else
            magnitude = magnitude * wide + added;
    }
    if (pos == firstDigit || pos != text.size())
        return false;
    if (overflow)
        value = limit;
    else
        value = negative ? (uint64_t{0} - magnitude) & limit : magnitude;
    return true;
}

// The same into a 32-bit field.
template <int base> bool ConvertField32(std::string_view text, uint32_t& value) {
    uint64_t wide = 0;
    if (!ConvertUnsigned<base, 32>(text, wide))
        return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

// The tokens of a line: runs of characters that are neither the delimiter
// nor a line feed.
struct Tokens {
    std::string_view Rest;
    char Delimiter;
    bool Next(std::string_view& token) {
        size_t start = 0;
        while (start < Rest.size() && (Rest[start] == Delimiter || Rest[start] == '\n'))
            ++start;
        if (start == Rest.size()) {
            Rest = {};
            return false;
        }
        size_t end = start;
        while (end < Rest.size() && Rest[end] != Delimiter && Rest[end] != '\n')
            ++end;
        token = Rest.substr(start, end - start);
        Rest.remove_prefix(end);
        return true;
    }
};

bool IsWhitespace(char c) {
    // A NUL byte is never whitespace.
    return c != '\0' && std::string_view(DEFAULT_WHITESPACE).find(c) != std::string_view::npos;
}

CrcListError CorruptVariable(long lineNumber) {
    return {RC_CORRUPT_VARIABLE, "\nCrc file line #" + std::to_string(lineNumber) +
                                     " seems to be corrupt (found invalid #variable line)\a\a\n"};
}

// "#Name = Value": the name without trailing whitespace, the value without
// leading whitespace; the token ends at the delimiter.
CrcListError ParseVariable(std::string_view token, long lineNumber, ParsedLine& parsed) {
    token.remove_prefix(1);
    const size_t equals = token.find('=');
    if (equals == std::string_view::npos)
        return CorruptVariable(lineNumber);
    std::string_view name = token.substr(0, equals);
    while (!name.empty() && IsWhitespace(name.back()))
        name.remove_suffix(1);
    std::string_view value = token.substr(equals + 1);
    while (!value.empty() && IsWhitespace(value.front()))
        value.remove_prefix(1);
    parsed.Kind = LineKind::Variable;
    parsed.VariableName = name;
    parsed.VariableValue = value;
    return {};
}

// The fields of the columns after the design's six, in the schema's order.
CrcListError ParseColumns(Tokens& tokens, long lineNumber, const ColumnSchema& schema,
                          ExtraFields& extra) {
    extra = ExtraFields{};
    extra.Columns = schema.Set;
    for (size_t i = 0; i < schema.Count; ++i) {
        const ColumnRow& row = RowOf(schema.Order[i]);
        std::string_view field;
        tokens.Next(field);
        if (field.empty())
            return CorruptNumber(36, field, lineNumber); // the line ends early
        if (!ParseColumn(row, field, extra))
            return CorruptNumber(row.Base, field, lineNumber);
    }
    return {};
}

// The folder's own fields after a folder line's directory, in a block of
// columns; a directory line without any is only the folder of the entries
// after it.
CrcListError ParseFolderFields(Tokens& tokens, long lineNumber, const ColumnSchema& columns,
                               ParsedLine& parsed) {
    Tokens rest = tokens;
    std::string_view field;
    if (!rest.Next(field))
        return {};
    const ColumnSchema folder = FolderColumnsOf(columns);
    if (folder.Empty())
        return {};
    parsed.FolderFields = true;
    return ParseColumns(tokens, lineNumber, folder, parsed.Entry.Extra);
}

CrcListError ParseEntry(Tokens& tokens, std::string_view crcField, long lineNumber,
                        EntryFields& entry, const ColumnSchema* columns) {
    if (crcField[0] == '?') {
        entry.CrcKnown = false;
        entry.Crc = CRC_NOT_OBTAINED;
    } else if (!ParseHexField(crcField, entry.Crc)) {
        return CorruptNumber(16, crcField, lineNumber);
    }
    tokens.Next(entry.Name);
    std::string_view fields[4];
    for (auto& field : fields)
        tokens.Next(field);
    FileStamp& stamp = entry.Stamp;
    uint32_t* const numbers[3] = {&stamp.fdateLastWrite, &stamp.ftimeLastWrite, &stamp.attrFile};
    for (int i = 0; i < 3; ++i)
        if (!ParseBase36Field(fields[i], *numbers[i]))
            return CorruptNumber(36, fields[i], lineNumber);
    if (!ParseBase36SizeField(fields[3], stamp.cbFile))
        return CorruptNumber(36, fields[3], lineNumber);
    entry.Columns = columns;
    return columns ? ParseColumns(tokens, lineNumber, *columns, entry.Extra) : CrcListError{};
}

} // namespace

std::string ToBase36(uint64_t value) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char buffer[16];
    size_t length = 0;
    do {
        buffer[length++] = digits[value % 36];
        value /= 36;
    } while (value != 0);
    std::reverse(buffer, buffer + length);
    return std::string(buffer, length);
}

namespace {

// '@', the directory (upper-cased for a design block) and '\'.
void AppendDirectoryText(std::string& out, std::string_view directory, NameCase names) {
    out += '@';
    for (const char c : directory)
        out += names == NameCase::Exact ? c : UpperAscii(c);
    out += '\\';
}

} // namespace

void AppendColumnFields(std::string& line, const ColumnSchema& columns, const ExtraFields& values,
                        char delimiter) {
    for (size_t i = 0; i < columns.Count; ++i) {
        const ColumnRow& row = RowOf(columns.Order[i]);
        line += delimiter;
        line += ColumnKnown(row, values) ? ColumnField(row, values, delimiter)
                                         : std::string(row.Unknown);
    }
}

std::string FormatEntryLine(const EntryFields& entry, char delimiter) {
    std::string line;
    if (entry.CrcKnown) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", entry.Crc);
        line = hex;
    } else {
        line = "?";
        line += entry.CrcFailure;
        line += " Error!";
    }
    line += delimiter;
    line += entry.Name;
    const FileStamp& stamp = entry.Stamp;
    for (uint64_t number : {uint64_t{stamp.fdateLastWrite}, uint64_t{stamp.ftimeLastWrite},
                            uint64_t{stamp.attrFile}, stamp.cbFile}) {
        line += delimiter;
        line += ToBase36(number);
    }
    if (const ColumnSchema* columns = entry.Columns)
        AppendColumnFields(line, *columns, entry.Extra, delimiter);
    line += "\r\n";
    return line;
}

void AppendFolderLine(std::string& out, std::string_view directory, NameCase names,
                      const ColumnSchema& folderColumns, const ExtraFields& values,
                      char delimiter) {
    AppendDirectoryText(out, directory, names);
    AppendColumnFields(out, folderColumns, values, delimiter);
    out += "\r\n";
}

std::string FormatHmacLine(const Sha256Digest& mac) {
    return std::string("#") + HMAC_VARIABLE + " = " + DigestHex(mac) + "\r\n";
}

std::string FormatDirectoryLine(const std::string& directory) {
    return "@" + directory + "\\\r\n";
}

void AppendDirectoryLine(std::string& out, std::string_view directory, NameCase names) {
    AppendDirectoryText(out, directory, names);
    out += "\r\n";
}

void AppendTextLine(std::string& out, std::string_view before, std::string_view text,
                    std::string_view after) {
    const size_t room = READER_LINE - 1 - before.size() - after.size();
    text = text.substr(0, room);
    out.reserve(out.size() + before.size() + text.size() + after.size() + 2);
    out += before;
    const size_t at = out.size();
    out += text;
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '\n', '?');
    out += after;
    out += "\r\n";
}

std::string FormatTextLine(std::string_view before, std::string_view text, std::string_view after) {
    std::string line;
    AppendTextLine(line, before, text, after);
    return line;
}

std::string FormatNameErrorLine(const std::string& maskedName) {
    return ";*** Name ERROR on \"" + maskedName +
           "\" because it holds the delimiter or a line end\r\n";
}

std::string FormatCrcErrorLine(std::string_view word, const std::string& name,
                               const std::string& errorText) {
    std::string line = ";*** ";
    line += word;
    line += " ERROR on \"" + name + "\" because " + errorText + "\r\n";
    return line;
}

std::string FormatBlockTrailer(unsigned long calculated, unsigned long failures, int createRc) {
    char totals[96];
    std::snprintf(totals, sizeof totals, "\r\n;*** %lu CRCs calculated (%lu failures) ***\r\n\r\n",
                  calculated, failures);
    return totals + ("#CreateRc = " + std::to_string(createRc) + "\r\n");
}

std::string FormatBlockEnd(unsigned long calculated, unsigned long failures, int createRc) {
    return FormatBlockTrailer(calculated, failures, createRc) + "\r\n";
}

CrcListError ParseLine(std::string_view line, long lineNumber, char delimiter, ParsedLine& parsed,
                       const ColumnSchema* columns) {
    parsed = ParsedLine{};
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    if (line.empty() || line[0] == ';')
        return {};
    Tokens tokens{line, delimiter};
    std::string_view first;
    if (!tokens.Next(first))
        return {}; // only delimiters: nothing to read
    if (first[0] == '#') {
        // The columns of #EntryFields are parted by commas, which a database
        // written with /D, parts its fields with too: that value is read to
        // the line's end, not to the next delimiter.
        if (CrcListError error = ParseVariable(first, lineNumber, parsed);
            error || parsed.VariableName != ENTRY_FIELDS_VARIABLE)
            return error;
        return ParseVariable(line, lineNumber, parsed);
    }
    if (first[0] == '@') {
        parsed.Kind = LineKind::Directory;
        parsed.Directory = first.substr(1);
        return columns ? ParseFolderFields(tokens, lineNumber, *columns, parsed) : CrcListError{};
    }
    parsed.Kind = LineKind::Entry;
    return ParseEntry(tokens, first, lineNumber, parsed.Entry, columns);
}

LineKind KindOfLine(std::string_view line, char delimiter, std::string_view& variableName) {
    variableName = {};
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    if (line.empty() || line[0] == ';')
        return LineKind::Skipped;
    Tokens tokens{line, delimiter};
    std::string_view first;
    if (!tokens.Next(first))
        return LineKind::Skipped;
    if (first[0] == '@')
        return LineKind::Directory;
    if (first[0] != '#')
        return LineKind::Entry;
    ParsedLine parsed;
    if (ParseVariable(first, 0, parsed))
        return LineKind::Entry; // a variable without '=' is a corrupt line, not a variable
    variableName = parsed.VariableName;
    return LineKind::Variable;
}

bool ParseHexField(std::string_view field, uint32_t& value) {
    return ConvertField32<16>(field, value);
}

bool ParseBase36Field(std::string_view field, uint32_t& value) {
    return ConvertField32<36>(field, value);
}

bool ParseBase36SizeField(std::string_view field, uint64_t& value) {
    return ConvertUnsigned<36, 64>(field, value);
}

bool ParseOctalField(std::string_view field, uint32_t& value) {
    return ConvertField32<8>(field, value);
}

bool ParseDecimalField(std::string_view field, uint32_t& value) {
    return ConvertField32<10>(field, value);
}

CrcListError CorruptNumber(int base, std::string_view field, long lineNumber) {
    std::string message = "\nCrc file line #" + std::to_string(lineNumber) +
                          " seems to be corrupt (found invalid base " + std::to_string(base) +
                          " number of \"";
    message.append(NameForConsole(std::string(field)));
    message.append("\")\a\a\n");
    return {base == 16 ? RC_CORRUPT_BASE16 : RC_CORRUPT_BASE36, message};
}
