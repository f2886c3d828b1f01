// Names. Upper-casing changes only the ASCII letters a to z, whatever the
// locale: the database's names, masks and the case resolver all compare so.
// Here because the platform layer itself needs it; every room uses these.
#pragma once

#include <string>
#include <string_view>

inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline void UpperCaseAscii(std::string& text) {
    for (char& c : text)
        c = UpperAscii(c);
}
inline std::string UpperCasedAscii(std::string text) {
    UpperCaseAscii(text);
    return text;
}

// How a block of the database holds its names: the design's, upper-cased
// (ASCII case folded when they are compared), or exactly as the file system
// names them, compared byte for byte (#NameCase = EXACT), so that "head"
// and "HEAD" in one folder are two files.
enum class NameCase : unsigned char { Folded, Exact };

// text as a block of that kind records it.
inline std::string CasedAs(std::string text, NameCase names) {
    if (names == NameCase::Folded)
        UpperCaseAscii(text);
    return text;
}
