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

// The text of a backquoted command, from at (just past its opening
// backquote) to its closing one, with one level of backslashes taken away
// as the shell takes it (\\, \` and \$ stand for \, ` and $), so a command
// backquoted inside it is seen as one; at moves past the closing backquote.
std::string BackquotedText(const std::string& text, size_t& at) {
    std::string inner;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (c == '`') {
            ++at;
            break;
        }
        if (c == '\\' && (next == '\\' || next == '`' || next == '$'))
            ++at;
        inner += text[at];
    }
    return inner;
}

struct Splitter {
    const std::string& Text;
    size_t At = 0;
    std::vector<SimpleCommand> Commands; // every simple command met, at any depth
};

bool AnyValue(const SimpleCommand& words, size_t from, size_t to) {
    for (size_t i = from; i < to && i < words.size(); ++i)
        if (words[i].HoldsValue)
            return true;
    return false;
}

bool SplitLevel(Splitter& split, bool closing);

// A command substitution in the word being read ('$(' ... ')' or a
// backquoted command): its commands are split on their own, and what it
// prints stands in the word, so the word holds the value when they do.
bool SplitSubstitution(Splitter& split) {
    if (split.Text[split.At] == '$') {
        split.At += 2;
        return SplitLevel(split, true); // leaves At on its ')'
    }
    size_t at = split.At + 1;
    const std::string inner = BackquotedText(split.Text, at);
    Splitter nested{inner, 0, {}};
    const bool holds = SplitLevel(nested, false);
    for (SimpleCommand& command : nested.Commands)
        split.Commands.push_back(std::move(command));
    split.At = at - 1;
    return holds;
}

// Splits the template into simple commands and words from At, as far as
// the question needs, up to the ')' that closes the level (closing) or the
// end: quotes are followed, a comment runs to its line's end, a '(' starts
// a level of its own, where quoting starts afresh. True when a command of
// the level holds the value.
bool SplitLevel(Splitter& split, bool closing) {
    const std::string& text = split.Text;
    SimpleCommand command;
    Word word;
    bool inWord = false, single = false, dbl = false, holds = false;
    bool target = false; // the next word is the file of a redirection
    auto endWord = [&] {
        if (inWord && !target)
            command.push_back(word);
        target = target && !inWord;
        word = Word{};
        inWord = false;
    };
    auto endCommand = [&] {
        endWord();
        holds = holds || AnyValue(command, 0, command.size());
        if (!command.empty())
            split.Commands.push_back(std::move(command));
        command.clear();
        target = false;
    };
    for (; split.At < text.size(); ++split.At) {
        const char c = text[split.At];
        const char next = split.At + 1 < text.size() ? text[split.At + 1] : '\0';
        if (c == '%' && (next == '%' || next == 's')) {
            word.Text += next == '%' ? "%" : "";
            word.HoldsValue = word.HoldsValue || next == 's';
            inWord = true;
            ++split.At;
        } else if (single) {
            single = c != '\'';
            word.Text += single ? std::string(1, c) : "";
        } else if (c == '\\' && next != '\0') {
            word.Text += next;
            inWord = true;
            ++split.At;
        } else if ((c == '\'' && !dbl) || c == '"') {
            single = c == '\'';
            dbl = c == '"' ? !dbl : dbl;
            inWord = true;
        } else if ((c == '<' || c == '>') && !dbl) {
            // A redirection: a number right before it names a descriptor,
            // and the word after it a file; neither is a word of the command.
            if (inWord && !word.HoldsValue && !word.Text.empty() &&
                word.Text.find_first_not_of("0123456789") == std::string::npos) {
                word = Word{};
                inWord = false;
            }
            endWord();
            while (split.At + 1 < text.size() &&
                   std::string_view("<>&|").find(text[split.At + 1]) != std::string_view::npos)
                ++split.At;
            target = true;
        } else if (c == '#' && !dbl && !inWord) {
            while (split.At + 1 < text.size() && text[split.At + 1] != '\n')
                ++split.At; // a comment: the line end after it ends the command
        } else if (c == '`' || (c == '$' && next == '(')) {
            word.HoldsValue = SplitSubstitution(split) || word.HoldsValue;
            inWord = true;
        } else if (c == '(' && !dbl) {
            endCommand();
            ++split.At;
            holds = SplitLevel(split, true) || holds;
        } else if (c == ')' && !dbl && closing) {
            endCommand();
            return holds;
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
    return holds;
}

std::vector<SimpleCommand> SplitCommands(const std::string& text) {
    Splitter split{text, 0, {}};
    SplitLevel(split, false);
    return std::move(split.Commands);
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
