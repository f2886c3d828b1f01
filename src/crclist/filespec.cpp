#include "crclist/filespec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "console/console.h"
#include "frame/endings.h"
#include "platform/platform.h"
#include "textutil/textutil.h"

namespace {

// The real paths of the '@' list files being read, outermost first.
std::vector<std::string>& ListFileChain() {
    static std::vector<std::string> chain;
    return chain;
}

// Reads one whole line without its line feed; false at the end of the file
// or on a read error (ferror tells which).
bool ReadWholeLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(file)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty() && !std::ferror(file);
}

int CantOpenList(const std::string& listName, int cannotOpenCode) {
    std::fprintf(stderr, "ERROR: Can't open '@' file \"%s\" (%s)\n", listName.c_str(),
                 LastErrorText());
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
                        const std::function<int(const std::string& spec)>& eachSpec) {
    // An empty name names no file (a bare path would be taken for the root).
    std::string nativeName = listName.empty() ? std::string() : ResolveNativePath(listName);
    std::FILE* file = std::fopen(nativeName.c_str(), "rb");
    if (!file)
        return CantOpenList(listName, cannotOpenCode);
    std::string realName = CanonicalPath(nativeName);
    std::vector<std::string>& chain = ListFileChain();
    if (std::find(chain.begin(), chain.end(), realName) != chain.end()) {
        std::fclose(file);
        std::fprintf(stderr, "ERROR: '@' file \"%s\" includes itself\n", listName.c_str());
        return cannotOpenCode;
    }
    chain.push_back(realName);
    int result = 0;
    std::string line;
    while (ReadWholeLine(file, line)) {
        line = BackslashedSpec(std::move(line));
        TrimTrailing(nullptr, line, ";");
        size_t start = SkipLeadingWhitespace(nullptr, line);
        if (start == line.size() || line[start] == ';')
            continue;
        KeepLastError(result, eachSpec(line.substr(start)));
    }
    if (std::ferror(file)) {
        int readError = errno;
        std::fclose(file);
        chain.pop_back();
        errno = readError;
        return CantOpenList(listName, cannotOpenCode);
    }
    std::fclose(file);
    chain.pop_back();
    return result;
}
