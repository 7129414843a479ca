// The real kivbuild binary telling people what went wrong, where, and what
// to do: tools that cannot be started, the second lines of build-file
// errors, and the order of the reading's messages.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
        {{"c++"}, "build failed.\n",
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

}  // namespace
