// The install scripts: the files they are made of, and what the generated
// shell text does when the system's shells run it on a staged DESTDIR.

#include "kivbuild/InstallScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "kivbuild/Binary.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"

namespace fs = std::filesystem;
using kivbuild::Binary;
using kivbuild::Compiler;
using kivbuild::InstallScript;
using kivbuild::Package;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ShellQuote;
using kivbuild_test::TempProject;
using kivbuild_test::TreeWithModes;

namespace {

typedef std::vector<std::string> Strings;

// ---------------------------------------------------------------- files

std::vector<std::pair<std::string, bool>> Pairs(const std::vector<InstallScript::File>& files) {
    std::vector<std::pair<std::string, bool>> pairs;
    for (const InstallScript::File& file : files) pairs.emplace_back(file.path, file.executable);
    return pairs;
}

// A library greet of the public module greet::Greeter and a program app of
// the private module app::core that includes greet::Greeter again and the
// public package kiv with its two modules, one of them private.
class InstallFilesTest : public testing::Test {
protected:
    void SetUp() override {
        Package* kiv = mRoot.AddSubPackage("kiv", true, "F", 1);
        kiv->AddModule("KProcess", true, false, "F", 2);
        kiv->AddModule("Detail", false, false, "F", 3);
        kivbuild::Module* greeter = mRoot.AddModule("greet::Greeter", true, true, "F", 4);
        mRoot.AddSubPackage("app", false, "F", 5)->AddModule("core", false, true, "F", 6);
        mLibrary.AddObject(greeter, true);
        mProgram.AddObject(mRoot.GetBuildable("app::core"), true);
        mProgram.AddObject(greeter, false);
        mProgram.AddObject(kiv, false);
    }
    void TearDown() override { Compiler::SetTarget(Compiler::TARGET_UNKNOWN); }

    Package mRoot{"", true, "", 0};
    Binary mLibrary{"greet", true, false, "F", 7};
    Binary mProgram{"app", false, false, "F", 8};
};

// On ELF a library installs by its link name, which the programs were
// linked against; a Windows program finds its DLL only beside it in bin/.
// Every file comes once, the headers after all programs and libraries.
TEST_F(InstallFilesTest, ProgramsLibrariesThenPublishedHeadersOnce) {
    const struct {
        Compiler::Target target;
        std::vector<std::pair<std::string, bool>> files;
    } cases[] = {
        {Compiler::TARGET_ELF,
         {{"lib/libgreet.so", true},
          {"bin/app", true},
          {"include/greet/Greeter.h", false},
          {"include/kiv/KProcess.h", false}}},
        {Compiler::TARGET_WINDOWS,
         {{"bin/greet.dll", true},
          {"lib/libgreet.a", false},
          {"bin/app.exe", true},
          {"include/greet/Greeter.h", false},
          {"include/kiv/KProcess.h", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Compiler::SetTarget(c.target);
        EXPECT_EQ(c.files, Pairs(InstallScript::FilesOf({&mLibrary, &mProgram, &mLibrary})));
    }
}

// A versioned library installs under its full name, with the soname and
// the link name as links, as lib/ holds them after a build; a static
// library installs its archive.
TEST_F(InstallFilesTest, VersionedAndStaticLibrariesInstallEveryName) {
    Binary versioned("kv", true, false, "F", 9);
    versioned.SetVersion("1.23.0");
    Binary archive("util", true, false, "F", 10);
    archive.MakeStatic();
    const struct {
        Compiler::Target target;
        std::vector<std::tuple<std::string, bool, std::string>> files;
    } cases[] = {
        {Compiler::TARGET_ELF,
         {{"lib/libkv.so.1.23.0", true, ""},
          {"lib/libkv.so.1", false, "libkv.so.1.23.0"},
          {"lib/libkv.so", false, "libkv.so.1"},
          {"lib/libutil.a", false, ""}}},
        {Compiler::TARGET_WINDOWS,
         {{"bin/kv.dll", true, ""}, {"lib/libkv.a", false, ""}, {"lib/libutil.a", false, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Compiler::SetTarget(c.target);
        std::vector<std::tuple<std::string, bool, std::string>> files;
        for (const InstallScript::File& file : InstallScript::FilesOf({&versioned, &archive}))
            files.emplace_back(file.path, file.executable, file.linkTarget);
        EXPECT_EQ(c.files, files);
    }
}

TEST(ShellQuotedTest, EveryTextBecomesOneLiteralWord) {
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it'\\''s'"},
        {"$HOME `id` \"x\" \\", "'$HOME `id` \"x\" \\'"},
        {"''", "''\\'''\\'''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.quoted, InstallScript::ShellQuoted(c.text));
        RunResult echo = RunShell("/", "printf '%s' " + InstallScript::ShellQuoted(c.text));
        EXPECT_EQ(c.text, echo.out);
    }
}

// ---------------------------------------------------------------- scripts

// A project name that breaks any script that does not quote it: blanks,
// quotes, "$", command substitutions and a line break.
const std::string AWKWARD_NAME = "it's \"$HOME\" $(touch injected) `touch injected`\n x";

const std::vector<InstallScript::File> FILES = {
    {"bin/app", true},
    {"lib/libgreet.so", true},
    {"include/greet/Greeter.h", false},
};

// The scripts and the files they install in a directory whose path has
// blanks and quotes; a staging directory for DESTDIR; and the shell that
// runs the scripts, from a third directory.
class ScriptTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        umask(022);
        mDirectory = mProject.Path() + "/the project's \"files\"";
        for (const InstallScript::File& file : FILES) mProject.Write(Source(file.path), file.path);
        fs::create_directories(mDirectory);
        testing::internal::CaptureStdout();
        bool written = InstallScript(AWKWARD_NAME, FILES).Write(mDirectory);
        EXPECT_EQ(
            "Writing '" + mDirectory + "/install.sh'\nWriting '" + mDirectory + "/uninstall.sh'\n",
            testing::internal::GetCapturedStdout());
        ASSERT_TRUE(written);
    }

    std::string Source(const std::string& path) const {
        return fs::relative(mDirectory + "/" + path, mProject.Path()).string();
    }
    std::string Staged(const std::string& path) const { return mStage.Path() + "/" + path; }

    // Runs a script with DESTDIR set to the stage and the arguments given.
    RunResult Run(const std::string& script, const std::string& arguments = "",
                  const std::string& destdir = "") const {
        std::string stage = destdir.empty() ? mStage.Path() : destdir;
        return RunShell(mElsewhere.Path(), "DESTDIR=" + ShellQuote(stage) + " " + GetParam() + " " +
                                               ShellQuote(mDirectory + "/" + script) + " " +
                                               arguments);
    }

    TempProject mProject{false};
    TempProject mStage{false};
    TempProject mElsewhere{false};
    std::string mDirectory;
};

TEST_P(ScriptTest, ScriptsAreExecutableShellScripts) {
    for (const char* script : {"install.sh", "uninstall.sh"}) {
        std::string path = mDirectory + "/" + script;
        EXPECT_EQ(0, access(path.c_str(), X_OK)) << script;
        RunResult check = RunShell(mElsewhere.Path(), GetParam() + " -n " + ShellQuote(path));
        EXPECT_EQ(0, check.status) << check.err;
    }
}

// The round trip: every file with its mode, each directory made recorded,
// then all of it gone again. Nothing in the name was run as a command.
TEST_P(ScriptTest, InstallThenUninstallLeavesNothing) {
    RunResult install = Run("install.sh", "/opt/app");
    ASSERT_EQ(0, install.status) << install.err;
    EXPECT_EQ("", install.err);
    EXPECT_EQ(Strings({"Installing " + Staged("opt/app/bin/app"),
                       "Installing " + Staged("opt/app/lib/libgreet.so"),
                       "Installing " + Staged("opt/app/include/greet/Greeter.h")}),
              Lines(install.out));
    std::string record = "opt/app/share/kivbuild/" + AWKWARD_NAME + ".dirs";
    EXPECT_EQ(Strings({"opt/ 755", "opt/app/ 755", "opt/app/bin/ 755", "opt/app/bin/app 755",
                       "opt/app/include/ 755", "opt/app/include/greet/ 755",
                       "opt/app/include/greet/Greeter.h 644", "opt/app/lib/ 755",
                       "opt/app/lib/libgreet.so 755", "opt/app/share/ 755",
                       "opt/app/share/kivbuild/ 755", record + " 644"}),
              TreeWithModes(mStage.Path()));
    EXPECT_EQ("bin/app", mStage.Read("opt/app/bin/app"));
    EXPECT_EQ(
        "/opt\n/opt/app\n/opt/app/bin\n/opt/app/lib\n/opt/app/include\n"
        "/opt/app/include/greet\n/opt/app/share\n/opt/app/share/kivbuild\n",
        mStage.Read(record));

    RunResult uninstall = Run("uninstall.sh", "/opt/app");
    ASSERT_EQ(0, uninstall.status) << uninstall.err;
    EXPECT_EQ("", uninstall.err);
    std::string removed;
    for (const char* path :
         {"opt/app/bin/app", "opt/app/lib/libgreet.so", "opt/app/include/greet/Greeter.h",
          record.c_str(), "opt/app/share/kivbuild", "opt/app/share", "opt/app/include/greet",
          "opt/app/include", "opt/app/lib", "opt/app/bin", "opt/app", "opt"})
        removed += "Removing " + Staged(path) + "\n";
    EXPECT_EQ(removed, uninstall.out);
    EXPECT_EQ(Strings(), TreeWithModes(mStage.Path()));
    EXPECT_FALSE(fs::exists(mElsewhere.Path() + "/injected"));
    EXPECT_FALSE(fs::exists(mDirectory + "/injected"));
}

TEST_P(ScriptTest, DefaultPrefixIsUsrLocalAndAMissingDestdirIsMade) {
    std::string destdir = mStage.Path() + "/not yet";
    ASSERT_EQ(0, Run("install.sh", "", destdir).status);
    EXPECT_EQ("lib/libgreet.so", mStage.Read("not yet/usr/local/lib/libgreet.so"));
    ASSERT_EQ(0, Run("uninstall.sh", "", destdir).status);
    // DESTDIR is the caller's, made for the installation but not by it.
    EXPECT_EQ(Strings({"not yet/ 755"}), TreeWithModes(mStage.Path()));
}

// Only what install.sh made goes: directories that were there stay, even
// left empty, and so do files that it did not install, with the
// directories it made that hold them.
TEST_P(ScriptTest, UninstallKeepsWhatWasThereBefore) {
    mStage.MakeDirectory("usr/bin");
    mStage.Write("usr/lib/other.so", "other");
    ASSERT_EQ(0, Run("install.sh", "/usr").status);
    mStage.Write("usr/include/greet/mine.h", "mine");
    RunResult uninstall = Run("uninstall.sh", "/usr");
    ASSERT_EQ(0, uninstall.status) << uninstall.err;
    EXPECT_EQ(Strings({"usr/ 755", "usr/bin/ 755", "usr/include/ 755", "usr/include/greet/ 755",
                       "usr/include/greet/mine.h 644", "usr/lib/ 755", "usr/lib/other.so 644"}),
              TreeWithModes(mStage.Path()));
}

// A second installation replaces each file, also one that is a link to
// somewhere else, without writing through it; its record adds nothing, so
// one uninstall still removes everything.
TEST_P(ScriptTest, ReinstallReplacesFilesAndOneUninstallRemovesAll) {
    ASSERT_EQ(0, Run("install.sh", "/opt/app").status);
    mProject.Write(Source("bin/app"), "new program");
    mStage.Write("elsewhere", "not ours");
    fs::remove(Staged("opt/app/lib/libgreet.so"));
    fs::create_symlink("../../../elsewhere", Staged("opt/app/lib/libgreet.so"));
    RunResult again = Run("install.sh", "/opt/app");
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_EQ("new program", mStage.Read("opt/app/bin/app"));
    EXPECT_EQ("not ours", mStage.Read("elsewhere"));
    EXPECT_FALSE(fs::is_symlink(Staged("opt/app/lib/libgreet.so")));
    ASSERT_EQ(0, Run("uninstall.sh", "/opt/app").status);
    EXPECT_EQ(Strings({"elsewhere 644"}), TreeWithModes(mStage.Path()));
}

TEST_P(ScriptTest, UninstallOfNothingInstalledSucceedsQuietly) {
    RunResult uninstall = Run("uninstall.sh", "/opt/app");
    EXPECT_EQ(0, uninstall.status);
    EXPECT_EQ("", uninstall.out);
    EXPECT_EQ("", uninstall.err);
}

// Every failure says what failed on standard error, as the last line after
// any message of the tool that failed, and ends with status 1.
TEST_P(ScriptTest, FailuresAreLoud) {
    const std::string missing = mDirectory + "/lib/libgreet.so";
    const std::string blocked = Staged("opt/app/bin");
    const std::string busy = Staged("opt/app/lib/libgreet.so");
    const struct {
        std::string what, script, arguments, message;
        std::function<void()> prepare;
        bool installsNothing;
    } cases[] = {
        {"missing file", "install.sh", "/opt/app", "missing file " + missing,
         [&] { fs::remove(missing); }, true},
        {"relative prefix", "install.sh", "opt/app", "PREFIX must be an absolute path: opt/app",
         [] {}, true},
        {"two arguments", "install.sh", "/opt /app", "usage: install.sh [PREFIX]", [] {}, true},
        {"prefix with a line break", "install.sh", "'/opt\n/app'",
         "PREFIX must not hold a line break", [] {}, true},
        {"file in the way of a directory", "install.sh", "/opt/app",
         "cannot create directory " + blocked, [&] { mStage.Write("opt/app/bin", ""); }, false},
        {"directory in the way of a file", "install.sh", "/opt/app", "cannot replace " + busy,
         [&] { mStage.Write("opt/app/lib/libgreet.so/inside", ""); }, false},
        {"uninstall, relative prefix", "uninstall.sh", "opt",
         "PREFIX must be an absolute path: opt", [] {}, true},
        {"uninstall, directory in the way", "uninstall.sh", "/opt/app", "cannot remove " + busy,
         [&] { mStage.Write("opt/app/lib/libgreet.so/inside", ""); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mStage.Path());
        fs::create_directories(mStage.Path());
        for (const InstallScript::File& file : FILES) mProject.Write(Source(file.path), file.path);
        c.prepare();
        Strings before = TreeWithModes(mStage.Path());
        RunResult run = Run(c.script, c.arguments);
        EXPECT_EQ(1, run.status);
        Strings errors = Lines(run.err);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(c.script + ": " + c.message, errors.back());
        if (c.installsNothing) {
            EXPECT_EQ(before, TreeWithModes(mStage.Path()));
        }
    }
}

// Links install as links, whatever is in the way, and go again with the
// files on uninstall.
TEST_P(ScriptTest, LinksInstallAsLinksAndUninstallWithTheFiles) {
    const std::vector<InstallScript::File> files = {
        {"lib/libkv.so.1.2.3", true},
        {"lib/libkv.so.1", false, "libkv.so.1.2.3"},
        {"lib/libkv.so", false, "libkv.so.1"},
    };
    mProject.Write(Source("lib/libkv.so.1.2.3"), "library");
    // Only the file is taken from the directory: links need nothing there.
    ASSERT_TRUE(InstallScript(AWKWARD_NAME, files).Write(mDirectory));
    mStage.Write("opt/lib/libkv.so", "in the way");
    RunResult install = Run("install.sh", "/opt");
    ASSERT_EQ(0, install.status) << install.err;
    EXPECT_EQ(Strings({"Installing " + Staged("opt/lib/libkv.so.1.2.3"),
                       "Installing " + Staged("opt/lib/libkv.so.1"),
                       "Installing " + Staged("opt/lib/libkv.so")}),
              Lines(install.out));
    EXPECT_EQ("libkv.so.1.2.3", fs::read_symlink(Staged("opt/lib/libkv.so.1")).string());
    EXPECT_EQ("libkv.so.1", fs::read_symlink(Staged("opt/lib/libkv.so")).string());
    EXPECT_EQ("library", mStage.Read("opt/lib/libkv.so"));

    RunResult uninstall = Run("uninstall.sh", "/opt");
    ASSERT_EQ(0, uninstall.status) << uninstall.err;
    // The stage's own opt/ and opt/lib/ stay, as they were there before.
    EXPECT_EQ(Strings({"opt/ 755", "opt/lib/ 755"}), TreeWithModes(mStage.Path()));
}

INSTANTIATE_TEST_SUITE_P(Shells, ScriptTest, testing::Values("sh", "bash --posix"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "sh" ? std::string("sh") : std::string("bash");
                         });

// A script written before keeps no mode of its own: it becomes executable.
TEST(InstallScriptWriteTest, RewrittenScriptsAreExecutableAndFailuresReported) {
    TempProject project;
    project.Write("install.sh", "old");
    chmod("install.sh", 0600);
    InstallScript script("p", FILES);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(script.Write(""));
    EXPECT_EQ("Writing 'install.sh'\nWriting 'uninstall.sh'\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(script.InstallText(), project.Read("install.sh"));
    EXPECT_EQ(script.UninstallText(), project.Read("uninstall.sh"));
    EXPECT_EQ(0, access("install.sh", X_OK));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(script.Write("missing"));
    EXPECT_EQ("Writing 'missing/install.sh'\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("Could not write file: missing/install.sh: No such file or directory\n",
              testing::internal::GetCapturedStderr());
}

}  // namespace
