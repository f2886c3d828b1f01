#include "textutil/textutil.h"

#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

bool InSet(const char* set, char c) {
    // A NUL byte is never whitespace: strchr would find the terminator.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

} // namespace

size_t SkipLeadingWhitespace(const char* set, const std::string& text) {
    if (set == nullptr)
        set = DEFAULT_WHITESPACE;
    size_t position = 0;
    while (position < text.size() && InSet(set, text[position]))
        ++position;
    return position;
}

void TrimTrailing(const char* set, std::string& text, const char* marker) {
    if (marker != nullptr) {
        const size_t found = text.find(marker);
        if (found != std::string::npos)
            text.erase(found);
    }
    if (set == nullptr)
        set = DEFAULT_WHITESPACE;
    size_t end = text.size();
    while (end > 0 && InSet(set, text[end - 1]))
        --end;
    text.erase(end);
}

std::string AddThousandsCommas(const std::string& digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        out += digits[i];
        const size_t left = digits.size() - i - 1;
        if (left > 0 && left % 3 == 0)
            out += ',';
    }
    return out;
}

std::string CountWithCommas(long long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", value);
    return AddThousandsCommas(digits);
}

int GetCurrentDriveLetter(char& out) {
    uint32_t disk = 0;
    if (DosQueryCurrentDisk(disk) != NO_ERROR || disk < 1 || disk > 26)
        out = '?';
    else
        out = static_cast<char>('A' + disk - 1);
    return 0;
}

int GetCurrentDir(int drive, bool withDrive, std::string& out) {
    out.clear();
    char letter = '?';
    if (drive == -1)
        GetCurrentDriveLetter(letter);
    else
        letter = UpperAscii(static_cast<char>(drive));
    if (letter < 'A' || letter > 'Z')
        return 32;
    std::string directory;
    if (DosQueryCurrentDir(static_cast<uint32_t>(letter - 'A' + 1), directory) != NO_ERROR)
        return 32;
    std::string text;
    text += letter;
    text += ":\\";
    text += directory;
    out = withDrive ? text : text.substr(2);
    return 0;
}
