#include "commands/update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "commands/create.h"
#include "commands/database_write.h"
#include "commands/run.h"
#include "compare/compare_internal.h"
#include "compare/observation.h"
#include "crc/crc.h"
#include "crclist/blocks.h"
#include "crclist/exclude.h"
#include "crclist/filespec.h"
#include "frame/endings.h"
#include "frame/exit_codes.h"
#include "platform/clock.h"
#include "platform/database_output.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/report_output.h"
#include "textutil/textutil.h"
#include "walk/walk.h"
#include "walk/walked_names.h"

namespace {

// What UPDATE accepted, counted by the report's words.
struct Accepted {
    std::vector<std::string> Lines; // "%-12.12s: %s\n", printed once the database is in place
    std::vector<JsonDifference> Records;
    CompareCounts Counts;
    long long Total = 0;
    bool NativeNames = false; // /N: the lines name the paths on disk
    std::string Refusal;      // the message of the name refused, when one was
};

// An UPDATE run: the run's record, the database as it was read under the
// lock and what was accepted into it.
struct UpdateRun : RunRecord {
    CrcList Main;
    Accepted Done;
    std::string Refusal; // what a refused name's run printed, for the /J summary
};

// A name a command-line word may stand for in the database, cased as the
// blocks that may record it hold names.
struct NameKey {
    std::string Key;
    NameCase Names = NameCase::Folded;
    bool operator==(const NameKey&) const = default;
};

// The key of a recorded entry.
NameKey KeyOf(const CrcEntry& entry) {
    return {std::string(entry.Name),
            (entry.Flags & ENTRY_EXACT_NAME) ? NameCase::Exact : NameCase::Folded};
}

// Where the file of a key is on disk: an exact name is its path.
std::string NativeOfKey(ResolverCache& cache, const NameKey& key) {
    return key.Names == NameCase::Exact ? DesignToNative(key.Key)
                                        : ResolveNativePath(cache, key.Key);
}

// One accepted name. recordedExtra: the column values of the recorded entry;
// currentExtra: whether its block records columns for what is there now.
void Accept(ResolverCache& cache, Accepted& accepted, Outcome outcome, const NameKey& key,
            const CrcEntry* recorded, const ExtraFields* recordedExtra, const CurrentState* current,
            bool currentExtra) {
    const std::string& name = key.Key;
    // Where the file is: the case on disk (an exact name as recorded), the
    // recorded form where nothing answers (so only a guess for a deleted
    // file, which /J leaves out).
    const bool pathWanted = accepted.NativeNames || outcome != Outcome::Deleted;
    const std::string path = pathWanted ? AbsoluteNativePath(NativeOfKey(cache, key)) : "";
    char line[32];
    std::snprintf(line, sizeof line, "%-12.12s: ", ReasonOf(outcome));
    accepted.Lines.push_back(line + NameForConsole(accepted.NativeNames ? path : name) + "\n");
    CountOutcome(accepted.Counts, outcome);
    ++accepted.Total;
    JsonDifference record;
    record.Outcome = ReasonOf(outcome);
    record.Name = name;
    if (outcome != Outcome::Deleted)
        record.Path = path;
    if (recorded) {
        record.Recorded = RecordedJsonState(*recorded);
        if (recordedExtra)
            AddJsonExtra(*record.Recorded, *recordedExtra, true);
    }
    if (current) {
        record.Current = CurrentJsonState(*current);
        if (currentExtra && !current->Extra.Columns.Empty())
            AddJsonExtra(*record.Current, current->Extra, current->Result == Access::Read);
    }
    accepted.Records.push_back(std::move(record));
}

// The accepted lines, then the totals, on standard output; the records to /J.
void PrintAccepted(const Accepted& accepted, JsonReport& json) {
    for (const std::string& line : accepted.Lines)
        std::fputs(line.c_str(), stdout);
    std::fputs(AcceptedTotalsBlock(accepted.Counts, accepted.Total).c_str(), stdout);
    if (json.Fd < 0)
        return;
    for (const JsonDifference& record : accepted.Records)
        WriteJsonLine(json, JsonDifferenceLine(record));
}

// The whole rewrite: what the new database holds against the old one, in the
// words of the two-database comparison (times count).
void ListRewrite(ResolverCache& cache, CrcList& old, CrcList& now, Accepted& accepted) {
    for (const CrcEntry& entry : now.Entries) {
        const CrcEntry* before = FindAndMarkCrcEntry(old, entry.Name);
        CurrentState current = StateOfEntry(entry);
        // The columns after the six count where both the old and the new entry have them.
        if (const ExtraFields* extra = ExtraOf(now, entry))
            current.Extra = *extra;
        const Outcome outcome = Judge(before, current, VerdictRules{true, false},
                                      before ? ExtraOf(old, *before) : nullptr);
        if (outcome != Outcome::Same)
            Accept(cache, accepted, outcome, KeyOf(entry), before,
                   before ? ExtraOf(old, *before) : nullptr, &current,
                   !current.Extra.Columns.Empty());
    }
    CurrentState gone;
    gone.Result = Access::Missing;
    for (const CrcEntry& entry : old.Entries)
        if ((entry.Flags & ENTRY_SEEN) == 0)
            Accept(cache, accepted, Judge(&entry, gone, VerdictRules{true, false}), KeyOf(entry),
                   &entry, ExtraOf(old, entry), nullptr, false);
}

int RewriteWhole(UpdateRun& run, DatabaseOutput& output, const std::string& name) {
    CreateTotals totals;
    const int result = RecreateCrcList(run, output, name, BlocksOf(run.Main.Variables), totals);
    if (result == RC_CANT_WRITE_DATABASE)
        return result;
    CrcList now;
    LoadWholeCrcList(run, now, name);
    ListRewrite(run.Resolver, run.Main, now, run.Done);
    std::printf("%lu CRCs calculated (%lu failures).\n", totals.CrcsCalculated, totals.CrcFailures);
    PrintAccepted(run.Done, run.Json);
    return result;
}

// ---------------------------------------------------------------------------
// Accepting single names: the lines the loader kept, edited where a name
// changed, and written back with the formatters CREATE writes with.

// What becomes of one line of the database.
struct LineEdit {
    bool Removed = false;
    std::string Replacement; // written in its place when it is removed
    std::string InsertAfter; // lines that follow it (new names of its folder)
};

struct Block {
    size_t First = 0;   // its first line
    size_t Trailer = 0; // where its totals comment (or CreateRc) begins: new groups go before
    std::map<std::string, size_t> LastOfDirectory; // directory prefix -> its group's last line
    std::vector<std::pair<std::string, std::string>> NewGroups; // directory, its entry lines
    BlockSettings Settings;
    long long Accepted = 0;
};

// The database as it was read: its bytes, the lines the loader kept, an
// edit for each (and one for the end, where a block without a trailer
// takes new lines), its blocks and the lines of each entry name.
struct Database {
    std::string_view Bytes;
    const CrcList* List = nullptr;
    std::vector<LineEdit> Edits;
    std::vector<Block> Blocks;
    std::multimap<std::string, size_t> EntryLines; // full name -> its entry lines
    std::vector<size_t> EntryOfOrder;              // the index in List->Entries of each file order
};

std::string_view TextOf(const Database& db, size_t line) {
    const CrcListLine& kept = db.List->Lines[line];
    return db.Bytes.substr(kept.Offset, kept.Length);
}

// The name field of an entry line: its entry's name past the directory prefix.
std::string NameFieldOf(const Database& db, size_t line) {
    const CrcListLine& kept = db.List->Lines[line];
    const CrcEntry& entry = db.List->Entries[db.EntryOfOrder[kept.FileOrder]];
    return std::string(entry.Name.substr(kept.PrefixSize));
}

bool IsTrailerLine(std::string_view line) {
    const bool totals =
        line.substr(0, 5) == ";*** " && line.find(" CRCs calculated (") != std::string_view::npos;
    return totals || line.substr(0, 9) == "#CreateRc";
}

bool IsBlank(std::string_view line) {
    return line == "\r\n" || line == "\n";
}

// Where new groups of block b go: before its totals (and the blank line
// above them), else at the block's end.
size_t TrailerOf(const Database& db, size_t b) {
    const Block& block = db.Blocks[b];
    const size_t end = b + 1 < db.Blocks.size() ? db.Blocks[b + 1].First : db.List->Lines.size();
    for (size_t i = block.First; i < end; ++i)
        if (IsTrailerLine(TextOf(db, i)))
            return i > block.First && IsBlank(TextOf(db, i - 1)) ? i - 1 : i;
    return end;
}

// The blocks, folder groups and entry lines of the loaded list, from the
// lines its loader kept.
Database DatabaseOf(const CrcList& list, std::string_view bytes) {
    Database db;
    db.Bytes = bytes;
    db.List = &list;
    db.EntryOfOrder = EntriesByFileOrder(list);
    db.Edits.resize(list.Lines.size() + 1);
    const std::vector<BlockSettings> settings = BlocksOf(list.Variables);
    for (size_t b = 0; b < list.BlockFirstLine.size(); ++b)
        db.Blocks.push_back(Block{list.BlockFirstLine[b],
                                  0,
                                  {},
                                  {},
                                  b < settings.size() ? settings[b] : BlockSettings{},
                                  0});
    for (size_t b = 0; b < db.Blocks.size(); ++b)
        db.Blocks[b].Trailer = TrailerOf(db, b);
    for (size_t i = 0; i < list.Lines.size(); ++i) {
        const CrcListLine& line = list.Lines[i];
        if (line.Kind != LineKind::Entry)
            continue;
        const std::string_view name = list.Entries[db.EntryOfOrder[line.FileOrder]].Name;
        db.EntryLines.emplace(std::string(name), i);
        db.Blocks[line.Block].LastOfDirectory[std::string(name.substr(0, line.PrefixSize))] = i;
    }
    return db;
}

// The name a command-line word stands for in the database: as typed (the
// report's form or a relative path), or the path made absolute, or an
// absolute path made relative to the working directory.
void KeysOf(const std::string& word, NameCase names, std::vector<NameKey>& keys) {
    keys.push_back({CasedAs(BackslashedSpec(word), names), names});
    if (word.find('\\') != std::string::npos)
        return;
    const std::string absolute = AbsoluteNativePath(word);
    keys.push_back({CasedAs(BackslashedSpec(absolute), names), names});
    const std::string working = AbsoluteNativePath(".");
    const std::string base = working.substr(0, working.size() - 1); // "/dir/" of "/dir/."
    if (absolute.rfind(base, 0) == 0)
        keys.push_back({CasedAs(BackslashedSpec(absolute.substr(base.size())), names), names});
}

// The names a command-line word may be recorded under: those of KeysOf, in
// the case of every kind of block the database holds (the design's first),
// and the one each directory specification of the database's blocks gives
// the file the word names on disk (a specification written without a
// folder walks the current folder and records it as "C:\..."; one of ".\"
// records ".\..."), so every form of specification CREATE takes is reached.
std::vector<NameKey> KeysOf(ResolverCache& cache, const std::string& word, const Database& db) {
    std::vector<NameKey> keys;
    for (const NameCase names : {NameCase::Folded, NameCase::Exact})
        if (db.Blocks.empty() ||
            std::any_of(db.Blocks.begin(), db.Blocks.end(),
                        [names](const Block& block) { return block.Settings.Names == names; }))
            KeysOf(word, names, keys);
    std::string here;
    if (GetCurrentDir(-1, true, here) != 0)
        return keys;
    const std::string path = BackslashedSpec(word);
    for (const Block& block : db.Blocks)
        ForEachDirectorySpec(
            cache, block.Settings.FileSpecs, RC_COMPARE_LIST_FILE, [&](const std::string& spec) {
                const NameCase names = block.Settings.Names;
                const NameKey key{NameUnderFolder(ReachOf(spec).Folder, here, path, names), names};
                if (!key.Key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
                    keys.push_back(key);
                return false;
            });
    return keys;
}

// True when a walk of spec (with the block's patterns) would hand out the
// file recorded as key.
bool SpecReaches(const std::string& spec, const BlockSettings& settings, const std::string& key) {
    return Reaches(ReachOf(BackslashedSpec(spec), &settings.Excludes, settings.Names), key);
}

bool BlockReaches(ResolverCache& cache, const BlockSettings& settings, const std::string& key) {
    bool reached = false;
    ForEachDirectorySpec(cache, settings.FileSpecs, RC_COMPARE_LIST_FILE,
                         [&](const std::string& spec) {
                             reached = SpecReaches(spec, settings, key);
                             return reached;
                         });
    return reached;
}

// The observation of the regular file at nativePath, with its CRC, digests,
// security attributes and status; false when there is none. With links, a
// link at the path is observed by its target text (CrcOfFileUnfollowed).
bool ObservedOnDisk(const std::string& nativePath, ColumnSet columns, bool links,
                    Observation& seen) {
    FileStatus3 status;
    if ((links ? DosQueryLinkInfo(nativePath, status) : DosQueryPathInfo(nativePath, status)) !=
            NO_ERROR ||
        (status.Stamp.attrFile & FILE_DIRECTORY))
        return false;
    // A block that records links looks at a link, never through it.
    APIRET statusRc = NO_ERROR;
    const FileCrc read = links ? CrcOfFileUnfollowed(nativePath, DigestsOf(columns),
                                                     AttributesOf(columns), status, statusRc)
                               : CrcOfFile(nativePath, DigestsOf(columns), AttributesOf(columns));
    seen = ObservedByName(read, status, StatusFrom::Query);
    return seen.Read.Outcome != ReadOutcome::Missing;
}

// The words CREATE says of a file whose CRC is not known because it kept
// changing: on standard error, and as the comment before its entry.
std::string ChangeWarning(const std::string& name) {
    return std::string("WARNING: \"") + name + "\" changed while being read; its CRC is not known";
}

// The entry line (with its error comment when the CRC failed) for a file,
// shown as name in a warning.
std::string EntryText(const std::string& name, const std::string& nameField,
                      const Observation& seen, char delimiter, const ColumnSchema* columns) {
    const EntryFields fields = EntryFieldsOf(seen, nameField, columns);
    std::string text;
    if (seen.Read.Outcome == ReadOutcome::ChangedWhileRead)
        text = FormatTextLine(";*** ", ChangeWarning(name), "");
    else if (seen.Read.Outcome != ReadOutcome::Read)
        text = FormatCrcErrorLine(fields.CrcFailure, nameField, FailureTextOf(seen.Read));
    return text + FormatEntryLine(fields, delimiter);
}

// A new name in the block when its specifications reach it: into its
// folder's group, or a group made for it before the block's trailer.
bool AddNewName(ResolverCache& cache, Database& db, Block& block, const NameKey& name,
                const Observation& seen, char delimiter) {
    const std::string& key = name.Key;
    if (name.Names != block.Settings.Names || !BlockReaches(cache, block.Settings, key))
        return false;
    const size_t slash = key.rfind('\\');
    const std::string directory = key.substr(0, slash + 1);
    const std::string entry = EntryText(key, key.substr(slash + 1), seen, delimiter,
                                        SchemaOrNull(block.Settings.Columns));
    const auto group = block.LastOfDirectory.find(directory);
    auto made = std::find_if(block.NewGroups.begin(), block.NewGroups.end(),
                             [&](const auto& g) { return g.first == directory; });
    if (group != block.LastOfDirectory.end())
        db.Edits[group->second].InsertAfter += entry;
    else if (made != block.NewGroups.end())
        made->second += entry;
    else
        block.NewGroups.emplace_back(directory, entry);
    ++block.Accepted;
    return true;
}

// The lines of db that record key twice in one folder's group (a folder
// lists each name once: only files differing in case put them there);
// empty when none do.
std::vector<size_t> TwinLinesOf(const Database& db, const std::string& key) {
    const auto [first, last] = db.EntryLines.equal_range(key);
    for (auto it = first; it != last; ++it) {
        std::vector<size_t> twins;
        const CrcListLine& line = db.List->Lines[it->second];
        for (auto other = first; other != last; ++other) {
            const CrcListLine& was = db.List->Lines[other->second];
            if (was.Block == line.Block && was.Group == line.Group)
                twins.push_back(other->second);
        }
        if (twins.size() > 1)
            return twins;
    }
    return {};
}

// Why the name key cannot be accepted as one file, or "": two files on disk
// answer to it, or two entries of one folder record it. Either way one read
// would give its values to every entry of the name.
std::string TwinRefusal(ResolverCache& cache, const Database& db, const NameKey& nameKey,
                        const std::string& dbName) {
    const std::string& key = nameKey.Key;
    const std::string name = "\"" + NameForConsole(key) + "\"";
    // An exact name is one path, whatever other cases of it the disk holds.
    const std::vector<std::string> onDisk = nameKey.Names == NameCase::Exact
                                                ? std::vector<std::string>{}
                                                : CaseTwinsOnThePath(cache, key);
    if (!onDisk.empty())
        return name + " answers to " + QuotedCandidates(onDisk) + " on disk";
    const std::vector<size_t> lines = TwinLinesOf(db, key);
    if (lines.empty())
        return "";
    std::vector<std::string> numbers;
    for (size_t line : lines)
        numbers.push_back(std::to_string(line + 1));
    return name + " has " + std::to_string(lines.size()) + " entries in one folder of \"" +
           NameForConsole(dbName) + "\" (lines " + ListedWithAnd(numbers) + ")";
}

// The entry lines of a recorded key edited to what is on disk now (removed
// when it is gone), unless it is the same.
void AcceptRecorded(ResolverCache& cache, Database& db, CrcList& old, const NameKey& name,
                    bool onDisk, const Observation& seen, CurrentState current, char delimiter,
                    Accepted& accepted) {
    const std::string& key = name.Key;
    const CrcEntry* entry = FindAndMarkCrcEntry(old, key);
    const auto [first, last] = db.EntryLines.equal_range(key);
    if (!onDisk)
        current.Result = Access::Missing;
    const Outcome outcome =
        Judge(entry, current, VerdictRules{true, false}, entry ? ExtraOf(old, *entry) : nullptr);
    if (outcome == Outcome::Same)
        return;
    for (auto it = first; it != last; ++it) {
        LineEdit& edit = db.Edits[it->second];
        edit.Removed = true;
        const ColumnSchema* columns = nullptr;
        Block& block = db.Blocks[db.List->Lines[it->second].Block];
        if (it->second < block.Trailer) {
            ++block.Accepted;
            columns = SchemaOrNull(block.Settings.Columns);
        }
        if (onDisk)
            edit.Replacement =
                EntryText(key, NameFieldOf(db, it->second), seen, delimiter, columns);
    }
    const ExtraFields* recordedExtra = entry ? ExtraOf(old, *entry) : nullptr;
    Accept(cache, accepted, outcome, name, entry, recordedExtra, onDisk ? &current : nullptr,
           recordedExtra != nullptr);
}

// A name refused: its message on standard error, kept for the /J summary.
int Refuse(Accepted& accepted, int code, const std::string& message) {
    std::fputs(message.c_str(), stderr);
    accepted.Refusal = message;
    return code;
}

// Whether a block that holds names as key is cased records it.
bool RecordsKey(const Database& db, const NameKey& key) {
    const auto [first, last] = db.EntryLines.equal_range(key.Key);
    return std::any_of(first, last, [&](const auto& line) {
        const uint32_t block = db.List->Lines[line.second].Block;
        return block < db.Blocks.size() ? db.Blocks[block].Settings.Names == key.Names
                                        : key.Names == NameCase::Folded;
    });
}

// One name accepted into db: 0, or after its message 447 when it is
// neither recorded nor on disk, no block's specifications reach it, or it
// is not one file (TwinRefusal).
int AcceptName(ResolverCache& cache, Database& db, CrcList& old, const std::string& word,
               const std::string& dbName, char delimiter, Accepted& accepted) {
    const std::vector<NameKey> keys = KeysOf(cache, word, db);
    NameKey key;
    for (const NameKey& candidate : keys) {
        if (RecordsKey(db, candidate)) {
            key = candidate;
            break;
        }
    }
    const bool recorded = !key.Key.empty();
    if (!recorded)
        key = keys.front();
    if (const std::string twins = TwinRefusal(cache, db, key, dbName); !twins.empty()) {
        return Refuse(accepted, RC_UPDATE_TWIN_NAME,
                      "\"" + NameForConsole(word) + "\" is not one file: " + twins +
                          "; nothing was written.\n");
    }
    const std::string nativePath = PathExists(word) ? word : NativeOfKey(cache, key);
    Observation seen;
    // Only a block of exact names (made by CREATE /S) records links.
    const bool links = old.Columns.Has(Column::Link) && key.Names == NameCase::Exact;
    const bool onDisk = ObservedOnDisk(nativePath, old.Columns, links, seen);
    // The column values, for a block that records them (the digests in the same read).
    const CurrentState current = onDisk ? CurrentStateOf(seen, old.Columns) : CurrentState{};
    if (onDisk && seen.Read.Outcome == ReadOutcome::ChangedWhileRead)
        std::fprintf(stderr, "%s\n", NameForConsole(ChangeWarning(key.Key)).c_str());
    if (!recorded && !onDisk) {
        return Refuse(accepted, RC_UPDATE_UNKNOWN_NAME,
                      "\"" + NameForConsole(word) + "\" is neither recorded in \"" +
                          NameForConsole(dbName) + "\" nor on disk.\n");
    }
    // Its entry line could not be read back whole, as CREATE refuses it too.
    if (!recorded && HoldsLineBreaker(key.Key, delimiter)) {
        return Refuse(accepted, RC_UPDATE_UNKNOWN_NAME,
                      "\"" + NameForConsole(word) +
                          "\" cannot be recorded: it holds the delimiter or a line end.\n");
    }
    if (recorded) {
        AcceptRecorded(cache, db, old, key, onDisk, seen, current, delimiter, accepted);
        return 0;
    }
    for (const NameKey& candidate : keys)
        for (Block& block : db.Blocks)
            if (AddNewName(cache, db, block, candidate, seen, delimiter)) {
                Accept(cache, accepted, Judge(nullptr, current, VerdictRules{true, false}),
                       candidate, nullptr, nullptr, &current, !block.Settings.Columns.Empty());
                return 0;
            }
    return Refuse(accepted, RC_UPDATE_UNKNOWN_NAME,
                  "\"" + NameForConsole(word) +
                      "\" is not reached by any file specification of \"" + NameForConsole(dbName) +
                      "\".\n");
}

// The text being written and, for a keyed database, the HMAC of every
// byte of it so far.
struct EditedOut {
    std::string Text;
    MacStream Running;
};

void Put(EditedOut& out, std::string_view piece) {
    out.Text += piece;
    if (out.Running)
        UpdateMac(*out.Running, piece.data(), piece.size());
}

// An #Hmac line of the database made anew: the HMAC of every byte before
// it, as CREATE /K writes it (the old line when the library fails).
void PutHmacLine(EditedOut& out, std::string_view old) {
    Sha256Digest mac{};
    MacStream sofar = out.Running ? StartMac(*out.Running) : nullptr;
    if (sofar && FinishMac(*sofar, mac))
        Put(out, FormatHmacLine(mac));
    else
        Put(out, old);
}

// What goes before each block's trailer: its new groups and the comment
// of the update.
std::map<size_t, std::string> BeforeTrailers(const Database& db) {
    std::string now = LocalAsctimeNow();
    if (!now.empty() && now.back() == '\n')
        now.pop_back();
    std::map<size_t, std::string> before;
    for (const Block& block : db.Blocks) {
        if (block.Accepted == 0)
            continue;
        std::string& lines = before[block.Trailer];
        for (const auto& [directory, entries] : block.NewGroups)
            lines += FormatDirectoryLine(directory.substr(0, directory.size() - 1)) + entries;
        lines += ";*** UPDATED " + now + ": " + std::to_string(block.Accepted) +
                 " name(s) accepted ***\r\n";
    }
    return before;
}

// The edited database; with key every #Hmac line anew over what precedes it.
std::string EditedText(const Database& db, const MacState* key) {
    const std::map<size_t, std::string> before = BeforeTrailers(db);
    EditedOut out;
    out.Text.reserve(db.Bytes.size());
    if (key)
        out.Running = StartMac(*key);
    for (size_t i = 0; i < db.Edits.size(); ++i) {
        if (const auto it = before.find(i); it != before.end())
            Put(out, it->second);
        const LineEdit& edit = db.Edits[i];
        const bool isLine = i < db.List->Lines.size();
        if (edit.Removed)
            Put(out, edit.Replacement);
        else if (isLine && key && db.List->Lines[i].IsHmac)
            PutHmacLine(out, TextOf(db, i));
        else if (isLine)
            Put(out, TextOf(db, i));
        Put(out, edit.InsertAfter);
    }
    return std::move(out.Text);
}

int AcceptNames(UpdateRun& run, DatabaseOutput& output, const std::string& name,
                const std::vector<std::string>& words) {
    const ProgramOptions& options = run.Options;
    Accepted& accepted = run.Done;
    Database db = DatabaseOf(run.Main, output.OldBytes);
    std::set<std::string> done;
    for (const std::string& word : words) {
        if (!done.insert(word).second)
            continue;
        if (const int refused =
                AcceptName(run.Resolver, db, run.Main, word, name, options.Delimiter, accepted)) {
            AbandonDatabaseOutput(output); // nothing is written
            run.Refusal = std::move(accepted.Refusal);
            accepted = Accepted{};
            return refused;
        }
    }
    if (accepted.Total == 0)
        AbandonDatabaseOutput(output);
    else if (const int failed = CommitDatabaseText(output, name, EditedText(db, run.Key.get()))) {
        accepted = Accepted{}; // the old database stays
        return failed;
    }
    PrintAccepted(accepted, run.Json);
    return 0;
}

} // namespace

int UpdateCommand(const ProgramOptions& options, const std::string& databaseName,
                  const std::vector<std::string>& names) {
    UpdateRun run;
    SetUpRun(run, options);
    run.Done.NativeNames = options.NativeReport;
    // Every ending of the run ends the report with the totals accepted so far.
    StartRunReport(run, databaseName, "update", AcceptedJsonTotals(run.Done.Counts));
    // The lock first: nothing can change the database between its reading
    // and the new one put in its place.
    DatabaseOutput output;
    if (const int refused = OpenDatabaseToReplace(output, databaseName))
        return EndRunReport(run, refused);
    LoadRunKey(run);
    // The bytes read under the lock are checked, edited and written: nothing
    // reads the database at its name again.
    run.Main.KeepLines = !names.empty(); // the lines that names are accepted into
    CrcListError error = output.Existed
                             ? ReadCrcListBytes(run.Main, databaseName, output.OldBytes,
                                                options.Delimiter, run.Status, run.Key.get())
                             : CrcListError{RC_CANT_OPEN_CRC_LIST,
                                            "Can't open CRC list file \"" +
                                                NameForConsole(UpperCasedAscii(databaseName)) +
                                                "\" (" + ErrorText(ENOENT) + ")\n"};
    if (!error)
        error = CheckCrcListComplete(run.Main);
    // Without its key a keyed database could only be written unkeyed.
    if (!error && run.Main.HasHmac && !run.Key)
        error = {RC_BLOCK_NOT_VERIFIED, "UPDATE of the keyed CRC list file \"" +
                                            NameForConsole(run.Main.Name) +
                                            "\" needs /K and its key file.\n"};
    if (error) {
        AbandonDatabaseOutput(output);
        FatalError(error.Code, error.Message);
    }
    const int result = names.empty() ? RewriteWhole(run, output, databaseName)
                                     : AcceptNames(run, output, databaseName, names);
    BeepDone(options.Quiet);
    return EndRunReport(run, result, run.Refusal);
}
