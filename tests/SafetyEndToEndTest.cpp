// End-to-end runs of the real kivbuild binary where the project or its
// surroundings are unusual: clean paths that lead outside, links the user
// made, directories and files the program cannot read or write. Nothing may
// be deleted outside the project, and no failure may pass in silence.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

typedef std::vector<std::string> Strings;

// A library of one public module: its header is published to include/,
// its shared object linked into bin/ and named in lib/.
const char* const LIBRARY_BUILDFILE =
    "package greet\n"
    "{\n"
    "public:\n"
    "    module Greeter { }\n"
    "}\n"
    "library greet\n"
    "{\n"
    "    main greet::Greeter;\n"
    "}\n";

const char* const GREETER_HEADER = "namespace greet { int Greeting(); }\n";
const char* const GREETER_SOURCE =
    "#include \"greet/Greeter.h\"\nint greet::Greeting() { return 1; }\n";

std::string Reason(int error) { return std::strerror(error); }

// A project directory, beside it what a build file must not reach, and
// logging tool wrappers.
struct Workspace {
    TempProject home{false};
    TempProject toolHome{false};
    ToolWrappers tools{toolHome.Path()};

    Workspace() { home.MakeDirectory("project"); }
    std::string Project() const { return home.Path() + "/project"; }
    void Write(const std::string& relative, const std::string& text) const {
        home.Write("project/" + relative, text);
    }
    std::string Read(const std::string& relative) const { return home.Read("project/" + relative); }
    bool Exists(const std::string& relative) const { return home.Exists("project/" + relative); }
    void WriteLibraryProject() const {
        Write("src/KivBuildfile", LIBRARY_BUILDFILE);
        Write("src/greet/Greeter.h", GREETER_HEADER);
        Write("src/greet/Greeter.cpp", GREETER_SOURCE);
    }
    RunResult Kivbuild(const Strings& args = {}) {
        tools.ClearLog();
        return kivbuild_test::RunKivbuild(Project(), args, tools.PathValue());
    }
    // As Kivbuild, but without the power of root to read and write what
    // its permissions forbid; an empty prefix when the run is not root's.
    RunResult KivbuildUnprivileged(const std::string& prefix) {
        tools.ClearLog();
        return RunShell(Project(), prefix + "'" KIVBUILD_BINARY "'", tools.PathValue());
    }
};

// Root reads and writes whatever the permissions say; without the two
// capabilities that allow it, root meets them like everybody else.
const char* const WITHOUT_ROOTS_ACCESS = "setpriv --bounding-set=-dac_override,-dac_read_search ";

// The prefix that makes permissions count, or false when they cannot be
// made to count for this test's user.
bool PermissionsCount(std::string& prefix) {
    prefix = geteuid() == 0 ? WITHOUT_ROOTS_ACCESS : "";
    if (prefix.empty()) return true;
    TempProject probe(false);
    probe.Write("unreadable", "");
    chmod((probe.Path() + "/unreadable").c_str(), 0);
    return RunShell(probe.Path(), prefix + "cat unreadable").status != 0;
}

// ---------------------------------------------------------------------------
// Clean stays inside the project.

TEST(CleanSafetyEndToEnd, PathsOutsideTheProjectAreNamedAndLeftAlone) {
    Workspace w;
    TempProject elsewhere(false);
    elsewhere.Write("a/b/c/file", "theirs");
    w.home.Write("victim", "theirs");
    w.Write("src/KivBuildfile", "clean normal { \"../victim\"; \"" + elsewhere.Path() +
                                    "/a/b/c/file\"; }\n"
                                    "clean normal\n"
                                    "{\n"
                                    "    \"notes.txt\";\n"
                                    "}\n");
    w.Write("notes.txt", "ours");

    RunResult run = w.Kivbuild({"clean"});

    EXPECT_EQ(1, run.status);
    EXPECT_EQ((Strings{"Deleting 'notes.txt'", "clean failed."}), Lines(run.out));
    EXPECT_EQ((Strings{"src/KivBuildfile:1: Clean path \"../victim\" is outside the project; "
                       "not deleted.",
                       "src/KivBuildfile:1: Clean path \"" + elsewhere.Path() +
                           "/a/b/c/file\" is outside the project; not deleted."}),
              Lines(run.err));
    EXPECT_EQ("theirs", w.home.Read("victim"));
    EXPECT_EQ("theirs", elsewhere.Read("a/b/c/file"));
    EXPECT_FALSE(w.Exists("notes.txt"));
}

// The user made include/ a link to src/, so the published header is the
// source itself: it stays, the clean says why, and a rebuild still works.
TEST(CleanSafetyEndToEnd, IncludeLinkedToSrcKeepsTheHeaders) {
    Workspace w;
    w.WriteLibraryProject();
    ASSERT_EQ(0, symlink("src", (w.Project() + "/include").c_str()));
    ASSERT_EQ(0, w.Kivbuild().status);

    for (const char* action : {"clean", "rebuild"}) {
        SCOPED_TRACE(action);
        RunResult run = w.Kivbuild({action});

        EXPECT_EQ(0, run.status);
        EXPECT_EQ(
            "Not deleting 'include/greet/Greeter.h': it is the module file "
            "'src/greet/Greeter.h'.\n",
            run.err);
        EXPECT_EQ(GREETER_HEADER, w.Read("src/greet/Greeter.h"));
        EXPECT_EQ(GREETER_SOURCE, w.Read("src/greet/Greeter.cpp"));
    }
    EXPECT_TRUE(w.Exists("bin/libgreet.so"));
}

// What only the record names, clean takes only while it is what kivbuild
// made, and never a file of src/, under whatever name; nothing that is not a
// path (the record's kept answers) is taken for one. Each case: the build,
// then the change after it, then the clean.
TEST(CleanSafetyEndToEnd, WhatTheRecordNamesGoesOnlyWhileItIsWhatKivbuildMade) {
    // greet::Extra is public, then dropped from the build files; its files
    // stay in src/.
    const char* const TWO_PUBLIC =
        "package greet\n{\npublic:\n    module Greeter { }\n"
        "    module Extra { }\n}\n"
        "library greet\n{\n    main greet;\n}\n";
    const char* const DROPPED = LIBRARY_BUILDFILE;
    struct Case {
        const char* what;
        std::function<void(const Workspace&)> change;
        std::string kept, text;  // a file the clean must leave, and its bytes
        Strings said;            // the lines the clean names what it leaves with
    } cases[] = {
        {"a public module dropped, and include/ made a link to src/",
         [&](const Workspace& w) {
             w.Write("src/KivBuildfile", DROPPED);
             fs::remove_all(w.Project() + "/include");
             fs::create_directory_symlink("src", w.Project() + "/include");
         },
         "src/greet/Extra.h",
         "extern int extra;\n",
         {"Not deleting 'include/greet/Greeter.h': it is the module file 'src/greet/Greeter.h'.",
          "Not deleting 'include/greet/Extra.h': it lies in src/."}},
        {"a hand-written header in place of one published",
         [&](const Workspace& w) {
             w.Write("src/KivBuildfile", DROPPED);
             w.Write("include/greet/Extra.h", "// the user's own\n");
         },
         "include/greet/Extra.h",
         "// the user's own\n",
         {"Not deleting 'include/greet/Extra.h': it changed since kivbuild made it."}},
        {"a file named like the kept answer of the compiler driver",
         [&](const Workspace& w) { w.Write("c++ -dumpmachine", "mine\n"); },
         "c++ -dumpmachine",
         "mine\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.WriteLibraryProject();
        w.Write("src/KivBuildfile", TWO_PUBLIC);
        w.Write("src/greet/Extra.h", "extern int extra;\n");
        w.Write("src/greet/Extra.cpp", "#include \"greet/Extra.h\"\nint extra;\n");
        ASSERT_EQ(0, w.Kivbuild().status);
        c.change(w);

        RunResult clean = w.Kivbuild({"clean"});

        EXPECT_EQ(0, clean.status) << clean.err;
        EXPECT_EQ(c.text, w.Read(c.kept));
        EXPECT_EQ(c.said, Lines(clean.err));
        EXPECT_FALSE(w.Exists("bin/libgreet.so"));
        EXPECT_FALSE(w.Exists("build")) << "kivbuild's own files go";
    }
}

// A clean that fails (here for a clean path outside the project) still
// takes kivbuild's own files in build/, a record's temporary left by a
// killed run too, so that the next build starts from nothing.
TEST(CleanSafetyEndToEnd, FailedCleanStillRemovesKivbuildsOwnFiles) {
    Workspace w;
    w.WriteLibraryProject();
    ASSERT_EQ(0, w.Kivbuild().status);
    w.Write("build/.kivbuild_record.tmp", "left by a killed compaction");
    w.Write("src/KivBuildfile", std::string(LIBRARY_BUILDFILE) + "clean normal { \"../x\"; }\n");

    RunResult clean = w.Kivbuild({"clean"});

    EXPECT_EQ(1, clean.status);
    for (const char* file :
         {"build/.kivbuild_record", "build/.kivbuild_record.tmp", "build/.kivbuild_dependencies",
          "build/.kivbuild_buildfiles", "build/compile_commands.json"})
        EXPECT_FALSE(w.Exists(file)) << file;
    RunResult next = w.Kivbuild();
    EXPECT_EQ(0, next.status);
    EXPECT_NE(std::string::npos, next.out.find("Compiling greet::Greeter..."));
}

// ---------------------------------------------------------------------------
// Nothing is skipped in silence.

TEST(SilenceEndToEnd, UnlistableDirectoryStopsTheRunBeforeReading) {
    std::string prefix;
    if (!PermissionsCount(prefix))
        GTEST_SKIP() << "root's access to unreadable directories cannot be dropped here";
    Workspace w;
    w.WriteLibraryProject();
    w.Write("src/extra/KivBuildfile", "nonkiv_executable extra { main greet::Greeter; }\n");
    chmod(w.Project().c_str(), 0755);  // the temporary directory is the owner's only
    ASSERT_EQ(0, chmod((w.Project() + "/src/extra").c_str(), 0311));

    RunResult run = w.KivbuildUnprivileged(prefix);
    chmod((w.Project() + "/src/extra").c_str(), 0755);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("build failed.\n", run.out);
    EXPECT_EQ("Cannot read directory src/extra: " + Reason(EACCES) + "\n", run.err);
    EXPECT_TRUE(w.tools.Calls().empty());
    EXPECT_FALSE(w.Exists("build"));
}

// The log of an earlier build stays as it was, rather than seeming to tell
// of this one, and the run says once that it failed.
TEST(SilenceEndToEnd, UnopenableLogFailsTheBuildBeforeAnythingIsBuilt) {
    std::string prefix;
    bool permissionsCount = PermissionsCount(prefix);
    struct Case {
        std::string name, oldLog;
        int error;
    } cases[] = {
        {"directory", "kivbuild.log/old", EISDIR},
        {"read-only", "kivbuild.log", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == EACCES && !permissionsCount) continue;
        Workspace w;
        w.WriteLibraryProject();
        w.Write(c.oldLog, "build succeeded.\n");
        if (c.error == EACCES) chmod((w.Project() + "/kivbuild.log").c_str(), 0444);

        RunResult run = w.KivbuildUnprivileged(prefix);

        EXPECT_EQ(1, run.status);
        EXPECT_EQ("build failed.\n", run.out);
        EXPECT_EQ("Cannot open log file kivbuild.log: " + Reason(c.error) + "\n", run.err);
        EXPECT_TRUE(w.tools.Calls("c++ -O2").empty());
        EXPECT_EQ("build succeeded.\n", w.Read(c.oldLog));
    }
}

TEST(SilenceEndToEnd, FailedLibraryLinkNameIsExplainedInTheLog) {
    Workspace w;
    w.WriteLibraryProject();
    w.Write("lib/libgreet.so/in-the-way", "");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Compiling greet::Greeter...",
                       "Linking library greet... (errors logged)", "build failed."}),
              Lines(run.out));
    Strings log = Lines(w.Read("kivbuild.log"));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "Cannot make link lib/libgreet.so: " + Reason(EISDIR)));
    EXPECT_EQ("build failed.", log.back());
}

TEST(SilenceEndToEnd, UnwritableGeneratedSourceIsExplainedInTheLog) {
    Workspace w;
    w.Write("src/KivBuildfile",
            "package app { main module core { executable; } }\n"
            "nonkiv_executable app { main app::core; }\n");
    w.Write("src/app/core.h", "");
    w.Write("src/app/core.cpp", "int main() { return 0; }\n");
    w.Write("build/app_core__autogen.cpp/in-the-way", "");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("build failed.", Lines(run.out).back());
    Strings log = Lines(w.Read("kivbuild.log"));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "Cannot write build/app_core__autogen.cpp: " + Reason(EISDIR)));
}

// A header that cannot be published ends the run at once; the log names
// the path, and the console still gets the final line.
TEST(SilenceEndToEnd, FailedCopyNamesItsPathAndTheRunEndsWithItsFinalLine) {
    Workspace w;
    w.WriteLibraryProject();
    w.Write("include/greet/Greeter.h/in-the-way", "");

    RunResult run = w.Kivbuild();

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("build failed.", Lines(run.out).back());
    EXPECT_EQ("Filesystem::Copy(): couldn't open output\n", run.err);
    EXPECT_EQ("open output include/greet/Greeter.h: " + Reason(EISDIR),
              Lines(w.Read("kivbuild.log")).back());
}

}  // namespace
