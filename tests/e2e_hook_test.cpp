// The difference command as a hook a script can use: besides the template's
// values, its process gets TAVLO_PATH (the real path on disk), TAVLO_NAME,
// TAVLO_REASON and, where known, the old and new CRC and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// One call of the hook: its variables, "-" for one that was not set.
using HookCall = std::map<std::string, std::string>;

const char* const HOOK_VARIABLES[] = {"TAVLO_PATH",    "TAVLO_NAME",    "TAVLO_REASON",
                                      "TAVLO_OLD_CRC", "TAVLO_NEW_CRC", "TAVLO_OLD_SIZE",
                                      "TAVLO_NEW_SIZE"};

// A hook script that appends every variable, NUL-terminated, to log.
std::string WriteHook(const ScratchDir& scratch, const std::string& log) {
    std::string script = "#!/bin/sh\n";
    for (const char* name : HOOK_VARIABLES)
        script += std::string("printf '%s\\0' \"${") + name + "--}\" >> '" + log + "'\n";
    const std::string path = scratch / "hook.sh";
    WriteFile(path, script);
    return path;
}

std::vector<HookCall> ReadCalls(const std::string& log) {
    std::vector<std::string> fields;
    const std::string text = ReadFile(log);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\0', at);
        fields.push_back(text.substr(at, end - at));
    }
    std::vector<HookCall> calls;
    const size_t count = std::size(HOOK_VARIABLES);
    for (size_t i = 0; i + count <= fields.size(); i += count) {
        HookCall call;
        for (size_t v = 0; v < count; ++v)
            call[HOOK_VARIABLES[v]] = fields[i + v];
        calls.push_back(call);
    }
    return calls;
}

HookCall CallFor(const std::vector<HookCall>& calls, const std::string& reason,
                 const std::string& path) {
    for (const HookCall& call : calls)
        if (call.at("TAVLO_REASON") == reason && call.at("TAVLO_PATH") == path)
            return call;
    ADD_FAILURE() << "no call for " << reason << " " << path;
    return {};
}

class HookTest : public testing::Test {
  protected:
    HookTest() { MakeDirs(tree); }
    RunResult Tavlo(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }
    ScratchDir scratch;
    std::string tree = scratch / "tree";
};

TEST_F(HookTest, EveryOutcomeOfTheReScanGivesTheRealPathAndWhatIsKnown) {
    // Names with blanks, quotes, a newline and shell syntax stay one value
    // (a name with a newline cannot be recorded, so it can only be new).
    const std::string changed = "Changed it's \"x\".txt";
    const std::string gone = "gone $(touch PWNED).txt";
    const std::string added = "New `x`\nline.txt";
    WriteFile(tree + "/" + changed, "before");
    WriteFile(tree + "/" + gone, "gone!");
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "db.crc", "+" + tree + "/*.*"}).status, 0);
    WriteFile(tree + "/" + changed, "after, longer");
    std::filesystem::remove(tree + "/" + gone);
    WriteFile(tree + "/" + added, "new");

    const std::string log = scratch / "log";
    RunResult r = Tavlo({"/Q", "/Csh " + WriteHook(scratch, log), "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<HookCall> calls = ReadCalls(log);
    ASSERT_EQ(calls.size(), 3u) << r.err;

    const HookCall different = CallFor(calls, "DIFFERENT", tree + "/" + changed);
    EXPECT_EQ(different.at("TAVLO_NAME"), RecordedName(tree + "/" + changed));
    EXPECT_EQ(different.at("TAVLO_OLD_CRC"), Hex8(Crc32("before")));
    EXPECT_EQ(different.at("TAVLO_NEW_CRC"), Hex8(Crc32("after, longer")));
    EXPECT_EQ(different.at("TAVLO_OLD_SIZE"), "6");
    EXPECT_EQ(different.at("TAVLO_NEW_SIZE"), "13");

    // A deleted file's path is its recorded name resolved as far as the
    // directories still exist: the folder in its real case, the name as recorded.
    const HookCall deleted = CallFor(calls, "DELETED", tree + "/" + RecordedName(gone));
    EXPECT_EQ(deleted.at("TAVLO_OLD_CRC"), Hex8(Crc32("gone!")));
    EXPECT_EQ(deleted.at("TAVLO_NEW_CRC"), "-");
    EXPECT_EQ(deleted.at("TAVLO_NEW_SIZE"), "-");

    const HookCall fresh = CallFor(calls, "NEW FILE", tree + "/" + added);
    EXPECT_EQ(fresh.at("TAVLO_OLD_CRC"), "-");
    EXPECT_EQ(fresh.at("TAVLO_OLD_SIZE"), "-");
    EXPECT_EQ(fresh.at("TAVLO_NEW_CRC"), Hex8(Crc32("new")));
    EXPECT_EQ(fresh.at("TAVLO_NEW_SIZE"), "3");
    EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED"));
}

TEST_F(HookTest, ACommandCanCopyTheRealFileWhateverItsName) {
    const std::string name = "odd 'name' \"with\"\nnewline.txt";
    WriteFile(tree + "/" + name, "one");
    // A name with a line feed cannot be recorded: the file comes back as new.
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "db.crc", tree + "/*.*"}).status, 346 & 255);
    WriteFile(tree + "/" + name, "two");
    MakeDirs(scratch / "quarantine");
    RunResult r = Tavlo({"/Q", "/Ccp -- \"$TAVLO_PATH\" quarantine/", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFile(scratch / ("quarantine/" + name)), "two");
}

// Guards against a template that hands the escaped name to a second parser
// (sh -c, eval, ...), which runs code from a name such as "x;touch PWNED".
TEST_F(HookTest, TemplatesThatReadTheNameAgainAreRefusedAndTheSafeFormsWork) {
    const std::string name = "x;touch PWNED;$0<$TAVLO_PATH";
    WriteFile(tree + "/" + name, "one");
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "db.crc", tree + "/*.*"}).status, 0);
    WriteFile(tree + "/" + name, "two");
    const std::string refusedAt = "The /C command is refused: %s stands where ";
    const std::string advice = " reads it again as a command, so a name could run as code; use "
                               "\"$TAVLO_PATH\" there instead of %s.\n";
    for (const auto& [commandTemplate, reader] :
         std::vector<std::pair<std::string, std::string>>{{"/Csh -c 'cat %s'", "sh -c"},
                                                          {"/Cbash -c \"cat %s\"", "bash -c"},
                                                          {"/Ceval cat %s", "eval"},
                                                          {"/Cenv -i sh -c 'cat %s'", "sh -c"}}) {
        RunResult r = Tavlo({"/Q", commandTemplate, "COMPARE", "db.crc"});
        EXPECT_EQ(r.status, 540 & 255) << commandTemplate;
        EXPECT_EQ(r.err, refusedAt + reader + advice) << commandTemplate;
        EXPECT_EQ(r.out, "") << commandTemplate;
    }
    MakeDirs(scratch / "q1");
    MakeDirs(scratch / "q2");
    for (const std::string& commandTemplate :
         {std::string("/Csh -c 'cp -- \"$TAVLO_PATH\" q1/'"),
          std::string("/Csh -c 'printf %%s \"$1\" > q2/name' sh \"%s\"")}) {
        RunResult r = Tavlo({"/Q", commandTemplate, "COMPARE", "db.crc"});
        EXPECT_EQ(r.status, 1) << commandTemplate << r.err;
    }
    EXPECT_EQ(ReadFile(scratch / ("q1/" + name)), "two");
    EXPECT_EQ(ReadFile(scratch / "q2/name"), RecordedName(tree + "/" + name));
    EXPECT_FALSE(std::filesystem::exists(scratch / "PWNED"));
}

TEST_F(HookTest, ListedFilesAndTwoDatabasesGiveTheirPathsToo) {
    WriteFile(tree + "/Kept.txt", "same");
    WriteFile(tree + "/Lost.txt", "lost");
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "old.crc", tree + "/*.*"}).status, 0);
    std::filesystem::remove(tree + "/Lost.txt");
    WriteFile(tree + "/Kept.txt", "changed");
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "new.crc", tree + "/*.*"}).status, 0);

    const std::string log = scratch / "log";
    const std::string hook = "/Csh " + WriteHook(scratch, log);
    EXPECT_EQ(Tavlo({"/Q", hook, "COMPARE", "old.crc", "$ListedFilesOnly"}).status, 1);
    std::vector<HookCall> calls = ReadCalls(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(CallFor(calls, "DIFFERENT", tree + "/Kept.txt").at("TAVLO_NEW_SIZE"), "7");
    EXPECT_EQ(CallFor(calls, "DELETED", tree + "/LOST.TXT").at("TAVLO_NEW_SIZE"), "-");

    std::filesystem::remove(log);
    EXPECT_EQ(Tavlo({"/Q", hook, "COMPARE", "old.crc", "new.crc"}).status, 1);
    calls = ReadCalls(log);
    ASSERT_EQ(calls.size(), 2u);
    const HookCall different = CallFor(calls, "DIFFERENT", tree + "/Kept.txt");
    EXPECT_EQ(different.at("TAVLO_OLD_CRC"), Hex8(Crc32("same")));
    EXPECT_EQ(different.at("TAVLO_NEW_CRC"), Hex8(Crc32("changed")));
    CallFor(calls, "DELETED", tree + "/LOST.TXT");
}

} // namespace
