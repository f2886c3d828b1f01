#include "compare/diffcmd.h"

#include <cstdio>

#include "compare/reparse.h"
#include "compare/shell_quoting.h"
#include "console/console.h"
#include "platform/process.h"

using shell_quoting::AfterValue;
using shell_quoting::EscapeHere;
using shell_quoting::EscapeUnquoted;
using shell_quoting::Feed;
using shell_quoting::FeedText;
using shell_quoting::ForOuterReadings;
using shell_quoting::Frame;
using shell_quoting::IsClosed;
using shell_quoting::QuotingFollower;
using shell_quoting::Refuse;
using shell_quoting::ValueFits;

std::string EscapeForShell(const std::string& value) {
    return EscapeUnquoted(value);
}

namespace {

struct Expansion {
    std::string Command;
    std::string Refusal;
};

Expansion Expand(const std::string& commandTemplate, const std::string& fileName,
                 const std::string& reason) {
    Expansion result;
    std::string& command = result.Command;
    command.reserve(commandTemplate.size() + fileName.size() * 2 + reason.size() * 2);
    int conversions = 0;
    QuotingFollower follower;
    for (size_t i = 0; i < commandTemplate.size() && follower.Refusal.empty();) {
        const char c = commandTemplate[i];
        const char next = i + 1 < commandTemplate.size() ? commandTemplate[i + 1] : '\0';
        if (c == '%' && next == '%') {
            command += '%';
            Feed(follower, 0, '%');
            i += 2;
        } else if (c == '%' && next == 's') {
            ++conversions;
            if (ValueFits(follower)) {
                if (conversions == 1)
                    command += EscapeHere(fileName, follower);
                else if (conversions == 2)
                    command += EscapeHere(reason, follower);
            }
            AfterValue(follower);
            i += 2;
        } else if (c == '\\' && next == '%' && i + 2 < commandTemplate.size() &&
                   commandTemplate[i + 2] == 's') {
            // A backslash before a value would take away the escape of its
            // first character; it stays a backslash of its own instead.
            if (ValueFits(follower)) {
                const bool single = follower.Readings.back().Frames.back().Kind == Frame::Single;
                const std::string backslash = ForOuterReadings(single ? "\\" : "\\\\", follower);
                command += backslash;
                FeedText(follower, backslash);
            }
            ++i;
        } else {
            command += c;
            Feed(follower, 0, c);
            ++i;
        }
    }
    if (follower.Refusal.empty() &&
        (follower.Readings.size() > 1 || !IsClosed(follower.Readings[0])))
        Refuse(follower, "quotes, $(...) or backquotes that do not close");
    result.Refusal = std::move(follower.Refusal);
    if (!result.Refusal.empty())
        result.Command.clear();
    return result;
}

} // namespace

std::string DiffTemplateRefusal(const std::string& commandTemplate) {
    return Expand(commandTemplate, "", "").Refusal;
}

std::string ExpandDiffCommand(const std::string& commandTemplate, const std::string& fileName,
                              const std::string& reason) {
    return Expand(commandTemplate, fileName, reason).Command;
}

int RunDiffCommand(const std::string& commandTemplate, const char* reason,
                   const std::string& fileName, const std::vector<std::string>& environment,
                   int* processResult) {
    // COMPARE refuses such a template before it starts; nothing runs here either.
    if (!DiffTemplateRefusal(commandTemplate).empty() || !ReparsingReader(commandTemplate).empty())
        return 1;
    std::string command = ExpandDiffCommand(commandTemplate, fileName, reason);
    // The command writes to the same standard streams; what is ours goes first.
    std::fflush(stdout);
    std::fflush(stderr);
    int rc = RunCommandProcessor(command, environment);
    if (processResult)
        *processResult = rc;
    if (rc == 0)
        return 0;
    std::fprintf(stderr, "Rc=%d from '%s'\n", rc, NameForConsole(command).c_str());
    return 1;
}
