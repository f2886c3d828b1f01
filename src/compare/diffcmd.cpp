#include "compare/diffcmd.h"

#include <cstdio>

#include "platform/platform.h"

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

} // namespace

namespace {

ShellQuoting Innermost(const std::vector<ShellQuoting>& context) {
    return context.empty() ? ShellQuoting::None : context.back();
}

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

// Escapes text once more for every `...` of the context, innermost first:
// between backquotes the shell takes away a backslash before $ ` and \ (and
// before " when the backquotes stand inside "...") before it reads the text.
std::string EscapeForBackquotes(std::string text, const std::vector<ShellQuoting>& context) {
    for (size_t level = context.size(); level-- > 0;) {
        if (context[level] != ShellQuoting::Backquote)
            continue;
        const bool insideDoubleQuotes = level > 0 && context[level - 1] == ShellQuoting::Double;
        text = EscapeInDoubleQuotes(text, insideDoubleQuotes);
    }
    return text;
}

} // namespace

std::string EscapeForShell(const std::string& value, const std::vector<ShellQuoting>& context) {
    std::string escaped;
    switch (Innermost(context)) {
    case ShellQuoting::Single:
        escaped = EscapeInSingleQuotes(value);
        break;
    case ShellQuoting::Double:
        escaped = EscapeInDoubleQuotes(value);
        break;
    case ShellQuoting::None:
    case ShellQuoting::Backquote:
    case ShellQuoting::Command:
        escaped = EscapeUnquoted(value);
        break;
    }
    return EscapeForBackquotes(std::move(escaped), context);
}

namespace {

// True when the backslash at i guards the next character of the template.
// A '%' after it is left to the expansion ("%%", "%s"): it is no quote
// character, so taking it on its own changes nothing for the quoting.
bool GuardsNext(const std::string& text, size_t i) {
    return text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '%';
}

// True when the innermost quoting is `...` inside "...", or "..." that the
// inner command of such backquotes opened.
bool BackquotesInDoubleQuotes(const std::vector<ShellQuoting>& context) {
    size_t n = context.size();
    if (n >= 1 && context[n - 1] == ShellQuoting::Double)
        --n;
    return n >= 2 && context[n - 1] == ShellQuoting::Backquote &&
           context[n - 2] == ShellQuoting::Double;
}

// Follows the shell's quoting through one character of the template; returns
// how many characters the step covers (2 for a backslash and what it guards,
// or for the "$(" that opens a command substitution).
size_t FollowQuoting(const std::string& text, size_t i, std::vector<ShellQuoting>& context) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const ShellQuoting innermost = Innermost(context);
    if (innermost == ShellQuoting::Single) {
        if (c == '\'')
            context.pop_back();
        return 1;
    }
    if (c == '\\' && next == '"' && BackquotesInDoubleQuotes(context)) {
        // Between backquotes inside "...", \" is the quote of the inner command.
        if (innermost == ShellQuoting::Double)
            context.pop_back();
        else
            context.push_back(ShellQuoting::Double);
        return 2;
    }
    if (GuardsNext(text, i))
        return 2;
    if (c == '$' && next == '(') {
        context.push_back(ShellQuoting::Command);
        return 2;
    }
    if (c == '`') {
        if (innermost == ShellQuoting::Backquote)
            context.pop_back();
        else
            context.push_back(ShellQuoting::Backquote);
        return 1;
    }
    if (innermost == ShellQuoting::Double) {
        if (c == '"')
            context.pop_back();
        return 1;
    }
    if (c == '\'')
        context.push_back(ShellQuoting::Single);
    else if (c == '"')
        context.push_back(ShellQuoting::Double);
    else if (c == ')' && innermost == ShellQuoting::Command)
        context.pop_back();
    return 1;
}

} // namespace

std::string ExpandDiffCommand(const std::string& commandTemplate, const std::string& fileName,
                              const std::string& reason) {
    std::string command;
    command.reserve(commandTemplate.size() + fileName.size() * 2 + reason.size() * 2);
    int conversions = 0;
    std::vector<ShellQuoting> context;
    for (size_t i = 0; i < commandTemplate.size();) {
        const char c = commandTemplate[i];
        const char next = i + 1 < commandTemplate.size() ? commandTemplate[i + 1] : '\0';
        if (c == '%' && next == '%') {
            command += '%';
            i += 2;
        } else if (c == '%' && next == 's') {
            ++conversions;
            if (conversions == 1)
                command += EscapeForShell(fileName, context);
            else if (conversions == 2)
                command += EscapeForShell(reason, context);
            i += 2;
        } else if (c == '\\' && next == '%' && Innermost(context) != ShellQuoting::Single &&
                   i + 2 < commandTemplate.size() && commandTemplate[i + 2] == 's') {
            // A backslash before a value would take away the escape of its
            // first character; it stays a backslash of its own instead.
            command += EscapeForBackquotes("\\\\", context);
            ++i;
        } else {
            const size_t step = FollowQuoting(commandTemplate, i, context);
            command.append(commandTemplate, i, step);
            i += step;
        }
    }
    return command;
}

int RunDiffCommand(const std::string& commandTemplate, const char* reason,
                   const std::string& fileName, const std::vector<std::string>& environment) {
    std::string command = ExpandDiffCommand(commandTemplate, fileName, reason);
    // The command writes to the same standard streams; what is ours goes first.
    std::fflush(stdout);
    std::fflush(stderr);
    int rc = RunCommandProcessor(command, environment);
    if (rc == 0)
        return 0;
    std::fprintf(stderr, "Rc=%d from '%s'\n", rc, command.c_str());
    return 1;
}
