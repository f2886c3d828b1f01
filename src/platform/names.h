// Names. Upper-casing changes only the ASCII letters a to z, whatever the
// locale: the database's names, masks and the case resolver all compare so.
// Here because the platform layer itself needs it; every room uses these.
#pragma once

#include <string>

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
