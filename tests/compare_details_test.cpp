// Detail lines and the status-query failure line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "compare/compare_internal.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "support/test_support.h"

using testing_support::PackedDate;
using testing_support::PackedTime;
using testing_support::ScratchDir;

namespace {

struct DetailCase {
    const char* what;
    bool previous, crcKnown;
    uint32_t crc, date, time;
    uint64_t size;
    uint32_t attributes;
    const char* expected;
};

void PrintTo(const DetailCase& c, std::ostream* os) {
    *os << c.what;
}

class DetailLineTable : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailLineTable, MatchesTheLayoutByteForByte) {
    const DetailCase& c = GetParam();
    EXPECT_EQ(
        DetailLine(c.previous, c.crcKnown, c.crc, FileStamp{c.date, c.time, c.size, c.attributes}),
        c.expected)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailLineTable,
    ::testing::Values(
        DetailCase{
            "the worked example: 5 March 1999 14:07:04, archived, 1234 bytes", true, true,
            0x1A2B3C4D, PackedDate(1999, 3, 5), PackedTime(14, 7, 4), 1234, 0x20,
            "              * PREVIOUS: 0x1A2B3C4D    5/03/99  2:07:04p  phsA        1,234\n"},
        DetailCase{
            "CRC 0 is known; zero words show 0/00/80 0:00:00a", false, true, 0, 0, 0, 0, 0,
            "              * CURRENT : 0x00000000    0/00/80  0:00:00a  phsa            0\n"},
        DetailCase{
            "an unknown CRC fills the same 11 columns whatever the field holds", false, false,
            CRC_NOT_OBTAINED, PackedDate(2007, 12, 31), PackedTime(12, 0, 0), 999, 0x27,
            "              * CURRENT : CRC unknown  31/12/07 12:00:00p  PHSA          999\n"},
        DetailCase{
            "half past midnight is 0:30 a.m.; lower-case hex digits never appear", true, true,
            0xabcdef01, PackedDate(2000, 1, 9), PackedTime(0, 30, 0), 1000, 0x01,
            "              * PREVIOUS: 0xABCDEF01    9/01/00  0:30:00a  Phsa        1,000\n"},
        DetailCase{
            "23:59:58 is 11:59:58p; hidden alone", false, true, 1, PackedDate(2099, 6, 15),
            PackedTime(23, 59, 58), 1234567, 0x02,
            "              * CURRENT : 0x00000001   15/06/99 11:59:58p  pHsa    1,234,567\n"},
        DetailCase{
            "two-second field 31 shows 62; system alone; the directory bit is not shown", true,
            true, 0xFFFFFFFF, PackedDate(1980, 2, 1), (13u << 11) | (1u << 5) | 31u, 5, 0x14,
            "              * PREVIOUS: 0xFFFFFFFF    1/02/80  1:01:62p  phSa            5\n"},
        DetailCase{
            "ten digits widen the line", false, true, 0x10, PackedDate(2024, 2, 29),
            PackedTime(9, 5, 30), 1234567890, 0x20,
            "              * CURRENT : 0x00000010   29/02/24  9:05:30a  phsA  1,234,567,890\n"},
        DetailCase{
            "a size of 4 GiB and more is shown whole", false, true, 0x10, PackedDate(2024, 2, 29),
            PackedTime(9, 5, 30), 5368709120ull, 0x20,
            "              * CURRENT : 0x00000010   29/02/24  9:05:30a  phsA  5,368,709,120\n"},
        DetailCase{
            "bits beyond the 16-bit words are ignored", true, true, 0x12, 0xFFFF0000u | 0x21,
            0xFFFF0000u, 7, 0xFFC8,
            "              * PREVIOUS: 0x00000012    1/01/80  0:00:00a  phsa            7\n"}));

TEST(DetailLineColumns, StandWhereTheLayoutPutsThem) {
    std::string line =
        DetailLine(true, true, 0x1A2B3C4D,
                   FileStamp{PackedDate(1999, 3, 5), PackedTime(14, 7, 4), 1234, 0x20});
    ASSERT_EQ(line.size(), 77u);
    auto columns = [&](int first, int last) { return line.substr(first - 1, last - first + 1); };
    EXPECT_EQ(columns(1, 14), std::string(14, ' '));
    EXPECT_EQ(columns(15, 16), "* ");
    EXPECT_EQ(columns(17, 24), "PREVIOUS");
    EXPECT_EQ(columns(25, 26), ": ");
    EXPECT_EQ(columns(27, 37), "0x1A2B3C4D ");
    EXPECT_EQ(columns(38, 39), "  ");
    EXPECT_EQ(columns(40, 41), " 5");
    EXPECT_EQ(columns(42, 47), "/03/99");
    EXPECT_EQ(columns(49, 50), " 2");
    EXPECT_EQ(columns(51, 56), ":07:04");
    EXPECT_EQ(columns(57, 57), "p");
    EXPECT_EQ(columns(60, 63), "phsA");
    EXPECT_EQ(columns(66, 76), "      1,234");
    EXPECT_EQ(columns(77, 77), "\n");
}

TEST(PathDetails, AFailedStatusQueryIsReportedAndShowsZeros) {
    ScratchDir scratch;
    std::string err = PathDetailLines(true, 0xCAFE, scratch / "gone.txt");
    EXPECT_EQ(err,
              "              * ERROR   : DosQueryPathInfo() failed with DosRc = 2 decimal.\n"
              "              * CURRENT : 0x0000CAFE    0/00/80  0:00:00a  phsa            0\n");
}

TEST(PathDetails, ShowsTheFilesStatus) {
    ScratchDir scratch;
    std::string file = scratch / "f.txt";
    testing_support::WriteFile(file, std::string(1500, 'x'));
    testing_support::SetMtime(file, 2003, 7, 14, 16, 45, 10);
    FileStatus3 status;
    ASSERT_EQ(DosQueryPathInfo(file, status), NO_ERROR);
    FileStamp stamp = status.Stamp;
    stamp.cbFile = 1500;
    std::string expected = DetailLine(false, false, 0, stamp);
    EXPECT_EQ(PathDetailLines(false, 0, file), expected);
    EXPECT_NE(expected.find("1,500"), std::string::npos);
}

} // namespace
