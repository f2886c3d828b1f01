#include "compare/compare.h"

#include <cstdio>

#include "frame/options.h"
#include "textutil/textutil.h"

void ReportLine(const char* reason, const std::string& name, const char* errorText) {
    if (errorText)
        std::fprintf(stderr, "%-12.12s: %s (%s)\n", reason, name.c_str(), errorText);
    else
        std::fprintf(stderr, "%-12.12s: %s\n", reason, name.c_str());
}

std::string DetailLine(bool previous, bool crcKnown, uint32_t crc, uint32_t date, uint32_t time,
                       uint64_t size, uint32_t attributes) {
    char label[32];
    std::snprintf(label, sizeof label,
                  "              * %-8.8s:", previous ? "PREVIOUS" : "CURRENT");
    char crcText[16];
    if (crcKnown)
        std::snprintf(crcText, sizeof crcText, "0x%08X", static_cast<unsigned>(crc));
    else
        std::snprintf(crcText, sizeof crcText, "CRC unknown");

    int day = static_cast<int>(date & 0x1F);
    int month = static_cast<int>((date >> 5) & 0x0F);
    int year = static_cast<int>((((date >> 9) & 0x7F) + 80) % 100);
    int hour = static_cast<int>((time >> 11) & 0x1F);
    int minutes = static_cast<int>((time >> 5) & 0x3F);
    int seconds = static_cast<int>((time & 0x1F) * 2);
    char suffix = 'a';
    if (hour >= 12) {
        suffix = 'p';
        if (hour > 12)
            hour -= 12;
    }
    char letters[5] = {
        (attributes & FILE_READONLY) ? 'P' : 'p',
        (attributes & FILE_HIDDEN) ? 'H' : 'h',
        (attributes & FILE_SYSTEM) ? 'S' : 's',
        (attributes & FILE_ARCHIVED) ? 'A' : 'a',
        '\0',
    };
    std::string sizeText = CountWithCommas(static_cast<long long>(size));

    char line[160];
    std::snprintf(line, sizeof line, "%s %-11s  %2d/%02d/%02d %2d:%02d:%02d%c  %s  %11s\n", label,
                  crcText, day, month, year, hour, minutes, seconds, suffix, letters,
                  sizeText.c_str());
    return line;
}

void ShowDetailLine(bool previous, bool crcKnown, uint32_t crc, uint32_t date, uint32_t time,
                    uint64_t size, uint32_t attributes) {
    std::fputs(DetailLine(previous, crcKnown, crc, date, time, size, attributes).c_str(), stderr);
}

void ShowEntryDetails(const CrcEntry& entry, bool previous) {
    ShowDetailLine(previous, (entry.Flags & ENTRY_CRC_UNKNOWN) == 0, entry.Crc, entry.WriteDate,
                   entry.WriteTime, entry.Size, entry.Attributes);
}

void ShowStatusDetails(bool crcKnown, uint32_t crc, const FileStatus3& status) {
    ShowDetailLine(false, crcKnown, crc, status.fdateLastWrite, status.ftimeLastWrite,
                   status.cbFile, status.attrFile);
}

std::string QueryFailedLine(APIRET rc) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "              * %-8.8s: DosQueryPathInfo() failed with DosRc = %lu decimal.\n",
                  "ERROR", static_cast<unsigned long>(rc));
    return line;
}

void ShowPathDetails(bool crcKnown, uint32_t crc, const std::string& nativePath) {
    FileStatus3 status;
    APIRET rc = DosQueryPathInfo(nativePath, status);
    if (rc != NO_ERROR) {
        std::fputs(QueryFailedLine(rc).c_str(), stderr);
        status = FileStatus3{};
    }
    ShowStatusDetails(crcKnown, crc, status);
}

namespace {

bool PassesUnescaped(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case ' ':
    case '_':
    case '-':
    case '.':
    case ',':
    case '/':
    case ':':
    case '@':
    case '+':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string EscapeForShell(const std::string& value, ShellQuoting quoting) {
    std::string escaped;
    escaped.reserve(value.size() * 2);
    for (char c : value) {
        switch (quoting) {
        case ShellQuoting::Single:
            // Nothing is special inside '...' but the apostrophe that ends it.
            escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
            break;
        case ShellQuoting::Double:
            if (c == '$' || c == '`' || c == '"' || c == '\\')
                escaped += '\\';
            escaped += c;
            break;
        case ShellQuoting::None:
            if (c == '\n') {
                // A backslash before a newline would join lines; quoting keeps it.
                escaped += "'\n'";
            } else {
                if (!PassesUnescaped(static_cast<unsigned char>(c)))
                    escaped += '\\';
                escaped += c;
            }
            break;
        }
    }
    return escaped;
}

namespace {

// True when the backslash at i guards the next character of the template.
// A '%' after it is left to the expansion ("%%", "%s"): it is no quote
// character, so taking it on its own changes nothing for the quoting.
bool GuardsNext(const std::string& text, size_t i) {
    return text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '%';
}

// Follows the shell's quoting through one character of the template; returns
// how many characters the step covers (2 for a backslash and what it guards).
size_t FollowQuoting(const std::string& text, size_t i, ShellQuoting& quoting) {
    const char c = text[i];
    switch (quoting) {
    case ShellQuoting::None:
        if (c == '\'')
            quoting = ShellQuoting::Single;
        else if (c == '"')
            quoting = ShellQuoting::Double;
        else if (GuardsNext(text, i))
            return 2;
        return 1;
    case ShellQuoting::Single:
        if (c == '\'')
            quoting = ShellQuoting::None;
        return 1;
    case ShellQuoting::Double:
        if (c == '"')
            quoting = ShellQuoting::None;
        else if (GuardsNext(text, i))
            return 2;
        return 1;
    }
    return 1;
}

} // namespace

std::string ExpandDiffCommand(const std::string& commandTemplate, const std::string& fileName,
                              const std::string& reason) {
    std::string command;
    command.reserve(commandTemplate.size() + fileName.size() * 2 + reason.size() * 2);
    int conversions = 0;
    ShellQuoting quoting = ShellQuoting::None;
    for (size_t i = 0; i < commandTemplate.size();) {
        const char c = commandTemplate[i];
        const char next = i + 1 < commandTemplate.size() ? commandTemplate[i + 1] : '\0';
        if (c == '%' && next == '%') {
            command += '%';
            i += 2;
        } else if (c == '%' && next == 's') {
            ++conversions;
            if (conversions == 1)
                command += EscapeForShell(fileName, quoting);
            else if (conversions == 2)
                command += EscapeForShell(reason, quoting);
            i += 2;
        } else if (c == '\\' && next == '%' && quoting != ShellQuoting::Single &&
                   i + 2 < commandTemplate.size() && commandTemplate[i + 2] == 's') {
            // A backslash before a value would take away the escape of its
            // first character; it stays a backslash of its own instead.
            command += "\\\\";
            ++i;
        } else {
            const size_t step = FollowQuoting(commandTemplate, i, quoting);
            command.append(commandTemplate, i, step);
            i += step;
        }
    }
    return command;
}

int RunDiffCommand(const char* reason, const std::string& fileName) {
    std::string command = ExpandDiffCommand(Options.DiffCmdTemplate.value_or(""), fileName, reason);
    // The command writes to the same standard streams; what is ours goes first.
    std::fflush(stdout);
    std::fflush(stderr);
    int rc = RunCommandProcessor(command);
    if (rc == 0)
        return 0;
    std::fprintf(stderr, "Rc=%d from '%s'\n", rc, command.c_str());
    return 1;
}
