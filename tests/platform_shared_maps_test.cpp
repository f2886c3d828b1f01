// Which files other processes hold mapped shared and writable: the lines of
// a process's maps, and the look-up of the run over every process's maps.
#include "platform/shared_maps.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

struct MapsLineCase {
    const char* what;
    const char* line;
    bool taken;
    unsigned major = 0, minor = 0;
    uint64_t inode = 0;
};

const MapsLineCase MAPS_LINES[] = {
    {"shared writable", "7f1c2a000000-7f1c2e000000 rw-s 00000000 fd:01 1234567    /data/big.bin",
     true, 0xfd, 0x01, 1234567},
    {"shared writable, executable", "7f00-7f10 rwxs 00001000 08:02 42 /x", true, 8, 2, 42},
    {"shared, write only", "7f00-7f10 -w-s 00000000 08:02 43 /x", true, 8, 2, 43},
    {"private writable", "7f00-7f10 rw-p 00000000 08:01 111 /usr/lib/libx.so", false},
    {"shared read-only", "7f00-7f10 r--s 00000000 08:01 222 /var/cache/fonts", false},
    {"deleted file", "7f00-7f10 rw-s 00000000 00:1a 333 /tmp/gone (deleted)", true, 0, 0x1a, 333},
    {"path with blanks", "7f00-7f10 rw-s 00000000 08:03 555 /a b/c d", true, 8, 3, 555},
    {"major and minor past two digits", "7f00-7f10 rw-s 00000000 103:2f0 444 /mnt/x", true, 0x103,
     0x2f0, 444},
    {"largest inode", "7f00-7f10 rw-s 00000000 08:01 18446744073709551615 /x", true, 8, 1,
     18446744073709551615u},
    {"no file (inode 0)", "7f00-7f10 rw-s 00000000 00:00 0 ", false},
    {"device not hex", "7f00-7f10 rw-s 00000000 zz:01 5 /x", false},
    {"device without minor", "7f00-7f10 rw-s 00000000 08 5 /x", false},
    {"inode not a number", "7f00-7f10 rw-s 00000000 08:01 5x /x", false},
    {"permissions cut short", "7f00-7f10 rws 00000000 08:01 5 /x", false},
    {"no fields after the permissions", "7f00-7f10 rw-s", false},
    {"empty line", "", false},
};

TEST(SharedMaps, EachLineAddsItsFileOnlyWhenSharedAndWritable) {
    for (const MapsLineCase& each : MAPS_LINES) {
        SharedWritableFiles files;
        AddSharedWritableMaps(each.line, files);
        if (!each.taken) {
            EXPECT_TRUE(files.empty()) << each.what;
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << each.what;
        const FileIdentity file = *files.begin();
        EXPECT_EQ(file.Device, static_cast<uint64_t>(makedev(each.major, each.minor))) << each.what;
        EXPECT_EQ(file.Inode, each.inode) << each.what;
    }
}

TEST(SharedMaps, EveryLineOfATextCountsAndTheLastNeedsNoLineEnd) {
    SharedWritableFiles files;
    AddSharedWritableMaps("7f00-7f10 rw-s 00000000 08:01 7 /a\n"
                          "7f10-7f20 rw-p 00000000 08:01 8 /b\n"
                          "\n"
                          "7f20-7f30 rw-s 00000000 08:01 7 /a\n"
                          "7f30-7f40 rw-s 00000000 08:01 9 /c",
                          files);
    const uint64_t device = makedev(8, 1);
    EXPECT_EQ(files, (SharedWritableFiles{{device, 7}, {device, 9}}));
}

// The look-up reads the real maps: a file another process maps shared and
// writable is found by the device and inode its status gives; one the
// process asking maps itself, or one mapped private, is not.
TEST(SharedMaps, FindsTheFilesOtherProcessesMapSharedAndWritable) {
    ScratchDir scratch;
    const std::string shared = scratch / "shared.bin", own = scratch / "own.bin",
                      copied = scratch / "private.bin";
    for (const std::string* path : {&shared, &own, &copied})
        WriteFile(*path, std::string(8192, 'x'));
    const auto identity = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    };
    const auto mapFile = [](const std::string& path, int flags) {
        const int fd = open(path.c_str(), O_RDWR);
        void* map = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, flags, fd, 0);
        close(fd);
        return map;
    };
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool mapped =
            mapFile(shared, MAP_SHARED) != MAP_FAILED && mapFile(copied, MAP_PRIVATE) != MAP_FAILED;
        (void)write(ready[1], mapped ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    void* ownMap = mapFile(own, MAP_SHARED);
    ASSERT_NE(ownMap, MAP_FAILED);
    const FileIdentity sharedFile = identity(shared), ownFile = identity(own),
                       privateFile = identity(copied);
    EXPECT_EQ(answer, 'y');
    EXPECT_TRUE(MappedSharedWritableElsewhere(sharedFile.Device, sharedFile.Inode));
    EXPECT_FALSE(MappedSharedWritableElsewhere(ownFile.Device, ownFile.Inode));
    EXPECT_FALSE(MappedSharedWritableElsewhere(privateFile.Device, privateFile.Inode));
    munmap(ownMap, 8192);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace
