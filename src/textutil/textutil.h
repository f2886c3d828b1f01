// Small text helpers shared by the database and comparison code. May include
// platform only.
#pragma once

#include <cstddef>
#include <string>

// The whitespace set used when a caller passes none: blank, tab, newline, CR.
inline constexpr const char* DEFAULT_WHITESPACE = " \t\n\r";

// The position of the first character of text not in set (nullptr: the
// default set); text.size() when every character is.
size_t SkipLeadingWhitespace(const char* set, const std::string& text);

// Cuts text at the first occurrence of marker (when marker is not nullptr),
// then removes trailing characters that are in set (nullptr: default set).
void TrimTrailing(const char* set, std::string& text, const char* marker);

// "1234567" -> "1,234,567"; every character counts, so "-123" -> "-,123".
std::string AddThousandsCommas(const std::string& digits);

// A signed count formatted with "%ld" and given thousands commas.
std::string CountWithCommas(long long value);

// The current directory as text: drive letter, colon, backslash and path
// ("C:\HOME\ME", "C:\" at the root) when withDrive, else without the first
// two characters. drive is -1 for the current drive or a letter. 0, or 32
// with out empty on failure.
int GetCurrentDir(int drive, bool withDrive, std::string& out);

// The current drive's letter ('C'); '?' when it cannot be had. Returns 0.
int GetCurrentDriveLetter(char& out);

// UpperAscii, UpperCaseAscii and UpperCasedAscii come from the platform layer.
