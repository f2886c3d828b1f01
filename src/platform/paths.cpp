#include "platform/paths.h"

#include "platform/errors.h"
#include "platform/names.h"
#include "platform/platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The names of one directory as read once: sorted in byte order, and by
// upper-cased name the first of them in byte order.
struct DirectoryIndex {
    std::vector<std::string> Names;
    std::unordered_map<std::string, size_t> ByUpper;
    // The upper cases that more than one name has, with those names.
    std::unordered_map<std::string, std::vector<size_t>> Twins;
};

DirectoryIndex ReadDirectoryIndex(const std::string& directory) {
    DirectoryIndex index;
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return index;
    while (const struct dirent* entry = readdir(dir))
        index.Names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(index.Names.begin(), index.Names.end());
    for (size_t i = 0; i < index.Names.size(); ++i) {
        std::string upper = UpperCasedAscii(index.Names[i]);
        const auto [first, added] = index.ByUpper.emplace(upper, i);
        if (added)
            continue;
        std::vector<size_t>& twins = index.Twins[upper];
        if (twins.empty())
            twins.push_back(first->second);
        twins.push_back(i);
    }
    return index;
}

// Each directory is read the first time it is asked for and never again, so
// a name made later in a directory already read is not seen.
const DirectoryIndex& IndexOf(const std::string& directory) {
    static std::unordered_map<std::string, DirectoryIndex> cache;
    auto it = cache.find(directory);
    if (it == cache.end())
        it = cache.emplace(directory, ReadDirectoryIndex(directory)).first;
    return it->second;
}

// The entry of directory that stands for name: the exact one, else the first
// whose upper case equals the name's; nullptr when there is none.
const std::string* FindEntry(const std::string& directory, std::string_view name) {
    const DirectoryIndex& index = IndexOf(directory);
    const auto exact = std::lower_bound(index.Names.begin(), index.Names.end(), name);
    if (exact != index.Names.end() && *exact == name)
        return &*exact;
    const auto folded = index.ByUpper.find(UpperCasedAscii(std::string(name)));
    return folded == index.ByUpper.end() ? nullptr : &index.Names[folded->second];
}

std::string WorkingDirectory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// The directory to read for the components resolved so far: the resolved
// prefix without its trailing separators, made absolute for a relative path.
std::string ListingDirectory(const std::string& resolvedPrefix, bool relative,
                             std::string& workingDirectory) {
    std::string_view prefix(resolvedPrefix);
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (!relative)
        return prefix.empty() ? std::string("/") : std::string(prefix);
    if (workingDirectory.empty()) {
        workingDirectory = WorkingDirectory();
        if (workingDirectory.empty())
            workingDirectory = ".";
    }
    if (prefix.empty())
        return workingDirectory;
    std::string directory = workingDirectory;
    if (directory.back() != '/')
        directory += '/';
    directory.append(prefix);
    return directory;
}

// The names of a directory that hold a backslash, with their upper cases,
// from its index (and cached beside it).
struct BackslashName {
    std::string Name;
    std::string Upper;
    size_t Separators; // backslashes in it
};

const std::vector<BackslashName>& BackslashNamesOf(const std::string& directory) {
    static std::unordered_map<std::string, std::vector<BackslashName>> cache;
    auto it = cache.find(directory);
    if (it != cache.end())
        return it->second;
    std::vector<BackslashName> names;
    for (const std::string& name : IndexOf(directory).Names)
        if (name.find('\\') != std::string::npos)
            names.push_back({name, UpperCasedAscii(name),
                             static_cast<size_t>(std::count(name.begin(), name.end(), '\\'))});
    return cache.emplace(directory, std::move(names)).first->second;
}

std::vector<std::string> NativeComponents(const std::string& native) {
    std::vector<std::string> components;
    size_t start = 0;
    for (;;) {
        const size_t slash = native.find('/', start);
        components.push_back(
            native.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos)
            return components;
        start = slash + 1;
    }
}

// One search through the readings: the components from `at` on, below the
// native prefix resolved so far (ending in '/' unless it is empty).
struct ReadingSearch {
    const std::vector<std::string>& Components;
    bool Relative;
    size_t Limit;
    std::string WorkingDirectory;
    std::vector<std::string> Found;

    void From(size_t at, const std::string& prefix) {
        if (Found.size() >= Limit)
            return;
        if (at == Components.size()) {
            Found.push_back(prefix.substr(0, prefix.size() - 1));
            return;
        }
        const std::string& component = Components[at];
        if (component.empty() || component == "." || component == "..") {
            From(at + 1, prefix + component + "/");
            return;
        }
        const std::string directory = ListingDirectory(prefix, Relative, WorkingDirectory);
        if (const std::string* entry = FindEntry(directory, component))
            From(at + 1, prefix + *entry + "/");
        for (const BackslashName& name : BackslashNamesOf(directory)) {
            if (at + name.Separators >= Components.size())
                continue;
            std::string joined = component;
            for (size_t k = 1; k <= name.Separators; ++k)
                joined += "\\" + Components[at + k];
            if (joined == name.Name || UpperCasedAscii(joined) == name.Upper)
                From(at + name.Separators + 1, prefix + name.Name + "/");
        }
    }
};

// One search for every entry a design path answers to without regard to
// case: at each name, every entry of its folder whose upper case is the
// name's; what leads nowhere (a file where a folder should be) drops out.
struct TwinSearch {
    const std::vector<std::string>& Components;
    bool Relative;
    size_t Limit;
    std::string WorkingDirectory;
    std::vector<std::string> Found;

    void From(size_t at, const std::string& prefix) {
        if (Found.size() >= Limit)
            return;
        if (at == Components.size()) {
            Found.push_back(prefix.substr(0, prefix.size() - 1));
            return;
        }
        const std::string& component = Components[at];
        if (component.empty() || component == "." || component == "..") {
            From(at + 1, prefix + component + "/");
            return;
        }
        const DirectoryIndex& index = IndexOf(ListingDirectory(prefix, Relative, WorkingDirectory));
        const std::string upper = UpperCasedAscii(component);
        if (const auto twins = index.Twins.find(upper); twins != index.Twins.end()) {
            for (size_t i : twins->second)
                From(at + 1, prefix + index.Names[i] + "/");
        } else if (const auto one = index.ByUpper.find(upper); one != index.ByUpper.end()) {
            From(at + 1, prefix + index.Names[one->second] + "/");
        }
    }
};

} // namespace

std::vector<std::string> CaseTwinsOnThePath(const std::string& designPath, size_t limit) {
    const std::string native = DesignToNative(designPath);
    const std::vector<std::string> components = NativeComponents(native);
    TwinSearch search{components, native[0] != '/', limit, std::string(), {}};
    search.From(0, std::string());
    // Each path found is an entry of a folder read: what is there.
    return search.Found.size() < 2 ? std::vector<std::string>{} : search.Found;
}

std::vector<std::string> BackslashReadingsOf(const std::string& designPath, size_t limit) {
    const std::string native = DesignToNative(designPath);
    const std::vector<std::string> components = NativeComponents(native);
    ReadingSearch search{components, native[0] != '/', limit, std::string(), {}};
    search.From(0, std::string()); // each name by itself first: the plain reading
    return search.Found;
}

bool BackslashNamesOnTheWay(const std::string& designPath) {
    const std::string native = DesignToNative(designPath);
    const std::vector<std::string> components = NativeComponents(native);
    const bool relative = native[0] != '/';
    std::string workingDirectory;
    std::string prefix;
    for (size_t at = 0; at < components.size(); ++at) {
        const std::string& component = components[at];
        if (component.empty() || component == "." || component == "..") {
            prefix += component + "/";
            continue;
        }
        const std::string directory = ListingDirectory(prefix, relative, workingDirectory);
        if (!BackslashNamesOf(directory).empty())
            return true;
        const std::string* entry = FindEntry(directory, component);
        if (!entry)
            return false;
        prefix += *entry + "/";
    }
    return false;
}

std::string DesignToNative(const std::string& designPath) {
    const bool hasDrive =
        designPath.size() >= 2 && IsAsciiLetter(designPath[0]) && designPath[1] == ':';
    std::string native = hasDrive ? designPath.substr(2) : designPath;
    std::replace(native.begin(), native.end(), '\\', '/');
    if (native.empty())
        native = "/";
    return native;
}

std::string NativeChildPath(const std::string& nativeDirectory, const std::string& name) {
    if (!nativeDirectory.empty() && nativeDirectory.back() == '/')
        return nativeDirectory + name;
    return nativeDirectory + "/" + name;
}

std::string ResolveNativePath(const std::string& designPath) {
    const std::string native = DesignToNative(designPath);
    const bool relative = native[0] != '/';
    std::string workingDirectory;
    std::string resolved;
    resolved.reserve(native.size());
    size_t start = 0;
    for (;;) {
        const size_t slash = native.find('/', start);
        const size_t end = slash == std::string::npos ? native.size() : slash;
        const std::string_view component(native.data() + start, end - start);
        if (!component.empty() && component != "." && component != "..") {
            // A name not found is kept as given. The search goes on below it:
            // if the name was made after its directory was read it still
            // leads somewhere, and if it is missing nothing below it is found.
            const std::string* entry =
                FindEntry(ListingDirectory(resolved, relative, workingDirectory), component);
            resolved += entry ? std::string_view(*entry) : component;
        } else {
            resolved += component;
        }
        if (slash == std::string::npos)
            break;
        resolved += '/';
        start = slash + 1;
    }
    return resolved;
}

std::string ResolveNativeName(const std::string& nativeDirectory, const std::string& name) {
    std::string workingDirectory;
    const bool relative = nativeDirectory.empty() || nativeDirectory[0] != '/';
    const std::string* entry =
        FindEntry(ListingDirectory(nativeDirectory + "/", relative, workingDirectory), name);
    return nativeDirectory + "/" + (entry ? *entry : name);
}

std::vector<std::string> CaseTwinsOf(const std::string& nativePath) {
    const size_t slash = nativePath.rfind('/');
    std::string directory = slash == std::string::npos ? "" : nativePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    std::string workingDirectory;
    const DirectoryIndex& index = IndexOf(
        ListingDirectory(directory, nativePath.empty() || nativePath[0] != '/', workingDirectory));
    std::vector<std::string> paths;
    const auto twins = index.Twins.find(UpperCasedAscii(name));
    if (twins != index.Twins.end())
        for (size_t i : twins->second)
            paths.push_back(directory + index.Names[i]);
    return paths;
}

APIRET DosQueryCurrentDisk(uint32_t& disk) {
    disk = 3;
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(uint32_t disk, std::string& directory) {
    (void)disk; // every drive letter names the one root
    errno = 0;
    const std::string working = WorkingDirectory();
    if (working.empty())
        return ErrnoToApiret(errno);
    const size_t first = working.find_first_not_of('/');
    directory = first == std::string::npos ? std::string() : working.substr(first);
    std::replace(directory.begin(), directory.end(), '/', '\\');
    return NO_ERROR;
}
