// Following a command's shell quoting: where in the command a place stands
// (outside quotes, in '...' or "...", inside $(...) and every nesting of
// backquotes), so that a value put there can be escaped for exactly the
// readings it goes through. Used by the difference command (diffcmd.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace shell_quoting {

// What one shell reading has open at a place of the command.
enum class Frame {
    Plain,     // outside quotes (the reading's own level)
    Command,   // $( ... ), read afresh in place
    Single,    // '...'
    Double,    // "..."
    Backquote, // `...`: its text goes, one level of backslashes taken away, to the next reading
    Comment,   // # ... up to the end of the line
    Brace,     // ${ ... }
    Arith,     // $(( ... ))
};

struct OpenFrame {
    Frame Kind = Frame::Plain;
    int Depth = 0;         // parentheses open inside $( or $((
    bool InDouble = false; // backquotes opened inside "..."
};

// One shell reading: the outer one, or the one that reads the text between
// backquotes of the reading before it.
struct ShellReading {
    std::vector<OpenFrame> Frames{OpenFrame{}};
    bool Escaped = false;      // the character before was a backslash that guards this one
    bool Dollar = false;       // the character before was a '$' that may start an expansion
    bool DollarParen = false;  // "$(" was read: a second '(' makes it arithmetic
    bool ArithClosing = false; // the first ')' of the "))" that ends $((
    bool BackquoteBackslash =
        false;               // in `...`: a backslash whose meaning the next character decides
    bool Less = false;       // the character before was an unquoted '<'
    bool AtWordStart = true; // a '#' here starts a comment
    std::string Word;        // the unquoted word so far, for the keyword "case"
};

// Follows the command as the shells that read it will, character by
// character, through every nesting of quotes, $(...) and backquotes. Refusal
// names the first context it cannot follow with certainty.
struct QuotingFollower {
    std::vector<ShellReading> Readings{ShellReading{}};
    std::string Refusal;
};

// value escaped for the POSIX shell outside quotes (EscapeForShell,
// diffcmd.h, says how).
std::string EscapeUnquoted(const std::string& value);

// Keeps the first refusal: context names what cannot be followed.
void Refuse(QuotingFollower& follower, const char* context);

// True when a reading has nothing open that its end would cut (a comment
// ends with it).
bool IsClosed(const ShellReading& reading);

// One character of the command as the reading at level sees it.
void Feed(QuotingFollower& follower, size_t level, char c);

// Every character of text, as the outer reading sees it.
void FeedText(QuotingFollower& follower, const std::string& text);

// text (already escaped for the innermost reading) escaped once more for
// every `...` it stands in, innermost first.
std::string ForOuterReadings(std::string text, const QuotingFollower& follower);

// Checks that a value can stand at the follower's place; refuses otherwise.
bool ValueFits(QuotingFollower& follower);

// value escaped for the place the follower stands at.
std::string EscapeHere(const std::string& value, const QuotingFollower& follower);

// A value is part of a word: no '#' after it starts a comment, and the word
// is no keyword.
void AfterValue(QuotingFollower& follower);

} // namespace shell_quoting
