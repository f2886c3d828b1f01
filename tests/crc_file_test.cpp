// CRC-32 and byte count of whole files, and the results of files that are
// missing, cannot be opened or cannot be read.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "crc/crc.h"
#include "crc/file_read.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "support/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

uint32_t CrcOfText(const std::string& bytes) {
    return CrcFinish(CrcUpdateBytewise(CrcStart(), bytes.data(), bytes.size()));
}

// CrcOfFile's outcome, with its CRC, byte count and error number put where
// the cases check them.
ReadOutcome ReadCrc(const std::string& path, uint32_t& crc, uint64_t* count = nullptr,
                    int* error = nullptr) {
    const FileCrc read = CrcOfFile(path);
    crc = read.Crc;
    if (count)
        *count = read.Bytes;
    if (error)
        *error = read.Errno;
    return read.Outcome;
}

std::string RandomText(size_t count, uint32_t seed) {
    return testing_support::RandomBytes(count, seed);
}

TEST(CrcOfFile, ContentsGiveCrcAndCount) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t crc; // 0: compare with the reference loop
    };
    const Case cases[] = {
        {"empty", "", 0x00000000},
        {"abc", "abc", 0x352441C2},
        {"check string", "123456789", 0xCBF43926},
        {"control bytes", std::string("a\r\n\x1A\0b", 6), 0},
        // Several reads of the one buffer, ending part-way into it.
        {"3 MiB and 5 bytes", RandomText((3u << 20) + 5, 1), 0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "file";
        WriteFile(path, c.bytes);
        uint32_t crc = 0;
        uint64_t count = 99;
        EXPECT_EQ(ReadCrc(path, crc, &count), ReadOutcome::Read) << c.what;
        EXPECT_EQ(crc, c.crc ? c.crc : CrcOfText(c.bytes)) << c.what;
        EXPECT_EQ(count, c.bytes.size()) << c.what;
        uint32_t again = 0;
        EXPECT_EQ(ReadCrc(path, again), ReadOutcome::Read) << c.what << " without a count";
        EXPECT_EQ(again, crc) << c.what;
    }
}

TEST(CrcOfFile, LineEndsAreNotNormalised) {
    ScratchDir dir;
    WriteFile(dir / "crlf", "one\r\ntwo\r\n");
    WriteFile(dir / "lf", "one\ntwo\n");
    uint32_t crlf = 0, lf = 0;
    ASSERT_EQ(ReadCrc(dir / "crlf", crlf), ReadOutcome::Read);
    ASSERT_EQ(ReadCrc(dir / "lf", lf), ReadOutcome::Read);
    EXPECT_NE(crlf, lf);
    EXPECT_EQ(crlf, CrcOfText("one\r\ntwo\r\n"));
}

TEST(CrcOfFile, MissingFileOrDirectoryOnTheWay) {
    ScratchDir dir;
    WriteFile(dir / "plain", "x");
    for (const std::string& path : {dir / "absent", dir / "no-such-dir/file", dir / "plain/file"}) {
        uint32_t crc = 0;
        uint64_t count = 99;
        errno = 0;
        EXPECT_EQ(ReadCrc(path, crc, &count), ReadOutcome::Missing) << path;
        EXPECT_TRUE(errno == ENOENT || errno == ENOTDIR) << path << ": " << errno;
        EXPECT_EQ(crc, CRC_OF_FAILED_OPEN) << path;
        EXPECT_EQ(count, 0u) << path;
    }
}

// Root may open anything, so the open runs in a child that has given up
// root for the nobody user; run as anyone else the file's mode suffices.
TEST(CrcOfFile, FileThatCannotBeOpened) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string path = dir / "secret";
    WriteFile(path, "not for you");
    ASSERT_EQ(chmod(path.c_str(), geteuid() == 0 ? 0600 : 0000), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(10);
        uint32_t crc = 0;
        uint64_t count = 99;
        const ReadOutcome result = ReadCrc(path, crc, &count);
        const int error = errno;
        if (result != ReadOutcome::CantOpen)
            _exit(20 + static_cast<int>(result));
        if (error != EACCES)
            _exit(30);
        _exit(crc == CRC_OF_FAILED_OPEN && count == 0 ? 0 : 40);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: could not drop root, 2x: result x-4, 30: errno not EACCES, 40: crc or count";
}

// A folder, a FIFO with a writer that never stops and a device are never
// read: a name flipped to one of them must not hold the run.
TEST(CrcOfFile, WhatIsNoRegularFileIsNotRead) {
    ScratchDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string sent = RandomText(4000, 2);
    ASSERT_EQ(write(writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    for (const std::string& path : {dir.path(), fifo, std::string("/dev/zero")}) {
        uint32_t crc = 0;
        uint64_t count = 99;
        EXPECT_EQ(ReadCrc(path, crc, &count), ReadOutcome::NotRegular) << path;
        EXPECT_EQ(crc, CRC_OF_FAILED_OPEN) << path;
        EXPECT_EQ(count, 0u) << path;
    }
    close(writer);
}

// An entry of a directory search, read in the directory open for the search.
ReadOutcome ReadEntry(int directoryFd, FileFindBuf3& entry, uint32_t& crc, uint64_t& count) {
    FileRead read;
    read.DirectoryFd = directoryFd;
    read.Entry = &entry;
    ReadFileNow(read);
    crc = read.Result.Crc;
    count = read.Result.Bytes;
    return read.Result.Outcome;
}

TEST(FileRead, EntriesOfADirectorySearch) {
    ScratchDir dir;
    WriteFile(dir / "a.txt", "abc");
    WriteFile(dir / "b.txt", "123456789");
    const int directoryFd = OpenDirectoryForWalk(-1, dir.path()).Fd();
    ASSERT_GE(directoryFd, 0);
    HDIR search = nullptr;
    FileFindBuf3 found;
    ASSERT_EQ(DosFindFirstIn(directoryFd, "*.TXT", FIND_FILES | FIND_STATUS_LATER, search, found),
              NO_ERROR);
    int seen = 0;
    do {
        uint32_t crc = 0;
        uint64_t count = 0;
        EXPECT_EQ(ReadEntry(directoryFd, found, crc, count), ReadOutcome::Read) << found.achName;
        EXPECT_FALSE(found.StatusPending) << "the status is taken from the opened file";
        EXPECT_EQ(found.Stamp.cbFile, count);
        if (found.achName == "a.txt") {
            EXPECT_EQ(crc, 0x352441C2u);
            EXPECT_EQ(count, 3u);
        } else {
            EXPECT_EQ(crc, 0xCBF43926u);
            EXPECT_EQ(count, 9u);
        }
        ++seen;
    } while (DosFindNext(search, found) == NO_ERROR);
    DosFindClose(search);
    close(directoryFd);
    EXPECT_EQ(seen, 2);
}

// An entry removed after the search listed it was no file to read after all.
TEST(FileRead, FileRemovedAfterTheSearchFoundIt) {
    ScratchDir dir;
    WriteFile(dir / "gone.txt", "abc");
    const int directoryFd = OpenDirectoryForWalk(-1, dir.path()).Fd();
    ASSERT_GE(directoryFd, 0);
    HDIR search = nullptr;
    FileFindBuf3 found;
    ASSERT_EQ(DosFindFirstIn(directoryFd, "*", FIND_FILES | FIND_STATUS_LATER, search, found),
              NO_ERROR);
    ASSERT_EQ(unlink((dir / "gone.txt").c_str()), 0);
    uint32_t crc = 0;
    uint64_t count = 99;
    EXPECT_EQ(ReadEntry(directoryFd, found, crc, count), ReadOutcome::NotAFile);
    EXPECT_EQ(count, 0u);
    DosFindClose(search);
    close(directoryFd);
}

} // namespace
