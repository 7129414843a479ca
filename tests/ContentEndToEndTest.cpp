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
        // Compiled again to the bytes the program was linked from.
        {"an object written over behind kivbuild's back",
         [](Example& e) { e.project.Write("build/kiv_KProcess.o", "not an object"); },
         {"Compiling kiv::KProcess..."},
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

// What is compiled again to the bytes it had relinks nothing: a comment in
// a published header (release flags, no -g) recompiles what includes it,
// and neither the library nor the program is linked again. A dry run runs
// no compile, so it cannot know and shows the links.
TEST(ContentEndToEnd, WhatComesOutAsItWasLinksNothing) {
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    e.Replace("src/greet/Greeter.h", "class Greeter {", "// A comment only.\nclass Greeter {");

    RunResult dry = e.Kivbuild({"-n", "-j1"});
    EXPECT_EQ((Strings{"Compiling greet::Greeter...", "Linking library greet...",
                       "Compiling hello::App...", "Linking executable hello..."}),
              e.Steps(dry));
    RunResult run = e.Kivbuild({"-j1"});

    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ((Strings{"Compiling greet::Greeter...", "Compiling hello::App..."}), e.Steps(run));
    EXPECT_EQ("build succeeded.", Lines(run.out).back());
    // The two modules and the program module's glue.
    Strings calls = e.tools.Calls("c++");
    EXPECT_EQ(3u, calls.size());
    for (const std::string& call : calls)
        EXPECT_NE(std::string::npos, call.find(" -c ")) << "only compiles ran: " << call;
    EXPECT_EQ(e.project.Read("src/greet/Greeter.h"), e.project.Read("include/greet/Greeter.h"));
    EXPECT_EQ(GREETING, e.Hello());
    EXPECT_EQ(Strings{}, e.Steps(e.Kivbuild()));
}

// With -Wl,--as-needed a program records only the libraries it takes a
// symbol from: a module moved from one library to the other leaves its
// objects as they were, but both libraries change their bytes, so the
// program is linked again and needs the right one.
TEST(ContentEndToEnd, AModuleMovedBetweenLibrariesRelinksTheProgram) {
    TempProject project(false);
    const std::string buildfile =
        "package p1 { public: module F { } }\n"
        "package p2 { public: module G { } }\n"
        "package p3 { public: module H { } }\n"
        "package app { module Main { } }\n"
        "library one { include p1; include p2; }\n"
        "library two { include p3; }\n"
        "nonkiv_executable app\n"
        "{\n"
        "    main app::Main;\n"
        "    ldflags \"-Wl,--as-needed -lone -ltwo\";\n"
        "}\n";
    project.Write("src/KivBuildfile", buildfile);
    for (const char* name : {"p1/F", "p2/G", "p3/H"}) {
        std::string function(1, name[3]);
        project.Write("src/" + std::string(name) + ".h", "int " + function + "();\n");
        project.Write("src/" + std::string(name) + ".cpp",
                      "#include \"" + std::string(name) + ".h\"\nint " + function + "() { return " +
                          std::to_string(name[3]) + "; }\n");
    }
    project.Write("src/app/Main.h", "\n");
    project.Write("src/app/Main.cpp",
                  "#include \"p2/G.h\"\n#include <cstdio>\n"
                  "int main() { std::printf(\"%d\\n\", G()); return 0; }\n");
    auto build = [&] { return kivbuild_test::RunKivbuild(project.Path(), {"-j1"}); };
    auto app = [&] { return RunShell(project.Path(), "bin/app"); };
    ASSERT_EQ(0, build().status);
    ASSERT_EQ("71\n", app().out);

    std::string moved = buildfile;
    moved.replace(moved.find("include p1; include p2;"), 23, "include p1;");
    moved.replace(moved.find("include p3;"), 11, "include p3; include p2;");
    project.Write("src/KivBuildfile", moved);
    RunResult rebuilt = build();

    EXPECT_EQ(0, rebuilt.status) << rebuilt.out;
    EXPECT_NE(std::string::npos, rebuilt.out.find("Linking executable app...")) << rebuilt.out;
    RunResult after = app();
    EXPECT_EQ(0, after.status) << after.err;
    EXPECT_EQ("71\n", after.out);
}

// The glue text is an input like any other: another main module, for the
// package (its glue) or for the program (its generated main()), is another
// text, and the program then starts the new module.
TEST(ContentEndToEnd, AnotherMainModuleIsWhatTheProgramStarts) {
    struct Case {
        const char* what;
        std::string hello;     // the package hello, first with App as its main
        std::string target;    // what the program's main statement names
        std::string from, to;  // the switch to Other
    } cases[] = {
        {"the main module of an executable package",
         "package hello { executable; main module App { executable; } "
         "module Other { executable; } }\n",
         "hello", "main module App { executable; } module Other { executable; }",
         "module App { executable; } main module Other { executable; }"},
        {"the main module of the program",
         "package hello { main module App { executable; } module Other { executable; } }\n",
         "hello::App", "main hello::App;", "main hello::Other;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Example e;
        std::string buildfile = e.project.Read("src/KivBuildfile");
        std::size_t start = buildfile.find("package hello");
        std::size_t end = buildfile.find("#include \"Targets.kivinc\"");
        buildfile.replace(start, end - start, c.hello);
        e.project.Write("src/KivBuildfile", buildfile);
        e.Replace("src/Targets.kivinc", "main hello::App;", "main " + c.target + ";");
        e.project.Write("src/hello/Other.h",
                        "#include \"kiv/KProcess.h\"\n"
                        "namespace hello {\n"
                        "class Other : public kiv::KProcess {\n"
                        "public:\n"
                        "    static kiv::KProcessPtr New();\n"
                        "    int Run(int, char**) override;\n"
                        "};\n"
                        "}\n");
        e.project.Write("src/hello/Other.cpp",
                        "#include \"hello/Other.h\"\n#include <iostream>\n"
                        "namespace hello {\n"
                        "kiv::KProcessPtr Other::New() { return kiv::KProcessPtr(new Other); }\n"
                        "int Other::Run(int, char**) { std::cout << \"other\\n\"; return 0; }\n"
                        "}\n");
        RunResult first = e.Kivbuild();
        ASSERT_EQ(0, first.status) << first.out << e.project.Read("kivbuild.log");
        ASSERT_EQ(GREETING, e.Hello());

        e.Replace(c.target == "hello" ? "src/KivBuildfile" : "src/Targets.kivinc", c.from, c.to);
        RunResult switched = e.Kivbuild();

        EXPECT_EQ(0, switched.status) << switched.out << e.project.Read("kivbuild.log");
        EXPECT_NE(std::string::npos, switched.out.find("Linking executable hello..."));
        EXPECT_EQ("other\n", e.Hello());
        EXPECT_EQ(Strings{}, e.Steps(e.Kivbuild()));
    }
}

// A kiv process whose code is all in its header, with a source that does
// not include it: only the glue reads the header and what that includes, so
// the glue keeps a dependency list of its own and an edit of such a file
// reaches the program.
TEST(ContentEndToEnd, AGlueThatAloneReadsTheHeaderSeesWhatTheHeaderIncludes) {
    Example e;
    e.project.Write("src/KivBuildfile",
                    "package kiv { public: module KProcess { } }\n"
                    "package tool { main module Tool { executable; } }\n"
                    "executable tool { main tool::Tool; include kiv::KProcess; }\n");
    e.project.Write(
        "src/tool/Tool.h",
        "#include <iostream>\n#include \"kiv/KProcess.h\"\n#include \"tool/text.h\"\n"
        "namespace tool {\n"
        "class Tool : public kiv::KProcess {\n"
        "public:\n"
        "    static kiv::KProcessPtr New() { return kiv::KProcessPtr(new Tool); }\n"
        "    int Run(int, char**) override { std::cout << TEXT << \"\\n\"; return 0; }\n"
        "};\n"
        "}\n");
    e.project.Write("src/tool/Tool.cpp", "int unrelated;\n");
    e.project.Write("src/tool/text.h", "#define TEXT \"one\"\n");
    auto tool = [&] { return RunShell(e.project.Path(), "bin/tool").out; };
    for (int run = 0; run < 3; ++run) ASSERT_EQ(0, e.Kivbuild().status);
    ASSERT_EQ("one\n", tool());
    ASSERT_EQ(Strings{}, e.Steps(e.Kivbuild()));

    e.project.Write("src/tool/text.h", "#define TEXT \"two\"\n");
    RunResult edited = e.Kivbuild({"-j1"});

    EXPECT_EQ((Strings{"Compiling tool::Tool...", "Linking executable tool..."}), e.Steps(edited));
    EXPECT_EQ("two\n", tool());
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

// A public header put back to an older copy with its older time is
// published again: include/ and the binary distribution made from it hold
// the restored text, not the newer one.
TEST(ContentEndToEnd, APublicHeaderRestoredToAnOlderCopyIsPublishedAgain) {
    Example e;
    ASSERT_EQ(0, e.Kivbuild().status);
    const std::string older = e.project.Read("src/greet/Greeter.h");
    ASSERT_EQ(0, e.Shell("cp -p src/greet/Greeter.h saved.h"));
    e.Replace("src/greet/Greeter.h", "class Greeter {", "// Newer.\nclass Greeter {");
    ASSERT_EQ(0, e.Kivbuild().status);
    ASSERT_NE(older, e.project.Read("include/greet/Greeter.h"));
    ASSERT_EQ(0, e.Shell("cp -p saved.h src/greet/Greeter.h"));

    RunResult bindist = e.Kivbuild({"bindist"});

    ASSERT_EQ(0, bindist.status) << bindist.out;
    EXPECT_EQ(older, e.project.Read("include/greet/Greeter.h"));
    RunResult published = RunShell(e.project.Path(), "cat bindist/*/include/greet/Greeter.h");
    EXPECT_EQ(0, published.status) << published.err;
    EXPECT_EQ(older, published.out);
}

// A program that reads the published copy of a header through an absolute
// -I: the copy is written before its compile starts, which sees the new
// text in the same build, and the build after it has nothing to do.
TEST(ContentEndToEnd, APublishedHeaderReadThroughAnAbsolutePathIsSeenInTheSameBuild) {
    Example e;
    e.Replace("src/Targets.kivinc", "    cflags WARNINGS;\n    main hello::App;",
              "    cflags \"-I" + e.project.Path() + "/include -Wall\";\n    main hello::App;");
    ASSERT_EQ(0, e.Kivbuild().status);
    ASSERT_NE(
        std::string::npos,
        e.project.Read("build/hello_App.d").find(e.project.Path() + "/include/greet/Greeter.h"))
        << "the compile reads the published copy";
    e.Replace("src/greet/Greeter.h", "class Greeter {", "// A comment only.\nclass Greeter {");

    RunResult edited = e.Kivbuild({"-j1"});

    EXPECT_EQ((Strings{"Compiling greet::Greeter...", "Compiling hello::App..."}), e.Steps(edited));
    EXPECT_EQ(Strings{}, e.Steps(e.Kivbuild()));
    EXPECT_EQ(GREETING, e.Hello());
}
