#include "crclist/filespec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "console/console.h"
#include "crclist/format.h"
#include "frame/endings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "textutil/textutil.h"

namespace {

// The real paths of the '@' list files being read, outermost first.
std::vector<std::string>& ListFileChain() {
    static std::vector<std::string> chain;
    return chain;
}

enum class ListLine { Read, End, TooLong };

// Reads one line without its line feed, from a file or a stream alike (a
// FIFO, a device), one character at a time. A line may hold at most as many
// characters as the database reader takes (its line end counted as one):
// past that it is TooLong and reading stops, so an endless line cannot fill
// the memory. End at the end of the file or on a read error (ferror tells).
ListLine ReadListLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(file)) != EOF) {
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

int CantOpenList(const std::string& listName, int cannotOpenCode) {
    std::fprintf(stderr, "ERROR: Can't open '@' file \"%s\" (%s)\n",
                 NameForConsole(listName).c_str(), LastErrorText());
    return cannotOpenCode;
}

} // namespace

std::string BackslashedSpec(std::string spec) {
    std::replace(spec.begin(), spec.end(), '/', '\\');
    return spec;
}

void SplitFileSpec(const std::string& spec, std::string& directory, std::string& mask) {
    size_t slash = spec.rfind('\\');
    if (slash != std::string::npos) {
        directory = spec.substr(0, slash);
        mask = spec.substr(slash + 1);
    } else {
        if (GetCurrentDir(-1, true, directory) != 0) {
            std::fputs("WARNING: Using relative directory as can't get current directory.\a\n",
                       stderr);
            directory = ".";
        }
        mask = spec;
    }
    if (mask.empty())
        mask = "*.*";
}

int ForEachListFileSpec(const std::string& listName, int cannotOpenCode,
                        const std::function<int(const std::string& spec)>& eachSpec,
                        const std::function<void()>& beforeMessage) {
    auto announce = [&beforeMessage] {
        const int saved = errno; // the message tells why the file failed
        if (beforeMessage)
            beforeMessage();
        errno = saved;
    };
    // An empty name names no file (a bare path would be taken for the root).
    std::string nativeName = listName.empty() ? std::string() : ResolveNativePath(listName);
    std::FILE* file = std::fopen(nativeName.c_str(), "rb");
    if (!file) {
        announce();
        return CantOpenList(listName, cannotOpenCode);
    }
    std::string realName = CanonicalPath(nativeName);
    std::vector<std::string>& chain = ListFileChain();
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
    while ((got = ReadListLine(file, line)) == ListLine::Read) {
        ++lineNumber;
        line = BackslashedSpec(std::move(line));
        TrimTrailing(nullptr, line, ";");
        size_t start = SkipLeadingWhitespace(nullptr, line);
        if (start == line.size() || line[start] == ';')
            continue;
        KeepLastError(result, eachSpec(line.substr(start)));
    }
    if (got == ListLine::TooLong) {
        std::fclose(file);
        chain.pop_back();
        announce();
        std::fprintf(stderr, "ERROR: Line %ld of '@' file \"%s\" is longer than %zu characters\n",
                     lineNumber + 1, NameForConsole(listName).c_str(), READER_LINE - 1);
        return cannotOpenCode;
    }
    if (std::ferror(file)) {
        int readError = errno;
        std::fclose(file);
        chain.pop_back();
        announce();
        errno = readError;
        return CantOpenList(listName, cannotOpenCode);
    }
    std::fclose(file);
    chain.pop_back();
    return result;
}
