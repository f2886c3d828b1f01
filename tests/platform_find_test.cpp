// Directory searches, file status and reading files.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::MakeDirs;
using testing_support::ScratchDir;
using testing_support::SetMtime;
using testing_support::WriteFile;

constexpr uint16_t DATE_2021_06_15 = 0x52CF;
constexpr uint16_t TIME_13_45_31 = 0x6DAF; // 13:45:30 after rounding down

// Every entry of one search, in the order handed out.
std::vector<FileFindBuf3> SearchAll(const std::string& directory, const std::string& mask,
                                    uint32_t attributes, APIRET* firstRc = nullptr) {
    std::vector<FileFindBuf3> entries;
    HDIR handle = nullptr;
    FileFindBuf3 found;
    APIRET rc = DosFindFirst(directory, mask, attributes, handle, found);
    if (firstRc)
        *firstRc = rc;
    while (rc == NO_ERROR) {
        entries.push_back(found);
        rc = DosFindNext(handle, found);
    }
    EXPECT_NE(DosFindNext(handle, found), NO_ERROR); // the end stays the end
    DosFindClose(handle);
    return entries;
}

std::vector<std::string> NamesOf(const std::vector<FileFindBuf3>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.achName);
    return names;
}

std::map<std::string, FileFindBuf3> ByName(const std::vector<FileFindBuf3>& entries) {
    std::map<std::string, FileFindBuf3> byName;
    for (const auto& entry : entries)
        byName[entry.achName] = entry;
    return byName;
}

// The names the directory itself lists, in its order, of those in wanted.
std::vector<std::string> ReaddirOrder(const std::string& directory,
                                      const std::vector<std::string>& wanted) {
    std::vector<std::string> order;
    DIR* dir = opendir(directory.c_str());
    EXPECT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir))
        for (const auto& name : wanted)
            if (name == entry->d_name)
                order.push_back(name);
    closedir(dir);
    return order;
}

std::string ReadAll(int fd) {
    std::string contents;
    char buffer[7]; // small, so that reading takes several blocks
    SysResult got;
    while ((got = ReadFileBlock(fd, buffer, sizeof buffer)).Value > 0)
        contents.append(buffer, static_cast<size_t>(got.Value));
    EXPECT_EQ(got.Value, 0);
    EXPECT_FALSE(got.Failed());
    return contents;
}

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

// A folder with one of every kind of entry, times in UTC.
class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        WriteFile(dir / "plain.txt", "hello");
        SetMtime(dir / "plain.txt", 2021, 6, 15, 13, 45, 31);
        WriteFile(dir / "ReadOnly.TXT", "locked");
        chmod((dir / "ReadOnly.TXT").c_str(), 0444);
        WriteFile(dir / ".hidden", "");
        WriteFile(dir / "notes.md", "# notes\n");
        MakeDirs(dir / "sub");
        SetMtime(dir / "sub", 2021, 6, 15, 13, 45, 31);
        MakeDirs(dir / ".dotdir");
        ASSERT_EQ(symlink("plain.txt", (dir / "link-to-file").c_str()), 0);
        ASSERT_EQ(symlink("sub", (dir / "link-to-dir").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    }

    ScratchDir dir;
};

TEST_F(Search, FilesAreRegularFilesAndLinksToThemInDirectoryOrder) {
    const auto names = NamesOf(SearchAll(dir.path(), "*.*", FIND_FILES));
    EXPECT_EQ(names, ReaddirOrder(dir.path(), {"plain.txt", "ReadOnly.TXT", ".hidden", "notes.md",
                                               "link-to-file"}));
}

// Every entry of a file search of the open folder: read now, or over a
// listing of it read before.
std::vector<FileFindBuf3> SearchIn(int folderFd, const std::string& mask, uint32_t attributes,
                                   std::shared_ptr<const FolderListing> listing) {
    std::vector<FileFindBuf3> entries;
    HDIR handle = nullptr;
    FileFindBuf3 found;
    APIRET rc = listing ? DosFindFirstInListing(folderFd, listing, mask, attributes, handle, found)
                        : DosFindFirstIn(folderFd, mask, attributes, handle, found);
    while (rc == NO_ERROR) {
        entries.push_back(found);
        rc = DosFindNext(handle, found);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    DosFindClose(handle);
    return entries;
}

// A link found after a regular file still comes with its status: the
// pending mark of the file before it once stayed on the reused entry, so a
// link to a file was opened as a plain file, refused, and not recorded.
TEST_F(Search, ALinkAfterAPendingFileComesWithItsStatus) {
    for (int i = 0; i < 16; ++i) {
        const std::string file = "f" + std::to_string(i);
        WriteFile(dir / file, std::string(static_cast<size_t>(i + 1), 'x'));
        ASSERT_EQ(symlink(file.c_str(), (dir / ("l" + std::to_string(i))).c_str()), 0);
    }
    const int folderFd = OpenDirectoryForWalk(-1, dir.path()).Fd();
    ASSERT_GE(folderFd, 0);
    size_t links = 0;
    for (const FileFindBuf3& entry : SearchIn(folderFd, "*", FIND_FILES | FIND_STATUS_LATER, {}))
        if (entry.achName[0] == 'l' && std::isdigit(static_cast<unsigned char>(entry.achName[1]))) {
            ++links;
            EXPECT_FALSE(entry.StatusPending) << entry.achName;
            EXPECT_EQ(entry.Stamp.cbFile, std::stoul(entry.achName.substr(1)) + 1) << entry.achName;
        }
    EXPECT_EQ(links, 16u);
    close(folderFd);
}

// A search over a listing read once gives what a search that reads the
// folder gives, for every mask, as often as it is asked.
TEST_F(Search, AListingReadOnceGivesWhatTheFolderGives) {
    const int folderFd = OpenDirectoryForWalk(-1, dir.path()).Fd();
    ASSERT_GE(folderFd, 0);
    {
        const std::shared_ptr<const FolderListing> listing = ReadFolderListing(folderFd);
        EXPECT_EQ(listing->ReadRc, ERROR_NO_MORE_FILES);
        for (const char* mask : {"*.*", "*", "PLAIN.TXT", "plain.txt", "readonly.txt", "*.txt",
                                 "link-*", "LINK-TO-FILE", "fifo", "sub", "none", "plain.*"})
            for (uint32_t attributes :
                 {FIND_FILES, FIND_FILES | FIND_STATUS_LATER, FIND_FILES | FIND_LINKS,
                  FIND_FILES | FIND_STATUS_LATER | FIND_LINKS}) {
                const auto now = SearchIn(folderFd, mask, attributes, nullptr);
                const auto kept = SearchIn(folderFd, mask, attributes, listing);
                ASSERT_EQ(NamesOf(kept), NamesOf(now)) << mask;
                for (size_t i = 0; i < now.size(); ++i) {
                    EXPECT_EQ(kept[i].StatusPending, now[i].StatusPending) << mask;
                    EXPECT_EQ(kept[i].Stamp.cbFile, now[i].Stamp.cbFile) << mask;
                    EXPECT_EQ(kept[i].Inode, now[i].Inode) << mask;
                    EXPECT_EQ(kept[i].LinkTarget, now[i].LinkTarget) << mask;
                }
            }
    }
    close(folderFd);
}

// A search of links hands every link as itself, to a file, to a folder or
// to nothing, with its own status and its target, and nothing it points to;
// a status query without following says the same of each.
TEST_F(Search, LinksAreEntriesOfTheirOwnWithTheirTargets) {
    const int folderFd = OpenDirectoryForWalk(-1, dir.path()).Fd();
    ASSERT_GE(folderFd, 0);
    const std::map<std::string, std::string> links = {
        {"link-to-file", "plain.txt"}, {"link-to-dir", "sub"}, {"dangling", "nowhere"}};
    for (const uint32_t attributes :
         {FIND_FILES | FIND_LINKS, FIND_FILES | FIND_LINKS | FIND_STATUS_LATER}) {
        const auto found = ByName(SearchIn(folderFd, "*", attributes, nullptr));
        EXPECT_EQ(found.size(), 7u) << "four files and three links";
        EXPECT_EQ(found.count("fifo") + found.count("sub"), 0u);
        for (const auto& [name, target] : links) {
            ASSERT_EQ(found.count(name), 1u) << name;
            const FileFindBuf3& link = found.at(name);
            struct stat st;
            ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
            EXPECT_TRUE(link.IsLink) << name;
            EXPECT_EQ(link.LinkTarget, target);
            EXPECT_EQ(link.Stamp.cbFile, target.size()) << name;
            EXPECT_EQ(link.Inode, static_cast<uint64_t>(st.st_ino)) << name;
            EXPECT_EQ(link.Mode, 0777u) << name;
            FileStatus3 status;
            ASSERT_EQ(DosQueryLinkInfo(dir / name, status), NO_ERROR) << name;
            EXPECT_TRUE(status.IsLink) << name;
            EXPECT_EQ(status.LinkTarget, target);
            EXPECT_EQ(status.Stamp, link.Stamp) << name;
        }
        EXPECT_FALSE(found.at("plain.txt").IsLink);
    }
    FileStatus3 status;
    ASSERT_EQ(DosQueryLinkInfo(dir / "plain.txt", status), NO_ERROR);
    EXPECT_FALSE(status.IsLink);
    EXPECT_EQ(status.Stamp.cbFile, 5u);
    EXPECT_EQ(DosQueryLinkInfo(dir / "none", status), ERROR_FILE_NOT_FOUND);
    close(folderFd);
}

// A listing's index finds every name of a folder large enough that names
// share slots, and every twin of a name (the same but for case), in the
// folder's order, as a search that reads the folder does.
TEST(IndexedListing, FindsEveryNameAndItsTwinsAsTheFolderDoes) {
    ScratchDir dir;
    std::vector<std::string> masks = {"TWIN.TXT", "twin.txt", "Missing", "n300"};
    for (int i = 0; i < 300; ++i) {
        WriteFile(dir / ("n" + std::to_string(i)), "x");
        masks.push_back(i % 2 ? "N" + std::to_string(i) : "n" + std::to_string(i));
    }
    for (const char* twin : {"Twin.txt", "TWIN.TXT", "twin.txt", "twin.TXT"})
        WriteFile(dir / twin, twin);
    MakeDirs(dir / "tWiN.txt"); // a folder of that name is no file found
    const int folderFd = OpenDirectoryForWalk(-1, dir.path()).Fd();
    ASSERT_GE(folderFd, 0);
    const std::shared_ptr<const FolderListing> listing = ReadFolderListing(folderFd);
    EXPECT_TRUE(listing->CaseTwins);
    for (const std::string& mask : masks) {
        const auto now = SearchIn(folderFd, mask, FIND_FILES | FIND_STATUS_LATER, nullptr);
        EXPECT_EQ(NamesOf(SearchIn(folderFd, mask, FIND_FILES | FIND_STATUS_LATER, listing)),
                  NamesOf(now))
            << mask;
    }
    EXPECT_EQ(NamesOf(SearchIn(folderFd, "twin.txt", FIND_FILES, listing)).size(), 4u);
    close(folderFd);
}

TEST_F(Search, DirectoriesAreRealOnesWithDotAndDotDot) {
    const auto names = NamesOf(SearchAll(dir.path(), "*.*", FIND_DIRECTORIES));
    EXPECT_EQ(names, ReaddirOrder(dir.path(), {".", "..", "sub", ".dotdir"}));
}

TEST_F(Search, FillsSizeTimeAndAttributes) {
    const auto files = ByName(SearchAll(dir.path(), "*.*", FIND_FILES));
    ASSERT_EQ(files.count("plain.txt"), 1u);
    const FileFindBuf3& plain = files.at("plain.txt");
    EXPECT_EQ(plain.Stamp.cbFile, 5u);
    EXPECT_EQ(plain.Stamp.fdateLastWrite, DATE_2021_06_15);
    EXPECT_EQ(plain.Stamp.ftimeLastWrite, TIME_13_45_31);
    EXPECT_EQ(plain.Stamp.attrFile, FILE_ARCHIVED);
    EXPECT_EQ(files.at("ReadOnly.TXT").Stamp.attrFile, FILE_ARCHIVED | FILE_READONLY);
    EXPECT_EQ(files.at(".hidden").Stamp.attrFile, FILE_ARCHIVED | FILE_HIDDEN);
    // a link reports what it leads to
    const FileFindBuf3& link = files.at("link-to-file");
    EXPECT_EQ(link.Stamp.cbFile, 5u);
    EXPECT_EQ(link.Stamp.fdateLastWrite, DATE_2021_06_15);
    EXPECT_EQ(link.Stamp.ftimeLastWrite, TIME_13_45_31);
    EXPECT_EQ(link.Stamp.attrFile, FILE_ARCHIVED);

    const auto dirs = ByName(SearchAll(dir.path(), "*.*", FIND_DIRECTORIES));
    ASSERT_EQ(dirs.count("sub"), 1u);
    EXPECT_EQ(dirs.at("sub").Stamp.attrFile, FILE_DIRECTORY);
    EXPECT_EQ(dirs.at("sub").Stamp.fdateLastWrite, DATE_2021_06_15);
    EXPECT_EQ(dirs.at("sub").Stamp.ftimeLastWrite, TIME_13_45_31);
    EXPECT_EQ(dirs.at(".dotdir").Stamp.attrFile, FILE_DIRECTORY | FILE_HIDDEN);
    EXPECT_EQ(dirs.at(".").Stamp.attrFile, FILE_DIRECTORY);
    EXPECT_EQ(dirs.at("..").Stamp.attrFile, FILE_DIRECTORY);
}

TEST_F(Search, MasksSelectNamesWithoutRegardToCase) {
    EXPECT_EQ(NamesOf(SearchAll(dir.path(), "*.TXT", FIND_FILES)),
              ReaddirOrder(dir.path(), {"plain.txt", "ReadOnly.TXT"}));
    EXPECT_EQ(NamesOf(SearchAll(dir.path(), "LINK*", FIND_FILES)),
              std::vector<std::string>{"link-to-file"});
    EXPECT_EQ(NamesOf(SearchAll(dir.path(), "S?B", FIND_DIRECTORIES)),
              std::vector<std::string>{"sub"});
    // a mask that names a directory, a FIFO or a dangling link finds nothing
    for (const char* mask : {"sub", "fifo", "dangling", "link-to-dir", "nothing*"}) {
        APIRET rc = NO_ERROR;
        EXPECT_TRUE(SearchAll(dir.path(), mask, FIND_FILES, &rc).empty()) << mask;
        EXPECT_EQ(rc, ERROR_NO_MORE_FILES) << mask;
    }
    APIRET rc = NO_ERROR;
    EXPECT_TRUE(SearchAll(dir.path(), "plain.txt", FIND_DIRECTORIES, &rc).empty());
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
}

TEST_F(Search, SeesANameWithABackslashAsOneName) {
    WriteFile(dir / "back\\slash", "");
    EXPECT_EQ(NamesOf(SearchAll(dir.path(), "BACK*", FIND_FILES)),
              std::vector<std::string>{"back\\slash"});
}

// A search that fails hands its cause back as a value; one that ends, or
// finds an entry, hands back 0.
TEST_F(Search, AFailedSearchGivesItsCause) {
    HDIR handle = nullptr;
    FileFindBuf3 found;
    int failure = -1;
    EXPECT_EQ(DosFindFirst(dir / "missing", "*.*", FIND_FILES, handle, found, &failure),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(failure, ENOENT);
    WriteFile(dir / "plain", "x");
    const SysResult file = OpenFileForReading(dir / "plain");
    ASSERT_FALSE(file.Failed());
    EXPECT_NE(DosFindFirstIn(file.Fd(), "*.*", FIND_FILES, handle, found, &failure), NO_ERROR);
    EXPECT_EQ(failure, ENOTDIR);
    CloseFile(file.Fd());
    const SysResult notAFolder = OpenDirectoryForWalk(-1, dir / "plain");
    EXPECT_EQ(notAFolder.Fd(), -1);
    EXPECT_EQ(notAFolder.Errno, ENOTDIR);
    ASSERT_EQ(DosFindFirst(dir.path(), "plain", FIND_FILES, handle, found, &failure), NO_ERROR);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(DosFindNext(handle, found, &failure), ERROR_NO_MORE_FILES);
    EXPECT_EQ(failure, 0);
    DosFindClose(handle);
}

TEST_F(Search, ADirectorySearchHoldsNoDescriptorWhileOpen) {
    const int before = OpenDescriptors();
    HDIR handle = nullptr;
    FileFindBuf3 found;
    ASSERT_EQ(DosFindFirst(dir.path(), "*.*", FIND_DIRECTORIES, handle, found), NO_ERROR);
    EXPECT_EQ(OpenDescriptors(), before);
    // nor can it open what it found
    const SysResult opened = OpenFoundFile(handle);
    EXPECT_EQ(opened.Fd(), -1);
    EXPECT_EQ(opened.Errno, EBADF);
    DosFindClose(handle);
}

TEST_F(Search, OpensTheFoundFileThroughTheOpenDirectory) {
    HDIR handle = nullptr;
    FileFindBuf3 found;
    std::map<std::string, std::string> contents;
    for (APIRET rc = DosFindFirst(dir.path(), "*.*", FIND_FILES, handle, found); rc == NO_ERROR;
         rc = DosFindNext(handle, found)) {
        const std::string name = found.achName;
        // a caller that upper-cases its copy of the name still opens the entry
        for (char& c : found.achName)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        const SysResult opened = OpenFoundFile(handle);
        const int fd = opened.Fd();
        ASSERT_GE(fd, 0) << name << ": " << strerror(opened.Errno);
        contents[name] = ReadAll(fd);
        CloseFile(fd);
    }
    DosFindClose(handle);
    EXPECT_EQ(contents.at("plain.txt"), "hello");
    EXPECT_EQ(contents.at("ReadOnly.TXT"), "locked");
    EXPECT_EQ(contents.at("link-to-file"), "hello");
    EXPECT_EQ(contents.at("notes.md"), "# notes\n");
}

TEST_F(Search, AMissingOrUnfitDirectoryGivesACodeAndNoHandle) {
    struct Case {
        std::string directory;
        APIRET rc;
    };
    const Case cases[] = {{dir / "missing", ERROR_FILE_NOT_FOUND},
                          {dir / "plain.txt", ERROR_PATH_NOT_FOUND},
                          {dir / "missing/deeper", ERROR_FILE_NOT_FOUND},
                          {dir / std::string(300, 'x'), ERROR_FILENAME_EXCED_RANGE}};
    for (const Case& c : cases) {
        for (uint32_t attributes : {FIND_FILES, FIND_DIRECTORIES}) {
            HDIR handle = reinterpret_cast<HDIR>(&handle); // not a search
            FileFindBuf3 found;
            EXPECT_EQ(DosFindFirst(c.directory, "*.*", attributes, handle, found), c.rc)
                << c.directory;
            EXPECT_EQ(handle, nullptr);
            DosFindClose(handle);
        }
    }
    FileFindBuf3 found;
    EXPECT_NE(DosFindNext(nullptr, found), NO_ERROR);
    DosFindClose(nullptr);
}

TEST(SearchOfEmptyDirectory, FindsNoFilesButDotAndDotDot) {
    ScratchDir dir;
    APIRET rc = NO_ERROR;
    EXPECT_TRUE(SearchAll(dir.path(), "*.*", FIND_FILES, &rc).empty());
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    auto names = NamesOf(SearchAll(dir.path(), "*.*", FIND_DIRECTORIES));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
}

TEST(SearchOfLargeFile, ReportsSizesBeyondFourGigabytes) {
    ScratchDir dir;
    const int fd = open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t SIZE = (off_t{5} << 30) + 3;
    ASSERT_EQ(ftruncate(fd, SIZE), 0); // sparse: no space is used
    close(fd);
    const auto files = SearchAll(dir.path(), "*.*", FIND_FILES);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Stamp.cbFile, static_cast<uint64_t>(SIZE));
    FileStatus3 status;
    ASSERT_EQ(DosQueryPathInfo(dir / "big", status), NO_ERROR);
    EXPECT_EQ(status.Stamp.cbFile, static_cast<uint64_t>(SIZE));
}

TEST_F(Search, PathInfoAgreesWithTheSearch) {
    const auto files = ByName(SearchAll(dir.path(), "*.*", FIND_FILES));
    for (const auto& [name, entry] : files) {
        FileStatus3 status;
        ASSERT_EQ(DosQueryPathInfo(dir / name, status), NO_ERROR) << name;
        EXPECT_TRUE(status.Stamp == entry.Stamp) << name;
    }
    struct Case {
        std::string path;
        uint32_t attributes;
    };
    const Case dirs[] = {{dir / "sub", FILE_DIRECTORY},
                         {dir / "sub/", FILE_DIRECTORY},
                         {dir / "link-to-dir", FILE_DIRECTORY},
                         {dir / ".dotdir", FILE_DIRECTORY | FILE_HIDDEN},
                         {dir / ".dotdir//", FILE_DIRECTORY | FILE_HIDDEN},
                         {dir / "sub/..", FILE_DIRECTORY},
                         {"/", FILE_DIRECTORY}};
    for (const Case& c : dirs) {
        FileStatus3 status;
        ASSERT_EQ(DosQueryPathInfo(c.path, status), NO_ERROR) << c.path;
        EXPECT_EQ(status.Stamp.attrFile, c.attributes) << c.path;
    }
}

TEST_F(Search, PathInfoFailuresAreOs2Codes) {
    struct Case {
        std::string path;
        APIRET rc;
    };
    const Case cases[] = {{dir / "missing", ERROR_FILE_NOT_FOUND},
                          {dir / "dangling", ERROR_FILE_NOT_FOUND},
                          {dir / "missing/x", ERROR_FILE_NOT_FOUND},
                          {dir / "plain.txt/x", ERROR_PATH_NOT_FOUND},
                          {dir / std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
                          {"", ERROR_FILE_NOT_FOUND}};
    for (const Case& c : cases) {
        FileStatus3 status;
        EXPECT_EQ(DosQueryPathInfo(c.path, status), c.rc) << c.path;
    }
}

// Runs check in a child that cannot pass a folder closed to others; root
// gives up its rights there, anyone else is kept out by the mode alone.
int InChildWithoutAccess(int (*check)(const std::string&), const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(check(path));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AccessDenied, IsCodeFiveForStatusAndSearch) {
    ScratchDir dir;
    MakeDirs(dir / "closed");
    WriteFile(dir / "closed/file", "secret");
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(InChildWithoutAccess(
                  [](const std::string& path) {
                      FileStatus3 status;
                      return static_cast<int>(DosQueryPathInfo(path + "/file", status));
                  },
                  dir / "closed"),
              5);
    EXPECT_EQ(InChildWithoutAccess(
                  [](const std::string& path) {
                      HDIR handle = nullptr;
                      FileFindBuf3 found;
                      const APIRET rc = DosFindFirst(path, "*.*", FIND_FILES, handle, found);
                      DosFindClose(handle);
                      return static_cast<int>(rc);
                  },
                  dir / "closed"),
              5);
    chmod((dir / "closed").c_str(), 0755);
}

TEST(ReadingFiles, ReadsAWholeFileAndReportsFailuresAsValues) {
    ScratchDir dir;
    std::string contents;
    for (int i = 0; i < 1000; ++i)
        contents += static_cast<char>(i * 7);
    WriteFile(dir / "data.bin", contents);
    const int fd = OpenFileForReading(dir / "data.bin").Fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAll(fd), contents);
    CloseFile(fd);

    const SysResult missing = OpenFileForReading(dir / "missing");
    EXPECT_EQ(missing.Fd(), -1);
    EXPECT_EQ(missing.Errno, ENOENT);

    // a directory opens but cannot be read
    const int dirFd = OpenFileForReading(dir.path()).Fd();
    ASSERT_GE(dirFd, 0);
    char buffer[16];
    const SysResult read = ReadFileBlock(dirFd, buffer, sizeof buffer);
    EXPECT_EQ(read.Value, -1);
    EXPECT_EQ(read.Errno, EISDIR);
    CloseFile(dirFd);
}

TEST(ReadingFiles, AFifoInAFilesPlaceDoesNotHangTheOpen) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    const int fd = OpenFileForReading(dir / "pipe").Fd(); // no writer: must not block
    ASSERT_GE(fd, 0);
    char buffer[16];
    EXPECT_LE(ReadFileBlock(fd, buffer, sizeof buffer).Value, 0);
    CloseFile(fd);
}

TEST(ReadingFiles, DoNotLeakDescriptorsIntoChildren) {
    ScratchDir dir;
    WriteFile(dir / "f", "x");
    const int fd = OpenFileForReading(dir / "f").Fd();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    CloseFile(fd);
}

} // namespace
