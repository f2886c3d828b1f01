// What a walk leaves out: /E patterns (names, paths below the folder,
// folders at any depth, case) recorded as #Exclude and applied again by the
// re-scan; folders on pseudo file systems never entered; /M staying on the
// file system of each specification's folder.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

class ExcludeTest : public ::testing::Test {
  protected:
    ScratchDir scratch;

    RunResult Run(const std::vector<std::string>& args, bool asNobody = false) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.asNobody = asNobody;
        return RunTavlo(args, options);
    }

    // Every recorded name of a database, its directory line in front.
    std::set<std::string> Recorded(const std::string& database) {
        std::set<std::string> names;
        std::string directory;
        for (const std::string& line : SplitLines(ReadFile(scratch / database), "\r\n")) {
            if (!line.empty() && line[0] == '@')
                directory = line.substr(1);
            const size_t tab = line.find('\t');
            if (tab != std::string::npos)
                names.insert(directory + line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
        }
        return names;
    }

    void Write(const std::string& file, const std::string& bytes) {
        MakeDirs((scratch / file).substr(0, (scratch / file).rfind('/')));
        WriteFile(scratch / file, bytes);
    }

    // A tree with files and folders at several depths.
    void MakeTree() {
        for (const char* file :
             {"t/a.txt", "t/app.log", "t/Cache/c.bin", "t/src/m.c", "t/src/m.o",
              "t/src/cache/deep.bin", "t/logs/x.txt", "t/logs/old/y.gz", "t/var/logs/z.txt"})
            Write(file, file);
    }
};

struct PatternCase {
    const char* what;
    std::vector<std::string> patterns;
    std::set<std::string> recorded;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.what;
}

class Patterns : public ExcludeTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(Patterns, LeaveOutWhatTheyMatchAndTheRescanKeepsLeavingItOut) {
    const PatternCase& c = GetParam();
    MakeTree();
    std::vector<std::string> args = {"/Q"};
    for (const std::string& pattern : c.patterns)
        args.push_back("/E" + pattern);
    args.insert(args.end(), {"CREATE", "db.crc", "+t\\*"});
    const RunResult created = Run(args);
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(Recorded("db.crc"), c.recorded);
    // Each pattern is in the block, after the FileSpec line, upper-cased.
    const std::string db = ReadFile(scratch / "db.crc");
    std::string expected = "#FileSpec        = +T\\*\r\n";
    for (const std::string& pattern : c.patterns) {
        std::string recorded = pattern;
        std::replace(recorded.begin(), recorded.end(), '/', '\\');
        std::transform(recorded.begin(), recorded.end(), recorded.begin(), ::toupper);
        expected += "#Exclude         = " + recorded + "\r\n";
    }
    EXPECT_NE(db.find(expected + "\r\n;*** PROCESSING"), std::string::npos) << db;
    // New files where the patterns point, at every depth: nothing NEW.
    for (const char* file : {"t/new.log", "t/Cache/new.bin", "t/src/cache/sub/new.bin",
                             "t/logs/old/new.gz", "t/src/n.o", "t/var/logs/new.txt"})
        Write(file, file);
    // The re-scan finds what CREATE with the same patterns finds now.
    std::vector<std::string> again(args.begin(), args.end() - 3);
    again.insert(again.end(), {"CREATE", "now.crc", "+t\\*"});
    ASSERT_EQ(Run(again).status, 0);
    std::set<std::string> expectedNew;
    for (const std::string& name : Recorded("now.crc"))
        if (c.recorded.count(name) == 0)
            expectedNew.insert(name);
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    std::set<std::string> shownNew;
    for (const std::string& line : SplitLines(compared.err, "\n"))
        if (line.rfind("NEW FILE    : ", 0) == 0)
            shownNew.insert(line.substr(14));
    EXPECT_EQ(shownNew, expectedNew);
    EXPECT_EQ(expectedNew.size() == 6, c.patterns.empty()) << "every pattern leaves a new file out";
    EXPECT_EQ(compared.err.find("DELETED"), std::string::npos) << compared.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Patterns,
    ::testing::Values(
        PatternCase{"NoPattern",
                    {},
                    {"T\\A.TXT", "T\\APP.LOG", "T\\CACHE\\C.BIN", "T\\SRC\\M.C", "T\\SRC\\M.O",
                     "T\\SRC\\CACHE\\DEEP.BIN", "T\\LOGS\\X.TXT", "T\\LOGS\\OLD\\Y.GZ",
                     "T\\VAR\\LOGS\\Z.TXT"}},
        // A name: files and folders of that name at any depth, any case.
        PatternCase{"NameOfFilesAndFolders",
                    {"*.log", "cache"},
                    {"T\\A.TXT", "T\\SRC\\M.C", "T\\SRC\\M.O", "T\\LOGS\\X.TXT",
                     "T\\LOGS\\OLD\\Y.GZ", "T\\VAR\\LOGS\\Z.TXT"}},
        PatternCase{"CaseIsIgnored",
                    {"CACHE", "*.O"},
                    {"T\\A.TXT", "T\\APP.LOG", "T\\SRC\\M.C", "T\\LOGS\\X.TXT",
                     "T\\LOGS\\OLD\\Y.GZ", "T\\VAR\\LOGS\\Z.TXT"}},
        // A path: below the specification's folder only, name by name.
        PatternCase{"PathBelowTheFolder",
                    {"logs/old", "src\\*.o"},
                    {"T\\A.TXT", "T\\APP.LOG", "T\\CACHE\\C.BIN", "T\\SRC\\M.C",
                     "T\\SRC\\CACHE\\DEEP.BIN", "T\\LOGS\\X.TXT", "T\\VAR\\LOGS\\Z.TXT"}},
        PatternCase{"PathOfAFolderOneLevelDown",
                    {"*/logs/"},
                    {"T\\A.TXT", "T\\APP.LOG", "T\\CACHE\\C.BIN", "T\\SRC\\M.C", "T\\SRC\\M.O",
                     "T\\SRC\\CACHE\\DEEP.BIN", "T\\LOGS\\X.TXT", "T\\LOGS\\OLD\\Y.GZ"}}));

// An excluded folder is never opened: one the user may not read is no error.
TEST_F(ExcludeTest, AnUnreadableExcludedFolderIsNoError) {
    MakeTree();
    chmod(scratch.path().c_str(), 0777);
    for (const char* folder : {"t", "t/src", "t/logs", "t/logs/old", "t/var", "t/var/logs"})
        chmod((scratch / folder).c_str(), 0755);
    chmod((scratch / "t/Cache").c_str(), 0);
    chmod((scratch / "t/src/cache").c_str(), 0);
    const RunResult without = Run({"/Q", "CREATE", "without.crc", "+t\\*"}, true);
    ASSERT_NE(without.status, 0) << "the unreadable folders are an error without /E";
    const RunResult with = Run({"/Q", "/Ecache", "CREATE", "db.crc", "+t\\*"}, true);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.err, "");
    EXPECT_EQ(ReadFile(scratch / "db.crc").find("ERROR"), std::string::npos);
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"}, true);
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.out, "All 7 file(s) match those listed in \"DB.CRC\".\n");
    chmod((scratch / "t/Cache").c_str(), 0755);
    chmod((scratch / "t/src/cache").c_str(), 0755);
}

// Each block keeps its own patterns: an appended block without /E is whole.
TEST_F(ExcludeTest, EachBlockIsWalkedWithItsOwnPatterns) {
    MakeTree();
    ASSERT_EQ(Run({"/Q", "/E*.log", "CREATE", "db.crc", "t\\*"}).status, 0);
    ASSERT_EQ(Run({"/Q", "CREATE", "+db.crc", "t\\logs\\*"}).status, 0);
    WriteFile(scratch / "t/logs/new.log", "n");
    WriteFile(scratch / "t/other.log", "o");
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(compared.err.find("T\\OTHER.LOG"), std::string::npos) << compared.err;
    EXPECT_NE(compared.err.find("NEW FILE    : T\\LOGS\\NEW.LOG\n"), std::string::npos)
        << compared.err;
}

struct RefusedCase {
    std::vector<std::string> args;
    int status;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    for (const std::string& arg : c.args)
        *os << arg << ' ';
}

class Refused : public ExcludeTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, EndsOnTheSyntaxScreenWithItsCode) {
    const RunResult r = Run(GetParam().args);
    EXPECT_EQ(r.status, ShellStatusOf(GetParam().status));
    EXPECT_NE(r.out.find(GetParam().message), std::string::npos) << r.out;
    EXPECT_FALSE(std::ifstream(scratch / "db.crc").good());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(RefusedCase{{"/E", "CREATE", "db.crc", "x"},
                                  207,
                                  "The pattern \"\" of /E cannot be used (it is empty)."},
                      RefusedCase{{"/E\\", "CREATE", "db.crc", "x"},
                                  207,
                                  "The pattern \"\\\" of /E cannot be used (it is empty)."},
                      RefusedCase{{"/Ea\tb", "CREATE", "db.crc", "x"},
                                  207,
                                  "cannot be used (it holds the delimiter)."},
                      RefusedCase{{"/D,", "/Ea,b", "CREATE", "db.crc", "x"},
                                  207,
                                  "cannot be used (it holds the delimiter)."},
                      RefusedCase{{"/E*.log", "COMPARE", "db.crc"},
                                  296,
                                  "Flag \"/E\" is invalid during compare operations."},
                      RefusedCase{{"/m", "COMPARE", "db.crc"},
                                  296,
                                  "Flag \"/m\" is invalid during compare operations."}));

// ---------------------------------------------------------------------------
// File systems: a proc and a tmpfs mounted inside the tree, in a mount
// namespace of this test's own.

TEST_F(ExcludeTest, PseudoFileSystemsAreNeverEnteredAndOneFileSystemStaysOnItsOwn) {
    MakeDirs(scratch / "t/proc");
    MakeDirs(scratch / "t/mnt");
    WriteFile(scratch / "t/a.txt", "a");
    if (std::string why = MountPrivateTmpfs(scratch / "t/mnt", 1 << 20); !why.empty())
        GTEST_SKIP() << "no private file system: " << why;
    if (mount("proc", (scratch / "t/proc").c_str(), "proc", 0, nullptr) != 0)
        GTEST_SKIP() << "no proc could be mounted";
    WriteFile(scratch / "t/mnt/m.txt", "m");

    const RunResult all = Run({"/Q", "CREATE", "all.crc", "+t\\*"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(Recorded("all.crc"), (std::set<std::string>{"T\\A.TXT", "T\\MNT\\M.TXT"}));
    const std::string allDb = ReadFile(scratch / "all.crc");
    EXPECT_NE(allDb.find(";*** NOT ENTERED: \"T\\proc\" is a pseudo file system (proc)\r\n"),
              std::string::npos)
        << allDb;
    EXPECT_EQ(allDb.find("OneFileSystem"), std::string::npos);

    const RunResult one = Run({"/Q", "/M", "CREATE", "one.crc", "+t\\*"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(Recorded("one.crc"), std::set<std::string>{"T\\A.TXT"});
    const std::string oneDb = ReadFile(scratch / "one.crc");
    EXPECT_NE(oneDb.find("#FileSpec        = +T\\*\r\n#OneFileSystem   = YES\r\n"),
              std::string::npos)
        << oneDb;
    EXPECT_NE(oneDb.find(";*** NOT ENTERED: \"T\\mnt\" is on another file system (/M)\r\n"),
              std::string::npos)
        << oneDb;
    // Said once each.
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(allDb, "NOT ENTERED"), 1u);
    EXPECT_EQ(count(oneDb, "NOT ENTERED"), 2u);

    // The re-scan walks as the block was made: nothing NEW on the other
    // file system, nothing from proc.
    WriteFile(scratch / "t/mnt/new.txt", "n");
    const RunResult rescanOne = Run({"/Q", "COMPARE", "one.crc"});
    EXPECT_EQ(rescanOne.status, 0) << rescanOne.err;
    EXPECT_EQ(rescanOne.out, "All 1 file(s) match those listed in \"ONE.CRC\".\n");
    const RunResult rescanAll = Run({"/Q", "COMPARE", "all.crc"});
    EXPECT_EQ(rescanAll.status, 1);
    EXPECT_NE(rescanAll.err.find("NEW FILE    : T\\MNT\\NEW.TXT\n"), std::string::npos);
    EXPECT_EQ(rescanAll.err.find("PROC"), std::string::npos) << rescanAll.err;
    umount((scratch / "t/proc").c_str());
    umount((scratch / "t/mnt").c_str());
}

// A file system mounted over a recorded folder after CREATE. Where the
// re-scan does not enter it (a pseudo one; another one under the block's
// /M) the files recorded there are not known to be gone: CAN'T ACCESS with
// why, never DELETED, with the code of a folder that cannot be read. A
// tmpfs without /M is entered and holds none of them: DELETED.
struct CoverCase {
    const char* what;
    const char* kind; // "tmpfs" or "proc"
    bool oneFileSystem;
    const char* word; // each report line under the folder: word, name, why
    const char* why;
    int status;
};

void PrintTo(const CoverCase& c, std::ostream* os) {
    *os << c.what;
}

class Covered : public ExcludeTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(Covered, RecordedFilesUnderAFolderNotEnteredAreNotDeleted) {
    const CoverCase& c = GetParam();
    for (const char* file : {"t/a.txt", "t/sub/b.txt", "t/sub/deep/c.txt"})
        Write(file, file);
    std::vector<std::string> create = {"/Q", "CREATE", "db.crc", "+t\\*"};
    if (c.oneFileSystem)
        create.insert(create.begin(), "/M");
    ASSERT_EQ(Run(create).status, 0);
    if (std::string why = MountPrivateTmpfs(scratch / "t/sub", 1 << 20); !why.empty())
        GTEST_SKIP() << "no private file system: " << why;
    if (std::string(c.kind) == "proc") {
        umount((scratch / "t/sub").c_str());
        if (mount("proc", (scratch / "t/sub").c_str(), "proc", 0, nullptr) != 0)
            GTEST_SKIP() << "no proc could be mounted";
    }

    RunOptions options;
    options.stdinFromDevNull = true;
    options.workingDirectory = scratch.path();
    RunResult first;
    for (const char* threads : {"1", "8"}) {
        options.env["TAVLO_THREADS"] = threads;
        const RunResult r = RunTavlo({"/Q", "COMPARE", "db.crc"}, options);
        EXPECT_EQ(r.status, ShellStatusOf(c.status)) << threads << r.err;
        for (const char* name : {"T\\SUB\\B.TXT", "T\\SUB\\DEEP\\C.TXT"})
            EXPECT_NE(r.err.find(std::string(c.word) + name + c.why + "\n"), std::string::npos)
                << threads << " " << name << "\n"
                << r.err;
        EXPECT_EQ(r.err.find("T\\A.TXT"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("NEW FILE"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        if (first.err.empty())
            first = r;
        EXPECT_EQ(r.err, first.err) << "the same report with " << threads << " workers";
    }

    umount((scratch / "t/sub").c_str());
    const RunResult uncovered = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(uncovered.status, 0) << uncovered.err;
    EXPECT_EQ(uncovered.out, "All 3 file(s) match those listed in \"DB.CRC\".\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Covered,
    ::testing::Values(CoverCase{"another file system under /M", "tmpfs", true,
                                "CAN'T ACCESS: ", " (not entered: another file system (/M))", -2},
                      CoverCase{"a pseudo file system", "proc", false,
                                "CAN'T ACCESS: ", " (not entered: a proc file system)", -2},
                      CoverCase{"another file system without /M is entered", "tmpfs", false,
                                "DELETED     : ", "", 1}));

// A specification whose own folder is on a pseudo file system is not walked.
TEST_F(ExcludeTest, ASpecificationOnAPseudoFileSystemIsNotWalked) {
    const RunResult r = Run({"/Q", "CREATE", "db.crc", "+/proc/self/*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Recorded("db.crc").empty());
    EXPECT_NE(ReadFile(scratch / "db.crc")
                  .find(";*** NOT ENTERED: \"\\PROC\\SELF\" is a pseudo file system (proc)"),
              std::string::npos);
}

} // namespace
