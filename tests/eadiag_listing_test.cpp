// The extended-attribute listing and the two attribute services under it,
// on real Linux extended attributes of files in a scratch folder.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "eadiag/eadiag.h"
#include "platform/errors.h"
#include "platform/xattr.h"
#include "support/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

struct ListingLineCase {
    const char* id;
    const char* what;
    std::string path, name, value, label, expected;
};

void PrintTo(const ListingLineCase& c, std::ostream* out) {
    *out << c.id;
}

class ListingLine : public ::testing::TestWithParam<ListingLineCase> {};

TEST_P(ListingLine, IsBuiltByteForByte) {
    const ListingLineCase& c = GetParam();
    EXPECT_EQ(EaListingLine(c.path, c.name, c.value, c.label), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingLine,
    ::testing::Values(
        ListingLineCase{"LowHalfOfCrc32", "check value is the low half of the CRC-32 (CBF43926)",
                        "D:\\TMP\\TEST.EA", "user.comment", "123456789", "XYZ",
                        "D:\\TMP\\TEST.EA + user.comment    crc:3926     XYZ\r\n"},
        ListingLineCase{"EmptyValue", "an unread value checks as 0000", "D:\\TMP\\TEST.CMD",
                        "user.x", "", "XYZ", "D:\\TMP\\TEST.CMD + user.x    crc:0000     XYZ\r\n"},
        ListingLineCase{"ValueWithNul", "bytes after a NUL in the value count", "P", "user.bin",
                        std::string("a\0b", 3), "L", "P + user.bin    crc:7871     L\r\n"},
        ListingLineCase{"LowerCaseHexAndEmptyLabel", "leading zeros are kept, digits lower-case",
                        "P", "n", "Tavlo", "", "P + n    crc:42f0     \r\n"}),
    [](const ::testing::TestParamInfo<ListingLineCase>& p) { return std::string(p.param.id); });

TEST(QueryFailureText, ShowsTheListLengthsOfTheQueryLayouts) {
    // Reply list: name + value + 13; request list: name + 10; each twice.
    EXPECT_EQ(EaQueryFailureText("user.comment", 5),
              "\nea_name: user.comment  fea_size: 30 30   gea_size 22 22 ");
    EXPECT_EQ(EaQueryFailureText("user.x", 65536),
              "\nea_name: user.x  fea_size: 65555 65555   gea_size 16 16 ");
}

// A scratch folder with one file; skips when its file system keeps no
// user attributes.
class Attributes : public ::testing::Test {
  protected:
    void SetUp() override {
        file = dir / "list.ea";
        WriteFile(file, "content");
        if (setxattr(file.c_str(), "user.probe", "p", 1, 0) != 0 && errno == ENOTSUP)
            GTEST_SKIP() << "the scratch folder's file system keeps no user attributes";
        ASSERT_EQ(removexattr(file.c_str(), "user.probe"), 0);
    }

    void Set(const std::string& name, const std::string& value) {
        ASSERT_EQ(setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
    }

    // The names as the system lists them.
    std::vector<std::string> SystemOrder() {
        std::string list(4096, '\0');
        ssize_t n = listxattr(file.c_str(), list.data(), list.size());
        std::vector<std::string> names;
        for (size_t start = 0; n > 0 && start < static_cast<size_t>(n);) {
            std::string name = list.c_str() + start;
            start += name.size() + 1;
            names.push_back(name);
        }
        return names;
    }

    // What the enumeration gives for entry numbers 1, 2, ... until count 0.
    std::vector<std::pair<std::string, uint32_t>> Enumerate(const std::string& path, int handle) {
        std::vector<std::pair<std::string, uint32_t>> entries;
        for (uint32_t n = 1; n < 100; ++n) {
            DenaEntry entry;
            uint32_t count = 1;
            EXPECT_EQ(DosEnumAttribute(path, handle, n, entry, count), NO_ERROR) << n;
            if (count == 0)
                break;
            EXPECT_EQ(count, 1u);
            entries.emplace_back(entry.szName, entry.cbValue);
        }
        return entries;
    }

    // Output of the listing of file, shown under designPath.
    std::string Listing(const std::string& designPath, int handle, const std::string& label) {
        ::testing::internal::CaptureStdout();
        ResolverCache cache;
        ListExtendedAttributes(cache, designPath, handle, label);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string DesignPathOf(const std::string& nativePath) {
        std::string design = "D:" + nativePath;
        for (char& c : design)
            if (c == '/')
                c = '\\';
        return design;
    }

    ScratchDir dir;
    std::string file;
};

TEST_F(Attributes, EnumerationFollowsTheSystemOrderWithNamesAndLengths) {
    const std::string big(3000, 'x'); // larger than the design's 300-byte enumeration buffer
    Set("user.zeta", "first");
    Set("user.alpha", "");
    Set("user.mid", big);
    Set("user.bin", std::string("a\0b", 3));

    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const std::string& name : SystemOrder()) {
        uint32_t length = name == "user.zeta"  ? 5
                          : name == "user.mid" ? 3000
                          : name == "user.bin" ? 3
                                               : 0;
        expected.emplace_back(name, length);
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(Enumerate(file, -1), expected);

    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Enumerate("/not/used/when/a/handle/is/given", fd), expected);
    close(fd);

    // Entry numbers past the end, and 0, name no entry.
    for (uint32_t n : {0u, 5u, 1000u}) {
        DenaEntry entry{"stale", 7};
        uint32_t count = 1;
        EXPECT_EQ(DosEnumAttribute(file, -1, n, entry, count), NO_ERROR) << n;
        EXPECT_EQ(count, 0u) << n;
        EXPECT_EQ(entry.szName, "") << n;
    }
}

TEST_F(Attributes, ValuesAreReadWholeByPathAndByHandle) {
    const std::string big(3000, 'x');
    const std::string binary("\0one\0two\0", 9);
    Set("user.big", big);
    Set("user.bin", binary);
    Set("user.none", "");
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int handle : {-1, fd}) {
        std::string value = "stale";
        EXPECT_EQ(DosQueryEaValue(file, handle, "user.big", value), NO_ERROR);
        EXPECT_EQ(value, big);
        EXPECT_EQ(DosQueryEaValue(file, handle, "user.bin", value), NO_ERROR);
        EXPECT_EQ(value, binary);
        EXPECT_EQ(DosQueryEaValue(file, handle, "user.none", value), NO_ERROR);
        EXPECT_EQ(value, "");
        value = "stale";
        EXPECT_NE(DosQueryEaValue(file, handle, "user.missing", value), NO_ERROR);
        EXPECT_EQ(value, "");
    }
    close(fd);
}

TEST_F(Attributes, SymbolicLinksAreFollowed) {
    Set("user.target", "on the target");
    std::string link = dir / "link.ea";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    std::vector<std::pair<std::string, uint32_t>> expected{{"user.target", 13}};
    EXPECT_EQ(Enumerate(link, -1), expected);
    std::string value;
    EXPECT_EQ(DosQueryEaValue(link, -1, "user.target", value), NO_ERROR);
    EXPECT_EQ(value, "on the target");
}

TEST_F(Attributes, AFileWithoutAttributesHasNoEntries) {
    EXPECT_TRUE(Enumerate(file, -1).empty());
    EXPECT_EQ(Listing(DesignPathOf(file), -1, "XYZ"), "");
}

TEST_F(Attributes, PathFailuresGiveTheirErrorCodes) {
    struct Case {
        std::string path;
        APIRET rc;
    } cases[] = {
        {dir / "missing.ea", ERROR_FILE_NOT_FOUND},
        {dir / "no-such-dir/x.ea", ERROR_FILE_NOT_FOUND},
        {file + "/x.ea", ERROR_PATH_NOT_FOUND},
        {dir / std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        DenaEntry entry;
        uint32_t count = 1;
        EXPECT_EQ(DosEnumAttribute(c.path, -1, 1, entry, count), c.rc) << c.path;
        EXPECT_EQ(count, 0u) << c.path;
        std::string value = "stale";
        EXPECT_EQ(DosQueryEaValue(c.path, -1, "user.x", value), c.rc) << c.path;
        EXPECT_EQ(value, "") << c.path;
    }
}

TEST_F(Attributes, ListingSkipsEmptyValuesAndShowsTheDesignPath) {
    Set("user.author", "Tavlo");
    Set("user.empty", "");
    Set("user.zcomment", "checked");
    // The listing names the file by its design path, upper-cased as the
    // program writes names; the case resolver finds list.ea.
    std::string shown = DesignPathOf(dir.path()) + "\\LIST.EA";

    std::string expected;
    for (const std::string& name : SystemOrder()) {
        if (name == "user.author")
            expected += shown + " + user.author    crc:42f0     XYZ\r\n\n";
        else if (name == "user.zcomment")
            expected += shown + " + user.zcomment    crc:ba83     XYZ\r\n\n";
    }
    EXPECT_EQ(Listing(shown, -1, "XYZ"), expected);

    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Listing(shown, fd, "XYZ"), expected);
    close(fd);
}

TEST_F(Attributes, AMissingFileWritesTheErrorLineAndNothingElse) {
    std::string shown = DesignPathOf(dir.path()) + "\\GONE.EA";
    EXPECT_EQ(Listing(shown, -1, "XYZ"), "\n path: " + shown + "  ndx: 1 Error 2 (0x2)\n");
}

} // namespace
