// The ring's reads of small files: which files it reads whole, and which it
// leaves to the ordinary reads (they give those files' outcomes).
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/ring_reads.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

enum class Kind : uint8_t { File, Fifo, Link, Folder, Missing };

struct RingCase {
    const char* what;
    Kind kind;
    std::string bytes; // what a File holds
    int64_t knownSize; // as the ring is told (-1: not known)
    bool follow;
    bool pending;
    bool read; // whether the ring reads it
};

void Make(const std::string& path, const RingCase& c) {
    if (c.kind == Kind::File)
        WriteFile(path, c.bytes);
    else if (c.kind == Kind::Fifo)
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (c.kind == Kind::Link)
        ASSERT_EQ(symlink("target", path.c_str()), 0);
    else if (c.kind == Kind::Folder)
        MakeDirs(path);
}

TEST(RingReads, ReadsWholeOnlyAFileThatStoodStill) {
    if (!RingReadsAvailable())
        GTEST_SKIP() << "this system sets up no io_uring ring";
    const int64_t most = static_cast<int64_t>(RING_FILE_MOST);
    const std::vector<RingCase> cases = {
        {"a small file", Kind::File, RandomBytes(3000, 1), -1, false, true, true},
        {"an empty file", Kind::File, "", -1, false, true, true},
        {"a file of its size as seen", Kind::File, RandomBytes(70000, 2), 70000, true, false, true},
        {"just under the room of an unknown size", Kind::File, RandomBytes((64 << 10) - 1, 3), -1,
         true, false, true},
        {"the room of an unknown size, full", Kind::File, RandomBytes(64 << 10, 4), -1, true, false,
         false},
        {"a file grown since it was seen", Kind::File, RandomBytes(5000, 5), 4000, true, false,
         false},
        {"a file larger than the ring reads", Kind::File, "x", most, true, false, false},
        {"a name that is gone", Kind::Missing, "", -1, true, false, false},
        {"a name that became a FIFO", Kind::Fifo, "", -1, false, true, false},
        {"a FIFO by its path", Kind::Fifo, "", -1, true, false, false},
        {"a link not to be followed", Kind::Link, "", -1, false, true, false},
        {"a folder", Kind::Folder, "", -1, true, false, false},
    };
    ScratchDir folder;
    WriteFile(folder / "target", "the target");
    std::vector<std::string> names;
    for (size_t each = 0; each < cases.size(); ++each) {
        names.push_back("n" + std::to_string(each));
        Make(folder / names.back(), cases[each]);
    }
    const int folderFd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    std::vector<FileFindBuf3> entries(cases.size());
    std::vector<RingFile> files(cases.size());
    for (size_t each = 0; each < cases.size(); ++each) {
        entries[each].achName = names[each];
        entries[each].StatusPending = true;
        files[each].DirectoryFd = folderFd;
        files[each].Name = entries[each].achName.c_str();
        files[each].KnownSize = cases[each].knownSize;
        files[each].Follow = cases[each].follow;
        files[each].Pending = cases[each].pending ? &entries[each] : nullptr;
    }
    usleep(30 * 1000); // the files' changes well before the reads
    ReadThroughRing(files, FileClockNs());
    for (size_t each = 0; each < cases.size(); ++each) {
        const RingCase& c = cases[each];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(files[each].Read, c.read);
        if (!c.read) {
            EXPECT_EQ(entries[each].StatusPending, true) << "left as it was";
            continue;
        }
        ASSERT_EQ(files[each].Size, c.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(files[each].Bytes), c.bytes.size()),
                  c.bytes);
        struct stat st {};
        ASSERT_EQ(stat((folder / names[each]).c_str(), &st), 0);
        EXPECT_EQ(files[each].Stamp.Inode, st.st_ino);
        EXPECT_EQ(files[each].Stamp.Size, st.st_size);
        EXPECT_EQ(entries[each].StatusPending, !c.pending);
        if (c.pending) {
            EXPECT_EQ(entries[each].Inode, st.st_ino);
            EXPECT_EQ(entries[each].Stamp.cbFile, c.bytes.size());
        }
    }
    close(folderFd);
}

// A read stands only for a file whose status shows no change since the
// time the caller says the reads began; its bytes are those it holds.
TEST(RingReads, AChangeAfterTheStartLeavesTheFileToTheOrdinaryRead) {
    if (!RingReadsAvailable())
        GTEST_SKIP() << "this system sets up no io_uring ring";
    ScratchDir folder;
    WriteFile(folder / "f", "before");
    const int64_t start = FileClockNs();
    usleep(30 * 1000);
    WriteFile(folder / "f", "after, and longer");
    const std::string path = folder / "f";
    RingFile file;
    file.Name = path.c_str();
    ReadThroughRing(std::span(&file, 1), start);
    EXPECT_FALSE(file.Read);
    usleep(30 * 1000);
    ReadThroughRing(std::span(&file, 1), FileClockNs());
    ASSERT_TRUE(file.Read);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Bytes), file.Size),
              "after, and longer");
}

// A read that waits (a FIFO whose writer writes nothing, put in a file's
// place after the listing) is cancelled after a while, and the file left to
// the ordinary read; the ring goes on reading the others.
TEST(RingReads, AReadThatWaitsIsCancelled) {
    if (!RingReadsAvailable())
        GTEST_SKIP() << "this system sets up no io_uring ring";
    ScratchDir folder;
    WriteFile(folder / "file", "bytes");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const int writer = open((folder / "fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    usleep(30 * 1000);
    const std::string fifo = folder / "fifo";
    const std::string file = folder / "file";
    std::vector<RingFile> files(2);
    files[0].Name = fifo.c_str();
    files[1].Name = file.c_str();
    ReadThroughRing(files, FileClockNs());
    EXPECT_FALSE(files[0].Read);
    EXPECT_TRUE(files[1].Read);
    files[0].Name = file.c_str();
    ReadThroughRing(std::span(files.data(), 1), FileClockNs());
    EXPECT_TRUE(files[0].Read) << "the ring is still there";
    close(writer);
}

// With Attributes, the ring's read tells a file without any extended
// attribute (Bare) from one with one, by the name it read, a link's own
// attributes when it is not followed.
TEST(RingReads, TellsAFileWithoutExtendedAttributes) {
    if (!RingReadsAvailable() || !RingReadsTellAttributes())
        GTEST_SKIP() << "this system's rings cannot tell extended attributes";
    ScratchDir folder;
    WriteFile(folder / "bare", "no attribute");
    WriteFile(folder / "marked", "one attribute");
    if (setxattr((folder / "marked").c_str(), "user.x", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system holds no user attributes";
    const struct {
        const char* name;
        bool attributes;
        bool bare;
    } cases[] = {{"bare", true, true}, {"marked", true, false}, {"bare", false, false}};
    usleep(30 * 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.attributes ? " asked" : " not asked"));
        const std::string path = folder / c.name;
        RingFile file;
        file.Name = path.c_str();
        file.Attributes = c.attributes;
        ReadThroughRing(std::span(&file, 1), FileClockNs());
        ASSERT_TRUE(file.Read);
        EXPECT_EQ(file.Bare, c.bare);
    }
}

} // namespace
