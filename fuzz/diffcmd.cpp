// The difference-command expander with the real shell as its oracle: a
// template from the table, expanded with the input as the file name, is run
// by /bin/sh in an empty folder. The command must print exactly the name
// (split at blanks where the template leaves it unquoted: only a blank
// separates words there, every other byte is escaped) and leave the
// folder empty: nothing else may run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compare/diffcmd.h"
#include "fuzz_support.h"

extern char** environ;

namespace {

struct Form {
    const char* commandTemplate;
    bool wholeWord;
};

// The inner command prints each word as [word]; the outer one adds a newline.
const Form FORMS[] = {
    {"printf '[%%s]' %s; echo", false},
    {"printf '[%%s]' '%s'; echo", true},
    {"printf '[%%s]' \"%s\"; echo", true},
    {"printf '[%%s]' x'%s'y; echo", true},
    {R"T(x=`printf %%s "\`printf '[%%s]' %s\`"`; printf '%%s\n' "$x")T", false},
    {R"T(x=`printf %%s "\`printf '[%%s]' '%s'\`"`; printf '%%s\n' "$x")T", true},
    {R"T(x=`printf %%s "\`printf %%s \\"\\\`printf '[%%s]' %s\\\`\\"\`"`; printf '%%s\n' "$x")T",
     false},
    {R"T(printf '%%s\n' "$(printf %%s "`printf '[%%s]' \"%s\"`")")T", true},
    {R"T(x=`printf %%s "$(printf %%s "\`printf '[%%s]' '%s'\`")"`; printf '%%s\n' "$x")T", true},
    {R"T(printf '%%s\n' "$( (printf '[%%s]' %s) )")T", false},
};

std::string Expected(const Form& form, const std::string& name) {
    std::vector<std::string> words;
    if (form.wholeWord) {
        words.push_back(form.commandTemplate[15] == 'x' ? "x" + name + "y" : name);
    } else {
        std::string word;
        bool inWord = false;
        for (char c : name) {
            if (c == ' ') { // blanks alone separate words: a tab or newline is escaped
                if (inWord)
                    words.push_back(word);
                word.clear();
                inWord = false;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (inWord)
            words.push_back(word);
        if (words.empty())
            words.push_back(""); // printf with no argument prints its format once
    }
    std::string printed;
    for (const std::string& w : words)
        printed += "[" + w + "]";
    return printed + "\n";
}

// The folder the commands run in, removed when the process ends.
const std::string& EmptyFolder() {
    static const std::string* const folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavlo-fuzz-diffcmd-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        const auto* made = new std::string(pattern);
        std::atexit([] { std::filesystem::remove_all(EmptyFolder()); });
        return made;
    }();
    return *folder;
}

// What the command printed on its standard output. A signal to this process
// (libFuzzer's timer) interrupts the read or the wait, which are then
// resumed; a command that does not end with status 0 is a fault.
std::string RunShell(const std::string& command) {
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addchdir_np(&actions, EmptyFolder().c_str());
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            fuzz_support::Fault("the command's output could not be read: " + command);
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fuzz_support::Fault("the command could not be waited for: " + command);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fuzz_support::Fault("the command did not end with status 0: " + command +
                            "\nprinted: " + text);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 200)
        return 0;
    const Form& form = FORMS[data[0] % (sizeof FORMS / sizeof FORMS[0])];
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    // A file name holds no NUL byte.
    if (name.find('\0') != std::string::npos)
        return 0;
    const std::string command = ExpandDiffCommand(form.commandTemplate, name, "R");
    if (command.empty())
        fuzz_support::Fault(std::string("a table form was refused: ") + form.commandTemplate);
    const std::string printed = RunShell(command);
    if (printed != Expected(form, name))
        fuzz_support::Fault("the command got another name: " + command + "\nprinted: " + printed);
    if (!std::filesystem::is_empty(EmptyFolder())) {
        std::filesystem::remove_all(EmptyFolder());
        fuzz_support::Fault("something ran: " + command);
    }
    return 0;
}
