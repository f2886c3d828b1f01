#include "walk/walked_names.h"

#include <algorithm>
#include <utility>

#include "crclist/filespec.h"
#include "platform/names.h"

namespace {

// The names of a design path from the root, upper-cased, as the folders
// are entered; a relative path goes on from working.
std::vector<std::string> NamesFromTheRoot(std::string path, const std::vector<std::string>& working,
                                          NameCase cased) {
    if (path.size() >= 2 && path[1] == ':')
        path.erase(0, 2);
    std::vector<std::string> names;
    if (path.empty() || path[0] != '\\')
        names = working;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = CasedAs(path.substr(at, end - at), cased);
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

} // namespace

std::string WalkedName(const std::string& directory, const std::string& name, NameCase names) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size()); // one allocation: a walk names every file
    return CasedAs(std::move(path.append(directory).append(1, '\\').append(name)), names);
}

std::string NameUnderFolder(const std::string& folder, const std::string& here,
                            const std::string& path, NameCase names) {
    const std::vector<std::string> working = NamesFromTheRoot(here, {}, names);
    const std::vector<std::string> file = NamesFromTheRoot(path, working, names);
    const std::vector<std::string> from =
        NamesFromTheRoot(folder.empty() ? "\\" : folder, working, names);
    if (file.size() <= from.size() || !std::equal(from.begin(), from.end(), file.begin()))
        return "";
    std::string name = CasedAs(folder, names);
    for (size_t i = from.size(); i < file.size(); ++i)
        name = WalkedName(name, file[i], names);
    return name;
}

void ForEachDirectorySpec(ResolverCache& cache, const std::vector<std::string>& specs,
                          int listErrorCode,
                          const std::function<bool(const std::string& spec)>& each) {
    bool done = false;
    ListChain chain;
    std::function<void(const std::string&)> visit = [&](const std::string& spec) {
        if (done)
            return;
        if (!spec.empty() && spec[0] == '@') {
            ForEachListFileSpec(cache, spec.substr(1), listErrorCode, chain,
                                [&](const std::string& line) {
                                    visit(line);
                                    return 0;
                                });
            return;
        }
        done = each(BackslashedSpec(spec));
    };
    for (const std::string& spec : specs)
        visit(spec);
}
