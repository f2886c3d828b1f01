#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "textutil/textutil.h"

namespace {

constexpr int MAX_STATUS = 79;
constexpr int MIN_SHORTEN_WIDTH = 20;
constexpr size_t ERROR_TEXT_MAX = 59;
constexpr char MARKER = '\x10';
constexpr char MARK = '\xFA';

size_t BoundedLength(const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0')
        ++length;
    return length;
}

// The characters that the first size bytes of a UTF-8 text occupy on the
// screen: continuation bytes take no column of their own.
size_t Utf8ScreenLength(const std::string& text, size_t size) {
    size_t length = 0;
    for (size_t i = 0; i < size; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++length;
    return length;
}

// Writes text and returns the count of screen characters that reached the
// stream, 0 to 79. Called for every file checked, so the text is copied only
// where a terminal needs other bytes.
int WriteStatus(const std::string& text) {
    size_t length = 0;
    if (StdoutIsUtf8Terminal()) {
        const std::string shown = ForConsole(text);
        length = Utf8ScreenLength(shown, std::fwrite(shown.data(), 1, shown.size(), stdout));
    } else {
        length = std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return length > MAX_STATUS ? MAX_STATUS : static_cast<int>(length);
}

// Flushes what is shown and tells the interrupt handler how much to erase:
// the larger count while the screen may still hold the longer text.
void NoteShown(const StatusLine& status) {
    const int shown = status.Length + status.FileLength;
    if (shown > 0)
        NoteStatusShown(shown);
    std::fflush(stdout);
    NoteStatusShown(shown);
}

} // namespace

void EraseStatus(int& length) {
    if (length <= 0) {
        length = 0;
        return;
    }
    const size_t n = static_cast<size_t>(length);
    std::string erase(n, '\b');
    erase.append(n, ' ');
    erase.append(n, '\b');
    std::fwrite(erase.data(), 1, erase.size(), stdout);
    length = 0;
}

void ShowStatus(StatusLine& status, const char* text) {
    if (status.Quiet)
        return;
    if (text != nullptr)
        status.Length =
            WriteStatus(std::string(text, BoundedLength(text, static_cast<size_t>(status.Width))));
    else
        EraseStatus(status.Length);
    NoteShown(status);
}

void ShowFileStatus(StatusLine& status, const char* path) {
    if (status.Quiet)
        return;
    if (path != nullptr) {
        const int width = status.Width - 1; // after the marker
        std::string progress = ProgressText(status);
        if (width - static_cast<int>(progress.size()) < MIN_SHORTEN_WIDTH)
            progress.clear(); // the name comes first on a narrow line
        std::string shortened;
        ShortenPath(shortened, NameForConsole(path), width - static_cast<int>(progress.size()));
        status.FileLength = WriteStatus(MARKER + progress + shortened);
    } else {
        EraseStatus(status.FileLength);
    }
    NoteShown(status);
}

void ShowFileWhenDue(StatusLine& status, std::string_view path) {
    if (status.Quiet)
        return;
    const int64_t now = SteadyClockNs();
    if (status.LastDrawNs != 0 && now - status.LastDrawNs < STATUS_REDRAW_NS)
        return;
    status.LastDrawNs = now;
    EraseStatus(status.FileLength);
    ShowFileStatus(status, std::string(path).c_str()); // a copy only for a line drawn
}

std::string ErrorText(int errnoValue) {
    return ShortErrorText(std::strerror(errnoValue));
}

std::string ShortErrorText(const char* text) {
    if (text == nullptr)
        text = "";
    size_t length = BoundedLength(text, ERROR_TEXT_MAX);
    const void* newline = std::memchr(text, '\n', length);
    if (newline != nullptr)
        length = static_cast<size_t>(static_cast<const char*>(newline) - text);
    return std::string(text, length);
}

const char* ShortenPath(std::string& output, const std::string& path, int width) {
    const size_t n = path.size();
    if (width >= 0 && n <= static_cast<size_t>(width)) {
        output = path;
        return nullptr;
    }
    if (width < MIN_SHORTEN_WIDTH) {
        output.clear();
        return "Too Short, should be at least 20 bytes";
    }
    output.assign(path, 0, 3);
    output += MARK;
    output += MARK;
    const size_t s = n - static_cast<size_t>(width) + 5;
    const size_t tail = path.find('\\', s);
    if (tail != std::string::npos)
        output.append(path, tail, std::string::npos);
    return nullptr;
}

void BeepDone(bool quiet) {
    if (quiet || !StdoutIsTerminal())
        return;
    DosBeep(2000, 100);
    DosBeep(2200, 100);
    DosBeep(2000, 100);
}

void SignalFailedFile() {
    if (!StdoutIsTerminal())
        return;
    DosBeep(4000, 50);
    DosSleep(2000);
}

StatusLine StatusLineFor(bool quiet) {
    StatusLine status;
    status.Quiet = quiet || !StdoutIsTerminal();
    const int columns = status.Quiet ? 0 : StdoutTerminalColumns();
    if (columns > 1 && columns - 1 < MAX_STATUS)
        status.Width = columns - 1;
    return status;
}

void CountFileDone(StatusLine& status, uint64_t bytes) {
    ++status.FilesDone;
    status.BytesDone += bytes;
}

namespace {

constexpr const char* BYTE_UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};

// The binary unit that shows bytes with one to four digits before the point.
size_t UnitOf(unsigned long long bytes) {
    size_t unit = 0;
    for (double value = static_cast<double>(bytes);
         value >= 1024.0 && unit + 1 < std::size(BYTE_UNITS); ++unit)
        value /= 1024.0;
    return unit;
}

// bytes in unit: whole bytes as they are, else one decimal below ten.
std::string InUnit(unsigned long long bytes, size_t unit) {
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu", bytes);
        return text;
    }
    double value = static_cast<double>(bytes);
    for (size_t each = 0; each < unit; ++each)
        value /= 1024.0;
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f" : "%.0f", value);
    return text;
}

} // namespace

std::string ProgressText(const StatusLine& status) {
    if (status.FilesDone == 0)
        return std::string();
    const std::string files = CountWithCommas(static_cast<long long>(status.FilesDone));
    if (status.FilesTotal == 0) {
        const size_t unit = UnitOf(status.BytesDone);
        return files + (status.FilesDone == 1 ? " file, " : " files, ") +
               InUnit(status.BytesDone, unit) + " " + BYTE_UNITS[unit] + ": ";
    }
    // Both byte counts in the unit of the total: "1.2 of 14 GiB".
    const size_t unit = UnitOf(status.BytesTotal);
    return files + " of " + CountWithCommas(static_cast<long long>(status.FilesTotal)) +
           " files, " + InUnit(status.BytesDone, unit) + " of " + InUnit(status.BytesTotal, unit) +
           " " + BYTE_UNITS[unit] + ": ";
}

std::string NameForConsole(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return text;
}

std::string LinkRefusalText(bool foreign, const std::string& link, const std::string& owner) {
    const std::string shown = "the symbolic link \"" + NameForConsole(link) + "\" ";
    return foreign ? shown + "belongs to " + owner + ", not to this user"
                   : shown + "leads to nothing";
}

std::string ForConsole(const std::string& text) {
    if (!StdoutIsUtf8Terminal())
        return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == MARKER)
            out += "\xE2\x96\xBA"; // U+25BA
        else if (c == MARK)
            out += "\xC2\xB7"; // U+00B7
        else
            out += c;
    }
    return out;
}
