// Following a command as the shells that read it will; see shell_quoting.h.
#include "compare/shell_quoting.h"

namespace shell_quoting {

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

std::string EscapeInSingleQuotes(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        // Nothing is special inside '...' but the apostrophe that ends it.
        if (c == '\'')
            escaped += "'\\''";
        else
            escaped += c;
    }
    return escaped;
}

std::string EscapeInDoubleQuotes(const std::string& value, bool quoteToo = true) {
    std::string escaped;
    for (char c : value) {
        if (c == '$' || c == '`' || c == '\\' || (quoteToo && c == '"'))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool InsideCommandSubstitution(const ShellReading& reading) {
    for (const OpenFrame& frame : reading.Frames)
        if (frame.Kind == Frame::Command)
            return true;
    return false;
}

bool EndsWord(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
           c == ')' || c == '<' || c == '>';
}

// The text between backquotes: one level of backslashes comes away (before
// $ ` \, before " when the backquotes stand inside "...", and before a
// newline with it) and the rest goes to the next reading.
void FeedBackquoted(QuotingFollower& follower, size_t level, char c) {
    ShellReading& reading = follower.Readings[level];
    const OpenFrame frame = reading.Frames.back();
    if (reading.BackquoteBackslash) {
        reading.BackquoteBackslash = false;
        if (c == '\n')
            return;
        if (!(c == '$' || c == '`' || c == '\\' || (frame.InDouble && c == '"')))
            Feed(follower, level + 1, '\\');
        Feed(follower, level + 1, c);
        return;
    }
    if (c == '\\') {
        reading.BackquoteBackslash = true;
    } else if (c == '`') {
        if (!IsClosed(follower.Readings[level + 1]))
            Refuse(follower, "quotes or a backslash left open inside `...`");
        follower.Readings.pop_back();
        reading.Frames.pop_back();
    } else if (frame.InDouble && c == '"') {
        Refuse(follower, "an unescaped \" inside \"`...`\"");
    } else {
        Feed(follower, level + 1, c);
    }
}

void OpenBackquotes(QuotingFollower& follower, size_t level, bool inDouble) {
    follower.Readings[level].Frames.push_back(OpenFrame{Frame::Backquote, 0, inDouble});
    ShellReading inner;
    inner.Frames.front().Kind = Frame::Plain;
    follower.Readings.push_back(inner);
}

// The character after '$': what it opens, if anything. True when it is used up.
bool FollowDollar(QuotingFollower& follower, size_t level, char c, bool inDouble) {
    ShellReading& reading = follower.Readings[level];
    reading.Dollar = false;
    if (c == '(') {
        reading.DollarParen = true;
        return true;
    }
    if (c == '{') {
        reading.Frames.push_back(OpenFrame{Frame::Brace});
        return true;
    }
    if (c == '\'' && !inDouble)
        Refuse(follower, "$'...'");
    return false;
}

// Inside ${...} and $((...)) only plain text is followed: quotes, backslashes
// and expansions there are read differently by different shells.
void FeedPlainExpansion(QuotingFollower& follower, ShellReading& reading, char c) {
    OpenFrame& frame = reading.Frames.back();
    const bool brace = frame.Kind == Frame::Brace;
    if (c == '\'' || c == '"' || c == '`' || c == '\\' || c == '$' || c == '\n' ||
        (brace && c == '{')) {
        Refuse(follower, brace ? "quotes or expansions inside ${...}"
                               : "quotes or expansions inside $((...))");
        return;
    }
    if (brace) {
        if (c == '}')
            reading.Frames.pop_back();
        return;
    }
    if (reading.ArithClosing) {
        reading.ArithClosing = false;
        if (c == ')') {
            reading.Frames.pop_back();
            return;
        }
        --frame.Depth;
    }
    if (c == '(') {
        ++frame.Depth;
    } else if (c == ')') {
        if (frame.Depth == 0)
            reading.ArithClosing = true;
        else
            --frame.Depth;
    }
}

void FeedDouble(QuotingFollower& follower, size_t level, char c) {
    ShellReading& reading = follower.Readings[level];
    if (reading.Escaped) {
        reading.Escaped = false;
        return;
    }
    if (reading.Dollar && FollowDollar(follower, level, c, true))
        return;
    if (c == '\\')
        reading.Escaped = true;
    else if (c == '"')
        reading.Frames.pop_back();
    else if (c == '`')
        OpenBackquotes(follower, level, true);
    else if (c == '$')
        reading.Dollar = true;
}

// Outside quotes, at the reading's own level or inside $(...).
void FeedUnquoted(QuotingFollower& follower, size_t level, char c) {
    ShellReading& reading = follower.Readings[level];
    const bool atWordStart = reading.AtWordStart;
    const bool less = reading.Less;
    reading.Less = false;
    if (reading.Escaped) {
        reading.Escaped = false;
        reading.AtWordStart = false;
        reading.Word = "-";
        return;
    }
    reading.AtWordStart = EndsWord(c);
    if (reading.Dollar && FollowDollar(follower, level, c, false))
        return;
    if (c >= 'a' && c <= 'z') {
        reading.Word += c;
        return;
    }
    if (EndsWord(c) && reading.Word == "case" && InsideCommandSubstitution(reading))
        Refuse(follower, "case inside $(...)");
    reading.Word = EndsWord(c) ? "" : "-";
    OpenFrame& frame = reading.Frames.back();
    switch (c) {
    case '\\':
        reading.Escaped = true;
        break;
    case '\'':
        reading.Frames.push_back(OpenFrame{Frame::Single});
        break;
    case '"':
        reading.Frames.push_back(OpenFrame{Frame::Double});
        break;
    case '`':
        OpenBackquotes(follower, level, false);
        break;
    case '$':
        reading.Dollar = true;
        break;
    case '#':
        if (atWordStart)
            reading.Frames.push_back(OpenFrame{Frame::Comment});
        break;
    case '<':
        if (less)
            Refuse(follower, "a here-document (<<)");
        reading.Less = true;
        break;
    case '(':
        if (frame.Kind == Frame::Command)
            ++frame.Depth;
        break;
    case ')':
        if (frame.Kind == Frame::Command && frame.Depth-- == 0)
            reading.Frames.pop_back();
        break;
    default:
        break;
    }
}

// True when a reading waits for the next character to decide what it means.
bool SomethingPending(const QuotingFollower& follower) {
    for (const ShellReading& reading : follower.Readings)
        if (reading.Escaped || reading.Dollar || reading.DollarParen || reading.ArithClosing ||
            reading.BackquoteBackslash)
            return true;
    return false;
}

} // namespace

std::string EscapeUnquoted(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size() * 2);
    for (char c : value) {
        if (c == '\n') {
            // A backslash before a newline would join lines; quoting keeps it.
            escaped += "'\n'";
        } else {
            if (!PassesUnescaped(static_cast<unsigned char>(c)))
                escaped += '\\';
            escaped += c;
        }
    }
    return escaped;
}

void Refuse(QuotingFollower& follower, const char* context) {
    if (follower.Refusal.empty())
        follower.Refusal = context;
}

bool IsClosed(const ShellReading& reading) {
    const size_t open = reading.Frames.size();
    return (open == 1 || (open == 2 && reading.Frames.back().Kind == Frame::Comment)) &&
           !reading.Escaped && !reading.DollarParen && !reading.ArithClosing &&
           !reading.BackquoteBackslash;
}

void Feed(QuotingFollower& follower, size_t level, char c) {
    ShellReading& reading = follower.Readings[level];
    if (reading.DollarParen) {
        reading.DollarParen = false;
        if (c == '(') {
            reading.Frames.push_back(OpenFrame{Frame::Arith});
            return;
        }
        reading.Frames.push_back(OpenFrame{Frame::Command});
        reading.AtWordStart = true;
        reading.Word.clear();
    }
    switch (reading.Frames.back().Kind) {
    case Frame::Single:
        if (c == '\'')
            reading.Frames.pop_back();
        break;
    case Frame::Double:
        FeedDouble(follower, level, c);
        break;
    case Frame::Backquote:
        FeedBackquoted(follower, level, c);
        break;
    case Frame::Comment:
        if (c == '\n') {
            reading.Frames.pop_back();
            reading.AtWordStart = true;
        }
        break;
    case Frame::Brace:
    case Frame::Arith:
        FeedPlainExpansion(follower, reading, c);
        break;
    case Frame::Plain:
    case Frame::Command:
        FeedUnquoted(follower, level, c);
        break;
    }
}

void FeedText(QuotingFollower& follower, const std::string& text) {
    for (char c : text)
        Feed(follower, 0, c);
}

std::string ForOuterReadings(std::string text, const QuotingFollower& follower) {
    for (size_t level = follower.Readings.size() - 1; level-- > 0;)
        text = EscapeInDoubleQuotes(text, follower.Readings[level].Frames.back().InDouble);
    return text;
}

bool ValueFits(QuotingFollower& follower) {
    if (SomethingPending(follower)) {
        Refuse(follower, "a backslash, '$' or '<' right before %s");
        return false;
    }
    switch (follower.Readings.back().Frames.back().Kind) {
    case Frame::Comment:
        Refuse(follower, "%s in a comment");
        return false;
    case Frame::Brace:
        Refuse(follower, "%s inside ${...}");
        return false;
    case Frame::Arith:
        Refuse(follower, "%s inside $((...))");
        return false;
    default:
        return true;
    }
}

std::string EscapeHere(const std::string& value, const QuotingFollower& follower) {
    ShellReading innermost = follower.Readings.back();
    std::string escaped;
    switch (innermost.Frames.back().Kind) {
    case Frame::Single:
        escaped = EscapeInSingleQuotes(value);
        break;
    case Frame::Double:
        escaped = EscapeInDoubleQuotes(value);
        break;
    default:
        escaped = EscapeUnquoted(value);
        break;
    }
    return ForOuterReadings(std::move(escaped), follower);
}

void AfterValue(QuotingFollower& follower) {
    ShellReading& innermost = follower.Readings.back();
    innermost.AtWordStart = false;
    innermost.Word = "-";
}

} // namespace shell_quoting
