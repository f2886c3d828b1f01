// The /C template checks without a shell: the input is a template. Its
// verdicts (DiffTemplateRefusal, ReparsingReader) are the same each time and
// stay the same before a harmless command or after a line end; a refused
// template expands to nothing. In an accepted one every hostile name put for
// %s stays data as the quoting follower reads the command: outside quotes
// only characters that stand for themselves (and blanks where %s stands
// outside quotes), nothing opened but quotes '...', every reading back where
// it was after it; the expander's command is made of exactly those escapes.
// A second parser (sh -c, eval) after an accepted template, or around a
// command that hands %s to one, is still seen. (fuzz_diffcmd runs the table
// templates through the real shell.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/diffcmd.h"
#include "compare/reparse.h"
#include "compare/shell_quoting.h"
#include "fuzz_support.h"

using shell_quoting::Frame;
using shell_quoting::OpenFrame;
using shell_quoting::QuotingFollower;
using shell_quoting::ShellReading;

namespace {

// Names a file may have, each hostile to one reading or another (none holds
// the word "case", which the follower refuses inside $(...) to be sure).
const char* const NAMES[] = {
    "",
    "plain.txt",
    "x'y",
    "a\"b",
    "$(>P)",
    "`>P`",
    "a;>P",
    "a\n>P",
    "a b\tc",
    "\\",
    "x\\",
    "\\\\$x",
    "#x",
    "%s",
    "${x}",
    "'\"'\"",
    "*?[a]",
    "-n",
    "a&b|c>d",
    "~root",
    "\x01\x7f\xff",
    "C:\\TMP\\W\\X;>P",
    "$((1))",
    "\\`>P\\`",
    "'$(>P)'",
    "\"`>P`\"",
};

bool SameFrame(const OpenFrame& a, const OpenFrame& b) {
    return a.Kind == b.Kind && a.Depth == b.Depth && a.InDouble == b.InDouble;
}

bool Pending(const ShellReading& reading) {
    return reading.Escaped || reading.Dollar || reading.DollarParen || reading.ArithClosing ||
           reading.BackquoteBackslash;
}

// True when every reading has the frames of before open as they were, with
// only quotes '...' of the value's own above them; the quote '...' the value
// stands in may close for a moment (an apostrophe goes as '\'').
bool KeepsFrames(const QuotingFollower& before, const QuotingFollower& now, bool atEnd) {
    if (now.Readings.size() != before.Readings.size() || !now.Refusal.empty())
        return false;
    for (size_t level = 0; level < before.Readings.size(); ++level) {
        const std::vector<OpenFrame>& was = before.Readings[level].Frames;
        const std::vector<OpenFrame>& is = now.Readings[level].Frames;
        const bool mayClose =
            !atEnd && level + 1 == before.Readings.size() && was.back().Kind == Frame::Single;
        if (is.size() + (mayClose ? 1 : 0) < was.size() || (atEnd && is.size() != was.size()))
            return false;
        for (size_t i = 0; i < is.size(); ++i)
            if (i < was.size() ? !SameFrame(was[i], is[i]) : is[i].Kind != Frame::Single)
                return false;
        if (atEnd && Pending(now.Readings[level]))
            return false;
    }
    return true;
}

// Characters the shell takes as they are outside quotes.
bool Literal(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_-.,/:@+").find(c) != std::string_view::npos;
}

// Whether the reading may read c as part of the value: outside quotes only
// what stands for itself, a backslash or an apostrophe (and a blank where
// the value stands outside quotes, which splits it into words); inside
// "..." nothing that expands.
bool ReadsAsData(const ShellReading& reading, char c, bool unquotedPlace) {
    if (reading.Escaped)
        return true;
    switch (reading.Frames.back().Kind) {
    case Frame::Plain:
    case Frame::Command:
        return Literal(c) || c == '\\' || c == '\'' || (unquotedPlace && c == ' ');
    case Frame::Double:
        return c != '$' && c != '`' && c != '"';
    default:
        return true;
    }
}

[[noreturn]] void NotData(const std::string& escaped, const std::string& commandTemplate) {
    fuzz_support::Fault("a name escaped as '" + escaped + "' is read as more than data in " +
                        commandTemplate);
}

// The value at the follower's place: escaped for the innermost reading, it
// is read there as data; escaped for every reading, it goes through the
// outer ones without opening or closing anything.
void CheckStaysData(const QuotingFollower& atValue, const std::string& value,
                    const std::string& commandTemplate) {
    QuotingFollower inner;
    inner.Readings = {atValue.Readings.back()};
    shell_quoting::AfterValue(inner); // the value is part of a word, as the expander has it
    const QuotingFollower innerBefore = inner;
    const bool unquotedPlace = inner.Readings[0].Frames.back().Kind == Frame::Plain ||
                               inner.Readings[0].Frames.back().Kind == Frame::Command;
    const std::string innerEscaped = shell_quoting::EscapeHere(value, inner);
    for (size_t i = 0; i < innerEscaped.size(); ++i) {
        if (!ReadsAsData(inner.Readings[0], innerEscaped[i], unquotedPlace))
            NotData(innerEscaped, commandTemplate);
        shell_quoting::Feed(inner, 0, innerEscaped[i]);
        if (!KeepsFrames(innerBefore, inner, i + 1 == innerEscaped.size()))
            NotData(innerEscaped, commandTemplate);
    }
    QuotingFollower follower = atValue;
    shell_quoting::AfterValue(follower);
    const QuotingFollower before = follower;
    const std::string escaped = shell_quoting::EscapeHere(value, follower);
    for (size_t i = 0; i < escaped.size(); ++i) {
        shell_quoting::Feed(follower, 0, escaped[i]);
        if (!KeepsFrames(before, follower, i + 1 == escaped.size()))
            NotData(escaped, commandTemplate);
    }
}

// The expansion made again step by step as the expander makes it, with each
// value checked where it goes; returns the command.
std::string ExpandChecked(const std::string& commandTemplate, const std::string& name,
                          const std::string& reason) {
    std::string command;
    QuotingFollower follower;
    int conversions = 0;
    for (size_t i = 0; i < commandTemplate.size() && follower.Refusal.empty();) {
        const char c = commandTemplate[i];
        const char next = i + 1 < commandTemplate.size() ? commandTemplate[i + 1] : '\0';
        if (c == '%' && next == '%') {
            command += '%';
            shell_quoting::Feed(follower, 0, '%');
            i += 2;
            continue;
        }
        if (c == '%' && next == 's') {
            ++conversions;
            if (shell_quoting::ValueFits(follower) && conversions <= 2) {
                const std::string& value = conversions == 1 ? name : reason;
                CheckStaysData(follower, value, commandTemplate);
                command += shell_quoting::EscapeHere(value, follower);
            }
            shell_quoting::AfterValue(follower);
            i += 2;
            continue;
        }
        if (c == '\\' && next == '%' && i + 2 < commandTemplate.size() &&
            commandTemplate[i + 2] == 's') {
            if (shell_quoting::ValueFits(follower)) {
                const bool single = follower.Readings.back().Frames.back().Kind == Frame::Single;
                const std::string backslash =
                    shell_quoting::ForOuterReadings(single ? "\\" : "\\\\", follower);
                command += backslash;
                shell_quoting::FeedText(follower, backslash);
            }
        } else {
            command += c;
            shell_quoting::Feed(follower, 0, c);
        }
        ++i;
    }
    return command;
}

bool Refused(const std::string& commandTemplate) {
    return !DiffTemplateRefusal(commandTemplate).empty() ||
           !ReparsingReader(commandTemplate).empty();
}

// commandTemplate as the reading inside backquotes gets it.
std::string InBackquotes(const std::string& commandTemplate) {
    std::string quoted = "`";
    for (char c : commandTemplate) {
        if (c == '\\' || c == '`' || c == '$')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "`";
}

// True when no ')' of text closes more than its '(' opened and every '('
// is closed, escaped and quoted ones aside: put inside (...) or $(...), it
// is still read as a whole. (A stray ')' would end the parentheses put
// around it early.)
bool ParenthesesPair(const std::string& text) {
    long open = 0;
    char quote = '\0';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
            i += quote == '"' && c == '\\' ? 1 : 0;
        } else if (c == '\\') {
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else {
            open += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (open < 0)
                return false;
        }
    }
    return open == 0 && quote == '\0';
}

// A template that hands %s to a second parser stays refused wherever it is
// run as a command; one that runs is refused with such a command after it.
void CheckSecondParser(const std::string& commandTemplate, bool runs) {
    const std::string& t = commandTemplate;
    if (!ReparsingReader(t).empty()) {
        if (!Refused(InBackquotes(t)) || !Refused("true; " + t))
            fuzz_support::Fault("a second parser is no longer seen around " + t);
        if (!ParenthesesPair(t))
            return;
        const std::string around[] = {"(" + t + "\n)", "$(" + t + "\n)", "echo \"$(" + t + "\n)\""};
        for (const std::string& wrapped : around)
            if (!Refused(wrapped))
                fuzz_support::Fault("a second parser is no longer seen in " + wrapped);
    } else if (runs && ParenthesesPair(t)) {
        // (A '(' that never closes is a syntax error: the shell reads the
        // rest as part of it and runs none of it.)
        for (const char* reader : {"sh -c %s", "eval %s"})
            if (!Refused(t + "\n" + reader))
                fuzz_support::Fault("a second parser after the template is not seen: " + t + "\n" +
                                    reader);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 300)
        return 0;
    const std::string commandTemplate(reinterpret_cast<const char*>(data), size);
    if (commandTemplate.find('\0') != std::string::npos) // an argument holds no NUL
        return 0;
    const std::string refusal = DiffTemplateRefusal(commandTemplate);
    const std::string reader = ReparsingReader(commandTemplate);
    if (DiffTemplateRefusal(commandTemplate) != refusal ||
        ReparsingReader(commandTemplate) != reader)
        fuzz_support::Fault("a verdict changes from one call to the next: " + commandTemplate);
    if (refusal.empty() != DiffTemplateRefusal("true; " + commandTemplate).empty() ||
        (refusal.empty() && !DiffTemplateRefusal(commandTemplate + "\n").empty()))
        fuzz_support::Fault("a harmless command before or line end after changes the verdict: " +
                            commandTemplate);
    for (size_t i = 0; i < sizeof NAMES / sizeof NAMES[0]; ++i) {
        const std::string name = NAMES[i];
        const std::string reason = NAMES[(i + 5) % (sizeof NAMES / sizeof NAMES[0])];
        const std::string command = ExpandDiffCommand(commandTemplate, name, reason);
        if (!refusal.empty()) {
            if (!command.empty())
                fuzz_support::Fault("a refused template expands: " + commandTemplate);
            continue;
        }
        if (command != ExpandChecked(commandTemplate, name, reason))
            fuzz_support::Fault("the expander's command differs from its steps: " + command);
    }
    CheckSecondParser(commandTemplate, refusal.empty());
    return 0;
}
