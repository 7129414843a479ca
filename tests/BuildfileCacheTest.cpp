#include "kivbuild/BuildfileCache.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VirtualFileSystem.h"

using kivbuild::BuildfileCache;
using kivbuild::ContentHash;
using kivbuild::Filesystem;
using kivbuild::Fingerprint;
using kivbuild_test::VirtualFileSystem;

namespace {

const char TEXT[] = "# 1 \"src/KivBuildfile\"\npackage p {}\n\n12:3\0end";

// A cache for two build files, the first including a fragment, asking for
// an optional one and finding its included one in the second directory of
// its search path; fingerprints and hashes as they stand on disk.
class BuildfileCacheTest : public testing::Test {
protected:
    void SetUp() override {
        // A fresh disk for each case of a table too.
        fs.reset();
        fs.reset(new VirtualFileSystem());
        VirtualFileSystem& disk = *fs;
        disk.Create("tools/cpp", "#!/bin/sh\n");
        disk.Create("src/KivBuildfile", "x");
        disk.Create("src/part.kivinc", "y");
        disk.Create("KivBuildfile", "z");
        disk.Create("/usr/include/part.kivinc", "shadowed");
        disk.Tick();
        cache = BuildfileCache();
        cache.mProgram = Input("tools/cpp");
        cache.mEnvironment = {"CPATH=/opt/inc", "LANG=C.UTF-8"};
        cache.mSearchPathKnown = true;
        cache.mSearchPath.quoted = {"quote dir"};
        cache.mSearchPath.angled = {"/opt/inc", "/usr/include"};
        cache.mSearchPath.missing = {"/usr/local/include"};
        // Line feeds, a NUL byte, colons and digits: stored lengths, not
        // separators, decide where each string ends.
        cache.mEntries = {
            {"src/KivBuildfile",
             {"-DX=1: 2", "src/KivBuildfile"},
             {Input("src/KivBuildfile"), Input("src/part.kivinc")},
             {{"src/optional.kivinc", false},
              {"/opt/inc/optional.kivinc", false},
              {"/usr/include/part.kivinc", true}},
             std::string(TEXT, sizeof TEXT - 1)},
            {"KivBuildfile", {"KivBuildfile"}, {Input("KivBuildfile")}, {}, ""},
        };
    }

    static BuildfileCache::Input Input(const std::string& path) {
        std::string text;
        Filesystem::ReadFile(path, text);
        BuildfileCache::Input input{path, {}, ContentHash::Of(text)};
        Filesystem::GetFingerprint(path, input.fingerprint);
        return input;
    }

    // What a read of the same files would expect: names and arguments.
    std::vector<BuildfileCache::Entry> Expected() const {
        std::vector<BuildfileCache::Entry> expected;
        for (const BuildfileCache::Entry& entry : cache.mEntries)
            expected.push_back({entry.buildfile, entry.arguments, {}, {}, ""});
        return expected;
    }

    bool IsCurrent() { return cache.IsCurrent("tools/cpp", cache.mEnvironment, Expected()); }

    std::unique_ptr<VirtualFileSystem> fs;
    BuildfileCache cache;
};

void ExpectSameInput(const BuildfileCache::Input& want, const BuildfileCache::Input& got) {
    EXPECT_EQ(want.path, got.path);
    EXPECT_EQ(want.fingerprint, got.fingerprint);
    EXPECT_EQ(want.hash, got.hash);
}

void ExpectSameContents(const BuildfileCache& expected, const BuildfileCache& actual) {
    ExpectSameInput(expected.mProgram, actual.mProgram);
    EXPECT_EQ(expected.mEnvironment, actual.mEnvironment);
    EXPECT_EQ(expected.mSearchPathKnown, actual.mSearchPathKnown);
    EXPECT_TRUE(expected.mSearchPath == actual.mSearchPath);
    ASSERT_EQ(expected.mEntries.size(), actual.mEntries.size());
    for (std::size_t i = 0; i < expected.mEntries.size(); ++i) {
        const BuildfileCache::Entry& want = expected.mEntries[i];
        const BuildfileCache::Entry& got = actual.mEntries[i];
        EXPECT_EQ(want.buildfile, got.buildfile);
        EXPECT_EQ(want.arguments, got.arguments);
        ASSERT_EQ(want.inputs.size(), got.inputs.size());
        for (std::size_t j = 0; j < want.inputs.size(); ++j)
            ExpectSameInput(want.inputs[j], got.inputs[j]);
        ASSERT_EQ(want.probes.size(), got.probes.size());
        for (std::size_t j = 0; j < want.probes.size(); ++j) {
            EXPECT_EQ(want.probes[j].path, got.probes[j].path);
            EXPECT_EQ(want.probes[j].exists, got.probes[j].exists);
        }
        EXPECT_EQ(want.text, got.text);
    }
}

TEST_F(BuildfileCacheTest, SavedCacheLoadsBackByteForByte) {
    ASSERT_TRUE(cache.Save("build.cache"));
    BuildfileCache loaded;
    ASSERT_TRUE(loaded.Load("build.cache"));
    ExpectSameContents(cache, loaded);
    EXPECT_TRUE(loaded.IsCurrent("tools/cpp", cache.mEnvironment, Expected()));
    EXPECT_FALSE(loaded.Refreshed());

    cache.mSearchPathKnown = false;
    cache.mSearchPath = {};
    ASSERT_TRUE(cache.Save("build.cache"));
    ASSERT_TRUE(loaded.Load("build.cache"));
    ExpectSameContents(cache, loaded);
}

TEST_F(BuildfileCacheTest, SaveReplacesTheFileAndLeavesNothingBeside) {
    fs->Create("build/cache", "an older cache that is much longer than the new one\n");
    cache.mEntries.pop_back();
    ASSERT_TRUE(cache.Save("build/cache"));
    BuildfileCache loaded;
    ASSERT_TRUE(loaded.Load("build/cache"));
    ExpectSameContents(cache, loaded);
    std::vector<std::string> files;
    for (const std::string& path : fs->Tree())
        if (path.rfind("build/", 0) == 0) files.push_back(path);
    EXPECT_EQ((std::vector<std::string>{"build/", "build/cache"}), files);
    EXPECT_FALSE(cache.Save("missing/cache")) << "no directory to write into";
}

// Every cut-short file and every changed byte is refused, and a refused
// file leaves nothing of an earlier load behind.
TEST_F(BuildfileCacheTest, TruncatedOrDamagedFilesAreRefused) {
    ASSERT_TRUE(cache.Save("build.cache"));
    std::string saved = fs->Contents("build.cache");
    BuildfileCache loaded;
    auto refused = [&](const std::string& text) {
        fs->Create("build.cache", saved);
        EXPECT_TRUE(loaded.Load("build.cache"));
        fs->Create("build.cache", text);
        bool accepted = loaded.Load("build.cache");
        return !accepted && loaded.mProgram.path.empty() && loaded.mEntries.empty() &&
               loaded.mEnvironment.empty() && !loaded.mSearchPathKnown;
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

// Whatever would make cpp print something else: another program, another
// environment, other bytes in a file it read (also at the same time and
// size), a file where it looked in vain or none where it found one, and
// other build files or arguments.
TEST_F(BuildfileCacheTest, AnyDifferenceMakesTheCacheOutOfDate) {
    struct Case {
        const char* name;
        std::function<void(std::vector<BuildfileCache::Entry>&, std::string&,
                           std::vector<std::string>&)>
            change;
    };
    const Case cases[] = {
        {"other program", [](auto&, std::string& program, auto&) { program = "other/cpp"; }},
        {"program not found", [](auto&, std::string& program, auto&) { program = ""; }},
        {"program replaced",
         [this](auto&, auto&, auto&) { fs->Create("tools/cpp", "#!/bin/sh\nexec cpp\n"); }},
        {"variable added",
         [](auto&, auto&, std::vector<std::string>& environment) {
             environment.push_back("C_INCLUDE_PATH=/x");
         }},
        {"variable changed",
         [](auto&, auto&, std::vector<std::string>& environment) {
             environment[0] = "CPATH=/opt/other";
         }},
        {"build file edited", [this](auto&, auto&, auto&) { fs->Create("KivBuildfile", "Z"); }},
        {"fragment replaced at the same time and size",
         [this](auto&, auto&, auto&) {
             Fingerprint before;
             Filesystem::GetFingerprint("src/part.kivinc", before);
             fs->Remove("src/part.kivinc");
             fs->Create("src/part.kivinc", "Y");
             fs->SetTime("src/part.kivinc", before.modified);
         }},
        {"fragment gone", [this](auto&, auto&, auto&) { fs->Remove("src/part.kivinc"); }},
        {"optional file appeared beside the build file",
         [this](auto&, auto&, auto&) { fs->Create("src/optional.kivinc", ""); }},
        {"file appeared earlier on the search path",
         [this](auto&, auto&, auto&) { fs->Create("/opt/inc/optional.kivinc", ""); }},
        {"found file gone",
         [this](auto&, auto&, auto&) { fs->Remove("/usr/include/part.kivinc"); }},
        {"build file added",
         [](auto& expected, auto&, auto&) {
             expected.push_back({"src/a/KivBuildfile", {"src/a/KivBuildfile"}, {}, {}, ""});
         }},
        {"build file left out", [](auto& expected, auto&, auto&) { expected.pop_back(); }},
        {"build files swapped",
         [](auto& expected, auto&, auto&) { std::swap(expected[0], expected[1]); }},
        {"other arguments",
         [](auto& expected, auto&, auto&) {
             expected[1].arguments.insert(expected[1].arguments.begin(), "-Iinc");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<BuildfileCache::Entry> expected = Expected();
        std::string program = "tools/cpp";
        std::vector<std::string> environment = cache.mEnvironment;
        ASSERT_TRUE(cache.IsCurrent(program, environment, expected));
        fs->Tick();
        c.change(expected, program, environment);
        EXPECT_FALSE(cache.IsCurrent(program, environment, expected));
    }
}

// A file rewritten with its own bytes is no change; its new fingerprint is
// kept once the file system's clock has left its tick behind, and until
// then the file is read again, so an edit later in that tick still counts.
// The program too: a hard link made to it (perf's build-id cache makes
// them) moves its change time only.
TEST_F(BuildfileCacheTest, SameBytesUnderANewFingerprintAreNoChange) {
    // Once the clock has moved on: current, with path's new fingerprint.
    auto keptAnew = [this](const std::string& path, const Fingerprint& kept) {
        fs->Tick();
        EXPECT_TRUE(IsCurrent());
        EXPECT_TRUE(cache.Refreshed());
        Fingerprint now;
        Filesystem::GetFingerprint(path, now);
        EXPECT_EQ(now, kept);
    };
    fs->HardLink("tools/cpp", "tools/cpp.build-id");
    keptAnew("tools/cpp", cache.mProgram.fingerprint);

    SetUp();
    fs->Tick();
    fs->Create("src/part.kivinc", "y");
    EXPECT_TRUE(IsCurrent());
    EXPECT_FALSE(cache.Refreshed()) << "written in the current tick";
    fs->Create("src/part.kivinc", "Y");
    EXPECT_FALSE(IsCurrent()) << "edited in the same tick";

    SetUp();
    fs->Create("src/part.kivinc", "y");
    keptAnew("src/part.kivinc", cache.mEntries[0].inputs[1].fingerprint);
}

// A program kept in the tick it was written in is hashed again at the next
// run: an edit later in that tick leaves its stat as it was.
TEST_F(BuildfileCacheTest, AProgramKeptInTheTickOfItsWriteIsHashedAgain) {
    fs->Create("tools/cpp", "#!/bin/sh\n");
    cache.UseProgram("tools/cpp");
    fs->Create("tools/cpp", "#!/bin/ah\n");
    EXPECT_FALSE(IsCurrent()) << "edited in the same tick";

    cache.UseProgram("tools/cpp");
    fs->Tick();
    EXPECT_TRUE(IsCurrent());
}

}  // namespace
