#include "commands/update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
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

namespace {

// What UPDATE accepted, counted by the report's words.
struct Accepted {
    std::vector<std::string> Lines; // "%-12.12s: %s\n", printed once the database is in place
    std::vector<JsonDifference> Records;
    CompareCounts Counts;
    long long Total = 0;
};

// An UPDATE run: the run's record, the database as it was read under the
// lock and what was accepted into it.
struct UpdateRun : RunRecord {
    CrcList Main;
    Accepted Done;
};

// One accepted name. recordedExtra: the column values of the recorded entry;
// currentExtra: whether its block records columns for what is there now.
void Accept(ResolverCache& cache, Accepted& accepted, Outcome outcome, const std::string& name,
            const CrcEntry* recorded, const ExtraFields* recordedExtra, const CurrentState* current,
            bool currentExtra) {
    char line[32];
    std::snprintf(line, sizeof line, "%-12.12s: ", ReasonOf(outcome));
    accepted.Lines.push_back(line + NameForConsole(name) + "\n");
    CountOutcome(accepted.Counts, outcome);
    ++accepted.Total;
    JsonDifference record;
    record.Outcome = ReasonOf(outcome);
    record.Name = name;
    if (outcome != Outcome::Deleted)
        record.Path = AbsoluteNativePath(ResolveNativePath(cache, name));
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
            Accept(cache, accepted, outcome, std::string(entry.Name), before,
                   before ? ExtraOf(old, *before) : nullptr, &current,
                   !current.Extra.Columns.Empty());
    }
    CurrentState gone;
    gone.Result = Access::Missing;
    for (const CrcEntry& entry : old.Entries)
        if ((entry.Flags & ENTRY_SEEN) == 0)
            Accept(cache, accepted, Judge(&entry, gone, VerdictRules{true, false}),
                   std::string(entry.Name), &entry, ExtraOf(old, entry), nullptr, false);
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
// Accepting single names: the database as lines, edited in place.

struct DatabaseLine {
    std::string Text; // with its line end
    bool Removed = false;
    std::string Replacement; // written in its place when it is removed
    std::string InsertAfter; // lines that follow it (new names of its folder)
};

struct Block {
    size_t First = 0;   // its first line
    size_t Trailer = 0; // where its totals comment (or CreateRc) begins: new groups go before
    std::map<std::string, size_t> LastOfDirectory; // directory line text -> its group's last line
    std::vector<std::pair<std::string, std::string>> NewGroups; // directory, its entry lines
    BlockSettings Settings;
    long long Accepted = 0;
};

struct Database {
    std::vector<DatabaseLine> Lines;
    std::vector<Block> Blocks;
    std::multimap<std::string, size_t> EntryLines; // full name -> its entry lines
    std::map<size_t, std::string> NameFields;      // entry line -> its name field
};

// The lines of the bytes that were read under the lock and checked.
void SplitLines(const std::string& text, std::vector<DatabaseLine>& lines) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(DatabaseLine{text.substr(at, next - at), false, "", ""});
        at = next;
    }
    lines.push_back(DatabaseLine{}); // the end, where a block without a trailer takes new lines
}

bool IsTotalsComment(const std::string& line) {
    return line.rfind(";*** ", 0) == 0 && line.find(" CRCs calculated (") != std::string::npos;
}

bool IsBlank(const std::string& line) {
    return line == "\r\n" || line == "\n";
}

// Finds the blocks, the directory groups and the entry lines, as the loader
// reads them (the same prefix rule, the same blocks as BlocksOf).
void MapDatabase(Database& db, char delimiter) {
    std::string prefix;
    std::string directoryLine;
    std::vector<CrcVariable> variables;
    for (size_t i = 0; i < db.Lines.size(); ++i) {
        ParsedLine parsed;
        if (ParseLine(db.Lines[i].Text, static_cast<long>(i + 1), delimiter, parsed))
            continue; // the loader has taken the file already: no line is corrupt
        if (parsed.Kind == LineKind::Variable) {
            if (parsed.VariableName == "CreationDate" || db.Blocks.empty())
                db.Blocks.push_back(Block{i, 0, {}, {}, {}, 0});
            variables.push_back(
                CrcVariable{std::string(parsed.VariableName), std::string(parsed.VariableValue)});
        } else if (parsed.Kind == LineKind::Directory) {
            prefix = std::string(parsed.Directory);
            if (prefix.empty() || prefix.back() != '\\')
                prefix += '\\';
            directoryLine = prefix;
        } else if (parsed.Kind == LineKind::Entry) {
            if (db.Blocks.empty())
                db.Blocks.push_back(Block{i, 0, {}, {}, {}, 0});
            db.EntryLines.emplace(prefix + std::string(parsed.Entry.Name), i);
            db.NameFields[i] = std::string(parsed.Entry.Name);
            db.Blocks.back().LastOfDirectory[directoryLine] = i;
        }
    }
    const std::vector<BlockSettings> settings = BlocksOf(variables);
    for (size_t b = 0; b < db.Blocks.size(); ++b) {
        Block& block = db.Blocks[b];
        if (b < settings.size())
            block.Settings = settings[b];
        const size_t end = b + 1 < db.Blocks.size() ? db.Blocks[b + 1].First : db.Lines.size() - 1;
        block.Trailer = end;
        for (size_t i = block.First; i < end; ++i) {
            const std::string& text = db.Lines[i].Text;
            if (IsTotalsComment(text) || text.rfind("#CreateRc", 0) == 0) {
                block.Trailer = i > block.First && IsBlank(db.Lines[i - 1].Text) ? i - 1 : i;
                break;
            }
        }
    }
}

// The name a command-line word stands for in the database: as typed (the
// report's form or a relative path), or the path made absolute, or an
// absolute path made relative to the working directory.
std::vector<std::string> KeysOf(const std::string& word) {
    std::vector<std::string> keys = {UpperCasedAscii(BackslashedSpec(word))};
    if (word.find('\\') != std::string::npos)
        return keys;
    const std::string absolute = AbsoluteNativePath(word);
    keys.push_back(UpperCasedAscii(BackslashedSpec(absolute)));
    const std::string working = AbsoluteNativePath(".");
    const std::string base = working.substr(0, working.size() - 1); // "/dir/" of "/dir/."
    if (absolute.rfind(base, 0) == 0)
        keys.push_back(UpperCasedAscii(BackslashedSpec(absolute.substr(base.size()))));
    return keys;
}

// The names of a design path from the root, upper-cased: the drive letter
// gone, a relative path below working (the names of the working folder),
// "." dropped and ".." taking back one name, as the folders are entered.
std::vector<std::string> NamesFromRoot(std::string path, const std::vector<std::string>& working) {
    if (path.size() >= 2 && path[1] == ':')
        path.erase(0, 2);
    std::vector<std::string> names;
    if (path.empty() || path[0] != '\\')
        names = working;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = UpperCasedAscii(path.substr(at, end - at));
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    return names;
}

// The name a walk of a specification whose folder is given as folder (as
// written, "" for the root) gives the file whose names from the root are
// file: the folder as written, then the names below it; empty when the file
// is not below that folder.
std::string KeyBelowFolder(const std::string& folder, const std::vector<std::string>& working,
                           const std::vector<std::string>& file) {
    const std::vector<std::string> from = NamesFromRoot(folder.empty() ? "\\" : folder, working);
    if (file.size() <= from.size() || !std::equal(from.begin(), from.end(), file.begin()))
        return "";
    std::string key = UpperCasedAscii(folder);
    for (size_t i = from.size(); i < file.size(); ++i)
        key += "\\" + file[i];
    return key;
}

// Calls each for every directory specification of the block, those of its
// '@' lists too.
void ForEachDirectorySpec(ResolverCache& cache, const BlockSettings& settings,
                          const std::function<bool(const std::string& spec)>& each) {
    bool done = false;
    ListChain chain;
    std::function<void(const std::string&)> visit = [&](const std::string& spec) {
        if (done)
            return;
        if (!spec.empty() && spec[0] == '@') {
            ForEachListFileSpec(cache, spec.substr(1), RC_COMPARE_LIST_FILE, chain,
                                [&](const std::string& line) {
                                    visit(line);
                                    return 0;
                                });
            return;
        }
        done = each(BackslashedSpec(spec));
    };
    for (const std::string& spec : settings.FileSpecs)
        visit(spec);
}

// The names a command-line word may be recorded under: those of KeysOf, and
// the one each directory specification of the database's blocks gives the
// file the word names on disk (a specification written without a folder
// walks the current folder and records it as "C:\..."; one of ".\" records
// ".\..."), so every form of specification CREATE takes is reached.
std::vector<std::string> KeysOf(ResolverCache& cache, const std::string& word, const Database& db) {
    std::vector<std::string> keys = KeysOf(word);
    std::string here;
    if (GetCurrentDir(-1, true, here) != 0)
        return keys;
    const std::vector<std::string> working = NamesFromRoot("\\", {});
    const std::vector<std::string> folderNames = NamesFromRoot(here, working);
    const std::vector<std::string> file = NamesFromRoot(BackslashedSpec(word), folderNames);
    for (const Block& block : db.Blocks)
        ForEachDirectorySpec(cache, block.Settings, [&](const std::string& spec) {
            const std::string key = KeyBelowFolder(ReachOf(spec).Folder, folderNames, file);
            if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
            return false;
        });
    return keys;
}

// True when a walk of spec (with the block's patterns) would hand out the
// file recorded as key.
bool SpecReaches(const std::string& spec, const BlockSettings& settings, const std::string& key) {
    return Reaches(ReachOf(BackslashedSpec(spec), &settings.Excludes), key);
}

bool BlockReaches(ResolverCache& cache, const BlockSettings& settings, const std::string& key) {
    bool reached = false;
    ForEachDirectorySpec(cache, settings, [&](const std::string& spec) {
        reached = SpecReaches(spec, settings, key);
        return reached;
    });
    return reached;
}

// The observation of the regular file at nativePath, with its CRC, digests
// and status; false when there is none.
bool ObservedOnDisk(const std::string& nativePath, DigestSet digests, Observation& seen) {
    FileStatus3 status;
    if (DosQueryPathInfo(nativePath, status) != NO_ERROR ||
        (status.Stamp.attrFile & FILE_DIRECTORY))
        return false;
    seen = ObservedByName(CrcOfFile(nativePath, digests), status, StatusFrom::Query);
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
bool AddNewName(ResolverCache& cache, Database& db, Block& block, const std::string& key,
                const Observation& seen, char delimiter) {
    if (!BlockReaches(cache, block.Settings, key))
        return false;
    const size_t slash = key.rfind('\\');
    const std::string directory = key.substr(0, slash + 1);
    const std::string entry = EntryText(key, key.substr(slash + 1), seen, delimiter,
                                        SchemaOrNull(block.Settings.Columns));
    const auto group = block.LastOfDirectory.find(directory);
    auto made = std::find_if(block.NewGroups.begin(), block.NewGroups.end(),
                             [&](const auto& g) { return g.first == directory; });
    if (group != block.LastOfDirectory.end())
        db.Lines[group->second].InsertAfter += entry;
    else if (made != block.NewGroups.end())
        made->second += entry;
    else
        block.NewGroups.emplace_back(directory, entry);
    ++block.Accepted;
    return true;
}

// One name accepted into db; false after its message when it is neither
// recorded nor on disk, or no block's specifications reach it.
bool AcceptName(ResolverCache& cache, Database& db, CrcList& old, const std::string& word,
                const std::string& dbName, char delimiter, Accepted& accepted) {
    const std::vector<std::string> keys = KeysOf(cache, word, db);
    std::string key;
    for (const std::string& candidate : keys) {
        if (db.EntryLines.count(candidate)) {
            key = candidate;
            break;
        }
    }
    const bool recorded = !key.empty();
    if (!recorded)
        key = keys.front();
    const std::string nativePath = PathExists(word) ? word : ResolveNativePath(cache, key);
    Observation seen;
    const bool onDisk = ObservedOnDisk(nativePath, DigestsOf(old.Columns), seen);
    // The column values, for a block that records them (the digests in the same read).
    CurrentState current = onDisk ? CurrentStateOf(seen, old.Columns) : CurrentState{};
    if (onDisk && seen.Read.Outcome == ReadOutcome::ChangedWhileRead)
        std::fprintf(stderr, "%s\n", NameForConsole(ChangeWarning(key)).c_str());
    if (!recorded && !onDisk) {
        std::fprintf(stderr, "\"%s\" is neither recorded in \"%s\" nor on disk.\n",
                     NameForConsole(word).c_str(), NameForConsole(dbName).c_str());
        return false;
    }
    // Its entry line could not be read back whole, as CREATE refuses it too.
    if (!recorded && HoldsLineBreaker(key, delimiter)) {
        std::fprintf(stderr, "\"%s\" cannot be recorded: it holds the delimiter or a line end.\n",
                     NameForConsole(word).c_str());
        return false;
    }
    if (recorded) {
        const CrcEntry* entry = FindAndMarkCrcEntry(old, key);
        const auto [first, last] = db.EntryLines.equal_range(key);
        if (!onDisk)
            current.Result = Access::Missing;
        const Outcome outcome = Judge(entry, current, VerdictRules{true, false},
                                      entry ? ExtraOf(old, *entry) : nullptr);
        if (outcome == Outcome::Same)
            return true;
        for (auto it = first; it != last; ++it) {
            DatabaseLine& line = db.Lines[it->second];
            line.Removed = true;
            const ColumnSchema* columns = nullptr;
            for (Block& block : db.Blocks)
                if (block.First <= it->second && it->second < block.Trailer) {
                    ++block.Accepted;
                    columns = SchemaOrNull(block.Settings.Columns);
                }
            if (onDisk)
                line.Replacement =
                    EntryText(key, db.NameFields[it->second], seen, delimiter, columns);
        }
        const ExtraFields* recordedExtra = entry ? ExtraOf(old, *entry) : nullptr;
        Accept(cache, accepted, outcome, key, entry, recordedExtra, onDisk ? &current : nullptr,
               recordedExtra != nullptr);
        return true;
    }
    for (const std::string& candidate : keys)
        for (Block& block : db.Blocks)
            if (AddNewName(cache, db, block, candidate, seen, delimiter)) {
                Accept(cache, accepted, Judge(nullptr, current, VerdictRules{true, false}),
                       candidate, nullptr, nullptr, &current, !block.Settings.Columns.Empty());
                return true;
            }
    std::fprintf(stderr, "\"%s\" is not reached by any file specification of \"%s\".\n",
                 NameForConsole(word).c_str(), NameForConsole(dbName).c_str());
    return false;
}

std::string EditedText(Database& db) {
    const std::string now = [] {
        std::string date = LocalAsctimeNow();
        if (!date.empty() && date.back() == '\n')
            date.pop_back();
        return date;
    }();
    // New groups and the update comment go before each block's trailer.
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
    std::string text;
    for (size_t i = 0; i < db.Lines.size(); ++i) {
        const DatabaseLine& line = db.Lines[i];
        if (const auto it = before.find(i); it != before.end())
            text += it->second;
        text += line.Removed ? line.Replacement : line.Text;
        text += line.InsertAfter;
    }
    return text;
}

int AcceptNames(UpdateRun& run, DatabaseOutput& output, const std::string& name,
                const std::vector<std::string>& words) {
    const ProgramOptions& options = run.Options;
    Accepted& accepted = run.Done;
    Database db;
    SplitLines(output.OldBytes, db.Lines);
    MapDatabase(db, options.Delimiter);
    std::set<std::string> done;
    for (const std::string& word : words) {
        if (!done.insert(word).second)
            continue;
        if (!AcceptName(run.Resolver, db, run.Main, word, name, options.Delimiter, accepted)) {
            AbandonDatabaseOutput(output); // nothing is written
            accepted = Accepted{};
            return RC_UPDATE_UNKNOWN_NAME;
        }
    }
    // A keyed database gets every #Hmac line anew over the edited text.
    if (accepted.Total == 0)
        AbandonDatabaseOutput(output);
    else if (const int failed = CommitDatabaseText(
                 output, name,
                 run.Key ? RekeyedText(EditedText(db), options.Delimiter, *run.Key)
                         : EditedText(db))) {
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
    return EndRunReport(run, result);
}
