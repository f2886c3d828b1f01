// The workers change nothing a user sees: CREATE and every COMPARE give the
// same bytes, exit status and database with one thread as with eight, in
// the cases only the order of parallel reads could break.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testing_support;

namespace {

class ThreadsTest : public testing::Test {
  protected:
    ThreadsTest() { MakeDirs(tree); }

    RunResult Tavlo(const std::vector<std::string>& args, const std::string& threads,
                    bool asNobody = false) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.env["TAVLO_THREADS"] = threads;
        options.asNobody = asNobody;
        return RunTavlo(args, options);
    }

    // The same command with one and with eight workers: the same status,
    // output and (for CREATE) database, but for the creation date.
    RunResult Both(const std::vector<std::string>& args, bool asNobody = false) {
        const RunResult one = Tavlo(args, "1", asNobody);
        const std::string database = Database();
        const RunResult eight = Tavlo(args, "8", asNobody);
        EXPECT_EQ(eight.status, one.status);
        EXPECT_EQ(eight.out, one.out);
        EXPECT_EQ(eight.err, one.err);
        EXPECT_EQ(Database(), database);
        return one;
    }

    // Both with the ordinary reads alone (TAVLO_NO_RING) and with rings
    // where the system has them: the same status and output.
    RunResult Ways(const std::vector<std::string>& args, bool asNobody) {
        RunResult ordinary;
        for (const char* threads : {"1", "8"}) {
            for (const char* noRing : {"1", ""}) {
                RunOptions options;
                options.stdinFromDevNull = true;
                options.workingDirectory = scratch.path();
                options.env["TAVLO_THREADS"] = threads;
                options.env["TAVLO_NO_RING"] = noRing;
                options.asNobody = asNobody && geteuid() == 0;
                const RunResult r = RunTavlo(args, options);
                if (*threads == '1' && *noRing == '1') {
                    ordinary = r;
                    continue;
                }
                SCOPED_TRACE(std::string(threads) + " threads" + (*noRing ? "" : ", rings"));
                EXPECT_EQ(r.status, ordinary.status);
                EXPECT_EQ(r.out, ordinary.out);
                EXPECT_EQ(r.err, ordinary.err);
            }
        }
        return ordinary;
    }

    std::string Database() {
        std::string text = ReadFile(scratch / "db.crc");
        const size_t date = text.find("#CreationDate");
        if (date != std::string::npos)
            text.erase(date, text.find('\n', date) - date);
        return text;
    }

    ScratchDir scratch;
    std::string tree = scratch / "tree";
};

std::string Bytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 131 + (i >> 12));
    return bytes;
}

TEST_F(ThreadsTest, AMixedTreeGivesTheSameBytes) {
    for (int d = 0; d < 4; ++d)
        MakeDirs(tree + "/d" + std::to_string(d));
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 40; ++f)
            WriteFile(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                      Bytes(static_cast<size_t>(f * 997), static_cast<char>(d)));
    WriteFile(tree + "/big.bin", Bytes((20u << 20) + 5, 'b'));
    WriteFile(tree + "/bad\tname.txt", "x");
    WriteFile(scratch / "list.lst", "+tree\\d1\\*.txt\n@missing.lst\ntree\\*.bin\n");
    const RunResult create =
        Both({"/O", "/Q", "CREATE", "db.crc", "+tree/*.*", "@list.lst", "tree/none.*"});
    EXPECT_EQ(create.status, 237) << create.err;

    WriteFile(tree + "/d2/f7.txt", "changed");
    WriteFile(tree + "/d3/new.txt", "new");
    const RunResult rescan = Both({"/Q", "/Cexit 3", "COMPARE", "db.crc"});
    EXPECT_EQ(rescan.status, 536 & 0xFF) << rescan.err;
    Both({"/Q", "/T", "COMPARE", "db.crc", "$ListedFilesOnly"});
}

// The reads through rings and the ordinary ones give the same bytes, with
// one worker and with eight, where reads fail: a listed file gone, one now
// a FIFO, one its reader may not open, one a link to a folder, besides files
// read whole, changed and just written.
TEST_F(ThreadsTest, FailedReadsSayTheSameWithAndWithoutRings) {
    const std::vector<std::string> names = {"gone", "fifo", "locked", "link", "changed", "same"};
    for (const std::string& name : names)
        WriteFile(tree + "/" + name, Bytes(3000, name[0]));
    for (int f = 0; f < 40; ++f) // past one submission of a ring
        WriteFile(tree + "/f" + std::to_string(f), Bytes(static_cast<size_t>(f * 1500), 'f'));
    ASSERT_EQ(Tavlo({"/O", "/Q", "CREATE", "db.crc", "+tree/*"}, "1").status, 0);
    chmod((scratch / "db.crc").c_str(), 0644); // a new database is its maker's alone
    for (const std::string& folder : {scratch.path(), tree})
        chmod(folder.c_str(), 0755);
    std::filesystem::remove(tree + "/gone");
    std::filesystem::remove(tree + "/fifo");
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0644), 0);
    chmod((tree + "/locked").c_str(), 0600);
    std::filesystem::remove(tree + "/link");
    MakeDirs(tree + "/folder");
    std::filesystem::create_directory_symlink("folder", tree + "/link");
    WriteFile(tree + "/changed", "other bytes");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"},
          std::vector<std::string>{"/Q", "COMPARE", "db.crc"}}) {
        const RunResult ordinary = Ways(args, true);
        const std::string said = ordinary.out + ordinary.err;
        EXPECT_NE(ordinary.status, 0) << said;
        EXPECT_NE(said.find("TREE\\LOCKED (Permission denied)"), std::string::npos) << said;
    }
}

// Folders that finish out of order: a huge folder first (a large file among
// many), many tiny ones after it. The output and the database keep the
// walk's order.
TEST_F(ThreadsTest, AHugeFolderFirstThenManyTinyOnes) {
    MakeDirs(tree + "/a-huge");
    WriteFile(tree + "/a-huge/big.bin", Bytes((24u << 20) + 9, 'h'));
    for (int f = 0; f < 1500; ++f)
        WriteFile(tree + "/a-huge/f" + std::to_string(f), Bytes(static_cast<size_t>(f % 97), 'x'));
    for (int d = 0; d < 150; ++d) {
        const std::string folder = tree + "/t" + std::to_string(d);
        MakeDirs(folder);
        WriteFile(folder + "/only.txt", Bytes(static_cast<size_t>(d), 't'));
    }
    ASSERT_EQ(Both({"/O", "CREATE", "db.crc", "+tree/*.*"}).status, 0);
    WriteFile(tree + "/t77/only.txt", "changed");
    WriteFile(tree + "/a-huge/f3", "changed too");
    EXPECT_EQ(Both({"COMPARE", "db.crc"}).status, 1);
    EXPECT_EQ(Both({"/T", "COMPARE", "db.crc", "$ListedFilesOnly"}).status, 1);
}

// An '@' list naming files of many folders in a mixed order: the folders
// kept open for the run are bounded by the files the process may open, and
// when they are dropped and opened again the database is the same as with
// room for all of them.
TEST_F(ThreadsTest, ManyFoldersOfAListUnderALowLimitOnOpenFiles) {
    std::string list;
    for (int d = 0; d < 30; ++d) {
        MakeDirs(tree + "/d" + std::to_string(d));
        for (int f = 0; f < 3; ++f)
            WriteFile(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                      Bytes(static_cast<size_t>(d * 3 + f), 'l'));
    }
    for (int n = 0; n < 90; ++n) {
        const int at = (n * 53) % 90;
        list += "tree\\d" + std::to_string(at / 3) + "\\f" + std::to_string(at % 3) + "\n";
    }
    WriteFile(scratch / "files.lst", list);
    ASSERT_EQ(Both({"/O", "/Q", "CREATE", "db.crc", "@files.lst"}).status, 0);
    const std::string roomy = Database();
    for (const char* threads : {"1", "8"}) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.env["TAVLO_THREADS"] = threads;
        options.executable = "/usr/bin/prlimit";
        const RunResult tight = RunTavlo(
            {"--nofile=48:48", TavloPath(), "/O", "/Q", "CREATE", "db.crc", "@files.lst"}, options);
        EXPECT_EQ(tight.status, 0) << tight.err;
        EXPECT_EQ(Database(), roomy) << threads;
    }
    WriteFile(tree + "/d17/f1", "changed");
    EXPECT_EQ(Both({"/Q", "COMPARE", "db.crc"}).status, 1);
}

// An '@' list over more folders than are opened ahead at once, in an order
// that jumps between them: the folders of the lines are opened and listed
// ahead of their turn, and the run gives what a run of one thread, a line
// at a time, gives: among a folder that is missing, one that is a file, a
// '+' line, a nested list and names that differ from the disk in case.
TEST_F(ThreadsTest, AListOverManyFoldersIsReadAhead) {
    for (int d = 0; d < 100; ++d) {
        MakeDirs(tree + "/d" + std::to_string(d));
        for (int f = 0; f < 4; ++f)
            WriteFile(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                      Bytes(static_cast<size_t>(d * 4 + f), 'a'));
    }
    WriteFile(tree + "/plain", "a file where the list names a folder");
    WriteFile(scratch / "inner.lst", "tree\\d9\\f0\ntree\\d10\\*\n");
    std::string list;
    for (int n = 0; n < 400; ++n) {
        const int at = (n * 131) % 400;
        const std::string name =
            "tree\\d" + std::to_string(at / 4) + "\\f" + std::to_string(at % 4);
        std::string typed = name;
        if (n % 50 == 7)
            for (char& c : typed)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        list += typed + "\n";
        if (n == 100)
            list += "tree\\gone\\f0\ntree\\plain\\f0\n+tree\\d3\\*\n@inner.lst\n";
    }
    WriteFile(scratch / "files.lst", list);
    const RunResult create = Both({"/O", "/Q", "CREATE", "db.crc", "@files.lst"});
    EXPECT_EQ(create.status, 0) << create.err;
    const std::string database = Database();
    size_t entries = 0; // lines of a CRC, a tab and a name
    std::istringstream lines(database);
    for (std::string line; std::getline(lines, line);)
        entries += line.size() > 9 && line[8] == '\t' ? 1 : 0;
    EXPECT_EQ(entries, 400u + 4 + 1 + 4) << database.substr(0, 2000);

    WriteFile(tree + "/d33/f2", "changed");
    RemoveAll(tree + "/d71");
    for (const RunResult& run : {Both({"/Q", "COMPARE", "db.crc"}),
                                 Both({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"})}) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("DIFFERENT   : TREE\\D33\\F2\n"), std::string::npos) << run.err;
        for (int f = 0; f < 4; ++f)
            EXPECT_NE(run.err.find("DELETED     : TREE\\D71\\F" + std::to_string(f)),
                      std::string::npos)
                << run.err;
        EXPECT_NE(run.err.find("Different: 1"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Deleted: 4"), std::string::npos) << run.err;
    }
}

// A low limit on open files takes workers and folders opened ahead, not
// reads: every mode gives what a roomy run gives, with one thread or eight
// (eight ask for more workers and folders ahead than 16 files allow).
TEST_F(ThreadsTest, EveryModeUnderALowLimitOnOpenFiles) {
    for (int d = 0; d < 40; ++d) {
        MakeDirs(tree + "/d" + std::to_string(d));
        for (int f = 0; f < 4; ++f)
            WriteFile(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                      Bytes(static_cast<size_t>(d * 100 + f * 7 + 1), 'o'));
    }
    ASSERT_EQ(Both({"/O", "/Q", "CREATE", "db.crc", "+tree\\*"}).status, 0);
    const std::string roomy = Database();
    const auto tight = [this](std::vector<std::string> args, const char* threads) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.env["TAVLO_THREADS"] = threads;
        options.executable = "/usr/bin/prlimit";
        args.insert(args.begin(), {"--nofile=16:16", TavloPath()});
        return RunTavlo(args, options);
    };
    for (const char* threads : {"1", "8"}) {
        const RunResult create = tight({"/O", "/Q", "CREATE", "db.crc", "+tree\\*"}, threads);
        EXPECT_EQ(create.status, 0) << threads << create.err;
        EXPECT_EQ(Database(), roomy) << threads;
        EXPECT_EQ(create.err.find("Too many open files"), std::string::npos) << create.err;
    }
    WriteFile(tree + "/d33/f2", "changed");
    const std::string changed = "DIFFERENT   : TREE\\D33\\F2\n";
    for (const char* threads : {"1", "8"})
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{"/Q", "COMPARE", "db.crc"},
              std::vector<std::string>{"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"}}) {
            const RunResult compare = tight(mode, threads);
            EXPECT_EQ(compare.status, 1) << threads << mode.size() << compare.err;
            EXPECT_NE(compare.err.find(changed), std::string::npos) << compare.err;
            EXPECT_EQ(compare.err.find("Too many open files"), std::string::npos) << compare.err;
            EXPECT_EQ(compare.err.find("CAN'T ACCESS"), std::string::npos) << compare.err;
        }
}

// Large files among many small ones of one folder: the workers read small
// files many to a job, and a large one met in such a job is read in ranges
// by several of them, the job going on after it (after a second one in a
// row too: f05 and f06 follow each other in a database's order). The
// bytes are those one thread gives, and a change in a later large file is
// seen.
TEST_F(ThreadsTest, LargeFilesAmongSmallOnesOfAJob) {
    MakeDirs(tree);
    for (int f = 0; f < 60; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d", f);
        const bool large = f == 5 || f == 6 || f == 20 || f == 41;
        WriteFile(tree + "/" + name,
                  Bytes(large ? (9u << 20) + static_cast<size_t>(f) : static_cast<size_t>(f * 31),
                        static_cast<char>(f)));
    }
    ASSERT_EQ(Both({"/O", "/Q", "CREATE", "db.crc", "+tree/*"}).status, 0);
    EXPECT_EQ(Both({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"}).status, 0);
    std::string changed = Bytes((9u << 20) + 6, static_cast<char>(6));
    changed[(5u << 20) + 17] ^= 0x40;
    WriteFile(tree + "/f06", changed);
    const RunResult listed = Both({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find("F06"), std::string::npos) << listed.err;
    EXPECT_EQ(Both({"/Q", "COMPARE", "db.crc"}).status, 1);
}

// With /S each file is read whole by one worker: a job that has read a
// large one shares the files it has left among the workers, who take them
// in any order, in the tree's folder and in the subfolders read ahead. Once
// a large file is read, the walk sees the large files of the folders it
// reads ahead (the tree's folder has more files than the walk runs ahead
// of the reads, so its subfolders are read ahead after that) and each
// starts first, a job of its own. The database and every COMPARE are those
// one thread gives, with a changed small file after the large ones and one
// that is gone.
TEST_F(ThreadsTest, FilesReadWholeAfterLargeOnesOfAJob) {
    MakeDirs(tree);
    for (int f = 0; f < 4200; ++f)
        WriteFile(tree + "/tiny" + std::to_string(f), "");
    for (const std::string folder : {"", "/s1", "/s2", "/s2/s3"}) {
        MakeDirs(tree + folder);
        for (int f = 0; f < 60; ++f) {
            char name[16];
            std::snprintf(name, sizeof name, "/f%02d", f);
            const bool large = f == 3 || f == 4 || f == 30;
            const size_t size = large ? (2u << 20) + static_cast<size_t>(f * 7 + folder.size())
                                      : static_cast<size_t>(f * 211);
            WriteFile(tree + folder + name, Bytes(size, static_cast<char>(f + folder.size())));
        }
    }
    ASSERT_EQ(Both({"/O", "/Q", "/S", "CREATE", "db.crc", "+tree/*"}).status, 0);
    EXPECT_EQ(Both({"/Q", "COMPARE", "db.crc"}).status, 0);
    WriteFile(tree + "/f17", "changed");
    std::remove((tree + "/f45").c_str());
    const RunResult rescan = Both({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(rescan.status, 1);
    EXPECT_NE(rescan.err.find("DIFFERENT   : tree\\f17"), std::string::npos) << rescan.err;
    EXPECT_EQ(Both({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"}).status, 1);
}

// One folder met through many specifications (an '@' list naming its files
// in a random order, a specification repeated) is read once and gives what
// reading it each time gave.
TEST_F(ThreadsTest, AFolderMetThroughManySpecifications) {
    MakeDirs(tree + "/one");
    std::string list;
    for (int f = 0; f < 60; ++f)
        WriteFile(tree + "/one/f" + std::to_string(f) + ".txt", Bytes(static_cast<size_t>(f), 'o'));
    for (int f = 0; f < 60; ++f)
        list += "tree\\one\\f" + std::to_string((f * 37) % 61) + ".txt\n";
    list += "tree\\one\\*.txt\ntree\\one\\F1*.TXT\n";
    WriteFile(scratch / "files.lst", list);
    ASSERT_EQ(Both({"/O", "CREATE", "db.crc", "@files.lst", "tree/one/*.txt"}).status, 0);
    WriteFile(tree + "/one/f7.txt", "changed");
    EXPECT_EQ(Both({"COMPARE", "db.crc"}).status, 1);
}

// A big file is read in ranges by several workers: a changed byte in its
// middle is found, and its CRC is that of the whole new file.
TEST_F(ThreadsTest, AChangedByteInTheMiddleOfASplitFile) {
    std::string content = Bytes((40u << 20) + 3, 'm');
    WriteFile(tree + "/big.bin", content);
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "db.crc", "tree/*.*"}, "8").status, 0);
    content[content.size() / 2] ^= 0x40;
    WriteFile(tree + "/big.bin", content);
    const RunResult r = Both({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0x" + Hex8(Crc32(content))), std::string::npos) << r.err;
}

// An unreadable file among many is reported at its own place in the order.
TEST_F(ThreadsTest, AnUnreadableFileInTheMiddle) {
    for (int f = 0; f < 60; ++f)
        WriteFile(tree + "/f" + std::to_string(f), Bytes(static_cast<size_t>(f * 311), 'u'));
    ASSERT_EQ(Tavlo({"/Q", "CREATE", "db.crc", "tree/*.*"}, "1").status, 0);
    chmod(scratch.path().c_str(), 0755);
    chmod((scratch / "db.crc").c_str(), 0644); // a new database is its maker's alone
    chmod((tree + "/f30").c_str(), 0);
    const RunResult r = Both({"/Q", "COMPARE", "db.crc"}, true);
    EXPECT_NE(r.err.find("CAN'T ACCESS"), std::string::npos) << r.err;
}

} // namespace
