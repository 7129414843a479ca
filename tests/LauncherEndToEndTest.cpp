// End-to-end runs of the real kivbuild binary with a compiler launcher: a
// logging stand-in first on PATH that notes its command line in the same
// log as the logging c++ and cpp wrappers, then runs the command, so each
// call shows whether it went through the launcher.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestNetwork.h"
#include "TestSupport.h"

using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::ShellQuote;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;
using kivbuild_test::WritePartsProject;

namespace {

typedef std::vector<std::string> Strings;

const int PART_COUNT = 6;

const std::string PROGRAM_OUTPUT = kivbuild_test::PartsProgramOutput(PART_COUNT);

struct LauncherWorkspace {
    TempProject project{false};
    TempProject toolHome{false};
    ToolWrappers tools{toolHome.Path(), {"c++", "cpp"}};

    // A launcher called name beside the wrappers, logging like them. It
    // answers "-j" with jobs; every command it runs waits a little while
    // and notes how many of them ran at that moment.
    void WriteLauncher(const std::string& name, int jobs = 0) const {
        std::string home = ShellQuote(tools.Directory());
        // The lines of the script as it comes out, kept as they are.
        // clang-format off
        std::string script =
            "#!/bin/sh\n"
            "line=$(printf '%s' " + ShellQuote(name) + "; for a in \"$@\"; do printf ' %s' \"$a\"; done)\n"
            "printf '%s\\n' \"$line\" >> " + home + "/calls.log\n"
            "if [ \"$1\" = -j ]; then echo " + std::to_string(jobs) + "; exit 0; fi\n"
            "mkdir " + home + "/running.$$\n"
            "ls -d " + home + "/running.* | wc -l >> " + home + "/overlaps\n"
            "sleep 0.2\n"
            "\"$@\"\n"
            "status=$?\n"
            "rmdir " + home + "/running.$$\n"
            "exit $status\n";
        // clang-format on
        std::string path = tools.Directory() + "/" + name;
        toolHome.Write(path.substr(toolHome.Path().size() + 1), script);
        chmod(path.c_str(), 0755);
    }
    // The most commands the launcher had running at once.
    int MostAtOnce() const {
        int most = 0;
        for (const std::string& count : Lines(toolHome.Read("overlaps")))
            most = std::max(most, std::stoi(count));
        return most;
    }
    RunResult Kivbuild(const Strings& args, const std::string& environment = "") const {
        tools.ClearLog();
        std::string command = environment + " " + ShellQuote(kivbuild_test::KivbuildBinary());
        for (const std::string& arg : args) command += " " + ShellQuote(arg);
        return RunShell(project.Path(), command, tools.PathValue());
    }
    Strings Calls() const { return tools.Calls(); }
};

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// A run's calls: the commands the launcher was given, the compiles c++ got,
// and everything else, in order (the first two sorted).
struct SortedCalls {
    Strings launched, compiled, others;
};

SortedCalls SortCalls(const Strings& calls, const std::string& launcher) {
    SortedCalls sorted;
    for (const std::string& call : calls) {
        if (StartsWith(call, launcher + " "))
            sorted.launched.push_back(call.substr(launcher.size() + 1));
        else if (call.find(" -c ") != std::string::npos)
            sorted.compiled.push_back(call);
        else
            sorted.others.push_back(call);
    }
    std::sort(sorted.launched.begin(), sorted.launched.end());
    std::sort(sorted.compiled.begin(), sorted.compiled.end());
    return sorted;
}

TEST(LauncherEndToEnd, EveryCompileAndOnlyCompilesGoThroughTheLauncher) {
    LauncherWorkspace w;
    WritePartsProject(w.project, PART_COUNT);
    w.WriteLauncher("launch");
    RunResult build = w.Kivbuild({"--launcher=launch", "-j4"});
    ASSERT_EQ(0, build.status) << build.out << build.err << w.project.Read("kivbuild.log");
    EXPECT_EQ(PROGRAM_OUTPUT, RunShell(w.project.Path(), "bin/app").out);

    // Each compile shows twice: as the launcher got it and as c++ got it.
    SortedCalls calls = SortCalls(w.Calls(), "launch");
    EXPECT_EQ(static_cast<size_t>(PART_COUNT + 3), calls.launched.size());
    EXPECT_EQ(calls.compiled, calls.launched);
    ASSERT_EQ(3u, calls.others.size()) << testing::PrintToString(calls.others);
    EXPECT_EQ("cpp src/KivBuildfile", calls.others[0]);
    EXPECT_EQ("c++ -dumpmachine", calls.others[1]);
    EXPECT_TRUE(StartsWith(calls.others[2], "c++ -O2 -o bin/app ")) << calls.others[2];

    // The database holds the compiler's commands, not the launcher's.
    std::string database = w.project.Read("build/compile_commands.json");
    EXPECT_NE(std::string::npos, database.find("\"arguments\": [\"c++\", "));
    EXPECT_EQ(std::string::npos, database.find("launch"));
}

TEST(LauncherEndToEnd, SwitchingTheLauncherOnOrOffRebuildsNothing) {
    LauncherWorkspace w;
    WritePartsProject(w.project, PART_COUNT);
    w.WriteLauncher("launch");
    ASSERT_EQ(0, w.Kivbuild({}).status);
    const Strings nothing = {"Logging build to file kivbuild.log", "Nothing needed to be built.",
                             "build succeeded."};
    for (const std::string& environment :
         {std::string("KIVBUILD_LAUNCHER=launch"), std::string("")}) {
        RunResult again = w.Kivbuild({}, environment);
        EXPECT_EQ(nothing, Lines(again.out)) << environment;
    }
    RunResult withOption = w.Kivbuild({"--launcher", "launch"});
    EXPECT_EQ(nothing, Lines(withOption.out));

    // A change compiles through the launcher of the environment, unless
    // the option switches it off.
    w.project.Write("src/parts/Part1.cpp",
                    "#include \"parts/Part1.h\"\n"
                    "namespace parts { int Part1() { return 101; } }\n");
    RunResult off = w.Kivbuild({"--launcher="}, "KIVBUILD_LAUNCHER=launch");
    EXPECT_EQ(0, off.status) << off.out << off.err;
    SortedCalls direct = SortCalls(w.Calls(), "launch");
    EXPECT_TRUE(direct.launched.empty());
    EXPECT_FALSE(direct.compiled.empty());
    w.project.Write("src/parts/Part2.cpp",
                    "#include \"parts/Part2.h\"\n"
                    "namespace parts { int Part2() { return 102; } }\n");
    RunResult on = w.Kivbuild({}, "KIVBUILD_LAUNCHER=launch");
    EXPECT_EQ(0, on.status) << on.out << on.err;
    SortedCalls launched = SortCalls(w.Calls(), "launch");
    EXPECT_FALSE(launched.launched.empty());
    EXPECT_EQ(launched.compiled, launched.launched);
    EXPECT_EQ(std::to_string(PART_COUNT * (PART_COUNT - 1) / 2 + 200) + "\n",
              RunShell(w.project.Path(), "bin/app").out);
}

TEST(LauncherEndToEnd, LauncherThatCannotStartStopsTheRunBeforeAnything) {
    LauncherWorkspace w;
    WritePartsProject(w.project, PART_COUNT);
    ASSERT_EQ(0, w.Kivbuild({}).status);
    struct Case {
        Strings args;
        std::string environment;
    } cases[] = {
        {{"--launcher=no-such-launcher"}, ""},
        {{"rebuild"}, "KIVBUILD_LAUNCHER='ccache no-such-launcher'"},
        {{"-n"}, "KIVBUILD_LAUNCHER=no-such-launcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment + " " + c.args.front());
        RunResult run = w.Kivbuild(c.args, c.environment);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(
            "kivbuild: cannot run no-such-launcher: No such file or directory "
            "(is no-such-launcher installed and on PATH?)\n",
            run.err);
        EXPECT_EQ((Strings{(c.args.front() == "rebuild" ? "rebuild" : "build") +
                           std::string(" failed.")}),
                  Lines(run.out));
        EXPECT_EQ(Strings(), w.Calls());
        // The rebuild did not clean either.
        EXPECT_TRUE(w.project.Exists("build/parts_Part0.o"));
        EXPECT_TRUE(w.project.Exists("bin/app"));
    }
}

// distcc says how many compiles its hosts take; kivbuild asks only when
// something is to be built, and not at all when -j says.
TEST(LauncherEndToEnd, DistributedLauncherSetsTheDefaultJobCount) {
    LauncherWorkspace w;
    WritePartsProject(w.project, PART_COUNT);
    w.WriteLauncher("distcc", 2);
    RunResult build = w.Kivbuild({"--launcher=distcc"});
    ASSERT_EQ(0, build.status) << build.out << build.err;
    Strings calls = w.Calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "distcc -j"));
    EXPECT_EQ(2, w.MostAtOnce());

    RunResult nothing = w.Kivbuild({"--launcher=distcc"});
    EXPECT_EQ("Nothing needed to be built.", Lines(nothing.out).at(1));
    EXPECT_EQ(Strings(), w.Calls());

    w.project.Write("src/parts/Part3.cpp", "namespace parts { int Part3() { return 3; } }\n");
    ASSERT_EQ(0, w.Kivbuild({"--launcher=distcc", "-j3"}).status);
    calls = w.Calls();
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "distcc -j"));
}

}  // namespace
