#include "kivbuild/Filesystem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kivbuild/Process.h"

using kivbuild::Filesystem;
using kivbuild::Timestamp;
using kivbuild_test::TempProject;

namespace {

class FilesystemTest : public testing::Test {
protected:
    TempProject project;
};

bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int PermissionsOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(0, stat(path.c_str(), &status));
    return status.st_mode & 0777;
}

std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> tree;
    Filesystem::GetDirectoryTree(tree, dir);
    return tree;
}

// Sets the file-creation mask for the lifetime of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : mPrevious(umask(mask)) {}
    ~Umask() { umask(mPrevious); }

private:
    mode_t mPrevious;
};

TEST_F(FilesystemTest, ExistsForFilesAndDirectoriesOnly) {
    project.Write("src/a.cpp", "");
    EXPECT_TRUE(Filesystem::Exists("src/a.cpp"));
    EXPECT_TRUE(Filesystem::Exists("src"));
    EXPECT_FALSE(Filesystem::Exists("src/b.cpp"));
    EXPECT_FALSE(Filesystem::Exists("missing/a.cpp"));
}

TEST_F(FilesystemTest, MakeDirectoryCreatesEveryAncestor) {
    Filesystem::MakeDirectory("build/a/b/");
    EXPECT_TRUE(IsDirectory("build"));
    EXPECT_TRUE(IsDirectory("build/a"));
    EXPECT_TRUE(IsDirectory("build/a/b"));
    project.Write("build/a/b/keep", "x");
    Filesystem::MakeDirectory("build/a/b");
    EXPECT_EQ("x", project.Read("build/a/b/keep"));
}

TEST_F(FilesystemTest, MakeDirectoryUsesDefaultPermissions) {
    Umask mask(022);
    Filesystem::MakeDirectory("bin");
    EXPECT_EQ(0755, PermissionsOf("bin"));
}

TEST_F(FilesystemTest, MakeContainingDirectory) {
    Filesystem::MakeContainingDirectory("include/a/b.h");
    EXPECT_TRUE(IsDirectory("include/a"));
    EXPECT_FALSE(Filesystem::Exists("include/a/b.h"));
    Filesystem::MakeContainingDirectory("b.h");
    EXPECT_EQ(std::vector<std::string>({".", "./include", "./include/a"}), Tree("."));
}

TEST_F(FilesystemTest, DeletePrunesEmptiedDirectories) {
    project.Write("build/a/x.o", "");
    Filesystem::Delete("build/a/x.o");
    EXPECT_FALSE(Filesystem::Exists("build"));
}

TEST_F(FilesystemTest, DeleteStopsAtADirectoryThatStillHoldsSomething) {
    project.Write("build/a/x.o", "");
    project.Write("build/other.o", "");
    Filesystem::Delete("build/a/x.o");
    EXPECT_FALSE(Filesystem::Exists("build/a"));
    EXPECT_TRUE(Filesystem::Exists("build/other.o"));
}

TEST_F(FilesystemTest, DeleteOfAMissingFileStillPrunes) {
    project.MakeDirectory("build/a");
    Filesystem::Delete("build/a/missing.o");
    EXPECT_FALSE(Filesystem::Exists("build"));
}

TEST_F(FilesystemTest, DeleteRemovesASymbolicLinkNotItsTarget) {
    project.Write("bin/libx.so", "library");
    project.MakeDirectory("lib");
    ASSERT_EQ(0, symlink("../bin/libx.so", "lib/libx.so"));
    Filesystem::Delete("lib/libx.so");
    EXPECT_FALSE(project.Exists("lib"));
    EXPECT_EQ("library", project.Read("bin/libx.so"));
}

// A link inside the tree goes, but what it points to stays, even when it is
// a directory full of files.
TEST_F(FilesystemTest, DeleteTreeRemovesEverythingBelowButNeverFollowsLinks) {
    project.Write("dist/app/bin/app", "program");
    project.Write("dist/app/include/a/b.h", "header");
    project.Write("dist/keep", "");
    project.Write("outside/file", "kept");
    ASSERT_EQ(0, symlink("../../outside", "dist/app/outside"));
    ASSERT_EQ(0, symlink("../../outside/file", "dist/app/bin/link"));
    Filesystem::DeleteTree("dist/app");
    EXPECT_FALSE(project.Exists("dist/app"));
    EXPECT_TRUE(project.Exists("dist/keep"));
    EXPECT_EQ("kept", project.Read("outside/file"));
}

TEST_F(FilesystemTest, DeleteTreeOfAFileOrNothingPrunesLikeDelete) {
    project.Write("dist/sub/archive.tar.gz", "");
    Filesystem::DeleteTree("dist/sub/archive.tar.gz");
    EXPECT_FALSE(project.Exists("dist"));
    project.MakeDirectory("other/sub");
    Filesystem::DeleteTree("other/sub/missing");
    EXPECT_FALSE(project.Exists("other"));
}

TEST_F(FilesystemTest, RemoveDirectory) {
    project.Write("build/a/x.o", "");
    project.MakeDirectory("lib/a/b");
    Filesystem::RemoveDirectory("build/a");
    EXPECT_TRUE(Filesystem::Exists("build/a/x.o"));
    Filesystem::RemoveDirectory("lib/a/b");
    EXPECT_FALSE(Filesystem::Exists("lib"));
}

std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(FilesystemTest, DirectoryTreeListsDirectoriesParentsFirst) {
    project.MakeDirectory("src/a/b");
    project.Write("src/x", "");
    std::vector<std::string> tree = {"earlier"};
    Filesystem::GetDirectoryTree(tree, "src");
    EXPECT_EQ(std::vector<std::string>({"earlier", "src", "src/a", "src/a/b"}), tree);
}

// Linked directories are listed, but a link back up the tree is not walked
// round and round.
TEST_F(FilesystemTest, DirectoryTreeFollowsLinksButListsEachDirectoryOnce) {
    project.MakeDirectory("src/a");
    project.MakeDirectory("shared/c");
    ASSERT_EQ(0, symlink("..", "src/a/up"));
    ASSERT_EQ(0, symlink("../../shared", "src/a/shared"));
    std::vector<std::string> tree;
    Filesystem::GetDirectoryTree(tree, "src");
    EXPECT_EQ(std::vector<std::string>(
                  {"src", "src/a", "src/a/shared", "src/a/shared/c"}),
              Sorted(tree));
}

TEST_F(FilesystemTest, DirectoryTreeOfAMissingDirectoryOrAFileAddsNothing) {
    project.Write("file", "");
    std::vector<std::string> tree = {"earlier"};
    Filesystem::GetDirectoryTree(tree, "src");
    Filesystem::GetDirectoryTree(tree, "file");
    EXPECT_EQ(std::vector<std::string>({"earlier"}), tree);
}

TEST_F(FilesystemTest, CopyReplacesTheWholeDestination) {
    std::string binary;
    for (int i = 0; i < 1500; ++i) binary += static_cast<char>(i % 256);
    const std::string cases[] = {"", "short", std::string(512, 'x'), binary};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        project.Write("from", text);
        project.Write("to", std::string(2000, '-'));
        Filesystem::Copy("from", "to");
        EXPECT_EQ(text, project.Read("to"));
    }
}

TEST_F(FilesystemTest, CopyCreatesTheDestinationWithMode666LessUmask) {
    Umask mask(027);
    project.Write("from", "text");
    chmod("from", 0700);
    Filesystem::Copy("from", "to");
    EXPECT_EQ(0640, PermissionsOf("to"));
}

TEST_F(FilesystemTest, CopyCreatesTheDestinationWithTheModeGiven) {
    Umask mask(022);
    project.Write("from", "text");
    Filesystem::Copy("from", "program", 0777);
    EXPECT_EQ(0755, PermissionsOf("program"));
    EXPECT_EQ("text", project.Read("program"));
}

TEST_F(FilesystemTest, CopyFailuresReportTheFailingSide) {
    project.Write("from", "text");
    // A directory opens for reading but cannot be read.
    project.MakeDirectory("adir");
    struct Case {
        std::string from, to, prefix;
        int error;
        std::string message;
    } cases[] = {
        {"missing", "to", "open input", ENOENT, "Filesystem::Copy(): couldn't open input"},
        {"from", "nodir/to", "open output", ENOENT, "Filesystem::Copy(): couldn't open output"},
        {"from", "/dev/full", "write output", ENOSPC, "Filesystem::Copy(): couldn't write output"},
        {"adir", "partial", "read input", EISDIR, "Filesystem::Copy(): couldn't read input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        testing::internal::CaptureStderr();
        try {
            Filesystem::Copy(c.from, c.to);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(c.message, error.what());
        }
        EXPECT_EQ(c.prefix + ": " + std::strerror(c.error) + "\n",
                  testing::internal::GetCapturedStderr());
    }
    EXPECT_FALSE(project.Exists("to"));
}

TEST_F(FilesystemTest, SameContents) {
    project.Write("a", "same");
    project.Write("b", "same");
    project.Write("longer", "same plus");
    project.Write("empty1", "");
    project.Write("empty2", "");
    struct Case {
        const char* first;
        const char* second;
        bool expected;
    } cases[] = {
        {"a", "b", true},         {"empty1", "empty2", true}, {"a", "longer", false},
        {"longer", "a", false},   {"a", "missing", false},    {"missing", "a", false},
        {"missing", "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        EXPECT_EQ(c.expected, Filesystem::SameContents(c.first, c.second));
    }
}

TEST_F(FilesystemTest, WriteFileCreatesWithModeLessUmaskOrTruncates) {
    Umask mask(022);
    EXPECT_TRUE(Filesystem::WriteFile("plain", "0123456789"));
    EXPECT_EQ(0644, PermissionsOf("plain"));
    EXPECT_TRUE(Filesystem::WriteFile("plain", "abc"));
    EXPECT_EQ("abc", project.Read("plain"));
    EXPECT_TRUE(Filesystem::WriteFile("script", "#!/bin/sh\n", 0777));
    EXPECT_EQ(0755, PermissionsOf("script"));
    EXPECT_FALSE(Filesystem::WriteFile("nodir/file", "x"));
    EXPECT_FALSE(Filesystem::WriteFile("/dev/full", "x"));
}

TEST_F(FilesystemTest, ReadFile) {
    std::string binary("a\0b\n", 4);
    project.Write("file", binary);
    project.MakeDirectory("dir");
    std::string text = "unchanged";
    EXPECT_FALSE(Filesystem::ReadFile("missing", text));
    EXPECT_FALSE(Filesystem::ReadFile("dir", text));
    EXPECT_EQ("unchanged", text);
    EXPECT_TRUE(Filesystem::ReadFile("file", text));
    EXPECT_EQ(binary, text);
}

TEST_F(FilesystemTest, MakeSymbolicLinkReplacesWhateverIsThere) {
    project.Write("bin/libx.so", "library");
    project.Write("lib/libx.so", "an old file");
    ASSERT_EQ(0, symlink("elsewhere", "lib/liby.so"));
    for (const char* path : {"lib/libx.so", "lib/liby.so", "lib/libz.so"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(Filesystem::MakeSymbolicLink("../bin/libx.so", path));
        char target[64] = {};
        EXPECT_EQ(14, readlink(path, target, sizeof target - 1));
        EXPECT_STREQ("../bin/libx.so", target);
        EXPECT_EQ("library", project.Read(path));
    }
    EXPECT_FALSE(Filesystem::MakeSymbolicLink("../bin/libx.so", "nodir/libx.so"));
}

TEST_F(FilesystemTest, MakeExecutableFollowsTheReadPermissions) {
    const struct {
        int before, after;
    } cases[] = {{0644, 0755}, {0600, 0700}, {0640, 0750}, {0755, 0755}, {04604, 04705}};
    project.Write("script", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(0, chmod("script", c.before));
        EXPECT_TRUE(Filesystem::MakeExecutable("script"));
        struct stat status;
        ASSERT_EQ(0, stat("script", &status));
        EXPECT_EQ(c.after, static_cast<int>(status.st_mode & 07777));
    }
    EXPECT_FALSE(Filesystem::MakeExecutable("missing"));
}

// Longer than a first guess at its length, and with a blank in it.
TEST_F(FilesystemTest, WorkingDirectoryIsTheWholeAbsolutePath) {
    std::string relative = "a b/" + std::string(200, 'c') + "/" + std::string(200, 'd');
    project.MakeDirectory(relative);
    ASSERT_EQ(0, chdir(relative.c_str()));
    EXPECT_EQ(std::filesystem::canonical(project.Path() + "/" + relative).string(),
              Filesystem::GetWorkingDirectory());
}

TEST_F(FilesystemTest, TimestampOfAMissingFileIsZero) {
    EXPECT_EQ(0u, Filesystem::GetTimestamp("missing"));
}

TEST_F(FilesystemTest, TimestampKeepsNanoseconds) {
    const long long second = 1700000000LL * 1000000000LL;
    project.Write("older", "");
    project.Write("newer", "");
    project.SetTime("older", second + 100);
    project.SetTime("newer", second + 200);
    EXPECT_EQ(Timestamp(second + 100), Filesystem::GetTimestamp("older"));
    EXPECT_EQ(Timestamp(second + 200), Filesystem::GetTimestamp("newer"));
}

TEST_F(FilesystemTest, FileWrittenLaterIsNewer) {
    project.Write("first", "");
    // Beyond the kernel's timestamp granularity, far below a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    project.Write("second", "");
    EXPECT_GT(Filesystem::GetTimestamp("second"), Filesystem::GetTimestamp("first"));
}

TEST_F(FilesystemTest, WriteFileAtomicallyReplacesTheFileAsAWhole) {
    Umask mask(022);
    project.Write("build/record", "old contents");
    // A crash of an earlier run may have left its temporary file behind.
    project.Write("build/record.tmp", "half of an earlier write");
    int reader = open("build/record", O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(Filesystem::WriteFileAtomically("build/record", "new contents"));
    EXPECT_EQ("new contents", project.Read("build/record"));
    EXPECT_EQ(0644, PermissionsOf("build/record"));
    EXPECT_FALSE(project.Exists("build/record.tmp"));
    // A reader of the old file still sees all of it: the new one is another
    // file, renamed into place, not the old one truncated and rewritten.
    char buffer[32] = {};
    EXPECT_EQ(12, read(reader, buffer, sizeof buffer - 1));
    EXPECT_STREQ("old contents", buffer);
    close(reader);
}

TEST_F(FilesystemTest, FailedAtomicWriteLeavesNothingBehind) {
    project.Write("adir/inside", "kept");
    EXPECT_FALSE(Filesystem::WriteFileAtomically("nodir/record", "text"));
    EXPECT_FALSE(project.Exists("nodir"));
    // A directory cannot be renamed over, so the write fails after the
    // temporary file was made.
    EXPECT_FALSE(Filesystem::WriteFileAtomically("adir", "text"));
    EXPECT_FALSE(project.Exists("adir.tmp"));
    EXPECT_EQ("kept", project.Read("adir/inside"));
}

TEST_F(FilesystemTest, ReadFilePiecesHandsOverTheWholeFileInOrder) {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += static_cast<char>(i * 7 % 256);
    project.Write("big", text);
    project.MakeDirectory("dir");
    std::string read;
    int pieces = 0;
    auto consume = [&](const char* data, std::size_t size) {
        read.append(data, size);
        ++pieces;
    };
    EXPECT_TRUE(Filesystem::ReadFilePieces("big", consume));
    EXPECT_EQ(text, read);
    EXPECT_GT(pieces, 1);
    read.clear();
    EXPECT_FALSE(Filesystem::ReadFilePieces("missing", consume));
    EXPECT_FALSE(Filesystem::ReadFilePieces("dir", consume));
    EXPECT_EQ("", read);
}

class StatCacheTest : public FilesystemTest {
protected:
    const long long OLD_TIME = 1600000000LL * 1000000000LL + 5;

    // A file with a known old time, looked at once so that the cache holds it.
    void Known(const std::string& path, const std::string& text = "old") {
        project.Write(path, text);
        project.SetTime(path, OLD_TIME);
        ASSERT_TRUE(Filesystem::Exists(path));
        ASSERT_EQ(Timestamp(OLD_TIME), Filesystem::GetTimestamp(path));
    }

    Filesystem::StatCache cache;
};

// One look answers both questions; a change made behind the program's back
// is only seen once the path is forgotten.
TEST_F(StatCacheTest, AnswersFromOneLookUntilThePathIsForgotten) {
    Known("src/a.h");
    ASSERT_FALSE(Filesystem::Exists("build/a.o"));
    unlink("src/a.h");
    project.Write("build/a.o", "");
    EXPECT_TRUE(Filesystem::Exists("src/a.h"));
    EXPECT_EQ(Timestamp(OLD_TIME), Filesystem::GetTimestamp("src/a.h"));
    EXPECT_FALSE(Filesystem::Exists("build/a.o"));
    Filesystem::Forget("src/a.h");
    Filesystem::Forget("build/a.o");
    EXPECT_FALSE(Filesystem::Exists("src/a.h"));
    EXPECT_EQ(0u, Filesystem::GetTimestamp("src/a.h"));
    EXPECT_TRUE(Filesystem::Exists("build/a.o"));
}

// What a compiler writes while the cache lives is seen after Forget.
TEST_F(StatCacheTest, OutputOfAChildIsSeenAfterForget) {
    Known("build/a.o");
    ASSERT_FALSE(Filesystem::Exists("build/a.d"));
    kivbuild::Process child;
    child.Run("sh", {"-c", "printf new > build/a.o; printf dep > build/a.d"}, false);
    ASSERT_EQ(0, child.Wait());
    Filesystem::Forget("build/a.o");
    Filesystem::Forget("build/a.d");
    EXPECT_GT(Filesystem::GetTimestamp("build/a.o"), Timestamp(OLD_TIME));
    EXPECT_TRUE(Filesystem::Exists("build/a.d"));
}

// Every change the program makes through Filesystem is seen at once.
TEST_F(StatCacheTest, OwnChangesAreSeenAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* path;
        bool existsAfter;
    } cases[] = {
        {"WriteFile", [] { Filesystem::WriteFile("build/x", "new"); }, "build/x", true},
        {"WriteFileAtomically", [] { Filesystem::WriteFileAtomically("build/x", "new"); },
         "build/x", true},
        {"Copy", [] { Filesystem::Copy("src/a.h", "build/x"); }, "build/x", true},
        {"MakeSymbolicLink", [] { Filesystem::MakeSymbolicLink("../src/a.h", "build/x"); },
         "build/x", true},
        {"RedirectStderrToFile", [] { Filesystem::RedirectStderrToFile("build/x"); },
         "build/x", true},
        {"Delete", [] { Filesystem::Delete("build/x"); }, "build/x", false},
        {"Remove", [] { Filesystem::Remove("build/x"); }, "build/x", false},
        {"Delete prunes", [] { Filesystem::Delete("build/x"); }, "build", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project.Write("src/a.h", "header");
        Known("build/x");
        ASSERT_TRUE(Filesystem::Exists("build"));
        c.change();
        Filesystem::RestoreStderr();
        EXPECT_EQ(c.existsAfter, Filesystem::Exists(c.path));
        if (c.existsAfter) {
            EXPECT_NE(Timestamp(OLD_TIME), Filesystem::GetTimestamp(c.path));
        }
        unlink("build/x");
        rmdir("build");
        Filesystem::Forget("build/x");
        Filesystem::Forget("build");
    }
}

TEST_F(StatCacheTest, DirectoriesMadeAndRemovedAreSeenAtOnce) {
    ASSERT_FALSE(Filesystem::Exists("bin"));
    ASSERT_FALSE(Filesystem::Exists("lib/a"));
    Filesystem::MakeDirectory("bin");
    Filesystem::MakeDirectory("lib/a/");
    EXPECT_TRUE(Filesystem::Exists("bin"));
    EXPECT_TRUE(Filesystem::Exists("lib/a"));
    Filesystem::RemoveDirectory("lib/a");
    EXPECT_FALSE(Filesystem::Exists("lib/a"));
    EXPECT_FALSE(Filesystem::Exists("lib"));
}

// The dependency files name headers through "-I./src", the model from the
// project root: both spellings are one path, looked at and forgotten once.
TEST_F(StatCacheTest, SpellingsOfOnePathShareTheirEntry) {
    Known("src/a/b.h");
    unlink("src/a/b.h");
    for (const char* spelling : {"./src/a/b.h", "src//a/./b.h", "./src/./a//b.h"}) {
        SCOPED_TRACE(spelling);
        EXPECT_TRUE(Filesystem::Exists(spelling));
    }
    Filesystem::Forget("./src//a/b.h");
    EXPECT_FALSE(Filesystem::Exists("src/a/b.h"));
}

// A final "/" or "/." asks for a directory, which the bare path does not.
TEST_F(StatCacheTest, PathsThatAskForADirectoryAreAlwaysLookedAt) {
    Known("src/file");
    EXPECT_FALSE(Filesystem::Exists("src/file/"));
    EXPECT_FALSE(Filesystem::Exists("src/file/."));
    project.MakeDirectory("build");
    ASSERT_TRUE(Filesystem::Exists("build/"));
    rmdir("build");
    EXPECT_FALSE(Filesystem::Exists("build/"));
    EXPECT_FALSE(Filesystem::Exists("build/."));
}

TEST_F(FilesystemTest, WithoutACacheEveryQuestionLooksAgain) {
    {
        Filesystem::StatCache cache;
        project.Write("a", "");
        ASSERT_TRUE(Filesystem::Exists("a"));
    }
    unlink("a");
    EXPECT_FALSE(Filesystem::Exists("a"));
    project.Write("a", "");
    project.SetTime("a", 1234567890123456789LL);
    EXPECT_EQ(Timestamp(1234567890123456789LL), Filesystem::GetTimestamp("a"));
    // A cache made later starts empty.
    Filesystem::StatCache cache;
    unlink("a");
    EXPECT_FALSE(Filesystem::Exists("a"));
}

class StderrRedirectionTest : public FilesystemTest {
protected:
    void SetUp() override { ASSERT_EQ(0, fstat(2, &mOriginal)); }
    void TearDown() override {
        Filesystem::RestoreStderr();
        struct stat now;
        ASSERT_EQ(0, fstat(2, &now));
        EXPECT_EQ(mOriginal.st_ino, now.st_ino);
        EXPECT_EQ(mOriginal.st_dev, now.st_dev);
    }

    static void ChildWritesToStderr(const std::string& text) {
        kivbuild::Process child;
        child.Run("sh", {"-c", "printf '" + text + "' >&2"}, false);
        ASSERT_EQ(0, child.Wait());
    }

    struct stat mOriginal;
};

// The only test that lets CheckStderr see a growing log, so its mark starts
// at 0; the last redirection brings the mark back to 0 for a repeated run.
TEST_F(StderrRedirectionTest, CheckStderrReportsEachGrowthOnce) {
    Filesystem::RedirectStderrToFile("first.log");
    EXPECT_TRUE(Filesystem::IsStderrRedirected());
    EXPECT_FALSE(Filesystem::CheckStderr());
    ChildWritesToStderr("child error\\n");
    EXPECT_TRUE(Filesystem::CheckStderr());
    EXPECT_FALSE(Filesystem::CheckStderr());
    std::cerr << "own error\n";
    EXPECT_TRUE(Filesystem::CheckStderr());
    std::fprintf(stderr, "stdio error\n");
    EXPECT_TRUE(Filesystem::CheckStderr());
    EXPECT_FALSE(Filesystem::CheckStderr());

    // The mark is never reset, so the fresh log at position 0 differs once.
    Filesystem::RedirectStderrToFile("second.log");
    EXPECT_TRUE(Filesystem::CheckStderr());
    EXPECT_FALSE(Filesystem::CheckStderr());

    EXPECT_EQ(0, Filesystem::RestoreStderr());
    EXPECT_FALSE(Filesystem::IsStderrRedirected());
    EXPECT_FALSE(Filesystem::CheckStderr());
    EXPECT_EQ("child error\nown error\nstdio error\n", project.Read("first.log"));
    EXPECT_EQ("", project.Read("second.log"));
}

TEST_F(StderrRedirectionTest, RedirectionTruncatesAnExistingLog) {
    project.Write("kivbuild.log", "from the last build\n");
    Filesystem::RedirectStderrToFile("kivbuild.log");
    ChildWritesToStderr("new\\n");
    EXPECT_EQ(0, Filesystem::RestoreStderr());
    EXPECT_EQ("new\n", project.Read("kivbuild.log"));
}

TEST_F(StderrRedirectionTest, RestoreWithoutRedirectionReturnsMinusOne) {
    EXPECT_EQ(-1, Filesystem::RestoreStderr());
    EXPECT_FALSE(Filesystem::IsStderrRedirected());
}

TEST_F(StderrRedirectionTest, UnopenableLogLeavesStderrAlone) {
    Filesystem::RedirectStderrToFile("nodir/kivbuild.log");
    EXPECT_FALSE(Filesystem::IsStderrRedirected());
    EXPECT_FALSE(Filesystem::CheckStderr());
    EXPECT_EQ(-1, Filesystem::RestoreStderr());
}

TEST_F(StderrRedirectionTest, ChildrenGetTheLogOnlyAsDescriptor2) {
    Filesystem::RedirectStderrToFile("kivbuild.log");
    EXPECT_EQ(FD_CLOEXEC, fcntl(Filesystem::mStderrBackup, F_GETFD) & FD_CLOEXEC);
    kivbuild::Process lister;
    lister.Run("find", {"/proc/self/fd", "-mindepth", "1", "-fprintf", "fds.txt", "%f %l\\n"},
               false);
    ASSERT_EQ(0, lister.Wait());
    EXPECT_EQ(0, Filesystem::RestoreStderr());
    int logDescriptors = 0;
    for (const std::string& line : kivbuild_test::Lines(project.Read("fds.txt")))
        if (line.size() > 13 && line.compare(line.size() - 13, 13, "/kivbuild.log") == 0) {
            ++logDescriptors;
            EXPECT_EQ('2', line[0]);
            EXPECT_EQ(' ', line[1]);
        }
    EXPECT_EQ(1, logDescriptors);
}

}  // namespace
