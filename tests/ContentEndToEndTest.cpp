// The real kivbuild binary and the real compiler deciding by the contents
// of the files: each case changes the example project after a build in a
// way that times alone misjudge, and checks what ran and what the program
// prints after the next build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
using Strings = std::vector<std::string>;

namespace {

const std::string GREETING = "Hello from kiv: greetings built by kivbuild\n";
const Strings ALL_STEPS = {"Compiling greet::Greeter...", "Linking library greet...",
                           "Compiling hello::App...", "Compiling kiv::KProcess...",
                           "Linking executable hello..."};

// A copy of the example project (the library greet and the program hello
// that links it), with logging wrappers for its tools.
struct Example {
    TempProject project{false};
    TempProject toolHome{false};
    ToolWrappers tools{toolHome.Path(), {"c++", "cpp"}};

    Example() {
        fs::copy(fs::path(KIVBUILD_SOURCE_DIR) / "examples" / "hello" / "src",
                 project.Path() + "/src", fs::copy_options::recursive);
    }

    RunResult Kivbuild(const Strings& args = {}, const std::string& path = "") {
        tools.ClearLog();
        return kivbuild_test::RunKivbuild(project.Path(), args,
                                          path.empty() ? tools.PathValue() : path);
    }
    // The progress lines of a build, without the first and the last.
    Strings Steps(const RunResult& run) const {
        Strings lines = Lines(run.out);
        Strings steps;
        for (const std::string& line : lines)
            if (line.compare(0, 10, "Compiling ") == 0 || line.compare(0, 8, "Linking ") == 0)
                steps.push_back(line);
        return steps;
    }
    std::string Hello() const {
        return RunShell(toolHome.Path(), "'" + project.Path() + "/bin/hello'").out;
    }
    void Replace(const std::string& file, const std::string& from, const std::string& to) const {
        std::string text = project.Read(file);
        text.replace(text.find(from), from.size(), to);
        project.Write(file, text);
    }
    int Shell(const std::string& command) const { return RunShell(project.Path(), command).status; }
};

TEST(ContentEndToEnd, WhatTimesMisjudgeIsJudgedByTheBytes) {
    struct Case {
        const char* what;
        std::function<void(Example&)> change;
        Strings steps;         // of the build after the change
        std::string greeting;  // what the program prints then
    } cases[] = {
        {"every source and header touched, bytes unchanged",
         [](Example& e) {
             ASSERT_EQ(0, e.Shell("find src -type f -exec touch -d '+1 hour' {} +"));
         },
         {},
         GREETING},
        {"a header dated 0, as OSTree and archives made with a fixed epoch date files",
         [](Example& e) { ASSERT_EQ(0, e.Shell("touch -d @0 src/greet/Greeter.h")); },
         {},
         GREETING},
        // cp -p, a backup, an older version checked out: older bytes with
        // their older time.
        {"a source restored to an older copy with its older time",
         [](Example& e) {
             ASSERT_EQ(0, e.Shell("cp -p src/greet/Greeter.cpp saved.cpp"));
             e.Replace("src/greet/Greeter.cpp", "Hello from", "Greetings from");
             ASSERT_EQ(0, e.Kivbuild().status);
             ASSERT_EQ(0, e.Shell("cp -p saved.cpp src/greet/Greeter.cpp"));
         },
         {"Compiling greet::Greeter...", "Linking library greet...", "Linking executable hello..."},
         GREETING},
        // A symbolic link switched, an archive unpacked: another file with
        // the same time.
        {"a source replaced by another with the same time",
         [](Example& e) {
             ASSERT_EQ(0, e.Shell("sed 's/Hello from/Hi from/' src/greet/Greeter.cpp > new.cpp && "
                                  "touch -r src/greet/Greeter.cpp new.cpp && "
                                  "mv new.cpp src/greet/Greeter.cpp"));
         },
         {"Compiling greet::Greeter...", "Linking library greet...", "Linking executable hello..."},
         "Hi from kiv: greetings built by kivbuild\n"},
        {"an object written over behind kivbuild's back",
         [](Example& e) { e.project.Write("build/kiv_KProcess.o", "not an object"); },
         {"Compiling kiv::KProcess...", "Linking executable hello..."},
         GREETING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Example e;
        ASSERT_EQ(0, e.Kivbuild().status);
        c.change(e);
        RunResult next = e.Kivbuild({"-j1"});
        EXPECT_EQ(0, next.status) << next.out << e.project.Read("kivbuild.log");
        EXPECT_EQ(c.steps, e.Steps(next));
        EXPECT_EQ(c.greeting, e.Hello());
        EXPECT_EQ(Strings{}, e.Steps(e.Kivbuild())) << "up to date after it";
    }
}

// git checkout of a branch that changes sources and headers, and back: the
// files are written anew with new times, their bytes are those of before.
TEST(ContentEndToEnd, ABranchSwitchAndBackBuildsNothing) {
    Example e;
    const std::string git = "git -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
    ASSERT_EQ(0, e.Shell(git + "init -q && " + git + "add src && " + git + "commit -qm one"));
    ASSERT_EQ(0, e.Shell(git + "checkout -qb other"));
    e.Replace("src/greet/Greeter.h", "class Greeter {", "class Greeter {\n    int mOther = 0;");
    e.Replace("src/hello/App.cpp", "greetings built", "other greetings built");
    ASSERT_EQ(0, e.Shell(git + "commit -qam two && " + git + "checkout -q main"));
    ASSERT_EQ(0, e.Kivbuild().status);
    ASSERT_EQ(0, e.Shell(git + "checkout -q other && sleep 1 && " + git + "checkout -q main"));

    RunResult back = e.Kivbuild();

    EXPECT_EQ(Strings{}, e.Steps(back));
    EXPECT_EQ(Strings{}, e.tools.Calls("c++"));
    EXPECT_EQ(GREETING, e.Hello());
}

// A build killed outright (SIGKILL: no handler runs) keeps in the record
// every step that finished before, so that the next build does only the
// rest.
TEST(ContentEndToEnd, ABuildKilledOutrightKeepsWhatFinished) {
    Example e;
    // The third compile of a module kills kivbuild, its parent.
    e.toolHome.Write("killing/c++",
                     "#!/bin/sh\n"
                     "case \"$*\" in *-Wp,-MD,*) echo >> '" +
                         e.toolHome.Path() +
                         "/compiles';;\n"
                         "esac\n"
                         "if [ \"$(wc -l < '" +
                         e.toolHome.Path() +
                         "/compiles' 2>/dev/null)\" = 3 ]; then\n"
                         "  kill -KILL $PPID; exit 1\n"
                         "fi\n"
                         "exec '" +
                         e.tools.Directory() + "/c++' \"$@\"\n");
    fs::permissions(e.toolHome.Path() + "/killing/c++", fs::perms::owner_all);
    RunResult killed = e.Kivbuild({"-j1"}, e.toolHome.Path() + "/killing:" + e.tools.PathValue());
    ASSERT_EQ(128 + SIGKILL, killed.status) << killed.out;

    RunResult next = e.Kivbuild({"-j1"});

    EXPECT_EQ(0, next.status) << next.out;
    // greet::Greeter, the library and hello::App finished; kiv::KProcess
    // was being compiled.
    EXPECT_EQ((Strings{"Compiling kiv::KProcess...", "Linking executable hello..."}),
              e.Steps(next));
    EXPECT_EQ(GREETING, e.Hello());
}

// A library that lost a symbol its program uses: the program is linked
// again with it, and the link fails now rather than the program when it
// starts.
TEST(ContentEndToEnd, AProgramIsLinkedAgainWhenItsLibraryChanges) {
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    e.Replace("src/greet/Greeter.cpp", "std::string Greeter::Greet(",
              "std::string Greeter::Renamed(");
    e.Replace("src/greet/Greeter.h", "std::string Greet(",
              "std::string Greet(\n"
              "        const std::string& message) const;\n    std::string Renamed(");

    RunResult lost = e.Kivbuild();

    EXPECT_EQ(1, lost.status);
    EXPECT_NE(std::string::npos, e.project.Read("kivbuild.log").find("undefined reference"))
        << e.project.Read("kivbuild.log");
}

// Another compiler behind the same c++ (a masquerade directory's c++ runs
// the next one on PATH): the kept answer of -dumpmachine is asked again, and
// what was made for the other machine is made again.
TEST(ContentEndToEnd, AnotherCompilerBehindTheSameCxxMakesEverythingAgain) {
    Example e;
    const std::string masquerade = e.toolHome.Path() + "/masquerade";
    const std::string cross = e.toolHome.Path() + "/cross";
    e.toolHome.Write("masquerade/c++",
                     "#!/bin/sh\n"
                     "PATH=${PATH#*:}; export PATH\n"
                     "exec c++ \"$@\"\n");
    e.toolHome.Write("cross/c++",
                     "#!/bin/sh\n"
                     "if [ \"$1\" = -dumpmachine ]; then echo aarch64-linux-gnu; exit 0; fi\n"
                     "PATH=${PATH#*:}; export PATH\n"
                     "exec c++ \"$@\"\n");
    for (const char* tool : {"masquerade/c++", "cross/c++"})
        fs::permissions(e.toolHome.Path() + "/" + tool, fs::perms::owner_all);
    const std::string native = masquerade + ":" + e.tools.PathValue();
    const std::string other = masquerade + ":" + cross + ":" + e.tools.PathValue();

    ASSERT_EQ(0, e.Kivbuild({"-j1"}, native).status);
    RunResult switched = e.Kivbuild({"-j1", "--explain"}, other);
    EXPECT_EQ(ALL_STEPS, e.Steps(switched));
    EXPECT_NE(std::string::npos,
              switched.err.find("was made for x86_64-linux-gnu, not for aarch64-linux-gnu"))
        << switched.err;
    EXPECT_EQ(Strings{}, e.Steps(e.Kivbuild({}, other)));
    EXPECT_EQ(ALL_STEPS, e.Steps(e.Kivbuild({"-j1"}, native))) << "and back";
    EXPECT_EQ(GREETING, e.Hello());
}

}  // namespace
