#include "kivbuild/BuildfileCache.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

using kivbuild::BuildfileCache;
using kivbuild::Filesystem;
using kivbuild_test::TempProject;

namespace {

const long long SECOND = 1000000000LL;
const long long PROGRAM_TIME = 1600000000 * SECOND + 11;
const long long BUILDFILE_TIME = 1700000000 * SECOND + 123456789;
const long long FRAGMENT_TIME = 1700000001 * SECOND;

const char TEXT[] = "# 1 \"src/KivBuildfile\"\npackage p {}\n\n12:3\0end";

// A cache for two build files, the first including a fragment, with times
// as they stand on disk.
class BuildfileCacheTest : public testing::Test {
protected:
    void SetUp() override {
        project.Write("tools/cpp", "#!/bin/sh\n");
        project.Write("src/KivBuildfile", "x");
        project.Write("src/part.kivinc", "y");
        project.Write("KivBuildfile", "z");
        project.SetTime("tools/cpp", PROGRAM_TIME);
        project.SetTime("src/KivBuildfile", BUILDFILE_TIME);
        project.SetTime("src/part.kivinc", FRAGMENT_TIME);
        project.SetTime("KivBuildfile", BUILDFILE_TIME);
        cache.mProgram = "tools/cpp";
        cache.mProgramTime = PROGRAM_TIME;
        // Line feeds, a NUL byte, colons and digits: stored lengths, not
        // separators, decide where each string ends.
        cache.mEntries = {
            {"src/KivBuildfile",
             {"-DX=1: 2", "src/KivBuildfile"},
             {{"src/KivBuildfile", BUILDFILE_TIME}, {"src/part.kivinc", FRAGMENT_TIME}},
             std::string(TEXT, sizeof TEXT - 1)},
            {"KivBuildfile", {"KivBuildfile"}, {{"KivBuildfile", BUILDFILE_TIME}}, ""},
        };
    }

    // What a read of the same files would expect: names and arguments.
    std::vector<BuildfileCache::Entry> Expected() const {
        std::vector<BuildfileCache::Entry> expected;
        for (const BuildfileCache::Entry& entry : cache.mEntries)
            expected.push_back({entry.buildfile, entry.arguments, {}, ""});
        return expected;
    }

    TempProject project;
    BuildfileCache cache;
};

void ExpectSameContents(const BuildfileCache& expected, const BuildfileCache& actual) {
    EXPECT_EQ(expected.mProgram, actual.mProgram);
    EXPECT_EQ(expected.mProgramTime, actual.mProgramTime);
    ASSERT_EQ(expected.mEntries.size(), actual.mEntries.size());
    for (std::size_t i = 0; i < expected.mEntries.size(); ++i) {
        const BuildfileCache::Entry& want = expected.mEntries[i];
        const BuildfileCache::Entry& got = actual.mEntries[i];
        EXPECT_EQ(want.buildfile, got.buildfile);
        EXPECT_EQ(want.arguments, got.arguments);
        ASSERT_EQ(want.inputs.size(), got.inputs.size());
        for (std::size_t j = 0; j < want.inputs.size(); ++j) {
            EXPECT_EQ(want.inputs[j].path, got.inputs[j].path);
            EXPECT_EQ(want.inputs[j].time, got.inputs[j].time);
        }
        EXPECT_EQ(want.text, got.text);
    }
}

TEST_F(BuildfileCacheTest, SavedCacheLoadsBackByteForByte) {
    ASSERT_TRUE(cache.Save("build.cache"));
    BuildfileCache loaded;
    ASSERT_TRUE(loaded.Load("build.cache"));
    ExpectSameContents(cache, loaded);
    EXPECT_TRUE(loaded.IsCurrent("tools/cpp", Expected()));
}

TEST_F(BuildfileCacheTest, SaveReplacesTheFileAndLeavesNothingBeside) {
    project.Write("build/cache", "an older cache that is much longer than the new one\n");
    cache.mEntries.pop_back();
    ASSERT_TRUE(cache.Save("build/cache"));
    BuildfileCache loaded;
    ASSERT_TRUE(loaded.Load("build/cache"));
    ExpectSameContents(cache, loaded);
    std::vector<std::string> tree;
    Filesystem::GetDirectoryTree(tree, "build");
    EXPECT_EQ(std::vector<std::string>{"build"}, tree);
    EXPECT_FALSE(cache.Save("missing/cache")) << "no directory to write into";
}

// Every cut-short file and every changed byte is refused, and a refused
// file leaves nothing of an earlier load behind.
TEST_F(BuildfileCacheTest, TruncatedOrDamagedFilesAreRefused) {
    ASSERT_TRUE(cache.Save("build.cache"));
    std::string saved = project.Read("build.cache");
    BuildfileCache loaded;
    auto refused = [&](const std::string& text) {
        project.Write("build.cache", saved);
        EXPECT_TRUE(loaded.Load("build.cache"));
        project.Write("build.cache", text);
        bool accepted = loaded.Load("build.cache");
        return !accepted && loaded.mProgram.empty() && loaded.mEntries.empty();
    };
    for (std::size_t length = 0; length < saved.size(); ++length)
        EXPECT_TRUE(refused(saved.substr(0, length))) << "cut at " << length;
    for (std::size_t at = 0; at < saved.size(); ++at) {
        std::string damaged = saved;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_TRUE(refused(damaged)) << "byte " << at;
    }
    EXPECT_TRUE(refused(saved + "x"));
    EXPECT_FALSE(loaded.Load("no-such-file"));
}

TEST_F(BuildfileCacheTest, AnyDifferenceMakesTheCacheOutOfDate) {
    struct Case {
        const char* name;
        std::function<void(std::vector<BuildfileCache::Entry>&, std::string&)> change;
    };
    const Case cases[] = {
        {"other program", [](auto&, std::string& program) { program = "other/cpp"; }},
        {"program not found", [](auto&, std::string& program) { program = ""; }},
        {"program touched",
         [this](auto&, std::string&) { project.SetTime("tools/cpp", PROGRAM_TIME + 1); }},
        {"build file touched",
         [this](auto&, std::string&) { project.SetTime("KivBuildfile", BUILDFILE_TIME - 1); }},
        {"fragment touched",
         [this](auto&, std::string&) { project.SetTime("src/part.kivinc", FRAGMENT_TIME + 1); }},
        {"fragment gone", [](auto&, std::string&) { Filesystem::Delete("src/part.kivinc"); }},
        {"build file added",
         [](auto& expected, std::string&) {
             expected.push_back({"src/a/KivBuildfile", {"src/a/KivBuildfile"}, {}, ""});
         }},
        {"build file left out", [](auto& expected, std::string&) { expected.pop_back(); }},
        {"build files swapped",
         [](auto& expected, std::string&) { std::swap(expected[0], expected[1]); }},
        {"other arguments",
         [](auto& expected, std::string&) {
             expected[1].arguments.insert(expected[1].arguments.begin(), "-Iinc");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<BuildfileCache::Entry> expected = Expected();
        std::string program = "tools/cpp";
        ASSERT_TRUE(cache.IsCurrent(program, expected));
        c.change(expected, program);
        EXPECT_FALSE(cache.IsCurrent(program, expected));
    }
}

}  // namespace
