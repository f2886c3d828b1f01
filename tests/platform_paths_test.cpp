// Design paths to native ones, the case resolver, the current directory.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::MakeDirs;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// "/tmp/x" as the design writes it: "C:\tmp\x".
std::string AsDesignPath(const std::string& nativePath) {
    return "C:" + testing_support::DesignPath(nativePath);
}

// Changes the working directory for one test and changes it back.
class WorkingDirectoryGuard {
  public:
    explicit WorkingDirectoryGuard(const std::string& directory) {
        char* old = getcwd(nullptr, 0);
        old_ = old ? old : "/";
        free(old);
        EXPECT_EQ(chdir(directory.c_str()), 0) << directory;
    }
    ~WorkingDirectoryGuard() { EXPECT_EQ(chdir(old_.c_str()), 0); }

  private:
    std::string old_;
};

struct NativeCase {
    const char* design;
    const char* native;
};

void PrintTo(const NativeCase& c, std::ostream* os) {
    *os << '"' << c.design << '"';
}

class DesignPath : public ::testing::TestWithParam<NativeCase> {};

TEST_P(DesignPath, BecomesNative) {
    EXPECT_EQ(DesignToNative(GetParam().design), GetParam().native);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesignPath,
    ::testing::Values(NativeCase{"C:\\HOME", "/HOME"}, NativeCase{"c:\\home\\me", "/home/me"},
                      NativeCase{"D:\\WORK\\", "/WORK/"}, NativeCase{"\\X", "/X"},
                      NativeCase{"SUB\\A.TXT", "SUB/A.TXT"}, NativeCase{".", "."},
                      NativeCase{"..\\UP", "../UP"}, NativeCase{"C:", "/"}, NativeCase{"", "/"},
                      NativeCase{"\\", "/"}, NativeCase{"Z:FOO", "FOO"},
                      NativeCase{"1:\\X", "1:/X"}, NativeCase{"/already/native", "/already/native"},
                      NativeCase{"C:\\A B\\c:d", "/A B/c:d"}));

// A tree whose names differ from their upper case in several ways.
class Resolver : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirs(dir / "Mixed");
        WriteFile(dir / "Mixed/File.Txt", "x");
        MakeDirs(dir / "Two");
        WriteFile(dir / "Two/aB", "lower first");
        WriteFile(dir / "Two/Ab", "upper first");
        MakeDirs(dir / "Exact");
        WriteFile(dir / "Exact/README", "");
        WriteFile(dir / "Exact/readme", "");
        MakeDirs(dir / "Caf\xC3\xA9");
    }

    // The design path below the scratch folder, which is named exactly.
    std::string Resolve(const std::string& designBelow) {
        return ResolveNativePath(cache, AsDesignPath(dir.path()) + "\\" + designBelow);
    }

    // Many/Sub0 ... Many/Sub<count - 1>, each with a Name.Txt.
    void MakeManyFolders(int count) {
        for (int i = 0; i < count; ++i) {
            MakeDirs(dir / ("Many/Sub" + std::to_string(i)));
            WriteFile(dir / ("Many/Sub" + std::to_string(i) + "/Name.Txt"), "");
        }
    }

    ScratchDir dir;
    ResolverCache cache;
};

struct ResolveCase {
    const char* design;   // below the scratch folder
    const char* expected; // below the scratch folder
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << '"' << c.design << '"';
}

class ResolverTable : public Resolver, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolverTable, FindsTheNamesOnDisk) {
    EXPECT_EQ(Resolve(GetParam().design), dir.path() + "/" + GetParam().expected);
}

// One more name below a resolved folder resolves as the whole path would.
TEST_P(ResolverTable, OneNameBelowAResolvedFolderIsTheSame) {
    const std::string design = GetParam().design;
    const size_t slash = design.rfind('\\');
    const std::string leaf = slash == std::string::npos ? "" : design.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        GTEST_SKIP() << "no name after the last backslash";
    const std::string whole = Resolve(design);
    const std::string folder = Resolve(design.substr(0, slash));
    EXPECT_EQ(ResolveNativeName(cache, folder, leaf), whole);
    // And looked up in the folder as the resolver read it, on any thread.
    const std::shared_ptr<const ResolverCache::Folder> read = ResolvedFolder(cache, folder);
    EXPECT_EQ(NativeNameIn(*read, folder, leaf), whole);
    EXPECT_EQ(CaseTwinsIn(*read, folder, leaf, 8), CaseTwinsOf(cache, folder + "/" + leaf));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolverTable,
    ::testing::Values(
        ResolveCase{"MIXED\\FILE.TXT", "Mixed/File.Txt"},
        ResolveCase{"mixed\\file.txt", "Mixed/File.Txt"},
        ResolveCase{"Mixed\\File.Txt", "Mixed/File.Txt"}, ResolveCase{"MIXED\\", "Mixed/"},
        // the exact name wins over another of the same upper case
        ResolveCase{"TWO\\aB", "Two/aB"}, ResolveCase{"EXACT\\readme", "Exact/readme"},
        // else the first in byte order of those that match
        ResolveCase{"TWO\\AB", "Two/Ab"}, ResolveCase{"two\\ab", "Two/Ab"},
        ResolveCase{"EXACT\\Readme", "Exact/README"},
        // "." and ".." stay, and what follows them is still resolved
        ResolveCase{"MIXED\\.\\FILE.TXT", "Mixed/./File.Txt"},
        ResolveCase{"MIXED\\..\\MIXED\\FILE.TXT", "Mixed/../Mixed/File.Txt"},
        // what cannot be found is kept as given, and so is all after it
        ResolveCase{"MIXED\\MISSING\\FILE.TXT", "Mixed/MISSING/FILE.TXT"},
        ResolveCase{"MISSING\\..\\MIXED", "MISSING/../MIXED"},
        ResolveCase{"MIXED\\FILE.TXT\\X", "Mixed/File.Txt/X"},
        // only ASCII letters are folded
        ResolveCase{"CAF\xC3\xA9", "Caf\xC3\xA9"}, ResolveCase{"CAF\xC3\x89", "CAF\xC3\x89"}));

TEST_F(Resolver, ResolvesFromTheRootWithAnyDriveLetter) {
    const std::string native = dir.path() + "/Mixed/File.Txt";
    std::string design = AsDesignPath(dir.path()) + "\\MIXED\\FILE.TXT";
    design[0] = 'q';
    EXPECT_EQ(ResolveNativePath(cache, design), native);
    EXPECT_EQ(ResolveNativePath(cache, dir.path() + "/MIXED/FILE.TXT"), native);
}

TEST_F(Resolver, ResolvesARelativePathAgainstTheWorkingDirectory) {
    WorkingDirectoryGuard here(dir.path());
    EXPECT_EQ(ResolveNativePath(cache, "MIXED\\FILE.TXT"), "Mixed/File.Txt");
    EXPECT_EQ(ResolveNativePath(cache, ".\\TWO\\AB"), "./Two/Ab");
    EXPECT_EQ(ResolveNativePath(cache, "MIXED\\..\\EXACT"), "Mixed/../Exact");
    EXPECT_EQ(ResolveNativePath(cache, "NOWHERE\\FILE.TXT"), "NOWHERE/FILE.TXT");
}

// A run never changes its working directory: its cache asks for it once,
// and the cache of the next run reads where that run is.
TEST_F(Resolver, RelativePathsAreReadInTheWorkingDirectoryOfTheRun) {
    ScratchDir other;
    MakeDirs(other / "mixed");
    {
        WorkingDirectoryGuard here(dir.path());
        EXPECT_EQ(ResolveNativePath(cache, "MIXED"), "Mixed");
        EXPECT_EQ(ResolveNativePath(cache, "TWO\\AB"), "Two/Ab");
    }
    WorkingDirectoryGuard there(other.path());
    ResolverCache next;
    EXPECT_EQ(ResolveNativePath(next, "MIXED"), "mixed");
    EXPECT_EQ(ResolveNativePath(cache, "MIXED"), "Mixed");
}

TEST_F(Resolver, ReadsEachDirectoryOnceSoLaterNamesAreNotSeen) {
    MakeDirs(dir / "Cache");
    WriteFile(dir / "Cache/One.txt", "");
    EXPECT_EQ(Resolve("CACHE\\ONE.TXT"), dir.path() + "/Cache/One.txt");
    // Made after Cache was read: its upper case is not found, the given
    // name is kept; the exact name still leads to the file.
    WriteFile(dir / "Cache/Two.txt", "");
    EXPECT_EQ(Resolve("CACHE\\TWO.TXT"), dir.path() + "/Cache/TWO.TXT");
    EXPECT_EQ(Resolve("CACHE\\Two.txt"), dir.path() + "/Cache/Two.txt");
    EXPECT_EQ(Resolve("CACHE\\ONE.TXT"), dir.path() + "/Cache/One.txt");
}

TEST_F(Resolver, ResolvesBelowANameMadeAfterItsDirectoryWasRead) {
    EXPECT_EQ(Resolve("MIXED"), dir.path() + "/Mixed"); // the scratch folder is read
    MakeDirs(dir / "Later/Inner");
    WriteFile(dir / "Later/Inner/File.Txt", "");
    EXPECT_EQ(Resolve("Later\\INNER\\FILE.TXT"), dir.path() + "/Later/Inner/File.Txt");
    EXPECT_EQ(Resolve("LATER\\INNER\\FILE.TXT"), dir.path() + "/LATER/INNER/FILE.TXT");
}

TEST_F(Resolver, HandlesPathsLongerThanAnyFixedBuffer) {
    std::string native = dir.path();
    std::string design = AsDesignPath(dir.path());
    const std::string name(200, 'd');
    for (int level = 0; level < 15; ++level) { // about 3,000 characters
        native += "/" + name;
        design += "\\" + std::string(200, 'D');
    }
    MakeDirs(native);
    WriteFile(native + "/Deep.txt", "deep");
    EXPECT_EQ(ResolveNativePath(cache, design + "\\DEEP.TXT"), native + "/Deep.txt");
}

// The folders a resolver read are its run's: another run reads them anew,
// and one run reads each folder once, whatever the number of names in it.
TEST_F(Resolver, EachRunReadsItsFoldersOnce) {
    WorkingDirectoryGuard here(dir.path());
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
        WriteFile(dir / (std::string("Mixed/") + name), "");
        WriteFile(dir / (std::string("Two/") + name), "");
    }
    EXPECT_EQ(ResolveNativePath(cache, "MIXED\\A.TXT"), "Mixed/A.TXT");
    const size_t reads = cache.FolderReads; // the working directory and Mixed
    for (const char* name :
         {"MIXED\\B.TXT", "MIXED\\C.TXT", "MIXED\\FILE.TXT", "TWO\\A.TXT", "TWO\\AB", "TWO\\C.TXT"})
        ResolveNativePath(cache, name);
    EXPECT_EQ(cache.FolderReads, reads + 1); // and Two
    WriteFile(dir / "Mixed/Later.txt", "");
    EXPECT_EQ(ResolveNativePath(cache, "MIXED\\LATER.TXT"), "Mixed/LATER.TXT");
    ResolverCache nextRun;
    EXPECT_EQ(ResolveNativePath(nextRun, "MIXED\\LATER.TXT"), "Mixed/Later.txt");
}

// Past its bound the resolver drops the folder used longest ago; the folder
// above, used by every name, stays.
TEST_F(Resolver, PastItsBoundDropsTheFolderUsedLongestAgo) {
    WorkingDirectoryGuard here(dir.path());
    MakeDirs(dir / "Cache");
    WriteFile(dir / "Cache/One.txt", "");
    cache.MostNames = 10; // the working directory's 7 names and one folder of 3
    EXPECT_EQ(ResolveNativePath(cache, "CACHE\\ONE.TXT"), "Cache/One.txt");
    WriteFile(dir / "Cache/Two.txt", "");
    EXPECT_EQ(ResolveNativePath(cache, "CACHE\\TWO.TXT"), "Cache/TWO.TXT"); // still as read
    EXPECT_EQ(ResolveNativePath(cache, "MIXED\\FILE.TXT"), "Mixed/File.Txt");
    const size_t reads = cache.FolderReads;
    EXPECT_EQ(ResolveNativePath(cache, "CACHE\\TWO.TXT"), "Cache/Two.txt"); // read anew
    EXPECT_EQ(cache.FolderReads, reads + 1);
    EXPECT_EQ(cache.Names, 7u + 3u + 4u); // the working directory, Mixed and Cache
}

// Several threads may resolve through one resolver while it drops folders.
TEST_F(Resolver, ServesSeveralThreadsAtOnce) {
    constexpr int FOLDERS = 40;
    MakeManyFolders(FOLDERS);
    WorkingDirectoryGuard here(dir.path());
    cache.MostNames = 64; // the working directory, Many and about five of its folders
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < FOLDERS; ++i) {
                    const int folder = (i * 7 + t * 11 + round) % FOLDERS;
                    const std::string number = std::to_string(folder);
                    if (ResolveNativePath(cache, "MANY\\SUB" + number + "\\NAME.TXT") !=
                        "Many/Sub" + number + "/Name.Txt")
                        ++wrong;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Folders read ahead by several threads at once are each kept once, and are
// the ones the resolver then looks names up in without reading them again.
TEST_F(Resolver, FoldersReadAheadAreReadOnceAndUsed) {
    constexpr int FOLDERS = 40;
    MakeManyFolders(FOLDERS);
    WorkingDirectoryGuard here(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < FOLDERS; ++i)
                ReadFolderAhead(cache, "Many/Sub" + std::to_string((i * 7 + t * 11) % FOLDERS));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(cache.FolderReads, size_t{FOLDERS});
    for (int i = 0; i < FOLDERS; ++i) {
        const std::string number = std::to_string(i);
        EXPECT_EQ(ResolveNativePath(cache, "MANY\\SUB" + number + "\\NAME.TXT"),
                  "Many/Sub" + number + "/Name.Txt");
    }
    EXPECT_EQ(cache.FolderReads, size_t{FOLDERS} + 2); // the working directory and Many
    ReadFolderAhead(cache, "Many/Sub3");
    EXPECT_EQ(cache.FolderReads, size_t{FOLDERS} + 2);
}

std::string ExpectedCurrentDir(const std::string& absolute) {
    std::string expected = CanonicalPath(absolute).substr(1);
    std::replace(expected.begin(), expected.end(), '/', '\\');
    return expected;
}

TEST(CurrentDirectory, IsTheWorkingDirectoryInDesignFormAndRealCase) {
    ScratchDir dir;
    MakeDirs(dir / "Sub Dir/MiXed");
    WorkingDirectoryGuard here(dir / "Sub Dir/MiXed");
    uint32_t disk = 0;
    ASSERT_EQ(DosQueryCurrentDisk(disk), NO_ERROR);
    EXPECT_EQ(disk, 3u);
    std::string current = "stale";
    ASSERT_EQ(DosQueryCurrentDir(disk, current), NO_ERROR);
    EXPECT_EQ(current, ExpectedCurrentDir(dir / "Sub Dir/MiXed"));
    EXPECT_EQ(current.find('/'), std::string::npos);
    EXPECT_NE(current.front(), '\\');
    EXPECT_NE(current.back(), '\\');
}

TEST(CurrentDirectory, IsEmptyAtTheRoot) {
    WorkingDirectoryGuard root("/");
    std::string current = "stale";
    ASSERT_EQ(DosQueryCurrentDir(3, current), NO_ERROR);
    EXPECT_EQ(current, "");
}

TEST(CurrentDirectory, HasNoLengthLimit) {
    ScratchDir dir;
    std::string deep = dir.path();
    for (int level = 0; level < 12; ++level) // about 3,000 characters
        deep += "/" + std::string(250, 'n');
    MakeDirs(deep);
    WorkingDirectoryGuard here(deep);
    std::string current;
    ASSERT_EQ(DosQueryCurrentDir(3, current), NO_ERROR);
    EXPECT_EQ(current, ExpectedCurrentDir(deep));
}

TEST(PathQueries, CanonicalPathAndExistence) {
    ScratchDir dir;
    MakeDirs(dir / "real/inner");
    WriteFile(dir / "real/inner/f", "");
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    const std::string real = CanonicalPath(dir / "real");
    EXPECT_EQ(real.front(), '/');
    EXPECT_EQ(CanonicalPath(dir / "alias/inner/../inner/f"), real + "/inner/f");
    EXPECT_EQ(CanonicalPath(dir / "missing/x"), dir / "missing/x");

    EXPECT_TRUE(PathExists(dir / "real"));
    EXPECT_TRUE(PathExists(dir / "real/inner/f"));
    EXPECT_TRUE(PathExists(dir / "alias"));
    EXPECT_TRUE(PathExists(dir / "dangling"));
    EXPECT_FALSE(PathExists(dir / "missing"));
    EXPECT_FALSE(PathExists(dir / "real/inner/f/x"));
}

} // namespace

// ---------------------------------------------------------------------------
// Case twins on the whole path: folders as well as the last name.

class TwinsOnThePath : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirs(dir / "x/bin");
        MakeDirs(dir / "x/BIN");
        WriteFile(dir / "x/bin/tool", "real");
        WriteFile(dir / "x/BIN/tool", "decoy");
        WriteFile(dir / "x/bin/only", "only in bin");
        MakeDirs(dir / "y/etc");
        WriteFile(dir / "y/etc/passwd", "");
        WriteFile(dir / "y/etc/PASSWD", "");
        WriteFile(dir / "y/ETC", "a file, no folder");
        MakeDirs(dir / "z/Sub");
        WriteFile(dir / "z/Sub/one", "");
    }
    std::vector<std::string> Twins(const std::string& designBelow) {
        return CaseTwinsOnThePath(cache, AsDesignPath(dir.path()) + "\\" + designBelow);
    }
    std::string At(const std::string& below) const { return dir.path() + "/" + below; }
    ScratchDir dir;
    ResolverCache cache;
};

// Guards against a planted "BIN" beside "bin" standing for the recorded
// X\BIN\TOOL: every file the name answers to is named.
TEST_F(TwinsOnThePath, AFolderTwinMakesTheNamesBelowItTwins) {
    EXPECT_EQ(Twins("X\\BIN\\TOOL"),
              (std::vector<std::string>{At("x/BIN/tool"), At("x/bin/tool")}));
    EXPECT_EQ(Twins("x\\bin\\tool"),
              (std::vector<std::string>{At("x/BIN/tool"), At("x/bin/tool")}));
    EXPECT_EQ(Twins("X\\BIN"), (std::vector<std::string>{At("x/BIN"), At("x/bin")}));
}

TEST_F(TwinsOnThePath, OnlyWhatIsThereIsATwin) {
    // Only one of the folders holds it.
    EXPECT_EQ(Twins("X\\BIN\\ONLY"), std::vector<std::string>{});
    // Twins of the last name; a file of the same name is no folder to look in.
    EXPECT_EQ(Twins("Y\\ETC\\PASSWD"),
              (std::vector<std::string>{At("y/etc/PASSWD"), At("y/etc/passwd")}));
    // One name for each: no twin at all.
    EXPECT_EQ(Twins("Z\\SUB\\ONE"), std::vector<std::string>{});
    EXPECT_EQ(Twins("Z\\SUB\\MISSING"), std::vector<std::string>{});
}
