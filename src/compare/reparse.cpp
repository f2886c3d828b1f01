#include "compare/reparse.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One word of a simple command: its text with the quotes taken away, and
// whether a "%s" stands in it.
struct Word {
    std::string Text;
    bool HoldsValue = false;
};
using SimpleCommand = std::vector<Word>;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Characters that end a simple command outside quotes: a separator or a pipe.
bool EndsCommand(char c) {
    return c == ';' || c == '&' || c == '|' || c == '\n';
}

// Splits the template into simple commands and words, as far as the
// question needs: quotes are followed, and every '(', '$(' and backquote
// starts a command of its own (inside double quotes too), where quoting
// starts afresh until its ')' or backquote.
std::vector<SimpleCommand> SplitCommands(const std::string& text) {
    std::vector<SimpleCommand> commands(1);
    Word word;
    bool inWord = false;
    auto endWord = [&] {
        if (inWord)
            commands.back().push_back(word);
        word = Word{};
        inWord = false;
    };
    auto endCommand = [&] {
        endWord();
        if (!commands.back().empty())
            commands.emplace_back();
    };
    bool single = false, dbl = false;
    std::vector<std::pair<char, bool>> open; // '(' or '`', and the double quotes outside it
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '%' && next == '%') {
            word.Text += '%';
            inWord = true;
            ++i;
        } else if (c == '%' && next == 's') {
            word.HoldsValue = true;
            inWord = true;
            ++i;
        } else if (single) {
            if (c == '\'')
                single = false;
            else
                word.Text += c;
        } else if (c == '\\' && next != '\0') {
            word.Text += next;
            inWord = true;
            ++i;
        } else if (c == '\'' && !dbl) {
            single = true;
            inWord = true;
        } else if (c == '"') {
            dbl = !dbl;
            inWord = true;
        } else if (c == '`' && !open.empty() && open.back().first == '`') {
            endCommand();
            dbl = open.back().second;
            open.pop_back();
        } else if (c == '`' || (c == '$' && next == '(') || (c == '(' && !dbl)) {
            endCommand();
            open.emplace_back(c == '`' ? '`' : '(', dbl);
            dbl = false;
            i += c == '$' ? 1 : 0;
        } else if (c == ')' && !dbl && !open.empty() && open.back().first == '(') {
            endCommand();
            dbl = open.back().second;
            open.pop_back();
        } else if (!dbl && (EndsCommand(c) || c == ')')) {
            endCommand();
        } else if (IsBlank(c) && !dbl) {
            endWord();
        } else {
            word.Text += c;
            inWord = true;
        }
    }
    endCommand();
    return commands;
}

std::string_view ProgramName(std::string_view word) {
    const size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

template <size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 11> SHELLS = {"sh",  "bash", "dash", "zsh", "ksh", "mksh",
                                                     "ash", "yash", "fish", "csh", "tcsh"};
constexpr std::array<std::string_view, 16> WRAPPERS = {
    "env",     "exec", "command", "builtin", "nice",   "nohup",  "sudo", "doas",
    "busybox", "time", "timeout", "stdbuf",  "setsid", "ionice", "chrt", "taskset"};

bool AnyValue(const SimpleCommand& words, size_t from, size_t to) {
    for (size_t i = from; i < to && i < words.size(); ++i)
        if (words[i].HoldsValue)
            return true;
    return false;
}

// A shell started at words[at]: with -c, the options and the script it
// reads as a command must hold no value.
bool ShellReadsValue(const SimpleCommand& words, size_t at) {
    bool command = false;
    size_t i = at + 1;
    for (; i < words.size(); ++i) {
        const std::string& option = words[i].Text;
        if (option == "--" || option == "-") {
            ++i;
            break;
        }
        if (option.empty() || (option[0] != '-' && option[0] != '+'))
            break;
        if (option.find('c') != std::string::npos && option.rfind("--", 0) != 0)
            command = true;
        if (option == "-o" || option == "+o" || option == "-O" || option == "+O")
            ++i; // its argument
    }
    return command && AnyValue(words, at + 1, i + 1);
}

// su: the argument of -c (or --command) is read by the user's shell.
bool SuReadsValue(const SimpleCommand& words, size_t at) {
    for (size_t i = at + 1; i < words.size(); ++i) {
        const std::string& option = words[i].Text;
        if ((option == "-c" || option == "--command") && AnyValue(words, i, i + 2))
            return true;
        if (option.rfind("--command=", 0) == 0 && words[i].HoldsValue)
            return true;
    }
    return false;
}

// env -S (--split-string) splits its argument into words again.
bool EnvSplitsValue(const SimpleCommand& words, size_t at) {
    for (size_t i = at + 1; i < words.size(); ++i) {
        const std::string& option = words[i].Text;
        if (option.empty() || option[0] != '-')
            return false;
        if (option.rfind("-S", 0) == 0 || option.rfind("--split-string", 0) == 0)
            return AnyValue(words, i, option == "-S" || option == "--split-string" ? i + 2 : i + 1);
    }
    return false;
}

std::string ReaderIn(const SimpleCommand& words) {
    size_t first = 0;
    while (first < words.size() && words[first].Text.find('=') != std::string::npos &&
           words[first].Text[0] != '=' && words[first].Text[0] != '-')
        ++first; // variable assignments
    if (first >= words.size())
        return "";
    const bool wrapped = IsOneOf(ProgramName(words[first].Text), WRAPPERS);
    for (size_t i = first; i < words.size(); ++i) {
        if (i > first && !wrapped)
            break;
        const std::string_view name = ProgramName(words[i].Text);
        if (IsOneOf(name, SHELLS) && ShellReadsValue(words, i))
            return std::string(name) + " -c";
        if (name == "su" && SuReadsValue(words, i))
            return "su -c";
        if (name == "env" && EnvSplitsValue(words, i))
            return "env -S";
        if ((name == "eval" || name == "ssh" || name == "xargs") &&
            AnyValue(words, i + 1, words.size()))
            return std::string(name);
    }
    return "";
}

} // namespace

std::string ReparsingReader(const std::string& commandTemplate) {
    for (const SimpleCommand& words : SplitCommands(commandTemplate))
        if (std::string reader = ReaderIn(words); !reader.empty())
            return reader;
    return "";
}
