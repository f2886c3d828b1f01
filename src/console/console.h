// Console feedback: the transient status line, the end-of-run tones, the
// short error text and path shortening. Takes the quiet setting as a
// parameter. Status, tones and waits are for a person at a terminal: with
// standard output redirected or piped they are left out, so a log holds only
// the lines that stay. May include textutil and platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The status line of one run: whether it is silenced (/Q, or no terminal),
// how many characters each kind of status has put on the screen, for the
// erase, and the files and bytes done so far, which the file status shows.
struct StatusLine {
    bool Quiet = false;
    int Length = 0;     // what ShowStatus showed
    int FileLength = 0; // what ShowFileStatus showed
    int Width = 79;     // the widest status, one less than a narrower terminal's line
    unsigned long long FilesDone = 0;
    unsigned long long BytesDone = 0;
    // What the run expects to go through (the entries of the database it
    // checks); 0: not known, as in CREATE.
    unsigned long long FilesTotal = 0;
    unsigned long long BytesTotal = 0;
    int64_t LastDrawNs = 0; // when ShowFileWhenDue last drew (the steady clock)
};

// How often a run's file status is redrawn at most: ten times a second. A
// terminal shown every file's name costs more than the run (and over ssh
// or a slow terminal it is the run's whole time).
inline constexpr int64_t STATUS_REDRAW_NS = 100'000'000;

// The status line of a run: silenced with /Q, and whenever standard output
// is not a terminal; no wider than the terminal's line less one column, so
// it never wraps (a wrapped line cannot be erased in place).
StatusLine StatusLineFor(bool quiet);

// Counts one more file done, and its bytes, for the progress shown.
void CountFileDone(StatusLine& status, uint64_t bytes);

// The progress as the file status shows it ahead of the path:
// "12 files, 3.4 MiB: ", or with the totals known
// "12,345 of 100,000 files, 1.2 of 14 GiB: "; empty while nothing is done.
std::string ProgressText(const StatusLine& status);

// Shows text (at most status.Width characters, 79 at most) on standard
// output without a newline;
// nullptr erases what ShowStatus showed. Flushes. Silent when status.Quiet.
void ShowStatus(StatusLine& status, const char* text);

// Shows the marker byte 0x10, the progress (once a file is done, and when
// it leaves room for a shortened path) and the path shortened to what is
// left of status.Width - 1 columns; nullptr erases what
// ShowFileStatus showed. Flushes. Silent when status.Quiet.
void ShowFileStatus(StatusLine& status, const char* path);

// The file status of a run that goes through many files: path is drawn in
// place of what the file status shows when the last drawing is
// STATUS_REDRAW_NS old or more, else nothing changes on the screen. The line
// stays until the next drawing or ShowFileStatus(status, nullptr), which a
// run calls before anything else it writes to the screen and at its end.
void ShowFileWhenDue(StatusLine& status, std::string_view path);

// Writes n backspaces, n spaces and n backspaces for the count, then sets it
// to 0; nothing when it is 0. Does not flush.
void EraseStatus(int& length);

// The standard library's text for an error number, cut at its first
// newline and to at most 59 characters.
std::string ErrorText(int errnoValue);

// The same cut applied to any library text.
std::string ShortErrorText(const char* text);

// Fits path into width columns: the first three characters, the marks
// 0xFA 0xFA, and the tail from the first backslash at or after n - width + 5.
// Returns nullptr, or "Too Short, should be at least 20 bytes" with output
// empty when shortening is needed and width is below 20.
const char* ShortenPath(std::string& output, const std::string& path, int width);

// Three tones at the end of a run (2000, 2200, 2000 Hz, 100 ms each): the
// terminal's bell, 300 ms in all. Silent when quiet or when standard output
// is not a terminal.
void BeepDone(bool quiet);

// The signal after a file whose CRC failed in CREATE: a short tone and a
// pause of two seconds, so a person at the terminal sees the line. /Q does
// not silence it; off a terminal there is neither, and nothing waits.
void SignalFailedFile();

// A name or other outside text as the console shows it: every control byte
// (0x00-0x1F, 0x7F) becomes '?', so a name cannot move the cursor, retitle
// the terminal or fake a line. The same length; other bytes stay as they are.
// The database and the difference command keep the real bytes.
std::string NameForConsole(std::string text);

// Why a path a run writes to (or takes its key from) was refused for a
// symbolic link on it, as a message shows it in its brackets: "the
// symbolic link "<link>" belongs to <owner>, not to this user" (foreign),
// or "... leads to nothing".
std::string LinkRefusalText(bool foreign, const std::string& link, const std::string& owner);

// Text for standard output: when it is a UTF-8 terminal the marker 0x10 and
// the mark 0xFA become the characters they show in code page 437 (U+25BA,
// U+00B7); otherwise the bytes stay as they are.
std::string ForConsole(const std::string& text);
