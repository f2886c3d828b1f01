// Names in /S blocks are held exactly as on disk (#NameCase = EXACT): files
// whose names differ only in case ("head" beside Debian's "HEAD") are two
// files, recorded, checked, updated and reported apart, in every mode, while
// a design block keeps its upper-cased names and rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

class ExactNames : public testing::Test {
  protected:
    ExactNames() { MakeDirs(scratch / "t/bin"); }
    RunResult Tavlo(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }
    void Put(const std::string& relative, const std::string& bytes) {
        const std::string path = scratch / ("t/" + relative);
        WriteFile(path, bytes);
        chmod(path.c_str(), 0755);
        SetMtime(path, 2024, 3, 5, 14, 7, 4);
    }
    std::string Db() { return ReadFile(scratch / "db.crc"); }
    // Debian ships both: the stock HEAD, and head beside it.
    void PutTwins() {
        Put("bin/HEAD", "#!/usr/bin/perl\n# stock\n");
        Put("bin/head", "ELF head, stock\n");
    }
    ScratchDir scratch;
};

TEST_F(ExactNames, TwinsAreRecordedApartAndTheTrojanIsTheOneReported) {
    PutTwins();
    Put("bin/Other", "x\n");
    const RunResult created = Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "") << "no case-twin warning in an exact block";
    const std::string db = Db();
    EXPECT_NE(db.find("#NameCase        = EXACT\r\n#EntryFields     = "), std::string::npos) << db;
    EXPECT_NE(db.find("#FileSpec        = +t\\\r\n"), std::string::npos) << db;
    EXPECT_NE(db.find("\r\n@t\\bin\\\t"), std::string::npos) << "a folder line: " << db;
    for (const char* name : {"\tHEAD\t", "\thead\t", "\tOther\t"})
        EXPECT_NE(db.find(name), std::string::npos) << name << db;
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"COMPARE", "db.crc"},
          std::vector<std::string>{"COMPARE", "db.crc", "$ListedFilesOnly"}})
        EXPECT_EQ(Tavlo(mode).status, 0) << mode.size();

    // Same size, same time: only the content of the lower-case one moves.
    Put("bin/head", "ELF head, trojan\n");
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"/Jr.jsonl", "COMPARE", "db.crc"},
          std::vector<std::string>{"/Jr.jsonl", "COMPARE", "db.crc", "$ListedFilesOnly"}}) {
        const RunResult r = Tavlo(mode);
        const std::string json = ReadFile(scratch / "r.jsonl");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind("DIFFERENT   : t\\bin\\head\n", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("HEAD"), std::string::npos) << "the stock one is Same: " << r.err;
        EXPECT_NE(r.err.find("      Different: 1\n"), std::string::npos) << r.err;
        EXPECT_NE(json.find("\"name\":\"t\\\\bin\\\\head\",\"path\":\"" + (scratch / "t/bin/head") +
                            "\""),
                  std::string::npos)
            << json;
    }
}

TEST_F(ExactNames, DeletedTwinHasItsRealPathAndTheOtherStays) {
    PutTwins();
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    RemoveAll(scratch / "t/bin/head");
    const std::string hook = scratch / "hook.sh";
    WriteFile(hook, "#!/bin/sh\nprintf '%s|%s\\n' \"$TAVLO_NAME\" \"$TAVLO_PATH\" >> hook.log\n");
    const RunResult r = Tavlo({"/Q", "/Jr.jsonl", "/Csh hook.sh", "COMPARE", "db.crc"});
    const std::string json = ReadFile(scratch / "r.jsonl");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("DELETED     : t\\bin\\head\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("           Same: 1\n"), std::string::npos) << r.err;
    EXPECT_NE(json.find("\"outcome\":\"DELETED\",\"name\":\"t\\\\bin\\\\head\",\"path\":\"" +
                        (scratch / "t/bin/head") + "\""),
              std::string::npos)
        << "a deleted exact name has its path: " << json;
    // The path as the specification wrote it (relative), in the case of the disk.
    EXPECT_EQ(ReadFile(scratch / "hook.log"), "t\\bin\\head|t/bin/head\n");
}

TEST_F(ExactNames, UpdateOfOneTwinAcceptsOnlyIt) {
    PutTwins();
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "db.crc", "+t/"}).status, 0);
    Put("bin/head", "ELF head, patched\n");
    Put("bin/HEAD", "#!/usr/bin/perl\n# stock, patched too\n");
    RunResult r = Tavlo({"/Q", "UPDATE", "db.crc", "t/bin/head"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("DIFFERENT   : t\\bin\\head\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("       Accepted: 1\n"), std::string::npos) << r.out;
    r = Tavlo({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("DIFFERENT   : t\\bin\\HEAD\n", 0), 0u)
        << "HEAD kept its own old values: " << r.err;
    EXPECT_NE(r.err.find("      Different: 1\n"), std::string::npos) << r.err;
    // A name in another case than the disk's is no name of the block.
    r = Tavlo({"/Q", "UPDATE", "db.crc", "t/bin/Head"});
    EXPECT_NE(r.status, 0) << r.out;
}

TEST_F(ExactNames, MasksAndPatternsMatchCaseAndAll) {
    MakeDirs(scratch / "t/bin/Cache");
    MakeDirs(scratch / "t/bin/cache");
    Put("bin/tool.SH", "a\n");
    Put("bin/tool.sh", "b\n");
    Put("bin/Cache/x", "c\n");
    Put("bin/cache/y", "d\n");
    ASSERT_EQ(Tavlo({"/Q", "/S", "/Ebin/cache/", "CREATE", "db.crc", "+t/*.sh"}).status, 0);
    const std::string db = Db();
    EXPECT_NE(db.find("\ttool.sh\t"), std::string::npos) << db;
    EXPECT_EQ(db.find("\ttool.SH\t"), std::string::npos) << db;
    EXPECT_NE(db.find("#Exclude         = bin\\cache\\\r\n"), std::string::npos) << db;
    // A planted "Cache" folder is no "cache": the pattern does not hide it.
    Put("bin/Cache/evil.sh", "e\n");
    Put("bin/cache/ignored.sh", "f\n");
    const RunResult r = Tavlo({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NEW FILE    : t\\bin\\Cache\\evil.sh\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ignored.sh"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("            New: 1\n"), std::string::npos) << r.err;
}

TEST_F(ExactNames, ADesignDatabaseAgainstAnExactOneMatchesByTheUpperCase) {
    Put("bin/tool", "a\n");
    Put("bin/Other", "b\n");
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "old.crc", "+t/"}).status, 0);
    ASSERT_EQ(Tavlo({"/Q", "/S", "CREATE", "new.crc", "+t/"}).status, 0);
    EXPECT_NE(ReadFile(scratch / "old.crc").find("\tTOOL\t"), std::string::npos);
    for (const std::vector<std::string>& both : {std::vector<std::string>{"old.crc", "new.crc"},
                                                 std::vector<std::string>{"new.crc", "old.crc"}}) {
        const RunResult r = Tavlo({"/Q", "COMPARE", both[0], both[1]});
        EXPECT_EQ(r.status, 0) << both[0] << r.err;
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
