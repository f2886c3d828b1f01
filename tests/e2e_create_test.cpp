// CREATE run end to end on trees made in a scratch folder: the database
// bytes, the console echo, the messages and the result codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A native path as the program records it when typed on the command line.
std::string Recorded(const std::string& nativePath) {
    std::string design = Upper(nativePath);
    std::replace(design.begin(), design.end(), '/', '\\');
    return design;
}

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real ? real : path;
    std::free(real);
    return result;
}

// The CurrentDir value for a run in that folder.
std::string CurrentDirValue(const std::string& folder) {
    std::string design = "C:" + RealPath(folder);
    std::replace(design.begin(), design.end(), '/', '\\');
    return design;
}

bool PathExistsForTest(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::vector<std::string> DbLines(const std::string& path) {
    std::string text = ReadFile(path);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every line ends with CR LF";
    return SplitLines(text, "\r\n");
}

// True for the asctime layout without its line end: "Tue Mar  2 10:20:30 1999".
bool IsAsctimeText(const std::string& text) {
    static const std::string days = "Mon Tue Wed Thu Fri Sat Sun ";
    static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
    if (text.size() != 24 || days.find(text.substr(0, 4)) % 4 != 0 ||
        months.find(text.substr(4, 4)) % 4 != 0 ||
        (text[8] != ' ' && !isdigit(static_cast<unsigned char>(text[8]))))
        return false;
    for (size_t i : {9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u, 22u, 23u})
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return text[10] == ' ' && text[13] == ':' && text[16] == ':' && text[19] == ' ';
}

// Replaces the CreationDate line after checking its layout.
void ExpectCreationDate(std::vector<std::string>& lines, size_t index) {
    ASSERT_LT(index, lines.size());
    const std::string prefix = "#CreationDate    = ";
    EXPECT_EQ(lines[index].substr(0, prefix.size()), prefix);
    EXPECT_TRUE(IsAsctimeText(lines[index].substr(prefix.size()))) << lines[index];
    lines[index] = "#CreationDate";
}

std::vector<std::string> Fields(const std::string& line) {
    return SplitLines(line, "\t");
}

bool IsBase36(const std::string& text, size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'Z'))
            return false;
    return true;
}

std::vector<std::string> Header(const std::string& currentFolder,
                                const std::vector<std::string>& fileSpecs) {
    std::vector<std::string> lines = {"#CreationDate", "#TavloPgmVersion = 99.028",
                                      "#CurrentDir      = " + CurrentDirValue(currentFolder)};
    for (const std::string& spec : fileSpecs)
        lines.push_back("#FileSpec        = " + spec);
    return lines;
}

std::vector<std::string> Trailer(int calculated, int failures, int rc) {
    return {"",
            ";*** " + std::to_string(calculated) + " CRCs calculated (" + std::to_string(failures) +
                " failures) ***",
            "", "#CreateRc = " + std::to_string(rc), ""};
}

// The lines of one folder holding one file, in a block of its own.
std::vector<std::string> OneFileBlock(const std::string& spec, const std::string& folder,
                                      const std::string& entry) {
    return {"", ";*** PROCESSING: \"" + spec + "\" ***", "@" + folder + "\\", entry};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The folder lines of a block, each with the lines up to the next one, in
// sorted order: what a walk writes whatever order the folders list in.
std::vector<std::string> FolderGroups(const std::vector<std::string>& body) {
    std::vector<std::string> groups;
    for (const std::string& line : body) {
        if (line[0] == '@' || groups.empty())
            groups.push_back(line);
        else
            groups.back() += " | " + line;
    }
    return Sorted(groups);
}

std::string Tab(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + field;
    return line;
}

// A file with content and a last-write time (UTC, as the runs use TZ=UTC).
void MakeFile(const std::string& path, const std::string& content, int mode = 0644) {
    WriteFile(path, content);
    SetMtime(path, 1999, 3, 2, 10, 20, 30);
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// The date and time words of 2 March 1999 10:20:30, in base 36.
const std::string DATE = "7KY";
const std::string TIME = "GB3";

class CreateTest : public testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args, const std::string& folder = "") {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = folder.empty() ? scratch.path() : folder;
        return RunTavlo(args, options);
    }
    // Runs tavlo as the user nobody, for whom files can be made unreadable
    // although the tests run as root. The scratch folder must be open to that
    // user; folder is the current directory of the run.
    RunResult RunAsNobody(const std::string& folder, const std::vector<std::string>& args) {
        RunOptions options;
        options.workingDirectory = folder;
        options.stdinFromDevNull = true;
        options.asNobody = true;
        return RunTavlo(args, options);
    }

    ScratchDir scratch;
};

// The example run: a tree with a readable file, one that may not be opened
// and a subfolder with a read-only file, walked with '+' as an ordinary user.
TEST_F(CreateTest, TheExampleTreeGivesTheExampleLines) {
    const std::string work = scratch / "WORK", check = scratch / "CHECK";
    MakeDirs(work + "/Sub");
    MakeDirs(check);
    chmod(scratch.path().c_str(), 0755);
    chmod(work.c_str(), 0755);
    chmod((work + "/Sub").c_str(), 0755);
    chmod(check.c_str(), 0777);
    MakeFile(work + "/Readme.txt", "abc");
    MakeFile(work + "/Locked.dat", std::string(12345, 'L'), 0200); // the user may not read it
    SetMtime(work + "/Locked.dat", 1998, 12, 31, 23, 59, 58);
    std::string data(1048576, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7) % 251);
    MakeFile(work + "/Sub/Data.bin", data, 0444);
    const RunResult r = RunAsNobody(work, {"CREATE", check + "/work.crc", "+" + work + "/*.*"});
    EXPECT_EQ(r.status, 346 & 255) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> lines = DbLines(check + "/work.crc");
    ExpectCreationDate(lines, 0);
    ASSERT_GE(lines.size(), 9u);
    const std::string openError = ";*** Open ERROR on \"Locked.dat\" because ";
    std::string errorText;
    for (std::string& line : lines) {
        if (line.compare(0, openError.size(), openError) == 0) {
            errorText = line.substr(openError.size());
            line = openError + "<error>";
        }
    }
    EXPECT_EQ(errorText, "Permission denied");
    const std::string spec = "+" + Recorded(work) + "\\*.*";
    const std::vector<std::string> readme = {Tab({"352441C2", "README.TXT", DATE, TIME, "W", "3"})};
    const std::vector<std::string> locked = {
        ";*** Open ERROR on \"Locked.dat\" because <error>",
        Tab({"?Open Error!", "LOCKED.DAT", "7FJ", "11TP", "W", "9IX"})};
    auto expected = [&](bool readmeFirst) {
        return Join({Header(work, {spec}),
                     {"", ";*** PROCESSING: \"" + spec + "\" ***", "@" + Recorded(work) + "\\"},
                     readmeFirst ? readme : locked,
                     readmeFirst ? locked : readme,
                     {"@" + Recorded(work) + "\\SUB\\",
                      Tab({Hex8(Crc32(data)), "DATA.BIN", DATE, TIME, "X", "MH34"})},
                     Trailer(2, 1, 346)});
    };
    if (lines != expected(true)) {
        EXPECT_EQ(lines, expected(false));
    }

    std::vector<std::string> out = SplitLines(r.out, "\n");
    const std::string dir = Recorded(work);
    std::vector<std::string> wanted = {
        "0x352441C2: " + dir + "\\Readme.txt", "??????????: " + dir + "\\Locked.dat",
        "            * Permission denied",
        // the first file of a folder is shown before the folder is upper-cased
        "0x" + Hex8(Crc32(data)) + ": " + dir + "\\Sub\\Data.bin",
        "2 CRCs calculated (1 failures)."};
    if (out != wanted) {
        // the two files of WORK may come in either order
        std::rotate(wanted.begin(), wanted.begin() + 1, wanted.begin() + 3);
        EXPECT_EQ(out, wanted);
    }
}

// Sizes of 4 GiB and more are recorded whole (the file cannot be opened, so
// its CRC is not read).
TEST_F(CreateTest, AFileOfFiveGibibytesIsRecordedWithItsWholeSize) {
    const std::string big = scratch / "big";
    MakeDirs(big);
    chmod(scratch.path().c_str(), 0755);
    chmod(big.c_str(), 0777);
    WriteFile(big + "/huge.bin", "");
    ASSERT_EQ(truncate((big + "/huge.bin").c_str(), 5ll << 30), 0);
    SetMtime(big + "/huge.bin", 1999, 3, 2, 10, 20, 30);
    chmod((big + "/huge.bin").c_str(), 0200);
    const RunResult r = RunAsNobody(big, {"CREATE", big + "/db.crc", big + "/*.bin"});
    EXPECT_EQ(r.status, 346 & 255) << r.err;
    std::vector<std::string> lines = DbLines(big + "/db.crc");
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[8], Tab({"?Open Error!", "HUGE.BIN", DATE, TIME, "W", "2GSE2GW"}));
}

TEST_F(CreateTest, WithoutACurrentFolderTheHeaderIsEmptyAndAMaskIsRelative) {
    MakeDirs(scratch / "gone");
    const std::string command = "cd '" + scratch / "gone" + "' && rmdir '" + scratch / "gone" +
                                "' && TZ=UTC '" + TavloPath() + "' CREATE '" + scratch / "db.crc" +
                                "' '*.txt' </dev/null >'" + scratch / "out" + "' 2>'" +
                                scratch / "err" + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(scratch / "err"),
              "WARNING: Using relative directory as can't get current directory.\a\n");
    EXPECT_EQ(ReadFile(scratch / "out"), "NO files processed.\n");
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    EXPECT_EQ(lines, Join({{"#CreationDate", "#TavloPgmVersion = 99.028", "#CurrentDir      = ",
                            "#FileSpec        = *.TXT", "", ";*** PROCESSING: \"*.TXT\" ***"},
                           Trailer(0, 0, 0)}));
}

TEST_F(CreateTest, AFileMatchedByTwoSpecificationsIsRecordedTwice) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    RunResult r = Run({"CREATE", scratch / "db.crc", scratch / "d/*.txt", scratch / "d/a.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string dir = Recorded(scratch / "d"),
                      entry = Tab({"352441C2", "A.TXT", DATE, TIME, "W", "3"});
    EXPECT_EQ(lines, Join({Header(scratch.path(), {dir + "\\*.TXT", dir + "\\A.*"}),
                           OneFileBlock(dir + "\\*.TXT", dir, entry),
                           OneFileBlock(dir + "\\A.*", dir, entry), Trailer(2, 0, 0)}));
}

// A specification whose folder has a twin on disk, as typed and from an
// '@' list (whose lines keep their case): the database could record only
// one name for both, so both folders are named, nothing under them is
// recorded, the other specifications are, and the run ends with 346.
TEST_F(CreateTest, NothingIsRecordedForAFolderWithACaseTwin) {
    for (const char* folder : {"DUP", "dup", "other"})
        MakeDirs(scratch / folder);
    MakeFile(scratch / "DUP/a", "a");
    MakeFile(scratch / "dup/b", "b");
    MakeFile(scratch / "other/c", "c");
    MakeFile(scratch / "l.lst", "dup\\*.*\n");
    // The folder as the specification names it, upper-cased from the command line.
    const auto twinFolder = [](const std::string& folder) {
        return "\"" + folder +
               "\" is not one folder: \"DUP\" and \"dup\" on disk answer to it; nothing under it "
               "was recorded";
    };
    for (const auto& [spec, folder] :
         std::vector<std::pair<std::string, std::string>>{{"dup\\*.*", "DUP"}, {"@l.lst", "dup"}}) {
        SCOPED_TRACE(spec);
        const std::string message = twinFolder(folder);
        const RunResult r = Run({"/Q", "/O", "CREATE", "db.crc", spec, "other\\*"});
        EXPECT_EQ(r.status, ShellStatusOf(346)) << r.err;
        EXPECT_EQ(r.err, "ERROR: " + message + "\n");
        const std::string db = ReadFile(scratch / "db.crc");
        EXPECT_NE(db.find(";*** ERROR: " + message + "\r\n"), std::string::npos) << db;
        EXPECT_EQ(db.find("@DUP\\"), std::string::npos) << db;
        EXPECT_NE(db.find("@OTHER\\\r\n" + Hex8(Crc32("c")) + "\tC\t"), std::string::npos) << db;
        EXPECT_NE(db.find("#CreateRc = 346\r\n"), std::string::npos) << db;
    }
}

TEST_F(CreateTest, AppendsOverwritesOrRefusesAnExistingDatabase) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    const std::string db = scratch / "db.crc";
    const std::string spec = Recorded(scratch / "d") + "\\*.TXT";
    const std::vector<std::string> block =
        Join({Header(scratch.path(), {spec}),
              OneFileBlock(spec, Recorded(scratch / "d"),
                           Tab({"352441C2", "A.TXT", DATE, TIME, "W", "3"})),
              Trailer(1, 0, 0)});

    // A new database; '+' on a name that does not exist creates it.
    RunResult first = Run({"CREATE", "+" + db, scratch / "d/*.txt"});
    EXPECT_EQ(first.status, 0) << first.err;
    std::vector<std::string> lines = DbLines(db);
    ExpectCreationDate(lines, 0);
    EXPECT_EQ(lines, block);
    EXPECT_EQ(first.out, "0x352441C2: " + Recorded(scratch / "d") +
                             "\\a.txt\n1 CRCs calculated (0 failures).\n");

    // Without /O or '+' nothing is touched.
    const std::string before = ReadFile(db);
    RunResult refused = Run({"CREATE", db, scratch / "d/*.txt"});
    EXPECT_EQ(refused.status, 339 & 255);
    EXPECT_EQ(refused.err, "The database \"" + db + "\" already exists.\a\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ReadFile(db), before);

    // '+' appends a second block after the first.
    RunResult appended = Run({"CREATE", "+" + db, scratch / "d/*.txt"});
    EXPECT_EQ(appended.status, 0) << appended.err;
    lines = DbLines(db);
    ASSERT_EQ(lines.size(), 2 * block.size());
    ExpectCreationDate(lines, 0);
    ExpectCreationDate(lines, block.size());
    EXPECT_EQ(lines, Join({block, block}));

    // /O writes it anew.
    RunResult overwritten = Run({"/O", "CREATE", db, scratch / "d/*.txt"});
    EXPECT_EQ(overwritten.status, 0) << overwritten.err;
    lines = DbLines(db);
    ExpectCreationDate(lines, 0);
    EXPECT_EQ(lines, block);
}

TEST_F(CreateTest, ANameThatIsAFolderExistsAndAMissingFolderCannotBeOpened) {
    MakeDirs(scratch / "taken");
    RunResult taken = Run({"CREATE", scratch / "taken", "x"});
    EXPECT_EQ(taken.status, 339 & 255);
    EXPECT_EQ(taken.err, "The database \"" + scratch / "taken" + "\" already exists.\a\n");
    RunResult missing = Run({"CREATE", scratch / "no/db.crc", "x"});
    EXPECT_EQ(missing.status, 348 & 255);
    EXPECT_EQ(missing.err, "Can't open the CRC file \"" + scratch / "no/db.crc" +
                               "\" (No such file or directory)\a\n");
    RunResult appendMissing = Run({"CREATE", "+" + scratch / "no/db.crc", "x"});
    EXPECT_EQ(appendMissing.status, 348 & 255);
    EXPECT_EQ(appendMissing.err, "Can't open the CRC file \"" + scratch / "no/db.crc" +
                                     "\" (No such file or directory)\a\n");
}

TEST_F(CreateTest, AFailedWriteOfTheDatabaseIsReported) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    RunResult full = Run({"/O", "CREATE", "/dev/full", scratch / "d/*.*"});
    EXPECT_EQ(full.status, 348 & 255);
    EXPECT_EQ(full.err, "Can't write the CRC file \"/dev/full\" (No space left on device)\a\n");
    EXPECT_EQ(full.out.find("CRCs calculated"), std::string::npos) << full.out;
    RunResult appended = Run({"CREATE", "+/dev/full", scratch / "d/*.*"});
    EXPECT_EQ(appended.status, 348 & 255);
    EXPECT_EQ(appended.err, "Can't write the CRC file \"/dev/full\" (No space left on device)\a\n");
}

TEST_F(CreateTest, WithoutASpecificationTheSyntaxScreenEndsWith321) {
    RunResult r = Run({"CREATE", scratch / "db.crc"});
    EXPECT_EQ(r.status, 321 & 255);
    EXPECT_NE(r.out.find("Expected at least 1 filespec!"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExistsForTest(scratch / "db.crc"));
}

TEST_F(CreateTest, OneMatchEachIsRequiredWithSlash1) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    const std::string dir = Recorded(scratch / "d");
    const std::string none = dir + "\\*.NONE", txt = dir + "\\*.TXT", tree = "+" + dir + "\\*.NONE";
    WriteFile(scratch / "empty.lst", "; nothing here\r\n\r\n");
    const std::string list = "@" + Recorded(scratch / "empty.lst");
    RunResult r =
        Run({"/1", "CREATE", scratch / "db.crc", scratch / "d/*.none", scratch / "d/*.txt",
             "+" + scratch / "d/*.none", "@" + scratch / "empty.lst"});
    EXPECT_EQ(r.status, 290 & 255) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    EXPECT_EQ(lines, Join({Header(scratch.path(), {none, txt, tree, list}),
                           {"", ";*** PROCESSING: \"" + none + "\" ***",
                            ";*** ERROR: Nothing matches \"" + none + "\""},
                           OneFileBlock(txt, dir, Tab({"352441C2", "A.TXT", DATE, TIME, "W", "3"})),
                           {"", ";*** PROCESSING: \"" + tree + "\" ***",
                            ";*** ERROR: Nothing matches \"" + tree + "\"", "",
                            ";*** PROCESSING: \"" + list + "\" ***"},
                           Trailer(1, 0, 290)}));

    // Without /1 nothing matching is no error; with nothing at all the console says so.
    RunResult quiet = Run({"CREATE", scratch / "db2.crc", scratch / "d/*.none"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "NO files processed.\n");
    lines = DbLines(scratch / "db2.crc");
    ExpectCreationDate(lines, 0);
    EXPECT_EQ(lines, Join({Header(scratch.path(), {none}),
                           {"", ";*** PROCESSING: \"" + none + "\" ***"},
                           Trailer(0, 0, 0)}));
}

TEST_F(CreateTest, ListFilesAreReadAsWrittenAndMayNest) {
    for (const char* folder : {"one", "two", "three"}) {
        MakeDirs(scratch / folder);
        MakeFile(scratch / folder + "/f.dat", "abc");
    }
    WriteFile(scratch / "Inner.Lst", "  " + scratch / "three/*.dat" + "\t; the third\r\n");
    WriteFile(scratch / "outer.lst", "; the weekly set\r\n"
                                     "\r\n"
                                     "   " +
                                         scratch / "two/*.*" +
                                         "   ; weekly\r\n"
                                         "@" +
                                         scratch / "Inner.Lst" +
                                         "\r\n"
                                         "@" +
                                         scratch / "missing.lst" + "\r\n");
    const std::string top = "@" + Recorded(scratch / "outer.lst");
    RunResult r =
        Run({"CREATE", scratch / "db.crc", scratch / "one/f.dat", "@" + scratch / "outer.lst"});
    EXPECT_EQ(r.status, 237 & 255) << r.err;
    std::string slashed = scratch / "missing.lst";
    std::replace(slashed.begin(), slashed.end(), '/', '\\');
    EXPECT_EQ(r.err,
              "ERROR: Can't open '@' file \"" + slashed + "\" (No such file or directory)\n");
    auto asRead = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string entry = Tab({"352441C2", "F.DAT", DATE, TIME, "W", "3"});
    EXPECT_EQ(
        lines,
        Join({Header(scratch.path(), {Recorded(scratch / "one/f.dat"), top}),
              OneFileBlock(Recorded(scratch / "one/f.dat"), Recorded(scratch / "one"), entry),
              {"", ";*** PROCESSING: \"" + top + "\" ***"},
              OneFileBlock(asRead(scratch / "two/*.*"), Recorded(scratch / "two"), entry),
              {"", ";*** PROCESSING: \"@" + asRead(scratch / "Inner.Lst") + "\" ***"},
              OneFileBlock(asRead(scratch / "three/*.dat"), Recorded(scratch / "three"), entry),
              {"", ";*** PROCESSING: \"@" + slashed + "\" ***"},
              Trailer(3, 0, 237)}));
}

TEST_F(CreateTest, AListThatIncludesItselfIsReadOnce) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/f.dat", "abc");
    WriteFile(scratch / "self.lst", scratch / "d/*.*" + "\n@" + scratch / "SELF.LST" + "\n");
    RunResult r = Run({"CREATE", scratch / "db.crc", "@" + scratch / "self.lst"});
    EXPECT_EQ(r.status, 237 & 255);
    std::string again = scratch / "SELF.LST";
    std::replace(again.begin(), again.end(), '/', '\\');
    EXPECT_EQ(r.err, "ERROR: '@' file \"" + again + "\" includes itself\n");
    std::string asRead = scratch / "d/f.dat";
    std::replace(asRead.begin(), asRead.end(), '/', '\\');
    EXPECT_EQ(r.out, "0x352441C2: " + asRead + "\n1 CRCs calculated (0 failures).\n")
        << "the list was walked once";
}

// Dot folders are entered at every depth: only "." and ".." are passed over.
TEST_F(CreateTest, ARecursiveWalkEntersDotFoldersAndRecordsDotFiles) {
    MakeDirs(scratch / "t/.git");
    MakeDirs(scratch / "t/sub/deeper");
    MakeDirs(scratch / "t/empty/only");
    MakeFile(scratch / "t/.profile", "abc");
    MakeFile(scratch / "t/.git/config", "abc");
    MakeDirs(scratch / "t/sub/.a/.b");
    MakeFile(scratch / "t/sub/.a/.b/k", "abc");
    MakeFile(scratch / "t/sub/deeper/ro.txt", "abc", 0444);
    MakeFile(scratch / "t/empty/only/.both", "abc", 0444);
    RunResult r = Run({"CREATE", scratch / "db.crc", "+" + scratch / "t/"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string t = Recorded(scratch / "t");
    const std::string spec = "+" + t + "\\";
    std::vector<std::string> body(lines.begin() + 6, lines.end() - 5);
    EXPECT_EQ(
        FolderGroups(body),
        Sorted({"@" + t + "\\ | " + Tab({"352441C2", ".PROFILE", DATE, TIME, "Y", "3"}), // hidden
                "@" + t + "\\EMPTY\\ONLY\\ | " +
                    Tab({"352441C2", ".BOTH", DATE, TIME, "Z", "3"}), // hidden and read-only
                "@" + t + "\\.GIT\\ | " + Tab({"352441C2", "CONFIG", DATE, TIME, "W", "3"}),
                "@" + t + "\\SUB\\.A\\.B\\ | " + Tab({"352441C2", "K", DATE, TIME, "W", "3"}),
                "@" + t + "\\SUB\\DEEPER\\ | " +
                    Tab({"352441C2", "RO.TXT", DATE, TIME, "X", "3"})})); // read-only
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 6),
        Join({Header(scratch.path(), {spec}), {"", ";*** PROCESSING: \"" + spec + "\" ***"}}));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), Trailer(5, 0, 0));
}

TEST_F(CreateTest, APlainMaskSearchesTheCurrentFolder) {
    MakeDirs(scratch / "here");
    MakeFile(scratch / "here/Note.TXT", "abc");
    RunResult r = Run({"CREATE", scratch / "db.crc", "*.txt"}, scratch / "here");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string current = CurrentDirValue(scratch / "here");
    EXPECT_EQ(lines, Join({Header(scratch / "here", {"*.TXT"}),
                           OneFileBlock("*.TXT", Upper(current),
                                        Tab({"352441C2", "NOTE.TXT", DATE, TIME, "W", "3"})),
                           Trailer(1, 0, 0)}));
    EXPECT_EQ(r.out, "0x352441C2: " + current + "\\Note.TXT\n1 CRCs calculated (0 failures).\n");
}

// '+' and '@' do not combine: +@LIST.TXT is a mask walked with its subtree,
// and no list file is read.
TEST_F(CreateTest, APlusBeforeAnAtIsAMaskWithItsSubtree) {
    MakeDirs(scratch / "here/s");
    MakeFile(scratch / "here/@list.txt", "abc");
    MakeFile(scratch / "here/s/@List.TXT", "abc");
    WriteFile(scratch / "here/list.txt", scratch / "here/*.*" + "\n");
    RunResult r = Run({"CREATE", scratch / "db.crc", "+@list.txt"}, scratch / "here");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string current = CurrentDirValue(scratch / "here");
    const std::string entry = Tab({"352441C2", "@LIST.TXT", DATE, TIME, "W", "3"});
    EXPECT_EQ(lines, Join({Header(scratch / "here", {"+@LIST.TXT"}),
                           OneFileBlock("+@LIST.TXT", Upper(current), entry),
                           {"@" + Upper(current) + "\\S\\", entry},
                           Trailer(2, 0, 0)}));
}

TEST_F(CreateTest, TheDatabaseInsideTheWalkedFolderIsRecorded) {
    MakeDirs(scratch / "d");
    RunResult r = Run({"CREATE", scratch / "d/db.crc", scratch / "d/*.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "d/db.crc");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[6], "@" + Recorded(scratch / "d") + "\\");
    const std::vector<std::string> fields = Fields(lines[7]);
    ASSERT_EQ(fields.size(), 6u) << lines[7];
    EXPECT_EQ(fields[0].size(), 8u);
    EXPECT_EQ(fields[0].find_first_not_of("0123456789ABCDEF"), std::string::npos) << fields[0];
    EXPECT_EQ(fields[1], "DB.CRC");
    EXPECT_TRUE(IsBase36(fields[2], 4) && IsBase36(fields[3], 4) && IsBase36(fields[5], 13))
        << lines[7];
    EXPECT_EQ(fields[4], "W");
}

TEST_F(CreateTest, NamesThatWouldBreakTheirLineAreRefused) {
    MakeDirs(scratch / "n/tab\tdir");
    MakeDirs(scratch / "n/line\ndir");
    MakeFile(scratch / "n/tab\tname.txt", "abc");
    MakeFile(scratch / "n/new\nline.txt", "abc");
    MakeFile(scratch / "n/tab\tdir/inside.txt", "abc");
    MakeFile(scratch / "n/line\ndir/inside.txt", "abc");
    MakeDirs(scratch / "n/ok");
    MakeFile(scratch / "n/ok/fine.txt", "abc");
    RunResult r = Run({"CREATE", scratch / "db.crc", "+" + scratch / "n/*.*"});
    EXPECT_EQ(r.status, 346 & 255) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string n = Recorded(scratch / "n");
    std::vector<std::string> body(lines.begin() + 6, lines.end() - 5);
    const std::string because = "\" because it holds the delimiter or a line end";
    EXPECT_EQ(Sorted(body),
              Sorted({";*** Name ERROR on \"line?dir" + because,
                      ";*** Name ERROR on \"new?line.txt" + because,
                      ";*** Name ERROR on \"tab?dir" + because,
                      ";*** Name ERROR on \"tab?name.txt" + because, "@" + n + "\\OK\\",
                      Tab({"352441C2", "FINE.TXT", DATE, TIME, "W", "3"})}));
    auto ok = std::find(body.begin(), body.end(), "@" + n + "\\OK\\");
    ASSERT_NE(ok, body.end());
    ASSERT_NE(ok + 1, body.end());
    EXPECT_EQ(ok[1], Tab({"352441C2", "FINE.TXT", DATE, TIME, "W", "3"}));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), Trailer(1, 2, 346));
    std::vector<std::string> out = SplitLines(r.out, "\n");
    const std::string refused = "            * it holds the delimiter or a line end";
    EXPECT_EQ(Sorted(out),
              Sorted({refused, refused, "0x352441C2: " + n + "\\ok\\fine.txt",
                      "1 CRCs calculated (2 failures).", "??????????: " + n + "\\new?line.txt",
                      "??????????: " + n + "\\tab?name.txt"}));
}

// A line feed in the current folder or in a specification would split a
// header or comment line, and the second half would read as a corrupt entry.
TEST_F(CreateTest, LineFeedsInTheHeaderAndCommentsAreShownAsQuestionMarks) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    const std::string folder = scratch / "nl\ndir";
    MakeDirs(folder);
    const std::string dir = Recorded(scratch / "d");
    RunResult r =
        Run({"/1", "CREATE", scratch / "db.crc", scratch / "d/*.txt", scratch / "d/x\ny"}, folder);
    EXPECT_EQ(r.status, 290 & 255) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    std::string current = CurrentDirValue(folder);
    std::replace(current.begin(), current.end(), '\n', '?');
    EXPECT_EQ(
        lines,
        Join({{"#CreationDate", "#TavloPgmVersion = 99.028", "#CurrentDir      = " + current,
               "#FileSpec        = " + dir + "\\*.TXT", "#FileSpec        = " + dir + "\\X?Y"},
              OneFileBlock(dir + "\\*.TXT", dir, Tab({"352441C2", "A.TXT", DATE, TIME, "W", "3"})),
              {"", ";*** PROCESSING: \"" + dir + "\\X?Y\" ***",
               ";*** ERROR: Nothing matches \"" + dir + "\\X?Y\""},
              Trailer(1, 0, 290)}));
    RunResult compared = Run({"COMPARE", scratch / "db.crc"}, folder);
    EXPECT_EQ(compared.status, 0) << compared.err;
}

// A line longer than the reader's 10000 characters (the line end counting as
// one) would go on as a line of its own, read as a corrupt entry: the texts
// of header and comment lines are cut to fit.
TEST_F(CreateTest, LongSpecificationsAreCutToALineTheReaderTakesWhole) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    // The longest line a list file may hold (a longer one is an error).
    const std::string longLine = std::string(9999, 'L');
    WriteFile(scratch / "long.lst", longLine + "\r\n" + scratch / "d/*.txt" + "\r\n");
    const std::string longSpec = scratch / "d/" + std::string(12000, 'x');
    RunResult r = Run({"/1", "CREATE", scratch / "db.crc", "@" + scratch / "long.lst", longSpec});
    EXPECT_EQ(r.status, 290 & 255) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ExpectCreationDate(lines, 0);
    const std::string dir = Recorded(scratch / "d"), list = "@" + Recorded(scratch / "long.lst");
    // The text is cut so that the line, with its line end, is 10000 characters.
    auto fit = [](const std::string& before, const std::string& text, const std::string& after) {
        return before + text.substr(0, 9999 - before.size() - after.size()) + after;
    };
    std::string asRead = scratch / "d/*.txt";
    std::replace(asRead.begin(), asRead.end(), '/', '\\');
    EXPECT_EQ(lines,
              Join({Header(scratch.path(), {list}),
                    {fit("#FileSpec        = ", Recorded(longSpec), ""), "",
                     ";*** PROCESSING: \"" + list + "\" ***", "",
                     fit(";*** PROCESSING: \"", longLine, "\" ***"),
                     fit(";*** ERROR: Nothing matches \"", longLine, "\"")},
                    OneFileBlock(asRead, dir, Tab({"352441C2", "A.TXT", DATE, TIME, "W", "3"})),
                    {"", fit(";*** PROCESSING: \"", Recorded(longSpec), "\" ***"),
                     fit(";*** ERROR: Nothing matches \"", Recorded(longSpec), "\"")},
                    Trailer(1, 0, 290)}));
    RunResult compared = Run({"COMPARE", scratch / "db.crc"});
    EXPECT_EQ(compared.status, 0) << compared.err.substr(0, 200);
}

TEST_F(CreateTest, AnotherDelimiterSeparatesTheFields) {
    MakeDirs(scratch / "d");
    MakeFile(scratch / "d/a.txt", "abc");
    MakeFile(scratch / "d/b,c.txt", "abc");
    RunResult r = Run({"/D,", "CREATE", scratch / "db.crc", scratch / "d/a.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = DbLines(scratch / "db.crc");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[7], "352441C2,A.TXT," + DATE + "," + TIME + ",W,3");
    RunResult comma = Run({"/D,", "/O", "CREATE", scratch / "db.crc", scratch / "d/b*"});
    EXPECT_EQ(comma.status, 346 & 255) << comma.err;
    lines = DbLines(scratch / "db.crc");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[6],
              ";*** Name ERROR on \"b?c.txt\" because it holds the delimiter or a line end");
}

TEST_F(CreateTest, TheEchoShortensLongPathsTo67Columns) {
    const std::string deep = scratch / "a-rather-long-folder-name/and-another-one-below-it";
    MakeDirs(deep);
    MakeFile(deep + "/file.txt", "abc");
    RunResult r = Run({"CREATE", scratch / "db.crc", deep + "/*.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = Recorded(deep) + "\\file.txt";
    ASSERT_GT(path.size(), 67u);
    size_t tail = path.find('\\', path.size() - 67 + 5);
    EXPECT_EQ(r.out, "0x352441C2: " + path.substr(0, 3) + "\xFA\xFA" + path.substr(tail) +
                         "\n1 CRCs calculated (0 failures).\n");
}

} // namespace
