// Reading CRC list files: the line rules, the corrupt-line exits, the
// 10000-character pieces, sorting and look-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crclist/crclist.h"
#include "crclist/format.h"
#include "frame/exit_codes.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "support/test_support.h"
#include "textutil/textutil.h"

using namespace testing_support;

namespace {

// A load's fault: the code and the message the command ends with.
void ExpectFault(const CrcListError& error, int code, const std::string& message) {
    EXPECT_EQ(error.Code, code);
    EXPECT_EQ(error.Message, message);
}

std::string Corrupt16(long line, const std::string& field) {
    return "\nCrc file line #" + std::to_string(line) +
           " seems to be corrupt (found invalid base 16 number of \"" + field + "\")\a\a\n";
}
std::string Corrupt36(long line, const std::string& field) {
    return "\nCrc file line #" + std::to_string(line) +
           " seems to be corrupt (found invalid base 36 number of \"" + field + "\")\a\a\n";
}
std::string CorruptVariable(long line) {
    return "\nCrc file line #" + std::to_string(line) +
           " seems to be corrupt (found invalid #variable line)\a\a\n";
}

class CrcListTest : public testing::Test {
  protected:
    // Loads text written to a file of the scratch folder: the fault, if any.
    CrcListError TryLoad(const std::string& text) {
        WriteFile(scratch / "db.crc", text);
        return ReadCrcList(list, scratch / "db.crc", delimiter, status);
    }
    // The same for text that must load.
    void Load(const std::string& text) {
        const CrcListError error = TryLoad(text);
        EXPECT_FALSE(error) << error.Code << ": " << error.Message;
    }

    ScratchDir scratch;
    CrcList list;
    char delimiter = '\t';
    StatusLine status{true};
};

// One entry line read under a known prefix.
struct EntryCase {
    const char* line;
    const char* name;
    uint32_t crc;
    uint32_t date, time, attributes;
    uint64_t size;
    uint8_t flags;
};

class EntryLineTest : public CrcListTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(EntryLineTest, StoresTheFields) {
    const EntryCase& c = GetParam();
    list.DirectoryPrefix = "D:\\WORK\\";
    ParseCrcListLine(list, c.line, 1, delimiter);
    ASSERT_EQ(list.Entries.size(), 1u);
    const CrcEntry& e = list.Entries[0];
    EXPECT_EQ(e.Name, c.name);
    EXPECT_EQ(e.Crc, c.crc);
    EXPECT_EQ(e.Stamp.fdateLastWrite, c.date);
    EXPECT_EQ(e.Stamp.ftimeLastWrite, c.time);
    EXPECT_EQ(e.Stamp.attrFile, c.attributes);
    EXPECT_EQ(e.Stamp.cbFile, c.size);
    EXPECT_EQ(e.Flags, c.flags);
    EXPECT_TRUE(list.Variables.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EntryLineTest,
    testing::Values(
        EntryCase{"352441C2\tREADME.TXT\t7KY\tGB3\tW\t3\r\n", "D:\\WORK\\README.TXT", 0x352441C2,
                  0x2662, 0x528F, 0x20, 3, 0},
        EntryCase{"?Open Error!\tLOCKED.DAT\t7FJ\t11TP\tW\t9IX\r\n", "D:\\WORK\\LOCKED.DAT",
                  CRC_NOT_OBTAINED, 0x259F, 0xBF7D, 0x20, 12345, ENTRY_CRC_UNKNOWN},
        EntryCase{"?\tx.y\t0\t0\t0\t0", "D:\\WORK\\x.y", CRC_NOT_OBTAINED, 0, 0, 0, 0,
                  ENTRY_CRC_UNKNOWN},
        EntryCase{"?Read Error!\tR\t1\t2\t3\t2GSE2GW\n", "D:\\WORK\\R", CRC_NOT_OBTAINED, 1, 2, 3,
                  5ull << 30, ENTRY_CRC_UNKNOWN},
        // Leading delimiters are skipped and runs of them count as one.
        EntryCase{"\t\t0x1F\tA\t\t0X1F\t1\t\t\t2\t3\r\n", "D:\\WORK\\A", 0x1F, 42819, 1, 2, 3, 0},
        // Leading white space and a sign are taken; fields after the sixth are not read.
        EntryCase{" 1f\tB\t 1\t+2\t-1\t3\tmore\tfields\r\n", "D:\\WORK\\B", 0x1F, 1, 2, 0xFFFFFFFF,
                  3, 0},
        // Too large for their width: 32-bit fields saturate, the size keeps 64 bits.
        EntryCase{"123456789\tC\tZZZZZZZ\t0\t0\t3W5E11264SGSF", "D:\\WORK\\C", 0xFFFFFFFF,
                  0xFFFFFFFF, 0, 0, 0xFFFFFFFFFFFFFFFFull, 0},
        // A carriage return belongs to the line end only right before the line feed.
        EntryCase{"1\tCR\rIN A NAME\t2\t3\t4\t5\r\n", "D:\\WORK\\CR\rIN A NAME", 1, 2, 3, 4, 5,
                  0}));

struct VariableCase {
    const char* line;
    const char* name;
    const char* value;
};

class VariableLineTest : public CrcListTest, public testing::WithParamInterface<VariableCase> {};

TEST_P(VariableLineTest, KeepsNameAndValue) {
    const VariableCase& c = GetParam();
    ParseCrcListLine(list, c.line, 1, delimiter);
    ASSERT_EQ(list.Variables.size(), 1u);
    EXPECT_EQ(list.Variables[0].Name, c.name);
    EXPECT_EQ(list.Variables[0].Value, c.value);
    EXPECT_TRUE(list.Entries.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VariableLineTest,
    testing::Values(VariableCase{"#CreationDate    = Tue Mar  2 10:20:30 1999\r\n", "CreationDate",
                                 "Tue Mar  2 10:20:30 1999"},
                    VariableCase{"#TavloPgmVersion = 99.028\r\n", "TavloPgmVersion", "99.028"},
                    VariableCase{"#CurrentDir      = \r\n", "CurrentDir", ""},
                    VariableCase{"#FileSpec        = +D:\\WORK\\*.*\n", "FileSpec",
                                 "+D:\\WORK\\*.*"},
                    VariableCase{"#CreateRc = 0\r\n", "CreateRc", "0"},
                    VariableCase{"#A = B = C", "A", "B = C"}, VariableCase{"#  X = Y", "  X", "Y"},
                    VariableCase{"#V=  x  ", "V", "x  "}, VariableCase{"#V = one\ttwo", "V", "one"},
                    VariableCase{"\t#Late = 1", "Late", "1"}));

TEST_F(CrcListTest, DirectoryLinesSetThePrefixWithABackslash) {
    for (const auto& [line, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"@D:\\WORK\\\r\n", "D:\\WORK\\"},
             {"@D:\\WORK\r\n", "D:\\WORK\\"},
             {"@\r\n", "\\"},
             {"@\\HOME\\ME\\DOCS\\\tignored", "\\HOME\\ME\\DOCS\\"},
             {"\t@REL", "REL\\"}}) {
        ParseCrcListLine(list, line, 1, delimiter);
        EXPECT_EQ(list.DirectoryPrefix, prefix) << line;
    }
    EXPECT_TRUE(list.Entries.empty());
    EXPECT_TRUE(list.Variables.empty());
}

TEST_F(CrcListTest, SkippedLinesLeaveNothing) {
    list.DirectoryPrefix = "KEEP\\";
    for (const std::string line :
         {"", "\n", "\r\n", ";*** PROCESSING: \"X\" ***\r\n", ";\t#no\t@no\r\n", "\t\t\t\r\n"})
        ParseCrcListLine(list, line, 1, delimiter);
    EXPECT_TRUE(list.Entries.empty());
    EXPECT_TRUE(list.Variables.empty());
    EXPECT_EQ(list.DirectoryPrefix, "KEEP\\");
}

struct CorruptCase {
    const char* line;
    int code;
    std::string message; // for line #9
};

class CorruptLineTest : public CrcListTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptLineTest, GivesTheErrorOfTheFirstBadField) {
    const CorruptCase& c = GetParam();
    const CrcListError error = ParseCrcListLine(list, c.line, 9, delimiter);
    EXPECT_EQ(error.Code, c.code);
    EXPECT_EQ(error.Message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CorruptLineTest,
    testing::Values(CorruptCase{"#NoEquals\r\n", RC_CORRUPT_VARIABLE, CorruptVariable(9)},
                    CorruptCase{"#A\t= B\r\n", RC_CORRUPT_VARIABLE, CorruptVariable(9)},
                    CorruptCase{"XYZ\tA\t0\t0\t0\t0\r\n", RC_CORRUPT_BASE16, Corrupt16(9, "XYZ")},
                    CorruptCase{" ;not a comment\tA\t0\t0\t0\t0", RC_CORRUPT_BASE16,
                                Corrupt16(9, " ;not a comment")},
                    CorruptCase{"1F \tA\t0\t0\t0\t0", RC_CORRUPT_BASE16, Corrupt16(9, "1F ")},
                    // The first bad field decides, even when later ones are bad too.
                    CorruptCase{"G\tA\t!\t!\t!\t!", RC_CORRUPT_BASE16, Corrupt16(9, "G")},
                    CorruptCase{"1F\r\n", RC_CORRUPT_BASE36, Corrupt36(9, "")},
                    CorruptCase{"1F\tA\r\n", RC_CORRUPT_BASE36, Corrupt36(9, "")},
                    CorruptCase{"1F\tA\t7KY\tGB3\tW\r\n", RC_CORRUPT_BASE36, Corrupt36(9, "")},
                    CorruptCase{"1F\tA\t7K-\tGB3\tW\t3", RC_CORRUPT_BASE36, Corrupt36(9, "7K-")},
                    CorruptCase{"1F\tA\t7KY\tGB3\t!\t?", RC_CORRUPT_BASE36, Corrupt36(9, "!")},
                    CorruptCase{"1F\tA\t0\t0\t0\t3 \r\n", RC_CORRUPT_BASE36, Corrupt36(9, "3 ")},
                    CorruptCase{"?\tA\t+\t0\t0\t0", RC_CORRUPT_BASE36, Corrupt36(9, "+")}));

TEST_F(CrcListTest, ASpaceDelimiterCannotReadTheHeader) {
    delimiter = ' ';
    ExpectFault(TryLoad("#CreationDate    = Tue Mar  2 10:20:30 1999\r\n"), RC_CORRUPT_VARIABLE,
                CorruptVariable(1));
}

TEST_F(CrcListTest, ADelimiterInsideANameShiftsTheFields) {
    delimiter = ',';
    ExpectFault(TryLoad("@C:\\\r\n1F,MY,FILE.TXT,7KY,GB3,W,3\r\n"), RC_CORRUPT_BASE36,
                Corrupt36(2, "FILE.TXT"));
}

// The example block of a CREATE run, as it stands in the file.
const char* const EXAMPLE = "#CreationDate    = Tue Mar  2 10:20:30 1999\r\n"
                            "#TavloPgmVersion = 99.028\r\n"
                            "#CurrentDir      = D:\\WORK\r\n"
                            "#FileSpec        = +D:\\WORK\\*.*\r\n"
                            "\r\n"
                            ";*** PROCESSING: \"+D:\\WORK\\*.*\" ***\r\n"
                            "@D:\\WORK\\\r\n"
                            "352441C2\tREADME.TXT\t7KY\tGB3\tW\t3\r\n"
                            ";*** Open ERROR on \"Locked.dat\" because Permission denied\r\n"
                            "?Open Error!\tLOCKED.DAT\t7FJ\t11TP\tW\t9IX\r\n"
                            "@D:\\WORK\\SUB\\\r\n"
                            "5A3C0F12\tDATA.BIN\t7KY\tGB3\tX\tMH34\r\n"
                            "\r\n"
                            ";*** 2 CRCs calculated (1 failures) ***\r\n"
                            "\r\n"
                            "#CreateRc = 0\r\n"
                            "\r\n";

std::vector<std::pair<std::string, std::string>> VariablesOf(const CrcList& list) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const CrcVariable& v : list.Variables)
        result.emplace_back(v.Name, v.Value);
    return result;
}

std::vector<std::string> NamesOf(const CrcList& list) {
    std::vector<std::string> result;
    for (const CrcEntry& e : list.Entries)
        result.emplace_back(e.Name);
    return result;
}

TEST_F(CrcListTest, LoadsTheExampleBlock) {
    Load(EXAMPLE);
    EXPECT_EQ(list.Name, UpperCasedAscii(scratch / "db.crc"));
    using Vars = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(VariablesOf(list), (Vars{{"CreationDate", "Tue Mar  2 10:20:30 1999"},
                                       {"TavloPgmVersion", "99.028"},
                                       {"CurrentDir", "D:\\WORK"},
                                       {"FileSpec", "+D:\\WORK\\*.*"},
                                       {"CreateRc", "0"}}));
    EXPECT_EQ(NamesOf(list),
              (std::vector<std::string>{"D:\\WORK\\LOCKED.DAT", "D:\\WORK\\README.TXT",
                                        "D:\\WORK\\SUB\\DATA.BIN"}));
    const CrcEntry* data = FindAndMarkCrcEntry(list, "D:\\WORK\\SUB\\DATA.BIN");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Crc, 0x5A3C0F12u);
    EXPECT_EQ(data->Stamp.attrFile, 0x21u);
    EXPECT_EQ(data->Stamp.cbFile, 1048576u);
    EXPECT_EQ(data->Flags, ENTRY_SEEN);
    const CrcEntry* locked = FindAndMarkCrcEntry(list, "D:\\WORK\\LOCKED.DAT");
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->Flags, ENTRY_CRC_UNKNOWN | ENTRY_SEEN);
    EXPECT_EQ(list.Entries[1].Flags, 0) << "README.TXT was not looked up";
    for (const char* missing : {"d:\\work\\readme.txt", "README.TXT", "D:\\WORK\\README.TX",
                                "D:\\WORK\\README.TXT ", "D:\\WORK\\SUB"})
        EXPECT_EQ(FindAndMarkCrcEntry(list, missing), nullptr) << missing;
}

TEST_F(CrcListTest, AppendedBlocksKeepEveryVariableInFileOrder) {
    std::string second = EXAMPLE;
    second.replace(second.find("+D:\\WORK\\*.*\r\n"), 14,
                   "@D:\\LIST.TXT\r\n#FileSpec        = E:\\*.*\r\n");
    Load(std::string(EXAMPLE) + second);
    std::vector<std::string> names, fileSpecs;
    for (const CrcVariable& v : list.Variables) {
        names.push_back(v.Name);
        if (v.Name == "FileSpec")
            fileSpecs.push_back(v.Value);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"CreationDate", "TavloPgmVersion", "CurrentDir", "FileSpec",
                                        "CreateRc", "CreationDate", "TavloPgmVersion", "CurrentDir",
                                        "FileSpec", "FileSpec", "CreateRc"}));
    EXPECT_EQ(fileSpecs, (std::vector<std::string>{"+D:\\WORK\\*.*", "@D:\\LIST.TXT", "E:\\*.*"}));
    EXPECT_EQ(list.Entries.size(), 6u);
}

// The lines an editor of the database gets back: spans that make up the
// bytes read, each line's kind and block, the folder group in force, and
// the entry an entry line made (also when the load has workers, which
// would read in parts).
TEST_F(CrcListTest, KeptLinesGiveEachLinesSpanKindBlockGroupAndEntry) {
    std::string second = EXAMPLE;
    second.insert(second.find("\r\n#CreateRc"), "\r\n#Hmac = 00");
    const std::string bytes = std::string(EXAMPLE) + second;
    const PipelineOfRun workers = StartPipelineOfRun(4);
    list.KeepLines = true;
    ASSERT_FALSE(ReadCrcListBytes(list, "db.crc", bytes, delimiter, status, nullptr, nullptr,
                                  workers.get()));
    const std::vector<CrcListLine>& lines = list.Lines;
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(list.BlockFirstLine, (std::vector<uint32_t>{0, 17}));
    std::string joined;
    const std::vector<size_t> byOrder = EntriesByFileOrder(list);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = bytes.substr(lines[i].Offset, lines[i].Length);
        joined += text;
        EXPECT_EQ(lines[i].Block, i < 17 ? 0u : 1u) << i;
        EXPECT_EQ(lines[i].IsHmac, text.rfind("#Hmac", 0) == 0) << i;
        if (lines[i].Kind != LineKind::Entry)
            continue;
        const std::string_view name = list.Entries[byOrder[lines[i].FileOrder]].Name;
        const std::string_view prefix = name.substr(0, lines[i].PrefixSize);
        EXPECT_EQ(text.substr(text.find('\t') + 1, name.size() - prefix.size()),
                  name.substr(prefix.size()))
            << i;
        ASSERT_NE(lines[i].Group, NO_LINE) << i;
        EXPECT_EQ(bytes.substr(lines[lines[i].Group].Offset, lines[lines[i].Group].Length),
                  "@" + std::string(prefix) + "\r\n")
            << i;
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(lines[16].Kind, LineKind::Skipped);
    EXPECT_EQ(lines[6].Kind, LineKind::Directory);
    EXPECT_EQ(lines[0].Kind, LineKind::Variable);
}

TEST_F(CrcListTest, EqualNamesStayInFileOrderAndAreHandedOutOnceEach) {
    Load("@D:\\\r\n1\tSAME\t0\t0\t0\t0\r\n5\tOTHER\t0\t0\t0\t0\r\n2\tSAME\t0\t0\t0\t0\r\n"
         "@D:\\\r\n3\tSAME\t0\t0\t0\t0\r\n");
    ASSERT_EQ(list.Entries.size(), 4u);
    EXPECT_EQ(list.Entries[0].Name, "D:\\OTHER");
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(list.Entries[i].Name, "D:\\SAME");
        EXPECT_EQ(list.Entries[i].Crc, i) << "stable sort keeps file order";
    }
    std::vector<uint32_t> found;
    for (int i = 0; i < 5; ++i) {
        CrcEntry* e = FindAndMarkCrcEntry(list, "D:\\SAME");
        ASSERT_NE(e, nullptr);
        found.push_back(e->Crc);
    }
    EXPECT_EQ(found, (std::vector<uint32_t>{1, 2, 3, 1, 1}));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(list.Entries[i].Flags & ENTRY_SEEN);
    EXPECT_FALSE(list.Entries[0].Flags & ENTRY_SEEN);
}

// Byte order with each byte unsigned, a name before its longer neighbours;
// the sort and the look-up both keep it.
TEST_F(CrcListTest, NamesSortByUnsignedBytes) {
    EXPECT_LT(CompareEntryNames("A", "AB"), 0);
    EXPECT_GT(CompareEntryNames("\xE9", "Z"), 0);
    EXPECT_LT(CompareEntryNames("Z", "a"), 0);
    EXPECT_EQ(CompareEntryNames("SAME", "SAME"), 0);
    Load("@D:\\\r\n1\t\xE9T\xE9\t0\t0\t0\t0\r\n2\tZ\t0\t0\t0\t0\r\n3\tZZ\t0\t0\t0\t0\r\n"
         "4\ta\t0\t0\t0\t0\r\n");
    EXPECT_EQ(NamesOf(list),
              (std::vector<std::string>{"D:\\Z", "D:\\ZZ", "D:\\a", "D:\\\xE9T\xE9"}));
    for (const char* name : {"D:\\Z", "D:\\ZZ", "D:\\a", "D:\\\xE9T\xE9"}) {
        const CrcEntry* e = FindAndMarkCrcEntry(list, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->Name, name);
    }
}

TEST_F(CrcListTest, AFileWithoutEntriesFindsNothing) {
    Load("#CreateRc = 0\r\n;*** nothing\r\n\r\n");
    EXPECT_TRUE(list.Entries.empty());
    EXPECT_EQ(list.Variables.size(), 1u);
    EXPECT_EQ(FindAndMarkCrcEntry(list, "X"), nullptr);
}

// count entry lines in reverse name order; line i has CRC i and size i.
std::string EntryLines(int count) {
    std::string text = "#FileSpec        = C:\\DIR\\*.*\r\n@C:\\DIR\\\r\n";
    for (int i = 0; i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%08X\tF%06d\t7KY\tGB3\tW\t%s\r\n", i, count - i,
                      ToBase36(static_cast<uint64_t>(i)).c_str());
        text += line;
    }
    return text;
}

// Around the first growth of the entry block, and beyond several read blocks.
class EntryCountTest : public CrcListTest, public testing::WithParamInterface<int> {};

TEST_P(EntryCountTest, LoadsEveryEntrySorted) {
    const int count = GetParam();
    Load(EntryLines(count));
    ASSERT_EQ(list.Entries.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "C:\\DIR\\F%06d", i + 1);
        const uint32_t line = static_cast<uint32_t>(count - 1 - i);
        ASSERT_EQ(list.Entries[i].Name, name);
        ASSERT_EQ(list.Entries[i].Crc, line);
        ASSERT_EQ(list.Entries[i].Stamp.cbFile, line);
    }
    if (count > 0) {
        const CrcEntry* last = FindAndMarkCrcEntry(list, "C:\\DIR\\F000001");
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->Crc, static_cast<uint32_t>(count - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, EntryCountTest, testing::Values(1, 199, 200, 201, 401, 70000));

// With workers the entries are sorted in parts side by side and merged: the
// order is the one a sort on one thread gives, equal names in file order.
TEST_F(CrcListTest, SortsSideBySideIntoTheSameOrder) {
    std::mt19937 random(11);
    std::string text = "#FileSpec        = C:\\DIR\\*.*\r\n";
    for (int i = 0; i < 100003; ++i) {
        char line[96];
        // Few folders and names, so many names repeat across the file.
        std::snprintf(line, sizeof line, "@C:\\D%02u\\\r\n%08X\tF%05u\t7KY\tGB3\tW\t1\r\n",
                      static_cast<unsigned>(random() % 40), static_cast<unsigned>(i),
                      static_cast<unsigned>(random() % 20000));
        text += line;
    }
    WriteFile(scratch / "db.crc", text);
    EXPECT_FALSE(ReadCrcList(list, scratch / "db.crc", delimiter, status));
    for (unsigned threads : {3u, 8u}) {
        const PipelineOfRun line = StartPipelineOfRun(threads);
        CrcList sideBySide;
        EXPECT_FALSE(ReadCrcList(sideBySide, scratch / "db.crc", delimiter, status, nullptr,
                                 nullptr, line.get()));
        ASSERT_EQ(sideBySide.Entries.size(), list.Entries.size());
        for (size_t i = 0; i < list.Entries.size(); ++i) {
            ASSERT_EQ(sideBySide.Entries[i].Name, list.Entries[i].Name) << i;
            ASSERT_EQ(sideBySide.Entries[i].FileOrder, list.Entries[i].FileOrder) << i;
        }
    }
    for (size_t i = 1; i < list.Entries.size(); ++i) {
        const CrcEntry& a = list.Entries[i - 1];
        const CrcEntry& b = list.Entries[i];
        ASSERT_TRUE(a.Name < b.Name || (a.Name == b.Name && a.FileOrder < b.FileOrder)) << i;
    }
}

// A database of every kind of line in random order: entry lines of the
// design's blocks and of /S blocks (and the variables that switch between
// them), directory lines, comments, blank lines and lines of delimiters
// only, LF and CR LF, failed CRCs, and long lines read in pieces.
std::string MixedDatabase(std::mt19937& random, int lines) {
    std::string text;
    bool extra = false;
    for (int i = 0; i < lines; ++i) {
        const char* end = random() % 3 == 0 ? "\n" : "\r\n";
        char line[256];
        switch (random() % 24) {
        case 0:
            std::snprintf(line, sizeof line, "@C:\\D%02u%s", static_cast<unsigned>(random() % 30),
                          random() % 2 ? "\\" : "");
            text += line;
            break;
        case 1:
            text += "#CreationDate = Fri Dec 25 16:40:10 2026";
            extra = false;
            break;
        case 2:
            text += "#EntryFields = SHA256,MODE,OWNER";
            extra = true;
            break;
        case 3:
            text += "#FileSpec  =  +C:\\D\\*.*";
            break;
        case 4:
            text += random() % 2 ? ";*** a comment" : random() % 2 ? "\t\t" : "";
            break;
        case 5: // 10000 characters and then a comment of its own
            text += ";" + std::string(9999, 'x') + ";" + std::string(random() % 9990, 'y');
            break;
        default:
            std::snprintf(line, sizeof line, "%s\tF%04u.DAT\t%X\t%X\t%X\t%X",
                          random() % 50 == 0 ? "?Open Error!" : "0BADC0DE",
                          static_cast<unsigned>(random() % 3000),
                          static_cast<unsigned>(random() % 99999), static_cast<unsigned>(random()),
                          static_cast<unsigned>(random() % 64), static_cast<unsigned>(random()));
            text += line;
            if (extra)
                text += random() % 5 == 0 ? "\t-\t0644\t0:0"
                                          : "\t" + std::string(64, "0123456789abcdef"[i % 16]) +
                                                "\t4755\t1000:100";
            break;
        }
        text += end;
    }
    return text;
}

// The first difference between two loaded lists, or "" for none.
std::string FirstDifference(const CrcList& a, const CrcList& b) {
    if (a.Entries.size() != b.Entries.size())
        return "entries " + std::to_string(a.Entries.size()) + " vs " +
               std::to_string(b.Entries.size());
    for (size_t i = 0; i < a.Entries.size(); ++i) {
        const CrcEntry& x = a.Entries[i];
        const CrcEntry& y = b.Entries[i];
        if (x.Name != y.Name || !(x.Stamp == y.Stamp) || x.Crc != y.Crc ||
            x.FileOrder != y.FileOrder || x.Flags != y.Flags)
            return "entry " + std::to_string(i) + ": " + std::string(x.Name) + " vs " +
                   std::string(y.Name);
        const ExtraFields* ex = ExtraOf(a, x);
        const ExtraFields* ey = ExtraOf(b, y);
        if ((ex == nullptr) != (ey == nullptr) || (ex && !(*ex == *ey)))
            return "the /S fields of entry " + std::to_string(i);
    }
    if (a.Variables.size() != b.Variables.size())
        return "variables";
    for (size_t i = 0; i < a.Variables.size(); ++i)
        if (a.Variables[i].Name != b.Variables[i].Name ||
            a.Variables[i].Value != b.Variables[i].Value ||
            a.Variables[i].LineEnded != b.Variables[i].LineEnded)
            return "variable " + std::to_string(i);
    // The column values were compared entry by entry above: the runs they
    // are held in follow the parts the lines were read in.
    if (a.DirectoryPrefix != b.DirectoryPrefix || a.BlockColumns != b.BlockColumns ||
        a.Columns != b.Columns || a.HasHmac != b.HasHmac)
        return "what the list keeps for the next load";
    return "";
}

// With workers a file's lines are read in parts side by side, each part
// starting from the directory and the block format the lines before it left
// in force: the list, or the first corrupt line's error, is the one a single
// reader makes, however the parts fall. The part sizes here cut the lines
// everywhere: inside /S blocks, between a directory line and its entries.
TEST_F(CrcListTest, ReadsInPartsSideBySideIntoTheSameList) {
    const std::string file = scratch / "db.crc";
    const std::string badLines[] = {"0BADC0DE\tF.DAT\t7KY\tGB3\tW\r\n", "#novalue\r\n",
                                    "ZZZZZZZZZ\tF.DAT\t0\t0\t0\t0\r\n"};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        std::string text = MixedDatabase(random, 1500);
        // Seeds 4 to 6 hold corrupt lines: seed 6 two, the first reported.
        for (unsigned bad = 0; seed >= 4 && bad < seed - 3 && bad < 2; ++bad) {
            size_t at = text.find('\n', random() % text.size());
            at = at == std::string::npos ? text.size() : at + 1;
            text.insert(at, badLines[(seed + bad) % 3]);
        }
        WriteFile(file, text);
        CrcList one;
        one.DirectoryPrefix = "E:\\FIRST\\"; // as a second database is read on from the first
        const CrcListError oneError = ReadCrcList(one, file, delimiter, status);
        EXPECT_EQ(static_cast<bool>(oneError), seed >= 4) << seed;
        for (unsigned threads : {3u, 8u}) {
            const PipelineOfRun line = StartPipelineOfRun(threads);
            for (size_t linesPerPart :
                 {size_t{1}, size_t{2}, size_t{7}, size_t{64}, CRC_LIST_PART_LINES}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) +
                             " threads, parts of " + std::to_string(linesPerPart));
                CrcList parts;
                parts.DirectoryPrefix = "E:\\FIRST\\";
                const CrcListError error = ReadCrcList(parts, file, delimiter, status, nullptr,
                                                       nullptr, line.get(), linesPerPart);
                EXPECT_EQ(error.Code, oneError.Code);
                EXPECT_EQ(error.Message, oneError.Message);
                if (!oneError) {
                    EXPECT_EQ(FirstDifference(one, parts), "");
                }
            }
        }
    }
}

// A long line is read in pieces of 10000 characters, the line end (LF or
// CR LF) counting as one character; each piece is a line with its own
// number. The line after the long one is corrupt, so its number shows.
struct PieceCase {
    std::string longLine;
    long nextLineNumber;
};

class PieceFaultTest : public CrcListTest, public testing::WithParamInterface<PieceCase> {};

TEST_P(PieceFaultTest, NumbersEveryPiece) {
    const PieceCase& c = GetParam();
    ExpectFault(TryLoad("#A = 1\r\n" + c.longLine + "#bad\r\n"), RC_CORRUPT_VARIABLE,
                CorruptVariable(c.nextLineNumber));
}

std::string Comment(size_t characters) {
    return ";" + std::string(characters - 1, 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PieceFaultTest,
    testing::Values(PieceCase{Comment(9999) + "\n", 3}, PieceCase{Comment(9998) + "\r\n", 3},
                    PieceCase{Comment(9999) + "\r\n", 3}, PieceCase{Comment(10000) + "\n", 4},
                    PieceCase{Comment(10000) + "\r\n", 4},
                    PieceCase{Comment(10000) + Comment(9999) + "\r\n", 4},
                    PieceCase{Comment(10000) + Comment(10000) + "\r\n", 5},
                    PieceCase{Comment(10000) + Comment(10000) + Comment(1) + "\n", 5}));

TEST_F(CrcListTest, APieceAfterTheFirstIsReadAsALineOfItsOwn) {
    std::string longName(9990, 'N');
    // The first piece ends inside the name; the rest of the line starts a line of its own.
    ExpectFault(TryLoad("@C:\\\r\n1\t" + longName + "\t7KY\tGB3\tW\t3\r\n"), RC_CORRUPT_BASE36,
                Corrupt36(2, ""));
    Load("@C:\\\r\n1\t" + std::string(9980, 'N') + "\t7KY\tGB3\tW\t3\r\n");
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Entries[0].Name, "C:\\" + std::string(9980, 'N'));
}

TEST_F(CrcListTest, ALastLineWithoutItsLineEndIsRead) {
    Load("@C:\\\n1\tA\t2\t3\t4\t5");
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Entries[0].Stamp.cbFile, 5u);
}

TEST_F(CrcListTest, ThePrefixCarriesOverToTheNextLoad) {
    Load("@E:\\FIRST\r\n1\tA\t0\t0\t0\t0\r\n");
    WriteFile(scratch / "second.crc", "2\tB\t0\t0\t0\t0\r\n");
    CrcList second;
    second.DirectoryPrefix = list.DirectoryPrefix; // as COMPARE's second database is read
    EXPECT_FALSE(ReadCrcList(second, scratch / "second.crc", delimiter, status));
    ASSERT_EQ(second.Entries.size(), 1u);
    EXPECT_EQ(second.Entries[0].Name, "E:\\FIRST\\B");
}

TEST_F(CrcListTest, EntriesBeforeAnyDirectoryLineHaveNoPrefix) {
    Load("1\tlower.txt\t0\t0\t0\t0\r\n");
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Entries[0].Name, "lower.txt") << "the reader changes no case";
    EXPECT_EQ(FindAndMarkCrcEntry(list, "LOWER.TXT"), nullptr);
}

TEST_F(CrcListTest, AMissingFileEndsWith261AndTheUpperCasedName) {
    const std::string name = scratch / "no/such.crc";
    ExpectFault(ReadCrcList(list, name, delimiter, status), RC_CANT_OPEN_CRC_LIST,
                "Can't open CRC list file \"" + UpperCasedAscii(name) +
                    "\" (No such file or directory)\n");
}

TEST_F(CrcListTest, AFileThatCannotBeReadIsNotTakenAsEmpty) {
    MakeDirs(scratch / "folder.crc");
    const std::string name = scratch / "folder.crc";
    ExpectFault(ReadCrcList(list, name, delimiter, status), RC_CANT_OPEN_CRC_LIST,
                "Can't read CRC list file \"" + UpperCasedAscii(name) + "\" (Is a directory)\n");
}

TEST_F(CrcListTest, ShowsWhatItDoesOnTheStatusLine) {
    status.Quiet = false;
    WriteFile(scratch / "db.crc", EXAMPLE);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadCrcList(list, scratch / "db.crc", delimiter, status));
    const std::string out = testing::internal::GetCapturedStdout();
    status.Quiet = true;
    auto shownAndErased = [](const std::string& text) {
        const std::string back(text.size(), '\b');
        return text + back + std::string(text.size(), ' ') + back;
    };
    EXPECT_EQ(out,
              shownAndErased("Loading CRC list file") + shownAndErased("Sorting CRC list file"));
}

} // namespace
