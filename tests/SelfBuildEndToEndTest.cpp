// kivbuild building itself from the repository's root KivBuildfile, in a
// copy of the repository whose build/ holds a CMake build tree as README
// sets it up: the program it makes works, and neither its build nor its
// clean touches CMake's files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::Lines;
using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;

namespace {

// What the self-build reads from the repository, which is also all that
// "kivbuild sourcedist" packs.
const char* const SELF_BUILD_INPUTS[] = {"KivBuildfile", "src"};

// Files of a CMake build tree, some named like what kivbuild makes. (Not
// build/compile_commands.json: kivbuild writes its own there, so the CMake
// tree is configured without CMAKE_EXPORT_COMPILE_COMMANDS.)
const char* const CMAKE_FILES[] = {
    "build/CMakeCache.txt",
    "build/kivbuild",
    "build/libkivbuild_core.a",
    "build/CMakeFiles/kivbuild_core.dir/src/kivbuild/Binary.cpp.o",
    "build/CMakeFiles/kivbuild_core.dir/src/kivbuild/Binary.cpp.o.d",
};

std::map<std::string, std::string> CMakeTree(const TempProject& repository) {
    std::map<std::string, std::string> files;
    for (const char* file : CMAKE_FILES) files[file] = repository.Read(file);
    return files;
}

TEST(SelfBuildEndToEnd, BuildsAWorkingKivbuildBesideTheCMakeTreeAndCleansOnlyItsOwnFiles) {
    TempProject repository(false);
    for (const char* input : SELF_BUILD_INPUTS) {
        fs::path target = fs::path(repository.Path()) / input;
        fs::create_directories(target.parent_path());
        fs::copy(fs::path(KIVBUILD_SOURCE_DIR) / input, target, fs::copy_options::recursive);
    }
    for (const char* file : CMAKE_FILES) repository.Write(file, std::string("CMake's ") + file);
    auto cmakeTree = CMakeTree(repository);

    // As many jobs as there are CPUs, as a user starts it.
    RunResult build = RunKivbuild(repository.Path(), {});
    ASSERT_EQ(0, build.status) << build.out << build.err << repository.Read("kivbuild.log");
    EXPECT_EQ("build succeeded.", Lines(build.out).back());
    EXPECT_EQ(cmakeTree, CMakeTree(repository));

    // Its version comes from the cflags of the self-build, the
    // expected one from CMake's project().
    RunResult version = RunShell(repository.Path(), "bin/kivbuild --version");
    EXPECT_EQ(0, version.status);
    EXPECT_EQ("kivbuild " KIVBUILD_VERSION "\n", version.out);
    RunResult again = RunShell(repository.Path(), "bin/kivbuild");
    EXPECT_EQ(0, again.status) << again.out << again.err;
    EXPECT_EQ("Nothing needed to be built.\nbuild succeeded.\n",
              again.out.substr(again.out.find('\n') + 1));

    RunResult clean = RunKivbuild(repository.Path(), {"clean"});
    EXPECT_EQ(0, clean.status) << clean.out << clean.err;
    EXPECT_EQ(cmakeTree, CMakeTree(repository));
    for (const char* gone : {"bin", "lib", "include", "kivbuild.log"})
        EXPECT_FALSE(repository.Exists(gone)) << gone;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(fs::path(repository.Path()) / "build"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(
        (std::set<std::string>{"CMakeCache.txt", "CMakeFiles", "kivbuild", "libkivbuild_core.a"}),
        left);
}

}  // namespace
