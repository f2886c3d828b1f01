// UPDATE: the whole rewrite gives a database that COMPAREs all-match, each
// block walked with its recorded settings; single names are accepted with
// every other byte kept; a name that is neither recorded nor on disk, or
// that two files or entries answer to (case twins), writes nothing; an
// interrupt leaves the old database.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

class UpdateTest : public ::testing::Test {
  protected:
    ScratchDir scratch;

    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        return RunTavlo(args, options);
    }

    void Write(const std::string& file, const std::string& bytes) {
        MakeDirs((scratch / file).substr(0, (scratch / file).rfind('/')));
        WriteFile(scratch / file, bytes);
    }

    // Two blocks: t\* with /E*.log, and +t\sub\* appended.
    void MakeDatabase() {
        for (const char* file : {"t/a.txt", "t/b.txt", "t/c.txt", "t/d.txt", "t/x.log",
                                 "t/sub/s.txt", "t/sub/deep/e.txt"})
            Write(file, file);
        ASSERT_EQ(Run({"/Q", "/E*.log", "CREATE", "db.crc", "t\\*"}).status, 0);
        ASSERT_EQ(Run({"/Q", "CREATE", "+db.crc", "+t\\sub\\*"}).status, 0);
    }

    // The database's lines without those naming any of names (and the
    // update comments): what must stay byte for byte.
    std::vector<std::string> LinesWithout(const std::string& text,
                                          const std::vector<std::string>& names) {
        std::vector<std::string> kept;
        for (const std::string& line : SplitLines(text, "\r\n")) {
            bool drop = line.rfind(";*** UPDATED ", 0) == 0;
            for (const std::string& name : names)
                drop = drop || line.find("\t" + name + "\t") != std::string::npos;
            if (!drop)
                kept.push_back(line);
        }
        return kept;
    }

    // UPDATE of word is refused with 447 and message, and the database keeps
    // every byte.
    void ExpectRefused(const std::string& word, const std::string& message) {
        SCOPED_TRACE(word);
        const std::string before = ReadFile(scratch / "db.crc");
        const RunResult r = Run({"/Q", "UPDATE", "db.crc", word});
        EXPECT_EQ(r.status, ShellStatusOf(447)) << r.err;
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
    }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(UpdateTest, TheWholeRewriteGivesADatabaseThatMatchesAndKeepsEachBlocksSettings) {
    MakeDatabase();
    Write("t/a.txt", "changed");
    RemoveAll(scratch / "t/b.txt");
    Write("t/new.txt", "new");
    Write("t/new.log", "excluded");
    Write("t/sub/deep/f.txt", "f");
    const RunResult r = Run({"/Q", "UPDATE", "db.crc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "DIFFERENT   : T\\A.TXT\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "NEW FILE    : T\\NEW.TXT\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "NEW FILE    : T\\SUB\\DEEP\\F.TXT\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "DELETED     : T\\B.TXT\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "NEW.LOG")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\n       Accepted: 4\n            New: 2\n      Different: 1\n"))
        << r.out;
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.out, "All 7 file(s) match those listed in \"DB.CRC\".\n");
    // One block per old block, in the same order, with its settings.
    const std::string db = ReadFile(scratch / "db.crc");
    const size_t first = db.find("#FileSpec        = T\\*\r\n#Exclude         = *.LOG\r\n");
    const size_t second = db.find("#FileSpec        = +T\\SUB\\*\r\n\r\n");
    EXPECT_NE(first, std::string::npos) << db;
    EXPECT_NE(second, std::string::npos) << db;
    EXPECT_LT(first, second);
    EXPECT_EQ(db.find("#CreationDate", db.find("#CreationDate", 1) + 1), std::string::npos);
}

TEST_F(UpdateTest, AcceptingOneOfThreeChangedFilesLeavesTheOtherTwoReported) {
    MakeDatabase();
    for (const char* file : {"t/a.txt", "t/b.txt", "t/c.txt"})
        Write(file, std::string(file) + " changed");
    const RunResult r = Run({"/Q", "UPDATE", "db.crc", "T\\B.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "DIFFERENT   : T\\B.TXT\n\n       Accepted: 1\n            New: 0\n"
                     "      Different: 1\nMaybe Different: 0\n        Deleted: 0\n");
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(compared.status, 1);
    EXPECT_TRUE(Contains(compared.err, "DIFFERENT   : T\\A.TXT\n"));
    EXPECT_TRUE(Contains(compared.err, "DIFFERENT   : T\\C.TXT\n"));
    EXPECT_FALSE(Contains(compared.err, "T\\B.TXT")) << compared.err;
}

TEST_F(UpdateTest, ADeletedAndANewNameAreAcceptedAndEveryOtherByteStays) {
    MakeDatabase();
    const std::string before = ReadFile(scratch / "db.crc");
    Write("t/a.txt", "changed, not accepted");
    RemoveAll(scratch / "t/d.txt");
    Write("t/sub/deep/new.txt", "new");
    Write("t/sub/fresh/n.txt", "in a folder the database has no group for");
    // Names as the report shows them and as paths on disk, relative or absolute.
    const RunResult r = Run({"/Q", "UPDATE", "db.crc", "T\\D.TXT", "t/sub/deep/new.txt",
                             scratch / "t/sub/fresh/n.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "DELETED     : T\\D.TXT\n"));
    EXPECT_TRUE(Contains(r.out, "NEW FILE    : T\\SUB\\DEEP\\NEW.TXT\n"));
    EXPECT_TRUE(Contains(r.out, "NEW FILE    : T\\SUB\\FRESH\\N.TXT\n"));
    const std::string after = ReadFile(scratch / "db.crc");
    // Only the accepted names' lines and the new folder's line differ.
    std::vector<std::string> kept = LinesWithout(after, {"NEW.TXT", "N.TXT"});
    kept.erase(std::find(kept.begin(), kept.end(), "@T\\SUB\\FRESH\\"));
    EXPECT_EQ(LinesWithout(before, {"D.TXT"}), kept) << after;
    // The new name joined its folder's group in the block that reaches it,
    // a new folder got a group of its own, and each changed block says so.
    const size_t deep = after.find("@T\\SUB\\DEEP\\\r\n");
    EXPECT_LT(deep, after.find("\tNEW.TXT\t"));
    EXPECT_LT(after.find("\tNEW.TXT\t"), after.find("@T\\SUB\\FRESH\\\r\n"));
    EXPECT_LT(after.find("@T\\SUB\\FRESH\\\r\n"), after.find("\tN.TXT\t"));
    EXPECT_TRUE(Contains(after, ": 1 name(s) accepted ***\r\n\r\n;*** 4 CRCs calculated")) << after;
    EXPECT_TRUE(Contains(after, ": 2 name(s) accepted ***\r\n\r\n;*** 2 CRCs calculated")) << after;
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(compared.status, 1);
    EXPECT_TRUE(Contains(compared.err, "DIFFERENT   : T\\A.TXT\n")) << compared.err;
    EXPECT_TRUE(Contains(compared.err, "            New: 0\n        Deleted: 0\n")) << compared.err;
}

TEST_F(UpdateTest, ANameNeitherRecordedNorOnDiskWritesNothing) {
    MakeDatabase();
    Write("t/a.txt", "changed");
    Write("elsewhere/o.txt", "not below any specification");
    const std::string before = ReadFile(scratch / "db.crc");
    const RunResult unknown = Run({"/Q", "UPDATE", "db.crc", "T\\A.TXT", "T\\NOSUCH.TXT"});
    EXPECT_EQ(unknown.status, ShellStatusOf(447));
    EXPECT_EQ(unknown.err, "\"T\\NOSUCH.TXT\" is neither recorded in \"db.crc\" nor on disk.\n");
    EXPECT_EQ(unknown.out, "");
    const RunResult outside = Run({"/Q", "UPDATE", "db.crc", "elsewhere/o.txt"});
    EXPECT_EQ(outside.status, ShellStatusOf(447));
    EXPECT_EQ(outside.err,
              "\"elsewhere/o.txt\" is not reached by any file specification of \"db.crc\".\n");
    // An excluded file is not reached either: COMPARE would never look at it.
    Write("t/y.log", "excluded");
    EXPECT_EQ(Run({"/Q", "UPDATE", "db.crc", "t/y.log"}).status, ShellStatusOf(447));
    // A name its line could not hold is refused, as CREATE refuses it.
    Write("t/line\nbreak.txt", "x");
    const RunResult breaker = Run({"/Q", "UPDATE", "db.crc", "t/line\nbreak.txt"});
    EXPECT_EQ(breaker.status, ShellStatusOf(447));
    EXPECT_EQ(breaker.err,
              "\"t/line?break.txt\" cannot be recorded: it holds the delimiter or a line end.\n");
    EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
}

// The text of the refusal of a name two files on disk answer to.
std::string OnDisk(const std::string& word, const std::string& key, const std::string& twins) {
    return "\"" + word + "\" is not one file: \"" + key + "\" answers to " + twins +
           " on disk; nothing was written.\n";
}

// Twin files in the folder of a block (CREATE recorded both under one
// name), a twin folder planted after CREATE, and twins neither of which is
// recorded: every form of the name is refused, naming the files.
TEST_F(UpdateTest, ANameThatTwoFilesOnDiskAnswerToWritesNothing) {
    Write("t/Conf", "Conf");
    Write("t/conf", "conf");
    Write("t/other", "other");
    Write("x/bin/tool", "the real tool");
    const RunResult created = Run({"/Q", "CREATE", "db.crc", "t\\*", "x\\bin\\*"});
    ASSERT_EQ(created.status, 0) << created.err;
    Write("t/conf", "conf, changed");
    Write("x/BIN/tool", "the real tool");
    Write("x/bin/tool", "a changed tool");
    Write("t/New", "new");
    Write("t/NEW", "new too");
    const std::string conf = "\"t/Conf\" and \"t/conf\"";
    struct Case {
        std::string word, key, twins;
    };
    for (const Case& c : std::vector<Case>{
             {"t/conf", "T\\CONF", conf},
             {"t/Conf", "T\\CONF", conf},
             {"T\\CONF", "T\\CONF", conf},
             {scratch / "t/conf", "T\\CONF", conf},
             {"X\\BIN\\TOOL", "X\\BIN\\TOOL", "\"x/BIN/tool\" and \"x/bin/tool\""},
             {"t/new", "T\\NEW", "\"t/NEW\" and \"t/New\""},
         })
        ExpectRefused(c.word, OnDisk(c.word, c.key, c.twins));
    // Nor is a name that is one file, given in the same run.
    Write("t/other", "other, changed");
    const std::string before = ReadFile(scratch / "db.crc");
    const RunResult both = Run({"/Q", "UPDATE", "db.crc", "t/other", "t/conf"});
    EXPECT_EQ(both.status, ShellStatusOf(447));
    EXPECT_EQ(both.err, OnDisk("t/conf", "T\\CONF", conf));
    EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
}

// Two entries of one folder, of twins of which one has gone since: which of
// them is the file left is not known. The whole rewrite makes the database
// one that a name can be accepted into again.
TEST_F(UpdateTest, ANameRecordedTwiceInOneFolderWritesNothing) {
    Write("t/Conf", "Conf");
    Write("t/conf", "conf");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "t\\*"}).status, 0);
    RemoveAll(scratch / "t/Conf");
    Write("t/conf", "conf, changed");
    const std::vector<std::string> lines = SplitLines(ReadFile(scratch / "db.crc"), "\r\n");
    std::vector<std::string> numbers;
    for (size_t i = 0; i < lines.size(); ++i)
        if (Contains(lines[i], "\tCONF\t"))
            numbers.push_back(std::to_string(i + 1));
    ASSERT_EQ(numbers.size(), 2u);
    for (const std::string word : {"t/conf", "T\\CONF"})
        ExpectRefused(word, "\"" + word +
                                "\" is not one file: \"T\\CONF\" has 2 entries in one folder of "
                                "\"db.crc\" (lines " +
                                numbers[0] + " and " + numbers[1] + "); nothing was written.\n");
    ASSERT_EQ(Run({"/Q", "UPDATE", "db.crc"}).status, 0);
    Write("t/conf", "conf, changed again");
    const RunResult accepted = Run({"/Q", "UPDATE", "db.crc", "t/conf"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(Run({"/Q", "COMPARE", "db.crc"}).status, 0);
}

// One file recorded twice, by two specifications of one block (two folder
// groups) or by two blocks: both entries are the same file, and both take
// its values.
TEST_F(UpdateTest, OneFileRecordedInTwoGroupsIsAcceptedIntoBoth) {
    Write("t/conf", "conf");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "t\\*", "t\\c*"}).status, 0);
    ASSERT_EQ(Run({"/Q", "CREATE", "+db.crc", "t\\conf"}).status, 0);
    Write("t/conf", "conf, changed");
    const RunResult r = Run({"/Q", "UPDATE", "db.crc", "t/conf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "DIFFERENT   : T\\CONF\n")) << r.out;
    const RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(compared.status, 0) << compared.err;
}

// A block whose specification's folder got a twin since: walked anew,
// neither folder is taken, and the rewrite ends with 346 as CREATE does.
TEST_F(UpdateTest, TheRewriteRecordsNothingForAFolderThatGotATwin) {
    Write("dup/a", "a");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "dup\\*.*"}).status, 0);
    Write("DUP/b", "b");
    const RunResult r = Run({"/Q", "UPDATE", "db.crc"});
    EXPECT_EQ(r.status, ShellStatusOf(346)) << r.err;
    EXPECT_EQ(r.err, "ERROR: \"DUP\" is not one folder: \"DUP\" and \"dup\" on disk answer to it; "
                     "nothing under it was recorded\n");
    EXPECT_TRUE(Contains(r.out, "DELETED     : DUP\\A\n")) << r.out;
    EXPECT_FALSE(Contains(ReadFile(scratch / "db.crc"), "@DUP\\"));
}

TEST_F(UpdateTest, FlagsThatChangeTheRecordedSettingsAreRefused) {
    MakeDatabase();
    for (const char* flag : {"/E*.txt", "/M", "/O", "/T", "/1", "/Cx"}) {
        const RunResult r = Run({flag, "UPDATE", "db.crc"});
        EXPECT_EQ(r.status, ShellStatusOf(297)) << flag;
        EXPECT_TRUE(Contains(r.out, "is invalid during database updates.")) << flag;
    }
}

TEST_F(UpdateTest, TheJsonReportHasOneRecordPerAcceptedName) {
    MakeDatabase();
    Write("t/a.txt", "changed");
    Write("t/new.txt", "new");
    const RunResult r = Run({"/Q", "/J-", "UPDATE", "db.crc", "t/a.txt", "t/new.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> records;
    for (const std::string& line : SplitLines(r.out, "\n"))
        if (!line.empty())
            records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 4u) << r.out;
    EXPECT_EQ(records[0]["mode"], "update");
    EXPECT_EQ(records[1]["outcome"], "DIFFERENT");
    EXPECT_EQ(records[2]["outcome"], "NEW FILE");
    EXPECT_EQ(records[3]["accepted"], 2);
    EXPECT_TRUE(Contains(r.err, "NEW FILE    : T\\NEW.TXT\n")) << r.err;
}

// An /S block's accepted names carry their digest, mode and owner.
TEST_F(UpdateTest, TheJsonRecordsOfAnSBlockCarryItsFields) {
    Write("t/a.txt", "a");
    ASSERT_EQ(Run({"/Q", "/S", "CREATE", "db.crc", "t\\*"}).status, 0);
    chmod((scratch / "t/a.txt").c_str(), 0600);
    Write("t/new.txt", "new");
    const RunResult r = Run({"/Q", "/J-", "UPDATE", "db.crc", "t/a.txt", "t/new.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> records;
    for (const std::string& line : SplitLines(r.out, "\n"))
        if (!line.empty())
            records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 4u) << r.out;
    EXPECT_EQ(records[1]["outcome"], "MODE DIFFERS");
    EXPECT_EQ(records[1]["current"]["mode"], "0600");
    EXPECT_EQ(records[1]["recorded"]["sha256"], records[1]["current"]["sha256"]);
    EXPECT_EQ(records[2]["outcome"], "NEW FILE");
    EXPECT_EQ(records[2]["current"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(records[3]["mode_differs"], 1);
    EXPECT_EQ(records[3]["new"], 1);
}

// Guards against an interrupt leaving a cut or missing database.
TEST_F(UpdateTest, AnInterruptDuringTheRewriteLeavesTheOldDatabase) {
    Write("t/a.txt", "a");
    ASSERT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
    // A list the CREATE reads whole (a regular file), then a FIFO in its place.
    WriteFile(scratch / "list2", "t\\*\n");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "@list2"}).status, 0);
    RemoveAll(scratch / "list2");
    ASSERT_EQ(mkfifo((scratch / "list2").c_str(), 0600), 0);
    const std::string before = ReadFile(scratch / "db.crc");
    StartedRun run = StartTavlo({"/Q", "UPDATE", "db.crc"}, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list2");
    ASSERT_GE(writer, 0) << "the update never opened its list";
    kill(run.pid, SIGINT);
    RunResult r = FinishTavlo(run);
    close(writer);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
    const RunResult listing = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(listing.status, 0) << listing.err;
}

// Guards against an UPDATE that read the database while another run wrote it.
TEST_F(UpdateTest, ADatabaseAnotherRunWritesIsLeftAlone) {
    Write("t/a.txt", "a");
    WriteFile(scratch / "list2", "t\\*\n");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "@list2"}).status, 0);
    RemoveAll(scratch / "list2");
    ASSERT_EQ(mkfifo((scratch / "list2").c_str(), 0600), 0);
    const std::string before = ReadFile(scratch / "db.crc");
    // A whole rewrite holds the writers' lock while it waits for its list.
    StartedRun first = StartTavlo({"/Q", "UPDATE", "db.crc"}, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list2");
    ASSERT_GE(writer, 0) << "the update never opened its list";
    Write("t/a.txt", "changed");
    const RunResult second = Run({"/Q", "UPDATE", "db.crc", "t/a.txt"});
    EXPECT_EQ(second.status, ShellStatusOf(338)) << second.err;
    EXPECT_EQ(second.err, "The database \"db.crc\" is being written by another run.\a\n");
    EXPECT_EQ(ReadFile(scratch / "db.crc"), before);
    kill(first.pid, SIGTERM);
    FinishTavlo(first);
    close(writer);
}

// Every form of specification CREATE takes reaches its files in UPDATE, for
// a name given as the report prints it, as a path relative to the working
// folder (with and without "./") or as an absolute path: a changed file is
// accepted, then a new one, and COMPARE matches after each.
struct SpecForm {
    const char* spec; // "{abs}" stands for the working folder's absolute path
    const char* file; // the file it records, below the working folder
};

void PrintTo(const SpecForm& form, std::ostream* os) {
    *os << form.spec;
}

class UpdateSpecForms : public UpdateTest, public ::testing::WithParamInterface<SpecForm> {
  protected:
    // "{abs}" replaced by the working folder (scratch/t5).
    std::string Filled(std::string text) {
        const size_t at = text.find("{abs}");
        if (at != std::string::npos)
            text.replace(at, 5, scratch / "t5");
        return text;
    }

    RunResult RunIn(const std::vector<std::string>& args) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch / "t5";
        return RunTavlo(args, options);
    }

    // The name the report gives the first DIFFERENT or NEW FILE line.
    static std::string ReportedName(const std::string& err) {
        for (const std::string& line : SplitLines(err, "\n"))
            for (const char* word : {"DIFFERENT   : ", "NEW FILE    : "})
                if (line.rfind(word, 0) == 0)
                    return line.substr(std::string(word).size());
        return "";
    }
};

TEST_P(UpdateSpecForms, ChangedAndNewFilesAreAcceptedByEveryFormOfName) {
    const std::string spec = Filled(GetParam().spec);
    const std::string file = GetParam().file;
    const std::string folder = file.find('/') == std::string::npos ? "" : "a/";
    const std::string fresh = folder + "new";
    const std::vector<std::function<std::string(const std::string&, const std::string&)>> forms = {
        [](const std::string& path, const std::string&) { return path; },
        [](const std::string& path, const std::string&) { return "./" + path; },
        [this](const std::string& path, const std::string&) { return scratch / ("t5/" + path); },
        [](const std::string&, const std::string& reported) { return reported; },
    };
    for (size_t f = 0; f < forms.size(); ++f) {
        SCOPED_TRACE("name form " + std::to_string(f));
        RemoveAll(scratch / "t5");
        Write("t5/" + file, "before");
        ASSERT_EQ(RunIn({"/Q", "/O", "CREATE", "../ub.crc", spec}).status, 0);
        // The file written as bytes is reported, then accepted as outcome by
        // the name form; COMPARE matches after.
        const auto accept = [&](const std::string& path, const char* bytes, const char* outcome) {
            Write("t5/" + path, bytes);
            const RunResult reported = RunIn({"/Q", "COMPARE", "../ub.crc"});
            ASSERT_EQ(reported.status, 1) << reported.err;
            const RunResult accepted =
                RunIn({"/Q", "UPDATE", "../ub.crc", forms[f](path, ReportedName(reported.err))});
            ASSERT_EQ(accepted.status, 0) << accepted.err;
            EXPECT_TRUE(Contains(accepted.out, outcome)) << accepted.out;
            EXPECT_EQ(RunIn({"/Q", "COMPARE", "../ub.crc"}).status, 0);
        };
        accept(file, "after!", "DIFFERENT   : ");
        accept(fresh, "new", "NEW FILE    : ");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateSpecForms,
                         ::testing::Values(SpecForm{"+*", "a/f2"}, SpecForm{"*", "f1"},
                                           SpecForm{"+a/*", "a/f2"}, SpecForm{"a/*", "a/f2"},
                                           SpecForm{"+a\\*", "a/f2"}, SpecForm{"+./*", "a/f2"},
                                           SpecForm{"./a/*", "a/f2"}, SpecForm{"+../t5/*", "a/f2"},
                                           SpecForm{"+{abs}/*", "a/f2"},
                                           SpecForm{"{abs}/a/*", "a/f2"}));

} // namespace
