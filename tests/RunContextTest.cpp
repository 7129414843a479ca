// What one run keeps lives in its RunContext: a second context starts from
// nothing, and when it ends the first one's state is back, so that no test
// sees what an earlier one left and a warning is given once per run.

#include "kivbuild/RunContext.h"

#include <gtest/gtest.h>

#include <string>

#include "VirtualFileSystem.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"

namespace {

using kivbuild::Compiler;
using kivbuild::Filesystem;
using kivbuild::RunContext;
using kivbuild_test::VirtualFileSystem;

std::string DeleteMessages(const std::string& path) {
    testing::internal::CaptureStderr();
    Filesystem::Delete(path);
    return testing::internal::GetCapturedStderr();
}

TEST(RunContextTest, StatCacheIsTheRuns) {
    VirtualFileSystem disk;
    RunContext first;
    Filesystem::StatCache cache;
    ASSERT_FALSE(Filesystem::Exists("x"));
    disk.Create("x", "");
    EXPECT_FALSE(Filesystem::Exists("x")) << "the cache answers";
    {
        RunContext second;
        EXPECT_TRUE(Filesystem::Exists("x")) << "a new run has no cache";
    }
    EXPECT_FALSE(Filesystem::Exists("x")) << "the first run's cache is back";
}

// The files no clean may delete are the run's, and so is the list of the
// refusals named: each is named once in a run, and again in the next.
TEST(RunContextTest, KeptFilesAndRefusalsNamedAreTheRuns) {
    VirtualFileSystem disk;
    disk.Create("src/a.h", "header");
    RunContext first;
    Filesystem::KeepFiles({"src/a.h"});
    const std::string refusal = "Not deleting 'src/a.h': it is the module file 'src/a.h'.\n";
    EXPECT_EQ(refusal, DeleteMessages("src/a.h"));
    EXPECT_EQ("", DeleteMessages("src/a.h"));
    {
        RunContext second;
        disk.HardLink("src/a.h", "copy.h");
        EXPECT_EQ("", DeleteMessages("copy.h"));
        EXPECT_FALSE(disk.Exists("copy.h")) << "nothing is kept in a new run";
        Filesystem::KeepFiles({"src/a.h"});
        EXPECT_EQ(refusal, DeleteMessages("src/a.h"));
    }
    disk.HardLink("src/a.h", "copy.h");
    EXPECT_EQ("Not deleting 'copy.h': it is the module file 'src/a.h'.\n",
              DeleteMessages("copy.h"));
    EXPECT_EQ("header", disk.Contents("src/a.h"));
}

TEST(RunContextTest, RuleSetAndWarningsAreTheRuns) {
    RunContext first;
    Compiler::SetTarget(Compiler::TARGET_WINDOWS);
    EXPECT_TRUE(first.FirstTime("warning"));
    EXPECT_FALSE(first.FirstTime("warning"));
    {
        RunContext second;
        EXPECT_EQ(&second, &RunContext::Current());
        EXPECT_FALSE(Compiler::IsTargetKnown());
        EXPECT_TRUE(second.FirstTime("warning"));
    }
    EXPECT_EQ(&first, &RunContext::Current());
    EXPECT_EQ(Compiler::TARGET_WINDOWS, Compiler::GetTarget());
}

}  // namespace
