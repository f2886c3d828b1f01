#include "crclist/create.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "crc/crc.h"
#include "crclist/filespec.h"
#include "crclist/format.h"
#include "frame/exit_codes.h"
#include "frame/options.h"
#include "platform/platform.h"
#include "textutil/textutil.h"

namespace {

constexpr int ECHO_WIDTH = 67; // a 79-column line less the 12 characters of the CRC column

unsigned long CrcsCalculated = 0;
unsigned long CrcFailures = 0;

// The database being written. A failed write is remembered with its errno;
// the walk stops at once, as nothing more could be recorded.
struct Database {
    std::FILE* file = nullptr;
    bool failed = false;
    int writeErrno = 0;
};

void Write(Database& db, const std::string& text) {
    if (db.failed)
        return;
    if (std::fwrite(text.data(), 1, text.size(), db.file) != text.size() || std::ferror(db.file)) {
        db.failed = true;
        db.writeErrno = errno;
    }
}

// Characters that would break the line of a name apart when it is read back.
bool BreaksLine(char c) {
    return c == Options.Delimiter || c == '\r' || c == '\n';
}

bool HoldsLineBreaker(const std::string& name) {
    for (char c : name)
        if (BreaksLine(c))
            return true;
    return false;
}

std::string Masked(std::string name) {
    for (char& c : name)
        if (BreaksLine(c))
            c = '?';
    return name;
}

// The most characters the reader takes as one line, its line end counted as one.
constexpr size_t READER_LINE = 10000;

// A variable or comment line: before, text and after. A line feed in text
// would start a line of its own, and a line longer than the reader takes
// would go on in a piece of its own: either would be read back as a corrupt
// entry line. So a line feed is shown as '?' and text is cut to fit.
std::string TextLine(const std::string& before, std::string text, const std::string& after) {
    std::replace(text.begin(), text.end(), '\n', '?');
    const size_t room = READER_LINE - 1 - before.size() - after.size();
    if (text.size() > room)
        text.resize(room);
    return before + text + after + "\r\n";
}

void WriteNameError(Database& db, const std::string& name) {
    Write(db, ";*** Name ERROR on \"" + Masked(name) +
                  "\" because it holds the delimiter or a line end\r\n");
}

void EchoFile(const char* crcColumn, const std::string& path) {
    std::string shortened;
    ShortenPath(shortened, path, ECHO_WIDTH);
    std::fputs(crcColumn, stdout);
    std::fputs(ForConsole(shortened).c_str(), stdout);
    std::fputc('\n', stdout);
}

// Records one file that the search returned: its CRC, the console echo and
// its entry line; a name that would break its line is refused with a comment.
void RecordFile(Database& db, HDIR search, const FileFindBuf3& found, std::string& directory,
                bool& directoryWritten) {
    const std::string path = directory + "\\" + found.achName;
    if (HoldsLineBreaker(found.achName)) {
        ++CrcFailures;
        WriteNameError(db, found.achName);
        EchoFile("??????????: ", Masked(path));
        std::fputs("            * it holds the delimiter or a line end\n", stdout);
        return;
    }
    if (!directoryWritten) {
        UpperCaseAscii(directory);
        Write(db, "@" + directory + "\\\r\n");
        directoryWritten = true;
    }
    uint32_t crc = 0;
    int rc = CrcOfFoundFile(search, found, crc);
    std::string crcField;
    if (rc != 0) {
        int crcErrno = errno;
        ++CrcFailures;
        const char* word = rc == -2 ? "Open" : "Read";
        crcField = std::string("?") + word + " Error!";
        EchoFile("??????????: ", path);
        errno = crcErrno;
        std::string errorText = LastErrorText();
        Write(db, std::string(";*** ") + word + " ERROR on \"" + found.achName + "\" because " +
                      errorText + "\r\n");
        std::fprintf(stdout, "            * %s\n", errorText.c_str());
        DosBeep(4000, 50);
        DosSleep(2000);
    } else {
        ++CrcsCalculated;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", crc);
        crcField = hex;
        EchoFile(("0x" + crcField + ": ").c_str(), path);
    }
    const char delimiter = Options.Delimiter;
    std::string line = crcField;
    line += delimiter;
    line += UpperCasedAscii(found.achName);
    line += delimiter;
    line += ToBase36(found.fdateLastWrite);
    line += delimiter;
    line += ToBase36(found.ftimeLastWrite);
    line += delimiter;
    line += ToBase36(found.attrFile);
    line += delimiter;
    line += ToBase36(found.cbFile);
    line += "\r\n";
    Write(db, line);
}

// Records the files of one directory that match mask, then, with recurse,
// walks every subdirectory whose name does not begin with '.'. directory is
// the design text written to the database, nativeDirectory the real path.
void ScanDirectoryForCreate(Database& db, std::string directory, const std::string& nativeDirectory,
                            const std::string& mask, bool recurse) {
    HDIR search = nullptr;
    FileFindBuf3 found;
    bool directoryWritten = false;
    for (APIRET rc = DosFindFirst(nativeDirectory, mask, FIND_FILES, search, found);
         rc == NO_ERROR && !db.failed; rc = DosFindNext(search, found))
        RecordFile(db, search, found, directory, directoryWritten);
    DosFindClose(search);
    if (!recurse || db.failed)
        return;
    search = nullptr;
    for (APIRET rc = DosFindFirst(nativeDirectory, "*.*", FIND_DIRECTORIES, search, found);
         rc == NO_ERROR && !db.failed; rc = DosFindNext(search, found)) {
        if (found.achName.empty() || found.achName[0] == '.' || !(found.attrFile & FILE_DIRECTORY))
            continue;
        if (HoldsLineBreaker(found.achName)) {
            WriteNameError(db, found.achName);
            continue;
        }
        ScanDirectoryForCreate(db, directory + "\\" + found.achName,
                               NativeChildPath(nativeDirectory, found.achName), mask, true);
    }
    DosFindClose(search);
}

void ScanSpecForCreate(Database& db, const std::string& spec, bool recurse) {
    std::string directory, mask;
    SplitFileSpec(spec, directory, mask);
    if (HoldsLineBreaker(directory)) {
        WriteNameError(db, directory);
        return;
    }
    ScanDirectoryForCreate(db, directory, ResolveNativePath(directory), mask, recurse);
}

int ProcessCreateSpec(Database& db, const std::string& spec) {
    Write(db, "\r\n" + TextLine(";*** PROCESSING: \"", spec, "\" ***"));
    if (db.failed)
        return 0;
    if (!spec.empty() && spec[0] == '@')
        return ForEachListFileSpec(
            spec.substr(1), RC_CREATE_LIST_FILE,
            [&db](const std::string& line) { return db.failed ? 0 : ProcessCreateSpec(db, line); });
    const unsigned long before = CrcsCalculated + CrcFailures;
    if (!spec.empty() && spec[0] == '+')
        ScanSpecForCreate(db, spec.substr(1), true);
    else
        ScanSpecForCreate(db, spec, false);
    if (Options.ExpectOneMatch && CrcsCalculated + CrcFailures == before) {
        Write(db, TextLine(";*** ERROR: Nothing matches \"", spec, "\""));
        return RC_NOTHING_MATCHES;
    }
    return 0;
}

void WriteHeader(Database& db, std::vector<std::string>& specs) {
    std::string date = LocalAsctimeNow();
    if (!date.empty() && date.back() == '\n')
        date.pop_back();
    std::string currentDir;
    if (GetCurrentDir(-1, true, currentDir) != 0)
        currentDir.clear();
    Write(db, "#CreationDate    = " + date + "\r\n#TavloPgmVersion = " + TAVLO_VERSION + "\r\n" +
                  TextLine("#CurrentDir      = ", currentDir, ""));
    for (std::string& spec : specs) {
        spec = BackslashedSpec(UpperCasedAscii(spec));
        Write(db, TextLine("#FileSpec        = ", spec, ""));
    }
}

int CantWrite(const std::string& name, int writeErrno) {
    errno = writeErrno;
    std::fprintf(stderr, "Can't write the CRC file \"%s\" (%s)\a\n", name.c_str(), LastErrorText());
    return RC_CANT_WRITE_DATABASE;
}

} // namespace

int CreateCrcList(const std::string& databaseName, const std::vector<std::string>& commandSpecs) {
    if (commandSpecs.empty())
        SyntaxError(RC_NO_FILESPEC, "Expected at least 1 filespec!");
    const bool append = !databaseName.empty() && databaseName[0] == '+';
    const std::string name = append ? databaseName.substr(1) : databaseName;
    if (!append && Options.RefuseOverwrite && PathExists(name)) {
        std::fprintf(stderr, "The database \"%s\" already exists.\a\n", name.c_str());
        return RC_DATABASE_EXISTS;
    }
    Database db;
    db.file = std::fopen(name.c_str(), append ? "ab" : "wb");
    if (!db.file) {
        std::fprintf(stderr, "Can't open the CRC file \"%s\" (%s)\a\n", name.c_str(),
                     LastErrorText());
        return RC_CANT_WRITE_DATABASE;
    }
    std::vector<std::string> specs = commandSpecs;
    WriteHeader(db, specs);
    int result = 0;
    for (const std::string& spec : specs) {
        if (db.failed)
            break;
        KeepLastError(result, ProcessCreateSpec(db, spec));
    }
    char totals[96];
    std::snprintf(totals, sizeof totals, "\r\n;*** %lu CRCs calculated (%lu failures) ***\r\n\r\n",
                  CrcsCalculated, CrcFailures);
    Write(db, totals);
    Write(db, "#CreateRc = " + std::to_string(result) + "\r\n\r\n");
    if (!db.failed && std::fflush(db.file) != 0) {
        db.failed = true;
        db.writeErrno = errno;
    }
    if (std::fclose(db.file) != 0 && !db.failed) {
        db.failed = true;
        db.writeErrno = errno;
    }
    if (db.failed)
        return CantWrite(name, db.writeErrno);
    if (CrcsCalculated != 0 || CrcFailures != 0)
        std::fprintf(stdout, "%lu CRCs calculated (%lu failures).\n", CrcsCalculated, CrcFailures);
    else
        std::fputs("NO files processed.\n", stdout);
    BeepDone();
    return result;
}
