// The real kivbuild binary and its record of what it made: a changed
// command makes its output again, an output changed behind kivbuild's back
// is not trusted, a damaged record only costs a rebuild, clean removes all
// that the record lists, --explain says why, and build/compile_commands.json
// holds the commands that actually ran. The decisions, case by case, are
// RecordDecisionTest's, in-process; here one case of each runs the program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;
using Strings = std::vector<std::string>;

namespace {

const Strings NOTHING_TO_DO = {"Logging build to file kivbuild.log", "Nothing needed to be built.",
                               "build succeeded."};

// A copy of the example project (the library greet and the program hello)
// and logging wrappers for its tools.
struct Example {
    TempProject project{false};
    TempProject toolHome{false};
    ToolWrappers tools{toolHome.Path(), {"c++", "cpp"}};

    Example() {
        fs::copy(fs::path(KIVBUILD_SOURCE_DIR) / "examples" / "hello" / "src",
                 project.Path() + "/src", fs::copy_options::recursive);
    }

    RunResult Kivbuild(const Strings& args = {}) {
        tools.ClearLog();
        return kivbuild_test::RunKivbuild(project.Path(), args, tools.PathValue());
    }
    Strings Compiles() const {
        Strings compiles;
        for (const std::string& call : tools.Calls("c++"))
            if (call != "c++ -dumpmachine") compiles.push_back(call);
        return compiles;
    }
    std::string Hello() const {
        return RunShell(toolHome.Path(), "'" + project.Path() + "/bin/hello'").out;
    }
    void Replace(const std::string& file, const std::string& from, const std::string& to) const {
        std::string text = project.Read(file);
        text.replace(text.find(from), from.size(), to);
        project.Write(file, text);
    }
};

const std::string GREETING = "Hello from kiv: greetings built by kivbuild\n";

// ---------------------------------------------------------------- commands

TEST(RecordEndToEnd, ChangedCommandsMakeTheirOutputsAgain) {
    struct Case {
        const char* what;
        Strings args;
        std::string from, to;  // an edit of Targets.kivinc
        Strings lines;         // the build's progress lines
    } cases[] = {
        {"a define in the program's cflags",
         {},
         "cflags WARNINGS;\n    main hello::App;",
         "cflags \"-Wall -Wextra -DX\";\n    main hello::App;",
         {"Compiling hello::App...", "Compiling kiv::KProcess...", "Linking executable hello..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Example e;
        ASSERT_EQ(0, e.Kivbuild().status);
        if (!c.from.empty()) e.Replace("src/Targets.kivinc", c.from, c.to);
        RunResult changed = e.Kivbuild(c.args);
        EXPECT_EQ(0, changed.status);
        Strings expected = {"Logging build to file kivbuild.log"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("build succeeded.");
        EXPECT_EQ(expected, Lines(changed.out));
        EXPECT_EQ(GREETING, e.Hello());
        EXPECT_EQ(NOTHING_TO_DO, Lines(e.Kivbuild(c.args).out)) << "the record now holds them";
    }
}

TEST(RecordEndToEnd, ExplainSaysWhyEachStepRuns) {
    Example e;
    RunResult first = e.Kivbuild({"--explain"});
    EXPECT_NE(std::string::npos,
              first.err.find("kivbuild explain: build/greet_Greeter.o is missing\n"));
    EXPECT_EQ(std::string::npos, e.project.Read("kivbuild.log").find("explain"))
        << "the explanations are for the console";
    EXPECT_EQ("", e.Kivbuild({"--explain"}).err) << "nothing runs, nothing to explain";
}

// The compiler driver's target is asked once and kept for that program;
// a c++ with other bytes is asked again, one only touched or given another
// name (a hard link, as perf's build-id cache makes) is not.
TEST(RecordEndToEnd, TargetIsAskedAgainOnlyOfAnotherCompiler) {
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    auto asked = [&e] {
        e.Kivbuild();
        Strings calls = e.tools.Calls("c++");
        return std::find(calls.begin(), calls.end(), "c++ -dumpmachine") != calls.end();
    };
    EXPECT_FALSE(asked());
    ASSERT_EQ(
        0, RunShell(e.toolHome.Path(), "touch -d '+1 second' c++ && ln c++ c++.build-id").status);
    EXPECT_FALSE(asked()) << "the same bytes";
    e.toolHome.Write("c++", e.toolHome.Read("c++") + "# changed\n");
    EXPECT_TRUE(asked());
    EXPECT_FALSE(asked());
}

// ---------------------------------------------------------------- trust

// Outputs are trusted only with the bytes they had when kivbuild made them.
TEST(RecordEndToEnd, OutputsChangedBehindItsBackAreMadeAgain) {
    struct Case {
        const char* what;
        const char* command;  // run in the project after a build
        Strings lines;
        std::string greeting;
    } cases[] = {
        {"a program cut short by a killed link",
         "head -c 1000 bin/hello > cut && cat cut > bin/hello",
         {"Linking executable hello..."},
         GREETING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Example e;
        ASSERT_EQ(0, e.Kivbuild().status);
        ASSERT_EQ(0, RunShell(e.project.Path(), c.command).status);
        RunResult next = e.Kivbuild();
        EXPECT_EQ(0, next.status) << next.out << e.project.Read("kivbuild.log");
        Strings expected = {"Logging build to file kivbuild.log"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("build succeeded.");
        EXPECT_EQ(expected, Lines(next.out));
        EXPECT_EQ(c.greeting, e.Hello());
    }
}

TEST(RecordEndToEnd, DamagedRecordOnlyCostsARebuild) {
    const char* damages[] = {
        "kivbuild record 1\n0123456789abcdef\tbuild/greet_Greeter.o\t1\t1\tc++\n",  // bad checksum
    };
    for (const char* damage : damages) {
        Example e;
        ASSERT_EQ(0, e.Kivbuild().status);
        std::string record = e.project.Read("build/.kivbuild_record");
        ASSERT_NE(std::string::npos, record.find("build/greet_Greeter.o"));
        e.project.Write("build/.kivbuild_record", damage);
        RunResult next = e.Kivbuild();
        EXPECT_EQ(0, next.status) << next.err;
        EXPECT_EQ("", next.err);
        // Three modules, the glue, main() and the two links: all made again.
        EXPECT_EQ(7u, e.Compiles().size());
        EXPECT_EQ(GREETING, e.Hello());
        EXPECT_EQ(NOTHING_TO_DO, Lines(e.Kivbuild().out));
    }
}

// The dependency log only spares reading the dependency files: damaged,
// the files are read again.
TEST(RecordEndToEnd, DamagedDependencyLogReadsTheDependencyFilesAgain) {
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    ASSERT_TRUE(e.project.Exists("build/.kivbuild_dependencies"));
    e.project.Write("build/.kivbuild_dependencies", "kivbuild dependencies 1 garbage\n");
    EXPECT_EQ(NOTHING_TO_DO, Lines(e.Kivbuild().out));
}

// ---------------------------------------------------------------- clean

TEST(RecordEndToEnd, CleanRemovesWhatNoModuleNamesAnyMore) {
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    // The module Greeter becomes Welcomer: its old object, dependency file,
    // library and link name are no longer named by any build file.
    fs::rename(e.project.Path() + "/src/greet/Greeter.cpp",
               e.project.Path() + "/src/greet/Welcomer.cpp");
    fs::rename(e.project.Path() + "/src/greet/Greeter.h",
               e.project.Path() + "/src/greet/Welcomer.h");
    e.Replace("src/KivBuildfile", "module Greeter", "module Welcomer");
    e.Replace("src/Targets.kivinc", "library greet\n", "library welcome\n");
    e.Replace("src/Targets.kivinc", "greet::Greeter", "greet::Welcomer");
    e.Replace("src/Targets.kivinc", "-lgreet", "-lwelcome");
    for (const char* file : {"src/greet/Welcomer.cpp", "src/hello/App.cpp"})
        e.Replace(file, "greet/Greeter.h", "greet/Welcomer.h");
    ASSERT_EQ(0, e.Kivbuild().status) << e.project.Read("kivbuild.log");
    EXPECT_TRUE(e.project.Exists("build/greet_Greeter.o"));

    RunResult clean = e.Kivbuild({"clean"});
    EXPECT_EQ(0, clean.status) << clean.err;
    for (const char* gone : {"build", "bin", "lib", "include", "kivbuild.log"})
        EXPECT_FALSE(e.project.Exists(gone)) << gone;
}

// ---------------------------------------------------------------- clangd

// The database holds the commands that ran, but no option that writes a
// dependency file: clangd or clang-tidy run on it compile each file without
// rewriting kivbuild's dependency files with their own view of the includes.
TEST(RecordEndToEnd, CompilationDatabaseHoldsTheCommandsThatRan) {
    if (RunShell("/", "python3 -c 'import json'").status != 0) GTEST_SKIP() << "no python3";
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    std::ofstream(e.project.Path() + "/calls.txt") << [&] {
        std::string text;
        for (const std::string& call : e.Compiles()) text += call + "\n";
        return text;
    }();
    e.project.Write(
        "check.py",
        "import glob, json, os, subprocess, sys\n"
        "entries = json.load(open('build/compile_commands.json'))\n"
        "calls = set(' '.join(a for a in call.split() if not a.startswith('-Wp,-MD,'))\n"
        "            for call in open('calls.txt').read().splitlines())\n"
        "lists = {d: open(d).read() for d in glob.glob('build/*.d')}\n"
        "files = sorted(e['file'] for e in entries)\n"
        "print(' '.join(files))\n"
        "for e in entries:\n"
        "    assert e['directory'] == os.getcwd(), e\n"
        "    assert ' '.join(e['arguments']) in calls, e\n"
        "    assert not any(a.startswith('-Wp,-M') or a.startswith('-M')\n"
        "                   for a in e['arguments']), e\n"
        "    assert e['arguments'][e['arguments'].index('-o') + 1] == e['output'], e\n"
        "    assert e['file'] in e['arguments'], e\n"
        "    # As a tool would run it, with the object elsewhere.\n"
        "    arguments = list(e['arguments'])\n"
        "    arguments[arguments.index('-o') + 1] = '/dev/null'\n"
        "    subprocess.run(arguments, check=True)\n"
        "assert lists == {d: open(d).read() for d in glob.glob('build/*.d')}\n");
    RunResult check = RunShell(e.project.Path(), "python3 check.py");
    EXPECT_EQ(0, check.status) << check.err;
    EXPECT_EQ(
        "build/hello_App__autogen.cpp build/hello__main.cpp src/greet/Greeter.cpp "
        "src/hello/App.cpp src/kiv/KProcess.cpp\n",
        check.out);
    // Rewritten on a build with nothing to do, and gone with a clean.
    fs::remove(e.project.Path() + "/build/compile_commands.json");
    EXPECT_EQ(NOTHING_TO_DO, Lines(e.Kivbuild().out));
    EXPECT_TRUE(e.project.Exists("build/compile_commands.json"));
}

}  // namespace
