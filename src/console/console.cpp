#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/options.h"
#include "platform/platform.h"

namespace {

constexpr int MAX_STATUS = 79;
constexpr int FILE_STATUS_WIDTH = 78;
constexpr int MIN_SHORTEN_WIDTH = 20;
constexpr size_t ERROR_TEXT_MAX = 59;
constexpr char MARKER = '\x10';
constexpr char MARK = '\xFA';

int StatusLength = 0;
int FileStatusLength = 0;
char ErrorText[ERROR_TEXT_MAX + 1];

size_t BoundedLength(const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0')
        ++length;
    return length;
}

// The characters that text occupies on the screen once written: on a UTF-8
// terminal the continuation bytes take no column of their own.
int ScreenLength(const std::string& text, bool utf8) {
    int length = 0;
    for (char c : text)
        if (!utf8 || (static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++length;
    return length;
}

// Writes text and returns the count of screen characters that reached the
// stream, 0 to 79.
int WriteStatus(const std::string& text) {
    const bool utf8 = StdoutIsUtf8Terminal();
    const std::string shown = utf8 ? ForConsole(text) : text;
    const size_t written = std::fwrite(shown.data(), 1, shown.size(), stdout);
    const int length = ScreenLength(shown.substr(0, written), utf8);
    return length > MAX_STATUS ? MAX_STATUS : length;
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

void ShowStatus(const char* text) {
    if (Options.Quiet)
        return;
    if (text != nullptr)
        StatusLength = WriteStatus(std::string(text, BoundedLength(text, MAX_STATUS)));
    else
        EraseStatus(StatusLength);
    std::fflush(stdout);
}

void ShowFileStatus(const char* path) {
    if (Options.Quiet)
        return;
    if (path != nullptr) {
        std::string shortened;
        ShortenPath(shortened, path, FILE_STATUS_WIDTH);
        FileStatusLength = WriteStatus(MARKER + shortened);
    } else {
        EraseStatus(FileStatusLength);
    }
    std::fflush(stdout);
}

const char* LastErrorText() {
    const int saved = errno;
    ShortErrorText(std::strerror(saved));
    errno = saved;
    return ErrorText;
}

const char* ShortErrorText(const char* text) {
    if (text == nullptr)
        text = "";
    size_t length = BoundedLength(text, ERROR_TEXT_MAX);
    const void* newline = std::memchr(text, '\n', length);
    if (newline != nullptr)
        length = static_cast<size_t>(static_cast<const char*>(newline) - text);
    std::memcpy(ErrorText, text, length);
    ErrorText[length] = '\0';
    return ErrorText;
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

void BeepDone() {
    if (Options.Quiet)
        return;
    DosBeep(2000, 100);
    DosBeep(2200, 100);
    DosBeep(2000, 100);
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
