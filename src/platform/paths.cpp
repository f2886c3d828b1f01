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

using Folder = ResolverCache::Folder;
using platform_internal::FirstUpperNamed;
using platform_internal::IndexUpperNames;
constexpr uint32_t NO_TWIN = FolderListing::NO_TWIN;

auto NameAtOf(const Folder& folder) {
    return [&folder](size_t i) -> std::string_view { return folder.Names[i]; };
}

Folder ReadFolder(const std::string& directory) {
    Folder folder;
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return folder;
    while (const struct dirent* entry = readdir(dir))
        folder.Names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(folder.Names.begin(), folder.Names.end());
    for (size_t i = 0; i < folder.Names.size(); ++i)
        if (folder.Names[i].find('\\') != std::string::npos)
            folder.WithBackslash.push_back(i);
    IndexUpperNames(folder.Names.size(), NameAtOf(folder), folder.Slots, folder.NextTwin);
    return folder;
}

// The first name of the folder whose upper case is name's (NO_TWIN: none).
uint32_t FirstUpperOf(const Folder& folder, std::string_view name) {
    return FirstUpperNamed(folder.Slots, NameAtOf(folder), name);
}

// The names of the folder whose upper case is name's, when there are two or more.
std::vector<uint32_t> TwinsOf(const Folder& folder, std::string_view name) {
    std::vector<uint32_t> twins;
    const uint32_t first = FirstUpperOf(folder, name);
    if (first == NO_TWIN || folder.NextTwin[first] == NO_TWIN)
        return twins;
    for (uint32_t i = first; i != NO_TWIN; i = folder.NextTwin[i])
        twins.push_back(i);
    return twins;
}

// A call of the resolver holds its lock throughout, and begins by dropping
// the folders used longest ago while the names kept are past the bound, so
// no folder a call holds is dropped under it. The folder used last stays,
// however many names it has: one huge folder is not read again for every
// name in it.
std::unique_lock<std::mutex> HoldResolver(ResolverCache& cache) {
    std::unique_lock<std::mutex> held(cache.Lock);
    while (cache.Names > cache.MostNames && cache.UseOrder.size() > 1) {
        const auto oldest = cache.ByDirectory.find(cache.UseOrder.front());
        cache.Names -= oldest->second.Listing->Names.size();
        cache.ByDirectory.erase(oldest);
        cache.UseOrder.pop_front();
    }
    return held;
}

// The folder as read the first time it was asked for (since it was last
// dropped), so a name made later in it is not seen.
const std::shared_ptr<const Folder>& Keep(ResolverCache& cache, const std::string& directory,
                                          Folder folder) {
    ++cache.FolderReads;
    cache.Names += folder.Names.size();
    ResolverCache::Kept kept{std::make_shared<const Folder>(std::move(folder)),
                             cache.UseOrder.insert(cache.UseOrder.end(), directory)};
    return cache.ByDirectory.emplace(directory, std::move(kept)).first->second.Listing;
}

const std::shared_ptr<const Folder>& KeptFolderOf(ResolverCache& cache,
                                                  const std::string& directory) {
    if (const auto kept = cache.ByDirectory.find(directory); kept != cache.ByDirectory.end()) {
        cache.UseOrder.splice(cache.UseOrder.end(), cache.UseOrder, kept->second.InUseOrder);
        return kept->second.Listing;
    }
    return Keep(cache, directory, ReadFolder(directory));
}

const Folder& FolderOf(ResolverCache& cache, const std::string& directory) {
    return *KeptFolderOf(cache, directory);
}

// The entry of a folder that stands for name: the exact one, else the first
// whose upper case equals the name's; nullptr when there is none.
const std::string* EntryOf(const Folder& folder, std::string_view name) {
    const auto exact = std::lower_bound(folder.Names.begin(), folder.Names.end(), name);
    if (exact != folder.Names.end() && *exact == name)
        return &*exact;
    const uint32_t folded = FirstUpperOf(folder, name);
    return folded == NO_TWIN ? nullptr : &folder.Names[folded];
}

// The same in the folder at directory.
const std::string* FindEntry(ResolverCache& cache, const std::string& directory,
                             std::string_view name) {
    return EntryOf(FolderOf(cache, directory), name);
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
// The working directory is asked for once a run (the program never changes
// it), not once a name.
std::string ListingDirectory(const std::string& resolvedPrefix, bool relative,
                             ResolverCache& cache) {
    std::string& workingDirectory = cache.WorkingDirectory;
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

// The directory to read for the entries of a native directory.
std::string ListingOfNative(ResolverCache& cache, const std::string& nativeDirectory) {
    const bool relative = nativeDirectory.empty() || nativeDirectory[0] != '/';
    return ListingDirectory(nativeDirectory + "/", relative, cache);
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

// One search through the entries a design path may stand for: the
// components from `at` on, below the native prefix resolved so far (ending
// in '/' unless it is empty). Step says which entries of the folder at
// prefix (listed as directory) the component at `at` leads to, and goes on
// From each.
struct PathSearch {
    ResolverCache& Cache;
    const std::vector<std::string>& Components;
    bool Relative;
    size_t Limit;
    void (*Step)(PathSearch& search, size_t at, const std::string& prefix,
                 const std::string& directory);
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
        Step(*this, at, prefix, ListingDirectory(prefix, Relative, Cache));
    }
};

// The readings of a name with backslashes: the entry the component names by
// itself, then every entry of the folder whose name holds backslashes and
// equals the components it spans, joined by them.
void ReadingStep(PathSearch& search, size_t at, const std::string& prefix,
                 const std::string& directory) {
    const std::string& component = search.Components[at];
    if (const std::string* entry = FindEntry(search.Cache, directory, component))
        search.From(at + 1, prefix + *entry + "/");
    const Folder& folder = FolderOf(search.Cache, directory);
    for (size_t index : folder.WithBackslash) {
        const std::string& name = folder.Names[index];
        const size_t separators = static_cast<size_t>(std::count(name.begin(), name.end(), '\\'));
        if (at + separators >= search.Components.size())
            continue;
        std::string joined = component;
        for (size_t k = 1; k <= separators; ++k)
            joined += "\\" + search.Components[at + k];
        if (joined == name || UpperCasedAscii(joined) == UpperCasedAscii(name))
            search.From(at + separators + 1, prefix + name + "/");
    }
}

// Case twins: every entry of the folder whose upper case is the
// component's; what leads nowhere (a file where a folder should be) drops
// out.
void TwinStep(PathSearch& search, size_t at, const std::string& prefix,
              const std::string& directory) {
    const Folder& folder = FolderOf(search.Cache, directory);
    for (uint32_t i = FirstUpperOf(folder, search.Components[at]); i != NO_TWIN;
         i = folder.NextTwin[i])
        search.From(at + 1, prefix + folder.Names[i] + "/");
}

// What a search by step finds for designPath, at most limit paths.
std::vector<std::string> SearchPath(ResolverCache& cache, const std::string& designPath,
                                    size_t limit, decltype(PathSearch::Step) step) {
    const std::string native = DesignToNative(designPath);
    const std::vector<std::string> components = NativeComponents(native);
    const auto held = HoldResolver(cache);
    PathSearch search{cache, components, native[0] != '/', limit, step, {}};
    search.From(0, std::string());
    return search.Found;
}

} // namespace

std::shared_ptr<const Folder> ResolvedFolder(ResolverCache& cache,
                                             const std::string& nativeDirectory) {
    const auto held = HoldResolver(cache);
    return KeptFolderOf(cache, ListingOfNative(cache, nativeDirectory));
}

void ReadFolderAhead(ResolverCache& cache, const std::string& nativeDirectory) {
    std::string directory;
    {
        const auto held = HoldResolver(cache);
        directory = ListingOfNative(cache, nativeDirectory);
        if (cache.ByDirectory.count(directory) != 0)
            return;
    }
    Folder folder = ReadFolder(directory);
    const auto held = HoldResolver(cache);
    if (cache.ByDirectory.count(directory) == 0) // not read meanwhile by another
        Keep(cache, directory, std::move(folder));
}

std::string NativeNameIn(const Folder& folder, const std::string& nativeDirectory,
                         std::string_view name) {
    const std::string* entry = EntryOf(folder, name);
    std::string path;
    path.reserve(nativeDirectory.size() + 1 + name.size());
    path.append(nativeDirectory).append("/").append(entry ? std::string_view(*entry) : name);
    return path;
}

std::vector<std::string> CaseTwinsIn(const Folder& folder, const std::string& nativeDirectory,
                                     std::string_view name, size_t limit) {
    std::vector<std::string> paths;
    for (uint32_t i : TwinsOf(folder, name)) {
        if (paths.size() == limit)
            break;
        paths.push_back(nativeDirectory + "/" + folder.Names[i]);
    }
    return paths;
}

std::vector<std::string> CaseTwinsOnThePath(ResolverCache& cache, const std::string& designPath,
                                            size_t limit) {
    std::vector<std::string> found = SearchPath(cache, designPath, limit, TwinStep);
    // Each path found is an entry of a folder read: what is there.
    return found.size() < 2 ? std::vector<std::string>{} : found;
}

std::vector<std::string> BackslashReadingsOf(ResolverCache& cache, const std::string& designPath,
                                             size_t limit) {
    // Each name by itself first: the plain reading.
    return SearchPath(cache, designPath, limit, ReadingStep);
}

bool BackslashNamesOnTheWay(ResolverCache& cache, const std::string& designPath) {
    const std::string native = DesignToNative(designPath);
    const auto held = HoldResolver(cache);
    const std::vector<std::string> components = NativeComponents(native);
    const bool relative = native[0] != '/';
    std::string prefix;
    for (size_t at = 0; at < components.size(); ++at) {
        const std::string& component = components[at];
        if (component.empty() || component == "." || component == "..") {
            prefix += component + "/";
            continue;
        }
        const std::string directory = ListingDirectory(prefix, relative, cache);
        if (!FolderOf(cache, directory).WithBackslash.empty())
            return true;
        const std::string* entry = FindEntry(cache, directory, component);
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

std::string ResolveNativePath(ResolverCache& cache, const std::string& designPath) {
    const std::string native = DesignToNative(designPath);
    const auto held = HoldResolver(cache);
    const bool relative = native[0] != '/';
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
                FindEntry(cache, ListingDirectory(resolved, relative, cache), component);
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

std::string ResolveNativeName(ResolverCache& cache, const std::string& nativeDirectory,
                              const std::string& name) {
    const auto held = HoldResolver(cache);
    return NativeNameIn(FolderOf(cache, ListingOfNative(cache, nativeDirectory)), nativeDirectory,
                        name);
}

std::vector<std::string> CaseTwinsOf(ResolverCache& cache, const std::string& nativePath) {
    const size_t slash = nativePath.rfind('/');
    std::string directory = slash == std::string::npos ? "" : nativePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    const auto held = HoldResolver(cache);
    const Folder& folder = FolderOf(
        cache, ListingDirectory(directory, nativePath.empty() || nativePath[0] != '/', cache));
    std::vector<std::string> paths;
    for (uint32_t i : TwinsOf(folder, name))
        paths.push_back(directory + folder.Names[i]);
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
