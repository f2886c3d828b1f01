// The difference command's template expansion and shell escaping, checked
// by running real shells.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "compare/diffcmd.h"
#include "support/test_support.h"

using testing_support::ScratchDir;

namespace {

// ---------------------------------------------------------------------------
// Template expansion.

struct ExpandCase {
    const char* what;
    const char* commandTemplate;
    const char* fileName;
    const char* reason;
    const char* expected;
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << c.what;
}

class ExpandTable : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTable, BuildsTheCommand) {
    const ExpandCase& c = GetParam();
    EXPECT_EQ(ExpandDiffCommand(c.commandTemplate, c.fileName, c.reason), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTable,
    ::testing::Values(
        ExpandCase{"file name first, reason second", "mycmd %s %s", "C:\\A.TXT", "DIFFERENT",
                   "mycmd C:\\\\A.TXT DIFFERENT"},
        ExpandCase{"one %s takes only the file name", "view %s", "X.TXT", "NEW FILE", "view X.TXT"},
        ExpandCase{"no %s: the same command every time", "echo changed", "X", "DELETED",
                   "echo changed"},
        ExpandCase{"a third %s gives nothing", "c %s|%s|%s.", "N", "R", "c N|R|."},
        ExpandCase{"%% gives a percent sign and is no conversion", "echo 100%% %%s %s", "N", "R",
                   "echo 100% %s N"},
        ExpandCase{"other conversions are copied as they stand", "x %d %n %5s %-s %", "N", "R",
                   "x %d %n %5s %-s %"},
        ExpandCase{"reasons keep their blanks, the rest is escaped", "r %s %s", "N", "DIFFERENT ?",
                   "r N DIFFERENT \\?"},
        ExpandCase{"an apostrophe in a reason", "r %s %s", "N", "CAN'T ACCESS",
                   "r N CAN\\'T ACCESS"},
        ExpandCase{"an empty template stays empty", "", "N", "R", ""},
        ExpandCase{"a value holding %s is not expanded again", "a %s b %s", "%s%%", "R",
                   "a \\%s\\%\\% b R"},
        ExpandCase{"a backslash before %% leaves the pair a percent sign", "e \\%%s %s", "N", "R",
                   "e \\%s N"},
        ExpandCase{"the same inside double quotes", "e \"\\%%s\" %s", "N", "R", "e \"\\%s\" N"}));

TEST(Expand, HasNoLengthLimit) {
    std::string longName(5000, 'n');
    EXPECT_EQ(ExpandDiffCommand("cmp %s", longName, "R"), "cmp " + longName);
}

// ---------------------------------------------------------------------------
// Escaping, run through real shells.

// Runs shell -c command in directory and returns its standard output.
std::string RunShell(const std::string& shell, const std::string& command,
                     const std::string& directory) {
    int out[2];
    if (pipe(out) != 0)
        return "<pipe failed>";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        execlp(shell.c_str(), shell.c_str(), "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return "<" + shell + " did not run>";
    return text;
}

std::vector<std::string> AvailableShells() {
    std::vector<std::string> shells = {"sh"};
    for (const char* candidate : {"bash", "dash"}) {
        ScratchDir probe;
        if (RunShell(candidate, "printf ok", probe.path()) == "ok")
            shells.push_back(candidate);
    }
    return shells;
}

struct HostileName {
    const char* what;
    std::string value;
    std::vector<std::string> words; // what the command must receive
};

std::vector<HostileName> HostileNames() {
    return {
        {"command separator", "a;touch PWNED", {"a;touch", "PWNED"}},
        {"command substitution", "$(touch PWNED)", {"$(touch", "PWNED)"}},
        {"backquotes", "`touch PWNED`", {"`touch", "PWNED`"}},
        {"both quotes", "x'y\"z", {"x'y\"z"}},
        {"newline starts no second command", "a\ntouch PWNED", {"a\ntouch", "PWNED"}},
        {"pipe, redirections, background", "a|b>PWNED<c&d&&e||f", {"a|b>PWNED<c&d&&e||f"}},
        {"backslashes in a design path", "C:\\DIR\\FILE.TXT", {"C:\\DIR\\FILE.TXT"}},
        {"wildcards are not expanded", "*?[a-z]", {"*?[a-z]"}},
        {"tilde, equals, hash, braces", "~root=#x{a,b}", {"~root=#x{a,b}"}},
        {"variables and history", "$HOME${PATH}!!%s%", {"$HOME${PATH}!!%s%"}},
        {"tab and carriage return stay in the word", "a\tb\rc", {"a\tb\rc"}},
        {"bytes above 127 (UTF-8)",
         "gr\xc3\xb6\xc3\x9f"
         "e",
         {"gr\xc3\xb6\xc3\x9f"
          "e"}},
        {"plain characters", "Az09_-.,/:@+", {"Az09_-.,/:@+"}},
    };
}

std::string PrintedWords(const std::vector<std::string>& words) {
    std::string printed;
    for (const std::string& word : words)
        printed += "[" + word + "]\n";
    return printed;
}

TEST(EscapeForShell, EveryHostileNameArrivesLiterallyInEveryShell) {
    for (const std::string& shell : AvailableShells()) {
        for (const HostileName& name : HostileNames()) {
            ScratchDir scratch;
            std::string command = "printf '[%s]\\n' " + EscapeForShell(name.value);
            EXPECT_EQ(RunShell(shell, command, scratch.path()), PrintedWords(name.words))
                << shell << ": " << name.what;
            EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED")) << shell << ": " << name.what;
        }
    }
}

TEST(ExpandDiffCommand, NameAndReasonArriveAsTheirWords) {
    for (const std::string& shell : AvailableShells()) {
        ScratchDir scratch;
        std::string command = ExpandDiffCommand("printf '[%%s]\\n' %s %s",
                                                "C:\\A B;rm -rf x\\$(id).TXT", "CAN'T ACCESS");
        EXPECT_EQ(RunShell(shell, command, scratch.path()),
                  "[C:\\A]\n[B;rm]\n[-rf]\n[x\\$(id).TXT]\n[CAN'T]\n[ACCESS]\n")
            << shell;
    }
}

// Templates that put a value inside quotes, or a backslash before it: a name
// must not be able to close the quotes (a newline in '...' once ran the rest
// of a name as a second command) or lose the escape of its first character.
TEST(ExpandDiffCommand, HostileNamesArriveLiterallyWhereverTheTemplatePutsThem) {
    struct Form {
        const char* commandTemplate;
        bool wholeWord;     // the value arrives as one word rather than split at blanks
        const char* before; // what the template puts in front of the value
    };
    const Form forms[] = {
        {"printf '[%%s]\\n' %s", false, ""},
        {"printf '[%%s]\\n' '%s'", true, ""},
        {"printf '[%%s]\\n' \"%s\"", true, ""},
        {"printf '[%%s]\\n' x'%s'y", true, "x"},
        {"printf '[%%s]\\n' \\%s", false, "\\"},
        {"printf '[%%s]\\n' \"\\%s\"", true, "\\"},
        // Command substitutions: the shell reads $(...) afresh, and what stands
        // between backquotes only after taking a level of backslashes away.
        {R"T(printf '%%s\n' "$(printf '[%%s]\n' %s)")T", false, ""},
        {R"T(printf '%%s\n' "$(printf '[%%s]\n' '%s')")T", true, ""},
        {R"T(printf '%%s\n' "$(printf '[%%s]\n' "%s")")T", true, ""},
        {R"T(printf '%%s\n' "`printf '[%%s]\n' %s`")T", false, ""},
        {R"T(printf '%%s\n' "`printf '[%%s]\n' \"%s\"`")T", true, ""},
        {R"T(x=`printf '[%%s]\n' %s`; printf '%%s\n' "$x")T", false, ""},
        {R"T(x=`printf '[%%s]\n' '%s'`; printf '%%s\n' "$x")T", true, ""},
        {R"T(x=`printf '[%%s]\n' "%s"`; printf '%%s\n' "$x")T", true, ""},
        {R"T(x=`printf '[%%s]\n' \%s`; printf '%%s\n' "$x")T", false, "\\"},
    };
    for (const std::string& shell : AvailableShells()) {
        for (const Form& form : forms) {
            for (const HostileName& name : HostileNames()) {
                ScratchDir scratch;
                std::string command = ExpandDiffCommand(form.commandTemplate, name.value, "R");
                std::vector<std::string> words = name.words;
                if (form.wholeWord)
                    words = {name.value};
                words.front() = form.before + words.front();
                if (std::string(form.commandTemplate).find("'y") != std::string::npos)
                    words.back() += "y";
                EXPECT_EQ(RunShell(shell, command, scratch.path()), PrintedWords(words))
                    << shell << ": " << form.commandTemplate << ": " << name.what;
                EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED"))
                    << shell << ": " << form.commandTemplate << ": " << name.what;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Nested quoting: every level of backquotes, $(...) inside them and the
// reverse. The inner command prints each word it gets as [word]; the outer
// one adds the newline.

struct NestedForm {
    const char* commandTemplate;
    bool wholeWord; // the value arrives as one word rather than split at blanks
};

std::vector<HostileName> NamesForNesting() {
    std::vector<HostileName> names = HostileNames();
    // A backquote inside backquotes once opened a level the quoting did not follow.
    names.push_back({"backquotes with the shell's name", "a`$0 P`", {"a`$0", "P`"}});
    names.push_back({"escaped backquotes", "a\\`touch PWNED\\`b", {"a\\`touch", "PWNED\\`b"}});
    names.push_back({"quoted substitution",
                     "\"`touch PWNED`\"'$(touch PWNED)'",
                     {"\"`touch", "PWNED`\"'$(touch", "PWNED)'"}});
    names.push_back({"backslash before newline", "a\\\ntouch PWNED", {"a\\\ntouch", "PWNED"}});
    return names;
}

std::string Bracketed(const std::vector<std::string>& words) {
    std::string printed;
    for (const std::string& word : words)
        printed += "[" + word + "]";
    return printed + "\n";
}

class NestedQuoting : public ::testing::TestWithParam<NestedForm> {};

// A name reaches the innermost command as the report shows it, and nothing in
// it runs, at every nesting the template builds.
TEST_P(NestedQuoting, NameArrivesLiterallyAndNothingRuns) {
    const NestedForm& form = GetParam();
    ASSERT_EQ(DiffTemplateRefusal(form.commandTemplate), "") << form.commandTemplate;
    for (const std::string& shell : AvailableShells()) {
        for (const HostileName& name : NamesForNesting()) {
            ScratchDir scratch;
            std::string command = ExpandDiffCommand(form.commandTemplate, name.value, "R");
            std::vector<std::string> words = name.words;
            if (form.wholeWord)
                words = {name.value};
            EXPECT_EQ(RunShell(shell, command, scratch.path()), Bracketed(words))
                << shell << ": " << form.commandTemplate << ": " << name.what << ": " << command;
            EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED"))
                << shell << ": " << form.commandTemplate << ": " << name.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Templates, NestedQuoting,
    ::testing::Values(
        NestedForm{R"T(x=`printf %%s "\`printf '[%%s]' %s\`"`; printf '%%s\n' "$x")T", false},
        NestedForm{R"T(x=`printf %%s "\`printf '[%%s]' '%s'\`"`; printf '%%s\n' "$x")T", true},
        NestedForm{
            R"T(x=`printf %%s "\`printf %%s \\"\\\`printf '[%%s]' %s\\\`\\"\`"`; printf '%%s\n' "$x")T",
            false},
        NestedForm{R"T(x=`printf %%s "$(printf '[%%s]' "%s")"`; printf '%%s\n' "$x")T", true},
        NestedForm{R"T(printf '%%s\n' "$(printf %%s "`printf '[%%s]' %s`")")T", false},
        NestedForm{R"T(printf '%%s\n' "$(printf %%s "`printf '[%%s]' \"%s\"`")")T", true},
        NestedForm{
            R"T(x=`printf %%s "$(printf %%s "\`printf '[%%s]' '%s'\`")"`; printf '%%s\n' "$x")T",
            true},
        NestedForm{R"T(printf '%%s\n' "$( (printf '[%%s]' %s) )")T", false},
        NestedForm{"# it's a comment, not a quote\nprintf '[%%s]' %s; echo", false},
        NestedForm{R"T(printf '[%%s]' ${NOT_SET_HERE+}%s; echo)T", false},
        NestedForm{R"T(: $((1+(2))); printf '[%%s]' "%s"; echo)T", true}));

struct RefusedTemplate {
    const char* commandTemplate;
    const char* context; // what the refusal names
};

class RefusedTemplates : public ::testing::TestWithParam<RefusedTemplate> {};

// Where the quoting a shell gives %s is not certain, the template is refused
// rather than guessed at (and expands to no command at all).
TEST_P(RefusedTemplates, NameTheContext) {
    const RefusedTemplate& c = GetParam();
    EXPECT_EQ(DiffTemplateRefusal(c.commandTemplate), c.context) << c.commandTemplate;
    EXPECT_EQ(ExpandDiffCommand(c.commandTemplate, "N", "R"), "") << c.commandTemplate;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTemplates,
    ::testing::Values(
        RefusedTemplate{"echo ${x:-%s}", "%s inside ${...}"},
        RefusedTemplate{"echo \"${x:-%s}\"", "%s inside ${...}"},
        RefusedTemplate{"echo ${x:-'}'} %s", "quotes or expansions inside ${...}"},
        RefusedTemplate{"echo $((%s))", "%s inside $((...))"},
        RefusedTemplate{"echo $(($(echo 1))) %s", "quotes or expansions inside $((...))"},
        RefusedTemplate{"echo $'%s'", "$'...'"}, RefusedTemplate{"echo $'\\'' %s", "$'...'"},
        RefusedTemplate{"cat <<END\n%s\nEND", "a here-document (<<)"},
        RefusedTemplate{"echo %s # %s", "%s in a comment"},
        RefusedTemplate{"echo \"$(case %s in x) echo;; esac)\"", "case inside $(...)"},
        RefusedTemplate{"echo \"`echo \"%s\"`\"", "an unescaped \" inside \"`...`\""},
        RefusedTemplate{"echo $%s", "a backslash, '$' or '<' right before %s"},
        RefusedTemplate{"echo `echo \\\\%s`", "a backslash, '$' or '<' right before %s"},
        RefusedTemplate{"echo '%s", "quotes, $(...) or backquotes that do not close"},
        RefusedTemplate{"echo `echo %s", "quotes, $(...) or backquotes that do not close"},
        RefusedTemplate{"echo \"$(echo %s\"", "quotes, $(...) or backquotes that do not close"},
        RefusedTemplate{"x=`echo \\`echo %s`", "quotes or a backslash left open inside `...`"}));

TEST(DiffTemplateRefusal, AcceptsTheUsualForms) {
    for (const char* accepted : {"diff /old/%s %s", "cmp \"${HOME}/%s\"", "echo '%s' \"%s\"",
                                 "f=%s; echo $((1+2)) \"$f\"", "x <%s", "echo \\%s", ""})
        EXPECT_EQ(DiffTemplateRefusal(accepted), "") << accepted;
}

} // namespace
