// Every example of the manual page, run as it is written: the build file it
// shows is the project's, and its command lines run one after the other in
// that project, with the kivbuild under test first on PATH.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KivFramework.h"
#include "TestSupport.h"
#include "kivbuild/Process.h"

using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;

namespace {

// The text of an example as a reader sees it: the page's escapes undone.
std::string Unescaped(std::string line) {
    const std::pair<std::string, std::string> escapes[] = {
        {"\\-", "-"}, {"\\(dq", "\""}, {"\\(aq", "'"}, {"\\e", "\\"}, {"\\&", ""}};
    for (const auto& escape : escapes)
        for (size_t at = line.find(escape.first); at != std::string::npos;
             at = line.find(escape.first, at + escape.second.size()))
            line.replace(at, escape.first.size(), escape.second);
    return line;
}

// The blocks between .EX and .EE, in the page's order.
std::vector<std::string> Examples(const std::string& page) {
    std::vector<std::string> examples;
    std::string current;
    bool inside = false;
    for (const std::string& line : Lines(page)) {
        if (line == ".EX") {
            inside = true;
            current.clear();
        } else if (line == ".EE") {
            inside = false;
            examples.push_back(current);
        } else if (inside) {
            current += Unescaped(line) + "\n";
        }
    }
    return examples;
}

bool IsBuildfile(const std::string& example) { return example.compare(0, 8, "package ") == 0; }

// The tools an example needs besides kivbuild and the toolchain.
std::vector<std::string> OptionalTools(const std::string& example) {
    std::vector<std::string> missing;
    for (const char* tool : {"dot", "ccache", "distcc"})
        if (example.find(tool) != std::string::npos && kivbuild::Process::FindProgram(tool).empty())
            missing.push_back(tool);
    return missing;
}

// The sources of the page's project: a library greet and a program hello
// that prints its greeting, with a kiv framework of its own.
void WriteSources(const TempProject& project) {
    project.Write("src/greet/Greeter.h",
                  "namespace greet { struct Greeter { static const char* Text(); }; }\n");
    project.Write("src/greet/Greeter.cpp",
                  "#include \"greet/Greeter.h\"\n"
                  "const char* greet::Greeter::Text() { return \"hello from greet\"; }\n");
    project.Write(
        "src/kiv/KProcess.h",
        kivbuild_test::KivFrameworkHeader("KIV_KPROCESS_H", kivbuild_test::KProcessPointer::UNIQUE,
                                          kivbuild_test::StartProcess::INLINE));
    project.Write("src/hello/App.h",
                  "#include \"kiv/KProcess.h\"\n"
                  "namespace hello {\n"
                  "struct App : kiv::KProcess {\n"
                  "    static kiv::KProcessPtr New() { return kiv::KProcessPtr(new App); }\n"
                  "    static bool Test() { return true; }\n"
                  "    int Run(int, char**) override;\n"
                  "};\n}\n");
    project.Write("src/hello/App.cpp",
                  "#include \"hello/App.h\"\n#include \"greet/Greeter.h\"\n#include <cstdio>\n"
                  "int hello::App::Run(int, char**) {\n"
                  "    std::puts(greet::Greeter::Text());\n    return 0;\n}\n");
}

// Sets an environment variable for the object's lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : mName(name) {
        const char* previous = std::getenv(name);
        mHad = previous != nullptr;
        if (mHad) mPrevious = previous;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (mHad)
            setenv(mName, mPrevious.c_str(), 1);
        else
            unsetenv(mName);
    }

private:
    const char* mName;
    bool mHad;
    std::string mPrevious;
};

TEST(ManPageExamplesEndToEnd, EveryExampleRunsAsWritten) {
    std::ifstream in(KIVBUILD_SOURCE_DIR "/doc/kivbuild.1");
    std::stringstream page;
    page << in.rdbuf();
    std::vector<std::string> commands;
    std::string buildfile;
    for (const std::string& example : Examples(page.str())) {
        if (IsBuildfile(example))
            buildfile = example;
        else
            commands.push_back(example.substr(0, example.find_last_not_of('\n') + 1));
    }
    ASSERT_FALSE(buildfile.empty()) << "the page shows no build file";
    ASSERT_FALSE(commands.empty()) << "the page shows no command";

    TempProject project(false), tools(false), cache(false);
    project.Write("src/KivBuildfile", buildfile);
    WriteSources(project);
    ASSERT_EQ(
        0, symlink(kivbuild_test::KivbuildBinary().c_str(), (tools.Path() + "/kivbuild").c_str()));
    const std::string path = tools.Path() + ":" + kivbuild_test::CurrentPath();
    // ccache keeps its cache in the test's directory; distcc compiles here.
    ScopedVariable ccacheDirectory("CCACHE_DIR", cache.Path());
    ScopedVariable distccHosts("DISTCC_HOSTS", "localhost");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::vector<std::string> missing = OptionalTools(command);
        if (!missing.empty()) {
            std::cout << "not run, " << missing.front() << " is not installed: " << command << "\n";
            continue;
        }
        // In braces, so that the harness's redirections take the whole line.
        RunResult run = RunShell(project.Path(), "{ PATH=" + kivbuild_test::ShellQuote(path) +
                                                     "; export PATH; " + command + "; }");
        EXPECT_EQ(0, run.status) << run.out << run.err;
        // A build ends with its final line; a graph goes to dot instead.
        if (command.find("--graph") == std::string::npos)
            EXPECT_EQ(" succeeded.", run.out.substr(run.out.rfind(' '), 11)) << run.out;
        else
            EXPECT_NE(std::string::npos, project.Read("hello.svg").find("<svg")) << run.err;
    }
    RunResult hello = RunShell(project.Path(), "./bin/hello");
    EXPECT_EQ(0, hello.status) << hello.err;
    EXPECT_EQ("hello from greet\n", hello.out);
}

}  // namespace
