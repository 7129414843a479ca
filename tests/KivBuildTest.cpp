/*
 * Drives the build tool in process instead of through its binary: command lines go through
 * KivBuild::ReadCommandLine, builds and cleans through KivBuild::Build and KivBuild::Clean. The
 * driver keeps its switches, target names and current model in statics, so the tests that touch
 * them reset them before and after. The table-driven suites read one command line per case and
 * compare the returned struct with those statics. The run tests write files into a temporary
 * project, load a model from build-file text, may set target names, then run and compare the exact
 * output and the files left behind. That order matters, because loading publishes the model that
 * the run works on.
 */
#include "kivbuild/KivBuild.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VirtualFileSystem.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Parser.h"
#include "kivbuild/Process.h"

using kivbuild::BuildfileElement;
using kivbuild::Compiler;
using kivbuild::KivBuild;
using kivbuild::Parser;
using kivbuild::Process;
using kivbuild_test::Lines;
using kivbuild_test::ScopedPathPrefix;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;
using kivbuild_test::VirtualFileSystem;

namespace {

const std::string MARKER = "# 1 \"src/KivBuildfile\"\n";

// The switches the command line sets are process-wide; every test starts
// and ends with them off.
void ResetDriverState() {
    Process::mEcho = false;
    Compiler::SetDebug(false);
    Compiler::SetLauncher({});
    // With no option on the command line the launcher comes from this variable, so a value from
    // the developer's shell or from an earlier case would change the result.
    unsetenv("KIVBUILD_LAUNCHER");
    KivBuild::mCommandParams.clear();
    // The driver holds only a plain pointer to a model that the test owns. It is cleared here so
    // that it does not outlive the model; the fixture's TearDown runs before its members are
    // destroyed.
    KivBuild::mBuildfile = nullptr;
}

// Takes the arguments by value because argv wants writable char pointers: they point into this
// copy, which lives until the call returns. An empty argument works too, since the address of its
// first character is that of its terminator.
KivBuild::CommandLine ReadCommandLineOf(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("kivbuild")};
    for (std::string& arg : args) argv.push_back(&arg[0]);
    return KivBuild::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The debug setting has no getter: it shows in the flags of a compile,
// here one whose compiler wrapper records its arguments and fails at once.
bool CompilesWithDebugFlags() {
    TempProject scratch(false);
    ToolWrappers wrappers(scratch.Path(), {"c++"});
    wrappers.Fail("c++");
    ScopedPathPrefix wrappersFirst(wrappers.Directory());
    // The target is process-wide as well and ResetDriverState does not cover it, so it is set just
    // for this compile and put back to TARGET_UNKNOWN below.
    Compiler::SetTarget(Compiler::TARGET_ELF);
    testing::internal::CaptureStdout();  // the echo, when verbose
    Compiler::Compile("x.cpp", "x.o", false);
    testing::internal::GetCapturedStdout();
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    std::vector<std::string> calls = wrappers.Calls("c++");
    // A debug compile run in a project also maps the project's directory
    // away, in front of the recorded flags; only -g tells the debug switch.
    return !calls.empty() && (calls[0] + " ").find(" -g ") != std::string::npos;
}

struct CommandLineCase {
    std::vector<std::string> args;
    KivBuild::Action action;
    // Not always the word that was typed: distclean and cvsclean have actions of their own but
    // both show as "clean".
    std::string displayName;
    // Checked in two places: verbose turns Process::mEcho on and logToFile off, so output goes
    // either to the terminal or to the log.
    bool verbose;
    bool debug;
    // The words left once the options and a leading action word are taken out, in their order and
    // with duplicates kept.
    std::vector<std::string> params;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandLineCase. A failing case is then shown as the command line it stands for instead of as
// raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << "kivbuild";
    for (const std::string& arg : c.args) *os << " " << arg;
}

class ReadCommandLineTest : public testing::TestWithParam<CommandLineCase> {
protected:
    void SetUp() override { ResetDriverState(); }
    void TearDown() override { ResetDriverState(); }
};

TEST_P(ReadCommandLineTest, SetsActionSwitchesAndNames) {
    const CommandLineCase& c = GetParam();
    KivBuild::CommandLine commandLine = ReadCommandLineOf(c.args);
    EXPECT_EQ(c.action, commandLine.action);
    EXPECT_EQ(c.displayName, commandLine.displayName);
    EXPECT_EQ(!c.verbose, commandLine.logToFile);
    EXPECT_EQ(c.verbose, Process::mEcho);
    // Runs a real compile call with the settings that ReadCommandLine left behind, so nothing may
    // reset the driver before this point.
    EXPECT_EQ(c.debug, CompilesWithDebugFlags());
    EXPECT_EQ(c.params, KivBuild::mCommandParams);
}

const KivBuild::Action BUILD = KivBuild::ACTION_BUILD;

// Only the first word that is not an option can name the action: "clean rebuild foo foo" cleans
// the targets rebuild, foo and foo, while "foo clean" builds foo and clean. Options may stand
// anywhere and short ones may be grouped, so "a -dv b" sets both switches and keeps a and b. A
// lone "-" is dropped and does not count as the first word, action words are case-sensitive, and
// an empty argument is kept as a name.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ReadCommandLineTest,
    testing::Values(
        CommandLineCase{{}, BUILD, "build", false, false, {}},
        CommandLineCase{{"foo"}, BUILD, "build", false, false, {"foo"}},
        CommandLineCase{{"foo", "clean"}, BUILD, "build", false, false, {"foo", "clean"}},
        CommandLineCase{{"clean", "foo"}, KivBuild::ACTION_CLEAN, "clean", false, false, {"foo"}},
        CommandLineCase{{"clean", "rebuild", "foo", "foo"},
                        KivBuild::ACTION_CLEAN,
                        "clean",
                        false,
                        false,
                        {"rebuild", "foo", "foo"}},
        CommandLineCase{{"build", "--debug"}, BUILD, "build", false, true, {}},
        CommandLineCase{{"--debug", "build"}, BUILD, "build", false, true, {}},
        CommandLineCase{{"-d", "build"}, BUILD, "build", false, true, {}},
        CommandLineCase{{"--verbose"}, BUILD, "build", true, false, {}},
        CommandLineCase{{"-v", "app"}, BUILD, "build", true, false, {"app"}},
        CommandLineCase{{"--verbose", "--debug"}, BUILD, "build", true, true, {}},
        CommandLineCase{{"-vd"}, BUILD, "build", true, true, {}},
        CommandLineCase{{"a", "-dv", "b"}, BUILD, "build", true, true, {"a", "b"}},
        CommandLineCase{{"-"}, BUILD, "build", false, false, {}},
        CommandLineCase{{"-", "rebuild"}, KivBuild::ACTION_REBUILD, "rebuild", false, false, {}},
        CommandLineCase{{"BUILD"}, BUILD, "build", false, false, {"BUILD"}},
        CommandLineCase{{""}, BUILD, "build", false, false, {""}},
        CommandLineCase{{"rebuild"}, KivBuild::ACTION_REBUILD, "rebuild", false, false, {}},
        CommandLineCase{{"distclean"}, KivBuild::ACTION_DISTCLEAN, "clean", false, false, {}},
        CommandLineCase{{"cvsclean", "x"}, KivBuild::ACTION_CVSCLEAN, "clean", false, false, {"x"}},
        CommandLineCase{
            {"installscript"}, KivBuild::ACTION_INSTALLSCRIPT, "installscript", false, false, {}},
        CommandLineCase{
            {"sourcedist"}, KivBuild::ACTION_SOURCEDIST, "sourcedist", false, false, {}},
        CommandLineCase{{"bindist", "-v"}, KivBuild::ACTION_BINDIST, "bindist", true, false, {}}));

struct JobsCase {
    std::vector<std::string> args;
    int jobs;  // 0: the default, settled once the build knows its plan
    bool keepGoing;
    bool verbose;
    std::vector<std::string> params;
};

void PrintTo(const JobsCase& c, std::ostream* os) {
    *os << "kivbuild";
    for (const std::string& arg : c.args) *os << " " << arg;
}

class ReadJobsTest : public testing::TestWithParam<JobsCase> {
protected:
    void SetUp() override { ResetDriverState(); }
    void TearDown() override { ResetDriverState(); }
};

TEST_P(ReadJobsTest, SetsJobsAndKeepGoing) {
    const JobsCase& c = GetParam();
    KivBuild::CommandLine commandLine = ReadCommandLineOf(c.args);
    EXPECT_EQ(c.jobs, commandLine.jobs);
    EXPECT_EQ(c.keepGoing, commandLine.keepGoing);
    EXPECT_EQ(c.verbose, Process::mEcho);
    EXPECT_EQ(c.params, KivBuild::mCommandParams);
}

// The number may follow in the same group, in the next argument or after "=". In "-vj4" the v is
// taken first and the rest of the group, 4, is the number; in "-dj 8 app" the group ends at j, so
// 8 is consumed and only app remains as a name. The last of several counts wins, and leading zeros
// do not make a number octal: 007 is 7.
INSTANTIATE_TEST_SUITE_P(CommandLines, ReadJobsTest,
                         testing::Values(JobsCase{{}, 0, false, false, {}},
                                         JobsCase{{"-j4"}, 4, false, false, {}},
                                         JobsCase{{"-j", "4", "app"}, 4, false, false, {"app"}},
                                         JobsCase{{"--jobs=3"}, 3, false, false, {}},
                                         JobsCase{{"--jobs", "12", "clean"}, 12, false, false, {}},
                                         JobsCase{{"-vj4"}, 4, false, true, {}},
                                         JobsCase{{"-dj", "8", "app"}, 8, false, false, {"app"}},
                                         JobsCase{{"-j1", "-j2"}, 2, false, false, {}},
                                         JobsCase{{"-k"}, 0, true, false, {}},
                                         JobsCase{{"--keep-going", "app"}, 0, true, false, {"app"}},
                                         JobsCase{{"-kj2"}, 2, true, false, {}},
                                         JobsCase{{"-j007"}, 7, false, false, {}}));

struct LauncherCase {
    std::vector<std::string> args;
    const char* environment;  // null: not set
    // The text split at blanks into a command and its arguments: "ccache distcc" gives two words,
    // and " icecc " gives one, with no empty words from the outer blanks.
    std::vector<std::string> launcher;
    std::vector<std::string> params;
};

void PrintTo(const LauncherCase& c, std::ostream* os) {
    if (c.environment) *os << "KIVBUILD_LAUNCHER='" << c.environment << "' ";
    *os << "kivbuild";
    for (const std::string& arg : c.args) *os << " " << arg;
}

class ReadLauncherTest : public testing::TestWithParam<LauncherCase> {
protected:
    void SetUp() override { ResetDriverState(); }
    void TearDown() override { ResetDriverState(); }
};

// The compile's command line shows the launcher that was read.
TEST_P(ReadLauncherTest, OptionOrEnvironmentNamesTheLauncher) {
    const LauncherCase& c = GetParam();
    // Must be set before the command line is read, since that is when the variable is consulted.
    // TearDown removes it again.
    if (c.environment) setenv("KIVBUILD_LAUNCHER", c.environment, 1);
    KivBuild::CommandLine commandLine = ReadCommandLineOf(c.args);
    EXPECT_EQ(c.launcher, commandLine.launcher);
    // Reading the command line also hands the launcher to the compiler settings, so the returned
    // struct and the process-wide setting have to agree.
    EXPECT_EQ(c.launcher, Compiler::CurrentSettings().unrecorded.launcher);
    EXPECT_EQ(c.params, KivBuild::mCommandParams);
}

// An option beats the environment even when its value is empty, and the last of several options
// wins. An empty variable counts the same as one that is not set.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ReadLauncherTest,
    testing::Values(LauncherCase{{}, nullptr, {}, {}},
                    LauncherCase{{"--launcher=ccache"}, nullptr, {"ccache"}, {}},
                    LauncherCase{{"--launcher", "ccache distcc", "app"},
                                 nullptr,
                                 {"ccache", "distcc"},
                                 {"app"}},
                    LauncherCase{{}, " icecc ", {"icecc"}, {}},
                    LauncherCase{{"--launcher=ccache"}, "icecc", {"ccache"}, {}},
                    // An empty one switches the environment's off.
                    LauncherCase{{"--launcher="}, "icecc", {}, {}},
                    LauncherCase{{"--launcher", ""}, "icecc", {}, {}}, LauncherCase{{}, "", {}, {}},
                    LauncherCase{{"--launcher=a", "--launcher=b"}, nullptr, {"b"}, {}}));

TEST(AvailableCpus, FollowsTheAffinityMask) {
    cpu_set_t all, one;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    CPU_ZERO(&one);
    // Picks the lowest CPU this process may already use instead of assuming CPU 0: in a container
    // the mask may leave that one out, and sched_setaffinity refuses a mask that holds no
    // permitted CPU.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    int limited = Process::AvailableCpus();
    // Restored before any expectation is checked, because the tests that follow and the processes
    // they start would inherit the one-CPU mask. The last expectation then shows that the count is
    // read afresh on each call and not remembered from the first.
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(1, limited);
    EXPECT_EQ(CPU_COUNT(&all), Process::AvailableCpus());
}

// The exact usage text is compared on the real binary; here only what the
// process has done before it ends is visible, through a handler that runs
// at exit.
TEST(ReadCommandLineDeathTest, ShortOptionsBeforeAnUnknownOneTakeEffect) {
    ResetDriverState();
    // The statement runs in a child process, so neither the exit handler nor the switches set
    // there reach later tests. In "-vx" the v is applied before x is refused, hence "echo 1". That
    // text comes after the usage text because the handler runs only while the process exits, and
    // the final $ pins it there.
    EXPECT_EXIT(
        {
            std::atexit([] { std::cerr << "echo " << Process::mEcho; });
            ReadCommandLineOf({"-vx", "-d"});
        },
        testing::ExitedWithCode(1), "^Unrecognized parameter: -x\nusage:\n.*echo 1$");
}

TEST(ReadCommandLineDeathTest, UnknownLongOptionEndsTheProcess) {
    ResetDriverState();
    EXPECT_EXIT(ReadCommandLineOf({"build", "--Verbose"}), testing::ExitedWithCode(1),
                "^Unrecognized parameter: --Verbose\nusage:\n");
}

// -D takes its definition from the rest of the group or the next argument,
// in the order given, and leaves the words around it alone.
TEST(ReadCommandLineTest, DefinitionsForTheBuildFiles) {
    // In "-vDX=a b" the v is a switch and everything after D is the definition, blank included;
    // "-DY=" keeps its empty value. The word clean after them is still the first plain word and so
    // the action, which leaves no names. In "-D_x1=-D" the second -D is part of the value and is
    // not read as another option.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> definitions;
        std::vector<std::string> params;
    } cases[] = {
        {{"-DSHARED"}, {"SHARED"}, {}},
        {{"-D", "LEVEL=2", "app"}, {"LEVEL=2"}, {"app"}},
        {{"-vDX=a b", "-DY=", "clean"}, {"X=a b", "Y="}, {}},
        {{"-D_x1=-D", "-D", "Z", "-j4"}, {"_x1=-D", "Z"}, {}},
    };
    for (const auto& c : cases) {
        ResetDriverState();
        KivBuild::CommandLine commandLine = ReadCommandLineOf(c.args);
        EXPECT_EQ(c.definitions, commandLine.definitions);
        EXPECT_EQ(c.params, KivBuild::mCommandParams);
    }
    // A plain TEST has no TearDown, so the last case is undone by hand.
    ResetDriverState();
}

// A name starts with a letter or an underscore: "=1" has no name and "3d=1" starts with a digit.
// With nothing after -D there is no text to quote, so the first message lacks the "not ..." part.
TEST(ReadCommandLineDeathTest, DefinitionNeedsAnIdentifierFirst) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-D"}, "^kivbuild: -D needs NAME or NAME=VALUE, NAME an identifier\nusage:\n"},
        {{"-D=1"},
         "^kivbuild: -D needs NAME or NAME=VALUE, NAME an identifier, "
         "not \"=1\"\nusage:\n"},
        {{"-D", "3d=1"},
         "^kivbuild: -D needs NAME or NAME=VALUE, NAME an identifier, "
         "not \"3d=1\"\nusage:\n"},
    };
    for (const auto& c : cases) {
        ResetDriverState();
        EXPECT_EXIT(ReadCommandLineOf(c.args), testing::ExitedWithCode(1), c.message);
    }
}

TEST(FindBuildfiles, SrcFirstParentsBeforeChildrenRootLast) {
    TempProject project;
    for (const char* file :
         {"KivBuildfile", "src/a/b/KivBuildfile", "src/KivBuildfile", "src/z/KivBuildfile",
          "src/a/KivBuildfile", "src/a/b/c/x.txt", "other/KivBuildfile"})
        project.Write(file, "\n");
    project.MakeDirectory("src/empty");
    std::vector<std::string> found;
    ASSERT_TRUE(KivBuild::FindBuildfiles(found));
    // Six build files were written but five are expected: other/ lies outside src and is not
    // searched. Directories without a build file, such as src/empty and src/a/b/c, add nothing.
    ASSERT_EQ(5u, found.size());
    EXPECT_EQ("src/KivBuildfile", found.front());
    EXPECT_EQ("KivBuildfile", found.back());
    auto position = [&](const std::string& path) {
        return std::find(found.begin(), found.end(), path) - found.begin();
    };
    EXPECT_LT(position("src/a/KivBuildfile"), position("src/a/b/KivBuildfile"));
    // Index 4 is the root file, the last of five. A path that was not found would get position 5,
    // so this shows both that src/z is listed and that it comes before the root. The order among
    // siblings is left open.
    EXPECT_LT(position("src/z/KivBuildfile"), 4);
}

TEST(FindBuildfiles, RootBuildfileAlone) {
    TempProject project;
    project.Write("KivBuildfile", "\n");
    std::vector<std::string> found;
    EXPECT_TRUE(KivBuild::FindBuildfiles(found));
    EXPECT_EQ(std::vector<std::string>{"KivBuildfile"}, found);
}

// Finding nothing is not a failure: the call returns true with an empty list, even though lib/
// holds a build file.
TEST(FindBuildfiles, NoneInSrcOrRoot) {
    TempProject project;
    project.Write("src/a/notes.txt", "\n");
    project.Write("lib/KivBuildfile", "\n");
    std::vector<std::string> found;
    EXPECT_TRUE(KivBuild::FindBuildfiles(found));
    EXPECT_TRUE(found.empty());
}

struct RunOutput {
    bool result;
    std::string out;
    std::string err;
};

// A project on disk with a model read from build-file text, as the driver
// would have read it.
class KivBuildRunTest : public testing::Test {
protected:
    void SetUp() override { ResetDriverState(); }
    void TearDown() override { ResetDriverState(); }

    // Replaces the model and points the driver at the new one. Both parsing and name resolution
    // run under the stderr capture, so a build-file text that draws any message fails here and not
    // later in a confusing run. The capture is closed before Run opens its own, since GoogleTest
    // allows one capture per stream at a time.
    void Load(const std::string& text) {
        mBuildfile.reset(new BuildfileElement());
        testing::internal::CaptureStderr();
        Parser parser;
        parser.Start(mBuildfile.get());
        parser.Parse(text.data(), static_cast<int>(text.size()));
        parser.Finish();
        mBuildfile->ResolveNames();
        ASSERT_EQ("", testing::internal::GetCapturedStderr());
        // Ownership stays with the fixture. The previous model was destroyed at the top of this
        // method, so the driver must not be used again until this assignment.
        KivBuild::mBuildfile = mBuildfile.get();
    }

    // One C++ module per name, each a program of its own.
    void WriteModules(const std::string& package, const std::vector<std::string>& modules,
                      const std::string& body = "int main() { return 0; }\n") {
        for (const std::string& module : modules) {
            mProject.Write("src/" + package + "/" + module + ".cpp", body);
            // The header may be blank but has to exist, as the check before a build reports a
            // module that lacks either file.
            mProject.Write("src/" + package + "/" + module + ".h", "\n");
        }
    }

    // Run(true) builds with output on stdout, Run(true, true) builds into kivbuild.log, and
    // Run(false) cleans, where logToFile has no effect. Both streams are captured separately, so
    // the order of lines between them cannot be seen.
    RunOutput Run(bool build, bool logToFile = false) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool result =
            build ? KivBuild::Build(logToFile) : KivBuild::Clean(BuildfileElement::CLEAN_NORMAL);
        std::string err = testing::internal::GetCapturedStderr();
        return {result, testing::internal::GetCapturedStdout(), err};
    }

    // Created before SetUp and destroyed after TearDown, so the relative paths used by the driver
    // and the tests refer to this project for the whole test.
    TempProject mProject;
    std::unique_ptr<BuildfileElement> mBuildfile;
};

// Two programs a and b made of the modules app::a and app::b.
const std::string TWO_PROGRAMS = MARKER +
                                 "package app { module a {} module b {} }\n"
                                 "nonkiv_executable b { main app::b; }\n"
                                 "nonkiv_executable a { main app::a; }\n";

TEST_F(KivBuildRunTest, UnknownNamesAreEachReportedAndNothingIsChecked) {
    Load(MARKER + "executable bar {}\n");
    KivBuild::mCommandParams = {"foo", "bar", "baz"};
    RunOutput run = Run(true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(
        "Could not find any executable or library called \"foo\".\n"
        "Could not find any executable or library called \"baz\".\n"
        "did you mean \"bar\"?\n",
        run.err);
    EXPECT_EQ("", run.out);  // bar, without a main, was never checked
    // The output directories are made before the names are looked up, so they exist even though
    // the build was refused.
    for (const char* directory : {"bin", "lib", "build"})
        EXPECT_TRUE(mProject.Exists(directory)) << directory;
}

TEST_F(KivBuildRunTest, NoTargetsDefined) {
    Load(MARKER + "package p { module m {} }\n");
    RunOutput run = Run(true, true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ("No executables or libraries defined in build file.\n", run.err);
    EXPECT_EQ("", run.out);
    // A package with modules alone gives no target. The build ends before the log is opened,
    // although one was asked for.
    EXPECT_FALSE(mProject.Exists("kivbuild.log"));
    EXPECT_TRUE(mProject.Exists("build"));
}

TEST_F(KivBuildRunTest, EveryFailedCheckIsReportedAndNothingIsBuiltOrLogged) {
    mProject.Write("kivbuild.log", "earlier log\n");
    // Files in build/ are named by joining package and module with an underscore, so a::b_c and
    // a_b::c both come to build/a_b_c.o. Both have their sources, which leaves the clash as their
    // only error.
    WriteModules("a", {"b_c"});
    WriteModules("a_b", {"c"});
    Load(MARKER +
         "package x { module m {} }\n"
         "package a { module b_c {} }\n"
         "package a_b { module c {} }\n"
         "executable none {}\n"
         "nonkiv_executable tool { main x::m; include a; include a_b; }\n");
    RunOutput run = Run(true, true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(
        "src/KivBuildfile:4: Executable none has no main package or "
        "module.\n",
        run.out);
    EXPECT_EQ(
        "src/KivBuildfile:1: Source file missing for module x::m.\n"
        "src/KivBuildfile:1: looked for src/x/m.cpp\n"
        "src/KivBuildfile:1: Header file missing for module x::m.\n"
        "src/KivBuildfile:1: looked for src/x/m.h\n"
        "src/KivBuildfile:3: Module a_b::c uses the same files in "
        "build/ as module a::b_c (declared at src/KivBuildfile:2).\n",
        run.err);
    EXPECT_EQ("earlier log\n", mProject.Read("kivbuild.log"));
    EXPECT_FALSE(mProject.Exists("build/a_b_c.o"));
}

TEST_F(KivBuildRunTest, LoggedBuildSummariesForBuiltAndNothingToDo) {
    mProject.Write("kivbuild.log", "stale\n");
    WriteModules("app", {"a", "b"});
    Load(TWO_PROGRAMS);
    RunOutput first = Run(true, true);
    EXPECT_TRUE(first.result) << first.out << mProject.Read("kivbuild.log");
    EXPECT_EQ("Logging build to file kivbuild.log", Lines(first.out).front());
    EXPECT_EQ(std::string::npos, first.out.find("Nothing needed"));
    std::string log = mProject.Read("kivbuild.log");
    EXPECT_EQ("build succeeded.", Lines(log).back());
    EXPECT_EQ(std::string::npos, log.find("stale"));
    EXPECT_EQ(std::string::npos, log.find("Nothing needed"));

    Load(TWO_PROGRAMS);  // a fresh model, as a second run would read it
    // The outputs of the first run are still up to date, so nothing is compiled and both texts can
    // be compared whole. The note that nothing was needed goes to the terminal and to the log,
    // while "build succeeded." goes to the log alone.
    RunOutput second = Run(true, true);
    EXPECT_TRUE(second.result);
    EXPECT_EQ("Logging build to file kivbuild.log\nNothing needed to be built.\n", second.out);
    EXPECT_EQ("Nothing needed to be built.\nbuild succeeded.\n", mProject.Read("kivbuild.log"));
    EXPECT_EQ("", second.err);
}

// Reported before anything is built; the log of the last build stays as it
// was rather than seeming to tell of this one.
TEST_F(KivBuildRunTest, UnopenableLogStopsTheBuildWithPathAndReason) {
    WriteModules("app", {"a", "b"});
    Load(TWO_PROGRAMS);
    // Writing a file below this path makes kivbuild.log a directory, so opening it for writing
    // fails with EISDIR. Unlike taking away write permission, this also works when the tests run
    // as root.
    mProject.Write("kivbuild.log/old", "build succeeded.\n");
    RunOutput run = Run(true, true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("Cannot open log file kivbuild.log: " + std::string(std::strerror(EISDIR)) + "\n",
              run.err);
    EXPECT_FALSE(mProject.Exists("build/app_a.o"));
    EXPECT_EQ("build succeeded.\n", mProject.Read("kivbuild.log/old"));
}

TEST_F(KivBuildRunTest, VerboseBuildWritesNoLog) {
    WriteModules("app", {"a", "b"});
    Load(TWO_PROGRAMS);
    // Brings everything up to date, so that the second run has only its summary to print.
    ASSERT_TRUE(Run(true).result);
    Load(TWO_PROGRAMS);
    RunOutput run = Run(true);
    EXPECT_TRUE(run.result);
    EXPECT_EQ("Nothing needed to be built.\n", run.out);
    EXPECT_FALSE(mProject.Exists("kivbuild.log"));
}

TEST_F(KivBuildRunTest, FailedTargetEndsTheBuildAndTheLog) {
    WriteModules("app", {"a"}, "int main( {\n");
    WriteModules("app", {"b"});
    // The text declares b first, yet a is built first when no names are given. The broken source
    // is therefore given to a, and the sound b shows that the build stopped.
    Load(TWO_PROGRAMS);
    RunOutput run = Run(true, true);
    EXPECT_FALSE(run.result);
    // The module's entry ends with an empty line; the summary adds another.
    std::string log = mProject.Read("kivbuild.log");
    const std::string summary = "\n\n\nbuild failed.\n";
    // Guards the subtraction below: the sizes are unsigned, so a shorter log would wrap around to
    // a huge offset.
    ASSERT_GT(log.size(), summary.size());
    EXPECT_EQ(summary, log.substr(log.size() - summary.size())) << log;
    EXPECT_EQ(std::string::npos, run.out.find("Nothing needed"));
    EXPECT_FALSE(mProject.Exists("build/app_b.o"));  // b comes after a
    EXPECT_FALSE(mProject.Exists("bin/b"));
}

TEST_F(KivBuildRunTest, NamedTargetsAreBuiltInCommandLineOrderOnce) {
    WriteModules("app", {"a", "b"});
    Load(TWO_PROGRAMS);
    // The reverse of the order used without names, with b repeated: it must be linked first, and
    // only once.
    KivBuild::mCommandParams = {"b", "a", "b"};
    RunOutput run = Run(true);
    EXPECT_TRUE(run.result);
    std::vector<std::string> linking;
    for (const std::string& line : Lines(run.out))
        if (line.rfind("Linking ", 0) == 0) linking.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"Linking executable b...", "Linking executable a..."}),
              linking);
}

TEST_F(KivBuildRunTest, CleanCleansAllTargetsThenTheListsThenEmptyDirectories) {
    WriteModules("app", {"a", "b"});
    Load(TWO_PROGRAMS);
    ASSERT_TRUE(Run(true).result);
    mProject.Write("extra.txt", "x");
    // The same two programs plus a clean block. It is read only now, from a fresh model, and its
    // "normal" list is the one that Run's CLEAN_NORMAL selects.
    Load(TWO_PROGRAMS + "clean normal { \"extra.txt\"; }\n");
    RunOutput run = Run(false);
    EXPECT_TRUE(run.result) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Cleaning executable a...", lines.front());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Cleaning executable b..."));
    EXPECT_EQ("Deleting 'extra.txt'", lines.back());
    for (const char* directory : {"bin", "lib", "build", "extra.txt"})
        EXPECT_FALSE(mProject.Exists(directory)) << directory;
}

// "clean NAME..." takes the named targets' outputs and of their modules
// only what no other target needs; the clean lists and the record belong
// to the whole project. An unknown name deletes nothing at all.
TEST(NamedClean, TakesOnlyWhatNoOtherTargetNeeds) {
    const std::vector<std::string> outputs = {"bin/a",
                                              "bin/b",
                                              "build/a__main.cpp",
                                              "build/a__main.o",
                                              "build/b__main.cpp",
                                              "build/b__main.o",
                                              "build/app_a.o",
                                              "build/app_a.d",
                                              "build/app_b.o",
                                              "build/app_b.d",
                                              "build/app_shared.o",
                                              "build/app_shared.d",
                                              "include/app/shared.h",
                                              "extra.txt",
                                              "build/.kivbuild_record"};
    // Module app::shared is used by both programs. Cleaning b alone must leave its files, because
    // a still needs them. With "b a" no remaining target needs them, so they go already while b is
    // cleaned, which is why its line comes before the one for executable a.
    const struct {
        std::vector<std::string> names;
        bool succeeds;
        std::string out, err;
        // Everything else in outputs has to survive. That covers extra.txt and the record in each
        // case, since naming targets leaves the project-wide clean list alone.
        std::vector<std::string> gone;
    } cases[] = {
        {{"b"},
         true,
         "Cleaning executable b...\nCleaning app::b...\n",
         "",
         {"bin/b", "build/b__main.cpp", "build/b__main.o", "build/app_b.o", "build/app_b.d"}},
        {{"b", "a"},
         true,
         "Cleaning executable b...\nCleaning app::b...\nCleaning app::shared...\n"
         "Cleaning executable a...\nCleaning app::a...\n",
         "",
         {"bin/a", "bin/b", "build/a__main.cpp", "build/a__main.o", "build/b__main.cpp",
          "build/b__main.o", "build/app_a.o", "build/app_a.d", "build/app_b.o", "build/app_b.d",
          "build/app_shared.o", "build/app_shared.d", "include/app/shared.h"}},
        {{"b", "nope"},
         false,
         "",
         "Could not find any executable or library called \"nope\".\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.back());
        ResetDriverState();
        // A new one for each case, filled with every output, so the deletions of one case do not
        // show in the next and nothing has to be compiled.
        VirtualFileSystem disk;
        for (const std::string& output : outputs) disk.Create(output, "made");
        BuildfileElement root;
        Parser parser;
        parser.Start(&root);
        std::string text = MARKER +
                           "package app { module a {} module b {} public: module shared {} }\n"
                           "executable a { main app::a; include app::shared; }\n"
                           "executable b { main app::b; include app::shared; }\n"
                           "clean normal { \"extra.txt\"; }\n";
        parser.Parse(text.data(), static_cast<int>(text.size()));
        parser.Finish();
        ASSERT_TRUE(root.ResolveNames());
        KivBuild::mBuildfile = &root;
        KivBuild::mCommandParams = c.names;
        Compiler::SetTarget(Compiler::TARGET_ELF);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool result = KivBuild::Clean(BuildfileElement::CLEAN_NORMAL);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
        // Also drops the driver's pointer to root, which is a local of this loop and is about to
        // be destroyed.
        ResetDriverState();
        EXPECT_EQ(c.succeeds, result);
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.err, err);
        for (const std::string& output : outputs) {
            // Each output is checked both ways, so a file deleted by mistake fails the case just
            // as one left behind does.
            bool gone = std::find(c.gone.begin(), c.gone.end(), output) != c.gone.end();
            EXPECT_EQ(!gone, disk.Exists(output)) << output;
        }
    }
}

// include/ made a link to src/ by the user: the published headers are the
// sources themselves, and no clean, of a module or of a clean block, may
// take them.
TEST_F(KivBuildRunTest, CleanNeverDeletesWhatModulesAreMadeOf) {
    WriteModules("app", {"a", "b"});
    ASSERT_EQ(0, symlink("src", "include"));
    // Both modules are public, so each has a header published under include/, which through the
    // link is its own source header. The clean block names a source file directly to cover the
    // second way of reaching one.
    Load(MARKER +
         "package app { public: module a {} module b {} }\n"
         "nonkiv_executable a { main app::a; include app::b; }\n"
         "clean normal { \"src/app/b.cpp\"; }\n");
    RunOutput run = Run(false);
    // Each refusal is reported with the path as asked for and the module file it leads to. Only
    // the entry of the clean block adds a "Could not delete file" line.
    EXPECT_FALSE(run.result);
    EXPECT_EQ(
        "Not deleting 'include/app/a.h': it is the module file 'src/app/a.h'.\n"
        "Not deleting 'include/app/b.h': it is the module file 'src/app/b.h'.\n"
        "Not deleting 'src/app/b.cpp': it is the module file 'src/app/b.cpp'.\n"
        "Could not delete file: src/app/b.cpp\n",
        run.err);
    for (const char* file : {"src/app/a.cpp", "src/app/a.h", "src/app/b.cpp", "src/app/b.h"})
        EXPECT_TRUE(mProject.Exists(file)) << file;
}

TEST_F(KivBuildRunTest, CleanKeepsOutputDirectoriesThatStillHoldSomething) {
    Load(TWO_PROGRAMS);
    mProject.Write("build/notes.txt", "x");
    mProject.MakeDirectory("lib");
    RunOutput run = Run(false);
    // Outputs that were never built are no error, and neither is a directory that has to stay
    // because it still holds a file.
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(mProject.Exists("build/notes.txt"));
    EXPECT_FALSE(mProject.Exists("lib"));
}

TEST_F(KivBuildRunTest, FailedCleanListLeavesOutputDirectories) {
    Load(TWO_PROGRAMS + "clean normal { \"full\"; }\n");
    // A clean list entry that is a directory cannot be deleted as a file, which makes the list
    // fail with EISDIR.
    mProject.Write("full/inside", "x");
    // Nothing the executables delete lies in lib, so only the final sweep
    // could remove it.
    mProject.MakeDirectory("lib");
    RunOutput run = Run(false);
    EXPECT_FALSE(run.result);
    EXPECT_EQ("Cannot delete full: " + std::string(std::strerror(EISDIR)) +
                  "\nCould not delete file: full\n",
              run.err);
    // The sweep of empty directories comes after the clean lists and is skipped when one of them
    // fails. In the test above the same empty lib is removed.
    EXPECT_TRUE(mProject.Exists("lib"));
}

}  // namespace
