// The /N report on a tree with one file of each outcome: the path of each
// report line is the one on disk (a stat of it finds the file), the detail
// lines show the time with its zone, the mode beside its octal and the
// owner by name and number; and the report is the design's but for those.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// A zone with summer time, by its rules: the report shows each time with
// the offset in force then.
constexpr const char* NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";

// A number no account has, for an owner shown by number alone.
constexpr uid_t NO_ACCOUNT = 54321;

// One file of the tree: its outcome, where it lies, how the report names it
// (relative to the scratch folder), and what the detail lines show. A
// design block records no mode or owner: its PREVIOUS line shows none.
struct NativeCase {
    const char* outcome;
    const char* file;         // on disk
    const char* shown;        // in the report: the case on disk, '?' for a control byte
    const char* shownFolded;  // for a design block, where it differs from shown
    const char* previousMode; // of an /S block; nullptr: no PREVIOUS line
    const char* currentMode;  // nullptr: no CURRENT line
    const char* previousTime; // nullptr: not looked at
    const char* currentTime;
    bool rescanOnly = false;    // a new file, which only the walk finds
    bool ownedByNobody = false; // made NO_ACCOUNT's after CREATE (root only)
    bool secureOnly = false;    // a change only an /S block sees (its mode or owner)
};

const std::vector<NativeCase>& Cases() {
    static const std::vector<NativeCase> cases = {
        {"DIFFERENT", "t/Sub/Changed.txt", "t/Sub/Changed.txt", nullptr, "-rw-r--r-- 0644",
         "-rw-r----- 0640", "2027-01-03 17:10:44 -0500", "2027-07-01 04:00:00 -0400"},
        {"MODE DIFFERS", "t/Run.sh", "t/Run.sh", nullptr, "-rwxr-xr-x 0755", "-rwsr-xr-x 4755",
         nullptr, nullptr, false, false, true},
        {"MODE DIFFERS", "t/Owned.txt", "t/Owned.txt", nullptr, "-rw-r--r-- 0644",
         "-rw-r--r-- 0644", nullptr, nullptr, false, true, true},
        {"NEW FILE", "t/New.txt", "t/New.txt", nullptr, nullptr, "-rw-r--r-T 1644", nullptr,
         nullptr, true},
        {"NEW FILE", "t/Bad\x01Name.txt", "t/Bad?Name.txt", nullptr, nullptr, "-rw-r--r-- 0644",
         nullptr, nullptr, true},
        // Gone: an exact name is its path; a design name's folder is named
        // as on disk, the rest as recorded.
        {"DELETED", "t/Gone.txt", "t/Gone.txt", "t/GONE.TXT", "-rw-r--r-- 0644", nullptr, nullptr,
         nullptr},
    };
    return cases;
}

// How a run is made: the command after the flags, on a database made with
// /S (exact names, modes and owners) or without (a design block).
struct ModeCase {
    const char* name;
    std::vector<std::string> command;
    bool rescan;
    bool update;
    bool secure;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

const ModeCase MODES[] = {
    {"rescan", {"COMPARE", "db.crc"}, true, false, true},
    {"listed_files_only", {"COMPARE", "db.crc", "$ListedFilesOnly"}, false, false, true},
    {"update", {"UPDATE", "db.crc"}, true, true, true},
    {"rescan_design", {"COMPARE", "db.crc"}, true, false, false},
    {"listed_files_only_design", {"COMPARE", "db.crc", "$ListedFilesOnly"}, false, false, false},
    {"update_design", {"UPDATE", "db.crc"}, true, true, false},
};

// A detail line of /N taken apart at its columns: "              *
// PREVIOUS: 0x1A2B3C4D   2027-01-03 17:10:44 -0500  -rw-r--r-- 0644
// 43,416  root:root 0:0"; ok only when each part has its shape.
struct NativeDetail {
    bool ok = false;
    std::string start, time, mode, size, owner;
};

// Whether text has the shape: '#' a digit, 'o' an octal digit, '+' a sign,
// 'l' a letter of a mode, any other character itself.
bool Shaped(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char s = shape[i];
        const bool fits = s == '#'   ? c >= '0' && c <= '9'
                          : s == 'o' ? c >= '0' && c <= '7'
                          : s == '+' ? c == '+' || c == '-'
                          : s == 'l' ? std::string("-rwxsStT").find(c) != std::string::npos
                                     : c == s;
        if (!fits)
            return false;
    }
    return true;
}

NativeDetail ParseNativeDetail(const std::string& line) {
    NativeDetail d;
    if (line.size() < 94 || line.substr(37, 2) != "  " || line.substr(64, 2) != "  " ||
        line.substr(81, 2) != "  ")
        return d;
    d.start = line.substr(0, 37);
    d.time = line.substr(39, 25);
    d.mode = line.substr(66, 15);
    d.size = line.substr(83, 11);
    d.size.erase(0, d.size.find_first_not_of(' '));
    if (line.size() > 94)
        d.owner = line.rfind("  ", 94) == 94 ? line.substr(96) : "?";
    d.ok = (Shaped(d.time, "####-##-## ##:##:## +####") ||
            d.time == "unknown" + std::string(18, ' ')) &&
           (Shaped(d.mode, "llllllllll oooo") || d.mode == "unknown" + std::string(8, ' ')) &&
           !d.size.empty() && d.size.find_first_not_of("0123456789,") == std::string::npos &&
           d.owner != "?";
    d.time.erase(d.time.find_last_not_of(' ') + 1);
    d.mode.erase(d.mode.find_last_not_of(' ') + 1);
    return d;
}

// What the test expects of an owner: names (or numbers) and numbers.
std::string OwnerOf(uid_t uid, gid_t gid) {
    const passwd* user = getpwuid(uid);
    const group* grp = getgrgid(gid);
    const std::string u = std::to_string(uid), g = std::to_string(gid);
    return (user ? user->pw_name : u) + ":" + (grp ? grp->gr_name : g) + " " + u + ":" + g;
}

// The report line of a name and the detail lines under it.
struct Reported {
    std::string line;
    std::vector<std::string> details;
};

std::vector<Reported> ReportedLines(const std::string& text) {
    std::vector<Reported> reported;
    for (const std::string& line : SplitLines(text, "\n")) {
        if (line.size() > 14 && line.substr(12, 2) == ": " && line[0] != ' ')
            reported.push_back({line, {}});
        else if (!reported.empty() && line.rfind("              * ", 0) == 0)
            reported.back().details.push_back(line);
    }
    return reported;
}

class NativeReport : public ::testing::TestWithParam<ModeCase> {
  protected:
    ScratchDir scratch;
    std::string root; // the scratch folder as the file system names it
    bool asRoot = geteuid() == 0 && getpwuid(NO_ACCOUNT) == nullptr;

    void SetUp() override {
        char real[PATH_MAX];
        ASSERT_NE(realpath(scratch.path().c_str(), real), nullptr);
        root = real;
    }

    RunResult Run(std::vector<std::string> flags, const std::vector<std::string>& command) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.env["TZ"] = NEW_YORK;
        flags.insert(flags.begin(), "/Q");
        flags.insert(flags.end(), command.begin(), command.end());
        return RunTavlo(flags, options);
    }

    void Make(const char* file, uint32_t mode) {
        WriteFile(scratch / file, std::string("content of ") + file);
        ASSERT_EQ(chmod((scratch / file).c_str(), mode), 0);
    }

    // A database of the tree made with /S, then each file of a case changed.
    void MakeTree() {
        MakeDirs(scratch / "t/Sub");
        Make("t/Same.txt", 0644);
        Make("t/Sub/Changed.txt", 0644);
        SetMtime(scratch / "t/Sub/Changed.txt", 2027, 1, 3, 22, 10, 44);
        Make("t/Run.sh", 0755);
        Make("t/Owned.txt", 0644);
        Make("t/Gone.txt", 0644);
        const std::vector<std::string> flags =
            GetParam().secure ? std::vector<std::string>{"/S"} : std::vector<std::string>{};
        ASSERT_EQ(Run(flags, {"CREATE", "db.crc", "+t\\*"}).status, 0);
        WriteFile(scratch / "t/Sub/Changed.txt", "changed");
        ASSERT_EQ(chmod((scratch / "t/Sub/Changed.txt").c_str(), 0640), 0);
        SetMtime(scratch / "t/Sub/Changed.txt", 2027, 7, 1, 8, 0, 1);
        ASSERT_EQ(chmod((scratch / "t/Run.sh").c_str(), 04755), 0);
        if (asRoot) {
            ASSERT_EQ(chown((scratch / "t/Owned.txt").c_str(), NO_ACCOUNT, NO_ACCOUNT), 0);
        }
        Make("t/New.txt", 01644);
        Make("t/Bad\x01Name.txt", 0644);
        RemoveAll(scratch / "t/Gone.txt");
    }

    bool Expected(const NativeCase& c) const {
        return (GetParam().rescan || !c.rescanOnly) && (asRoot || !c.ownedByNobody) &&
               (GetParam().secure || !c.secureOnly);
    }
};

// A detail line: its mode, time and owner as the case and the file say.
void CheckDetail(const std::string& line, const char* mode, const char* time,
                 const std::string& owner) {
    const NativeDetail d = ParseNativeDetail(line);
    ASSERT_TRUE(d.ok) << line;
    EXPECT_EQ(d.mode, mode) << line;
    if (time) {
        EXPECT_EQ(d.time, time) << line;
    }
    EXPECT_EQ(d.owner, owner) << line;
}

TEST_P(NativeReport, EachOutcomeNamesItsPathWithItsModeTimeAndOwner) {
    MakeTree();
    const RunResult r = Run({"/N"}, GetParam().command);
    ASSERT_EQ(r.status, GetParam().update ? 0 : 1) << r.err;
    const std::vector<Reported> reported = ReportedLines(GetParam().update ? r.out : r.err);
    size_t expected = 0;
    for (const NativeCase& c : Cases()) {
        if (!Expected(c))
            continue;
        ++expected;
        const bool secure = GetParam().secure;
        const std::string shown = secure || !c.shownFolded ? c.shown : c.shownFolded;
        SCOPED_TRACE(shown);
        const std::string path = root + "/" + shown;
        const std::string line =
            (std::string(c.outcome) + "            ").substr(0, 12) + ": " + path;
        const Reported* found = nullptr;
        for (const Reported& each : reported)
            if (each.line == line)
                found = &each;
        ASSERT_NE(found, nullptr) << "no line \"" << line << "\" in\n" << r.err << r.out;
        struct stat onDisk {};
        if (c.currentMode && shown == c.file) {
            // The path pasted as it is reaches the file itself.
            struct stat pasted {};
            ASSERT_EQ(stat(path.c_str(), &pasted), 0) << path;
            ASSERT_EQ(stat((scratch / c.file).c_str(), &onDisk), 0);
            EXPECT_EQ(pasted.st_ino, onDisk.st_ino);
        }
        if (!c.currentMode) {
            struct stat folder {};
            EXPECT_EQ(stat((root + "/t").c_str(), &folder), 0);
        }
        if (GetParam().update)
            continue; // UPDATE's lines have no detail lines
        // What a block records of the mode and owner: nothing in a design block.
        const char* recordedMode = secure ? c.previousMode : "unknown";
        const std::string recordedOwner = secure ? OwnerOf(geteuid(), getegid()) : "";
        size_t at = 0;
        if (c.previousMode) {
            ASSERT_GT(found->details.size(), at);
            EXPECT_NE(found->details[at].find("* PREVIOUS"), std::string::npos);
            CheckDetail(found->details[at++], recordedMode, c.previousTime, recordedOwner);
            if (found->details.size() > at &&
                found->details[at].find("SHA-256") != std::string::npos)
                ++at;
        }
        if (c.currentMode) {
            ASSERT_GT(found->details.size(), at);
            EXPECT_NE(found->details[at].find("* CURRENT"), std::string::npos);
            ASSERT_EQ(lstat((scratch / c.file).c_str(), &onDisk), 0);
            CheckDetail(found->details[at], c.currentMode, c.currentTime,
                        OwnerOf(onDisk.st_uid, onDisk.st_gid));
        }
    }
    EXPECT_EQ(reported.size(), expected) << r.err << r.out;
}

// The name the design's report shows for a path of /N: below the scratch
// folder, '/' as '\', and upper-cased unless the block holds exact names.
std::string DesignNameOf(const std::string& root, const std::string& path, bool exact) {
    const std::string relative = path.substr(root.size() + 1);
    return exact ? DesignPath(relative) : RecordedName(relative);
}

// The entry lines of a database, without the lines that say when it was made.
std::vector<std::string> EntriesOf(const std::string& database) {
    std::vector<std::string> entries;
    for (const std::string& line : SplitLines(database, "\r\n"))
        if (!line.empty() && line[0] != '#' && line[0] != ';')
            entries.push_back(line);
    return entries;
}

// The size of a detail line: the design's last field, /N's after the mode.
std::string SizeOf(const std::string& line, bool native) {
    if (!native)
        return line.substr(line.find_last_of(' ') + 1);
    const NativeDetail d = ParseNativeDetail(line);
    return d.ok ? d.size : "?";
}

// The command of the case on another database.
std::vector<std::string> On(const std::vector<std::string>& command, const std::string& database) {
    std::vector<std::string> on = command;
    on[1] = database;
    return on;
}

TEST_P(NativeReport, DiffersFromTheDesignReportOnlyInNamesTimesModesAndOwners) {
    MakeTree();
    // UPDATE writes its database anew: each report is made from a copy.
    WriteFile(scratch / "design.crc", ReadFile(scratch / "db.crc"));
    const RunResult design = Run({}, On(GetParam().command, "design.crc"));
    const RunResult native = Run({"/N"}, GetParam().command);
    EXPECT_EQ(native.status, design.status);
    const bool update = GetParam().update;
    // The report is on standard error; UPDATE's lines are on standard output.
    EXPECT_EQ(update ? native.err : native.out, update ? design.err : design.out);
    const std::vector<std::string> a = SplitLines(update ? design.out : design.err, "\n");
    const std::vector<std::string> b = SplitLines(update ? native.out : native.err, "\n");
    ASSERT_EQ(a.size(), b.size()) << design.err << native.err;
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(b[i]);
        const bool reportLine = a[i].size() > 14 && a[i].substr(12, 2) == ": " && a[i][0] != ' ';
        const bool detailLine = a[i].rfind("              * ", 0) == 0;
        if (reportLine) {
            EXPECT_EQ(b[i].substr(0, 14), a[i].substr(0, 14));
            ASSERT_EQ(b[i].compare(14, root.size() + 1, root + "/"), 0);
            EXPECT_EQ(DesignNameOf(root, b[i].substr(14), GetParam().secure), a[i].substr(14));
        } else if (detailLine) {
            EXPECT_EQ(b[i].substr(0, 37), a[i].substr(0, 37)); // label and CRC
            EXPECT_EQ(SizeOf(b[i], true), SizeOf(a[i], false));
        } else {
            EXPECT_EQ(b[i], a[i]); // the /S lines, the totals
        }
    }
    // Both UPDATEs wrote the same entries.
    if (update) {
        EXPECT_EQ(EntriesOf(ReadFile(scratch / "db.crc")),
                  EntriesOf(ReadFile(scratch / "design.crc")));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, NativeReport, ::testing::ValuesIn(MODES),
                         [](const auto& each) { return std::string(each.param.name); });

} // namespace
