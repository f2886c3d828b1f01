// Writers of a database: one at a time, every step of a write failing
// safely, every ending signal undoing, the database's own link and
// attributes, and the names the walk passes over.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

const std::string NOT_CHANGED = "tavlo: interrupted; the database was not changed\n";
const std::string WRITTEN = "tavlo: interrupted; the database was written\n";
const std::string BUSY = "The database \"db/db.crc\" is being written by another run.\a\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class WritersTest : public ::testing::Test {
  protected:
    WritersTest() {
        MakeDirs(scratch / "d");
        MakeDirs(scratch / "db");
        for (int i = 0; i < 3; ++i)
            WriteFile(scratch / ("d/file" + std::to_string(i) + ".txt"), RandomBytes(100, i));
    }
    RunResult Run(const std::vector<std::string>& args, const std::string& fault = "") {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        if (!fault.empty())
            options.env["TAVLO_TEST_FAULT"] = fault;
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
    // The database as it is, or "(none)".
    std::string Database() {
        return std::filesystem::exists(scratch / "db/db.crc") ? ReadFile(scratch / "db/db.crc")
                                                              : "(none)";
    }
    // Runs args with a fault at its first step, its second, ... until it
    // gets through; each failed run ends with 348 and leaves the database
    // as before and the folder db as clean. The steps it took, 0 if none.
    int FailEachStep(const std::vector<std::string>& args, const std::string& before,
                     const std::vector<std::string>& clean) {
        for (int n = 1; n < 200; ++n) {
            RunResult r = Run(args, std::to_string(n));
            if (r.status == 0)
                return n;
            EXPECT_EQ(r.status, 348 & 255) << "step " << n << r.err;
            EXPECT_TRUE(Contains(r.err, "CRC file \"db/db.crc\" (Input/output error)"))
                << "step " << n << r.err;
            EXPECT_EQ(Database(), before) << "step " << n;
            EXPECT_EQ(Names("db"), clean) << "step " << n;
        }
        return 0;
    }
    // A first database, so that /O and '+' have one to keep.
    std::string MakeDatabase() {
        EXPECT_EQ(Run({"/Q", "CREATE", "db/db.crc", "d\\*.*"}).status, 0);
        return Database();
    }
    ScratchDir scratch;
};

// How a run writes its database: new, written anew, appended to.
struct ModeCase {
    const char* what;
    std::vector<std::string> args; // before the file specifications
    bool exists;                   // a database is there before
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.what;
}

const ModeCase MODES[] = {
    {"new", {"/Q", "CREATE", "db/db.crc"}, false},
    {"/O", {"/Q", "/O", "CREATE", "db/db.crc"}, true},
    {"+", {"/Q", "CREATE", "+db/db.crc"}, true},
};

std::vector<std::string> With(std::vector<std::string> args, const std::string& spec) {
    args.push_back(spec);
    return args;
}

class EveryMode : public WritersTest, public ::testing::WithParamInterface<ModeCase> {};

// ---------------------------------------------------------------------------
// An I/O fault at every step: the N-th write, fsync, close, rename or read
// of the old database fails, for every N until the run gets through.
TEST_P(EveryMode, AFaultAtEveryStepLeavesTheDatabaseAsItWas) {
    const ModeCase& c = GetParam();
    const std::string before = c.exists ? MakeDatabase() : "(none)";
    const std::vector<std::string> clean =
        c.exists ? std::vector<std::string>{"db.crc"} : std::vector<std::string>{};
    const int steps = FailEachStep(With(c.args, "d\\*.*"), before, clean);
    EXPECT_GT(steps, 3) << "the run never failed, or never got through";
    EXPECT_EQ(Names("db"), std::vector<std::string>{"db.crc"});
    EXPECT_EQ(Run({"/Q", "COMPARE", "db/db.crc"}).status, 0);
}

// UPDATE writes its database as CREATE does, after reading the old one
// under the lock: a fault at any step of that, or of the write, leaves
// the database as it was and nothing beside it.
struct UpdateCase {
    const char* what;
    std::vector<std::string> args; // after "/Q"
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.what;
}

class EveryUpdate : public WritersTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(EveryUpdate, AFaultAtEveryStepLeavesTheDatabaseAsItWas) {
    const UpdateCase& c = GetParam();
    WriteFile(scratch / "k", RandomBytes(32, 7));
    chmod((scratch / "k").c_str(), 0600);
    const bool keyed = c.args.front() == "/Kk";
    ASSERT_EQ(Run({"/Q", keyed ? "/Kk" : "/P", "CREATE", "db/db.crc", "d\\*.*"}).status, 0);
    const std::string before = Database();
    WriteFile(scratch / "d/file0.txt", "changed");
    std::vector<std::string> args = {"/Q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const int steps = FailEachStep(args, before, {"db.crc"});
    EXPECT_GT(steps, 2) << "the run never failed, or never got through";
    EXPECT_NE(Database(), before);
    EXPECT_EQ(Names("db"), std::vector<std::string>{"db.crc"});
    std::vector<std::string> compare = {"/Q", "COMPARE", "db/db.crc"};
    if (keyed)
        compare.insert(compare.begin() + 1, "/Kk");
    EXPECT_EQ(Run(compare).status, 0);
}

const UpdateCase UPDATES[] = {
    {"a name", {"UPDATE", "db/db.crc", "d/file0.txt"}},
    {"the whole", {"UPDATE", "db/db.crc"}},
    {"a name, keyed", {"/Kk", "UPDATE", "db/db.crc", "d/file0.txt"}},
    {"the whole, keyed", {"/Kk", "UPDATE", "db/db.crc"}},
};
INSTANTIATE_TEST_SUITE_P(Forms, EveryUpdate, ::testing::ValuesIn(UPDATES));

// ---------------------------------------------------------------------------
// One writer at a time.

// A writer held on its '@' list keeps the lock; every other writer of that
// database is refused at once and writes nothing.
TEST_P(EveryMode, ASecondWriterIsRefusedAtOnce) {
    const ModeCase& c = GetParam();
    const std::string before = c.exists ? MakeDatabase() : "(none)";
    ASSERT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
    StartedRun first = StartTavlo({"/Q", "/O", "CREATE", "db/db.crc", "@list"}, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list");
    ASSERT_GE(writer, 0) << "the first run never opened its list";
    const auto start = std::chrono::steady_clock::now();
    RunResult second = Run(With(c.args, "d\\*.*"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(second.status, 338 & 255);
    EXPECT_EQ(second.err, BUSY);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(Database(), before);
    kill(first.pid, SIGTERM);
    RunResult ended = FinishTavlo(first);
    close(writer);
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_EQ(Database(), before);
    // Once the first is gone, the lock is free again.
    RunResult third = Run(With(c.args, "d\\*.*"));
    EXPECT_EQ(third.status, 0) << third.err;
}

// Guards against the lock file staying beside the database when a run is
// ended as it takes the lock: the file is made and registered for the
// interrupt in one step, so an end at any moment leaves the folder as it was
// or with the new database, and no lock file.
TEST_F(WritersTest, ARunEndedAsItTakesTheLockLeavesNoLockFile) {
    const std::string before = MakeDatabase();
    for (int round = 0; round < 120; ++round) {
        StartedRun run = StartTavlo({"/Q", "/O", "CREATE", "db/db.crc", "d\\*.*"}, scratch.path());
        // From the start of the process to well past the taking of the lock.
        std::this_thread::sleep_for(std::chrono::microseconds((round % 60) * 400));
        kill(run.pid, SIGTERM);
        const RunResult r = FinishTavlo(run);
        // Done, interrupted, or ended before it set up its handler at all.
        EXPECT_TRUE(r.status == 0 || r.status == 143 || r.signal == SIGTERM)
            << "round " << round << ": " << r.status << r.err;
        ASSERT_EQ(Names("db"), std::vector<std::string>{"db.crc"}) << "round " << round;
    }
}

// Guards against two appends interleaving and two new databases replacing
// each other: started together a hundred times, each pair leaves one whole
// database that the unchanged tree matches.
TEST_F(WritersTest, TwoWritersStartedTogetherAHundredTimes) {
    for (const char* database : {"db/db.crc", "+db/db.crc"}) {
        std::filesystem::remove(scratch / "db/db.crc");
        int written = 0;
        for (int round = 0; round < 100; ++round) {
            if (*database != '+')
                std::filesystem::remove(scratch / "db/db.crc");
            StartedRun a = StartTavlo({"/Q", "CREATE", database, "d\\*.*"}, scratch.path());
            StartedRun b = StartTavlo({"/Q", "CREATE", database, "d\\*.*"}, scratch.path());
            const RunResult ra = FinishTavlo(a), rb = FinishTavlo(b);
            int ok = 0;
            for (const RunResult& r : {ra, rb}) {
                if (r.status == 0) {
                    ++ok;
                    continue;
                }
                // Refused: the other holds the lock, or (a new one) was done first.
                const bool refused =
                    r.status == (338 & 255) || (*database != '+' && r.status == (339 & 255));
                EXPECT_TRUE(refused) << database << " round " << round << ": " << r.status << r.err;
            }
            if (*database != '+') {
                EXPECT_EQ(ok, 1) << "round " << round;
            }
            written += ok;
            ASSERT_EQ(Names("db"), std::vector<std::string>{"db.crc"}) << "round " << round;
            if (*database != '+') {
                RunResult compared = Run({"/Q", "COMPARE", "db/db.crc"});
                ASSERT_EQ(compared.status, 0) << "round " << round << compared.err;
            }
        }
        if (*database == '+') {
            const std::string db = ReadFile(scratch / "db/db.crc");
            size_t blocks = 0;
            for (size_t at = db.find("#CreateRc = 0\r\n"); at != std::string::npos;
                 at = db.find("#CreateRc = 0\r\n", at + 1))
                ++blocks;
            EXPECT_EQ(blocks, static_cast<size_t>(written));
            RunResult compared = Run({"/Q", "COMPARE", "db/db.crc"});
            EXPECT_EQ(compared.status, 0) << compared.err;
            EXPECT_TRUE(Contains(compared.out, "All " + std::to_string(3 * written) + " file(s)"))
                << compared.out;
        }
    }
}

// ---------------------------------------------------------------------------
// Signals.

// A run killed outright leaves the old database byte for byte; the next
// writer takes the lock the dead run held and removes its temporary file.
TEST_P(EveryMode, AKilledRunLeavesTheOldDatabaseAndTheNextRunItsLeftover) {
    const ModeCase& c = GetParam();
    const std::string before = c.exists ? MakeDatabase() : "(none)";
    ASSERT_EQ(mkfifo((scratch / "list").c_str(), 0600), 0);
    std::vector<std::string> args = With(c.args, "d\\*.*");
    args.push_back("@list");
    StartedRun run = StartTavlo(args, scratch.path());
    const int writer = OpenFifoWhenRead(scratch / "list");
    ASSERT_GE(writer, 0);
    kill(run.pid, SIGKILL);
    RunResult r = FinishTavlo(run);
    close(writer);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(Database(), before);
    RunResult next = Run({"/Q", "/O", "CREATE", "db/db.crc", "d\\*.*"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(Names("db"), std::vector<std::string>{"db.crc"});
}

// Guards against "| head -1" killing an append half-way: the reader of the
// echo goes away, SIGPIPE ends the run, and the database is as it was.
TEST_P(EveryMode, AClosedPipeOnStandardOutputUndoes) {
    const ModeCase& c = GetParam();
    const std::string before = c.exists ? MakeDatabase() : "(none)";
    MakeDirs(scratch / "many");
    for (int i = 0; i < 600; ++i)
        WriteFile(scratch / ("many/a-file-with-a-rather-long-name-" + std::to_string(i)), "x");
    std::vector<std::string> args = With(c.args, "many\\*");
    args.erase(args.begin()); // no /Q: the echo is what fills the pipe
    StartedRun run = StartTavlo(args, scratch.path(), 4096);
    char first[512];
    ASSERT_GT(read(run.outFd, first, sizeof first), 0);
    close(run.outFd);
    run.outFd = open("/dev/null", O_RDONLY);
    RunResult r = FinishTavlo(run);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.err, NOT_CHANGED);
    EXPECT_EQ(Database(), before);
    EXPECT_EQ(Names("db"),
              c.exists ? std::vector<std::string>{"db.crc"} : std::vector<std::string>{});
}

// The file size limit (ulimit -f): the write that passes it fails with
// EFBIG, a write error like a full disk, and the database is as it was.
TEST_P(EveryMode, TheFileSizeLimitIsAWriteError) {
    const ModeCase& c = GetParam();
    const std::string before = c.exists ? MakeDatabase() : "(none)";
    MakeDirs(scratch / "many");
    for (int i = 0; i < 300; ++i)
        WriteFile(scratch / ("many/a-file-with-a-rather-long-name-" + std::to_string(i)), "x");
    RunOptions options;
    options.stdinFromDevNull = true;
    options.workingDirectory = scratch.path();
    options.executable = "/bin/sh";
    std::vector<std::string> args = {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"", TavloPath()};
    for (const std::string& arg : With(c.args, "many\\*"))
        args.push_back(arg);
    RunResult r = RunTavlo(args, options);
    EXPECT_EQ(r.status, 348 & 255) << r.err;
    EXPECT_EQ(r.err, "Can't write the CRC file \"db/db.crc\" (File too large)\a\n");
    EXPECT_EQ(Database(), before);
    EXPECT_EQ(Names("db"),
              c.exists ? std::vector<std::string>{"db.crc"} : std::vector<std::string>{});
}

// Guards against "the database was not changed" after it was: a signal
// during the tones that end the run, once the database is at its name (on a
// terminal: elsewhere there are no tones, and the run ends at once).
TEST_F(WritersTest, AnInterruptAfterTheCommitSaysTheDatabaseWasWritten) {
    StartedRun run = StartTavlo({"CREATE", "db/db.crc", "d\\*.*"}, scratch.path(), 0, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(scratch / "db/db.crc") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(run.pid, SIGINT); // the tones take 300 ms
    RunResult r = FinishTavlo(run);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, WRITTEN);
    EXPECT_EQ(Run({"/Q", "COMPARE", "db/db.crc"}).status, 0);
    EXPECT_EQ(Names("db"), std::vector<std::string>{"db.crc"});
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::ValuesIn(MODES));

// ---------------------------------------------------------------------------
// The database's own path.

// Guards against root's /O or '+' replacing or appending to whatever another
// user's link in that user's folder points at.
TEST_F(WritersTest, AnotherUsersLinkIsRefusedAndOnesOwnIsFollowed) {
    WriteFile(scratch / "db/target.crc", "precious\r\n");
    MakeDirs(scratch / "db/theirs");
    ASSERT_EQ(symlink("../target.crc", (scratch / "db/theirs/db.crc").c_str()), 0);
    ASSERT_EQ(symlink("missing.crc", (scratch / "db/dangling.crc").c_str()), 0);
    if (geteuid() == 0) {
        // A folder and a link of the user nobody.
        ASSERT_EQ(chown((scratch / "db/theirs").c_str(), 65534, 65534), 0);
        ASSERT_EQ(lchown((scratch / "db/theirs/db.crc").c_str(), 65534, 65534), 0);
        for (const char* name : {"/O", "+"}) {
            const bool append = *name == '+';
            RunResult r = Run({"/Q", append ? "/P" : "/O", "CREATE",
                               std::string(append ? "+" : "") + "db/theirs/db.crc", "d\\*.*"});
            EXPECT_EQ(r.status, 348 & 255) << name;
            EXPECT_EQ(r.err, std::string("Can't open the CRC file \"") + (append ? "" : "") +
                                 "db/theirs/db.crc\" (the symbolic link \"db/theirs/db.crc\" "
                                 "belongs to nobody (uid 65534), not to this user)\a\n")
                << name;
            EXPECT_EQ(ReadFile(scratch / "db/target.crc"), "precious\r\n") << name;
        }
    }
    RunResult dangling = Run({"/Q", "/O", "CREATE", "db/dangling.crc", "d\\*.*"});
    EXPECT_EQ(dangling.status, 348 & 255);
    EXPECT_EQ(dangling.err, "Can't open the CRC file \"db/dangling.crc\" (the symbolic link "
                            "\"db/dangling.crc\" leads to nothing)\a\n");
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / "db/dangling.crc"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "db/missing.crc"));

    // One's own link is followed: the file it leads to is replaced, the link stays.
    ASSERT_EQ(symlink("target.crc", (scratch / "db/mine.crc").c_str()), 0);
    RunResult mine = Run({"/Q", "/O", "CREATE", "db/mine.crc", "d\\*.*"});
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / "db/mine.crc"));
    EXPECT_TRUE(Contains(ReadFile(scratch / "db/target.crc"), "#CreateRc = 0"));
    EXPECT_EQ(Run({"/Q", "COMPARE", "db/mine.crc"}).status, 0);
}

// A new database is its owner's alone, whatever the umask; /O, '+' and
// UPDATE keep the mode the file they replace was given.
TEST_F(WritersTest, ANewDatabaseIsPrivateAndAReplacedOneKeepsItsMode) {
    const std::string db = scratch / "db/db.crc";
    const auto modeOf = [&db] {
        struct stat st {};
        EXPECT_EQ(stat(db.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    const mode_t before = umask(0);
    const RunResult made = Run({"/Q", "CREATE", "db/db.crc", "d\\*.*"});
    umask(before);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(modeOf(), 0600u);
    ASSERT_EQ(chmod(db.c_str(), 0640), 0);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/Q", "/O", "CREATE", "db/db.crc", "d\\*.*"},
                                               {"/Q", "CREATE", "+db/db.crc", "d\\*.*"},
                                               {"/Q", "UPDATE", "db/db.crc"}}) {
        ASSERT_LE(Run(args).status, 1) << args[1];
        EXPECT_EQ(modeOf(), 0640u) << args[1] << " " << args[2];
    }
}

// /O and '+' keep the old file's extended attributes and its ACL.
TEST_F(WritersTest, ExtendedAttributesAndTheAclAreKept) {
    MakeDatabase();
    const std::string db = scratch / "db/db.crc";
    if (setxattr(db.c_str(), "user.origin", "nightly", 7, 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    // user::rw- user:65534:r-- group::r-- mask::r-- other::---
    struct Entry {
        uint16_t Tag, Perm;
        uint32_t Id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, 4, 65534}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    const bool withAcl =
        setxattr(db.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    for (const char* name : {"db/db.crc", "+db/db.crc"}) {
        ASSERT_EQ(Run({"/Q", "/O", "CREATE", name, "d\\*.*"}).status, 0) << name;
        char value[64] = {};
        EXPECT_EQ(getxattr(db.c_str(), "user.origin", value, sizeof value), 7) << name;
        EXPECT_EQ(std::string(value), "nightly") << name;
        if (withAcl) {
            std::string kept(256, '\0');
            const ssize_t size =
                getxattr(db.c_str(), "system.posix_acl_access", kept.data(), kept.size());
            ASSERT_GT(size, 0) << name;
            kept.resize(static_cast<size_t>(size));
            EXPECT_EQ(kept, acl) << name;
        }
    }
}

// ---------------------------------------------------------------------------
// What the walk passes over: only this database's own temporary names, in
// its folder.
TEST_F(WritersTest, OnlyTheDatabasesOwnTemporaryNamesArePassedOver) {
    WriteFile(scratch / "d/.bashrc.tavlo-backup", "a user's file");
    WriteFile(scratch / "d/.db.crc.tavlo-abc123", "not beside the database");
    WriteFile(scratch / "d/.other.crc.tavlo-xyz789", "another database's");
    RunResult r = Run({"/Q", "CREATE", "db/db.crc", "d\\*.*"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string db = ReadFile(scratch / "db/db.crc");
    for (const char* name :
         {".BASHRC.TAVLO-BACKUP", ".DB.CRC.TAVLO-ABC123", ".OTHER.CRC.TAVLO-XYZ789"})
        EXPECT_TRUE(Contains(db, std::string("\t") + name + "\t")) << name;
}

} // namespace
