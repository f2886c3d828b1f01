// What the walk hands out and what a specification is said to reach are one
// rule: on generated trees, every file a walk of a specification hands out
// is one Reaches says it reaches, and no other. COMPARE's choice between
// DELETED and CAN'T ACCESS (ReachesBelow) and UPDATE's choice of block
// (Reaches) stand on this.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crclist/exclude.h"
#include "platform/names.h"
#include "support/test_support.h"
#include "walk/walk.h"

using namespace testing_support;

namespace {

// A generated tree: its files by their path below the root, '/' between.
struct Tree {
    std::vector<std::string> Files;
    std::vector<std::string> Folders;
};

std::string NameFrom(std::mt19937& random) {
    static const std::vector<std::string> NAMES = {
        "a",    "B",   "log.log", "x.txt", "X.TXT", ".hidden", "no_ext", "sub1",
        "Sub2", "a.b", "a.b.c",   "tmp",   "t1",    "q.Log",   "cache",  "read.me"};
    return NAMES[random() % NAMES.size()];
}

// Folders up to three deep, a few files in each; names repeat across
// folders and differ only in case within one now and then.
void Grow(const std::string& root, const std::string& below, int depth, std::mt19937& random,
          Tree& tree) {
    const int files = static_cast<int>(random() % 5);
    for (int i = 0; i < files; ++i) {
        const std::string relative = below + NameFrom(random);
        if (std::find(tree.Files.begin(), tree.Files.end(), relative) != tree.Files.end() ||
            std::find(tree.Folders.begin(), tree.Folders.end(), relative) != tree.Folders.end())
            continue;
        WriteFile(root + "/" + relative, relative);
        tree.Files.push_back(relative);
    }
    if (depth == 3)
        return;
    const int folders = static_cast<int>(random() % 3);
    for (int i = 0; i < folders; ++i) {
        const std::string relative = below + NameFrom(random);
        if (std::find(tree.Files.begin(), tree.Files.end(), relative) != tree.Files.end() ||
            std::find(tree.Folders.begin(), tree.Folders.end(), relative) != tree.Folders.end())
            continue;
        MakeDirs(root + "/" + relative);
        tree.Folders.push_back(relative);
        Grow(root, relative + "/", depth + 1, random, tree);
    }
}

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The keys the walk of spec hands out, as many times as it hands each out.
std::map<std::string, int> WalkedKeys(const std::string& spec,
                                      const std::vector<std::string>& excludes) {
    WalkSettings settings;
    settings.Excludes = &excludes;
    std::map<std::string, int> keys;
    WalkSink sink;
    sink.Step = [&keys](WalkEvent&& event) {
        if (event.Step != WalkStep::File)
            return;
        NameFileStep(event);
        ++keys[event.Key];
    };
    WalkFileSpec(spec, settings, sink);
    return keys;
}

// The keys Reaches says spec reaches, among the files of the tree.
std::map<std::string, int> ReachedKeys(const std::string& folder, const std::string& spec,
                                       const std::vector<std::string>& excludes, const Tree& tree) {
    const SpecReach reach = ReachOf(spec, &excludes);
    std::map<std::string, int> keys;
    for (const std::string& file : tree.Files) {
        const std::string key = UpperCasedAscii(folder + "\\" + Backslashed(file));
        if (Reaches(reach, key))
            ++keys[key];
    }
    return keys;
}

// Below a folder the walk would enter (none on its way excluded, all of
// it within a '+' specification's reach), ReachesBelow agrees with Reaches.
void CheckBelow(const std::string& folder, const std::string& spec,
                const std::vector<std::string>& excludes, const Tree& tree) {
    const SpecReach reach = ReachOf(spec, &excludes);
    for (const std::string& sub : tree.Folders) {
        bool entered = true;
        for (size_t at = sub.find('/'); entered; at = sub.find('/', at + 1)) {
            entered = !ExcludedBelow(&excludes, Backslashed(sub.substr(0, at)), true);
            if (at == std::string::npos)
                break;
        }
        if (!entered)
            continue;
        const std::string prefix = UpperCasedAscii(folder + "\\" + Backslashed(sub)) + "\\";
        for (const std::string& file : tree.Files) {
            if (file.rfind(sub + "/", 0) != 0)
                continue;
            const std::string key = UpperCasedAscii(folder + "\\" + Backslashed(file));
            EXPECT_EQ(ReachesBelow(reach, prefix, key), Reaches(reach, key))
                << spec << " " << prefix << " " << key;
        }
    }
}

TEST(WalkReach, TheWalkHandsOutWhatTheSpecificationReaches) {
    const std::vector<std::string> masks = {"*.*", "*", "*.TXT", "?.*", "A*", ".*", "*.", "SUB*"};
    const std::vector<std::vector<std::string>> patternSets = {
        {}, {"*.log"}, {"sub1/"}, {"*1*"}, {"sub*/x*"}, {"tmp", ".*"}, {"*/a"}};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ScratchDir scratch;
        std::mt19937 random(seed);
        Tree tree;
        Grow(scratch.path(), "", 0, random, tree);
        const std::string folder = DesignPath(scratch.path());
        for (const std::string& mask : masks)
            for (const std::vector<std::string>& typed : patternSets) {
                std::vector<std::string> excludes;
                for (const std::string& pattern : typed)
                    excludes.push_back(RecordedPattern(pattern));
                for (const std::string& plus : {std::string(""), std::string("+")}) {
                    const std::string spec = plus + folder + "\\" + mask;
                    EXPECT_EQ(WalkedKeys(spec, excludes), ReachedKeys(folder, spec, excludes, tree))
                        << "seed " << seed << ": " << spec << " /E "
                        << ::testing::PrintToString(typed);
                    if (!plus.empty())
                        CheckBelow(folder, spec, excludes, tree);
                }
            }
    }
}

} // namespace
