/*
 * Calls the static functions of Filesystem on a small project tree and compares their results,
 * their messages and what is left on the disk. Many tests run twice, on a real temporary directory
 * and on VirtualFileSystem; Tree prepares and inspects both through the same operations, without
 * using the functions under test. Tests that need permissions, devices, children or descriptors
 * use the real disk alone. The umask, the kept files, the stat cache and the redirected stderr
 * outlive a single call, so guard objects and fixtures put them back. While a cache lives, a
 * change made through Tree stays unseen until Forget is called for a path already looked at.
 */
#include "kivbuild/Filesystem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VirtualFileSystem.h"
#include "kivbuild/Process.h"
#include "kivbuild/RunContext.h"

using kivbuild::Filesystem;
using kivbuild::Timestamp;
using kivbuild_test::TempProject;
using kivbuild_test::VirtualFileSystem;

namespace {

// The cases of FilesystemTest run on the real disk and on the stand-in the
// engine's tests use, so that the stand-in answers as the disk does.
enum class DiskKind { REAL, VIRTUAL };

// The project tree on one kind of disk, changed from outside the program,
// as a user, an editor or a compiler changes it. Paths may be relative to
// the project root or absolute.
class Tree {
public:
    // Exactly one of mReal and mVirtual is set here and stays set; every other method chooses its
    // branch by that.
    explicit Tree(DiskKind kind) {
        if (kind == DiskKind::REAL)
            mReal = std::make_unique<TempProject>();
        else
            mVirtual = std::make_unique<VirtualFileSystem>();
    }

    std::string Root() const { return mReal ? mReal->Path() : VirtualFileSystem::ROOT; }

    void Write(const std::string& path, const std::string& text) const {
        if (mReal)
            mReal->Write(path, text);
        else
            mVirtual->Create(path, text);
    }
    std::string Read(const std::string& path) const {
        return mReal ? mReal->Read(path) : mVirtual->Contents(path);
    }
    // Anything at path itself, a link too.
    bool Exists(const std::string& path) const {
        return mReal ? mReal->Exists(path) : mVirtual->Exists(path);
    }
    void MakeDirectory(const std::string& path) const {
        if (mReal)
            mReal->MakeDirectory(path);
        else
            mVirtual->MakeDirectories(path);
    }
    // Follows links on the real disk, so a link to a directory counts as one. The tests rely on
    // this for a linked build directory.
    bool IsDirectory(const std::string& path) const {
        if (mVirtual) return mVirtual->Stat(path).type == kivbuild::Disk::Status::DIRECTORY;
        struct stat status;
        return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    // The target is stored as written and a relative one counts from the directory of the link,
    // not from the project root. A failed ASSERT leaves only this method, and the test goes on
    // with the failure recorded.
    void Symlink(const std::string& target, const std::string& path) const {
        if (mVirtual)
            mVirtual->Link(target, path);
        else
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
    }
    void HardLink(const std::string& existing, const std::string& path) const {
        if (mVirtual)
            mVirtual->HardLink(existing, path);
        else
            ASSERT_EQ(0, link(existing.c_str(), path.c_str())) << path;
    }
    // readlink does not terminate what it writes, so the buffer starts zeroed and its last byte is
    // held back. Something that is not a link gives an empty string.
    std::string LinkTarget(const std::string& path) const {
        if (mVirtual) return mVirtual->LinkTarget(path);
        char target[256] = {};
        return readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "";
    }
    // Removes a file, a link or an empty directory.
    void Remove(const std::string& path) const {
        // unlink refuses a directory, and then rmdir gets its turn. Failures are ignored, so a
        // directory that still holds something simply stays.
        if (mVirtual)
            mVirtual->Remove(path);
        else if (unlink(path.c_str()) != 0)
            rmdir(path.c_str());
    }
    void SetTime(const std::string& path, long long nanoseconds) const {
        if (mVirtual)
            mVirtual->SetTime(path, Timestamp(nanoseconds));
        else
            mReal->SetTime(path, nanoseconds);
    }
    // The absolute path of relative in a directory outside the project that
    // holds the file a/b/c/file ("theirs").
    std::string Outside(const std::string& relative) {
        // The directory and its file are made on the first call only. A test that deletes the file
        // can therefore call this again for a path without bringing the file back.
        if (mOutsideRoot.empty()) {
            if (mReal) {
                mOutside = std::make_unique<TempProject>(false);
                mOutsideRoot = mOutside->Path();
            } else {
                mOutsideRoot = "/outside";
            }
            Write(mOutsideRoot + "/a/b/c/file", "theirs");
        }
        return mOutsideRoot + "/" + relative;
    }

private:
    std::unique_ptr<TempProject> mReal;
    std::unique_ptr<VirtualFileSystem> mVirtual;
    std::unique_ptr<TempProject> mOutside;
    // Empty until Outside is first called, which is how it knows whether the directory has been
    // made.
    std::string mOutsideRoot;
};

// Each case is a run of its own: a path refused in one case is named again
// in the next, whatever order the cases run in.
class FilesystemTest : public testing::TestWithParam<DiskKind> {
protected:
    kivbuild::RunContext run;
    Tree project{GetParam()};
};

// What only the real disk has: permissions under the umask, special files,
// children and descriptors.
class RealFilesystemTest : public testing::Test {
protected:
    TempProject project;
};

// Ends up as the last part of the test's name, so a failure shows which disk it happened on.
std::string DiskName(const testing::TestParamInfo<DiskKind>& info) {
    return info.param == DiskKind::REAL ? "Real" : "Virtual";
}

// Keeps only the nine permission bits. The file type and the set-user-ID bit are cut off, so a
// test that cares about the latter reads the mode itself.
int PermissionsOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(0, stat(path.c_str(), &status));
    return status.st_mode & 0777;
}

// Starts from an empty list and drops the result; tests about existing entries or failures call
// GetDirectoryTree directly.
std::vector<std::string> DirectoryTree(const std::string& dir) {
    std::vector<std::string> tree;
    Filesystem::GetDirectoryTree(tree, dir);
    return tree;
}

// Sets the file-creation mask for the lifetime of the object.
class Umask {
public:
    // umask returns the old mask while setting the new one. The mask belongs to the whole process,
    // so without the destructor it would leak into later tests.
    explicit Umask(mode_t mask) : mPrevious(umask(mask)) {}
    ~Umask() { umask(mPrevious); }

private:
    mode_t mPrevious;
};

TEST_P(FilesystemTest, ExistsForFilesAndDirectoriesOnly) {
    project.Write("src/a.cpp", "");
    EXPECT_TRUE(Filesystem::Exists("src/a.cpp"));
    EXPECT_TRUE(Filesystem::Exists("src"));
    EXPECT_FALSE(Filesystem::Exists("src/b.cpp"));
    EXPECT_FALSE(Filesystem::Exists("missing/a.cpp"));
}

TEST_P(FilesystemTest, MakeDirectoryCreatesEveryAncestor) {
    // The final slash must make no difference. The second call, without it, meets an existing
    // directory and must leave its contents alone.
    Filesystem::MakeDirectory("build/a/b/");
    EXPECT_TRUE(project.IsDirectory("build"));
    EXPECT_TRUE(project.IsDirectory("build/a"));
    EXPECT_TRUE(project.IsDirectory("build/a/b"));
    project.Write("build/a/b/keep", "x");
    Filesystem::MakeDirectory("build/a/b");
    EXPECT_EQ("x", project.Read("build/a/b/keep"));
}

TEST_P(FilesystemTest, MakeDirectoryFailureNamesThePathAndTheReason) {
    project.Write("file", "");
    testing::internal::CaptureStderr();
    Filesystem::MakeDirectory("file/sub/deeper");
    // The message names file/sub, the first directory that could not be made, and not the whole
    // path that was asked for.
    EXPECT_EQ("Cannot make directory file/sub: " + std::string(std::strerror(ENOTDIR)) + "\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(RealFilesystemTest, MakeDirectoryUsesDefaultPermissions) {
    Umask mask(022);
    Filesystem::MakeDirectory("bin");
    EXPECT_EQ(0755, PermissionsOf("bin"));
}

TEST_P(FilesystemTest, MakeContainingDirectory) {
    Filesystem::MakeContainingDirectory("include/a/b.h");
    EXPECT_TRUE(project.IsDirectory("include/a"));
    EXPECT_FALSE(Filesystem::Exists("include/a/b.h"));
    // A path without a directory part needs nothing made; the listing below would show anything
    // extra.
    Filesystem::MakeContainingDirectory("b.h");
    EXPECT_EQ(std::vector<std::string>({".", "./include", "./include/a"}), DirectoryTree("."));
}

TEST_P(FilesystemTest, DeletePrunesEmptiedDirectories) {
    project.Write("build/a/x.o", "");
    Filesystem::Delete("build/a/x.o");
    // Both levels have to go: build/a is empty once the file is deleted, and build is empty once
    // build/a is gone.
    EXPECT_FALSE(Filesystem::Exists("build"));
}

TEST_P(FilesystemTest, DeleteStopsAtADirectoryThatStillHoldsSomething) {
    project.Write("build/a/x.o", "");
    project.Write("build/other.o", "");
    Filesystem::Delete("build/a/x.o");
    EXPECT_FALSE(Filesystem::Exists("build/a"));
    EXPECT_TRUE(Filesystem::Exists("build/other.o"));
}

// A missing file is no error, and the empty directories that would have held it are still removed.
TEST_P(FilesystemTest, DeleteOfAMissingFileStillPrunes) {
    project.MakeDirectory("build/a");
    Filesystem::Delete("build/a/missing.o");
    EXPECT_FALSE(Filesystem::Exists("build"));
}

TEST_P(FilesystemTest, DeleteRemovesASymbolicLinkNotItsTarget) {
    project.Write("bin/libx.so", "library");
    project.MakeDirectory("lib");
    project.Symlink("../bin/libx.so", "lib/libx.so");
    Filesystem::Delete("lib/libx.so");
    // lib held only the link, so it is pruned as well. bin is untouched, because the link's target
    // is not what was deleted.
    EXPECT_FALSE(project.Exists("lib"));
    EXPECT_EQ("library", project.Read("bin/libx.so"));
}

// A link inside the tree goes, but what it points to stays, even when it is
// a directory full of files.
TEST_P(FilesystemTest, DeleteTreeRemovesEverythingBelowButNeverFollowsLinks) {
    project.Write("dist/app/bin/app", "program");
    project.Write("dist/app/include/a/b.h", "header");
    project.Write("dist/keep", "");
    project.Write("outside/file", "kept");
    project.Symlink("../../outside", "dist/app/outside");
    project.Symlink("../../outside/file", "dist/app/bin/link");
    Filesystem::DeleteTree("dist/app");
    EXPECT_FALSE(project.Exists("dist/app"));
    // dist/keep also stops the pruning at dist, which would otherwise go once dist/app was gone.
    EXPECT_TRUE(project.Exists("dist/keep"));
    EXPECT_EQ("kept", project.Read("outside/file"));
}

TEST_P(FilesystemTest, DeleteTreeOfAFileOrNothingPrunesLikeDelete) {
    project.Write("dist/sub/archive.tar.gz", "");
    Filesystem::DeleteTree("dist/sub/archive.tar.gz");
    EXPECT_FALSE(project.Exists("dist"));
    project.MakeDirectory("other/sub");
    Filesystem::DeleteTree("other/sub/missing");
    EXPECT_FALSE(project.Exists("other"));
}

TEST_P(FilesystemTest, RemoveDirectory) {
    project.Write("build/a/x.o", "");
    project.MakeDirectory("lib/a/b");
    // A directory that still holds a file is left as it is, without an error. An empty one goes
    // together with the parents it leaves empty, here lib/a and lib.
    Filesystem::RemoveDirectory("build/a");
    EXPECT_TRUE(Filesystem::Exists("build/a/x.o"));
    Filesystem::RemoveDirectory("lib/a/b");
    EXPECT_FALSE(Filesystem::Exists("lib"));
}

TEST_P(FilesystemTest, InsideProjectAfterDotsAndDirectoryLinks) {
    project.MakeDirectory("src/sub");
    project.MakeDirectory("build");
    project.Symlink(project.Outside("a"), "out");
    project.Symlink("src", "in");
    project.Symlink(project.Outside("a"), "lib");
    project.Symlink(project.Outside("a"), "build/elsewhere");
    // Counted from src/sub, one ".." gives src, two give the project root and three its parent, so
    // a path through this link leaves the project although it is written below src.
    project.Symlink("../../..", "src/sub/up");
    // The empty path and the two spellings of the root itself, "." and "src/..", count as not
    // inside, so a deletion can never be aimed at the root.
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {"notes.txt", true},
        {"src/./sub//x.o", true},
        {"missing/dir/x", true},  // nothing can be there yet
        {"src/sub/../x", true},
        {"in/x", true},          // a link that stays inside
        {"lib/b/c/file", true},  // an output root the user links elsewhere
        {"../victim", false},
        {"src/../../victim", false},
        {project.Outside("a/b/c/file"), false},
        {"out/b/c/file", false},
        {"build/elsewhere/b", false},  // only the output root itself may lead away
        {"src/sub/up/x", false},
        {"", false},
        {".", false},
        {"src/..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.inside, Filesystem::IsInsideProject(c.path));
    }
}

TEST_P(FilesystemTest, DeleteRefusesPathsOutsideTheProject) {
    for (const std::string& path : {project.Outside("a/b/c/file"), std::string("../victim")}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        // A refusal returns false and quotes the path just as it was given, not in a resolved
        // form.
        EXPECT_FALSE(Filesystem::Delete(path));
        EXPECT_EQ("Not deleting '" + path + "': it is outside the project.\n",
                  testing::internal::GetCapturedStderr());
    }
    EXPECT_TRUE(project.Exists(project.Outside("a/b/c/file")));
}

// The old pruning climbed the path as written, up to "/" or out of the root
// through "..".
TEST_P(FilesystemTest, PruningStaysBelowTheRoot) {
    std::string root = project.Root();
    // The last component of the root's path: "/tmp/x" gives "x". With it the root can be named by
    // way of its parent.
    std::string rootName = root.substr(root.rfind('/') + 1);
    // Leaves a/b/c empty, so that only the check for the project keeps RemoveDirectory from taking
    // it.
    project.Remove(project.Outside("a/b/c/file"));
    Filesystem::RemoveDirectory(project.Outside("a/b/c"));
    Filesystem::RemoveDirectory("../" + rootName);
    Filesystem::RemoveDirectory(".");
    EXPECT_TRUE(project.Exists(project.Outside("a/b/c")));
    EXPECT_TRUE(project.IsDirectory(root));
    project.MakeDirectory("build/a");
    testing::internal::CaptureStderr();
    // The path climbs from build/a beyond the root and comes back in by the root's name. Delete
    // refuses it and prunes nothing, so even the empty build/a is still there. The message is
    // captured only to keep it out of the test's output.
    EXPECT_FALSE(Filesystem::Delete("build/a/../../../" + rootName + "/x"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(project.IsDirectory(root));
    EXPECT_TRUE(project.IsDirectory("build/a"));
}

TEST_P(FilesystemTest, DeleteFollowsNoDirectoryLinkButAnOutputRoot) {
    project.Write("manual/page.html", "kept");
    project.Symlink("manual", "docs");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Filesystem::Delete("docs/page.html"));
    EXPECT_EQ("Not deleting 'docs/page.html': 'docs' is a symbolic link.\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("kept", project.Read("manual/page.html"));

    // build made a link by the user: what lies in it goes, the link and its
    // target directory stay.
    project.Symlink(project.Outside("a"), "build");
    // Through the link this is the file a/b/c/file outside. Pruning takes c and b with it and
    // stops at build, which is why the directory a remains.
    EXPECT_TRUE(Filesystem::Delete("build/b/c/file"));
    EXPECT_FALSE(project.Exists(project.Outside("a/b")));
    EXPECT_TRUE(project.Exists(project.Outside("a")));
    EXPECT_TRUE(project.IsDirectory("build"));
}

// Forgets the kept files however the test ends, so that no later test in
// the program meets them under a reused inode.
struct KeptFiles {
    // Make this only after the files and links of the test exist: files are recognised by inode,
    // and the constructor passes the paths on at once.
    explicit KeptFiles(const std::vector<std::string>& paths) { Filesystem::KeepFiles(paths); }
    ~KeptFiles() { Filesystem::KeepFiles({}); }
};

TEST_P(FilesystemTest, KeptFilesSurviveUnderEveryNameButALinkToThem) {
    project.Write("src/app/core.h", "header");
    project.Write("src/app/core.cpp", "source");
    project.Symlink("src", "include");
    // A second name for the same inode. Deleting it would leave src/app/core.cpp in place, yet it
    // is refused as long as the file is kept.
    project.HardLink("src/app/core.cpp", "core-copy.cpp");
    project.MakeDirectory("build");
    project.Symlink("../src/app/core.h", "build/current.h");
    // A path in the list that does not exist, like missing.h, must cause neither a message nor a
    // failure.
    KeptFiles kept({"src/app/core.cpp", "src/app/core.h", "src/app/missing.h"});
    struct Case {
        std::string path, keptAs;
    } cases[] = {
        {"include/app/core.h", "src/app/core.h"},
        {"core-copy.cpp", "src/app/core.cpp"},
        {"src/app/core.cpp", "src/app/core.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Filesystem::Delete(c.path));
        EXPECT_EQ("Not deleting '" + c.path + "': it is the module file '" + c.keptAs + "'.\n",
                  testing::internal::GetCapturedStderr());
    }
    // Allowed, because deleting a symbolic link removes the link and leaves the kept header behind
    // it alone.
    EXPECT_TRUE(Filesystem::Delete("build/current.h"));
    EXPECT_EQ("header", project.Read("src/app/core.h"));
    EXPECT_EQ("source", project.Read("src/app/core.cpp"));
    EXPECT_TRUE(project.Exists("core-copy.cpp"));

    // An empty list lifts the protection, and the same path that was refused above can now be
    // deleted.
    Filesystem::KeepFiles({});
    EXPECT_TRUE(Filesystem::Delete("core-copy.cpp"));
    EXPECT_FALSE(project.Exists("core-copy.cpp"));
}

TEST_P(FilesystemTest, DeleteFailureNamesThePathAndTheReason) {
    project.Write("full/inside", "x");
    testing::internal::CaptureStderr();
    // Delete does not empty a directory; that is the work of DeleteTree. The system's reason for a
    // directory is EISDIR. The two calls after it succeed silently, so the captured text holds
    // this one message.
    EXPECT_FALSE(Filesystem::Delete("full"));
    EXPECT_TRUE(Filesystem::Delete("missing"));
    EXPECT_TRUE(Filesystem::Delete("full/inside/below"));  // nothing can be there
    EXPECT_EQ("Cannot delete full: " + std::string(std::strerror(EISDIR)) + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_TRUE(project.Exists("full/inside"));
}

// For listings whose order among siblings depends on how the disk returns its entries.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_P(FilesystemTest, DirectoryTreeListsDirectoriesParentsFirst) {
    project.MakeDirectory("src/a/b");
    project.Write("src/x", "");
    std::vector<std::string> tree = {"earlier"};
    // New directories are appended after what the list already holds, and the plain file src/x is
    // left out.
    Filesystem::GetDirectoryTree(tree, "src");
    EXPECT_EQ(std::vector<std::string>({"earlier", "src", "src/a", "src/a/b"}), tree);
}

// Linked directories are listed, but a link back up the tree is not walked
// round and round.
TEST_P(FilesystemTest, DirectoryTreeFollowsLinksButListsEachDirectoryOnce) {
    project.MakeDirectory("src/a");
    project.MakeDirectory("shared/c");
    // Resolves to src, which is already in the list, so it is neither listed again nor entered.
    project.Symlink("..", "src/a/up");
    // Points to a directory outside src. It is walked under the name of the link, so c appears as
    // src/a/shared/c.
    project.Symlink("../../shared", "src/a/shared");
    std::vector<std::string> tree;
    Filesystem::GetDirectoryTree(tree, "src");
    EXPECT_EQ(std::vector<std::string>({"src", "src/a", "src/a/shared", "src/a/shared/c"}),
              Sorted(tree));
}

TEST_P(FilesystemTest, DirectoryTreeOfAMissingDirectoryOrAFileAddsNothing) {
    project.Write("file", "");
    std::vector<std::string> tree = {"earlier"};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Filesystem::GetDirectoryTree(tree, "src"));
    EXPECT_TRUE(Filesystem::GetDirectoryTree(tree, "file"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>({"earlier"}), tree);
}

// A link loop fails to open as a directory even for root, like a directory
// without read permission does for everybody else; files and dangling
// links in the tree are no directories and pass in silence.
TEST_P(FilesystemTest, DirectoryTreeNamesEachDirectoryItCannotList) {
    project.MakeDirectory("src/a");
    project.Write("src/a/file.cpp", "");
    project.Symlink("loop", "src/loop");
    project.Symlink("gone", "src/a/dangling");
    std::vector<std::string> tree;
    testing::internal::CaptureStderr();
    // The result is false because of the loop, but the walk goes on and the list still holds each
    // directory that could be read.
    EXPECT_FALSE(Filesystem::GetDirectoryTree(tree, "src"));
    EXPECT_EQ("Cannot read directory src/loop: " + std::string(std::strerror(ELOOP)) + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>({"src", "src/a"}), Sorted(tree));
}

TEST_P(FilesystemTest, CopyReplacesTheWholeDestination) {
    std::string binary;
    // Runs through all byte values, zero included, so a copy that stops at a zero byte or changes
    // characters is caught. Its 1500 bytes are also no multiple of 512.
    for (int i = 0; i < 1500; ++i) binary += static_cast<char>(i % 256);
    const std::string cases[] = {"", "short", std::string(512, 'x'), binary};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        project.Write("from", text);
        // Longer than each of the texts, so a destination that is overwritten but not cut off
        // would keep a tail of dashes.
        project.Write("to", std::string(2000, '-'));
        Filesystem::Copy("from", "to");
        EXPECT_EQ(text, project.Read("to"));
    }
}

TEST_F(RealFilesystemTest, CopyCreatesTheDestinationWithMode666LessUmask) {
    Umask mask(027);
    project.Write("from", "text");
    // The source's mode must have no influence. 0666 less 027 is 0640, whereas a copied 0700 would
    // show.
    chmod("from", 0700);
    Filesystem::Copy("from", "to");
    EXPECT_EQ(0640, PermissionsOf("to"));
}

TEST_F(RealFilesystemTest, CopyCreatesTheDestinationWithTheModeGiven) {
    Umask mask(022);
    project.Write("from", "text");
    Filesystem::Copy("from", "program", 0777);
    // 0777 less 022 is 0755; the mode given is a request that the umask still reduces.
    EXPECT_EQ(0755, PermissionsOf("program"));
    EXPECT_EQ("text", project.Read("program"));
}

TEST_F(RealFilesystemTest, CopyFailuresReportTheFailingSide) {
    project.Write("from", "text");
    // A directory opens for reading but cannot be read.
    project.MakeDirectory("adir");
    // A failure is told twice: stderr names the side, the path and the system's reason, while the
    // exception carries a fixed text without the path. /dev/full opens normally and refuses each
    // write with ENOSPC.
    struct Case {
        std::string from, to, prefix;
        int error;
        std::string message;
    } cases[] = {
        {"missing", "to", "open input missing", ENOENT, "Filesystem::Copy(): couldn't open input"},
        {"from", "nodir/to", "open output nodir/to", ENOENT,
         "Filesystem::Copy(): couldn't open output"},
        {"from", "/dev/full", "write output /dev/full", ENOSPC,
         "Filesystem::Copy(): couldn't write output"},
        {"adir", "partial", "read input adir", EISDIR, "Filesystem::Copy(): couldn't read input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        testing::internal::CaptureStderr();
        try {
            Filesystem::Copy(c.from, c.to);
            // Reached only if Copy returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(c.message, error.what());
        }
        EXPECT_EQ(c.prefix + ": " + std::strerror(c.error) + "\n",
                  testing::internal::GetCapturedStderr());
    }
    // The input is opened before the output, so a missing source leaves no empty destination
    // behind.
    EXPECT_FALSE(project.Exists("to"));
}

TEST_P(FilesystemTest, SameContents) {
    project.Write("a", "same");
    project.Write("b", "same");
    project.Write("longer", "same plus");
    project.Write("empty1", "");
    project.Write("empty2", "");
    // A missing file equals nothing, not even another missing file; callers may take true as proof
    // that both files exist.
    struct Case {
        const char* first;
        const char* second;
        bool expected;
    } cases[] = {
        {"a", "b", true},
        {"empty1", "empty2", true},
        {"a", "longer", false},
        {"longer", "a", false},
        {"a", "missing", false},
        {"missing", "a", false},
        {"missing", "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        EXPECT_EQ(c.expected, Filesystem::SameContents(c.first, c.second));
    }
}

TEST_F(RealFilesystemTest, WriteFileCreatesWithModeLessUmaskOrTruncates) {
    Umask mask(022);
    // The reason is written on failure only, so its old value has to survive the three successful
    // writes.
    std::string reason = "untouched";
    EXPECT_TRUE(Filesystem::WriteFile("plain", "0123456789", reason));
    EXPECT_EQ(0644, PermissionsOf("plain"));
    // Three bytes over ten: without truncation the file would read "abc3456789".
    EXPECT_TRUE(Filesystem::WriteFile("plain", "abc", reason));
    EXPECT_EQ("abc", project.Read("plain"));
    EXPECT_TRUE(Filesystem::WriteFile("script", "#!/bin/sh\n", reason, 0777));
    EXPECT_EQ(0755, PermissionsOf("script"));
    EXPECT_EQ("untouched", reason);
}

TEST_F(RealFilesystemTest, WriteFileFailureGivesTheSystemsReason) {
    // The first path fails on opening and the second on writing, so both places must hand on the
    // system's reason.
    struct Case {
        const char* path;
        int error;
    } cases[] = {{"nodir/file", ENOENT}, {"/dev/full", ENOSPC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_FALSE(Filesystem::WriteFile(c.path, "x", reason));
        EXPECT_EQ(std::strerror(c.error), reason);
    }
}

TEST_F(RealFilesystemTest, TemporaryDirectoryIsNewAndGoesWithItsFilesOnly) {
    project.MakeDirectory("tmp");
    const char* previous = std::getenv("TMPDIR");
    // Copied before setenv, because the pointer from getenv may no longer be valid once the
    // variable is changed.
    std::string previousValue = previous ? previous : "";
    setenv("TMPDIR", (project.Path() + "/tmp").c_str(), 1);
    std::string first = Filesystem::MakeTemporaryDirectory();
    std::string second = Filesystem::MakeTemporaryDirectory();
    // Restored before the first fatal assertion, so a failure below cannot leave TMPDIR changed
    // for later tests. A variable that was unset is unset again, not set to an empty value.
    if (previous)
        setenv("TMPDIR", previousValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // The 5 is the length of "/tmp/". Comparing the prefix alone leaves the generated name open.
    ASSERT_EQ(project.Path() + "/tmp/", first.substr(0, project.Path().size() + 5));
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::is_directory(first));
    project.Write(first.substr(project.Path().size() + 1) + "/0.d", "x");
    project.Write(first.substr(project.Path().size() + 1) + "/1.d", "y");
    Filesystem::RemoveTemporaryDirectory(first);
    EXPECT_FALSE(Filesystem::Exists(first));
    EXPECT_TRUE(std::filesystem::is_directory(second));
    Filesystem::RemoveTemporaryDirectory(second);
    EXPECT_TRUE(std::filesystem::is_directory("tmp")) << "the parent stays, even when empty";
}

TEST_P(FilesystemTest, ReadFile) {
    // The length is given because the string would otherwise end at the zero byte, after "a".
    std::string binary("a\0b\n", 4);
    project.Write("file", binary);
    project.MakeDirectory("dir");
    std::string text = "unchanged";
    EXPECT_FALSE(Filesystem::ReadFile("missing", text));
    EXPECT_FALSE(Filesystem::ReadFile("dir", text));
    // A failed read must not touch the caller's string, for a missing file as well as for a
    // directory.
    EXPECT_EQ("unchanged", text);
    EXPECT_TRUE(Filesystem::ReadFile("file", text));
    EXPECT_EQ(binary, text);
}

TEST_P(FilesystemTest, MakeSymbolicLinkReplacesWhateverIsThere) {
    project.Write("bin/libx.so", "library");
    project.Write("lib/libx.so", "an old file");
    project.Symlink("elsewhere", "lib/liby.so");
    std::string reason = "untouched";
    // The three paths stand for a regular file, a dangling link and nothing at all in the way.
    for (const char* path : {"lib/libx.so", "lib/liby.so", "lib/libz.so"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(Filesystem::MakeSymbolicLink("../bin/libx.so", path, reason));
        EXPECT_EQ("../bin/libx.so", project.LinkTarget(path));
        // Reading through the link shows that the relative target is counted from lib, the
        // directory of the link.
        EXPECT_EQ("library", project.Read(path));
    }
    EXPECT_EQ("untouched", reason);
}

// A directory in the way is a reason of its own, not the link's "exists".
TEST_P(FilesystemTest, MakeSymbolicLinkFailureGivesTheSystemsReason) {
    project.Write("lib/libx.so/inside", "x");
    struct Case {
        const char* path;
        int error;
    } cases[] = {{"nodir/libx.so", ENOENT}, {"lib/libx.so", EISDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_FALSE(Filesystem::MakeSymbolicLink("../bin/libx.so", c.path, reason));
        EXPECT_EQ(std::strerror(c.error), reason);
    }
    // The directory in the way must not be emptied or removed in the attempt.
    EXPECT_EQ("x", project.Read("lib/libx.so/inside"));
}

TEST_F(RealFilesystemTest, MakeExecutableFollowsTheReadPermissions) {
    // Execute permission goes to those who may read: 0640 becomes 0750, and others get nothing. In
    // 04604 the group has no read bit and gains nothing, the owner's 6 becomes 7, the others' 4
    // becomes 5, and the set-user-ID bit stays.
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
TEST_F(RealFilesystemTest, WorkingDirectoryIsTheWholeAbsolutePath) {
    // The relative part alone has 405 characters. It is split in two because a single file name is
    // usually limited to 255 bytes.
    std::string relative = "a b/" + std::string(200, 'c') + "/" + std::string(200, 'd');
    project.MakeDirectory(relative);
    ASSERT_EQ(0, chdir(relative.c_str()));
    // Made canonical because the temporary directory may itself be reached through a link, while
    // the working directory is reported without links.
    EXPECT_EQ(std::filesystem::canonical(project.Path() + "/" + relative).string(),
              Filesystem::GetWorkingDirectory());
}

TEST_P(FilesystemTest, TimestampOfAMissingFileIsZero) {
    // Zero sorts before the time of any file written normally, so a missing file counts as the
    // oldest.
    EXPECT_EQ(0u, Filesystem::GetTimestamp("missing"));
}

TEST_P(FilesystemTest, TimestampKeepsNanoseconds) {
    const long long second = 1700000000LL * 1000000000LL;
    project.Write("older", "");
    project.Write("newer", "");
    // Only 100 nanoseconds apart, so rounding to seconds or microseconds would make both files
    // equally old.
    project.SetTime("older", second + 100);
    project.SetTime("newer", second + 200);
    EXPECT_EQ(Timestamp(second + 100), Filesystem::GetTimestamp("older"));
    EXPECT_EQ(Timestamp(second + 200), Filesystem::GetTimestamp("newer"));
}

TEST_F(RealFilesystemTest, FileWrittenLaterIsNewer) {
    project.Write("first", "");
    // Beyond the kernel's timestamp granularity, far below a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    project.Write("second", "");
    EXPECT_GT(Filesystem::GetTimestamp("second"), Filesystem::GetTimestamp("first"));
}

TEST_F(RealFilesystemTest, WriteFileAtomicallyReplacesTheFileAsAWhole) {
    Umask mask(022);
    project.Write("build/record", "old contents");
    // A crash of an earlier run may have left its temporary file behind.
    project.Write("build/record.tmp", "half of an earlier write");
    // Opened before the write, so this descriptor stays with the old file even after its name has
    // gone to the new one.
    int reader = open("build/record", O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(Filesystem::WriteFileAtomically("build/record", "new contents"));
    EXPECT_EQ("new contents", project.Read("build/record"));
    EXPECT_EQ(0644, PermissionsOf("build/record"));
    EXPECT_FALSE(project.Exists("build/record.tmp"));
    // A reader of the old file still sees all of it: the new one is another
    // file, renamed into place, not the old one truncated and rewritten.
    char buffer[32] = {};
    // 12 is the length of "old contents". A file rewritten in place would give the ten bytes of
    // "new contents" style text or a mixture instead.
    EXPECT_EQ(12, read(reader, buffer, sizeof buffer - 1));
    EXPECT_STREQ("old contents", buffer);
    close(reader);
}

TEST_P(FilesystemTest, FailedAtomicWriteLeavesNothingBehind) {
    project.Write("adir/inside", "kept");
    // The missing directory is not created on the way; the write just fails.
    EXPECT_FALSE(Filesystem::WriteFileAtomically("nodir/record", "text"));
    EXPECT_FALSE(project.Exists("nodir"));
    // A directory cannot be renamed over, so the write fails after the
    // temporary file was made.
    EXPECT_FALSE(Filesystem::WriteFileAtomically("adir", "text"));
    EXPECT_FALSE(project.Exists("adir.tmp"));
    EXPECT_EQ("kept", project.Read("adir/inside"));
}

TEST_P(FilesystemTest, ReadFilePiecesHandsOverTheWholeFileInOrder) {
    std::string text;
    // Large enough that it must arrive in several pieces, and with zero bytes in it, so the
    // consumer has to go by the size and not by a terminator.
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
    // For a missing file and for a directory the consumer must not be handed a single byte, hence
    // the cleared string that has to stay empty.
    EXPECT_FALSE(Filesystem::ReadFilePieces("missing", consume));
    EXPECT_FALSE(Filesystem::ReadFilePieces("dir", consume));
    EXPECT_EQ("", read);
}

// Long past, so that anything written during the test is newer. The extra 5 nanoseconds show
// whether the full precision is kept.
const long long OLD_TIME = 1600000000LL * 1000000000LL + 5;

// A file with a known old time, looked at once so that the cache holds it.
template <typename Project>
void Known(const Project& project, const std::string& path, const std::string& text = "old") {
    // The order matters: the time is set before the first question, since a look taken earlier
    // would put the time of writing into the cache. For the same reason the path must not be in
    // the cache already.
    project.Write(path, text);
    project.SetTime(path, OLD_TIME);
    ASSERT_TRUE(Filesystem::Exists(path));
    ASSERT_EQ(Timestamp(OLD_TIME), Filesystem::GetTimestamp(path));
}

class StatCacheTest : public FilesystemTest {
protected:
    // Hides the template of the same name, which is why that one is called with "::".
    void Known(const std::string& path, const std::string& text = "old") {
        ::Known(project, path, text);
    }

    // Never named in most tests, because it works by existing: Filesystem's static functions use
    // it as long as it lives. It is made after the project and goes before it.
    Filesystem::StatCache cache;
};

class RealStatCacheTest : public RealFilesystemTest {
protected:
    Filesystem::StatCache cache;
};

// One look answers both questions; a change made behind the program's back
// is only seen once the path is forgotten.
TEST_P(StatCacheTest, AnswersFromOneLookUntilThePathIsForgotten) {
    Known("src/a.h");
    // The absence of a file is remembered as well, so the object file written next stays unseen
    // until it is forgotten.
    ASSERT_FALSE(Filesystem::Exists("build/a.o"));
    project.Remove("src/a.h");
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
TEST_F(RealStatCacheTest, OutputOfAChildIsSeenAfterForget) {
    Known(project, "build/a.o");
    ASSERT_FALSE(Filesystem::Exists("build/a.d"));
    kivbuild::Process child;
    child.Run("sh", {"-c", "printf new > build/a.o; printf dep > build/a.d"}, false);
    // The files are complete only once the child has ended. Forgetting the paths earlier could let
    // a question in between store the old state again.
    ASSERT_EQ(0, child.Wait());
    Filesystem::Forget("build/a.o");
    Filesystem::Forget("build/a.d");
    EXPECT_GT(Filesystem::GetTimestamp("build/a.o"), Timestamp(OLD_TIME));
    EXPECT_TRUE(Filesystem::Exists("build/a.d"));
}

// Every change the program makes through Filesystem is seen at once.
TEST_P(StatCacheTest, OwnChangesAreSeenAtOnce) {
    // One way of changing the tree, the path to ask about afterwards and whether something should
    // be there. Each change starts from a cached old build/x in a cached directory build.
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* path;
        bool existsAfter;
    };
    std::vector<Case> cases = {
        {"WriteFile",
         [] {
             std::string reason;
             Filesystem::WriteFile("build/x", "new", reason);
         },
         "build/x", true},
        {"WriteFileAtomically", [] { Filesystem::WriteFileAtomically("build/x", "new"); },
         "build/x", true},
        {"Copy", [] { Filesystem::Copy("src/a.h", "build/x"); }, "build/x", true},
        {"MakeSymbolicLink",
         [] {
             std::string reason;
             Filesystem::MakeSymbolicLink("../src/a.h", "build/x", reason);
         },
         "build/x", true},
        {"Delete", [] { Filesystem::Delete("build/x"); }, "build/x", false},
        {"Remove", [] { Filesystem::Remove("build/x"); }, "build/x", false},
        {"Delete prunes", [] { Filesystem::Delete("build/x"); }, "build", false},
    };
    // The log is a descriptor of the program's own, always on the real disk.
    if (GetParam() == DiskKind::REAL)
        cases.push_back({"RedirectStderrToFile",
                         [] {
                             std::string reason;
                             Filesystem::RedirectStderrToFile("build/x", reason);
                         },
                         "build/x", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project.Write("src/a.h", "header");
        Known("build/x");
        // Puts the directory into the cache too; otherwise the pruning case would look at the disk
        // and pass without testing anything.
        ASSERT_TRUE(Filesystem::Exists("build"));
        c.change();
        // Needed after the redirection case. For the others it has nothing to restore and does no
        // harm.
        Filesystem::RestoreStderr();
        EXPECT_EQ(c.existsAfter, Filesystem::Exists(c.path));
        if (c.existsAfter) {
            // Existence alone would not do, since the old file existed as well; only a changed
            // time shows that the entry was renewed.
            EXPECT_NE(Timestamp(OLD_TIME), Filesystem::GetTimestamp(c.path));
        }
        project.Remove("build/x");
        project.Remove("build");
        // The removals above go past the cache, so both paths must be forgotten, or the next round
        // would start with stale entries.
        Filesystem::Forget("build/x");
        Filesystem::Forget("build");
    }
}

TEST_P(StatCacheTest, DirectoriesMadeAndRemovedAreSeenAtOnce) {
    ASSERT_FALSE(Filesystem::Exists("bin"));
    ASSERT_FALSE(Filesystem::Exists("lib/a"));
    Filesystem::MakeDirectory("bin");
    // Made with a final slash and asked about without it: the remembered absence of lib/a must go
    // all the same.
    Filesystem::MakeDirectory("lib/a/");
    EXPECT_TRUE(Filesystem::Exists("bin"));
    EXPECT_TRUE(Filesystem::Exists("lib/a"));
    // Pruning also removes lib, so the entry of the parent has to be corrected along with that of
    // the directory named.
    Filesystem::RemoveDirectory("lib/a");
    EXPECT_FALSE(Filesystem::Exists("lib/a"));
    EXPECT_FALSE(Filesystem::Exists("lib"));
}

// The dependency files name headers through "-I./src", the model from the
// project root: both spellings are one path, looked at and forgotten once.
TEST_P(StatCacheTest, SpellingsOfOnePathShareTheirEntry) {
    Known("src/a/b.h");
    // With the file gone from the disk, a spelling can only be answered with true from the entry
    // that src/a/b.h left in the cache.
    project.Remove("src/a/b.h");
    for (const char* spelling : {"./src/a/b.h", "src//a/./b.h", "./src/./a//b.h"}) {
        SCOPED_TRACE(spelling);
        EXPECT_TRUE(Filesystem::Exists(spelling));
    }
    Filesystem::Forget("./src//a/b.h");
    EXPECT_FALSE(Filesystem::Exists("src/a/b.h"));
}

// A final "/" or "/." asks for a directory, which the bare path does not.
TEST_P(StatCacheTest, PathsThatAskForADirectoryAreAlwaysLookedAt) {
    Known("src/file");
    // The cache knows src/file as existing, but it is a regular file, so the answer for the bare
    // path would be wrong here.
    EXPECT_FALSE(Filesystem::Exists("src/file/"));
    EXPECT_FALSE(Filesystem::Exists("src/file/."));
    project.MakeDirectory("build");
    ASSERT_TRUE(Filesystem::Exists("build/"));
    // No Forget follows. These spellings are never answered from the cache, so the removal is seen
    // at once.
    project.Remove("build");
    EXPECT_FALSE(Filesystem::Exists("build/"));
    EXPECT_FALSE(Filesystem::Exists("build/."));
}

TEST_P(FilesystemTest, WithoutACacheEveryQuestionLooksAgain) {
    {
        // Lives only to the end of this block. The answer it holds for "a" must be gone with it.
        Filesystem::StatCache cache;
        project.Write("a", "");
        ASSERT_TRUE(Filesystem::Exists("a"));
    }
    project.Remove("a");
    EXPECT_FALSE(Filesystem::Exists("a"));
    project.Write("a", "");
    project.SetTime("a", 1234567890123456789LL);
    EXPECT_EQ(Timestamp(1234567890123456789LL), Filesystem::GetTimestamp("a"));
    // A cache made later starts empty.
    Filesystem::StatCache cache;
    // Removed after the new cache was made but before it was asked, so an entry left over from the
    // first cache would show here as true.
    project.Remove("a");
    EXPECT_FALSE(Filesystem::Exists("a"));
}

class StderrRedirectionTest : public RealFilesystemTest {
protected:
    // Remembers which file descriptor 2 refers to, for the comparison in TearDown.
    void SetUp() override { ASSERT_EQ(0, fstat(2, &mOriginal)); }
    void TearDown() override {
        // Comes first, so that the original stderr is back even if the test stopped at a fatal
        // assertion. Inode and device together then prove that it is the same file as before,
        // after each test of this fixture.
        Filesystem::RestoreStderr();
        struct stat now;
        ASSERT_EQ(0, fstat(2, &now));
        EXPECT_EQ(mOriginal.st_ino, now.st_ino);
        EXPECT_EQ(mOriginal.st_dev, now.st_dev);
    }

    // The text becomes a printf format inside single quotes, so it must hold no single quote and
    // no stray percent sign. The callers' "\\n" reaches printf as a backslash and an n, which
    // printf turns into a line break.
    static void ChildWritesToStderr(const std::string& text) {
        kivbuild::Process child;
        child.Run("sh", {"-c", "printf '" + text + "' >&2"}, false);
        ASSERT_EQ(0, child.Wait());
    }

    struct stat mOriginal;
    std::string mReason;
};

// Children, the program's own stream and stdio all write into the log, and
// a second redirection starts a fresh file.
TEST_F(StderrRedirectionTest, EveryWriterOfDescriptorTwoReachesTheLog) {
    ASSERT_TRUE(Filesystem::RedirectStderrToFile("first.log", mReason));
    EXPECT_TRUE(Filesystem::IsStderrRedirected());
    ChildWritesToStderr("child error\\n");
    // Needs no flush: std::cerr and stderr are unbuffered, so the lines stand in the log in the
    // order they were written, after that of the child, which has already ended.
    std::cerr << "own error\n";
    std::fprintf(stderr, "stdio error\n");
    // Redirects again without restoring first. The single RestoreStderr below must still lead back
    // to the original and not to first.log, which TearDown checks.
    ASSERT_TRUE(Filesystem::RedirectStderrToFile("second.log", mReason));
    EXPECT_EQ(0, Filesystem::RestoreStderr());
    EXPECT_FALSE(Filesystem::IsStderrRedirected());
    EXPECT_EQ("child error\nown error\nstdio error\n", project.Read("first.log"));
    EXPECT_EQ("", project.Read("second.log"));
}

TEST_F(StderrRedirectionTest, RedirectionTruncatesAnExistingLog) {
    project.Write("kivbuild.log", "from the last build\n");
    ASSERT_TRUE(Filesystem::RedirectStderrToFile("kivbuild.log", mReason));
    ChildWritesToStderr("new\\n");
    EXPECT_EQ(0, Filesystem::RestoreStderr());
    // The earlier text must be gone completely, so a log describes one build only.
    EXPECT_EQ("new\n", project.Read("kivbuild.log"));
}

TEST_F(StderrRedirectionTest, RestoreWithoutRedirectionReturnsMinusOne) {
    EXPECT_EQ(-1, Filesystem::RestoreStderr());
    EXPECT_FALSE(Filesystem::IsStderrRedirected());
}

TEST_F(StderrRedirectionTest, UnopenableLogLeavesStderrAloneAndSaysWhy) {
    project.MakeDirectory("adir.log");
    struct Case {
        const char* path;
        int error;
    } cases[] = {{"nodir/kivbuild.log", ENOENT}, {"adir.log", EISDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        // A log that cannot be opened must change nothing: stderr is not marked as redirected, and
        // there is nothing to restore afterwards.
        EXPECT_FALSE(Filesystem::RedirectStderrToFile(c.path, reason));
        EXPECT_EQ(std::strerror(c.error), reason);
        EXPECT_FALSE(Filesystem::IsStderrRedirected());
        EXPECT_EQ(-1, Filesystem::RestoreStderr());
    }
}

TEST_F(StderrRedirectionTest, ChildrenGetTheLogOnlyAsDescriptor2) {
    ASSERT_TRUE(Filesystem::RedirectStderrToFile("kivbuild.log", mReason));
    // The saved original must close on exec, or each child would inherit it as an extra
    // descriptor.
    EXPECT_EQ(FD_CLOEXEC, fcntl(Filesystem::mStderrBackup, F_GETFD) & FD_CLOEXEC);
    kivbuild::Process lister;
    // find lists its own descriptors, one line each with the number and the target of the link. It
    // writes them to a file of its own, so the listing does not disturb the descriptors that are
    // being examined.
    lister.Run("find", {"/proc/self/fd", "-mindepth", "1", "-fprintf", "fds.txt", "%f %l\\n"},
               false);
    ASSERT_EQ(0, lister.Wait());
    EXPECT_EQ(0, Filesystem::RestoreStderr());
    int logDescriptors = 0;
    // 13 is the length of "/kivbuild.log". A matching line reads "2 /.../kivbuild.log", so its
    // first two characters must be the descriptor 2 and a blank; a second match would mean that
    // the log leaked under another number.
    for (const std::string& line : kivbuild_test::Lines(project.Read("fds.txt")))
        if (line.size() > 13 && line.compare(line.size() - 13, 13, "/kivbuild.log") == 0) {
            ++logDescriptors;
            EXPECT_EQ('2', line[0]);
            EXPECT_EQ(' ', line[1]);
        }
    EXPECT_EQ(1, logDescriptors);
}

INSTANTIATE_TEST_SUITE_P(Disks, FilesystemTest, testing::Values(DiskKind::REAL, DiskKind::VIRTUAL),
                         DiskName);
// A derived fixture is a test suite of its own in GoogleTest and does not inherit the parameters
// given to FilesystemTest.
INSTANTIATE_TEST_SUITE_P(Disks, StatCacheTest, testing::Values(DiskKind::REAL, DiskKind::VIRTUAL),
                         DiskName);

}  // namespace
