#include "crclist/create.h"

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "crc/crc.h"
#include "crclist/filespec.h"
#include "crclist/format.h"
#include "crclist/walk.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "frame/settings.h"
#include "platform/platform.h"
#include "textutil/textutil.h"

namespace {

constexpr int ECHO_WIDTH = 67; // a 79-column line less the 12 characters of the CRC column

// One CREATE run: its settings, the database being written and its counts.
// A failed write is remembered with its errno; the walk stops at once, as
// nothing more could be recorded.
struct CreateRun {
    char Delimiter = '\t';
    bool ExpectOneMatch = false;
    std::FILE* File = nullptr;
    bool Failed = false;
    int WriteErrno = 0;
    unsigned long CrcsCalculated = 0;
    unsigned long CrcFailures = 0;
};

void Write(CreateRun& run, const std::string& text) {
    if (run.Failed)
        return;
    if (std::fwrite(text.data(), 1, text.size(), run.File) != text.size() ||
        std::ferror(run.File)) {
        run.Failed = true;
        run.WriteErrno = errno;
    }
}

// The name with every character that would break its line shown as '?'.
std::string Masked(std::string name, char delimiter) {
    for (char& c : name)
        if (c == delimiter || c == '\r' || c == '\n')
            c = '?';
    return name;
}

void EchoFile(const char* crcColumn, const std::string& path) {
    std::string shortened;
    ShortenPath(shortened, NameForConsole(path), ECHO_WIDTH);
    std::fputs(crcColumn, stdout);
    std::fputs(ForConsole(shortened).c_str(), stdout);
    std::fputc('\n', stdout);
}

void RecordBadName(CreateRun& run, const std::string& name, const std::string& directory,
                   bool isFile) {
    Write(run, FormatNameErrorLine(Masked(name, run.Delimiter)));
    if (!isFile)
        return;
    ++run.CrcFailures;
    EchoFile("??????????: ", Masked(directory + "\\" + name, run.Delimiter));
    std::fputs("            * it holds the delimiter or a line end\n", stdout);
}

// Records one file: its CRC, the console echo, its directory line (before
// the first file of a directory) and its entry line.
int RecordFile(CreateRun& run, const FoundFile& file) {
    const std::string path = file.Directory + "\\" + file.Find.achName;
    if (file.FirstInDirectory)
        Write(run, FormatDirectoryLine(UpperCasedAscii(file.Directory)));
    EntryFields entry;
    int rc = CrcOfFoundFile(file.Search, entry.Crc);
    if (rc != 0) {
        int crcErrno = errno;
        ++run.CrcFailures;
        entry.CrcKnown = false;
        entry.CrcFailure = rc == -2 ? "Open" : "Read";
        EchoFile("??????????: ", path);
        errno = crcErrno;
        std::string errorText = LastErrorText();
        Write(run, FormatCrcErrorLine(entry.CrcFailure, file.Find.achName, errorText));
        std::fprintf(stdout, "            * %s\n", errorText.c_str());
        DosBeep(4000, 50);
        DosSleep(2000);
    } else {
        ++run.CrcsCalculated;
        char column[32];
        std::snprintf(column, sizeof column, "0x%08X: ", entry.Crc);
        EchoFile(column, path);
    }
    const std::string upperName = UpperCasedAscii(file.Find.achName);
    entry.Name = upperName;
    entry.WriteDate = file.Find.fdateLastWrite;
    entry.WriteTime = file.Find.ftimeLastWrite;
    entry.Attributes = file.Find.attrFile;
    entry.Size = file.Find.cbFile;
    Write(run, FormatEntryLine(entry, run.Delimiter));
    return 0;
}

int ProcessCreateSpec(CreateRun& run, const std::string& spec) {
    WalkSettings settings;
    settings.ListErrorCode = RC_CREATE_LIST_FILE;
    settings.RefuseLineBreakers = true;
    settings.Delimiter = run.Delimiter;
    WalkVisitor visitor;
    visitor.BeginSpec = [&run](const std::string& each) {
        Write(run, "\r\n" + FormatTextLine(";*** PROCESSING: \"", each, "\" ***"));
    };
    visitor.EndSpec = [&run](const std::string& each, unsigned long filesFound) {
        if (!run.ExpectOneMatch || filesFound != 0)
            return 0;
        Write(run, FormatTextLine(";*** ERROR: Nothing matches \"", each, "\""));
        return RC_NOTHING_MATCHES;
    };
    visitor.File = [&run](const FoundFile& file) { return RecordFile(run, file); };
    visitor.BadName = [&run](const std::string& name, const std::string& directory, bool isFile) {
        RecordBadName(run, name, directory, isFile);
    };
    visitor.Stopped = [&run] { return run.Failed; };
    return WalkFileSpec(spec, settings, visitor);
}

void WriteHeader(CreateRun& run, std::vector<std::string>& specs) {
    std::string date = LocalAsctimeNow();
    if (!date.empty() && date.back() == '\n')
        date.pop_back();
    std::string currentDir;
    if (GetCurrentDir(-1, true, currentDir) != 0)
        currentDir.clear();
    Write(run, "#CreationDate    = " + date + "\r\n#TavloPgmVersion = " + TAVLO_VERSION + "\r\n" +
                   FormatTextLine("#CurrentDir      = ", currentDir, ""));
    for (std::string& spec : specs) {
        spec = BackslashedSpec(UpperCasedAscii(spec));
        Write(run, FormatTextLine("#FileSpec        = ", spec, ""));
    }
}

int CantWrite(const std::string& name, int writeErrno) {
    errno = writeErrno;
    std::fprintf(stderr, "Can't write the CRC file \"%s\" (%s)\a\n", NameForConsole(name).c_str(),
                 LastErrorText());
    return RC_CANT_WRITE_DATABASE;
}

} // namespace

int CreateCrcList(const ProgramOptions& options, const std::string& databaseName,
                  const std::vector<std::string>& commandSpecs) {
    if (commandSpecs.empty())
        SyntaxError(RC_NO_FILESPEC, "Expected at least 1 filespec!");
    const bool append = !databaseName.empty() && databaseName[0] == '+';
    const std::string name = append ? databaseName.substr(1) : databaseName;
    if (!append && options.RefuseOverwrite && PathExists(name)) {
        std::fprintf(stderr, "The database \"%s\" already exists.\a\n",
                     NameForConsole(name).c_str());
        return RC_DATABASE_EXISTS;
    }
    CreateRun run;
    run.Delimiter = options.Delimiter;
    run.ExpectOneMatch = options.ExpectOneMatch;
    run.File = std::fopen(name.c_str(), append ? "ab" : "wb");
    if (!run.File) {
        std::fprintf(stderr, "Can't open the CRC file \"%s\" (%s)\a\n",
                     NameForConsole(name).c_str(), LastErrorText());
        return RC_CANT_WRITE_DATABASE;
    }
    std::vector<std::string> specs = commandSpecs;
    WriteHeader(run, specs);
    int result = 0;
    for (const std::string& spec : specs) {
        if (run.Failed)
            break;
        KeepLastError(result, ProcessCreateSpec(run, spec));
    }
    Write(run, FormatBlockEnd(run.CrcsCalculated, run.CrcFailures, result));
    if (!run.Failed && std::fflush(run.File) != 0) {
        run.Failed = true;
        run.WriteErrno = errno;
    }
    if (std::fclose(run.File) != 0 && !run.Failed) {
        run.Failed = true;
        run.WriteErrno = errno;
    }
    if (run.Failed)
        return CantWrite(name, run.WriteErrno);
    if (run.CrcsCalculated != 0 || run.CrcFailures != 0)
        std::fprintf(stdout, "%lu CRCs calculated (%lu failures).\n", run.CrcsCalculated,
                     run.CrcFailures);
    else
        std::fputs("NO files processed.\n", stdout);
    BeepDone(options.Quiet);
    return result;
}
