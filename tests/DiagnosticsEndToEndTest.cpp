// The real kivbuild binary telling people what went wrong, where, and what
// to do: tools that cannot be started, the second lines of build-file
// errors, and the order of the reading's messages.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Terminal.h"
#include "TestSupport.h"
#include "kivbuild/Process.h"

using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::TempProject;

namespace {

// Two modules and a program, enough that a parallel build could start
// several compiles at once.
void WriteProgram(const TempProject& project) {
    project.Write("src/KivBuildfile",
                  "package app { main module core { executable; } module extra { } }\n"
                  "executable app { main app::core; include app::extra; }\n");
    for (const char* module : {"core", "extra"}) {
        project.Write(std::string("src/app/") + module + ".cpp", "\n");
        project.Write(std::string("src/app/") + module + ".h", "\n");
    }
}

// A directory for PATH that holds only the tools named, each a link to the
// real one; "c++!" stands for a c++ that exists but may not be executed.
std::string ToolDirectory(const TempProject& tools, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name == "c++!") {
            tools.Write("c++", "#!/bin/sh\n");
            chmod((tools.Path() + "/c++").c_str(), 0644);
            continue;
        }
        std::string real = kivbuild::Process::FindProgram(name);
        EXPECT_FALSE(real.empty()) << name;
        EXPECT_EQ(0, symlink(real.c_str(), (tools.Path() + "/" + name).c_str()));
    }
    return tools.Path();
}

// A tool that cannot be started ends the run at once with one message that
// names it, the reason and what to check; nothing suggests a bug in
// kivbuild, and nothing is left half made.
TEST(DiagnosticsEndToEnd, ToolThatCannotStartStopsTheRunWithOneMessage) {
    const struct {
        std::vector<std::string> tools;
        std::string out, err;
    } cases[] = {
        {{"cpp"},
         "Logging build to file kivbuild.log\nCompiling app::core...\nbuild failed.\n",
         "kivbuild: cannot run c++: No such file or directory "
         "(is a C++ compiler installed and on PATH?)\n"},
        {{"cpp", "c++!"},
         "Logging build to file kivbuild.log\nCompiling app::core...\nbuild failed.\n",
         "kivbuild: cannot run c++: Permission denied "
         "(is a C++ compiler installed and on PATH?)\n"},
        {{"c++"},
         "build failed.\n",
         "kivbuild: cannot run cpp: No such file or directory "
         "(is the C preprocessor installed and on PATH?)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        TempProject project(false), tools(false);
        WriteProgram(project);
        RunResult run = RunKivbuild(project.Path(), {"-j8"}, ToolDirectory(tools, c.tools));
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ(c.err, run.err);
        EXPECT_FALSE(project.Exists("build/app_core.o"));
    }
}

// Each build-file error keeps its line and adds one that names what was
// read there and what was expected.
TEST(DiagnosticsEndToEnd, BuildfileErrorsSayWhatWasReadAndWhatWasExpected) {
    const struct {
        std::string buildfile, err;
    } cases[] = {
        {"package app\n{\n    modul extra { }\n}\n",
         "src/KivBuildfile:3: Bad object type.\n"
         "src/KivBuildfile:3: \"modul\" is not a keyword here; did you mean \"module\"?\n"
         "Errors in build files.\n"},
        // The macro was meant to be defined above.
        {"package app { main module core { executable; } }\n"
         "executable app\n{\n    cflags WARNINGS;\n    main app::core;\n}\n",
         "src/KivBuildfile:4: Parameter to cflags must be a single string.\n"
         "src/KivBuildfile:4: the statement reads: cflags WARNINGS; "
         "(is WARNINGS a macro that is not defined?)\n"
         "Errors in build files.\n"},
        {"package app { main module core { executable; } }\n"
         "executable app {\n    main app::cor;\n}\n",
         "src/KivBuildfile:3: No package or module \"app::cor\" defined.\n"
         "src/KivBuildfile:3: did you mean \"app::core\"?\n"
         "Errors in build files.\n"},
        {"package app {\n    main module core { executable; }\n",
         "src/KivBuildfile:3: Unexpected EOF in the middle of an element.\n"
         "src/KivBuildfile:3: the block that opens at src/KivBuildfile:1 has no \"}\"\n"
         "Errors in build files.\n"},
        // A check, after the reading: the path it looked for.
        {"package app {\n    main module core { executable; }\n    module Extra { testable; }\n}\n"
         "executable app { main app::core; include app::Extra; }\n",
         "src/KivBuildfile:3: Header file missing for module app::Extra.\n"
         "src/KivBuildfile:3: looked for src/app/Extra.h\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buildfile);
        TempProject project(false);
        project.Write("src/KivBuildfile", c.buildfile);
        for (const char* file : {"src/app/core.cpp", "src/app/core.h", "src/app/Extra.cpp"})
            project.Write(file, "\n");
        RunResult run = RunKivbuild(project.Path(), {});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.err, run.err);
        EXPECT_EQ("build failed.\n", run.out);
    }
}

// The warnings of what is current are shown as they come, kept, and given
// again in the log of every later build, a build with nothing to do too,
// which ends by counting them; once mended, they are gone.
TEST(DiagnosticsEndToEnd, WarningsOfWhatIsCurrentAreKeptForEveryLog) {
    TempProject project(false);
    project.Write(
        "src/KivBuildfile",
        "package app { module core { } module extra { } }\n"
        "nonkiv_executable app { cflags \"-Wall\"; main app::core; include app::extra; }\n");
    project.Write("src/app/core.cpp", "int extra();\nint main() { return extra(); }\n");
    project.Write("src/app/extra.cpp", "int extra() {\n    int unused = 1;\n    return 0;\n}\n");
    for (const char* header : {"src/app/core.h", "src/app/extra.h"}) project.Write(header, "\n");

    RunResult first = RunKivbuild(project.Path(), {});
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(
        "Logging build to file kivbuild.log\n"
        "Compiling app::core...\n"
        "Compiling app::extra... (warnings logged)\n"
        "Linking executable app...\n"
        "kivbuild: 1 warning in 1 module is kept in kivbuild.log\n"
        "build succeeded.\n",
        first.out);
    ASSERT_NE(std::string::npos, first.err.find("src/app/extra.cpp:2:9: warning: unused variable"))
        << first.err;

    RunResult again = RunKivbuild(project.Path(), {});
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(
        "Logging build to file kivbuild.log\n"
        "Nothing needed to be built.\n"
        "kivbuild: 1 warning in 1 module is kept in kivbuild.log\n"
        "build succeeded.\n",
        again.out);
    EXPECT_EQ("", again.err);
    EXPECT_EQ(
        "Messages kept from the builds that made what is up to date:\n"
        "Compiling app::extra...\n" +
            first.err +
            "\n"
            "Nothing needed to be built.\nbuild succeeded.\n",
        project.Read("kivbuild.log"));

    project.Write("src/app/extra.cpp", "int extra() {\n    return 0;\n}\n");
    RunResult mended = RunKivbuild(project.Path(), {});
    // The unused variable made no code: the object is what it was.
    EXPECT_EQ(
        "Logging build to file kivbuild.log\n"
        "Compiling app::extra...\n"
        "build succeeded.\n",
        mended.out);
    EXPECT_EQ("", mended.err);
    EXPECT_EQ(std::string::npos, project.Read("kivbuild.log").find("warning"));
}

// A program with a module whose compile warns.
void WriteWarningProgram(const TempProject& project) {
    project.Write("src/KivBuildfile",
                  "package app { module core { } }\n"
                  "nonkiv_executable app { cflags \"-Wall\"; main app::core; }\n");
    project.Write("src/app/core.cpp", "int main() {\n    int unused = 1;\n    return 0;\n}\n");
    project.Write("src/app/core.h", "\n");
}

// The line of what the terminal got that holds the warning.
std::string WarningLine(const std::string& written) {
    size_t at = written.find("unused variable");
    if (at == std::string::npos) return "";
    size_t start = written.rfind('\n', at);
    return written.substr(start + 1, written.find('\n', at) - start - 1);
}

// On a terminal the compiler's warnings keep their colours, unless NO_COLOR
// or a dumb terminal say otherwise; the log never holds them, and a build
// on a pipe afterwards finds nothing to do.
TEST(DiagnosticsEndToEnd, ColoursOnATerminalOnlyAndNeverInTheLog) {
    const struct {
        std::vector<std::string> environment;
        bool colours;
    } cases[] = {{{}, true}, {{"NO_COLOR=1"}, false}, {{"TERM=dumb"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.empty() ? "xterm" : c.environment[0]);
        TempProject project(false);
        WriteWarningProgram(project);
        kivbuild_test::KivbuildOnTerminal terminal(project.Path(), {}, 100, c.environment);
        RunResult run = terminal.Wait();
        EXPECT_EQ(0, run.status) << run.out;
        std::string warning = WarningLine(run.out);
        ASSERT_FALSE(warning.empty()) << run.out;
        EXPECT_EQ(c.colours, warning.find('\x1b') != std::string::npos) << warning;
        std::string log = project.Read("kivbuild.log");
        EXPECT_NE(std::string::npos, log.find("unused variable")) << log;
        EXPECT_EQ(std::string::npos, log.find('\x1b')) << log;
        RunResult piped = RunKivbuild(project.Path(), {});
        EXPECT_EQ(
            "Logging build to file kivbuild.log\nNothing needed to be built.\n"
            "kivbuild: 1 warning in 1 module is kept in kivbuild.log\nbuild succeeded.\n",
            piped.out);
        EXPECT_EQ(std::string::npos, project.Read("kivbuild.log").find('\x1b'));
    }
}

// Every build file goes through cpp at once, yet what cpp says about a
// file and what the parser says about it come out together, in the order
// of the build files, whichever run ends first.
TEST(DiagnosticsEndToEnd, BuildfileMessagesComeInReadingOrder) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "first;\n");
    project.Write("src/a/KivBuildfile", "#include \"missing.kivinc\"\n");
    // Parents are read before their children.
    project.Write("src/a/b/KivBuildfile", "second;\n");
    for (int run = 0; run < 5; ++run) {
        RunResult result = RunKivbuild(project.Path(), {});
        EXPECT_EQ(1, result.status);
        size_t first = result.err.find("src/KivBuildfile:1: Parse error before \"first\"");
        size_t cpp = result.err.find("missing.kivinc");
        size_t second = result.err.find("src/a/b/KivBuildfile:1: Parse error before \"second\"");
        ASSERT_NE(std::string::npos, cpp) << result.err;
        EXPECT_LT(first, cpp) << result.err;
        EXPECT_LT(cpp, second) << result.err;
        EXPECT_EQ(result.err.size() - std::string("Errors in build files.\n").size(),
                  result.err.rfind("Errors in build files.\n"));
    }
}

}  // namespace
