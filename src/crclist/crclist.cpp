#include "crclist/crclist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <vector>

#include "console/console.h"
#include "crclist/blocks.h"
#include "crclist/format.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "pipeline/pipeline.h"
#include "platform/files.h"
#include "platform/names.h"
#include "textutil/textutil.h"

static_assert(sizeof(CrcEntry) <= 48, "an entry's share of a loaded list stays small");

namespace {

constexpr size_t LINE_PIECE = READER_LINE; // characters per piece, the line end included
constexpr size_t READ_BLOCK = 1u << 20;    // bytes per read of the file
constexpr size_t NAME_BLOCK = 1u << 20;    // bytes per block of the name store

long AllocCalls = 0;
long GrowCalls = 0;

// The loader's want of memory, carried from where the heap refused to the
// load's entry (ReadFromSource), which returns it as the load's fault. Only
// the calling thread allocates while the workers read parts, so no part is
// left running when it is thrown.
struct LoadOutOfMemory {
    CrcListError Error;
};

[[noreturn]] void AllocFailed(size_t bytes) {
    throw LoadOutOfMemory{{RC_MALLOC_FAILED, "\nmalloc() #" + std::to_string(AllocCalls) +
                                                 " failed, can't alloc " + std::to_string(bytes) +
                                                 " bytes\a\a\n"}};
}

[[noreturn]] void GrowFailed(size_t entries) {
    throw LoadOutOfMemory{{RC_REALLOC_FAILED, "\nrealloc() #" + std::to_string(GrowCalls) +
                                                  " failed, can't extend array to " +
                                                  std::to_string(entries * sizeof(CrcEntry)) +
                                                  " bytes\a\a\n"}};
}

// A block of the name store; the load fails when the heap refuses it.
char* AllocOrDie(size_t bytes) {
    ++AllocCalls;
    char* block = new (std::nothrow) char[bytes];
    if (!block)
        AllocFailed(bytes);
    return block;
}

// Room for count entries in all. The block grows by half its size at least,
// so loading stays linear however many entries come.
void ReserveEntries(CrcList& list, size_t count) {
    const size_t capacity = list.Entries.capacity();
    if (count <= capacity)
        return;
    const size_t wanted = std::max({count, size_t{200}, capacity + capacity / 2});
    ++GrowCalls;
    try {
        list.Entries.reserve(wanted);
    } catch (const std::exception&) {
        GrowFailed(wanted);
    }
}

// Keeps the column values a part read, after those before it in file
// order (a later entry read one line after another goes on in its run).
void KeepExtraRun(CrcList& list, ExtraRun run) {
    try {
        list.Extras.push_back(std::move(run));
    } catch (const std::exception&) {
        GrowFailed(list.Extras.size() + 1);
    }
}

// Keeps a block of entry names in the list's name store.
void KeepNameBlock(CrcList& list, std::unique_ptr<char[]> block) {
    try {
        list.NameStore.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        AllocFailed((list.NameStore.size() + 1) * sizeof(block));
    }
}

// Writes the directory prefix and the name field at at: the entry's name.
std::string_view PlaceName(char* at, std::string_view prefix, std::string_view field) {
    std::memcpy(at, prefix.data(), prefix.size());
    if (!field.empty()) // a folder's name is the prefix alone
        std::memcpy(at + prefix.size(), field.data(), field.size());
    return std::string_view(at, prefix.size() + field.size());
}

// Copies the directory prefix and the name field into the name store.
std::string_view StoreName(CrcList& list, const std::string& prefix, std::string_view field) {
    size_t length = prefix.size() + field.size();
    if (length > list.NameStoreFree) {
        size_t blockSize = std::max(NAME_BLOCK, length);
        KeepNameBlock(list, std::unique_ptr<char[]>(AllocOrDie(blockSize)));
        list.NameStoreFree = blockSize;
        list.NameStoreBlockSize = blockSize;
    }
    char* start = list.NameStore.back().get() + (list.NameStoreBlockSize - list.NameStoreFree);
    list.NameStoreFree -= length;
    return PlaceName(start, prefix, field);
}

// The entry an entry line makes, its name already stored.
CrcEntry MakeEntry(const EntryFields& fields, std::string_view name, size_t fileOrder,
                   NameCase names) {
    CrcEntry entry;
    entry.Name = name;
    entry.Crc = fields.Crc;
    entry.Flags = static_cast<uint8_t>((fields.CrcKnown ? 0 : ENTRY_CRC_UNKNOWN) |
                                       (names == NameCase::Exact ? ENTRY_EXACT_NAME : 0));
    entry.Stamp = fields.Stamp;
    entry.FileOrder = static_cast<uint32_t>(fileOrder);
    return entry;
}

// The place in run for the column values of the entry of that file order
// (past its first), the run grown to it.
ExtraFields& PlaceInRun(ExtraRun& run, size_t fileOrder) {
    const size_t at = fileOrder - run.FirstEntry;
    if (at >= run.Values.size())
        run.Values.resize(at + 1);
    return run.Values[at];
}

// The place in Extras for the column values of the entry of that file
// order, read one line after another: the last run grown to it.
ExtraFields& PlaceForExtra(CrcList& list, size_t fileOrder) {
    try {
        if (list.Extras.empty())
            list.Extras.push_back(ExtraRun{fileOrder, {}});
        return PlaceInRun(list.Extras.back(), fileOrder);
    } catch (const std::exception&) {
        GrowFailed(fileOrder + 1);
    }
}

// Appends one entry read from a line, its name behind the directory prefix.
void AddEntry(CrcList& list, const EntryFields& fields) {
    ReserveEntries(list, list.Entries.size() + 1);
    const size_t fileOrder = list.Entries.size();
    const std::string_view name = StoreName(list, list.DirectoryPrefix, fields.Name);
    if (fields.Columns)
        PlaceForExtra(list, fileOrder) = fields.Extra;
    list.Entries.push_back(MakeEntry(fields, name, fileOrder, list.BlockNames));
}

// Appends the folder of the directory line just read, with its values.
void AddFolder(CrcList& list, const ExtraFields& values) {
    try {
        list.Folders.push_back(CrcFolder{StoreName(list, list.DirectoryPrefix, {}), values, false});
    } catch (const std::exception&) {
        GrowFailed(list.Folders.size() + 1);
    }
}

// The columns the entry lines after a variable line carry: a new block
// starts in the design's format, and #EntryFields names its columns.
ColumnSchema ColumnsAfter(const ColumnSchema& before, std::string_view name,
                          std::string_view value) {
    if (name == "CreationDate")
        return {};
    if (name == ENTRY_FIELDS_VARIABLE)
        return ParseColumnSchema(value);
    return before;
}

// How the names of the entry lines after a variable line are held: a new
// block starts with the design's, and #NameCase may say they are exact.
NameCase NamesAfter(NameCase before, std::string_view name, std::string_view value) {
    if (name == "CreationDate")
        return NameCase::Folded;
    if (name == VAR_NAME_CASE)
        return NameCaseOf(value);
    return before;
}

// The variables that change how the entry lines after them are read.
void NoteBlockVariable(CrcList& list, std::string_view name, std::string_view value) {
    list.BlockColumns = ColumnsAfter(list.BlockColumns, name, value);
    list.BlockNames = NamesAfter(list.BlockNames, name, value);
    list.Columns = list.Columns | list.BlockColumns.Set;
    list.HasHmac = list.HasHmac || name == HMAC_VARIABLE;
}

CrcListError NotVerified(const KeyedCheck& check, long line, const char* why) {
    return {RC_BLOCK_NOT_VERIFIED, "\nCRC list file \"" + NameForConsole(check.ListName) +
                                       "\": the block at line #" + std::to_string(line) +
                                       " is not verified by the key (" + why + ")\a\a\n"};
}

void AddVariable(CrcList& list, const ParsedLine& parsed) {
    try {
        list.Variables.push_back(
            CrcVariable{std::string(parsed.VariableName), std::string(parsed.VariableValue)});
    } catch (const std::bad_alloc&) {
        ++AllocCalls;
        AllocFailed(parsed.VariableName.size() + parsed.VariableValue.size());
    }
}

// Splits the bytes of the file into the lines the reader hands on: each
// piece holds at most LINE_PIECE characters, a CR LF counted as the one
// character of the line end.
size_t NextPiece(const char* data, size_t available, bool atEnd, bool& complete) {
    size_t window = std::min(available, LINE_PIECE + 1);
    const void* lf = std::memchr(data, '\n', window);
    complete = true;
    if (lf) {
        size_t at = static_cast<size_t>(static_cast<const char*>(lf) - data);
        if (at < LINE_PIECE || (at == LINE_PIECE && data[at - 1] == '\r'))
            return at + 1;
        return LINE_PIECE;
    }
    if (window > LINE_PIECE)
        return LINE_PIECE;
    if (atEnd)
        return available;
    complete = false;
    return 0;
}

// Reserves the entry block from the lines of the first block read and the
// file's size, so the block rarely has to move while loading.
void ReserveFromFirstBlock(CrcList& list, const char* data, size_t bytes, uint64_t fileSize) {
    if (bytes == 0 || fileSize == 0)
        return;
    size_t lines = 0;
    for (const char* at = data;
         (at = static_cast<const char*>(std::memchr(at, '\n', data + bytes - at))); ++at)
        ++lines;
    double perByte = static_cast<double>(lines + 1) / static_cast<double>(bytes);
    size_t guess = static_cast<size_t>(perByte * static_cast<double>(fileSize) * 1.02) + 200;
    ++GrowCalls;
    try {
        list.Entries.reserve(guess);
    } catch (const std::exception&) {
        GrowFailed(guess);
    }
}

CrcListError ReadFailed(const CrcList& list, int errnoValue) {
    return {RC_CANT_OPEN_CRC_LIST, "Can't read CRC list file \"" + NameForConsole(list.Name) +
                                       "\" (" + ErrorText(errnoValue) + ")\n"};
}

// The reading of a file's lines one after another on the calling thread,
// with the keyed check of every line when there is a key.
struct LineByLine {
    KeyedCheck* Check = nullptr;
    CrcListError Corrupt; // with a key: the first corrupt line, told once its block verifies
};

// Reads the whole lines at the start of data into list; how many bytes they
// held comes back in used. An error ends the reading.
CrcListError ReadBlockLineByLine(CrcList& list, LineByLine& reading, const char* data,
                                 size_t filled, bool atEnd, long& lineNumber, char delimiter,
                                 size_t& used) {
    KeyedCheck* check = reading.Check;
    CrcListError& corrupt = reading.Corrupt;
    for (used = 0; used < filled;) {
        bool complete = false;
        const size_t length = NextPiece(data + used, filled - used, atEnd, complete);
        if (!complete)
            break;
        const std::string_view line(data + used, length);
        ++lineNumber;
        used += length;
        if (check) {
            if (CrcListError error = CheckKeyedLine(*check, line, lineNumber))
                return error;
            if (corrupt && !check->InBlock)
                return std::move(corrupt); // its block verified: the line is damaged, not forged
        }
        if (corrupt)
            continue;
        CrcListError error = ParseCrcListLine(list, line, lineNumber, delimiter);
        if (error && !check)
            return error;
        corrupt = std::move(error);
        if (corrupt && !check->InBlock)
            return std::move(corrupt);
    }
    return {};
}

// Runs part(0) to part(count - 1) side by side on the workers of line and
// waits for them all.
void RunSideBySide(Pipeline& line, size_t count, const std::function<void(size_t)>& part) {
    std::vector<PipelineJob> jobs(count);
    for (size_t each = 0; each < count; ++each) {
        jobs[each].Run = [&part, each](Pipeline&, PipelineJob&) { part(each); };
        SubmitJob(line, jobs[each]);
    }
    for (const PipelineJob& job : jobs)
        WaitForJob(line, job);
}

// A run of whole lines of a read block that one worker reads into the
// entries made ready for them, with what the lines before it left in force.
struct LoadPart {
    size_t Begin = 0;                       // where its lines start in the block
    size_t Bytes = 0;                       // and how many bytes they take
    long LinesBefore = 0;                   // the number of the line before its first
    size_t FirstEntry = 0;                  // the file order of its first entry line
    std::string DirectoryPrefix;            // in force at its first line
    ColumnSchema BlockColumns;              // likewise
    NameCase BlockNames = NameCase::Folded; // likewise
    size_t NameBytes = 0;                   // room enough for the names of its entries
    std::unique_ptr<char[]> Names;          // that room
    size_t Entries = 0;                     // its entry lines
    ExtraRun Extras;                        // the column values of its entries
    CrcListError Error;                     // its first corrupt line
};

// Reads a part's lines (on a worker). The caller took its variable and
// directory lines into the list already; here they only change how the
// part's later lines are read. Each entry goes to its place by file order.
void ReadPartLines(CrcList& list, LoadPart& part, const char* block, char delimiter) {
    char* names = part.Names.get();
    size_t fileOrder = part.FirstEntry;
    long lineNumber = part.LinesBefore;
    ParsedLine parsed;
    for (std::string_view rest(block + part.Begin, part.Bytes); !rest.empty();) {
        bool complete = false;
        const std::string_view line =
            rest.substr(0, NextPiece(rest.data(), rest.size(), true, complete));
        rest.remove_prefix(line.size());
        ++lineNumber;
        if (CrcListError error =
                ParseLine(line, lineNumber, delimiter, parsed, SchemaOrNull(part.BlockColumns))) {
            part.Error = std::move(error);
            return;
        }
        switch (parsed.Kind) {
        case LineKind::Variable:
            part.BlockColumns =
                ColumnsAfter(part.BlockColumns, parsed.VariableName, parsed.VariableValue);
            part.BlockNames =
                NamesAfter(part.BlockNames, parsed.VariableName, parsed.VariableValue);
            break;
        case LineKind::Directory:
            SetDirectoryPrefix(part.DirectoryPrefix, parsed.Directory);
            break;
        case LineKind::Entry: {
            const EntryFields& fields = parsed.Entry;
            const std::string_view name = PlaceName(names, part.DirectoryPrefix, fields.Name);
            names += name.size();
            if (fields.Columns) {
                // Made here, side by side with the other parts, room for
                // all of the part's entries at its first with values.
                if (part.Extras.Values.empty()) {
                    part.Extras.FirstEntry = fileOrder;
                    part.Extras.Values.reserve(part.Entries - (fileOrder - part.FirstEntry));
                }
                PlaceInRun(part.Extras, fileOrder) = fields.Extra;
            }
            list.Entries[fileOrder] = MakeEntry(fields, name, fileOrder, part.BlockNames);
            ++fileOrder;
            break;
        }
        case LineKind::Skipped:
            break;
        }
    }
}

// A part ends after this many bytes too: the long entry lines of a block
// with columns (/S) would make few parts of a read block otherwise, and
// leave the workers idle.
constexpr size_t PART_BYTES = 128u << 10;

// Cuts the whole lines at the start of a block into parts of linesPerPart
// lines (or PART_BYTES), and takes the variable and directory lines into the list in file
// order as it passes them (few, and cheap), so that each part knows what is
// in force at its start. Makes room for every entry line of the parts; a
// corrupt line is left for its part to find. Returns the bytes the parts take.
size_t CutIntoParts(CrcList& list, const char* data, size_t filled, bool atEnd, long& lineNumber,
                    char delimiter, size_t linesPerPart, std::vector<LoadPart>& parts) {
    size_t fileOrder = list.Entries.size();
    size_t used = 0;
    for (size_t lines = 0; used < filled; ++lines) {
        bool complete = false;
        const size_t length = NextPiece(data + used, filled - used, atEnd, complete);
        if (!complete)
            break;
        if (parts.empty() || lines == linesPerPart || parts.back().Bytes >= PART_BYTES) {
            lines = 0;
            parts.push_back(LoadPart{used,
                                     0,
                                     lineNumber,
                                     fileOrder,
                                     list.DirectoryPrefix,
                                     list.BlockColumns,
                                     list.BlockNames,
                                     0,
                                     nullptr,
                                     0,
                                     {},
                                     {}});
        }
        LoadPart& part = parts.back();
        const std::string_view line(data + used, length);
        part.Bytes += length;
        used += length;
        ++lineNumber;
        std::string_view variableName;
        switch (KindOfLine(line, delimiter, variableName)) {
        case LineKind::Entry:
            part.NameBytes += list.DirectoryPrefix.size() + line.size();
            ++part.Entries;
            ++fileOrder;
            break;
        case LineKind::Variable:
        case LineKind::Directory:
            (void)ParseCrcListLine(list, line, lineNumber, delimiter); // whole, as its kind says
            break;
        case LineKind::Skipped:
            break;
        }
    }
    ReserveEntries(list, fileOrder);
    list.Entries.resize(fileOrder);
    for (LoadPart& part : parts)
        if (part.NameBytes > 0)
            part.Names.reset(AllocOrDie(part.NameBytes));
    return used;
}

// Reads the whole lines at the start of data into list in parts, side by
// side on the workers of line; how many bytes they held comes back in used.
// The first corrupt line of the file is the error, as one reader finds it.
CrcListError ReadBlockSideBySide(CrcList& list, Pipeline& line, const char* data, size_t filled,
                                 bool atEnd, long& lineNumber, char delimiter, size_t linesPerPart,
                                 size_t& used) {
    std::vector<LoadPart> parts;
    used = CutIntoParts(list, data, filled, atEnd, lineNumber, delimiter, linesPerPart, parts);
    if (parts.size() == 1)
        ReadPartLines(list, parts[0], data, delimiter);
    else
        RunSideBySide(line, parts.size(),
                      [&](size_t each) { ReadPartLines(list, parts[each], data, delimiter); });
    for (LoadPart& part : parts) {
        if (part.Names)
            KeepNameBlock(list, std::move(part.Names));
        if (!part.Extras.Values.empty())
            KeepExtraRun(list, std::move(part.Extras));
    }
    list.NameStoreFree = 0; // a name stored later takes a block of its own
    for (LoadPart& part : parts)
        if (part.Error)
            return std::move(part.Error);
    return {};
}

// How the lines of a file are read: one after another (with the keyed
// check, or without workers), or in parts side by side.
struct LineReading {
    LineByLine Serial;
    Pipeline* SideBySide = nullptr;
    size_t LinesPerPart = 0;
};

// Where the loader's bytes come from: a file read block by block, or the
// bytes of a database already read whole.
struct LineSource {
    std::FILE* File = nullptr;
    std::string_view Bytes;
    int Errno = 0; // why a read of File failed
};

// Up to READ_BLOCK bytes of the source into `into`; false after a read error.
bool FillFromSource(LineSource& source, char* into, size_t& got, bool& atEnd) {
    if (!source.File) {
        got = std::min(READ_BLOCK, source.Bytes.size());
        std::memcpy(into, source.Bytes.data(), got);
        source.Bytes.remove_prefix(got);
        atEnd = source.Bytes.empty();
        return true;
    }
    const SysResult read = ReadStreamBlock(source.File, into, READ_BLOCK);
    source.Errno = read.Errno;
    got = read.Failed() ? 0 : static_cast<size_t>(read.Value);
    atEnd = got < READ_BLOCK;
    return !read.Failed();
}

CrcListError ReadLines(CrcList& list, LineSource source, char delimiter, LineReading& reading) {
    const uint64_t fileSize = source.File ? StreamFileSize(source.File) : source.Bytes.size();
    bool firstBlock = true;
    std::unique_ptr<char[]> buffer(AllocOrDie(READ_BLOCK + LINE_PIECE + 2));
    size_t filled = 0;
    long lineNumber = 0;
    bool atEnd = false;
    while (true) {
        if (!atEnd) {
            size_t got = 0;
            if (!FillFromSource(source, buffer.get() + filled, got, atEnd))
                return ReadFailed(list, source.Errno);
            filled += got;
            if (firstBlock)
                ReserveFromFirstBlock(list, buffer.get(), filled, fileSize);
            firstBlock = false;
        }
        size_t used = 0;
        CrcListError error =
            reading.SideBySide
                ? ReadBlockSideBySide(list, *reading.SideBySide, buffer.get(), filled, atEnd,
                                      lineNumber, delimiter, reading.LinesPerPart, used)
                : ReadBlockLineByLine(list, reading.Serial, buffer.get(), filled, atEnd, lineNumber,
                                      delimiter, used);
        if (error)
            return error;
        std::memmove(buffer.get(), buffer.get() + used, filled - used);
        filled -= used;
        if (atEnd && filled == 0) {
            if (KeyedCheck* check = reading.Serial.Check)
                if (CrcListError unfinished = FinishKeyedCheck(*check))
                    return unfinished;
            return std::move(reading.Serial.Corrupt);
        }
    }
}

// Entries are sorted in parts this large at least, side by side, and each
// merge of two parts is cut into pieces of about MERGED_PIECE entries.
constexpr size_t SORTED_PART = 4096;
constexpr size_t MOST_SORTED_PARTS = 16;
constexpr size_t MERGED_PIECE = 8192;

// The order a stable sort by name gives: equal names by file order. No two
// entries are equal under it.
bool SortsBefore(const CrcEntry& a, const CrcEntry& b) {
    const int order = CompareEntryNames(a.Name, b.Name);
    return order < 0 || (order == 0 && a.FileOrder < b.FileOrder);
}

// A block of entries that malloc gave, whose entries need no destruction.
struct FreeEntries {
    void operator()(CrcEntry* entries) const { std::free(entries); }
};
static_assert(std::is_trivially_copyable_v<CrcEntry> && std::is_trivially_destructible_v<CrcEntry>,
              "entries are moved between blocks as bytes are");

// One piece of the merge of two sorted runs: the entries of each that come
// out in [Out, Out + (AEnd - A) + (BEnd - B)).
struct MergedPiece {
    const CrcEntry* A;
    const CrcEntry* AEnd;
    const CrcEntry* B;
    const CrcEntry* BEnd;
    CrcEntry* Out;
};

// How many of run a come among the first taken entries of the merge of a
// and b (the rest from b).
size_t TakenFromFirst(const CrcEntry* a, size_t na, const CrcEntry* b, size_t nb, size_t taken) {
    size_t low = taken > nb ? taken - nb : 0;
    size_t high = std::min(taken, na);
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (SortsBefore(b[taken - middle - 1], a[middle]))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// Cuts the merge of the sorted runs a and b into out into pieces that can
// be merged side by side.
void CutMerge(const CrcEntry* a, size_t na, const CrcEntry* b, size_t nb, CrcEntry* out,
              std::vector<MergedPiece>& pieces) {
    const size_t total = na + nb;
    const size_t count = std::max<size_t>(1, total / MERGED_PIECE);
    size_t fromA = 0;
    for (size_t piece = 0; piece < count; ++piece) {
        const size_t end = total * (piece + 1) / count;
        const size_t toA = TakenFromFirst(a, na, b, nb, end);
        const size_t begin = total * piece / count;
        pieces.push_back(
            MergedPiece{a + fromA, a + toA, b + (begin - fromA), b + (end - toA), out + begin});
        fromA = toA;
    }
}

// In the order SortsBefore gives. With workers the parts are sorted side by
// side, then merged two by two, each merge in pieces side by side, between
// the entries and a second block of the same size: the very order one sort
// gives, as no two entries are equal.
void SortEntries(std::vector<CrcEntry>& entries, Pipeline* line) {
    const size_t parts = std::min(MOST_SORTED_PARTS, entries.size() / SORTED_PART);
    if (!line || !HasWorkers(*line) || parts < 2) {
        std::sort(entries.begin(), entries.end(), SortsBefore);
        return;
    }
    const size_t count = entries.size();
    const auto bound = [count, parts](size_t part) {
        return count * std::min(part, parts) / parts;
    };
    RunSideBySide(*line, parts, [&](size_t part) {
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(bound(part)),
                  entries.begin() + static_cast<std::ptrdiff_t>(bound(part + 1)), SortsBefore);
    });
    // The second block is left for the merges to fill: its pages are first
    // touched by the workers, side by side, not all here.
    ++GrowCalls;
    const std::unique_ptr<CrcEntry[], FreeEntries> other(
        static_cast<CrcEntry*>(std::malloc(count * sizeof(CrcEntry))));
    if (!other)
        GrowFailed(count);
    CrcEntry* from = entries.data();
    CrcEntry* to = other.get();
    std::vector<MergedPiece> pieces;
    for (size_t width = 1; width < parts; width *= 2) {
        pieces.clear();
        for (size_t first = 0; first < parts; first += 2 * width) {
            const size_t low = bound(first), middle = bound(first + width),
                         high = bound(first + 2 * width);
            CutMerge(from + low, middle - low, from + middle, high - middle, to + low, pieces);
        }
        RunSideBySide(*line, pieces.size(), [&pieces](size_t each) {
            const MergedPiece& piece = pieces[each];
            std::merge(piece.A, piece.AEnd, piece.B, piece.BEnd, piece.Out, SortsBefore);
        });
        std::swap(from, to);
    }
    if (from == entries.data())
        return;
    const size_t copies = std::max<size_t>(1, count / MERGED_PIECE);
    RunSideBySide(*line, copies, [&](size_t each) {
        std::copy(from + count * each / copies, from + count * (each + 1) / copies,
                  entries.data() + count * each / copies);
    });
}

} // namespace

int CompareEntryNames(std::string_view a, std::string_view b) {
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

namespace {

// Keeps the line just read (and taken into the list) in list.Lines.
void KeepLine(CrcList& list, std::string_view line, const ParsedLine& parsed) {
    CrcListLine kept;
    kept.Offset = list.Lines.empty() ? 0 : list.Lines.back().Offset + list.Lines.back().Length;
    kept.Length = line.size();
    kept.Kind = parsed.Kind;
    const bool variable = parsed.Kind == LineKind::Variable;
    kept.IsHmac = variable && parsed.VariableName == HMAC_VARIABLE;
    const auto index = static_cast<uint32_t>(list.Lines.size());
    if ((variable && parsed.VariableName == "CreationDate") ||
        (list.BlockFirstLine.empty() && (variable || parsed.Kind == LineKind::Entry)))
        list.BlockFirstLine.push_back(index);
    if (!list.BlockFirstLine.empty())
        kept.Block = static_cast<uint32_t>(list.BlockFirstLine.size() - 1);
    kept.Group = list.Lines.empty()                              ? NO_LINE
                 : list.Lines.back().Kind == LineKind::Directory ? index - 1
                                                                 : list.Lines.back().Group;
    if (parsed.Kind == LineKind::Entry) {
        kept.FileOrder = static_cast<uint32_t>(list.Entries.size() - 1);
        kept.PrefixSize = static_cast<uint32_t>(list.DirectoryPrefix.size());
    }
    list.Lines.push_back(kept);
}

} // namespace

void SetDirectoryPrefix(std::string& prefix, std::string_view directory) {
    prefix.assign(directory);
    if (prefix.empty() || prefix.back() != '\\')
        prefix.push_back('\\');
}

std::vector<size_t> EntriesByFileOrder(const CrcList& list) {
    std::vector<size_t> byOrder(list.Entries.size());
    for (size_t i = 0; i < list.Entries.size(); ++i)
        byOrder[list.Entries[i].FileOrder] = i;
    return byOrder;
}

CrcListError ParseCrcListLine(CrcList& list, std::string_view line, long lineNumber,
                              char delimiter) {
    ParsedLine parsed;
    if (CrcListError error =
            ParseLine(line, lineNumber, delimiter, parsed, SchemaOrNull(list.BlockColumns)))
        return error;
    switch (parsed.Kind) {
    case LineKind::Variable:
        AddVariable(list, parsed);
        list.Variables.back().LineEnded = !line.empty() && line.back() == '\n';
        NoteBlockVariable(list, parsed.VariableName, parsed.VariableValue);
        break;
    case LineKind::Directory:
        SetDirectoryPrefix(list.DirectoryPrefix, parsed.Directory);
        if (parsed.FolderFields)
            AddFolder(list, parsed.Entry.Extra);
        break;
    case LineKind::Entry:
        AddEntry(list, parsed.Entry);
        break;
    case LineKind::Skipped:
        break;
    }
    if (list.KeepLines)
        KeepLine(list, line, parsed);
    return {};
}

namespace {

CrcListError ReadFromSource(CrcList& list, LineSource source, char delimiter, StatusLine& status,
                            const MacState* key, MacStream* running, Pipeline* line,
                            size_t linesPerPart) {
    ShowStatus(status, "Loading CRC list file");
    KeyedCheck check{key, delimiter, list.Name, key ? StartMac(*key) : nullptr, false, 0};
    LineReading reading;
    if (key)
        reading.Serial.Check = &check;
    else if (line && HasWorkers(*line) && !list.KeepLines)
        reading.SideBySide = line;
    reading.LinesPerPart = std::max<size_t>(1, linesPerPart);
    CrcListError error;
    try {
        error = key && !check.Running
                    ? NotVerified(check, 1, "the library could not start the HMAC")
                    : ReadLines(list, source, delimiter, reading);
    } catch (const LoadOutOfMemory& refused) {
        error = refused.Error;
    }
    if (error)
        return error; // the status stays: the fatal message follows it
    if (running)
        *running = std::move(check.Running);
    ShowStatus(status, nullptr);
    ShowStatus(status, "Sorting CRC list file");
    SortEntries(list.Entries, line);
    std::stable_sort(list.Folders.begin(), list.Folders.end(),
                     [](const CrcFolder& a, const CrcFolder& b) { return a.Name < b.Name; });
    ShowStatus(status, nullptr);
    return {};
}

} // namespace

CrcListError ReadCrcList(CrcList& list, const std::string& databaseName, char delimiter,
                         StatusLine& status, const MacState* key, MacStream* running,
                         Pipeline* line, size_t linesPerPart) {
    list.Name = UpperCasedAscii(databaseName);
    int openErrno = 0;
    std::FILE* file = OpenReadStream(databaseName, openErrno);
    if (!file)
        return {RC_CANT_OPEN_CRC_LIST, "Can't open CRC list file \"" + NameForConsole(list.Name) +
                                           "\" (" + ErrorText(openErrno) + ")\n"};
    CrcListError error = ReadFromSource(list, LineSource{file, {}}, delimiter, status, key, running,
                                        line, linesPerPart);
    std::fclose(file);
    return error;
}

CrcListError ReadCrcListBytes(CrcList& list, const std::string& databaseName,
                              std::string_view bytes, char delimiter, StatusLine& status,
                              const MacState* key, MacStream* running, Pipeline* line) {
    list.Name = UpperCasedAscii(databaseName);
    return ReadFromSource(list, LineSource{nullptr, bytes}, delimiter, status, key, running, line,
                          CRC_LIST_PART_LINES);
}

namespace {

// A trailer cut anywhere before its line end ("#CreateRc =", "#CreateRc = 3")
// does not end its block: only its number and the line end do.
bool IsWholeTrailer(const CrcVariable& variable) {
    std::string_view value = variable.Value;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' ||
                              value.back() == '\t'))
        value.remove_suffix(1);
    if (!value.empty() && value.front() == '-')
        value.remove_prefix(1);
    return variable.LineEnded && !value.empty() &&
           value.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

CrcListError CheckCrcListComplete(const CrcList& list) {
    const std::string why = "Can't use CRC list file \"" + list.Name + "\": ";
    if (list.Variables.empty() && list.Entries.empty())
        return {RC_CANT_OPEN_CRC_LIST,
                why + "database is empty: it holds no file specification and no entry\n"};
    bool blockOpen = false;
    for (const CrcVariable& variable : list.Variables) {
        if (variable.Name == "CreationDate")
            blockOpen = true;
        else if (variable.Name == "CreateRc" && IsWholeTrailer(variable))
            blockOpen = false;
    }
    if (blockOpen)
        return {RC_CANT_OPEN_CRC_LIST,
                why + "database ends inside a block: it was cut or its CREATE was interrupted\n"};
    return {};
}

size_t FirstCrcEntryNamed(const CrcList& list, std::string_view name) {
    const auto first = std::lower_bound(
        list.Entries.begin(), list.Entries.end(), name,
        [](const CrcEntry& e, std::string_view n) { return CompareEntryNames(e.Name, n) < 0; });
    if (first == list.Entries.end() || first->Name != name)
        return NO_CRC_ENTRY;
    return static_cast<size_t>(first - list.Entries.begin());
}

CrcEntry* FindAndMarkCrcEntry(CrcList& list, std::string_view name) {
    return MarkCrcEntryFrom(list, FirstCrcEntryNamed(list, name), name);
}

CrcFolder* FindAndMarkFolder(CrcList& list, std::string_view name) {
    auto first = std::lower_bound(
        list.Folders.begin(), list.Folders.end(), name,
        [](const CrcFolder& folder, std::string_view n) { return folder.Name < n; });
    CrcFolder* found = nullptr;
    for (auto at = first; at != list.Folders.end() && at->Name == name; ++at)
        if (!at->Seen) {
            found = &*at;
            break;
        }
    if (!found && first != list.Folders.end() && first->Name == name)
        found = &*first;
    if (found)
        found->Seen = true;
    return found;
}

CrcEntry* MarkCrcEntryFrom(CrcList& list, size_t at, std::string_view name) {
    if (at == NO_CRC_ENTRY)
        return nullptr;
    const auto first = list.Entries.begin() + static_cast<std::ptrdiff_t>(at);
    auto found = first;
    if (first->Flags & ENTRY_SEEN) {
        // The entries of the run before its remembered next unseen one are all
        // seen: starting there keeps many look-ups of one name linear overall.
        const size_t runStart = static_cast<size_t>(first - list.Entries.begin());
        auto remembered = list.NextUnseen.find(runStart);
        size_t next = remembered == list.NextUnseen.end() ? runStart + 1 : remembered->second;
        while (next < list.Entries.size() && list.Entries[next].Name == name &&
               (list.Entries[next].Flags & ENTRY_SEEN))
            ++next;
        if (next < list.Entries.size() && list.Entries[next].Name == name)
            found = list.Entries.begin() + static_cast<std::ptrdiff_t>(next);
        list.NextUnseen[runStart] = next;
    }
    found->Flags |= ENTRY_SEEN;
    return &*found;
}

const ExtraFields* ExtraOf(const CrcList& list, const CrcEntry& entry) {
    // The last run that begins at the entry or before it.
    const auto after =
        std::upper_bound(list.Extras.begin(), list.Extras.end(), size_t{entry.FileOrder},
                         [](size_t order, const ExtraRun& run) { return order < run.FirstEntry; });
    if (after == list.Extras.begin())
        return nullptr;
    const ExtraRun& run = *(after - 1);
    const size_t at = entry.FileOrder - run.FirstEntry;
    if (at >= run.Values.size() || run.Values[at].Columns.Empty())
        return nullptr;
    return &run.Values[at];
}

CrcListError CheckKeyedLine(KeyedCheck& check, std::string_view line, long lineNumber) {
    std::string_view name;
    const LineKind kind = KindOfLine(line, check.Delimiter, name);
    const bool starts = kind == LineKind::Variable && name == "CreationDate";
    if (!check.InBlock) {
        if (kind != LineKind::Skipped && !starts)
            return NotVerified(check, lineNumber, "it lies outside every block that CREATE wrote");
        if (starts) {
            check.InBlock = true;
            check.FirstLine = lineNumber;
        }
    } else if (starts) {
        return NotVerified(check, check.FirstLine, "it has no #Hmac line");
    } else if (kind == LineKind::Variable && name == HMAC_VARIABLE) {
        ParsedLine parsed;
        (void)ParseLine(line, lineNumber, check.Delimiter, parsed);
        Sha256Digest recorded{}, computed{};
        const bool readable = ParseDigestHex(parsed.VariableValue, recorded);
        // A copy is finished: the HMAC of the file goes on over this line.
        MacStream sofar = StartMac(*check.Running);
        const bool finished = sofar && FinishMac(*sofar, computed);
        if (!readable || !finished || !DigestsEqual(recorded, computed))
            return NotVerified(check, check.FirstLine, "its #Hmac does not match");
        check.InBlock = false;
    }
    if (!UpdateMac(*check.Running, line.data(), line.size()))
        return NotVerified(check, check.FirstLine, "the library could not compute the HMAC");
    return {};
}

CrcListError FinishKeyedCheck(KeyedCheck& check) {
    if (!check.InBlock)
        return {};
    return NotVerified(check, check.FirstLine, "it has no #Hmac line");
}

CrcListError LoadKey(const std::string& keyFile, MacStream& mac) {
    std::vector<uint8_t> key;
    KeyFileWho who;
    const KeyFileRead read = ReadKeyFile(keyFile, key, who);
    const std::string errorText = read == KeyFileRead::CantOpen ? ErrorText(who.Errno) : "";
    mac = read == KeyFileRead::Read ? KeyedMac(key.data(), key.size()) : nullptr;
    WipeBytes(key.data(), key.size());
    std::string why;
    switch (read) {
    case KeyFileRead::Read:
        if (!mac)
            why = "the library could not take it as an HMAC key";
        break;
    case KeyFileRead::CantOpen:
        why = "it cannot be read (" + errorText + ")";
        break;
    case KeyFileRead::NotRegular:
        why = "it is not a regular file";
        break;
    case KeyFileRead::OpenToOthers:
        why = "its group or others may read or write it; chmod 600 it";
        break;
    case KeyFileRead::Empty:
        why = "it is empty";
        break;
    case KeyFileRead::ForeignOwner:
        why = "it belongs to " + who.Owner + ", neither to this user nor to root";
        break;
    case KeyFileRead::ForeignLink:
    case KeyFileRead::DanglingLink:
        why = LinkRefusalText(read == KeyFileRead::ForeignLink, who.Link, who.Owner);
        break;
    }
    if (why.empty())
        return {};
    mac = nullptr;
    return {RC_KEY_FILE_REFUSED,
            "The key file \"" + NameForConsole(keyFile) + "\" is refused: " + why + ".\n"};
}
