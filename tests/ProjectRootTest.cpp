// Which directory a run works in when it is started below a project's
// root, decided on a disk in memory.

#include "kivbuild/ProjectRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VirtualFileSystem.h"

using kivbuild::ProjectRoot;
using kivbuild_test::VirtualFileSystem;

namespace {

struct RootCase {
    std::string name;
    std::vector<std::string> files;        // below /w
    std::vector<std::string> directories;  // below /w
    std::string start, root;               // below /w, "" for /w itself
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class ProjectRootFind : public testing::TestWithParam<RootCase> {};

TEST_P(ProjectRootFind, TakesTheProjectAroundTheStart) {
    VirtualFileSystem disk;
    const std::string base = "/w";
    disk.MakeDirectories(base);
    for (const std::string& file : GetParam().files) disk.Create(base + "/" + file, "\n");
    for (const std::string& directory : GetParam().directories)
        disk.MakeDirectories(base + "/" + directory);
    auto absolute = [&](const std::string& path) {
        return path.empty() ? base : base + "/" + path;
    };
    disk.MakeDirectories(absolute(GetParam().start));
    EXPECT_EQ(absolute(GetParam().root), ProjectRoot::Find(absolute(GetParam().start)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ProjectRootFind,
    testing::Values(
        RootCase{"at the root", {"p/src/KivBuildfile"}, {}, "p", "p"},
        // src/KivBuildfile is never a root build file.
        RootCase{"in src", {"p/src/KivBuildfile"}, {}, "p/src", "p"},
        RootCase{"in a package directory with its own build file",
                 {"p/src/KivBuildfile", "p/src/app/KivBuildfile"},
                 {"p/src/app/core"},
                 "p/src/app/core",
                 "p"},
        RootCase{"build files only below src", {"p/src/app/KivBuildfile"}, {}, "p/src/app", "p"},
        RootCase{"a root build file only", {"p/KivBuildfile"}, {"p/src/tools"}, "p/src/tools", "p"},
        RootCase{"in bin", {"p/src/KivBuildfile"}, {"p/bin"}, "p/bin", "p"},
        RootCase{"in a directory beside src", {"p/KivBuildfile"}, {"p/doc/man"}, "p/doc/man", "p"},
        // The nearest project wins: one nested in another's tree.
        RootCase{"nested project",
                 {"p/KivBuildfile", "p/examples/q/src/KivBuildfile"},
                 {"p/examples/q/src/x"},
                 "p/examples/q/src/x",
                 "p/examples/q"},
        // A directory with a src/ of its own is a root, build files or not.
        RootCase{"a src without build files",
                 {"p/src/KivBuildfile"},
                 {"p/tool/src"},
                 "p/tool",
                 "p/tool"},
        RootCase{"no project anywhere", {}, {"lonely/src/a"}, "lonely/src/a", "lonely/src/a"},
        RootCase{"nothing at all", {}, {}, "", ""}));

TEST(ProjectRoot, IsProjectTakesARootBuildfileOrAnyBuildfileBelowSrc) {
    VirtualFileSystem disk;
    disk.Create("/a/KivBuildfile", "\n");
    disk.Create("/b/src/x/y/KivBuildfile", "\n");
    disk.Create("/c/src/x/y/other", "\n");
    disk.Create("/d/KivBuildfile.txt", "\n");
    EXPECT_TRUE(ProjectRoot::IsProject("/a"));
    EXPECT_TRUE(ProjectRoot::IsProject("/b"));
    EXPECT_FALSE(ProjectRoot::IsProject("/c"));
    EXPECT_FALSE(ProjectRoot::IsProject("/d"));
}

}  // namespace
