// The real kivbuild binary: its command line, the reading of the build
// files, the action table, the final line and the exit status.

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

using kivbuild_test::Lines;
using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::TempProject;

namespace {

// One entry per printed line, without the newline, which UsageText adds. The text is compared
// exactly, spacing and spelling included, so a change of one character in the binary's usage text
// needs the same change here. The list ends at "options:"; the option lines below it are checked
// apart.
const char* const USAGE_LINES[] = {
    "usage:",
    "kivbuild [build|rebuild|clean|installscript|sourcedist|bindist]",
    "The parameter specifies the action to perform.  If none is specified,",
    "the default of 'build' will be used.  The result of each action is",
    "as follows:",
    "    build          Builds all packages and modules.",
    "    clean          Deletes all files and executables output by a",
    "                   build.  This just removes the 'bin', 'lib', 'include',",
    "                   and 'build' directories, even if there is stuff in",
    "                   them which was not created by zaridud (so don't",
    "                   put stuff there!).",
    "    rebuild        Equivalent to 'clean' followed by 'build'.",
    "    installscript  Generates an installation script and an uninstall",
    "                   script.  These can be used to install and uninstall",
    "                   the binaries once they have been built.",
    "    sourcedist     Builds a source code distribution of the program and",
    "                   places it in the directory 'sourcedist'.",
    "    bindist        Builds a binary distribution of the pragram and places",
    "                   it in the directoly 'bindist'.  This will include all",
    "                   binaries, an install script, and an uninstall script,",
    "                   but no source code.",
    "options:",
};

// The usage text ends with one line for each option.
const char* const FIRST_OPTION_LINE = "  -v, --verbose ";

// The usage text up to its list of options, which --help shows too.
std::string UsageText() {
    std::string text;
    // The conversion to std::string is needed because two character pointers cannot be added.
    for (const char* line : USAGE_LINES) text += std::string(line) + "\n";
    return text;
}

// A project whose build files are clean and declare no target, so that
// every action gets past the reading.
void WriteQuietProject(const TempProject& project) {
    // Reading such a file gives no message, so whatever a test then sees on standard error comes
    // from the action itself.
    project.Write("src/KivBuildfile", "package p { }\n");
}

// True as soon as one of the three directories exists. Tests use it to show that a run stopped
// before its build began; a build that gets as far as looking for targets has already made bin, as
// RootBuildfileAloneIsRead checks.
bool HasOutputDirectory(const TempProject& project) {
    return project.Exists("bin") || project.Exists("lib") || project.Exists("build");
}

// A command line that must be refused, and the first line it must print on standard error. The
// message is held without its newline; the test adds it.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase. Without it a failing case would be shown as raw bytes; with it {"-j", "build"} reads
// as "kivbuild -j build".
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "kivbuild";
    for (const std::string& arg : c.args) *os << " " << arg;
}

// Holds no state of its own; it exists so that several groups of cases can be run through the same
// test body under their own prefixes.
class UsageTest : public testing::TestWithParam<UsageCase> {};

// The message must be the very start of standard error, so anything printed earlier, such as an
// error from a build file, fails the comparison as well.
TEST_P(UsageTest, PrintsMessageAndUsageAndStopsBeforeReading) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "executable app { }\n");
    RunResult run = RunKivbuild(project.Path(), GetParam().args);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    // The expected text stops after the name of the first option, which leaves the descriptions of
    // the options free to change without breaking the test.
    std::string expected = GetParam().message + "\n" + UsageText() + FIRST_OPTION_LINE;
    // substr cuts at the end of a shorter string, so output that is too short gives an ordinary
    // failed comparison and not an exception.
    EXPECT_EQ(expected, run.err.substr(0, expected.size()));
    // The leading newline asks for the option at the start of a line of its own, not merely
    // somewhere in the text.
    EXPECT_NE(std::string::npos, run.err.find("\n  -j N, --jobs=N "));
    EXPECT_FALSE(HasOutputDirectory(project));
}

// Short options may be joined, and only the letter at fault is named: in "-vx" the v is taken and
// "-x" is reported. The first fault ends the parsing, so "-dV" hides the "--bogus" after it. Long
// names are case-sensitive, and a value given to an option that takes none makes the whole word
// unrecognized.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageTest,
    testing::Values(UsageCase{{"--bogus"}, "Unrecognized parameter: --bogus"},
                    UsageCase{{"--"}, "Unrecognized parameter: --"},
                    UsageCase{{"build", "--Verbose"}, "Unrecognized parameter: --Verbose"},
                    UsageCase{{"--verbose=1"}, "Unrecognized parameter: --verbose=1"},
                    UsageCase{{"-vx"}, "Unrecognized parameter: -x"},
                    UsageCase{{"clean", "-d", "-dV", "--bogus"}, "Unrecognized parameter: -V"},
                    UsageCase{{"--launcher"}, "kivbuild: --launcher needs a program name"},
                    UsageCase{{"--keep-going=yes"}, "Unrecognized parameter: --keep-going=yes"}));

// A job count that is missing or not a whole number of 1 or more says so,
// with the option as it was written and what it was given.
INSTANTIATE_TEST_SUITE_P(
    JobCounts, UsageTest,
    testing::Values(
        UsageCase{{"-j0"}, "kivbuild: -j needs a whole number of 1 or more, not \"0\""},
        UsageCase{{"-jx"}, "kivbuild: -j needs a whole number of 1 or more, not \"x\""},
        UsageCase{{"-vj-2"}, "kivbuild: -j needs a whole number of 1 or more, not \"-2\""},
        UsageCase{{"-j", "build"}, "kivbuild: -j needs a whole number of 1 or more, not \"build\""},
        UsageCase{{"-j"}, "kivbuild: -j needs a whole number of 1 or more"},
        UsageCase{{"--jobs="}, "kivbuild: --jobs needs a whole number of 1 or more"},
        UsageCase{{"--jobs=abc"},
                  "kivbuild: --jobs needs a whole number of 1 or more, not \"abc\""},
        UsageCase{{"--jobs=4x"}, "kivbuild: --jobs needs a whole number of 1 or more, not \"4x\""},
        UsageCase{{"--jobs", "0"}, "kivbuild: --jobs needs a whole number of 1 or more, not \"0\""},
        UsageCase{{"--jobs"}, "kivbuild: --jobs needs a whole number of 1 or more"},
        UsageCase{{"-j99999999999"},
                  "kivbuild: -j needs a whole number of 1 or more, not \"99999999999\""}));

// A name that no target has gets the spec's line, then the target it was
// probably meant to be, or for the first word the action word.
TEST(CommandLineEndToEnd, MisspeltNamesGetASuggestion) {
    // Both streams are compared whole: the messages and suggestions belong on standard error, and
    // standard output gets nothing but the final line, which names the action asked for.
    const struct {
        std::vector<std::string> args;
        std::string err, out;
    } cases[] = {
        {{"ap"},
         "Could not find any executable or library called \"ap\".\ndid you mean \"app\"?\n",
         "build failed.\n"},
        {{"clen"},
         "Could not find any executable or library called \"clen\".\ndid you mean \"clean\"?\n",
         "build failed.\n"},
        {{"app", "greter"},
         "Could not find any executable or library called \"greter\".\n"
         "did you mean \"greeter\"?\n",
         "build failed.\n"},
        // Only the first word can be an action word.
        {{"build", "clen"},
         "Could not find any executable or library called \"clen\".\n",
         "build failed.\n"},
        {{"installscript", "aap"},
         "Could not find any executable or library called \"aap\".\ndid you mean \"app\"?\n",
         "installscript failed.\n"},
        {{"zzz", "grete"},
         "Could not find any executable or library called \"zzz\".\n"
         "Could not find any executable or library called \"grete\".\n"
         "did you mean \"greet\"?\n",
         "build failed.\n"},
    };
    for (const auto& c : cases) {
        TempProject project(false);
        // The two libraries have nearly the same name, so the cases show that the closer one is
        // offered: "greter" must give "greeter" and "grete" must give "greet". "zzz" resembles
        // nothing here and gets no suggestion. No source is written for p::m, because each case
        // ends at the names, before a compile.
        project.Write("src/KivBuildfile",
                      "package p { module m { } }\n"
                      "executable app { main p::m; }\n"
                      "library greet { main p::m; }\n"
                      "library greeter { main p::m; }\n");
        RunResult run = RunKivbuild(project.Path(), c.args);
        EXPECT_EQ(1, run.status) << c.args[0];
        EXPECT_EQ(c.err, run.err) << c.args[0];
        EXPECT_EQ(c.out, run.out) << c.args[0];
    }
}

// Started below the root, in src/ or deeper in a package's directory, a
// run says where it works and builds there: nothing is made below src/.
TEST(CommandLineEndToEnd, StartedBelowTheRootWorksInTheRoot) {
    // outAfterEntering is what follows the "Entering directory" line on standard output. The
    // --graph case leaves the loop body early, so its two empty strings are not compared with
    // anything.
    const struct {
        std::string directory;
        std::vector<std::string> args;
        std::string outAfterEntering, err;
    } cases[] = {
        {"src",
         {},
         "Logging build to file kivbuild.log\nCompiling app::core...\n"
         "Linking executable app...\nbuild succeeded.\n",
         ""},
        {"src/app/parts",
         {"app"},
         "Logging build to file kivbuild.log\nCompiling app::core...\n"
         "Linking executable app...\nbuild succeeded.\n",
         ""},
        {"bin",
         {"clean"},
         "Cleaning executable app...\nCleaning app::core...\nclean succeeded.\n",
         ""},
        // Standard output holds the graph alone.
        {"src/app", {"--graph"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        TempProject project(false);
        // The module is declared in src/ and the target in src/app/, so a run started in either
        // place succeeds only if it reads the build files from the root down.
        project.Write("src/KivBuildfile", "package app { main module core { } }\n");
        project.Write("src/app/KivBuildfile", "nonkiv_executable app { main app::core; }\n");
        project.Write("src/app/core.cpp", "int main() { return 0; }\n");
        project.Write("src/app/core.h", "\n");
        // The directory has to exist before the run, since kivbuild is started in it. That matters
        // most for "bin", which no build has made yet.
        project.MakeDirectory(c.directory);
        project.MakeDirectory("src/app/parts");
        RunResult run = RunKivbuild(project.Path() + "/" + c.directory, c.args);
        EXPECT_EQ(0, run.status) << run.err;
        // This line normally opens standard output. With --graph it moves to standard error, so
        // that standard output can be passed on as a graph.
        std::string entering = "kivbuild: Entering directory '" + project.Path() + "'\n";
        if (c.args == std::vector<std::string>{"--graph"}) {
            EXPECT_EQ(entering, run.err);
            // rfind with position 0 can match only at the very beginning, so this tests that the
            // output starts with "digraph".
            EXPECT_EQ(0u, run.out.rfind("digraph", 0)) << run.out;
            continue;
        }
        EXPECT_EQ(entering + c.outAfterEntering, run.out);
        EXPECT_EQ(c.err, run.err);
        for (const char* litter : {"src/bin", "src/build", "src/lib", "src/kivbuild.log",
                                   "src/app/bin", "src/app/build"})
            EXPECT_FALSE(project.Exists(litter)) << litter;
        // The program is expected after each case but the clean: no arguments and {"app"} both
        // build it, {"clean"} does not. The test for empty comes first because args[0] must not be
        // read from an empty list.
        EXPECT_EQ(c.args.empty() || c.args[0] != "clean", project.Exists("bin/app"));
    }
}

// A build file in a directory beside src/ does not count: only the root and the tree below src/
// are looked at. The source file in src/app shows that sources alone do not make a project either.
TEST(CommandLineEndToEnd, NoBuildfileAnywhere) {
    TempProject project(false);
    project.Write("src/app/core.cpp", "\n");
    project.Write("other/KivBuildfile", "package p { }\n");
    RunResult run = RunKivbuild(project.Path(), {});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("No KivBuildfile's found.\n", run.err);
    EXPECT_EQ("build failed.\n", run.out);
}

// Every build file is read even after errors, in reading order, through one
// parser; the run then stops without touching the disk. The root build
// file is long enough to arrive in several chunks.
TEST(CommandLineEndToEnd, ErrorsOfAllBuildfilesThenStop) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "package p { }\noops;\n");
    project.Write("src/a/KivBuildfile", "module m { }\n");
    std::string longFile;
    for (int i = 1; i < 40; ++i)
        longFile += "package filler_package_number_" + std::to_string(i) + " { }\n";
    project.Write("KivBuildfile", longFile + "widget w { }\n");
    // Guards the purpose of the filler: the 39 lines come to 1434 bytes, and a shorter text might
    // no longer arrive in several chunks.
    ASSERT_GT(longFile.size(), 1024u);
    RunResult run = RunKivbuild(project.Path(), {"clean"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("clean failed.\n", run.out);
    // The order is src/, then its subdirectories, then the root file last. Each file's lines count
    // from 1 again although one parser reads them all, and the closing summary appears once, not
    // once per file.
    EXPECT_EQ(
        "src/KivBuildfile:2: Parse error before \"oops\"\n"
        "src/KivBuildfile:2: the top level holds declarations such as "
        "\"package NAME { }\", not statements\n"
        "src/a/KivBuildfile:1: Modules must be within packages.\n"
        "KivBuildfile:40: Unknown object type.\n"
        "KivBuildfile:40: \"widget\" is not a keyword here; expected \"package\", "
        "\"executable\", \"library\", \"nonkiv_executable\" or \"clean\"\n"
        "Errors in build files.\n",
        run.err);
    EXPECT_FALSE(HasOutputDirectory(project));
}

// The wording of the preprocessor's message depends on the installed cpp, so only the last line,
// which is kivbuild's own, is compared.
TEST(CommandLineEndToEnd, PreprocessorFailureStopsTheRun) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "#include \"missing.h\"\npackage p { }\n");
    RunResult run = RunKivbuild(project.Path(), {});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("build failed.\n", run.out);
    std::vector<std::string> errors = Lines(run.err);
    // An assertion and not an expectation, because back() on an empty list is undefined. Two lines
    // at least means that the cause was passed on along with the summary.
    ASSERT_GE(errors.size(), 2u) << run.err;  // cpp's own message first
    EXPECT_EQ("Errors in build files.", errors.back());
    EXPECT_FALSE(HasOutputDirectory(project));
}

// The install scripts are made for the targets a build would select: none
// in a project without any, none for a name without a target.
TEST(CommandLineEndToEnd, InstallscriptWithoutTargetsFailsAfterReading) {
    // In the second case "app" is a real target, so the case also shows that one unknown name
    // stops the whole action and no script is written for the names that were right.
    const struct {
        std::vector<std::string> args;
        std::string buildfile, message;
    } cases[] = {
        {{"installscript"},
         "package p { }\n",
         "No executables or libraries defined in build file.\n"},
        {{"installscript", "app", "other"},
         "package p { module m { } }\nexecutable app { main p::m; }\n",
         "Could not find any executable or library called \"other\".\n"},
    };
    for (const auto& c : cases) {
        TempProject project(false);
        project.Write("src/KivBuildfile", c.buildfile);
        RunResult run = RunKivbuild(project.Path(), c.args);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.message, run.err);
        EXPECT_EQ("installscript failed.\n", run.out);
        EXPECT_FALSE(project.Exists("install.sh"));
    }
}

// The option takes effect wherever it stands: the preprocessor run of the
// reading is already echoed.
TEST(CommandLineEndToEnd, VerboseAfterTheActionEchoesTheReading) {
    TempProject project(false);
    WriteQuietProject(project);
    RunResult run = RunKivbuild(project.Path(), {"installscript", "-v"});
    // The action fails because the quiet project has no target; the test is concerned only with
    // the echo that comes before that.
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("cpp src/KivBuildfile\ninstallscript failed.\n", run.out);
}

// The message is the one a plain build gives, while the final line still names the action that was
// asked for and not the build inside it.
TEST(CommandLineEndToEnd, BindistWithoutTargetsFailsInItsBuild) {
    TempProject project(false);
    WriteQuietProject(project);
    RunResult run = RunKivbuild(project.Path(), {"bindist"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("No executables or libraries defined in build file.\n", run.err);
    EXPECT_EQ("bindist failed.\n", run.out);
}

TEST(CommandLineEndToEnd, BindistOfAnUnknownTargetBuildsAndWritesNothing) {
    TempProject project(false);
    // The module is a complete program that compiles, so a missing object file afterwards is due
    // to the unknown name and not to a failed compile.
    project.Write("src/app/core.cpp", "int main() { return 0; }\n");
    project.Write("src/app/core.h", "\n");
    project.Write("src/KivBuildfile",
                  "package app { module core { } }\n"
                  "nonkiv_executable tool { main app::core; }\n");
    RunResult run = RunKivbuild(project.Path(), {"bindist", "other"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Could not find any executable or library called \"other\".\n", run.err);
    EXPECT_EQ("bindist failed.\n", run.out);
    EXPECT_FALSE(project.Exists("build/app_core.o"));
    EXPECT_FALSE(project.Exists("bindist"));
}

// Both words delete what the "clean dist" list names, and both end with "clean succeeded." rather
// than with their own name, unlike the other actions.
TEST(CommandLineEndToEnd, DistcleanAndCvscleanReportAsClean) {
    for (const char* action : {"distclean", "cvsclean"}) {
        TempProject project(false);
        project.Write("src/KivBuildfile", "clean dist { \"dist.txt\"; }\n");
        project.Write("dist.txt", "x");
        RunResult run = RunKivbuild(project.Path(), {action});
        EXPECT_EQ(0, run.status) << action;
        EXPECT_EQ("Deleting 'dist.txt'\nclean succeeded.\n", run.out);
        EXPECT_EQ("", run.err);
    }
}

// The counterpart of the test above: with the same build file, a plain clean neither deletes the
// listed file nor mentions it.
TEST(CommandLineEndToEnd, CleanLeavesTheDistList) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "clean dist { \"dist.txt\"; }\n");
    project.Write("dist.txt", "x");
    RunResult run = RunKivbuild(project.Path(), {"clean"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("clean succeeded.\n", run.out);
    EXPECT_TRUE(project.Exists("dist.txt"));
}

// A clean with names takes those targets' outputs and what no other
// target needs; a misspelt name deletes nothing. rebuild NAME cleans and
// builds that target alone.
TEST(CommandLineEndToEnd, CleanWithNamesTakesOnlyThoseTargets) {
    // Two programs share app::common, so cleaning one of them must spare the shared object, which
    // the other still needs.
    TempProject project(false);
    project.Write("src/KivBuildfile",
                  "package app { module one {} module two {} module common {} }\n"
                  "nonkiv_executable one { main app::one; include app::common; }\n"
                  "nonkiv_executable two { main app::two; include app::common; }\n"
                  "clean normal { \"kivbuild.log\"; }\n");
    // Each main calls common(), so neither program links without the shared module.
    for (const char* module : {"one", "two"})
        project.Write(std::string("src/app/") + module + ".cpp",
                      "int common();\nint main() { return common(); }\n");
    project.Write("src/app/common.cpp", "int common() { return 0; }\n");
    for (const char* module : {"one", "two", "common"})
        project.Write(std::string("src/app/") + module + ".h", "\n");
    // The build has to succeed first; otherwise the later checks that files are gone would pass
    // because they were never there.
    ASSERT_EQ(0, RunKivbuild(project.Path(), {}).status);

    RunResult typo = RunKivbuild(project.Path(), {"clean", "tow"});
    EXPECT_EQ(1, typo.status);
    EXPECT_EQ(
        "Could not find any executable or library called \"tow\".\n"
        "did you mean \"two\"?\n",
        typo.err);
    EXPECT_EQ("clean failed.\n", typo.out);
    EXPECT_TRUE(project.Exists("bin/two"));

    RunResult clean = RunKivbuild(project.Path(), {"clean", "two"});
    EXPECT_EQ(0, clean.status);
    EXPECT_EQ("Cleaning executable two...\nCleaning app::two...\nclean succeeded.\n", clean.out);
    for (const char* gone : {"bin/two", "build/app_two.o", "build/two__main.o"})
        EXPECT_FALSE(project.Exists(gone)) << gone;
    // The log is kept although the "clean normal" list names it: a clean with target names leaves
    // that list alone.
    for (const char* kept : {"bin/one", "build/app_common.o", "build/app_one.o", "kivbuild.log"})
        EXPECT_TRUE(project.Exists(kept)) << kept;

    // The outputs of two were already deleted by the step before, yet the "Cleaning" lines appear
    // again, so they name what is cleaned and not what was found. app::common is not compiled,
    // because its object was kept and is up to date.
    RunResult rebuild = RunKivbuild(project.Path(), {"rebuild", "two"});
    EXPECT_EQ(0, rebuild.status) << rebuild.err;
    EXPECT_EQ(
        "Cleaning executable two...\nCleaning app::two...\n"
        "Logging build to file kivbuild.log\nCompiling app::two...\n"
        "Linking executable two...\nrebuild succeeded.\n",
        rebuild.out);
}

TEST(CommandLineEndToEnd, RebuildStopsWhenItsCleanFails) {
    TempProject project(false);
    project.Write("src/KivBuildfile", "clean normal { \"full\"; }\n");
    // Writing a file inside makes "full" a directory, which cannot be deleted the way a file is,
    // so the clean fails even for root.
    project.Write("full/inside", "x");
    RunResult run = RunKivbuild(project.Path(), {"rebuild"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Deleting 'full'\nrebuild failed.\n", run.out);
    // The reason is taken from strerror so that the text agrees with the C library in use.
    EXPECT_EQ("Cannot delete full: " + std::string(std::strerror(EISDIR)) +
                  "\nCould not delete file: full\n",
              run.err);
    EXPECT_FALSE(HasOutputDirectory(project));  // no build was attempted
}

// The project has no src/ at all; a build file in the root is enough.
TEST(CommandLineEndToEnd, RootBuildfileAloneIsRead) {
    TempProject project(false);
    project.Write("KivBuildfile", "package p { }\n");
    RunResult run = RunKivbuild(project.Path(), {"build"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("No executables or libraries defined in build file.\n", run.err);
    EXPECT_EQ("build failed.\n", run.out);
    // The directory shows that the file was read without error and the build had begun before it
    // found no target.
    EXPECT_TRUE(project.Exists("bin"));
}

}  // namespace
