// The real kivbuild binary building with several children at once, and
// broken on purpose: interrupted at a table of moments, with tools that
// hang, write half an output and fail, or kill themselves. Each time the
// next build must produce the program a clean build produces, byte for byte.
// FailureDecisionTest breaks the engine in-process at every moment and in
// every way; here one case of each runs the program and the compiler.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KivFramework.h"
#include "Terminal.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using kivbuild_test::KivbuildInBackground;
using kivbuild_test::Lines;
using kivbuild_test::RunResult;
using kivbuild_test::RunShell;
using kivbuild_test::TempProject;
using Strings = std::vector<std::string>;

namespace {

const int MODULES = 16;

struct ProjectShape {
    std::set<int> warnings;  // modules whose source draws a warning
    std::set<int> errors;    // modules whose source does not compile
};

std::string ModuleName(int k) { return "m" + std::to_string(k); }

std::string ModuleSource(int k, const ProjectShape& shape) {
    std::string body = "    return " + std::to_string(k) + ";\n";
    if (shape.warnings.count(k)) body = "    int unusedValue = 0;\n" + body;
    if (shape.errors.count(k)) body = "    undeclaredThing();\n" + body;
    return "#include \"lib/" + ModuleName(k) +
           ".h\"\n"
           "int lib::" +
           ModuleName(k) + "() {\n" + body + "}\n";
}

// A library package of MODULES modules, the program app that prints their
// sum, and an independent program tool.
void WriteProject(const TempProject& project, const ProjectShape& shape = ProjectShape()) {
    std::string modules, includes, sum = "0";
    for (int k = 0; k < MODULES; ++k) {
        std::string name = ModuleName(k);
        modules += "    module " + name + " { }\n";
        project.Write("src/lib/" + name + ".h", "namespace lib { int " + name + "(); }\n");
        project.Write("src/lib/" + name + ".cpp", ModuleSource(k, shape));
        includes += "#include \"lib/" + name + ".h\"\n";
        sum += " + lib::" + name + "()";
    }
    project.Write("src/KivBuildfile",
                  "package lib\n{\n" + modules +
                      "}\n"
                      "package app { main module Main { executable; } }\n"
                      "package tool { main module Main { executable; } }\n"
                      "executable app { cflags \"-Wall\"; main app::Main; include lib; }\n"
                      "executable tool { main tool::Main; }\n");
    project.Write(
        "src/kiv/KProcess.h",
        kivbuild_test::KivFrameworkHeader("KIV_KPROCESS_H", kivbuild_test::KProcessPointer::UNIQUE,
                                          kivbuild_test::StartProcess::INLINE));
    for (const char* program : {"app", "tool"}) {
        std::string space = program;
        project.Write(
            "src/" + space + "/Main.h",
            "#include \"kiv/KProcess.h\"\n"
            "namespace " +
                space +
                " {\n"
                "struct Main : kiv::KProcess {\n"
                "    static kiv::KProcessPtr New() { return kiv::KProcessPtr(new Main); }\n"
                "    static bool Test() { return true; }\n"
                "    int Run(int, char**) override;\n"
                "};\n}\n");
    }
    project.Write("src/app/Main.cpp", "#include \"app/Main.h\"\n" + includes +
                                          "#include <cstdio>\n"
                                          "int app::Main::Run(int, char**) {\n"
                                          "    std::printf(\"sum %d\\n\", " +
                                          sum +
                                          ");\n"
                                          "    return 0;\n}\n");
    project.Write("src/tool/Main.cpp",
                  "#include \"tool/Main.h\"\n"
                  "int tool::Main::Run(int, char**) { return 0; }\n");
}

RunResult Kivbuild(const TempProject& project, const Strings& args = {},
                   const std::string& path = "") {
    return kivbuild_test::RunKivbuild(project.Path(), args, path);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program of a clean build of the same project, built once, with as
// many jobs as there are CPUs: the bytes do not depend on them.
const std::string& ReferenceProgram() {
    static std::string program;
    if (program.empty()) {
        TempProject reference(false);
        WriteProject(reference);
        EXPECT_EQ(0, Kivbuild(reference).status);
        program = ReadBytes(reference.Path() + "/bin/app");
    }
    return program;
}

void ExpectLikeACleanBuild(const TempProject& project) {
    RunResult next = Kivbuild(project);
    ASSERT_EQ(0, next.status) << next.out << next.err;
    EXPECT_EQ(ReferenceProgram(), ReadBytes(project.Path() + "/bin/app"));
    RunResult again = Kivbuild(project);
    EXPECT_EQ((Strings{"Logging build to file kivbuild.log", "Nothing needed to be built.",
                       "build succeeded."}),
              Lines(again.out));
}

// ---------------------------------------------------------------- output

TEST(ParallelEndToEnd, OutputAndLogAreThoseOfAOneJobBuild) {
    ProjectShape shape;
    shape.warnings = {2, 9, 15};
    TempProject serial(false);
    WriteProject(serial, shape);
    RunResult one = Kivbuild(serial, {"-j1"});
    ASSERT_EQ(0, one.status);
    Strings lines = Lines(one.out);
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), "Compiling lib::m2... (warnings logged)"))
        << one.out;
    EXPECT_NE(std::string::npos, one.err.find("src/lib/m15.cpp")) << one.err;
    for (const Strings& args : {Strings{"-j8"}}) {
        TempProject parallel(false);
        WriteProject(parallel, shape);
        RunResult many = Kivbuild(parallel, args);
        EXPECT_EQ(0, many.status);
        EXPECT_EQ(one.out, many.out);
        EXPECT_EQ(one.err, many.err);
        EXPECT_EQ(serial.Read("kivbuild.log"), parallel.Read("kivbuild.log"));
        EXPECT_EQ(ReadBytes(serial.Path() + "/bin/app"), ReadBytes(parallel.Path() + "/bin/app"));
    }
}

TEST(ParallelEndToEnd, VerboseOutputIsThatOfAOneJobBuild) {
    TempProject serial(false), parallel(false);
    ProjectShape shape;
    shape.warnings = {4};
    WriteProject(serial, shape);
    WriteProject(parallel, shape);
    RunResult one = Kivbuild(serial, {"-vj1"});
    RunResult many = Kivbuild(parallel, {"-vj8"});
    EXPECT_EQ(0, many.status);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    EXPECT_NE(std::string::npos, many.err.find("unusedValue"));
}

// A failure shows its messages on the console; without -k the build stops
// starting children, with -k it goes on with everything that does not need
// the failed module.
TEST(ParallelEndToEnd, KeepGoingShowsEveryErrorAndBuildsWhatItCan) {
    ProjectShape shape;
    shape.errors = {3, 11};
    TempProject stopped(false), going(false);
    WriteProject(stopped, shape);
    WriteProject(going, shape);

    RunResult stop = Kivbuild(stopped, {"-j1"});
    EXPECT_EQ(1, stop.status);
    EXPECT_EQ("build failed.", Lines(stop.out).back());
    EXPECT_NE(std::string::npos, stop.err.find("src/lib/m3.cpp"));
    EXPECT_EQ(std::string::npos, stop.err.find("src/lib/m11.cpp")) << "nothing after the failure";
    EXPECT_FALSE(stopped.Exists("build/lib_m4.o"));

    RunResult go = Kivbuild(going, {"-k", "-j4"});
    EXPECT_EQ(1, go.status);
    Strings lines = Lines(go.out);
    EXPECT_EQ("build failed.", lines.back());
    for (const char* line :
         {"Compiling lib::m3... (errors logged)", "Compiling lib::m11... (errors logged)",
          "Compiling lib::m15...", "Linking executable tool..."})
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "Linking executable app..."));
    EXPECT_NE(std::string::npos, go.err.find("src/lib/m3.cpp"));
    EXPECT_NE(std::string::npos, go.err.find("src/lib/m11.cpp"));
    // It ends by naming what failed and what was therefore not linked.
    EXPECT_EQ((Strings{"kivbuild: failed: lib::m3, lib::m11",
                       "kivbuild: not linked because of errors: app", "build failed."}),
              Strings(lines.end() - 3, lines.end()));
    std::string log = going.Read("kivbuild.log");
    EXPECT_NE(std::string::npos, log.find("src/lib/m11.cpp"));
    EXPECT_EQ("\nbuild failed.\n", log.substr(log.size() - 15));
    EXPECT_TRUE(going.Exists("bin/tool"));
    EXPECT_FALSE(going.Exists("bin/app"));
}

// What a terminal got as status lines: the text of each "\r...ESC[K" drawn.
Strings StatusLines(const std::string& written) {
    Strings lines;
    std::regex status("\r(\\[[^\r\n\x1b]*)\x1b\\[K");
    for (auto match = std::sregex_iterator(written.begin(), written.end(), status);
         match != std::sregex_iterator(); ++match)
        lines.push_back((*match)[1]);
    return lines;
}

// A c++ in tools that does what cases say for the objects they match (the
// arms of a shell "case" on $out, the last argument) and is the real one
// otherwise; the PATH that puts it first.
std::string WrappedCompilerPath(const TempProject& tools, const std::string& cases) {
    std::string real = RunShell("/", "command -v c++").out;
    real.erase(real.find_last_not_of('\n') + 1);
    std::ofstream(tools.Path() + "/c++") << "#!/bin/sh\n"
                                            "for a in \"$@\"; do out=\"$a\"; done\n"
                                            "case \"$out\" in\n"
                                         << cases << "\nesac\nexec '" << real << "' \"$@\"\n";
    chmod((tools.Path() + "/c++").c_str(), 0755);
    return tools.Path() + ":" + kivbuild_test::CurrentPath();
}

// A c++ that takes a second over each compile of the library, so that the
// build lasts while the test looks at it.
std::string SlowCompilerDirectory(const TempProject& tools) {
    return WrappedCompilerPath(tools, "build/lib_m*.o) sleep 1;;");
}

// On a terminal a status line shows progress: how many of the progress
// lines are done, the time, and each item running once. It fits the
// terminal, also after the window narrows while the build runs, and is
// erased before every regular line and at the end, so that the screen
// reads like a build without it.
TEST(ParallelEndToEnd, StatusLineOnATerminalFitsItAlsoAfterAResize) {
    TempProject project(false), plain(false), tools(false);
    WriteProject(project);
    WriteProject(plain);
    kivbuild_test::KivbuildOnTerminal terminal(project.Path(), {"-j4"}, 100, {},
                                               SlowCompilerDirectory(tools));
    ASSERT_TRUE(terminal.WaitFor("Compiling lib::m0..."));
    terminal.Resize(40);
    // What was drawn before the window changed may still be on its way.
    terminal.WaitFor("Compiling lib::m2...");
    size_t resized = terminal.Written().size();
    RunResult run = terminal.Wait();
    ASSERT_EQ(0, run.status) << run.out;
    Strings before = StatusLines(run.out.substr(0, resized));
    Strings after = StatusLines(run.out.substr(resized));
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty()) << run.out;
    for (const std::string& line : before) EXPECT_LE(line.size(), 99u) << line;
    for (const std::string& line : after) EXPECT_LE(line.size(), 39u) << line;
    // It counts what the progress lines count: all but the first and last
    // line of a build.
    Strings plainLines = Lines(Kivbuild(plain, {"-j4"}).out);
    std::string total = std::to_string(plainLines.size() - 2);
    EXPECT_TRUE(
        std::regex_match(before.front(), std::regex("\\[0/" + total + " 0s\\] [a-z:A-Z0-9]+")))
        << before.front();
    // Four at once, before the window narrowed, did not fit in 40 columns.
    EXPECT_NE(before.end(), std::find_if(before.begin(), before.end(),
                                         [](const std::string& line) {
                                             return std::count(line.begin(), line.end(), ',') ==
                                                        3 &&
                                                    line.size() > 39;
                                         }))
        << run.out;
    EXPECT_EQ(plainLines, kivbuild_test::Screen(run.out));
}

// A dumb terminal gets the plain lines a pipe gets, without a status line
// or anything that moves the cursor.
TEST(ParallelEndToEnd, DumbTerminalGetsPlainLines) {
    TempProject project(false), plain(false);
    WriteProject(project);
    WriteProject(plain);
    kivbuild_test::KivbuildOnTerminal terminal(project.Path(), {"-j4"}, 80, {"TERM=dumb"});
    RunResult run = terminal.Wait();
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find('\x1b')) << run.out;
    EXPECT_EQ(Kivbuild(plain, {"-j4"}).out, std::regex_replace(run.out, std::regex("\r\n"), "\n"));
}

// A slow item early in the build and a quick failure after it: on a
// terminal the failure shows at once, while the slow one still runs; on a
// pipe the order is that of a one-at-a-time build. Either way the log
// keeps that order.
TEST(ParallelEndToEnd, FailureShowsAtOnceOnATerminalAndInOrderOnAPipe) {
    for (bool onTerminal : {true, false}) {
        SCOPED_TRACE(onTerminal ? "terminal" : "pipe");
        ProjectShape shape;
        shape.errors = {1};
        TempProject project(false), tools(false);
        WriteProject(project, shape);
        std::string path = WrappedCompilerPath(tools, "build/lib_m0.o) sleep 6;;");
        std::string shown;
        if (onTerminal) {
            kivbuild_test::KivbuildOnTerminal terminal(project.Path(), {"-j4"}, 200, {}, path);
            auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(terminal.WaitFor("Compiling lib::m1... (errors logged)"));
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
                << "the failure waited for the slow compile";
            RunResult run = terminal.Wait();
            EXPECT_EQ(1, run.status);
            Strings screen = kivbuild_test::Screen(run.out);
            for (const std::string& line : screen) shown += line + "\n";
        } else {
            RunResult run = Kivbuild(project, {"-j4"}, path);
            EXPECT_EQ(1, run.status);
            shown = run.out;
        }
        size_t failure = shown.find("Compiling lib::m1... (errors logged)");
        size_t slow = shown.find("Compiling lib::m0...\n");
        ASSERT_NE(std::string::npos, failure) << shown;
        ASSERT_NE(std::string::npos, slow) << shown;
        EXPECT_EQ(onTerminal, failure < slow) << shown;
        std::string log = project.Read("kivbuild.log");
        EXPECT_LT(log.find("Compiling lib::m0..."), log.find("Compiling lib::m1...")) << log;
    }
}

// ---------------------------------------------------------------- interrupts

// A moment of the table: the signal, when it is sent, and whether the build
// surely still runs then (its compiler takes a quarter of a second longer
// than the real one for every run, so the build lasts seconds); a late
// signal may come after the end.
struct Moment {
    int signal;
    int delayMs;
    bool surelyRunning;
};

class InterruptAtAnyMomentEndToEnd : public testing::TestWithParam<Moment> {};

TEST_P(InterruptAtAnyMomentEndToEnd, TheNextBuildIsLikeACleanOne) {
    const Moment& c = GetParam();
    TempProject project(false), tools(false);
    WriteProject(project);
    std::string real = RunShell("/", "command -v c++").out;
    real.erase(real.find_last_not_of('\n') + 1);
    std::ofstream(tools.Path() + "/c++") << "#!/bin/sh\nsleep 0.25\nexec '" << real << "' \"$@\"\n";
    chmod((tools.Path() + "/c++").c_str(), 0755);
    KivbuildInBackground run(project.Path(), {"-j4"},
                             tools.Path() + ":" + kivbuild_test::CurrentPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    run.Signal(c.signal);
    RunResult result = run.Wait();
    if (result.status == 1) {
        EXPECT_EQ("build failed.", Lines(result.out).back());
        EXPECT_NE(std::string::npos, result.err.find("Interrupted.\n")) << result.err;
        // A build that had started logging ends its log as a failed one.
        if (result.out.find("Logging build to file") != std::string::npos) {
            std::string log = project.Read("kivbuild.log");
            EXPECT_EQ("build failed.\n", log.substr(log.size() - 14));
        }
    } else if (result.signal == c.signal) {
        // A signal that arrives before kivbuild catches signals (on a busy
        // machine the earliest moment can) ends it at once, before it has
        // begun anything.
        EXPECT_EQ("", result.out);
    } else {
        EXPECT_FALSE(c.surelyRunning) << "the signal should hit the build while it runs";
        EXPECT_EQ(0, result.status) << "ended before the signal: " << result.err;
    }
    ExpectLikeACleanBuild(project);
}

// Each moment a test of its own, so that CTest runs them side by side.
INSTANTIATE_TEST_SUITE_P(Moments, InterruptAtAnyMomentEndToEnd,
                         testing::Values(Moment{SIGINT, 30, true}, Moment{SIGTERM, 150, true},
                                         Moment{SIGHUP, 400, true}, Moment{SIGINT, 800, false},
                                         Moment{SIGTERM, 1400, false}, Moment{SIGINT, 2200, false}),
                         [](const testing::TestParamInfo<Moment>& info) {
                             const char* name = info.param.signal == SIGINT    ? "SIGINT"
                                                : info.param.signal == SIGTERM ? "SIGTERM"
                                                                               : "SIGHUP";
                             return name + std::string("After") +
                                    std::to_string(info.param.delayMs) + "ms";
                         });

// A reader that closes the output early (kivbuild | head -1) interrupts the
// build as Ctrl-C does: no child is left running, what was half made goes,
// the record is kept, and the run ends with status 1, not killed by
// SIGPIPE.
TEST(InterruptEndToEnd, ReaderThatClosesTheOutputEarlyStopsTheBuild) {
    TempProject project(false), tools(false);
    WriteProject(project);
    // lib::m0 ends after head has gone; lib::m1 would run for a minute.
    std::string path = WrappedCompilerPath(tools,
                                           "build/lib_m0.o) sleep 1;;\n"
                                           "build/lib_m1.o) echo $$ > '" +
                                               tools.Path() +
                                               "/pid'; printf half > build/lib_m1.o;"
                                               " exec sleep 60;;");
    auto before = std::chrono::steady_clock::now();
    RunResult run =
        RunShell(project.Path(), "{ ( PATH=" + kivbuild_test::ShellQuote(path) + " " +
                                     kivbuild_test::ShellQuote(kivbuild_test::KivbuildBinary()) +
                                     " -j4 --explain 2>&1; echo $? > " +
                                     kivbuild_test::ShellQuote(tools.Path() + "/status") +
                                     " ) | head -1; }");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ("Logging build to file kivbuild.log\n", run.out);
    EXPECT_EQ("1\n", tools.Read("status"));
    int sleeper = std::stoi(tools.Read("pid"));
    EXPECT_EQ(-1, kill(sleeper, 0)) << "the compile of lib::m1 is still running";
    EXPECT_FALSE(project.Exists("build/lib_m1.o"));
    EXPECT_TRUE(project.Exists("build/.kivbuild_record"));
    ExpectLikeACleanBuild(project);
}

// A tool that hangs is stopped by the interrupt, and the object it was
// writing does not survive it.
TEST(InterruptEndToEnd, HangingToolIsStoppedAndItsHalfObjectRemoved) {
    TempProject project(false), tools(false);
    WriteProject(project);
    std::string path = WrappedCompilerPath(
        tools, "build/lib_m5.o) printf half > build/lib_m5.o; exec sleep 600;;");
    KivbuildInBackground run(project.Path(), {"-j4"}, path);
    for (int i = 0; i < 100 && !project.Exists("build/lib_m5.o"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(project.Exists("build/lib_m5.o"));
    auto before = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    RunResult result = run.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("Interrupted."));
    EXPECT_FALSE(project.Exists("build/lib_m5.o"));
    ExpectLikeACleanBuild(project);
}

// ---------------------------------------------------------------- broken tools

// A tool that makes its output only halfway and then fails or dies: the
// half output goes with the failure, and the next build remakes it.
TEST(BrokenToolEndToEnd, HalfOutputsAreRemovedAndRemade) {
    struct Case {
        const char* output;  // what the tool is making when it breaks
        const char* breaks;  // how it ends
    } cases[] = {
        {"build/lib_m7.o", "kill -9 $$"},
    };
    std::string real = RunShell("/", "command -v c++").out;
    real.erase(real.find_last_not_of('\n') + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + ", " + c.breaks);
        TempProject project(false), tools(false);
        WriteProject(project);
        std::ofstream(tools.Path() + "/c++")
            << "#!/bin/sh\n"
               "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
               "if [ \"$out\" = "
            << c.output << " ]; then head -c 3000 '" << real << "' > \"$out\"; " << c.breaks
            << "; fi\n"
               "exec '"
            << real << "' \"$@\"\n";
        chmod((tools.Path() + "/c++").c_str(), 0755);
        RunResult broken = Kivbuild(project, {}, tools.Path() + ":" + kivbuild_test::CurrentPath());
        EXPECT_EQ(1, broken.status);
        EXPECT_EQ("build failed.", Lines(broken.out).back());
        EXPECT_FALSE(project.Exists(c.output));
        ExpectLikeACleanBuild(project);
    }
}

// The shared library of the example, cut short by a linker that dies, and
// the link name beside it: neither stays, and the next build relinks both.
TEST(BrokenToolEndToEnd, HalfLinkedLibraryIsRemovedAndRelinked) {
    std::string real = RunShell("/", "command -v c++").out;
    real.erase(real.find_last_not_of('\n') + 1);
    for (const char* breaks : {"exit 1", "kill -9 $$"}) {
        SCOPED_TRACE(breaks);
        TempProject project(false), tools(false);
        fs::copy(fs::path(KIVBUILD_SOURCE_DIR) / "examples" / "hello" / "src",
                 project.Path() + "/src", fs::copy_options::recursive);
        std::ofstream(tools.Path() + "/c++")
            << "#!/bin/sh\n"
               "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
               "if [ \"$out\" = bin/libgreet.so ]; then head -c 3000 '"
            << real << "' > \"$out\"; " << breaks
            << "; fi\n"
               "exec '"
            << real << "' \"$@\"\n";
        chmod((tools.Path() + "/c++").c_str(), 0755);
        // A link name left from an earlier build must not point at the
        // half-made library either.
        fs::create_directories(project.Path() + "/lib");
        fs::create_symlink("../bin/libgreet.so", project.Path() + "/lib/libgreet.so");
        RunResult broken = Kivbuild(project, {}, tools.Path() + ":" + kivbuild_test::CurrentPath());
        EXPECT_EQ(1, broken.status);
        EXPECT_NE(std::string::npos, broken.out.find("Linking library greet... (errors logged)"));
        EXPECT_FALSE(project.Exists("bin/libgreet.so"));
        EXPECT_FALSE(project.Exists("lib/libgreet.so"));

        RunResult next = Kivbuild(project);
        ASSERT_EQ(0, next.status) << next.out;
        RunResult hello = RunShell(tools.Path(), "'" + project.Path() + "/bin/hello'");
        EXPECT_EQ("Hello from kiv: greetings built by kivbuild\n", hello.out);
    }
}

}  // namespace
