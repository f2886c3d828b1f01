// What the walk hands out and what a specification is said to reach are one
// rule: on generated trees, every file a walk of a specification hands out
// is one Reaches says it reaches, and no other. COMPARE's choice between
// DELETED and CAN'T ACCESS (ReachesBelow) and UPDATE's choice of block
// (Reaches) stand on this. Each walk runs twice: over the plain serial
// folder source, and over the source of a run (folders kept open and their
// listings kept across the walks of a tree, subfolders and the folders of
// an '@' list's lines opened ahead on a pipeline with workers); both must
// hand out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crclist/exclude.h"
#include "pipeline/pipeline.h"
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

// The source of a run, kept across the walks of one tree; nullptr
// members: the plain serial source.
struct RunSource {
    Pipeline* Line = nullptr;
    FolderListings* Listings = nullptr;
};

// The keys the walk of spec hands out, as many times as it hands each out.
std::map<std::string, int> WalkedKeys(const std::string& spec,
                                      const std::vector<std::string>& excludes,
                                      const RunSource& source = {}) {
    WalkSettings settings;
    settings.Excludes = &excludes;
    settings.Line = source.Line;
    settings.Listings = source.Listings;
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

// The keys Reaches says the lines of a list reach, line by line.
std::map<std::string, int> ReachedByLines(const std::string& folder,
                                          const std::vector<std::string>& lines,
                                          const std::vector<std::string>& excludes,
                                          const Tree& tree) {
    std::map<std::string, int> keys;
    for (const std::string& line : lines)
        for (const auto& [key, times] : ReachedKeys(folder, line, excludes, tree))
            keys[key] += times;
    return keys;
}

// The lines of an '@' list over the tree: every mask in the tree's folder
// and in each of its folders, without '+' (whose folders the run keeps open
// and reads ahead) and now and then with it, each folder named many times.
std::vector<std::string> ListLines(const std::string& folder, const std::vector<std::string>& masks,
                                   const Tree& tree) {
    std::vector<std::string> lines;
    for (const std::string& mask : masks) {
        lines.push_back(folder + "\\" + mask);
        for (const std::string& sub : tree.Folders)
            lines.push_back(folder + "\\" + Backslashed(sub) + "\\" + mask);
    }
    lines.push_back("+" + folder + "\\" + masks[0]);
    return lines;
}

TEST(WalkReach, TheWalkHandsOutWhatTheSpecificationReaches) {
    const std::vector<std::string> masks = {"*.*", "*", "*.TXT", "?.*", "A*", ".*", "*.", "SUB*"};
    const std::vector<std::vector<std::string>> patternSets = {
        {}, {"*.log"}, {"sub1/"}, {"*1*"}, {"sub*/x*"}, {"tmp", ".*"}, {"*/a"}};
    const PipelineOfRun line = StartPipelineOfRun(4);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ScratchDir scratch;
        std::mt19937 random(seed);
        Tree tree;
        Grow(scratch.path(), "", 0, random, tree);
        const std::string folder = DesignPath(scratch.path());
        FolderListings listings;
        const RunSource run{line.get(), &listings};
        for (const std::string& mask : masks)
            for (const std::vector<std::string>& typed : patternSets) {
                std::vector<std::string> excludes;
                for (const std::string& pattern : typed)
                    excludes.push_back(RecordedPattern(pattern));
                for (const std::string& plus : {std::string(""), std::string("+")}) {
                    const std::string spec = plus + folder + "\\" + mask;
                    const std::map<std::string, int> reached =
                        ReachedKeys(folder, spec, excludes, tree);
                    EXPECT_EQ(WalkedKeys(spec, excludes), reached)
                        << "seed " << seed << ": " << spec << " /E "
                        << ::testing::PrintToString(typed);
                    EXPECT_EQ(WalkedKeys(spec, excludes, run), reached)
                        << "run's source, seed " << seed << ": " << spec << " /E "
                        << ::testing::PrintToString(typed);
                    if (!plus.empty())
                        CheckBelow(folder, spec, excludes, tree);
                }
            }
    }
}

// An '@' list names the tree's folders again and again: the run's source
// keeps them open with their listings and opens them ahead of their lines,
// and hands out what the serial source does, which is what each line reaches.
TEST(WalkReach, AListOfTheTreesFoldersHandsOutWhatItsLinesReach) {
    const std::vector<std::string> masks = {"*.*", "*.TXT", "A*", "READ.ME"};
    const std::vector<std::vector<std::string>> patternSets = {{}, {"*.log"}, {"sub*/x*"}};
    const PipelineOfRun line = StartPipelineOfRun(4);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        ScratchDir scratch;
        ScratchDir lists;
        std::mt19937 random(seed);
        Tree tree;
        Grow(scratch.path(), "", 0, random, tree);
        const std::string folder = DesignPath(scratch.path());
        const std::vector<std::string> lines = ListLines(folder, masks, tree);
        std::string text;
        for (const std::string& each : lines)
            text += each + "\n";
        WriteFile(lists.path() + "/tree.lst", text);
        const std::string spec = "@" + DesignPath(lists.path() + "/tree.lst");
        FolderListings listings;
        for (const std::vector<std::string>& typed : patternSets) {
            std::vector<std::string> excludes;
            for (const std::string& pattern : typed)
                excludes.push_back(RecordedPattern(pattern));
            const std::map<std::string, int> reached =
                ReachedByLines(folder, lines, excludes, tree);
            EXPECT_EQ(WalkedKeys(spec, excludes), reached)
                << "seed " << seed << " /E " << ::testing::PrintToString(typed);
            EXPECT_EQ(WalkedKeys(spec, excludes, RunSource{line.get(), &listings}), reached)
                << "run's source, seed " << seed << " /E " << ::testing::PrintToString(typed);
        }
    }
}

} // namespace
