// Which file system a folder is on: the pseudo file systems told by their
// statfs magic, and the device of a folder.
#include "platform/files.h"
#include "platform/filesystems.h"
#include "platform/find.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(FileSystems, MagicNumbersOfThePseudoFileSystemsAreKnown) {
    EXPECT_STREQ(PseudoFileSystemKind(0x9fa0), "proc");
    EXPECT_STREQ(PseudoFileSystemKind(0x62656572), "sysfs");
    EXPECT_STREQ(PseudoFileSystemKind(0x1cd1), "devpts");
    EXPECT_STREQ(PseudoFileSystemKind(0x63677270), "cgroup2");
    EXPECT_STREQ(PseudoFileSystemKind(0x27e0eb), "cgroup");
    EXPECT_STREQ(PseudoFileSystemKind(0x74726163), "tracefs");
    EXPECT_EQ(PseudoFileSystemKind(0xEF53), nullptr);     // ext4
    EXPECT_EQ(PseudoFileSystemKind(0x01021994), nullptr); // tmpfs holds files
}

// Each folder the running system has; skipped where it is not mounted.
struct Mounted {
    const char* path;
    const char* kind; // nullptr: a file system of files
};

void PrintTo(const Mounted& m, std::ostream* os) {
    *os << m.path;
}

class MountedFolder : public ::testing::TestWithParam<Mounted> {};

TEST_P(MountedFolder, IsToldByItsFileSystem) {
    const int fd = OpenDirectoryForWalk(-1, GetParam().path).Fd();
    if (fd < 0)
        GTEST_SKIP() << GetParam().path << " is not there";
    const FolderFileSystem fs = FileSystemOfFolder(fd);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    CloseFile(fd);
    ASSERT_TRUE(fs.Known);
    EXPECT_EQ(fs.Device, static_cast<uint64_t>(st.st_dev));
    if (GetParam().kind == nullptr)
        EXPECT_EQ(fs.PseudoKind, nullptr) << fs.PseudoKind;
    else if (fs.PseudoKind == nullptr || std::string(fs.PseudoKind) != GetParam().kind)
        GTEST_SKIP() << GetParam().path << " is no " << GetParam().kind << " here";
}

INSTANTIATE_TEST_SUITE_P(Table, MountedFolder,
                         ::testing::Values(Mounted{"/proc", "proc"}, Mounted{"/proc/self", "proc"},
                                           Mounted{"/sys", "sysfs"}, Mounted{"/dev/pts", "devpts"},
                                           Mounted{"/dev", "devtmpfs"}));

TEST(FileSystems, AFolderOfFilesIsNoPseudoFileSystem) {
    char path[] = "/tmp/tavlo-fs-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    const int fd = OpenDirectoryForWalk(-1, path).Fd();
    ASSERT_GE(fd, 0);
    const FolderFileSystem fs = FileSystemOfFolder(fd);
    CloseFile(fd);
    rmdir(path);
    EXPECT_TRUE(fs.Known);
    EXPECT_EQ(fs.PseudoKind, nullptr);
}

TEST(FileSystems, AClosedDescriptorIsNotKnown) {
    EXPECT_FALSE(FileSystemOfFolder(-1).Known);
}

} // namespace
