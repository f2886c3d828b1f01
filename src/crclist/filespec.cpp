#include "crclist/filespec.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "crclist/format.h"
#include "frame/endings.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/paths.h"
#include "textutil/textutil.h"

namespace {

enum class ListLine { Read, End, TooLong };

// Reads one line without its line feed, from a file or a stream alike (a
// FIFO, a device), one character at a time. A line may hold at most as many
// characters as the database reader takes (its line end counted as one):
// past that it is TooLong and reading stops, so an endless line cannot fill
// the memory. End at the end of the file or on a read error (ferror tells).
ListLine ReadListLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = NextCharOfOwnStream(file)) != EOF) {
        if (c == '\n')
            return ListLine::Read;
        // A CR before the line feed is part of the line end, not counted.
        const bool lineEndCr = c == '\r' && line.size() + 1 == READER_LINE;
        if (line.size() + 1 >= READER_LINE && !lineEndCr)
            return ListLine::TooLong;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty() && !std::ferror(file) ? ListLine::Read : ListLine::End;
}

int CantOpenList(const std::string& listName, int cannotOpenCode, int errnoValue) {
    std::fprintf(stderr, "ERROR: Can't open '@' file \"%s\" (%s)\n",
                 NameForConsole(listName).c_str(), ErrorText(errnoValue).c_str());
    return cannotOpenCode;
}

} // namespace

std::string BackslashedSpec(std::string spec) {
    std::replace(spec.begin(), spec.end(), '/', '\\');
    return spec;
}

void SplitFileSpec(const std::string& spec, std::string& directory, std::string& mask,
                   const std::function<void()>& beforeWarning) {
    size_t slash = spec.rfind('\\');
    if (slash != std::string::npos) {
        directory = spec.substr(0, slash);
        mask = spec.substr(slash + 1);
    } else {
        if (GetCurrentDir(-1, true, directory) != 0) {
            if (beforeWarning)
                beforeWarning();
            std::fputs("WARNING: Using relative directory as can't get current directory.\a\n",
                       stderr);
            directory = ".";
        }
        mask = spec;
    }
    if (mask.empty())
        mask = "*.*";
}

int ForEachListFileSpec(ResolverCache& cache, const std::string& listName, int cannotOpenCode,
                        ListChain& chain,
                        const std::function<int(const std::string& spec)>& eachSpec,
                        const std::function<void()>& beforeMessage,
                        const std::function<void(const std::string& spec)>& aheadSpec) {
    auto announce = [&beforeMessage] {
        if (beforeMessage)
            beforeMessage();
    };
    // An empty name names no file (a bare path would be taken for the root).
    std::string nativeName = listName.empty() ? std::string() : ResolveNativePath(cache, listName);
    int openError = 0;
    std::FILE* file = OpenReadStream(nativeName, openError);
    if (!file) {
        announce();
        return CantOpenList(listName, cannotOpenCode, openError);
    }
    std::string realName = CanonicalPath(nativeName);
    if (std::find(chain.begin(), chain.end(), realName) != chain.end()) {
        std::fclose(file);
        announce();
        std::fprintf(stderr, "ERROR: '@' file \"%s\" includes itself\n",
                     NameForConsole(listName).c_str());
        return cannotOpenCode;
    }
    chain.push_back(realName);
    int result = 0;
    std::string line;
    long lineNumber = 0;
    ListLine got;
    // Only a file is read ahead: a stream's writer may wait for what its
    // lines make.
    const bool readAhead = aheadSpec && IsRegularFileStream(file);
    std::deque<std::string> ahead;
    while ((got = ReadListLine(file, line)) == ListLine::Read) {
        ++lineNumber;
        line = BackslashedSpec(std::move(line));
        TrimTrailing(nullptr, line, ";");
        size_t start = SkipLeadingWhitespace(nullptr, line);
        if (start == line.size() || line[start] == ';')
            continue;
        if (!readAhead) {
            KeepLastError(result, eachSpec(start == 0 ? line : line.substr(start)));
            continue;
        }
        aheadSpec(ahead.emplace_back(line, start));
        if (ahead.size() > LIST_LINES_AHEAD) {
            KeepLastError(result, eachSpec(ahead.front()));
            ahead.pop_front();
        }
    }
    for (const std::string& spec : ahead)
        KeepLastError(result, eachSpec(spec));
    if (got == ListLine::TooLong) {
        std::fclose(file);
        chain.pop_back();
        announce();
        std::fprintf(stderr, "ERROR: Line %ld of '@' file \"%s\" is longer than %zu characters\n",
                     lineNumber + 1, NameForConsole(listName).c_str(), READER_LINE - 1);
        return cannotOpenCode;
    }
    if (const int readError = StreamFailure(file)) {
        std::fclose(file);
        chain.pop_back();
        announce();
        return CantOpenList(listName, cannotOpenCode, readError);
    }
    std::fclose(file);
    chain.pop_back();
    return result;
}

std::string FolderWithoutMaskWarning(ResolverCache& cache, const std::string& spec) {
    const std::string typed = !spec.empty() && spec[0] == '+' ? spec.substr(1) : spec;
    if (typed.empty() || typed[0] == '@' || typed.back() == '/' || typed.back() == '\\' ||
        typed.find_first_of("*?") != std::string::npos)
        return std::string();
    FileStatus3 status;
    if (DosQueryPathInfo(ResolveNativePath(cache, BackslashedSpec(typed)), status) != NO_ERROR ||
        (status.Stamp.attrFile & FILE_DIRECTORY) == 0)
        return std::string();
    const std::string shown = NameForConsole(typed);
    return "WARNING: \"" + NameForConsole(spec) +
           "\" is a folder; without a mask it matches only files of that name in its parent. "
           "Write \"" +
           shown + "/\" for the files in it, or '+" + shown + "/*' for its whole tree.\n";
}

namespace {

// A specification whose folder is taken from the current directory: no
// leading backslash and no drive letter with one.
bool IsRelativeSpec(std::string_view spec) {
    if (!spec.empty() && spec[0] == '+')
        spec.remove_prefix(1);
    if (!spec.empty() && spec[0] == '@')
        spec.remove_prefix(1);
    const bool withDrive = spec.size() >= 3 && spec[1] == ':' && spec[2] == '\\';
    return !withDrive && (spec.empty() || spec[0] != '\\');
}

} // namespace

std::string CurrentDirWarning(const std::string& databaseName,
                              const std::vector<CrcVariable>& variables,
                              const std::string& currentDir) {
    std::string recordedDir;
    std::vector<std::string> warned;
    std::string warnings;
    for (const CrcVariable& variable : variables) {
        if (variable.Name == "CurrentDir") {
            recordedDir = variable.Value;
            continue;
        }
        if (variable.Name != "FileSpec" || !IsRelativeSpec(BackslashedSpec(variable.Value)) ||
            recordedDir.empty() || recordedDir == currentDir ||
            std::find(warned.begin(), warned.end(), recordedDir) != warned.end())
            continue;
        warned.push_back(recordedDir);
        warnings += "WARNING: \"" + NameForConsole(databaseName) +
                    "\" holds file specifications relative to its #CurrentDir \"" +
                    NameForConsole(recordedDir) + "\", but this run is in \"" +
                    NameForConsole(currentDir) + "\": they are looked for here.\n";
    }
    return warnings;
}
