// Templates whose %s a second parser would read again as a command: found
// wherever a simple command starts, and the safe forms let through.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "compare/reparse.h"

namespace {

struct ReparseCase {
    const char* commandTemplate;
    const char* reader; // empty: accepted
};

void PrintTo(const ReparseCase& c, std::ostream* os) {
    *os << c.commandTemplate;
}

class ReparseTable : public ::testing::TestWithParam<ReparseCase> {};

TEST_P(ReparseTable, NamesTheSecondParser) {
    EXPECT_EQ(ReparsingReader(GetParam().commandTemplate), GetParam().reader);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ReparseTable,
    ::testing::Values(
        ReparseCase{"sh -c 'cat %s'", "sh -c"},
        ReparseCase{"bash -c \"diff %s old/%s\"", "bash -c"},
        ReparseCase{"dash -ec 'x %s'", "dash -c"}, ReparseCase{"zsh -c x%s", "zsh -c"},
        ReparseCase{"/bin/ksh -c '%s'", "ksh -c"},
        ReparseCase{"bash -o pipefail -c 'x %s | y'", "bash -c"},
        ReparseCase{"sh -c -- 'x %s'", "sh -c"}, ReparseCase{"eval echo %s", "eval"},
        ReparseCase{"true; eval \"x '%s'\"", "eval"}, ReparseCase{"su root -c 'cp %s /q'", "su -c"},
        ReparseCase{"su --command='cp %s /q'", "su -c"}, ReparseCase{"ssh backup cat %s", "ssh"},
        ReparseCase{"xargs -I{} cp %s {}", "xargs"},
        ReparseCase{"env -i PATH=/bin sh -c 'x %s'", "sh -c"},
        ReparseCase{"env -S 'x %s'", "env -S"},
        ReparseCase{"sudo -u backup bash -c \"x %s\"", "bash -c"},
        ReparseCase{"nice -n 5 sh -c 'x %s'", "sh -c"}, ReparseCase{"LANG=C sh -c 'x %s'", "sh -c"},
        ReparseCase{"echo $(sh -c 'x %s')", "sh -c"}, ReparseCase{"echo \"`eval x %s`\"", "eval"},
        ReparseCase{"echo \"$(date; sh -c \"x %s\")\"", "sh -c"},
        ReparseCase{"a && s\"h\" -c 'x %s'", "sh -c"},
        // What a substitution prints stands in its word: here the script.
        ReparseCase{"sh -c \"$(echo %s)\"", "sh -c"}, ReparseCase{"sh -c \"`echo %s`\"", "sh -c"},
        // A backquoted command inside backquotes, one level of '\' taken away.
        ReparseCase{"echo `echo \\`sh -c %s\\``", "sh -c"},
        // A quote in a comment, or a '(' inside backquotes, opens nothing after it.
        ReparseCase{"echo hi # don't\nsh -c %s", "sh -c"},
        ReparseCase{"echo \"`(`\"\nsh -c %s", "sh -c"},
        // Redirections are no words of the command: the program follows them.
        ReparseCase{">/dev/null sh -c 'x %s'", "sh -c"}, ReparseCase{"2>&1 eval x %s", "eval"},
        ReparseCase{"x >>#q\"\nsh -c %s", "sh -c"}));

INSTANTIATE_TEST_SUITE_P(
    Accepted, ReparseTable,
    ::testing::Values(
        ReparseCase{"cat %s", ""}, ReparseCase{"cp -- \"%s\" /q/", ""},
        ReparseCase{"sh -c 'cp -- \"$TAVLO_PATH\" /q/'", ""},
        ReparseCase{"sh -c 'cp -- \"$1\" /q/' sh %s", ""}, ReparseCase{"bash -c 'x \"$0\"' %s", ""},
        ReparseCase{"sh %s", ""}, ReparseCase{"echo sh -c %s", ""}, ReparseCase{"echo eval %s", ""},
        ReparseCase{"sh -c 'x %%s'", ""}, ReparseCase{"eval true; cat %s", ""},
        ReparseCase{"ssh-keygen -l -f %s", ""}, ReparseCase{"su root -s /bin/true %s", ""},
        ReparseCase{"env -i cat %s", ""}, ReparseCase{"bash --norc %s", ""},
        ReparseCase{"echo \"sh -c %s\"", ""}, ReparseCase{"echo \"$(cat %s)\" | sh -c 'wc -l'", ""},
        ReparseCase{"cp -- %s \"/q/$(date +%%F)\"", ""},
        ReparseCase{"cat -- %s 2>/dev/null >>/q/log", ""}, ReparseCase{"cat %s # sh -c x", ""}));

} // namespace
