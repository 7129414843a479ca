// End-to-end runs of installscript, sourcedist and bindist: the real
// binary, the real compiler and the system's tar on a project with a
// library, a program that uses it and published headers, in a directory
// whose name the scripts and archives must carry through unharmed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::KivFrameworkHeader;
using kivbuild_test::KProcessPointer;
using kivbuild_test::Lines;
using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ShellQuote;
using kivbuild_test::StartProcess;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;
using kivbuild_test::TreeWithModes;

namespace {

typedef std::vector<std::string> Strings;

// SetUp writes this to src/KivBuildfile. Package and module names must match the files it writes
// beside it: greet::Greeter is src/greet/Greeter.h and Greeter.cpp. A name changed here has to
// change in those paths, in TARGETS and in the expected lists below.
const char* const PACKAGES =
    "package kiv { public: module KProcess { } }\n"
    "package greet { public: module Greeter { } }\n"
    "package hello { main module App { executable; } }\n";

// In the root build file, which a source distribution has to carry too.
const char* const TARGETS =
    "library greet { main greet::Greeter; }\n"
    "executable hello { main hello::App; include kiv::KProcess; ldflags \"-lgreet\"; }\n";

// Expected among the installed files as include/greet/Greeter.h with mode 644, so its path also
// stands in INSTALLED.
const char* const GREETER_HEADER =
    "#ifndef GREET_GREETER_H\n#define GREET_GREETER_H\n"
    "namespace greet { const char* Greeting(); }\n"
    "#endif\n";

// The text comes from the library and not from the program, so seeing it in the output proves that
// libgreet.so was found and loaded at run time.
const char* const GREETER_SOURCE =
    "#include \"greet/Greeter.h\"\n"
    "namespace greet { const char* Greeting() { return \"greetings from the library\"; } }\n";

// Unlike the headers of greet and kiv, this one is not expected in an installation: INSTALLED has
// no include/hello.
const char* const APP_HEADER =
    "#include \"kiv/KProcess.h\"\n"
    "namespace hello {\n"
    "class App : public kiv::KProcess {\n"
    "public:\n"
    "    static kiv::KProcessPtr New();\n"
    "    static bool Test();\n"
    "    int Run(int argc, char** argv) override;\n"
    "};\n"
    "}\n";

// Prints the library's text and the number of arguments without the program name. RunProgram
// passes "a b", so argc is 3 and the line ends in "2 arguments".
const char* const APP_SOURCE =
    "#include \"hello/App.h\"\n"
    "#include \"greet/Greeter.h\"\n"
    "#include <iostream>\n"
    "namespace hello {\n"
    "kiv::KProcessPtr App::New() { return kiv::KProcessPtr(new App); }\n"
    "bool App::Test() { return true; }\n"
    "int App::Run(int argc, char**) {\n"
    "    std::cout << greet::Greeting() << \", \" << argc - 1 << \" arguments\\n\";\n"
    "    return 0;\n"
    "}\n"
    "}\n";

// Must stay in step with GREETER_SOURCE, APP_SOURCE and the two arguments in RunProgram.
const std::string OUTPUT = "greetings from the library, 2 arguments\n";

// The files SetUp writes, relative to the project. The source distribution test adds the directory
// entries itself, since tar lists those as members too.
const Strings SOURCES = {
    "KivBuildfile",      "src/KivBuildfile", "src/greet/Greeter.cpp", "src/greet/Greeter.h",
    "src/hello/App.cpp", "src/hello/App.h",  "src/kiv/KProcess.cpp",  "src/kiv/KProcess.h",
};

// What a binary distribution holds, and an installation below its prefix.
const Strings INSTALLED = {
    "bin/ 755",
    "bin/hello 755",
    "include/ 755",
    "include/greet/ 755",
    "include/greet/Greeter.h 644",
    "include/kiv/ 755",
    "include/kiv/KProcess.h 644",
    "lib/ 755",
    "lib/libgreet.so 755",
};

// The project lives in mRoot under the directory name of the test's
// parameter; the name becomes NAME in the file names of the distributions.
// A logging wrapper for tar goes first on PATH.
class DistributionTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // The mask is inherited by the programs the test starts, and the modes in INSTALLED depend
        // on it: 777 less 022 is 755, and 666 less 022 is 644.
        umask(022);
        mName = GetParam();
        mProject = mRoot.Path() + "/" + mName;
        Write("src/KivBuildfile", PACKAGES);
        Write("KivBuildfile", TARGETS);
        Write("src/kiv/KProcess.h",
              KivFrameworkHeader("KIV_KPROCESS_H", KProcessPointer::UNIQUE, StartProcess::INLINE));
        Write("src/kiv/KProcess.cpp", "#include \"kiv/KProcess.h\"\n");
        Write("src/greet/Greeter.h", GREETER_HEADER);
        Write("src/greet/Greeter.cpp", GREETER_SOURCE);
        Write("src/hello/App.h", APP_HEADER);
        Write("src/hello/App.cpp", APP_SOURCE);
    }

    // Paths are relative to the project, which is one level below mRoot, hence the name in front.
    void Write(const std::string& path, const std::string& text) const {
        mRoot.Write(mName + "/" + path, text);
    }
    bool Exists(const std::string& path) const { return mRoot.Exists(mName + "/" + path); }

    // Puts the logging tar first on PATH, so that mWrappers.Calls() can tell which archives the
    // run made. FailedArchiveIsRemoved calls RunKivbuild directly because it needs another tar
    // there.
    RunResult Kivbuild(const std::vector<std::string>& args) const {
        return RunKivbuild(mProject, args, mWrappers.PathValue());
    }

    // Runs a program without any library path of its own, from elsewhere.
    RunResult RunProgram(const std::string& program) const {
        // The path contains the project's name, which may hold a blank, a quote and a "$", so it
        // has to be quoted. With LD_LIBRARY_PATH unset, the program must find libgreet.so by what
        // was built into it.
        return RunShell(mElsewhere.Path(),
                        "env -u LD_LIBRARY_PATH " + ShellQuote(program) + " a b");
    }

    // DESTDIR puts the files below mStage instead of the real root: the prefix /opt/greeting ends
    // up as opt/greeting in the stage. The prefix goes into the command unquoted, so it must be a
    // plain shell word.
    RunResult Script(const std::string& script, const std::string& prefix) const {
        return RunShell(mElsewhere.Path(), "DESTDIR=" + ShellQuote(mStage.Path()) + " " +
                                               ShellQuote(script) + " " + prefix);
    }

    // Installs with the scripts in directory, runs the installed program
    // with the project's own outputs gone, and uninstalls.
    void InstallRunUninstall(const std::string& directory) {
        RunResult install = Script(directory + "/install.sh", "/opt/greeting");
        ASSERT_EQ(0, install.status) << install.err;
        // Without these outputs the installed program cannot load the library from the build tree
        // by accident. A test that calls this helper has no built project afterwards.
        fs::remove_all(mProject + "/bin");
        fs::remove_all(mProject + "/lib");
        // The expected tree is INSTALLED moved below the prefix, so "bin/hello 755" becomes
        // "opt/greeting/bin/hello 755", plus the directories above it and the file kept under
        // share/kivbuild. It is sorted because the parts are appended in no particular order.
        Strings installed;
        for (const std::string& entry : INSTALLED) installed.push_back("opt/greeting/" + entry);
        for (const char* entry : {"opt/ 755", "opt/greeting/ 755", "opt/greeting/share/ 755",
                                  "opt/greeting/share/kivbuild/ 755"})
            installed.push_back(entry);
        installed.push_back("opt/greeting/share/kivbuild/" + mName + ".dirs 644");
        std::sort(installed.begin(), installed.end());
        EXPECT_EQ(installed, TreeWithModes(mStage.Path()));

        RunResult run = RunProgram(mStage.Path() + "/opt/greeting/bin/hello");
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(OUTPUT, run.out);

        RunResult uninstall = Script(directory + "/uninstall.sh", "/opt/greeting");
        EXPECT_EQ(0, uninstall.status) << uninstall.err;
        // The stage must be completely empty again, including opt/ and the share directories,
        // which the installation had to create.
        EXPECT_EQ(Strings(), TreeWithModes(mStage.Path()));
    }

    // The member names of an archive, sorted.
    Strings Members(const std::string& archive) const {
        // The archive path is relative to the project. The status is checked with EXPECT because a
        // fatal assertion cannot be used in a function that returns a value.
        RunResult list = RunShell(mProject, "tar -tzf " + ShellQuote(archive));
        EXPECT_EQ(0, list.status) << list.err;
        Strings members = Lines(list.out);
        std::sort(members.begin(), members.end());
        return members;
    }

    TempProject mRoot{false};
    TempProject mElsewhere{false};
    TempProject mStage{false};
    TempProject mTools{false};
    // Takes its directory from mTools, so it must be declared after it: members are initialized in
    // the order of their declaration.
    ToolWrappers mWrappers{mTools.Path(), {"tar"}};
    std::string mName;
    std::string mProject;
};

TEST_P(DistributionTest, InstalledProgramFindsItsLibraryInPrefixLib) {
    ASSERT_EQ(0, Kivbuild({}).status);
    RunResult script = Kivbuild({"installscript"});
    EXPECT_EQ(0, script.status) << script.err;
    EXPECT_EQ("Writing 'install.sh'\nWriting 'uninstall.sh'\ninstallscript succeeded.\n",
              script.out);
    // The scripts lie in the project root itself here; the binary distribution test runs them from
    // an unpacked archive.
    InstallRunUninstall(mProject);
}

// Built before, so that everything a build makes is there to be left out.
TEST_P(DistributionTest, SourceDistributionUnpackedElsewhereBuildsTheSameProgram) {
    ASSERT_EQ(0, Kivbuild({}).status);
    RunResult original = RunProgram(mProject + "/bin/hello");
    ASSERT_EQ(OUTPUT, original.out);
    // Leaves only what sourcedist itself calls in the log that is compared below.
    mWrappers.ClearLog();

    RunResult dist = Kivbuild({"sourcedist"});
    EXPECT_EQ(0, dist.status) << dist.err;
    std::string archive = "sourcedist/" + mName + "-src.tar.gz";
    EXPECT_EQ("Writing '" + archive + "'\nsourcedist succeeded.\n", dist.out);
    // With "-C .." the members start with the project's directory name, so the archive unpacks
    // into one directory. The "--" keeps a name that starts with a dash from being read as an
    // option. For the plain name the end is "-- greeting/src greeting/KivBuildfile".
    EXPECT_EQ(
        Strings({"tar -czf " + archive + " -C .. -- " + mName + "/src " + mName + "/KivBuildfile"}),
        mWrappers.Calls());
    // There is no entry for the project directory itself, because tar is given src and
    // KivBuildfile and not their parent. Nothing from bin, lib or build may appear, although the
    // project was built before.
    Strings members = {mName + "/src/", mName + "/src/greet/", mName + "/src/hello/",
                       mName + "/src/kiv/"};
    for (const std::string& source : SOURCES) members.push_back(mName + "/" + source);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, Members(archive));

    RunResult unpack =
        RunShell(mElsewhere.Path(), "tar -xzf " + ShellQuote(mProject + "/" + archive));
    ASSERT_EQ(0, unpack.status) << unpack.err;
    std::string copy = mElsewhere.Path() + "/" + mName;
    // Builds from nothing but the unpacked files, so a source missing from the archive fails here.
    RunResult build = RunKivbuild(copy, {});
    ASSERT_EQ(0, build.status) << build.out << build.err;
    EXPECT_EQ(original.out, RunProgram(copy + "/bin/hello").out);
}

// A distribution made before leaves nothing in the new one.
TEST_P(DistributionTest, BinaryDistributionHoldsTheBuiltFilesAndInstallsFromElsewhere) {
    // If it survived, it would show up as "bin/stale" in the comparison of the tree below.
    Write("bindist/" + mName + "/bin/stale", "from an earlier distribution");
    RunResult dist = Kivbuild({"bindist"});
    ASSERT_EQ(0, dist.status) << dist.err;
    std::string tree = "bindist/" + mName;
    // Only the end of the output is compared, since the lines of the compile steps come before it.
    // The linking line shows that bindist builds the project itself; nothing was built beforehand.
    Strings tail = {"Linking executable hello...",
                    "Writing '" + tree + "/lib/libgreet.so'",
                    "Writing '" + tree + "/bin/hello'",
                    "Writing '" + tree + "/include/greet/Greeter.h'",
                    "Writing '" + tree + "/include/kiv/KProcess.h'",
                    "Writing '" + tree + "/install.sh'",
                    "Writing '" + tree + "/uninstall.sh'",
                    "Writing '" + tree + ".tar.gz'",
                    "bindist succeeded."};
    Strings lines = Lines(dist.out);
    // Must be fatal: with fewer lines than the tail, the iterator arithmetic below would start
    // before the beginning of the vector.
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(tail, Strings(lines.end() - tail.size(), lines.end())) << dist.out;
    EXPECT_EQ(Strings({"tar -czf " + tree + ".tar.gz -C bindist -- " + mName}), mWrappers.Calls());

    Strings layout = INSTALLED;
    layout.push_back("install.sh 755");
    layout.push_back("uninstall.sh 755");
    std::sort(layout.begin(), layout.end());
    EXPECT_EQ(layout, TreeWithModes(mProject + "/" + tree));
    // This archive has an entry for the top directory, because tar is given that directory as a
    // whole. Each other member is a layout entry cut at its last blank: "bin/hello 755" becomes
    // "bin/hello" and "bin/ 755" keeps its slash.
    Strings members = {mName + "/"};
    for (const std::string& entry : layout)
        members.push_back(mName + "/" + entry.substr(0, entry.rfind(' ')));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, Members(tree + ".tar.gz"));

    RunResult unpack =
        RunShell(mElsewhere.Path(), "tar -xzf " + ShellQuote(mProject + "/" + tree + ".tar.gz"));
    ASSERT_EQ(0, unpack.status) << unpack.err;
    std::string unpacked = mElsewhere.Path() + "/" + mName;
    // The program has to run straight from the unpacked tree, before any installation.
    EXPECT_EQ(OUTPUT, RunProgram(unpacked + "/bin/hello").out);
    InstallRunUninstall(unpacked);
}

TEST_P(DistributionTest, BindistOfAFailingBuildMakesNothing) {
    // Replaces the good source from SetUp, so the library fails to compile and bindist must stop
    // before it creates a directory or calls tar.
    Write("src/greet/Greeter.cpp", "this is not C++\n");
    RunResult dist = Kivbuild({"bindist"});
    EXPECT_EQ(1, dist.status);
    EXPECT_EQ("bindist failed.", Lines(dist.out).back());
    EXPECT_FALSE(Exists("bindist"));
    EXPECT_EQ(Strings(), mWrappers.Calls());
}

// A tar that writes half an archive and fails leaves no archive behind.
TEST_P(DistributionTest, FailedArchiveIsRemoved) {
    // Called as "tar -czf ARCHIVE ...", so "$2" is the archive. The script leaves four bytes there
    // and exits with 2.
    mTools.Write("broken/tar", "#!/bin/sh\nprintf half > \"$2\"\nexit 2\n");
    fs::permissions(mTools.Path() + "/broken/tar", fs::perms::owner_all);
    // The broken tar hides the real one, while the rest of PATH still supplies the compiler that
    // bindist needs.
    std::string path = mTools.Path() + "/broken:" + kivbuild_test::CurrentPath();
    RunResult dist = RunKivbuild(mProject, {"sourcedist"}, path);
    std::string archive = "sourcedist/" + mName + "-src.tar.gz";
    EXPECT_EQ(1, dist.status);
    EXPECT_EQ("Writing '" + archive + "'\nsourcedist failed.\n", dist.out);
    EXPECT_EQ("Could not write file: " + archive + "\n", dist.err);
    // The directory goes along with the archive, since nothing else was in it.
    EXPECT_FALSE(Exists("sourcedist"));

    // The build succeeds this time and only the last step fails, so the message names the archive
    // and the check below is for the archive alone.
    dist = RunKivbuild(mProject, {"bindist"}, path);
    EXPECT_EQ(1, dist.status);
    EXPECT_EQ("bindist failed.", Lines(dist.out).back());
    EXPECT_EQ("Could not write file: bindist/" + mName + ".tar.gz\n", dist.err);
    EXPECT_FALSE(Exists("bindist/" + mName + ".tar.gz"));
}

// A plain name, and one with a blank, a quote and a "$" in it.
INSTANTIATE_TEST_SUITE_P(ProjectNames, DistributionTest,
                         testing::Values("greeting", "my project's $HOME"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Test names in GoogleTest may hold only letters, digits and
                             // underscores, so the parameter itself cannot serve as the name.
                             return info.index == 0 ? std::string("Plain") : std::string("Awkward");
                         });

// What the three actions made is the distribution's, and goes with the
// deeper cleans only; nothing else of the project root goes with it.
TEST(DistributionCleanEndToEnd, DistcleanAndCvscleanRemoveWhatTheActionsMade) {
    for (const char* action : {"clean", "distclean", "cvsclean"}) {
        SCOPED_TRACE(action);
        TempProject project(false);
        // The actions are never run here. Files with placeholder contents stand at the paths they
        // would write, so the test shows that cleaning goes by path.
        project.Write("src/KivBuildfile", "package p { }\n");
        for (const char* file : {"install.sh", "uninstall.sh", "sourcedist/p-src.tar.gz",
                                 "bindist/p/bin/app", "bindist/p.tar.gz", "notes"})
            project.Write(file, "x");
        RunResult run = RunKivbuild(project.Path(), {action});
        EXPECT_EQ(0, run.status) << run.err;
        // The two deeper cleans print the same text, and all three end in "clean succeeded."
        // whatever the action was called. A plain clean must leave all four paths alone.
        bool deep = std::string(action) != "clean";
        EXPECT_EQ(deep ? "Deleting 'install.sh'\nDeleting 'uninstall.sh'\nDeleting 'sourcedist'\n"
                         "Deleting 'bindist'\nclean succeeded.\n"
                       : "clean succeeded.\n",
                  run.out);
        for (const char* path : {"install.sh", "uninstall.sh", "sourcedist", "bindist"})
            EXPECT_EQ(!deep, project.Exists(path)) << path;
        EXPECT_TRUE(project.Exists("notes"));
    }
}

}  // namespace
