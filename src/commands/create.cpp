#include "commands/create.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "commands/database_write.h"
#include "commands/run.h"
#include "commands/visit.h"
#include "compare/observation.h"
#include "console/console.h"
#include "crc/crc.h"
#include "crclist/blocks.h"
#include "crclist/crclist.h"
#include "crclist/exclude.h"
#include "crclist/filespec.h"
#include "crclist/format.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "frame/settings.h"
#include "platform/clock.h"
#include "platform/database_output.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "textutil/textutil.h"

namespace {

constexpr int ECHO_WIDTH = 67; // a 79-column line less the 12 characters of the CRC column
// Bytes gathered before they go to the database: few calls into the system
// for a large one (each takes the file system's locks), and a failed write
// still stops the walk within about a thousand entries.
constexpr size_t WRITE_BLOCK = 64 << 10;

// One CREATE run: its settings, the database being written and its counts.
// A failed write is remembered with its errno; the walk stops at once, as
// nothing more could be recorded.
struct CreateRun {
    RunRecord* Run = nullptr; // the pipeline of the reads, the case resolver and the key
    char Delimiter = '\t';
    bool ExpectOneMatch = false;
    bool EchoEveryFile = true; // false: only the files whose CRC failed are shown
    // The exclusions and the file-system rule of the walks, and the columns
    // each entry line ends with (/S: digest, mode and owner).
    BlockSettings Block;
    MacStream BlockMac; // /K: the HMAC of every byte of the file written so far
    DatabaseOutput Output;
    std::string DatabaseBaseName; // the name the database has in its folder
    FolderListings Listings;      // the folders the walks read, read once
    std::string Pending;          // written, not yet in the file
    bool Failed = false;
    int WriteErrno = 0;
    bool DirectoryTooLong = false;  // the folder of the files now found has no line of its own
    bool DirectoryLineOwed = false; // the first file of its folder was passed over
    // The folder whose folder line is the directory line last written: its
    // files need no other.
    std::optional<std::string> FolderLineOf;
    std::unordered_set<std::string> KeysOfDirectory; // the names recorded in this folder so far
    unsigned long CrcsCalculated = 0;
    unsigned long CrcFailures = 0;
};

void Flush(CreateRun& run) {
    if (run.Failed || run.Pending.empty())
        return;
    if (const SysFailure failed =
            WriteDatabaseOutput(run.Output, run.Pending.data(), run.Pending.size())) {
        run.Failed = true;
        run.WriteErrno = failed.Errno;
    }
    run.Pending.clear();
}

// Writes what append adds to the bytes that go to the database next, made
// there in place.
template <typename Append> void WriteInPlace(CreateRun& run, const Append& append) {
    if (run.Failed)
        return;
    const size_t from = run.Pending.size();
    append(run.Pending);
    if (run.BlockMac &&
        !UpdateMac(*run.BlockMac, run.Pending.data() + from, run.Pending.size() - from)) {
        run.Pending.resize(from);
        run.Failed = true;
        run.WriteErrno = ENOMEM;
        return;
    }
    if (run.Pending.size() >= WRITE_BLOCK)
        Flush(run);
}

void Write(CreateRun& run, std::string_view text) {
    WriteInPlace(run, [text](std::string& out) { out += text; });
}

// The name with every character that would break its line shown as '?'.
std::string Masked(std::string name, char delimiter) {
    for (char& c : name)
        if (c == delimiter || c == '\r' || c == '\n')
            c = '?';
    return name;
}

// The echo line of a file: its CRC column and its path, shortened.
std::string EchoLine(const char* crcColumn, const std::string& path) {
    std::string shortened;
    ShortenPath(shortened, NameForConsole(path), ECHO_WIDTH);
    return crcColumn + ForConsole(shortened) + "\n";
}

// Writes a line to standard output as it stands (its length known, so not
// searched for its end).
void WriteToConsole(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void EchoFile(const char* crcColumn, const std::string& path) {
    std::fputs(EchoLine(crcColumn, path).c_str(), stdout);
}

// The echo line of a file whose CRC was read.
std::string CrcEchoLine(uint32_t crc, const std::string& path) {
    char column[32];
    std::snprintf(column, sizeof column, "0x%08X: ", crc);
    return EchoLine(column, path);
}

// The path CREATE's lines show of a file: its folder's design text and its name.
std::string ShownPath(const FoundFile& file) {
    return file.Directory + "\\" + file.Find.achName;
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

// A folder whose line the reader could not take whole: its files get the
// failure and no entry, rather than entries under the wrong folder.
int RecordUnrecordable(CreateRun& run, const FoundFile& file, const std::string& path) {
    if (file.FirstInDirectory) {
        Write(run, FormatTextLine(";*** ERROR: the folder name is too long for a database line: \"",
                                  file.Directory, "\""));
        std::fprintf(stderr, "ERROR: the folder name is too long for a database line: \"%s\"\n",
                     file.Directory.c_str());
    }
    ++run.CrcFailures;
    EchoFile("??????????: ", path);
    std::fputs("            * its folder name is too long for a database line\n", stdout);
    return RC_CANT_READ_FOLDER;
}

// A file that changed while it was read, twice: no CRC read from it stands
// for one state of it, so none is recorded, and a script learns why.
void WarnOfChange(CreateRun& run, const std::string& path) {
    const std::string shown = Masked(path, run.Delimiter);
    Write(run, FormatTextLine(";*** WARNING: \"", shown,
                              "\" changed while being read; its CRC is not known"));
    std::fprintf(stderr, "WARNING: \"%s\" changed while being read; its CRC is not known\n",
                 NameForConsole(shown).c_str());
}

// A link whose target the entry line could not hold: recorded as not known,
// and said, as a name that holds a line end is.
void WarnOfLinkTarget(CreateRun& run, const FoundFile& file) {
    if (!file.Find.IsLink ||
        TextReadsBack(RowOf(Column::Link), file.Find.LinkTarget, run.Delimiter))
        return;
    const std::string shown = Masked(ShownPath(file), run.Delimiter);
    Write(run, FormatTextLine(";*** WARNING: \"", shown,
                              "\" is a link whose target the database cannot hold; it is "
                              "recorded as not known"));
    std::fprintf(stderr,
                 "WARNING: \"%s\" is a link whose target the database cannot hold; it is "
                 "recorded as not known\n",
                 NameForConsole(shown).c_str());
}

// The entry line of a file, from its find data and what reading it gave:
// made ahead on the reading thread (the visitor's Prepare), or here.
std::string EntryLineOf(const CreateRun& run, const FoundFile& file, const FileCrc& read) {
    const std::string name = CasedAs(file.Find.achName, run.Block.Names);
    return FormatEntryLine(
        EntryFieldsOf(ObservedByWalk(read, file.Find), name, SchemaOrNull(run.Block.Columns)),
        run.Delimiter);
}

// Records one file: its CRC, the console echo, its directory line (before
// the first file of a directory) and its entry line, from what reading the
// file gave (with /S its SHA-256 too, from the same read).
int RecordFile(CreateRun& run, const FoundFile& file, const FileCrc& read) {
    const bool first = file.FirstInDirectory || run.DirectoryLineOwed;
    run.DirectoryLineOwed = false;
    if (first && run.FolderLineOf != file.Directory) {
        // '@', the folder, '\' and CR LF, which is one character to the reader.
        run.DirectoryTooLong = file.Directory.size() + 3 > READER_LINE;
        run.FolderLineOf.reset();
        if (!run.DirectoryTooLong)
            WriteInPlace(run, [&file, names = run.Block.Names](std::string& out) {
                AppendDirectoryLine(out, file.Directory, names);
            });
    }
    if (run.DirectoryTooLong)
        return RecordUnrecordable(run, file, ShownPath(file));
    if (read.Outcome != ReadOutcome::Read) {
        const std::string path = ShownPath(file);
        ++run.CrcFailures;
        EchoFile("??????????: ", path);
        const std::string errorText = FailureTextOf(read);
        if (read.Outcome == ReadOutcome::ChangedWhileRead)
            WarnOfChange(run, path);
        else
            Write(run,
                  FormatCrcErrorLine(FailureWordOf(read.Outcome), file.Find.achName, errorText));
        std::fprintf(stdout, "            * %s\n", errorText.c_str());
        SignalFailedFile();
    } else {
        ++run.CrcsCalculated;
        if (run.EchoEveryFile)
            WriteToConsole(file.Prepared.Console.empty() ? CrcEchoLine(read.Crc, ShownPath(file))
                                                         : std::string_view(file.Prepared.Console));
    }
    WarnOfLinkTarget(run, file);
    Write(run, file.Prepared.Output.empty() ? EntryLineOf(run, file, read) : file.Prepared.Output);
    return 0;
}

// A folder a specification reaches, in a block of exact names: its folder
// line, with the folder's own columns, before its files (and in place of
// their directory line). One whose status cannot be had, or whose line
// would be too long to read back, gets the plain directory line of its
// files, and the re-scan will say it is new.
int RecordFolder(CreateRun& run, const FoundFolder& folder) {
    const ColumnSchema columns = FolderColumnsOf(run.Block.Columns);
    if (!folder.Known || columns.Empty())
        return 0;
    std::string line;
    AppendFolderLine(line, folder.Directory, run.Block.Names, columns,
                     FolderFieldsOf(folder.Status, folder.Attributes, columns.Set), run.Delimiter);
    if (line.size() - 1 > READER_LINE)
        return 0;
    Write(run, line);
    run.FolderLineOf = folder.Directory;
    run.DirectoryTooLong = false;
    return 0;
}

bool IsFile(const FileFindBuf3& found, uint64_t device, uint64_t inode) {
    return found.Device == device && found.Inode == inode;
}

// The visit of one file. The file being written stands for the database:
// it is recorded under the database's own name with what it holds now, at
// the place of the old database when one is being replaced, and neither
// that old file nor a temporary file of an earlier run that was killed is
// recorded.
// Names that differ only in case get one name in the database, which cannot
// tell them apart later: said on standard error and in a comment.
void WarnOfCaseTwin(CreateRun& run, const FoundFile& file) {
    if (file.FirstInDirectory)
        run.KeysOfDirectory.clear();
    if (!file.CaseTwins || run.KeysOfDirectory.insert(file.Key).second)
        return;
    const std::string shown = Masked(file.Directory + "\\" + file.Find.achName, run.Delimiter);
    Write(run, FormatTextLine(";*** WARNING: \"", shown,
                              "\" differs from another name of its folder only in case"));
    std::fprintf(stderr, "WARNING: \"%s\" differs from another name of its folder only in case\n",
                 NameForConsole(shown).c_str());
}

int VisitFile(CreateRun& run, const FoundFile& file) {
    WarnOfCaseTwin(run, file);
    const DatabaseOutput& output = run.Output;
    const bool isOutput =
        !output.TempPath.empty() && IsFile(file.Find, output.Device, output.Inode);
    const bool isOld = !output.TempPath.empty() && output.Existed &&
                       IsFile(file.Find, output.OldDevice, output.OldInode);
    // A file passed over leaves the directory line to the next one recorded:
    // the entries after it would be read as entries of the folder before.
    // The database's lock and temporary files are hidden names: a name that
    // is not hidden is none of them, and its path need not be looked at.
    const bool hidden = !file.Find.achName.empty() && file.Find.achName[0] == '.';
    if ((isOutput && output.Existed) ||
        (!isOutput && !isOld && hidden && IsOwnFileOfDatabase(output, file.NativePath))) {
        run.DirectoryLineOwed = run.DirectoryLineOwed || file.FirstInDirectory;
        return 0;
    }
    if (!isOutput && !isOld)
        return RecordFile(run, file, file.Read);
    Flush(run);
    FileStatus3 status;
    if (DosQueryPathInfo(output.TempPath, status) != NO_ERROR)
        status = FileStatus3{};
    FileFindBuf3 find = file.Find;
    find.achName = isOld ? file.Find.achName : run.DatabaseBaseName;
    find.Stamp = status.Stamp;
    find.Stamp.attrFile &= ~FILE_HIDDEN;
    find.Mode = status.Mode;
    find.Uid = status.Uid;
    find.Gid = status.Gid;
    if (!find.achName.empty() && find.achName[0] == '.')
        find.Stamp.attrFile |= FILE_HIDDEN;
    const FileCrc read = CrcOfFile(output.TempPath, DigestsOf(run.Block.Columns.Set),
                                   AttributesOf(run.Block.Columns.Set));
    static const PreparedFile NOTHING_PREPARED;
    const FoundFile standIn{file.Directory,        file.Key, file.NativePath,  find,
                            file.FirstInDirectory, read,     NOTHING_PREPARED, file.CaseTwins};
    return RecordFile(run, standIn, read);
}

// A folder that could not be read: named in the database and on standard error.
int RecordDirectoryError(CreateRun& run, const std::string& directory, int errnoValue) {
    const std::string errorText = ErrorText(errnoValue);
    const std::string shown = Masked(directory, run.Delimiter);
    Write(run,
          FormatTextLine(";*** ERROR: Can't read the folder \"", shown, "\" (" + errorText + ")"));
    std::fprintf(stderr, "ERROR: Can't read the folder \"%s\" (%s)\n", shown.c_str(),
                 errorText.c_str());
    return RC_CANT_READ_FOLDER;
}

// A specification's folder that folders differing only in case answer to:
// the database would record both under one name, so neither is walked (the
// re-scan would check neither); named in the database and on standard error.
int RecordTwinFolder(CreateRun& run, const std::string& directory) {
    const std::string text = "\"" + NameForConsole(Masked(directory, run.Delimiter)) +
                             "\" is not one folder: " +
                             QuotedCandidates(CaseTwinsOnThePath(run.Run->Resolver, directory)) +
                             " on disk answer to it; nothing under it was recorded";
    Write(run, FormatTextLine(";*** ERROR: ", text, ""));
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
    return RC_FILES_NOT_RECORDED;
}

WalkSettings CreateWalkSettings(const CreateRun& run) {
    WalkSettings settings;
    settings.ListErrorCode = RC_CREATE_LIST_FILE;
    settings.RefuseLineBreakers = true;
    settings.Delimiter = run.Delimiter;
    settings.Excludes = &run.Block.Excludes;
    settings.OneFileSystem = run.Block.OneFileSystem;
    settings.Names = run.Block.Names;
    settings.RecordFolders = RecordsFolders(run.Block);
    settings.Links = run.Block.Columns.Set.Has(Column::Link);
    return settings;
}

// What CREATE does at each step of its walks.
WalkVisitor CreateVisitor(CreateRun& run) {
    WalkVisitor visitor;
    visitor.NotEntered = [&run](const std::string& directory, const char* pseudoKind) {
        const std::string shown = Masked(directory, run.Delimiter);
        Write(run, pseudoKind ? FormatTextLine(";*** NOT ENTERED: \"", shown,
                                               std::string("\" is a pseudo file system (") +
                                                   pseudoKind + ")")
                              : FormatTextLine(";*** NOT ENTERED: \"", shown,
                                               "\" is on another file system (/M)"));
        return 0;
    };
    visitor.BeginSpec = [&run](const std::string& each, NameCase) {
        WriteInPlace(run, [&each](std::string& out) {
            out += "\r\n";
            AppendTextLine(out, ";*** PROCESSING: \"", each, "\" ***");
        });
    };
    visitor.EndSpec = [&run](const std::string& each, unsigned long filesFound,
                             unsigned long excluded) -> int {
        // Patterns that leave nothing of a specification are most likely a
        // mistake (/E'*'): said, so that an empty block is never silent.
        if (filesFound == 0 && excluded != 0) {
            Write(run, FormatTextLine(";*** WARNING: The /E patterns exclude everything \"", each,
                                      "\" reaches"));
            std::fprintf(stderr, "WARNING: The /E patterns exclude everything \"%s\" reaches\n",
                         NameForConsole(Masked(each, run.Delimiter)).c_str());
        }
        if (!run.ExpectOneMatch || filesFound != 0)
            return 0;
        Write(run, FormatTextLine(";*** ERROR: Nothing matches \"", each, "\""));
        return RC_NOTHING_MATCHES;
    };
    visitor.File = [&run](const FoundFile& file) { return VisitFile(run, file); };
    visitor.Folder = [&run](const FoundFolder& folder) { return RecordFolder(run, folder); };
    // The entry line and the echo are made by the worker that read the
    // file: Delimiter, Block and EchoEveryFile do not change while the
    // walk runs.
    visitor.Prepare = [&run](const FoundFile& file, PreparedFile& prepared) {
        prepared.Output = EntryLineOf(run, file, file.Read);
        if (run.EchoEveryFile && file.Read.Outcome == ReadOutcome::Read)
            prepared.Console = CrcEchoLine(file.Read.Crc, ShownPath(file));
    };
    visitor.DirectoryError = [&run](const std::string& directory, int errnoValue) {
        if (errnoValue == ENOTUNIQ)
            return RecordTwinFolder(run, directory);
        return RecordDirectoryError(run, directory, errnoValue);
    };
    visitor.BadName = [&run](const std::string& name, const std::string& directory, bool isFile) {
        RecordBadName(run, name, directory, isFile);
    };
    visitor.Stopped = [&run] { return run.Failed; };
    visitor.Digests = DigestsOf(run.Block.Columns.Set);
    visitor.Attributes = AttributesOf(run.Block.Columns.Set);
    return visitor;
}

// The specifications as the database records and CREATE walks them:
// every '/' a '\', upper-cased for a design block.
std::vector<std::string> NormalizeSpecs(std::vector<std::string> specs, NameCase names) {
    for (std::string& spec : specs)
        spec = BackslashedSpec(CasedAs(std::move(spec), names));
    return specs;
}

void WriteHeader(CreateRun& run, const std::vector<std::string>& specs) {
    std::string date = LocalAsctimeNow();
    if (!date.empty() && date.back() == '\n')
        date.pop_back();
    std::string currentDir;
    if (GetCurrentDir(-1, true, currentDir) != 0)
        currentDir.clear();
    Write(run, "#CreationDate    = " + date + "\r\n#TavloPgmVersion = " + TAVLO_VERSION + "\r\n" +
                   FormatTextLine("#CurrentDir      = ", currentDir, ""));
    for (const std::string& spec : specs)
        Write(run, FormatTextLine("#FileSpec        = ", spec, ""));
    Write(run, FormatBlockSettings(run.Block));
}

// The end of the block: with a key, the trailer is the last text its HMAC
// covers and the #Hmac line follows it, then the blank line. The HMAC goes
// on over both, so a further block's covers this one whole.
void WriteBlockEnd(CreateRun& run, int result) {
    if (!run.BlockMac) {
        Write(run, FormatBlockEnd(run.CrcsCalculated, run.CrcFailures, result));
        return;
    }
    Write(run, FormatBlockTrailer(run.CrcsCalculated, run.CrcFailures, result));
    if (run.Failed)
        return;
    Sha256Digest mac{};
    MacStream sofar = StartMac(*run.BlockMac);
    if (!sofar || !FinishMac(*sofar, mac)) {
        run.Failed = true;
        run.WriteErrno = ENOMEM;
        return;
    }
    Write(run, FormatHmacLine(mac) + "\r\n");
}

// + with a key: the blocks already there must verify, so that a keyed block
// is never appended to a file someone changed unseen. What is checked is
// the bytes read under the lock, the very bytes the new file begins with.
// The HMAC of the new block goes on from that of the file (running).
int VerifyBeforeAppend(const DatabaseOutput& output, const std::string& name, char delimiter,
                       const MacState& key, MacStream& running) {
    if (!output.Existed)
        return 0;
    CrcList existing;
    StatusLine status;
    status.Quiet = true;
    const CrcListError error =
        ReadCrcListBytes(existing, name, output.OldBytes, delimiter, status, &key, &running);
    if (!error)
        return 0;
    std::fputs(error.Message.c_str(), stderr);
    std::fprintf(stderr, "Nothing was appended to \"%s\".\n", NameForConsole(name).c_str());
    return error.Code;
}

// + without a key onto a file some block of which carries an #Hmac line:
// refused, since an unkeyed block there would make every later check with
// the key refuse the whole file. The bytes looked at are those read under
// the lock, which the new file begins with. 0, or 381 after its message.
int RefuseUnkeyedAppend(const DatabaseOutput& output, const std::string& name, char delimiter) {
    const std::string_view bytes = output.OldBytes;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        std::string_view variable;
        if (KindOfLine(bytes.substr(at, end + 1 - at), delimiter, variable) == LineKind::Variable &&
            variable == HMAC_VARIABLE) {
            std::fprintf(stderr,
                         "CREATE + onto the keyed CRC list file \"%s\" needs /K and its key "
                         "file.\n",
                         NameForConsole(UpperCasedAscii(name)).c_str());
            return RC_BLOCK_NOT_VERIFIED;
        }
        at = end + 1;
    }
    return 0;
}

// The /E patterns in the form the block records, each checked first.
std::vector<std::string> RecordedPatterns(const ProgramOptions& options, NameCase names) {
    std::vector<std::string> patterns;
    for (const std::string& pattern : options.Excludes) {
        const std::string refusal = PatternRefusal(pattern, options.Delimiter);
        if (!refusal.empty())
            SyntaxError(RC_BAD_EXCLUDE, "The pattern \"%s\" of /E cannot be used (%s).",
                        pattern.c_str(), refusal.c_str());
        patterns.push_back(RecordedPattern(pattern, names));
    }
    return patterns;
}

// The name the database has in its folder, which its own entry is recorded as.
void NameOutput(CreateRun& run) {
    const size_t slash = run.Output.FinalPath.rfind('/');
    run.DatabaseBaseName =
        slash == std::string::npos ? run.Output.FinalPath : run.Output.FinalPath.substr(slash + 1);
}

// Opens the database to write for the run; 0, or the code of the refusal,
// said on standard error.
int OpenOutput(CreateRun& run, const std::string& name, DatabaseMode mode, bool readOld) {
    if (const int refused = OpenDatabase(run.Output, name, mode, readOld); refused != 0)
        return refused;
    NameOutput(run);
    return 0;
}

// One block: the header with its settings, every specification, the totals
// and CreateRc. The block's counts start at 0 and are added to totals.
int WriteBlock(CreateRun& run, const std::vector<std::string>& typedSpecs, CreateTotals& totals) {
    run.CrcsCalculated = 0;
    run.CrcFailures = 0;
    const std::vector<std::string> specs = NormalizeSpecs(typedSpecs, run.Block.Names);
    WriteHeader(run, specs);
    WalkVisitor visitor = CreateVisitor(run);
    WalkSettings settings = CreateWalkSettings(run);
    settings.Listings = &run.Listings;
    settings.Resolver = &run.Run->Resolver;
    // One stream for the block's specifications, handed over whole before
    // the block's end is written.
    WalkVisits visits(*run.Run->Line, visitor);
    for (const std::string& spec : specs) {
        if (run.Failed)
            break;
        VisitFileSpec(visits, spec, settings);
    }
    int result = FinishVisits(visits);
    if (result == 0 && run.CrcFailures != 0)
        result = RC_FILES_NOT_RECORDED;
    WriteBlockEnd(run, result);
    totals.CrcsCalculated += run.CrcsCalculated;
    totals.CrcFailures += run.CrcFailures;
    return result;
}

// Puts the database in place (or leaves it as it was after a failed write).
// 0, or 348 after its message.
int Commit(CreateRun& run, const std::string& name) {
    Flush(run);
    if (run.Failed) {
        AbandonDatabaseOutput(run.Output);
        return CantWriteDatabase(name, run.WriteErrno);
    }
    if (const SysFailure failed = CommitDatabaseOutput(run.Output))
        return CantWriteDatabase(name, failed.Errno);
    return 0;
}

void PrintTotals(const CreateTotals& totals) {
    if (totals.CrcsCalculated != 0 || totals.CrcFailures != 0)
        std::fprintf(stdout, "%lu CRCs calculated (%lu failures).\n", totals.CrcsCalculated,
                     totals.CrcFailures);
    else
        std::fputs("NO files processed.\n", stdout);
}

// The HMAC of the file to be written, from the run's key: every block is
// keyed in turn.
void StartFileMac(CreateRun& run) {
    if (!run.Run->Key)
        return;
    run.BlockMac = StartMac(*run.Run->Key);
    if (!run.BlockMac)
        FatalError(RC_KEY_FILE_REFUSED, "The library could not start an HMAC with the key.\n");
}

} // namespace

std::string ListedWithAnd(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::string QuotedCandidates(const std::vector<std::string>& paths) {
    std::vector<std::string> quoted;
    for (const std::string& path : paths)
        quoted.push_back("\"" + NameForConsole(path) + "\"");
    return ListedWithAnd(quoted);
}

int CreateCrcList(const ProgramOptions& options, const std::string& databaseName,
                  const std::vector<std::string>& commandSpecs) {
    if (commandSpecs.empty())
        SyntaxError(RC_NO_FILESPEC, "Expected at least 1 filespec!");
    RunRecord record;
    SetUpRun(record, options);
    CreateRun run;
    run.Run = &record;
    for (const std::string& spec : commandSpecs)
        std::fputs(FolderWithoutMaskWarning(record.Resolver, spec).c_str(), stderr);
    BlockSettings block;
    // /S records names exactly as on disk, and the columns of the table.
    if (options.RecordExtraFields) {
        block.Columns = SecureColumns();
        block.Names = NameCase::Exact;
    }
    block.Excludes = RecordedPatterns(options, block.Names);
    block.OneFileSystem = options.OneFileSystem;
    const bool append = !databaseName.empty() && databaseName[0] == '+';
    const std::string name = append ? databaseName.substr(1) : databaseName;
    const DatabaseMode mode = append                    ? DatabaseMode::Append
                              : options.RefuseOverwrite ? DatabaseMode::New
                                                        : DatabaseMode::Overwrite;
    run.Delimiter = options.Delimiter;
    run.ExpectOneMatch = options.ExpectOneMatch;
    run.Block = std::move(block);
    LoadRunKey(record);
    StartFileMac(run);
    // On + the old bytes are read once, under the lock, and checked:
    // nothing can change what is appended to between its check and the append.
    // Without a key a device or a FIFO is written as it is, as ever: it holds
    // no blocks to read back.
    const bool keyed = record.Key != nullptr;
    const bool readOld = append && (keyed || !PathIsThereButNotRegular(name));
    if (const int refused = OpenOutput(run, name, mode, readOld); refused != 0)
        return refused;
    if (readOld)
        if (const int refused = keyed ? VerifyBeforeAppend(run.Output, name, run.Delimiter,
                                                           *record.Key, run.BlockMac)
                                      : RefuseUnkeyedAppend(run.Output, name, run.Delimiter)) {
            AbandonDatabaseOutput(run.Output);
            return refused;
        }
    StartRunPipeline(record);
    CreateTotals totals;
    const int result = WriteBlock(run, commandSpecs, totals);
    // The workers end before the commit: no thread but this one is left to
    // take a signal while the database is put in place.
    record.Line.reset();
    if (const int failed = Commit(run, name))
        return failed;
    PrintTotals(totals);
    BeepDone(options.Quiet);
    return result;
}

int RecreateCrcList(RunRecord& record, DatabaseOutput& output, const std::string& name,
                    const std::vector<BlockSettings>& blocks, CreateTotals& totals) {
    CreateRun run;
    run.Run = &record;
    run.Delimiter = record.Options.Delimiter;
    run.EchoEveryFile = false;
    StartFileMac(run);
    run.Output = std::exchange(output, DatabaseOutput{}); // its files are the run's now
    NameOutput(run);
    StartRunPipeline(record);
    int result = 0;
    for (const BlockSettings& block : blocks) {
        if (run.Failed)
            break;
        run.Block = block;
        KeepLastError(result, WriteBlock(run, block.FileSpecs, totals));
    }
    record.Line.reset();
    if (const int failed = Commit(run, name))
        return failed;
    return result;
}
