// COMPARE end to end: the re-scan of recorded file specifications, the
// listed-files-only mode, the two-database mode and the difference command,
// on real trees in a scratch folder with hand-written databases (CR LF, tab).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// ---------------------------------------------------------------------------
// Values as the database and the detail lines hold them.

// A path as the shell escaping of a difference command writes it.
std::string ShellEscapedPath(const std::string& design) {
    std::string escaped;
    for (char c : design) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A last-write time (UTC; the binary runs with TZ=UTC) and how a detail line
// shows it.
struct Stamp {
    int year, month, day, hour, minute, second;
    const char* shown;
};
const Stamp T1999{1999, 3, 5, 14, 7, 4, " 5/03/99  2:07:04p"};
const Stamp T2001{2001, 1, 1, 0, 0, 0, " 1/01/01  0:00:00a"};
const Stamp T2002{2002, 2, 2, 12, 30, 0, " 2/02/02 12:30:00p"};
const Stamp T2003{2003, 3, 3, 3, 3, 2, " 3/03/03  3:03:02a"};
const Stamp T2004{2004, 4, 4, 16, 0, 0, " 4/04/04  4:00:00p"};
const Stamp T2010{2010, 10, 20, 23, 59, 58, "20/10/10 11:59:58p"};

uint32_t DateWord(const Stamp& t) {
    return static_cast<uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
}
uint32_t TimeWord(const Stamp& t) {
    return static_cast<uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// One entry line of a database.
struct Recorded {
    std::string crcField; // eight hex digits, or "?Open Error!"
    std::string name;     // the name field, without the directory
    uint32_t date = 0, time = 0, attributes = 0x20;
    uint64_t size = 0;
};

Recorded Rec(const std::string& name, const std::string& content, const Stamp& t) {
    return {Hex8(Crc32(content)), name, DateWord(t), TimeWord(t), 0x20, content.size()};
}

Recorded Unknown(Recorded r) {
    r.crcField = "?Open Error!";
    return r;
}

class Db {
  public:
    Db& Spec(const std::string& spec) {
        text_ += "#FileSpec        = " + spec + "\r\n";
        return *this;
    }
    Db& Dir(const std::string& designDirectory) {
        text_ += "\r\n;*** PROCESSING: \"x\" ***\r\n@" + designDirectory + "\\\r\n";
        return *this;
    }
    Db& Entry(const Recorded& r) {
        text_ += r.crcField + "\t" + r.name + "\t" + Base36(r.date) + "\t" + Base36(r.time) + "\t" +
                 Base36(r.attributes) + "\t" + Base36(r.size) + "\r\n";
        return *this;
    }
    std::string Text() const { return text_ + "\r\n#CreateRc = 0\r\n\r\n"; }

  private:
    std::string text_ = "#CreationDate    = Mon Jan  1 00:00:00 2024\r\n"
                        "#TavloPgmVersion = 99.028\r\n#CurrentDir      = C:\\\r\n";
};

// A detail line as the report shows it.
std::string Detail(const char* label, const std::string& crcText, const Stamp& t,
                   const char* attributes, const std::string& sizeText) {
    std::string line = "              * " + std::string(label) + ": " + crcText;
    line += std::string(crcText.size() < 11 ? 11 - crcText.size() : 0, ' ');
    line += "  " + std::string(t.shown) + "  " + attributes + "  ";
    line += std::string(sizeText.size() < 11 ? 11 - sizeText.size() : 0, ' ');
    return line + sizeText + "\n";
}
std::string CrcText(const std::string& content) {
    return "0x" + Hex8(Crc32(content));
}
std::string Previous(const std::string& content, const Stamp& t, const char* attributes = "phsA") {
    return Detail("PREVIOUS", CrcText(content), t, attributes, std::to_string(content.size()));
}
std::string Current(const std::string& content, const Stamp& t, const char* attributes = "phsA") {
    return Detail("CURRENT ", CrcText(content), t, attributes, std::to_string(content.size()));
}

std::string Totals(int files, int same, int different, int maybe, int added, int deleted) {
    std::string text = "\n  Files on Disk: " + std::to_string(files) +
                       "\n           Same: " + std::to_string(same) +
                       "\n      Different: " + std::to_string(different) +
                       "\nMaybe Different: " + std::to_string(maybe) +
                       "\n            New: " + std::to_string(added) + "\n";
    if (deleted >= 0)
        text += "        Deleted: " + std::to_string(deleted) + "\n";
    return text;
}

std::string ListedTotals(int total, int same, int different, int maybe, int deleted) {
    return "\n    TOTAL FILES: " + std::to_string(total) +
           "\n           Same: " + std::to_string(same) +
           "\n      Different: " + std::to_string(different) +
           "\nMaybe Different: " + std::to_string(maybe) +
           "\n        Deleted: " + std::to_string(deleted) + "\n";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The report on standard error cut into blocks (a report line with its
// detail and Rc lines) and what follows them (the totals).
struct Report {
    std::vector<std::string> blocks;
    std::string rest;
};

Report SplitReport(const std::string& err) {
    Report report;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (line == "\n") {
            report.rest = err.substr(at);
            break;
        }
        bool continues = line.rfind("              * ", 0) == 0 || line.rfind("Rc=", 0) == 0;
        if (continues && !report.blocks.empty())
            report.blocks.back() += line;
        else
            report.blocks.push_back(line);
        at = end;
    }
    return report;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// ---------------------------------------------------------------------------
// A scratch folder with a tree of files, a database and runs of tavlo in it.

class CompareTest : public ::testing::Test {
  protected:
    CompareTest() { MakeDirs(Tree()); }

    std::string Tree(const std::string& relative = "") const {
        return relative.empty() ? scratch / "tree" : scratch / ("tree/" + relative);
    }
    std::string DesignTree(const std::string& relative = "") const {
        return RecordedName(Tree(relative));
    }

    void Put(const std::string& relative, const std::string& content, const Stamp& t) {
        std::string path = Tree(relative);
        MakeDirs(std::filesystem::path(path).parent_path());
        WriteFile(path, content);
        SetMtime(path, t.year, t.month, t.day, t.hour, t.minute, t.second);
    }

    void Save(const Db& db, const std::string& name = "db.crc") {
        WriteFile(scratch / name, db.Text());
    }

    RunResult Compare(const std::vector<std::string>& flags,
                      const std::vector<std::string>& params = {},
                      const std::string& database = "db.crc") {
        std::vector<std::string> args = flags;
        args.push_back("COMPARE");
        args.push_back(database);
        args.insert(args.end(), params.begin(), params.end());
        RunOptions options;
        options.workingDirectory = scratch.path();
        options.stdinFromDevNull = true;
        return RunTavlo(args, options);
    }

    // The same run as the unprivileged user 65534, for files that user cannot
    // read (root reads everything). The scratch folder is opened up for it.
    RunResult CompareAsNobody(const std::vector<std::string>& flags,
                              const std::vector<std::string>& params = {}) {
        chmod(scratch.path().c_str(), 0755);
        std::vector<std::string> args = flags;
        args.push_back("COMPARE");
        args.push_back("db.crc");
        args.insert(args.end(), params.begin(), params.end());
        RunOptions options;
        options.workingDirectory = scratch.path();
        options.stdinFromDevNull = true;
        options.asNobody = true;
        return RunTavlo(args, options);
    }

    ScratchDir scratch;
};

// ---------------------------------------------------------------------------
// The re-scan, one file at a time: every outcome with its exact report.

struct OneFileCase {
    const char* what;
    std::optional<Recorded> recorded;  // the entry of F.TXT, if any
    std::optional<std::string> onDisk; // F.TXT's content now, if it exists
    Stamp diskTime;
    std::vector<std::string> flags;
    std::string err; // "<P>" stands for F.TXT's design path
    std::string out; // "" or the all-match line
    int status;
};

void PrintTo(const OneFileCase& c, std::ostream* os) {
    *os << c.what;
}

std::vector<OneFileCase> OneFileCases() {
    const std::string same = "123456789";
    return {
        {"unchanged",
         Rec("F.TXT", same, T1999),
         same,
         T1999,
         {"/Q"},
         "",
         "All 1 file(s) match those listed in \"DB.CRC\".\n",
         0},
        {"same size, other contents",
         Rec("F.TXT", "abc", T2001),
         std::string("abd"),
         T2001,
         {"/Q"},
         "DIFFERENT   : <P>\n" + Previous("abc", T2001) + Current("abd", T2001) +
             Totals(1, 0, 1, 0, 0, 0),
         "",
         1},
        {"same CRC, other recorded size",
         Recorded{Hex8(Crc32("abc")), "F.TXT", DateWord(T2001), TimeWord(T2001), 0x20, 4},
         std::string("abc"),
         T2001,
         {"/Q"},
         "DIFFERENT   : <P>\n" + Detail("PREVIOUS", CrcText("abc"), T2001, "phsA", "4") +
             Current("abc", T2001) + Totals(1, 0, 1, 0, 0, 0),
         "",
         1},
        {"touched, without /T",
         Rec("F.TXT", same, T1999),
         same,
         T2010,
         {"/Q"},
         "",
         "All 1 file(s) match those listed in \"DB.CRC\".\n",
         0},
        {"touched, with /T",
         Rec("F.TXT", same, T1999),
         same,
         T2010,
         {"/Q", "/T"},
         "TIME DIFFERS: <P>\n" + Previous(same, T1999) + Current(same, T2010) +
             Totals(1, 0, 1, 0, 0, 0),
         "",
         1},
        {"touched and changed, with /T",
         Rec("F.TXT", same, T1999),
         std::string("12345678X"),
         T2010,
         {"/Q", "/T"},
         "DIFFERENT   : <P>\n" + Previous(same, T1999) + Current("12345678X", T2010) +
             Totals(1, 0, 1, 0, 0, 0),
         "",
         1},
        {"an entry whose CRC is unknown, file readable",
         Unknown(Rec("F.TXT", same, T1999)),
         same,
         T1999,
         {"/Q"},
         "DIFFERENT ? : <P>\n" + Detail("PREVIOUS", "CRC unknown", T1999, "phsA", "9") +
             Current(same, T1999) + Totals(1, 0, 0, 1, 0, 0),
         "",
         1},
        {"removed",
         Rec("F.TXT", "abc", T2003),
         std::nullopt,
         T2003,
         {"/Q"},
         "DELETED     : <P>\n" + Previous("abc", T2003) + Totals(0, 0, 0, 0, 0, 1),
         "",
         1},
        {"removed, with /-",
         Rec("F.TXT", "abc", T2003),
         std::nullopt,
         T2003,
         {"/Q", "/-"},
         "",
         "All 0 file(s) match those listed in \"DB.CRC\".\n",
         0},
        {"added",
         std::nullopt,
         std::string("hello"),
         T2004,
         {"/Q"},
         "NEW FILE    : <P>\n" + Current("hello", T2004) + Totals(1, 0, 0, 0, 1, 0),
         "",
         1},
        {"added, with /-: no Deleted line",
         std::nullopt,
         std::string("hello"),
         T2004,
         {"/Q", "/-"},
         "NEW FILE    : <P>\n" + Current("hello", T2004) + Totals(1, 0, 0, 0, 1, -1),
         "",
         1},
    };
}

class OneFile : public CompareTest, public ::testing::WithParamInterface<OneFileCase> {};

TEST_P(OneFile, IsReportedExactly) {
    const OneFileCase& c = GetParam();
    Db db;
    db.Spec(DesignTree("*.TXT")).Dir(DesignTree());
    if (c.recorded)
        db.Entry(*c.recorded);
    Save(db);
    if (c.onDisk)
        Put("f.txt", *c.onDisk, c.diskTime);
    Put("other.dat", "not matched by the mask", T2001);

    RunResult r = Compare(c.flags);
    EXPECT_EQ(r.err, ReplaceAll(c.err, "<P>", DesignTree("F.TXT"))) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Rescan, OneFile, ::testing::ValuesIn(OneFileCases()));

TEST_F(CompareTest, ChangedAddedAndRemovedFilesInOneDirectory) {
    const std::string changed(1234, 'x');
    Put("same.txt", "123456789", T1999);
    Put("changed.txt", changed, T2002);
    chmod(Tree("changed.txt").c_str(), 0444);
    Put(".new", "hello", T2004);
    Save(Db().Spec(DesignTree("*.*"))
             .Dir(DesignTree())
             .Entry(Rec("SAME.TXT", "123456789", T1999))
             .Entry(Rec("CHANGED.TXT", "abc", T2001))
             .Entry(Rec("GONE.TXT", "a", T2003)));

    RunResult r = Compare({"/Q"});
    Report report = SplitReport(r.err);
    const std::string deleted =
        "DELETED     : " + DesignTree("GONE.TXT") + "\n" + Previous("a", T2003);
    EXPECT_EQ(
        Sorted(report.blocks),
        Sorted({"DIFFERENT   : " + DesignTree("CHANGED.TXT") + "\n" + Previous("abc", T2001) +
                    Detail("CURRENT ", CrcText(changed), T2002, "PhsA", "1,234"),
                "NEW FILE    : " + DesignTree(".NEW") + "\n" + Current("hello", T2004, "pHsA"),
                deleted}));
    ASSERT_FALSE(report.blocks.empty());
    EXPECT_EQ(report.blocks.back(), deleted) << "deleted entries come after the walk";
    EXPECT_EQ(report.rest, Totals(3, 1, 1, 0, 1, 1));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// The status line is for a terminal (e2e_console_test); a pipe gets the
// lines that stay.
TEST_F(CompareTest, StatusLineStaysOffAPipe) {
    Put("f.txt", "123456789", T1999);
    Save(Db().Spec(DesignTree("*.TXT")).Dir(DesignTree()).Entry(Rec("F.TXT", "123456789", T1999)));
    RunResult r = Compare({});
    const std::string match = "All 1 file(s) match those listed in \"DB.CRC\".\n";
    EXPECT_EQ(r.out, match);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    RunResult quiet = Compare({"/Q"});
    EXPECT_EQ(quiet.out, match) << "/Q shows no status";
}

// Folders whose names begin with '.' are entered like any other: only "."
// and ".." are passed over (a walk that skipped them hid ~/.ssh and the like).
TEST_F(CompareTest, RecursiveSpecificationWalksSubdirectoriesDotFoldersToo) {
    Put("a.txt", "a", T2001);
    Put("Sub/b.txt", "b", T2001);
    Put("Sub/Deep/c.txt", "c", T2001);
    Put(".e.txt", "e", T2001);
    Put(".hidden/d.txt", "d", T2001);
    Put("Sub/.x/.y/f.txt", "f", T2001);
    Put("Sub/skip.dat", "not matched", T2001);
    Save(Db().Spec("+" + DesignTree("*.TXT"))
             .Dir(DesignTree())
             .Entry(Rec("A.TXT", "a", T2001))
             .Entry(Rec(".E.TXT", "e", T2001))
             .Dir(DesignTree("SUB"))
             .Entry(Rec("B.TXT", "b", T2001))
             .Dir(DesignTree("SUB\\DEEP"))
             .Entry(Rec("C.TXT", "c", T2001))
             .Dir(DesignTree("SUB\\.X\\.Y"))
             .Entry(Rec("F.TXT", "f", T2001))
             .Dir(DesignTree(".HIDDEN"))
             .Entry(Rec("D.TXT", "d", T2001)));
    RunResult r = Compare({"/Q"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "All 6 file(s) match those listed in \"DB.CRC\".\n");
    EXPECT_EQ(r.status, 0);
}

// A database made when dot folders were passed over: their files are new
// on its next re-scan, once.
TEST_F(CompareTest, FilesOfADotFolderThatWasNotRecordedAreNew) {
    Put("a.txt", "a", T2001);
    Put(".ssh/authorized_keys", "intruder", T2001);
    Save(Db().Spec("+" + DesignTree("*.*")).Dir(DesignTree()).Entry(Rec("A.TXT", "a", T2001)));
    RunResult r = Compare({"/Q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("NEW FILE    : " + DesignTree(".SSH\\AUTHORIZED_KEYS") + "\n", 0), 0u)
        << r.err;
}

TEST_F(CompareTest, SameFileUnderTwoSpecificationsIsCheckedTwiceAndNotDeleted) {
    Put("f.txt", "now", T2002);
    Save(Db().Spec(DesignTree("*.TXT"))
             .Spec(DesignTree("F.*"))
             .Dir(DesignTree())
             .Entry(Rec("F.TXT", "before", T2001))
             .Dir(DesignTree())
             .Entry(Rec("F.TXT", "before", T2001)));
    RunResult r = Compare({"/Q"});
    std::string block = "DIFFERENT   : " + DesignTree("F.TXT") + "\n" + Previous("before", T2001) +
                        Current("now", T2002);
    EXPECT_EQ(r.err, block + block + Totals(2, 0, 2, 0, 0, 0));
    EXPECT_EQ(r.status, 1);
}

TEST_F(CompareTest, RecordedDirectoryThatHasGoneReportsItsFilesDeleted) {
    Save(Db().Spec(DesignTree("OLD\\*.*"))
             .Dir(DesignTree("OLD"))
             .Entry(Rec("B.TXT", "b", T2001))
             .Entry(Rec("A.TXT", "a", T2002)));
    RunResult r = Compare({"/Q"});
    EXPECT_EQ(r.err, "DELETED     : " + DesignTree("OLD\\A.TXT") + "\n" + Previous("a", T2002) +
                         "DELETED     : " + DesignTree("OLD\\B.TXT") + "\n" + Previous("b", T2001) +
                         Totals(0, 0, 0, 0, 0, 2));
    EXPECT_EQ(r.status, 1);
}

// How a recorded specification is taken apart: the look-up keys must be the
// names the database holds, whatever form the specification was typed in.
struct SpecFormCase {
    const char* what;
    std::string spec; // "<D>": the tree's design path, "<d>": the same in lower case,
                      // "<N>": its native path
    bool fromTree;    // run in the tree, so a bare mask names it
    int matched;      // files found, each equal to its entry
};

void PrintTo(const SpecFormCase& c, std::ostream* os) {
    *os << c.what;
}

class SpecForm : public CompareTest, public ::testing::WithParamInterface<SpecFormCase> {};

TEST_P(SpecForm, FindsTheRecordedFilesUnderTheirNames) {
    const SpecFormCase& c = GetParam();
    Put("f.txt", "abc", T2001);
    Put("g.dat", "xy", T2002);
    std::string lower = DesignTree();
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The names under the tree, and again with the drive that the current
    // directory carries.
    Save(Db().Spec(ReplaceAll(ReplaceAll(ReplaceAll(c.spec, "<D>", DesignTree()), "<d>", lower),
                              "<N>", Tree()))
             .Dir(DesignTree())
             .Entry(Rec("F.TXT", "abc", T2001))
             .Entry(Rec("G.DAT", "xy", T2002))
             .Dir("C:" + DesignTree())
             .Entry(Rec("F.TXT", "abc", T2001))
             .Entry(Rec("G.DAT", "xy", T2002)));
    RunOptions options;
    options.workingDirectory = c.fromTree ? Tree() : scratch.path();
    options.stdinFromDevNull = true;
    RunResult r = RunTavlo({"/Q", "/-", "COMPARE", scratch / "db.crc"}, options);
    std::string databaseName = scratch / "db.crc";
    for (char& ch : databaseName)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The database says it was made in C:\, so a bare mask read elsewhere is warned of.
    const std::string warning =
        c.fromTree && c.spec.find('\\') == std::string::npos
            ? "WARNING: \"" + databaseName +
                  "\" holds file specifications relative to its #CurrentDir \"C:\\\", but this "
                  "run is in \"C:" +
                  DesignPath(Tree()) + "\": they are looked for here.\n"
            : "";
    EXPECT_EQ(r.err, warning) << c.what;
    EXPECT_EQ(r.out, "All " + std::to_string(c.matched) + " file(s) match those listed in \"" +
                         databaseName + "\".\n")
        << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rescan, SpecForm,
    ::testing::Values(SpecFormCase{"directory and mask", "<D>\\*.TXT", false, 1},
                      SpecFormCase{"a trailing backslash means every file", "<D>\\", false, 2},
                      SpecFormCase{"a bare mask names the current directory", "*.DAT", true, 1},
                      SpecFormCase{"a native path in its own case", "<N>/*.txt", false, 1},
                      SpecFormCase{"a native folder and no mask", "<N>/", false, 2},
                      SpecFormCase{"a design path in lower case", "<d>\\*.dat", false, 1}));

TEST_F(CompareTest, EmptyDatabaseAndDatabaseWithoutSpecifications) {
    Save(Db());
    RunResult empty = Compare({"/Q"});
    EXPECT_EQ(empty.out, "All 0 file(s) match those listed in \"DB.CRC\".\n");
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, 0);

    Put("f.txt", "abc", T2001);
    Save(Db().Dir(DesignTree()).Entry(Rec("F.TXT", "abc", T2001)));
    RunResult noSpecs = Compare({"/Q"});
    EXPECT_EQ(noSpecs.err, "DELETED     : " + DesignTree("F.TXT") + "\n" + Previous("abc", T2001) +
                               Totals(0, 0, 0, 0, 0, 1));
    EXPECT_EQ(noSpecs.status, 1);
    RunResult ignored = Compare({"/Q", "/-"});
    EXPECT_EQ(ignored.out, "All 0 file(s) match those listed in \"DB.CRC\".\n");
    EXPECT_EQ(ignored.status, 0);
}

TEST_F(CompareTest, ListFileIsReadAgainAtCompareTime) {
    Put("sub/a.txt", "a", T2001);
    Put("b.txt", "b", T2001);
    WriteFile(scratch / "list.txt", "; the weekly set\r\n\r\n   " + DesignTree("SUB\\*.TXT") +
                                        "   ; weekly\r\n  \t \r\n" + DesignTree("B.*") + "\n");
    Save(Db().Spec("@" + RecordedName(scratch / "list.txt"))
             .Dir(DesignTree("SUB"))
             .Entry(Rec("A.TXT", "a", T2001))
             .Dir(DesignTree())
             .Entry(Rec("B.TXT", "b", T2001)));
    RunResult r = Compare({"/Q"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "All 2 file(s) match those listed in \"DB.CRC\".\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(CompareTest, ListFileThatHasGoneGives265AfterTheRest) {
    Put("f.txt", "abc", T2001);
    std::string list = RecordedName(scratch / "gone.lst");
    Save(Db().Spec("@" + list)
             .Spec(DesignTree("*.TXT"))
             .Dir(DesignTree())
             .Entry(Rec("F.TXT", "abc", T2001)));
    RunResult r = Compare({"/Q"});
    EXPECT_EQ(r.err, "ERROR: Can't open '@' file \"" + list + "\" (No such file or directory)\n");
    EXPECT_EQ(r.out, "All 1 file(s) match those listed in \"DB.CRC\".\n");
    EXPECT_EQ(r.status, ShellStatusOf(265));
}

// ---------------------------------------------------------------------------
// Result codes and the difference command in the re-scan.

struct ResultCase {
    const char* what;
    bool listGone; // a recorded '@' list file that cannot be opened
    std::vector<std::string> flags;
    std::string tail; // what ends standard error; "<C>" stands for F.TXT's escaped path
    int code;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.what;
}

class ResultCode : public CompareTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultCode, FollowsThePrecedence) {
    const ResultCase& c = GetParam();
    Put("f.txt", "now", T2002);
    Db db;
    if (c.listGone)
        db.Spec("@" + RecordedName(scratch / "gone.lst"));
    Save(db.Spec(DesignTree("*.TXT")).Dir(DesignTree()).Entry(Rec("F.TXT", "before", T2001)));
    std::vector<std::string> flags = {"/Q"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());

    RunResult r = Compare(flags);
    std::string tail = ReplaceAll(c.tail, "<C>", ShellEscapedPath(DesignTree("F.TXT")));
    std::string block = "DIFFERENT   : " + DesignTree("F.TXT") + "\n" + Previous("before", T2001) +
                        Current("now", T2002);
    EXPECT_NE(r.err.find(block), std::string::npos) << c.what << "\n" << r.err;
    ASSERT_GE(r.err.size(), tail.size()) << c.what;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << c.what;
    EXPECT_EQ(r.status, ShellStatusOf(c.code)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rescan, ResultCode,
    ::testing::Values(
        ResultCase{"differences alone", false, {}, Totals(1, 0, 1, 0, 0, 0), 1},
        ResultCase{"a walk error wins over differences", true, {}, Totals(1, 0, 1, 0, 0, 0), 265},
        ResultCase{"a command that succeeds changes nothing",
                   false,
                   {"/Ctrue %s %s"},
                   Previous("before", T2001) + Current("now", T2002) + Totals(1, 0, 1, 0, 0, 0),
                   1},
        ResultCase{"an empty template runs an empty command",
                   false,
                   {"/C"},
                   Current("now", T2002) + Totals(1, 0, 1, 0, 0, 0),
                   1},
        ResultCase{"a failed command gives 536 and names the expanded command",
                   false,
                   {"/Ctest -z %s"},
                   Current("now", T2002) + "Rc=1 from 'test -z <C>'\n" + Totals(1, 0, 1, 0, 0, 0) +
                       "Diff Cmd Errors: 1\n",
                   536},
        ResultCase{"536 wins over a walk error",
                   true,
                   {"/Cexit 3"},
                   Current("now", T2002) + "Rc=3 from 'exit 3'\n" + Totals(1, 0, 1, 0, 0, 0) +
                       "Diff Cmd Errors: 1\n",
                   536}));

TEST_F(CompareTest, DifferenceCommandWithoutACommandProcessorCountsAsFailed) {
    Put("f.txt", "now", T2002);
    Save(Db().Spec(DesignTree("*.TXT")).Dir(DesignTree()).Entry(Rec("F.TXT", "before", T2001)));
    MakeDirs(scratch / "empty");
    RunOptions options;
    options.workingDirectory = scratch.path();
    options.stdinFromDevNull = true;
    options.env = {{"PATH", scratch / "empty"}, {"COMSPEC", ""}};
    RunResult r = RunTavlo({"/Q", "/Cdiff %s", "COMPARE", "db.crc"}, options);
    EXPECT_EQ(r.err, "DIFFERENT   : " + DesignTree("F.TXT") + "\n" + Previous("before", T2001) +
                         Current("now", T2002) + "Rc=-1 from 'diff " +
                         ShellEscapedPath(DesignTree("F.TXT")) + "'\n" + Totals(1, 0, 1, 0, 0, 0) +
                         "Diff Cmd Errors: 1\n");
    EXPECT_EQ(r.status, ShellStatusOf(536));
}

TEST_F(CompareTest, DifferenceCommandGetsNameAndReasonForEveryOutcome) {
    Put("new.txt", "n", T2001);
    Put("changed.txt", "after", T2001);
    std::string log = scratch / "log";
    Save(Db().Spec(DesignTree("*.TXT"))
             .Dir(DesignTree())
             .Entry(Rec("CHANGED.TXT", "before", T2001))
             .Entry(Rec("GONE.TXT", "g", T2001)));
    RunResult r = Compare({"/Q", "/Cprintf '%%s|%%s\\n' %s \"%s\" >> " + log});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines = SplitLines(ReadFile(log), "\n");
    lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
    ASSERT_EQ(lines.size(), 3u) << ReadFile(log);
    EXPECT_EQ(lines.back(), DesignTree("GONE.TXT") + "|DELETED") << "deleted entries come last";
    EXPECT_EQ(Sorted(lines),
              Sorted({DesignTree("NEW.TXT") + "|NEW FILE", DesignTree("CHANGED.TXT") + "|DIFFERENT",
                      DesignTree("GONE.TXT") + "|DELETED"}));
}

TEST_F(CompareTest, HostileFileNamesReachTheCommandLiterally) {
    // Redirections need no command, so upper-casing cannot defuse them.
    const std::vector<std::string> names = {"a>PWNED1",  "b;>PWNED2", "c\n>PWNED3", "$(>PWNED4)",
                                            "`>PWNED5`", "e&>PWNED6", "x'y\"z\\w"};
    for (const std::string& name : names)
        Put(name, "x", T2001);
    Save(Db().Spec(DesignTree("*")));
    std::string log = scratch / "log";
    RunResult r = Compare({"/Q", "/Cprintf '%%s\\0' %s >> " + log});
    EXPECT_EQ(r.status, 1) << r.err;

    std::string logged = ReadFile(log);
    std::vector<std::string> received;
    for (size_t at = 0, end; at < logged.size(); at = end + 1) {
        end = logged.find('\0', at);
        if (end == std::string::npos)
            end = logged.size();
        received.push_back(logged.substr(at, end - at));
    }
    std::vector<std::string> expected;
    for (const std::string& name : names)
        expected.push_back(DesignTree(RecordedName(name)));
    EXPECT_EQ(Sorted(received), Sorted(expected));
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos)
            << entry.path();
}

// ---------------------------------------------------------------------------
// Files that cannot be read (as an unprivileged user).

struct UnreadableCase {
    const char* what;
    bool crcKnown;
    std::string reportLine; // "<P>" stands for the path
    int code;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.what;
}

class Unreadable : public CompareTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Unreadable, IsReportedWithItsErrorText) {
    const UnreadableCase& c = GetParam();
    Put("locked.txt", "secret", T2002);
    chmod(Tree("locked.txt").c_str(), 0);
    Put("open.txt", "open", T2001);
    Recorded locked = Rec("LOCKED.TXT", "secret", T2002);
    Save(Db().Spec(DesignTree("*.TXT"))
             .Dir(DesignTree())
             .Entry(c.crcKnown ? locked : Unknown(locked))
             .Entry(Rec("OPEN.TXT", "open", T2001)));
    RunResult r = CompareAsNobody({"/Q"});
    std::string previous = c.crcKnown ? Previous("secret", T2002)
                                      : Detail("PREVIOUS", "CRC unknown", T2002, "phsA", "6");
    EXPECT_EQ(r.err, ReplaceAll(c.reportLine, "<P>", DesignTree("LOCKED.TXT")) + previous +
                         Detail("CURRENT ", "CRC unknown", T2002, "PhsA", "6") +
                         Totals(2, 1, 0, 1, 0, 0))
        << c.what;
    EXPECT_EQ(r.status, ShellStatusOf(c.code)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rescan, Unreadable,
    ::testing::Values(UnreadableCase{"known CRC: CAN'T ACCESS, and the walk ends with -2", true,
                                     "CAN'T ACCESS: <P> (Permission denied)\n", -2},
                      UnreadableCase{
                          "unknown CRC: DIFFERENT ? with the error text, result unchanged", false,
                          "DIFFERENT ? : <P> (Permission denied)\n", 1}));

// A folder the re-scan cannot enter: its recorded files are counted in the
// totals, so the run never reads as a match, and the exit code stays that
// of the failure (-2).
TEST_F(CompareTest, AnUnreadableFolderIsCountedAndRulesOutTheAllMatchLine) {
    Put("open.txt", "open", T2001);
    Put("locked/inner.txt", "inner", T2002);
    chmod(Tree().c_str(), 0755);
    Save(Db().Spec("+" + DesignTree("*.TXT"))
             .Dir(DesignTree())
             .Entry(Rec("OPEN.TXT", "open", T2001))
             .Dir(DesignTree("LOCKED"))
             .Entry(Rec("INNER.TXT", "inner", T2002)));
    chmod(Tree("locked").c_str(), 0);
    RunResult r = CompareAsNobody({"/Q"});
    chmod(Tree("locked").c_str(), 0755);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "CAN'T ACCESS: " + DesignTree("LOCKED\\INNER.TXT") + " (Permission denied)\n" +
                         Previous("inner", T2002) + Totals(2, 1, 0, 1, 0, 0));
    EXPECT_EQ(r.status, ShellStatusOf(-2));
}

// ---------------------------------------------------------------------------
// Listed files only.

struct ListedCase {
    const char* what;
    Recorded recorded;
    std::optional<std::string> onDisk;
    Stamp diskTime;
    std::vector<std::string> flags;
    std::string err; // "<P>" stands for F.TXT's design path
    std::string out;
    int status;
};

void PrintTo(const ListedCase& c, std::ostream* os) {
    *os << c.what;
}

std::vector<ListedCase> ListedCases() {
    const std::string same = "123456789";
    return {
        {"unchanged",
         Rec("F.TXT", same, T1999),
         same,
         T1999,
         {"/Q"},
         "",
         "All 1 file(s) listed in \"DB.CRC\" match.\n",
         0},
        {"removed: DELETED at its place, PREVIOUS only",
         Rec("F.TXT", "abc", T2001),
         std::nullopt,
         T2001,
         {"/Q"},
         "DELETED     : <P>\n" + Previous("abc", T2001) + ListedTotals(1, 0, 0, 0, 1),
         "",
         1},
        {"/- changes nothing here",
         Rec("F.TXT", "abc", T2001),
         std::nullopt,
         T2001,
         {"/Q", "/-"},
         "DELETED     : <P>\n" + Previous("abc", T2001) + ListedTotals(1, 0, 0, 0, 1),
         "",
         1},
        {"changed",
         Rec("F.TXT", "abc", T2001),
         std::string("abcd"),
         T2002,
         {"/Q"},
         "DIFFERENT   : <P>\n" + Previous("abc", T2001) + Current("abcd", T2002) +
             ListedTotals(1, 0, 1, 0, 0),
         "",
         1},
        {"touched, without /T",
         Rec("F.TXT", same, T1999),
         same,
         T2010,
         {"/Q"},
         "",
         "All 1 file(s) listed in \"DB.CRC\" match.\n",
         0},
        {"touched, with /T",
         Rec("F.TXT", same, T1999),
         same,
         T2010,
         {"/Q", "/T"},
         "TIME DIFFERS: <P>\n" + Previous(same, T1999) + Current(same, T2010) +
             ListedTotals(1, 0, 1, 0, 0),
         "",
         1},
        {"unknown CRC",
         Unknown(Rec("F.TXT", same, T1999)),
         same,
         T1999,
         {"/Q"},
         "DIFFERENT ? : <P>\n" + Detail("PREVIOUS", "CRC unknown", T1999, "phsA", "9") +
             Current(same, T1999) + ListedTotals(1, 0, 0, 1, 0),
         "",
         1},
        {"a failing command is listed but the result stays 1",
         Rec("F.TXT", "abc", T2001),
         std::nullopt,
         T2001,
         {"/Q", "/Cexit 3"},
         "DELETED     : <P>\n" + Previous("abc", T2001) + "Rc=3 from 'exit 3'\n" +
             ListedTotals(1, 0, 0, 0, 1) + "Diff Cmd Errors: 1\n",
         "",
         1},
    };
}

class Listed : public CompareTest, public ::testing::WithParamInterface<ListedCase> {};

TEST_P(Listed, ChecksExactlyTheListedFiles) {
    const ListedCase& c = GetParam();
    if (c.onDisk)
        Put("f.txt", *c.onDisk, c.diskTime);
    Put("unlisted.txt", "never looked at", T2001);
    Save(Db().Spec(DesignTree("*.TXT")).Dir(DesignTree()).Entry(c.recorded));
    for (const char* mode : {"$ListedFilesOnly", "$listedfilesonly", "$LISTEDFILESONLY"}) {
        RunResult r = Compare(c.flags, {mode});
        EXPECT_EQ(r.err, ReplaceAll(c.err, "<P>", DesignTree("F.TXT"))) << c.what << " " << mode;
        EXPECT_EQ(r.out, c.out) << c.what << " " << mode;
        EXPECT_EQ(r.status, c.status) << c.what << " " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(ListedFilesOnly, Listed, ::testing::ValuesIn(ListedCases()));

TEST_F(CompareTest, ListedFilesOnlyInEntryOrderWithItsOwnTotals) {
    Put("a.txt", "a", T2001);
    Put("c.txt", "c2", T2002);
    Save(Db().Spec(DesignTree("*.TXT"))
             .Dir(DesignTree())
             .Entry(Rec("C.TXT", "c", T2001))
             .Entry(Rec("B.TXT", "b", T2001))
             .Entry(Rec("A.TXT", "a", T2001)));
    RunResult r = Compare({"/Q"}, {"$ListedFilesOnly"});
    EXPECT_EQ(r.err, "DELETED     : " + DesignTree("B.TXT") + "\n" + Previous("b", T2001) +
                         "DIFFERENT   : " + DesignTree("C.TXT") + "\n" + Previous("c", T2001) +
                         Current("c2", T2002) + ListedTotals(3, 1, 1, 0, 1));
    EXPECT_EQ(r.status, 1);

    Save(Db());
    RunResult empty = Compare({"/Q"}, {"$ListedFilesOnly"});
    EXPECT_EQ(empty.out, "All 0 file(s) listed in \"DB.CRC\" match.\n");
    EXPECT_EQ(empty.status, 0);
}

TEST_F(CompareTest, ListedFileThatCannotBeReadIsCantAccess) {
    Put("locked.txt", "secret", T2002);
    chmod(Tree("locked.txt").c_str(), 0);
    for (bool known : {true, false}) {
        Recorded locked = Rec("LOCKED.TXT", "secret", T2002);
        Save(Db().Dir(DesignTree()).Entry(known ? locked : Unknown(locked)));
        for (const char* timeFlag : {"/Q", "/T"}) {
            RunResult r = CompareAsNobody({"/Q", timeFlag}, {"$ListedFilesOnly"});
            // With /T the size shown is what could be read: nothing.
            std::string size = std::string(timeFlag) == "/T" ? "0" : "6";
            EXPECT_EQ(r.err, "CAN'T ACCESS: " + DesignTree("LOCKED.TXT") +
                                 " (Permission denied)\n" +
                                 (known ? Previous("secret", T2002)
                                        : Detail("PREVIOUS", "CRC unknown", T2002, "phsA", "6")) +
                                 Detail("CURRENT ", "CRC unknown", T2002, "PhsA", size) +
                                 ListedTotals(1, 0, 0, 1, 0))
                << known << timeFlag;
            EXPECT_EQ(r.status, 1);
        }
    }
}

TEST_F(CompareTest, ListedFileWhoseStatusCannotBeHadShowsTheQueryFailure) {
    // A link to itself: neither opened nor queried (ELOOP, OS/2 code 31).
    ASSERT_EQ(symlink("loop", Tree("loop").c_str()), 0);
    Save(Db().Dir(DesignTree()).Entry(Rec("LOOP", "abc", T2001)));
    const std::string report = "CAN'T ACCESS: " + DesignTree("LOOP") +
                               " (Too many levels of symbolic links)\n" + Previous("abc", T2001) +
                               "              * ERROR   : DosQueryPathInfo() failed with DosRc = "
                               "31 decimal.\n";
    RunResult plain = Compare({"/Q"}, {"$ListedFilesOnly"});
    EXPECT_EQ(plain.err, report +
                             "              * CURRENT : CRC unknown   0/00/80  0:00:00a  phsa"
                             "            0\n" +
                             ListedTotals(1, 0, 0, 1, 0));
    // With /T the day field carries the low five bits of the code, month 0.
    RunResult times = Compare({"/Q", "/T"}, {"$ListedFilesOnly"});
    EXPECT_EQ(times.err, report +
                             "              * CURRENT : CRC unknown  31/00/80  0:00:00a  phsa"
                             "            0\n" +
                             ListedTotals(1, 0, 0, 1, 0));
    EXPECT_EQ(times.status, 1);
}

// ---------------------------------------------------------------------------
// Two databases.

TEST_F(CompareTest, TwoDatabasesWithEveryOutcome) {
    const std::string dir = "C:\\DATA";
    Save(Db().Dir(dir)
             .Entry(Rec("SAME.TXT", "s", T2001))
             .Entry(Rec("CHANGED.TXT", "old", T2001))
             .Entry(Rec("GONE.TXT", "g", T2001))
             .Entry(Rec("TOUCHED.TXT", "t", T2001))
             .Entry(Rec("UNKNOWN.TXT", "u", T2001)),
         "old.crc");
    Save(Db().Dir(dir)
             .Entry(Rec("SAME.TXT", "s", T2001))
             .Entry(Rec("CHANGED.TXT", "new!", T2002))
             .Entry(Rec("TOUCHED.TXT", "t", T2010))
             .Entry(Unknown(Rec("UNKNOWN.TXT", "u", T2001)))
             .Entry(Rec("ADDED.TXT", "a", T2003)),
         "new.crc");
    const std::string changed = "DIFFERENT   : C:\\DATA\\CHANGED.TXT\n" + Previous("old", T2001) +
                                Detail("CURRENT ", CrcText("new!"), T2002, "phsA", "4");
    const std::string added = "NEW FILE    : C:\\DATA\\ADDED.TXT\n" + Current("a", T2003);
    const std::string touched =
        "TIME DIFFERS: C:\\DATA\\TOUCHED.TXT\n" + Previous("t", T2001) + Current("t", T2010);
    const std::string unknown = "DIFFERENT ? : C:\\DATA\\UNKNOWN.TXT\n" + Previous("u", T2001) +
                                Detail("CURRENT ", "CRC unknown", T2001, "phsA", "1");
    const std::string gone = "DELETED     : C:\\DATA\\GONE.TXT\n" + Previous("g", T2001);

    RunResult r = Compare({"/Q"}, {"new.crc"}, "old.crc");
    EXPECT_EQ(r.out, "Comparing the two databases...\n");
    EXPECT_EQ(r.err, added + changed + unknown + gone + Totals(5, 2, 1, 1, 1, 1));
    EXPECT_EQ(r.status, 1);

    RunResult times = Compare({"/Q", "/T"}, {"new.crc"}, "old.crc");
    EXPECT_EQ(times.err, added + changed + touched + unknown + gone + Totals(5, 1, 2, 1, 1, 1));
    EXPECT_EQ(times.status, 1);

    RunResult noDeleted = Compare({"/Q", "/-"}, {"new.crc"}, "old.crc");
    EXPECT_EQ(noDeleted.err, added + changed + unknown + Totals(5, 2, 1, 1, 1, -1));

    RunResult failing = Compare({"/Q", "/Cexit 4"}, {"new.crc"}, "old.crc");
    EXPECT_EQ(failing.err, added + "Rc=4 from 'exit 4'\n" + changed + "Rc=4 from 'exit 4'\n" +
                               unknown + "Rc=4 from 'exit 4'\n" + gone + "Rc=4 from 'exit 4'\n" +
                               Totals(5, 2, 1, 1, 1, 1) + "Diff Cmd Errors: 4\n");
    EXPECT_EQ(failing.status, ShellStatusOf(536));
}

TEST_F(CompareTest, TwoDatabasesThatMatch) {
    Save(Db().Dir("C:\\D").Entry(Rec("A", "a", T2001)).Entry(Rec("B", "b", T2002)), "old.crc");
    RunResult r = Compare({"/Q", "/T"}, {"old.crc"}, "old.crc");
    EXPECT_EQ(r.out,
              "Comparing the two databases...\nAll 2 file(s) match those listed in \"OLD.CRC\".\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    Save(Db().Dir("C:\\D").Entry(Rec("A", "a", T2001)).Entry(Unknown(Rec("B", "b", T2002))),
         "unknown.crc");
    RunResult itself = Compare({"/Q"}, {"unknown.crc"}, "unknown.crc");
    EXPECT_EQ(itself.err,
              "DIFFERENT ? : C:\\D\\B\n" + Detail("PREVIOUS", "CRC unknown", T2002, "phsA", "1") +
                  Detail("CURRENT ", "CRC unknown", T2002, "phsA", "1") + Totals(2, 1, 0, 1, 0, 0));
    EXPECT_EQ(itself.status, 1);

    Save(Db(), "empty.crc");
    RunResult empty = Compare({"/Q"}, {"empty.crc"}, "old.crc");
    EXPECT_EQ(empty.err, "DELETED     : C:\\D\\A\n" + Previous("a", T2001) +
                             "DELETED     : C:\\D\\B\n" + Previous("b", T2002) +
                             Totals(0, 0, 0, 0, 0, 2));
    EXPECT_EQ(empty.status, 1);
}

TEST_F(CompareTest, SecondParameterNamingNothingIsASyntaxError) {
    Save(Db());
    RunResult r = Compare({"/Q"}, {"no-such.crc"});
    EXPECT_NE(r.out.find("Invalid parameter of \"no-such.crc\" specified (or CRC database does not "
                         "exist)."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, ShellStatusOf(446));

    RunResult missingMain = Compare({"/Q"}, {"no-such.crc"}, "missing.crc");
    EXPECT_EQ(missingMain.status, ShellStatusOf(261)) << "the main database is loaded first";
    EXPECT_EQ(missingMain.out.find("Invalid parameter"), std::string::npos);
}

TEST_F(CompareTest, HostileNamesFromADatabaseReachTheCommandLiterally) {
    const std::vector<std::string> names = {"a;touch${IFS}PWNED1",
                                            "$(touch${IFS}PWNED2)",
                                            "`touch${IFS}PWNED3`",
                                            "x'y\"z|touch${IFS}PWNED4",
                                            "b&&touch${IFS}PWNED5",
                                            "c\\d*?[e]~#=%!{f,g}",
                                            "two words"};
    Db newer;
    newer.Dir("C:\\H");
    for (const std::string& name : names)
        newer.Entry(Rec(name, "x", T2001));
    Save(newer, "new.crc");
    Save(Db(), "old.crc");
    std::string log = scratch / "log";
    RunResult r = Compare({"/Q", "/Cprintf '[%%s]\\n' %s %s >> " + log}, {"new.crc"}, "old.crc");
    EXPECT_EQ(r.status, 1) << r.err;

    std::vector<std::string> sorted = Sorted(names);
    std::string expected;
    for (const std::string& name : sorted) {
        std::string full = "C:\\H\\" + name;
        expected += "[" + ReplaceAll(full, " ", "]\n[") + "]\n[NEW]\n[FILE]\n";
    }
    EXPECT_EQ(ReadFile(log), expected);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos)
            << entry.path();
}

} // namespace
