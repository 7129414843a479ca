#include "kivbuild/DependencyLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using kivbuild::DependencyLog;
using kivbuild_test::TempProject;
using Strings = std::vector<std::string>;

namespace {

const Strings FIRST = {"src/a.cpp", "src/a.h", "/usr/include/c++/12/string"};
const Strings SECOND = {"src/b b.cpp", "src/a.h", "src/odd:name\nwith a line feed.h",
                        "/usr/include/c++/12/string"};

DependencyLog TwoLists() {
    DependencyLog log;
    log.Set("build/a.d", 1700000000123456789u, FIRST);
    log.Set("build/b.d", 42, SECOND);
    return log;
}

TEST(DependencyLogTest, ListsComeBackWhileTheFileKeepsItsTime) {
    TempProject project;
    project.MakeDirectory("build");
    ASSERT_TRUE(TwoLists().Save("build/deps"));
    DependencyLog log;
    ASSERT_TRUE(log.Load("build/deps"));
    EXPECT_FALSE(log.Changed());
    Strings first, second, other;
    EXPECT_TRUE(log.Find("build/a.d", 1700000000123456789u, first));
    EXPECT_EQ(FIRST, first);
    EXPECT_TRUE(log.Find("build/b.d", 42, second));
    EXPECT_EQ(SECOND, second);
    EXPECT_FALSE(log.Find("build/a.d", 1700000000123456790u, other)) << "the file changed";
    EXPECT_FALSE(log.Find("build/c.d", 42, other));
    EXPECT_TRUE(other.empty());

    log.Set("build/a.d", 1700000000123456789u, FIRST);
    EXPECT_FALSE(log.Changed()) << "the same list again";
    log.Forget("build/a.d");
    EXPECT_TRUE(log.Changed());
}

// Whatever happened to the file, it is whole or not used at all.
TEST(DependencyLogTest, DamagedFileIsNotUsed) {
    TempProject project;
    project.MakeDirectory("build");
    ASSERT_TRUE(TwoLists().Save("build/deps"));
    const std::string whole = project.Read("build/deps");
    for (std::size_t size = 0; size < whole.size(); ++size) {
        project.Write("build/deps", whole.substr(0, size));
        DependencyLog log;
        Strings found;
        EXPECT_FALSE(log.Load("build/deps")) << size;
        EXPECT_FALSE(log.Find("build/b.d", 42, found)) << size;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        std::string damaged = whole;
        damaged[at] ^= 0x20;
        project.Write("build/deps", damaged);
        DependencyLog log;
        EXPECT_FALSE(log.Load("build/deps")) << at;
    }
    project.Write("build/deps", "kivbuild dependencies 2 0000000000000000\n");
    DependencyLog log;
    EXPECT_FALSE(log.Load("build/deps"));
    EXPECT_FALSE(log.Load("build/missing"));
}

TEST(DependencyLogTest, EachPathIsWrittenOnce) {
    TempProject project;
    project.MakeDirectory("build");
    DependencyLog log = TwoLists();
    log.Forget("build/b.d");  // its own paths are not written any more
    ASSERT_TRUE(log.Save("build/deps"));
    std::string text = project.Read("build/deps");
    EXPECT_EQ(text.find("src/a.h"), text.rfind("src/a.h"));
    EXPECT_EQ(std::string::npos, text.find("b b.cpp"));
}

}  // namespace
