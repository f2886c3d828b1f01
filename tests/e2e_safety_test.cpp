// Nothing lost, nothing hidden: an interrupted or failing CREATE leaves the
// database as it was, a cut or empty database never passes COMPARE, and no
// file below the walked folders is skipped in silence.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

const std::string INTERRUPTED = "tavlo: interrupted; the database was not changed\n";

class SafetyTest : public ::testing::Test {
  protected:
    ScratchDir scratch;

    RunResult Run(const std::vector<std::string>& args, bool asNobody = false) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.asNobody = asNobody;
        return RunTavlo(args, options);
    }
    // The names in a folder, sorted.
    std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch / folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Interrupts: a FIFO as the '@' list holds the run while the signal comes.

struct InterruptCase {
    const char* what;
    int signal;
    const char* database; // as given to CREATE ("+db.crc" appends)
    bool exists;          // a database is there before
};

class Interrupt : public SafetyTest, public ::testing::WithParamInterface<InterruptCase> {};

// Guards against a cut or 0-byte database after Ctrl-C, kill or a hang-up.
TEST_P(Interrupt, CreateLeavesTheDatabaseAsItWas) {
    const InterruptCase& c = GetParam();
    MakeDirs(scratch / "db");
    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/a.txt", "abc");
    const std::string before = "#FileSpec = D\\*.*\r\n@D\\\r\n352441C2\tA.TXT\t0\t0\tW\t3\r\n";
    if (c.exists)
        WriteFile(scratch / "db/db.crc", before);
    ASSERT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
    StartedRun run =
        StartTavlo({"/O", "CREATE", std::string(c.database), "d\\*.*", "@list"}, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list");
    ASSERT_GE(writer, 0) << "the run never opened its list";
    kill(run.pid, c.signal); // it waits for the list's first line
    RunResult r = FinishTavlo(run);
    close(writer);
    EXPECT_EQ(r.status, 128 + c.signal) << c.what;
    EXPECT_EQ(r.err, INTERRUPTED) << c.what;
    if (c.exists) {
        EXPECT_EQ(ReadFile(scratch / "db/db.crc"), before) << c.what;
        EXPECT_EQ(Names("db"), std::vector<std::string>{"db.crc"}) << c.what;
    } else {
        EXPECT_EQ(Names("db"), std::vector<std::string>{}) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupt,
    ::testing::Values(
        InterruptCase{"Ctrl-C while /O replaces", SIGINT, "db/db.crc", true},
        InterruptCase{"kill while a new one is written", SIGTERM, "db/db.crc", false},
        InterruptCase{"hang-up during an append", SIGHUP, "+db/db.crc", true},
        InterruptCase{"Ctrl-C during an append that made the file", SIGINT, "+db/db.crc", false},
        // Every other signal whose default would end the run undoes too.
        InterruptCase{"SIGQUIT while /O replaces", SIGQUIT, "db/db.crc", true},
        InterruptCase{"SIGPIPE during an append", SIGPIPE, "+db/db.crc", true},
        InterruptCase{"SIGXFSZ sent while a new one is written", SIGXFSZ, "db/db.crc", false},
        InterruptCase{"SIGUSR1 during an append", SIGUSR1, "+db/db.crc", true},
        InterruptCase{"SIGUSR2 while /O replaces", SIGUSR2, "db/db.crc", true},
        InterruptCase{"SIGALRM during an append", SIGALRM, "+db/db.crc", true},
        InterruptCase{"SIGVTALRM while a new one is written", SIGVTALRM, "db/db.crc", false},
        InterruptCase{"SIGPROF while /O replaces", SIGPROF, "db/db.crc", true}));

// An interrupt is the main thread's alone. One aimed at a worker thread
// (tgkill, as no terminal sends it) stays blocked there: the run ends as if
// none had come, with its database whole, never removed or cut.
struct WorkerInterruptCase {
    const char* what;
    const char* database;
    bool exists;
};

class WorkerInterrupt : public SafetyTest,
                        public ::testing::WithParamInterface<WorkerInterruptCase> {};

// The thread ids of a process other than its main thread.
std::vector<pid_t> WorkerThreads(pid_t pid) {
    std::vector<pid_t> threads;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (tid != pid)
            threads.push_back(tid);
    }
    return threads;
}

TEST_P(WorkerInterrupt, LeavesTheDatabaseWhole) {
    const WorkerInterruptCase& c = GetParam();
    MakeDirs(scratch / "db");
    MakeDirs(scratch / "d");
    for (int f = 0; f < 200; ++f)
        WriteFile(scratch / ("d/f" + std::to_string(f)), RandomBytes(4096, f));
    const std::string before = "#FileSpec = D\\*.*\r\n@D\\\r\n352441C2\tA.TXT\t0\t0\tW\t3\r\n";
    if (c.exists)
        WriteFile(scratch / "db/db.crc", before);
    ASSERT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
    setenv("TAVLO_THREADS", "8", 1); // the run inherits it
    StartedRun run =
        StartTavlo({"/O", "/Q", "CREATE", c.database, "d\\*.*", "@list"}, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list");
    ASSERT_GE(writer, 0) << "the run never opened its list";
    // The folder's files are read by now: the workers are there.
    const std::vector<pid_t> workers = WorkerThreads(run.pid);
    EXPECT_FALSE(workers.empty());
    for (pid_t tid : workers)
        EXPECT_EQ(syscall(SYS_tgkill, run.pid, tid, SIGINT), 0);
    usleep(100 * 1000);
    close(writer); // an empty list: the run goes on to its end
    const RunResult r = FinishTavlo(run);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << c.what << r.err;
    const std::string database = ReadFile(scratch / "db/db.crc");
    EXPECT_NE(database.find("#CreateRc = 0\r\n"), std::string::npos) << c.what;
    EXPECT_EQ(database.find("#CreateRc"), database.rfind("#CreateRc")) << c.what;
    EXPECT_EQ(Names("db"), std::vector<std::string>{"db.crc"}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Workers, WorkerInterrupt,
    ::testing::Values(WorkerInterruptCase{"/O replacing a database", "db/db.crc", true},
                      WorkerInterruptCase{"+ making its file", "+db/db.crc", false}),
    [](const ::testing::TestParamInfo<WorkerInterruptCase>& each) {
        return each.param.exists ? std::string("Replacing") : std::string("AppendMakingItsFile");
    });

// COMPARE ends the same way.
TEST_F(SafetyTest, AnInterruptedCompareEndsWith130) {
    MakeDirs(scratch / "d");
    ASSERT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
    const std::string db = "#FileSpec = @LIST\r\n#FileSpec = D\\*.*\r\n";
    WriteFile(scratch / "db.crc", db);
    StartedRun run = StartTavlo({"/Q", "COMPARE", "db.crc"}, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list");
    ASSERT_GE(writer, 0);
    kill(run.pid, SIGINT);
    RunResult r = FinishTavlo(run);
    close(writer);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, INTERRUPTED);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(scratch / "db.crc"), db);
}

// ---------------------------------------------------------------------------
// A full disk: a small tmpfs in a mount namespace of this test's own.

// Guards against a full disk leaving a cut database or a temporary file.
TEST_F(SafetyTest, AFullDiskKeepsTheOldDatabase) {
    MakeDirs(scratch / "small");
    if (std::string why = MountPrivateTmpfs(scratch / "small", 64 * 1024); !why.empty())
        GTEST_SKIP() << "no private file system: " << why;
    MakeDirs(scratch / "d");
    for (int i = 0; i < 150; ++i)
        WriteFile(scratch / ("d/file-with-a-longer-name-" + std::to_string(i) + ".txt"), "x");
    RunResult first = Run({"CREATE", "small/db.crc", "d\\*.*"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string before = ReadFile(scratch / "small/db.crc");
    {
        // Fills what is left of the file system.
        const int fd = open((scratch / "small/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const std::string rest(1, 'f');
        while (write(fd, rest.data(), 1) > 0) {
        }
        close(fd);
    }
    for (const std::string& name : {std::string("small/db.crc"), std::string("+small/db.crc")}) {
        RunResult full = Run({"/O", "CREATE", name, "d\\*.*"});
        EXPECT_EQ(full.status, 348 & 255) << name;
        EXPECT_EQ(full.err,
                  "Can't write the CRC file \"small/db.crc\" (No space left on device)\a\n")
            << name;
        EXPECT_EQ(ReadFile(scratch / "small/db.crc"), before) << name;
        EXPECT_EQ(Names("small"), (std::vector<std::string>{"db.crc", "filler"})) << name;
    }
    umount((scratch / "small").c_str());
}

// ---------------------------------------------------------------------------
// Cut and empty databases.

struct CutCase {
    const char* what;
    const char* text;
    const char* why; // empty: accepted
};

class CutDatabase : public SafetyTest, public ::testing::WithParamInterface<CutCase> {};

const char* const ENDS_INSIDE =
    "database ends inside a block: it was cut or its CREATE was interrupted";
const char* const EMPTY = "database is empty: it holds no file specification and no entry";

// Guards against "All N file(s) match" for a database that is not whole.
TEST_P(CutDatabase, IsRefusedWith261) {
    const CutCase& c = GetParam();
    WriteFile(scratch / "db.crc", c.text);
    WriteFile(scratch / "whole.crc", "#FileSpec = X\\*.*\r\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/Q", "COMPARE", "db.crc"},
          std::vector<std::string>{"/Q", "COMPARE", "whole.crc", "db.crc"}}) {
        RunResult r = Run(args);
        if (*c.why == '\0') {
            EXPECT_EQ(r.status, 0) << c.what << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 261 & 255) << c.what;
        EXPECT_EQ(r.err, "Can't use CRC list file \"DB.CRC\": " + std::string(c.why) + "\n")
            << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Databases, CutDatabase,
    ::testing::Values(
        CutCase{"0 bytes", "", EMPTY}, CutCase{"blank lines and comments", "\r\n;x\r\n\r\n", EMPTY},
        CutCase{"cut after an entry",
                "#CreationDate = x\r\n#FileSpec = X\\*.*\r\n@X\\\r\n"
                "352441C2\tA.TXT\t0\t0\tW\t3\r\n",
                ENDS_INSIDE},
        CutCase{"an append cut after a whole block",
                "#CreationDate = x\r\n#FileSpec = X\\*.*\r\n#CreateRc = 0\r\n"
                "#CreationDate = y\r\n#FileSpec = Y\\*.*\r\n",
                ENDS_INSIDE},
        // A trailer is whole only with its number and its line end.
        CutCase{"cut right after #CreateRc =",
                "#CreationDate = x\r\n#FileSpec = X\\*.*\r\n#CreateRc =", ENDS_INSIDE},
        CutCase{"cut inside the trailer's line end",
                "#CreationDate = x\r\n#FileSpec = X\\*.*\r\n#CreateRc = 0\r", ENDS_INSIDE},
        CutCase{"written by hand without #CreationDate", "#FileSpec = X\\*.*\r\n", ""},
        CutCase{"whole blocks", "#CreationDate = x\r\n#FileSpec = X\\*.*\r\n#CreateRc = 0\r\n",
                ""}));

// ---------------------------------------------------------------------------
// The walk.

// Guards against files below a path longer than PATH_MAX being skipped.
TEST_F(SafetyTest, ATreeDeeperThanAnyPathIsWalkedWhole) {
    constexpr int LEVELS = 2100;
    MakeDirs(scratch / "deep");
    int fd = open((scratch / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    std::string bottom = "DEEP";
    for (int level = 1; level <= LEVELS; ++level) {
        ASSERT_EQ(mkdirat(fd, "a", 0755), 0) << level;
        const int next = openat(fd, "a", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        bottom += "\\A";
        if (level % 700 == 0) {
            const int file = openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(write(file, "abc", 3), 3);
            close(file);
        }
    }
    RunResult created = Run({"/O", "CREATE", "db.crc", "+deep\\*.*"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(Contains(created.out, "3 CRCs calculated (0 failures).")) << created.out.size();
    // The bottom file changes: COMPARE must reach it.
    const int file = openat(fd, "f.txt", O_WRONLY | O_TRUNC);
    ASSERT_EQ(write(file, "abcd", 4), 4);
    close(file);
    close(fd);
    RunResult compared = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(compared.status, 1);
    EXPECT_EQ(compared.err.substr(0, compared.err.find('\n')),
              "DIFFERENT   : " + bottom + "\\F.TXT");
    EXPECT_TRUE(
        Contains(compared.err, "  Files on Disk: 3\n           Same: 2\n      Different: 1\n"))
        << compared.err.substr(compared.err.size() - 200);
    RemoveTree(scratch / "deep");
}

// A folder whose line would exceed what the reader takes as one line: its
// files are failures named in the database, not entries under another folder.
TEST_F(SafetyTest, AFolderTooLongForItsLineIsAnError) {
    const std::string name(250, 'n');
    MakeDirs(scratch / "long");
    int fd = open((scratch / "long").c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 42; ++level) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    const int file = openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "abc", 3), 3);
    close(file);
    close(fd);
    RunResult r = Run({"CREATE", "db.crc", "+long\\*.*"});
    EXPECT_EQ(r.status, 347 & 255);
    EXPECT_EQ(r.err.rfind("ERROR: the folder name is too long for a database line: \"LONG\\", 0),
              0u)
        << r.err.substr(0, 100);
    EXPECT_TRUE(Contains(r.out, "0 CRCs calculated (1 failures).")) << r.out.size();
    const std::string db = ReadFile(scratch / "db.crc");
    EXPECT_TRUE(
        Contains(db, ";*** ERROR: the folder name is too long for a database line: \"LONG\\"));
    EXPECT_FALSE(Contains(db, "F.TXT"));
    EXPECT_TRUE(Contains(db, "#CreateRc = 347\r\n"));
    RunResult loaded = Run({"/Q", "COMPARE", "db.crc"});
    EXPECT_EQ(loaded.status, 1) << loaded.err.substr(0, 200);
    RemoveTree(scratch / "long");
}

// Guards against an unreadable folder being skipped in silence, and its
// recorded files then reported as deleted.
TEST_F(SafetyTest, AFolderThatCannotBeReadIsNamed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    chmod(scratch.path().c_str(), 0777);
    MakeDirs(scratch / "d/locked");
    WriteFile(scratch / "d/ok.txt", "ok");
    WriteFile(scratch / "d/locked/secret.txt", "abc");
    RunResult whole = Run({"CREATE", "whole.crc", "+d\\*.*"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    chmod((scratch / "whole.crc").c_str(), 0644); // a new database is its maker's alone
    chmod((scratch / "d/locked").c_str(), 0);

    RunResult created = Run({"CREATE", "db.crc", "+d\\*.*"}, true);
    EXPECT_EQ(created.status, 347 & 255);
    EXPECT_EQ(created.err, "ERROR: Can't read the folder \"D\\locked\" (Permission denied)\n");
    const std::string db = ReadFile(scratch / "db.crc");
    EXPECT_TRUE(
        Contains(db, "\r\n;*** ERROR: Can't read the folder \"D\\locked\" (Permission denied)\r\n"))
        << db;
    EXPECT_TRUE(Contains(db, "\r\n#CreateRc = 347\r\n")) << db;

    RunResult compared = Run({"/Q", "COMPARE", "whole.crc"}, true);
    EXPECT_EQ(compared.status, 254); // -2: a file that cannot be opened
    EXPECT_EQ(compared.err.substr(0, compared.err.find('\n')),
              "CAN'T ACCESS: D\\LOCKED\\SECRET.TXT (Permission denied)");
    EXPECT_FALSE(Contains(compared.err, "DELETED")) << compared.err;
}

// Guards against a folder swapped for a link mid-walk leading the walk out
// of the tree. The run is held while it walks the first of two folders (its
// output pipe is full); both are then swapped for links to a folder outside.
TEST_F(SafetyTest, AFolderSwappedForALinkIsNotFollowed) {
    MakeDirs(scratch / "outside");
    WriteFile(scratch / "outside/SECRET.TXT", "secret");
    // More folders than the walk opens ahead of itself: those it opened
    // before the swap are read through their descriptors, the others are
    // refused; none is read through the link.
    constexpr int FOLDERS = 24;
    const auto folderName = [](int f) {
        return std::string(f < 10 ? "f0" : "f") + std::to_string(f);
    };
    for (int f = 0; f < FOLDERS; ++f) {
        MakeDirs(scratch / ("t/" + folderName(f)));
        for (int i = 0; i < 400; ++i)
            WriteFile(scratch / ("t/" + folderName(f) + "/file-" + std::to_string(i) + ".txt"),
                      "x");
    }
    // The full pipe holds the walk itself only when it reads no file ahead:
    // workers would have it read on past the first folder before the swap.
    const std::string threads = std::getenv("TAVLO_THREADS") ? std::getenv("TAVLO_THREADS") : "";
    setenv("TAVLO_THREADS", "1", 1);
    StartedRun run = StartTavlo({"CREATE", "db.crc", "+t\\*.*"}, scratch.path(), 4096);
    if (threads.empty())
        unsetenv("TAVLO_THREADS");
    else
        setenv("TAVLO_THREADS", threads.c_str(), 1);
    // Held once the first folder's echo has filled the pipe.
    for (int waited = 0; PendingOutput(run) < 4096 && waited < 20000; ++waited)
        usleep(1000);
    ASSERT_EQ(PendingOutput(run), 4096);
    for (int f = 0; f < FOLDERS; ++f) {
        const std::string path = scratch / ("t/" + folderName(f));
        ASSERT_EQ(rename(path.c_str(), (path + "-moved").c_str()), 0);
        ASSERT_EQ(symlink((scratch / "outside").c_str(), path.c_str()), 0);
    }
    RunResult r = FinishTavlo(run);
    EXPECT_EQ(r.status, 347 & 255);
    int refused = 0;
    for (const std::string& line : SplitLines(r.err, "\n")) {
        if (line.empty())
            continue;
        EXPECT_EQ(line.rfind("ERROR: Can't read the folder \"T\\f", 0), 0u) << line;
        EXPECT_NE(line.find("\" (Not a directory)"), std::string::npos) << line;
        ++refused;
    }
    EXPECT_GE(refused, 1);
    EXPECT_LT(refused, FOLDERS);
    const std::string db = ReadFile(scratch / "db.crc");
    EXPECT_FALSE(Contains(db, "SECRET.TXT"));
    EXPECT_TRUE(Contains(r.out, std::to_string(400 * (FOLDERS - refused)) +
                                    " CRCs calculated (0 failures)."))
        << r.out.size();
}

// Guards against a listed file replaced by a FIFO or a device being read
// forever or taken for the file.
struct NotRegularCase {
    const char* what;
    bool fifo; // else a link to /dev/zero
};
class ListedNotRegular : public SafetyTest, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(ListedNotRegular, IsReportedAtOnce) {
    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/f.txt", "abc");
    ASSERT_EQ(Run({"CREATE", "db.crc", "d\\*.*"}).status, 0);
    std::filesystem::remove(scratch / "d/f.txt");
    if (GetParam().fifo)
        ASSERT_EQ(mkfifo((scratch / "d/f.txt").c_str(), 0644), 0);
    else
        ASSERT_EQ(symlink("/dev/zero", (scratch / "d/f.txt").c_str()), 0);
    RunResult r = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(r.status, 1) << GetParam().what;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "CAN'T ACCESS: D\\F.TXT (not a regular file)")
        << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListedNotRegular,
                         ::testing::Values(NotRegularCase{"a FIFO", true},
                                           NotRegularCase{"a link to /dev/zero", false}));

// The file being written stands for the database inside its own tree: one
// entry under the database's name, never the temporary name, and a
// temporary file a killed run left is not recorded: the next writer
// removes it.
TEST_F(SafetyTest, TheDatabaseInItsOwnTreeIsRecordedOnceUnderItsName) {
    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/a.txt", "abc");
    WriteFile(scratch / "d/.db.crc.tavlo-abc123", "left by a killed run");
    for (const char* flag : {"/P", "/O"}) { // new, then replacing the old one
        RunResult r = Run({flag, "CREATE", "d/db.crc", "d\\*.*"});
        EXPECT_EQ(r.status, 0) << flag << r.err;
        const std::string db = ReadFile(scratch / "d/db.crc");
        EXPECT_TRUE(Contains(db, "\tDB.CRC\t")) << flag << db;
        EXPECT_EQ(db.find("\tDB.CRC\t"), db.rfind("\tDB.CRC\t")) << flag << db;
        EXPECT_FALSE(Contains(db, ".TAVLO-") || Contains(db, ".tavlo-")) << flag << db;
        EXPECT_FALSE(Contains(r.out, ".tavlo-")) << flag << r.out;
        EXPECT_TRUE(Contains(r.out, "2 CRCs calculated (0 failures).")) << flag << r.out;
        EXPECT_EQ(Names("d"), (std::vector<std::string>{"a.txt", "db.crc"}));
    }
}

// Guards against a tampered file hidden by a planted twin: the database keeps
// names upper-cased, so "README" beside "readme" once made listed-files-only
// check the planted one and report all match.
TEST_F(SafetyTest, NamesThatDifferOnlyInCaseAreNeverTakenForEachOther) {
    MakeDirs(scratch / "d");
    WriteFile(scratch / "d/readme", "one");
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "d\\*.*"}).status, 0);
    WriteFile(scratch / "d/readme", "tampered");
    WriteFile(scratch / "d/README", "one");
    RunResult r = Run({"/Q", "COMPARE", "db.crc", "$ListedFilesOnly"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = SplitLines(r.err, "\n");
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0], "DIFFERENT ? : D\\README (names on disk differ only in case)");
    EXPECT_EQ(lines[1].rfind("              * PREVIOUS: 0x" + Hex8(Crc32("one")), 0), 0u);
    EXPECT_EQ(lines[2], "              * ON DISK : d/README");
    EXPECT_EQ(lines[3], "              * ON DISK : d/readme");

    // CREATE says so where it records both under one name.
    RunResult create = Run({"/Q", "/O", "CREATE", "db.crc", "d\\*.*"});
    EXPECT_EQ(create.status, 0);
    const std::string warning = "differs from another name of its folder only in case";
    EXPECT_TRUE(Contains(create.err, warning)) << create.err;
    EXPECT_TRUE(Contains(ReadFile(scratch / "db.crc"), ";*** WARNING: ")) << create.err;
}

// CREATE finds twins however the walk reads their folder: the folder of a
// specification, the top of a '+' walk, a subfolder listed ahead of it.
TEST_F(SafetyTest, CreateWarnsOfTwinsInEveryFolderTheWalkReads) {
    MakeDirs(scratch / "top/d");
    WriteFile(scratch / "top/d/readme", "one");
    WriteFile(scratch / "top/d/ReadMe", "two");
    WriteFile(scratch / "top/d/other", "three");
    // Whichever of the two the folder lists second is the one named.
    const std::string warning = "\" differs from another name of its folder only in case\n";
    for (const char* spec : {"top\\d\\*.*", "+top\\d\\*.*", "+top\\*.*", "top\\d\\README"}) {
        const RunResult create = Run({"/Q", "/O", "CREATE", "db.crc", spec});
        EXPECT_EQ(create.status, 0) << spec;
        EXPECT_TRUE(Contains(create.err, "WARNING: \"TOP\\D\\") && Contains(create.err, warning))
            << spec << "\n"
            << create.err;
    }
    RemoveAll(scratch / "top/d/ReadMe");
    const RunResult create = Run({"/Q", "/O", "CREATE", "db.crc", "+top\\*.*"});
    EXPECT_FALSE(Contains(create.err, "only in case")) << create.err;
}

} // namespace
