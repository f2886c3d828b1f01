// What a run trusts: a keyed database is checked in the very bytes that are
// edited and written; a link of another user on any path the run writes
// to, or takes its key from, is refused; the report is a regular file; a
// database's own files are passed over by COMPARE as by CREATE.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/started_run.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

constexpr int NOBODY = 65534;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class TrustTest : public ::testing::Test {
  protected:
    TrustTest() {
        MakeDirs(scratch / "d");
        for (int i = 0; i < 3; ++i)
            WriteFile(scratch / ("d/file" + std::to_string(i) + ".txt"), RandomBytes(100, i));
        MakeKey("k", 1);
        MakeKey("other.k", 2);
    }
    void MakeKey(const std::string& name, uint32_t seed) {
        WriteFile(scratch / name, RandomBytes(32, seed));
        chmod((scratch / name).c_str(), 0600);
    }
    RunResult Run(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
        RunOptions options;
        options.stdinFromDevNull = true;
        options.workingDirectory = scratch.path();
        options.env = env;
        options.timeoutSeconds = 20;
        return RunTavlo(args, options);
    }
    ScratchDir scratch;
};

// ---------------------------------------------------------------------------
// The swap race: a forged database put at the name while a keyed write runs.

struct SwapCase {
    const char* what;
    std::vector<std::string> args; // after "/Q", "/Kk"
    const char* point;             // where the run pauses for the swap
    int status;                    // what the run ends with
    bool acceptsAll = false;       // the run accepts every file as it is (the trojan too)
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.what << " at " << c.point;
}

class SwapRace : public TrustTest, public ::testing::WithParamInterface<SwapCase> {};

// Guards against a keyed write verifying one read of the database and then
// editing or appending to another: the intruder who can write the database
// but has no key swaps a forged one in (its file0 trojaned, keyed with a
// key of their own). Swapped in after the lock, the run reads the forgery
// and refuses it; swapped in once the run has read it, or before the
// rename, the run's file replaces it with what it verified. Either way
// COMPARE /K never says all match over the trojan the run did not accept.
TEST_P(SwapRace, AForgedDatabaseIsRefusedOrReplacedNeverKeyed) {
    const SwapCase& c = GetParam();
    ASSERT_EQ(Run({"/Q", "/Kk", "CREATE", "db.crc", "d\\*.*"}).status, 0);
    WriteFile(scratch / "d/file0.txt", "trojan");
    WriteFile(scratch / "d/new.txt", "new");
    ASSERT_EQ(Run({"/Q", "/Kother.k", "CREATE", "forged.crc", "d\\*.*"}).status, 0);
    const std::string forged = ReadFile(scratch / "forged.crc");

    const std::string pause = scratch / "paused";
    setenv("TAVLO_TEST_PAUSE", c.point, 1);
    setenv("TAVLO_TEST_PAUSE_FILE", pause.c_str(), 1);
    std::vector<std::string> args = {"/Q", "/Kk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    StartedRun run = StartTavlo(args, scratch.path());
    unsetenv("TAVLO_TEST_PAUSE");
    unsetenv("TAVLO_TEST_PAUSE_FILE");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(pause) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(std::filesystem::exists(pause)) << "the run never paused";
    std::filesystem::copy_file(scratch / "forged.crc", scratch / "swap.crc");
    std::filesystem::rename(scratch / "swap.crc", scratch / "db.crc");
    std::filesystem::remove(pause);
    const RunResult r = FinishTavlo(run);
    EXPECT_EQ(r.status, c.status & 255) << r.err;
    if (c.status != 0) {
        EXPECT_TRUE(Contains(r.err, "its #Hmac does not match")) << r.err;
        EXPECT_EQ(ReadFile(scratch / "db.crc"), forged); // nothing was written
    } else {
        EXPECT_NE(ReadFile(scratch / "db.crc"), forged);
    }
    // The database holds what the run verified and wrote, or the forgery
    // COMPARE /K refuses.
    const RunResult check = Run({"/Q", "/Kk", "COMPARE", "db.crc"});
    if (c.acceptsAll) {
        EXPECT_EQ(check.status, 0) << check.err;
    } else {
        EXPECT_EQ(check.status, c.status == 0 ? 1 : 381 & 255) << check.err;
        EXPECT_FALSE(Contains(check.out, "match those listed")) << check.out;
    }
    EXPECT_EQ(std::filesystem::exists(scratch / ".db.crc.tavlo-lock"), false);
}

const SwapCase SWAPS[] = {
    {"UPDATE of a name", {"UPDATE", "db.crc", "d/new.txt"}, "locked", 381},
    {"UPDATE of a name", {"UPDATE", "db.crc", "d/new.txt"}, "read", 0},
    {"UPDATE of a name", {"UPDATE", "db.crc", "d/new.txt"}, "commit", 0},
    {"UPDATE of the whole", {"UPDATE", "db.crc"}, "locked", 381},
    {"UPDATE of the whole", {"UPDATE", "db.crc"}, "read", 0, true},
    {"UPDATE of the whole", {"UPDATE", "db.crc"}, "commit", 0, true},
    {"CREATE +", {"CREATE", "+db.crc", "d\\new.txt"}, "locked", 381},
    {"CREATE +", {"CREATE", "+db.crc", "d\\new.txt"}, "read", 0},
    {"CREATE +", {"CREATE", "+db.crc", "d\\new.txt"}, "commit", 0},
};
INSTANTIATE_TEST_SUITE_P(Points, SwapRace, ::testing::ValuesIn(SWAPS));

// ---------------------------------------------------------------------------
// Links planted by another user on the paths a run writes to.

// A world-writable sticky folder (as /tmp) where nobody planted links: one
// to a folder only root may write, one to a file of root's.
class PlantedLinks : public TrustTest {
  protected:
    PlantedLinks() {
        MakeDirs(scratch / "rootonly");
        chmod((scratch / "rootonly").c_str(), 0755);
        WriteFile(scratch / "victim", "precious\n");
        MakeDirs(scratch / "sticky");
        chmod((scratch / "sticky").c_str(), 01777);
        Plant("../rootonly", "sticky/evil");
        Plant("../victim", "sticky/victim");
        Plant("../k", "sticky/key");
    }
    void Plant(const std::string& target, const std::string& link) {
        ASSERT_EQ(symlink(target.c_str(), (scratch / link).c_str()), 0);
        ASSERT_EQ(lchown((scratch / link).c_str(), NOBODY, NOBODY), 0);
    }
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "links of another user need root to make";
    }
};

struct LinkCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.what;
}

class PlantedLink : public PlantedLinks, public ::testing::WithParamInterface<LinkCase> {};

const std::string BY_NOBODY = "belongs to nobody (uid 65534), not to this user";

// Guards against root's run writing where another user's link sends it:
// through a folder of the database's path, at the report's name, or taking
// its key through one. Nothing is written anywhere.
TEST_P(PlantedLink, IsRefusedAndNothingIsWritten) {
    const LinkCase& c = GetParam();
    ASSERT_EQ(Run({"/Q", "/Kk", "CREATE", "db.crc", "d\\*.*"}).status, 0);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status & 255);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "rootonly"));
    EXPECT_EQ(ReadFile(scratch / "victim"), "precious\n");
}

const LinkCase LINKS[] = {
    {"/O through a folder link",
     {"/Q", "/O", "CREATE", "sticky/evil/db.crc", "d\\*.*"},
     348,
     "Can't open the CRC file \"sticky/evil/db.crc\" (the symbolic link \"sticky/evil\" " +
         BY_NOBODY + ")\a\n"},
    {"+ through a folder link",
     {"/Q", "CREATE", "+sticky/evil/db.crc", "d\\*.*"},
     348,
     "Can't open the CRC file \"sticky/evil/db.crc\" (the symbolic link \"sticky/evil\" " +
         BY_NOBODY + ")\a\n"},
    {"/J at a link",
     {"/Q", "/Kk", "/Jsticky/victim", "COMPARE", "db.crc"},
     358,
     "Can't open the report file \"sticky/victim\" (the symbolic link \"sticky/victim\" " +
         BY_NOBODY + ")\n"},
    {"/J through a folder link",
     {"/Q", "/Kk", "/Jsticky/evil/r.jsonl", "COMPARE", "db.crc"},
     358,
     "Can't open the report file \"sticky/evil/r.jsonl\" (the symbolic link \"sticky/evil\" " +
         BY_NOBODY + ")\n"},
    {"/K at a link",
     {"/Q", "/Ksticky/key", "COMPARE", "db.crc"},
     372,
     "The key file \"sticky/key\" is refused: the symbolic link \"sticky/key\" " + BY_NOBODY +
         ".\n"},
};
INSTANTIATE_TEST_SUITE_P(Paths, PlantedLink, ::testing::ValuesIn(LINKS));

// One's own links and root's are followed, on the way and at the name.
TEST_F(PlantedLinks, OwnLinksAreFollowed) {
    ASSERT_EQ(symlink("rootonly", (scratch / "mine").c_str()), 0);
    ASSERT_EQ(symlink("../victim", (scratch / "rootonly/report").c_str()), 0);
    ASSERT_EQ(symlink("k", (scratch / "mykey").c_str()), 0);
    RunResult created = Run({"/Q", "/Kmykey", "CREATE", "mine/db.crc", "d\\*.*"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "rootonly/db.crc"));
    RunResult compared = Run({"/Q", "/Kmykey", "/Jmine/report", "COMPARE", "mine/db.crc"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_TRUE(Contains(ReadFile(scratch / "victim"), "\"record\":\"summary\""));
}

// Guards against another user keeping every writer away, or sending the
// lock's creation elsewhere, with what they put at the lock's name: the
// refusal names the lock, not the database.
TEST_F(PlantedLinks, WhatAnotherUserPutsAtTheLockNameIsNamed) {
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "d\\*.*"}).status, 0);
    const std::string before = ReadFile(scratch / "db.crc");
    const std::string lock = ".db.crc.tavlo-lock";
    struct Planting {
        const char* what;
        std::function<void()> plant;
        std::string why;
    };
    const std::vector<Planting> plantings = {
        {"a link", [&] { Plant("victim", lock); }, "is a symbolic link of nobody (uid 65534)"},
        {"a FIFO", [&] { mkfifo((scratch / lock).c_str(), 0666); }, "is not a regular file"},
        {"a folder", [&] { MakeDirs(scratch / lock); }, "is not a regular file"},
        {"a file of theirs",
         [&] {
             WriteFile(scratch / lock, "");
             chown((scratch / lock).c_str(), NOBODY, NOBODY);
         },
         "belongs to nobody (uid 65534), not to this user"},
    };
    for (const Planting& p : plantings) {
        p.plant();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"/Q", "CREATE", "+db.crc", "d\\*.*"},
              std::vector<std::string>{"/Q", "/O", "CREATE", "db.crc", "d\\*.*"}}) {
            const RunResult r = Run(args);
            EXPECT_EQ(r.status, 348 & 255) << p.what;
            EXPECT_EQ(r.err, "Can't open the CRC file \"db.crc\" (its lock file \"" + lock + "\" " +
                                 p.why + ")\a\n")
                << p.what;
        }
        EXPECT_EQ(ReadFile(scratch / "db.crc"), before) << p.what;
        EXPECT_EQ(ReadFile(scratch / "victim"), "precious\n") << p.what;
        std::filesystem::remove(scratch / lock);
    }
}

// Guards against a key file that another user could have written.
TEST_F(PlantedLinks, AKeyFileOfAnotherUserIsRefused) {
    ASSERT_EQ(Run({"/Q", "/Kk", "CREATE", "db.crc", "d\\*.*"}).status, 0);
    ASSERT_EQ(chown((scratch / "k").c_str(), NOBODY, NOBODY), 0);
    const RunResult r = Run({"/Q", "/Kk", "COMPARE", "db.crc"});
    EXPECT_EQ(r.status, 372 & 255);
    EXPECT_EQ(r.err, "The key file \"k\" is refused: it belongs to nobody (uid 65534), neither to "
                     "this user nor to root.\n");
}

// ---------------------------------------------------------------------------
// The report is a regular file.

// Guards against a run that hangs before it compares anything, or that
// writes its report into a device: a FIFO without a reader, a device and a
// socket are refused at once; a new report is made for its owner alone.
TEST_F(TrustTest, TheReportMustBeARegularFile) {
    ASSERT_EQ(Run({"/Q", "CREATE", "db.crc", "d\\*.*"}).status, 0);
    ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
    const std::string socketPath = scratch / "socket";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& target : {std::string("fifo"), std::string("/dev/null"), socketPath}) {
        const RunResult r = Run({"/Q", "/J" + target, "COMPARE", "db.crc"});
        EXPECT_EQ(r.status, 358 & 255) << target;
        EXPECT_LT(r.seconds, 10) << target;
        EXPECT_TRUE(Contains(r.err, "Can't open the report file \"" + target +
                                        "\" (it is not a regular file)\n"))
            << r.err;
    }
    close(listener);
    umask(022);
    const RunResult made = Run({"/Q", "/Jr.jsonl", "COMPARE", "db.crc"});
    EXPECT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(stat((scratch / "r.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------------------
// A database's own files.

// Guards against a run killed outright leaving files that every later
// COMPARE reports as new: its temporary file and its lock, and a user's
// file of such a name, are passed over by COMPARE as CREATE passes over
// them.
TEST_F(TrustTest, ComparePassesOverTheDatabasesOwnFiles) {
    // The database lies in the tree it checks, so it reports itself as
    // changed; nothing else may show.
    ASSERT_EQ(Run({"/Q", "CREATE", "d/db.crc", "+d\\*.*"}).status, 0);
    WriteFile(scratch / "d/.db.crc.tavlo-lock", "");
    WriteFile(scratch / "d/.db.crc.tavlo-k3j9zz", "half a database");
    const RunResult r = Run({"/Q", "COMPARE", "d/db.crc"});
    EXPECT_EQ(r.err.rfind("DIFFERENT   : D\\DB.CRC\n", 0), 0u) << r.err;
    EXPECT_FALSE(Contains(r.err, "NEW FILE")) << r.err;
    EXPECT_TRUE(Contains(r.err, "            New: 0\n")) << r.err;
    // Another database's files are no such files.
    WriteFile(scratch / "d/.other.crc.tavlo-lock", "");
    EXPECT_TRUE(Contains(Run({"/Q", "COMPARE", "d/db.crc"}).err,
                         "NEW FILE    : D\\.OTHER.CRC.TAVLO-LOCK\n"));
}

// Guards against /E'*' recording nothing in silence.
TEST_F(TrustTest, PatternsThatExcludeEverythingAreWarnedOf) {
    const RunResult r = Run({"/Q", "/E*", "CREATE", "db.crc", "d\\*.*", "+d\\*.*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "WARNING: The /E patterns exclude everything \"D\\*.*\" reaches\n"
                     "WARNING: The /E patterns exclude everything \"+D\\*.*\" reaches\n");
    EXPECT_TRUE(
        Contains(ReadFile(scratch / "db.crc"),
                 ";*** WARNING: The /E patterns exclude everything \"D\\*.*\" reaches\r\n"));
    const RunResult some = Run({"/Q", "/O", "/E*1.txt", "CREATE", "db.crc", "d\\*.*"});
    EXPECT_EQ(some.err, "");
}

} // namespace
