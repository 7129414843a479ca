#include "kivbuild/DependencyLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "kivbuild/LogFile.h"

using kivbuild::DependencyLog;
using kivbuild::Fingerprint;
using kivbuild::LogFile;
using kivbuild_test::TempProject;
using Strings = std::vector<std::string>;

namespace {

const Strings FIRST = {"src/a.cpp", "src/a.h", "/usr/include/c++/12/string"};
const Strings SECOND = {"src/b b.cpp", "src/a.h", "src/odd:name\nwith a line feed.h",
                        "/usr/include/c++/12/string"};
const Fingerprint A = {1700000000123456789u, 120, 7, 2049, 1700000000123456789u};
const Fingerprint B = {42, 300, 8, 2049, 43};
// Every fingerprint below was taken well after its file was written.
const kivbuild::Timestamp LATER = 1800000000000000000u;

class DependencyLogTest : public testing::Test {
protected:
    void SetUp() override { project.MakeDirectory("build"); }

    static DependencyLog TwoLists() {
        DependencyLog log;
        log.SetMoment(LATER);
        log.Set("build/a.d", A, FIRST);
        log.Set("build/b.d", B, SECOND);
        return log;
    }
    static DependencyLog Reloaded() {
        DependencyLog log;
        EXPECT_TRUE(log.Load());
        return log;
    }

    TempProject project;
};

TEST_F(DependencyLogTest, ListsComeBackWhileTheWholeFingerprintStays) {
    ASSERT_TRUE(TwoLists().Flush());
    DependencyLog log = Reloaded();
    Strings first, second;
    EXPECT_TRUE(log.Find("build/a.d", A, first));
    EXPECT_EQ(FIRST, first);
    EXPECT_TRUE(log.Find("build/b.d", B, second));
    EXPECT_EQ(SECOND, second);
    // Two compiles in one second on a file system with whole-second times
    // give the same time; the rest of the fingerprint tells them apart.
    for (int field = 0; field < 5; ++field) {
        Fingerprint changed = A;
        std::uint64_t* fields[] = {&changed.modified, &changed.size, &changed.inode,
                                   &changed.device, &changed.changed};
        ++*fields[field];
        Strings other;
        EXPECT_FALSE(log.Find("build/a.d", changed, other)) << field;
        EXPECT_TRUE(other.empty());
    }
    Strings other;
    EXPECT_FALSE(log.Find("build/c.d", B, other));
}

// A list read from a dependency file written at or after the moment its run
// began may belong to a file that changed again unseen: it is not trusted.
TEST_F(DependencyLogTest, RacyListsAreReadAgain) {
    DependencyLog log;
    log.SetMoment(A.modified);
    log.Set("build/a.d", A, FIRST);
    log.SetMoment(B.changed + 1);
    log.Set("build/b.d", B, SECOND);
    ASSERT_TRUE(log.Flush());
    DependencyLog loaded = Reloaded();
    Strings found;
    EXPECT_FALSE(loaded.Find("build/a.d", A, found));
    EXPECT_TRUE(loaded.Find("build/b.d", B, found));
}

// Each run adds its lists to what the last one left; the same list again
// adds nothing.
TEST_F(DependencyLogTest, RunsAddToTheFile) {
    ASSERT_TRUE(TwoLists().Flush());
    std::string first = project.Read("build/.kivbuild_dependencies");
    DependencyLog log = Reloaded();
    log.SetMoment(LATER);
    log.Set("build/a.d", A, FIRST);
    ASSERT_TRUE(log.Flush());
    EXPECT_EQ(first, project.Read("build/.kivbuild_dependencies"));
    Strings changedList = {"src/a.cpp", "src/new.h"};
    log.Set("build/a.d", B, changedList);
    ASSERT_TRUE(log.Flush());
    Strings found;
    DependencyLog again = Reloaded();
    EXPECT_TRUE(again.Find("build/a.d", B, found));
    EXPECT_EQ(changedList, found);
    EXPECT_TRUE(again.Find("build/b.d", B, found = {}));
    EXPECT_EQ(SECOND, found);
}

// A lost line costs what it names: a list whose own line, or the line of a
// path it names, is lost is not known; everything else is, also after the
// file is compacted and more is added.
TEST_F(DependencyLogTest, DamagedLinesCostTheListsThatNeedThem) {
    ASSERT_TRUE(TwoLists().Flush());
    std::string whole = project.Read("build/.kivbuild_dependencies");
    std::vector<std::string> lines = kivbuild_test::Lines(whole);
    // The line of "src/odd...", which only the second list names.
    std::size_t odd = 0;
    while (lines[odd].find("src/odd") == std::string::npos) ++odd;
    std::string damaged;
    for (std::size_t i = 0; i < lines.size(); ++i)
        damaged += (i == odd ? lines[i].substr(1) : lines[i]) + "\n";
    project.Write("build/.kivbuild_dependencies", damaged);

    DependencyLog log = Reloaded();
    Strings found;
    EXPECT_TRUE(log.Find("build/a.d", A, found));
    EXPECT_EQ(FIRST, found);
    EXPECT_FALSE(log.Find("build/b.d", B, found = {}));
    ASSERT_TRUE(log.Compact());
    log.SetMoment(LATER);
    log.Set("build/c.d", B, SECOND);
    ASSERT_TRUE(log.Flush());
    DependencyLog compacted = Reloaded();
    EXPECT_TRUE(compacted.Find("build/a.d", A, found = {}));
    EXPECT_EQ(FIRST, found);
    EXPECT_TRUE(compacted.Find("build/c.d", B, found = {}));
    EXPECT_EQ(SECOND, found);
}

TEST_F(DependencyLogTest, EachPathIsWrittenOnceAndCompactionDropsUnusedOnes) {
    DependencyLog log = TwoLists();
    log.Set("build/b.d", B, {"src/b b.cpp"});
    ASSERT_TRUE(log.Flush());
    std::string text = project.Read("build/.kivbuild_dependencies");
    EXPECT_EQ(text.find("src/a.h"), text.rfind("src/a.h"));
    for (int i = 0; i < 3000; ++i) log.Set("build/b.d", B, {i % 2 ? "src/b b.cpp" : "src/a.h"});
    ASSERT_TRUE(log.Flush());
    DependencyLog loaded = Reloaded();
    ASSERT_TRUE(loaded.Compact());
    text = project.Read("build/.kivbuild_dependencies");
    EXPECT_EQ(std::string::npos, text.find("odd:name")) << "no list names it any more";
    Strings found;
    EXPECT_TRUE(Reloaded().Find("build/b.d", B, found));
    EXPECT_EQ(Strings{"src/b b.cpp"}, found);
}

TEST_F(DependencyLogTest, FileOfAnotherVersionIsNotUsed) {
    project.Write("build/.kivbuild_dependencies", "kivbuild dependencies 1 0000000000000000\n");
    DependencyLog log;
    EXPECT_FALSE(log.Load());
    ASSERT_TRUE(log.Compact());
    EXPECT_EQ("kivbuild dependencies 2\n", project.Read("build/.kivbuild_dependencies"));
}

}  // namespace
