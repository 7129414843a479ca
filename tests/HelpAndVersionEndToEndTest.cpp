// The real kivbuild binary asked for its help and its version: both answer
// on standard output with status 0 before any build file is read, and
// options it does not know still end in the usage text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using kivbuild_test::Lines;
using kivbuild_test::RunKivbuild;
using kivbuild_test::RunResult;
using kivbuild_test::TempProject;

namespace {

typedef std::vector<std::string> Strings;

const char* const UNKNOWN_OPTION = "--no-such-option";

// What --help lists after the usage text, each at the start of its line.
const Strings OPTION_SYNTAXES = {
    "-v, --verbose",       "-d, --debug",      "-j N, --jobs=N",      "-D NAME[=VALUE]",
    "--launcher=PROGRAMS", "-k, --keep-going", "-n, --dry-run",       "--explain",
    "-h, --help",          "--version",        "--graph [target...]", "--junit FILE",
};

// A build file that does not parse: a run that read it would say so.
void WriteBrokenProject(const TempProject& project) {
    project.Write("src/KivBuildfile", "module stray { }\n");
}

bool WroteAnything(const TempProject& project) {
    for (const char* path : {"bin", "lib", "build", "include", "kivbuild.log"})
        if (project.Exists(path)) return true;
    return false;
}

// The usage text as the program prints it after an unknown option.
std::string UsageText(const TempProject& project) {
    RunResult run = RunKivbuild(project.Path(), {UNKNOWN_OPTION});
    std::string message = "Unrecognized parameter: " + std::string(UNKNOWN_OPTION) + "\n";
    EXPECT_EQ(0u, run.err.rfind(message, 0)) << run.err;
    return run.err.substr(message.size());
}

// The option a line of the option list describes: the text between the
// indent and the gap before the description, or "" for any other line.
std::string OptionSyntax(const std::string& line) {
    const std::string indent = "  ";
    size_t gap = line.find("  ", indent.size());
    if (line.rfind(indent, 0) != 0 || line[indent.size()] != '-' || gap == std::string::npos ||
        line.find_first_not_of(' ', gap) == std::string::npos)
        return "";
    return line.substr(indent.size(), gap - indent.size());
}

void PrintArgs(const Strings& args, std::ostream* os) {
    *os << "kivbuild";
    for (const std::string& arg : args) *os << " " << arg;
}

struct OptionCase {
    Strings args;
};

void PrintTo(const OptionCase& c, std::ostream* os) { PrintArgs(c.args, os); }

class HelpEndToEnd : public testing::TestWithParam<OptionCase> {};

// The usage text that a bad option gets and --help are the same, so that
// a mistyped option is answered with the list of the right ones.
TEST_P(HelpEndToEnd, PrintsUsageThenOneLinePerOptionWithoutReadingAnything) {
    TempProject project(false);
    WriteBrokenProject(project);
    RunResult run = RunKivbuild(project.Path(), GetParam().args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(UsageText(project), run.out);
    size_t options = run.out.find("\noptions:\n");
    ASSERT_NE(std::string::npos, options) << run.out;
    Strings optionLines = Lines(run.out.substr(options + 1));
    ASSERT_FALSE(optionLines.empty());
    EXPECT_EQ("options:", optionLines[0]);
    Strings syntaxes;
    for (size_t i = 1; i < optionLines.size(); ++i) {
        syntaxes.push_back(OptionSyntax(optionLines[i]));
        EXPECT_LE(optionLines[i].size(), 79u) << optionLines[i];
    }
    EXPECT_EQ(OPTION_SYNTAXES, syntaxes);
    EXPECT_FALSE(WroteAnything(project));
}

INSTANTIATE_TEST_SUITE_P(HelpOptions, HelpEndToEnd,
                         testing::Values(OptionCase{{"-h"}}, OptionCase{{"--help"}},
                                         OptionCase{{"-vh"}}, OptionCase{{"-hd"}},
                                         OptionCase{{"clean", "--help"}},
                                         OptionCase{{"--help", "no-such-target"}},
                                         OptionCase{{"--version", "--help"}},
                                         OptionCase{{"--graph", "-h"}}));

class VersionEndToEnd : public testing::TestWithParam<OptionCase> {};

TEST_P(VersionEndToEnd, PrintsTheProjectVersionWithoutReadingAnything) {
    TempProject project(false);
    WriteBrokenProject(project);
    RunResult run = RunKivbuild(project.Path(), GetParam().args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("kivbuild " KIVBUILD_VERSION "\n", run.out);
    EXPECT_FALSE(WroteAnything(project));
}

INSTANTIATE_TEST_SUITE_P(VersionOptions, VersionEndToEnd,
                         testing::Values(OptionCase{{"--version"}},
                                         OptionCase{{"rebuild", "--version"}},
                                         OptionCase{{"-v", "--version", "app"}}));

// A directory without src/ and build files: the answer needs neither.
TEST(InformationOptionsEndToEnd, AnswerOutsideAProject) {
    TempProject empty(false);
    EXPECT_EQ("kivbuild " KIVBUILD_VERSION "\n", RunKivbuild(empty.Path(), {"--version"}).out);
    RunResult help = RunKivbuild(empty.Path(), {"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.rfind("usage:\n", 0));
    EXPECT_FALSE(WroteAnything(empty));
}

struct UnknownCase {
    Strings args;
    std::string message;
};

void PrintTo(const UnknownCase& c, std::ostream* os) { PrintArgs(c.args, os); }

class UnknownOptionEndToEnd : public testing::TestWithParam<UnknownCase> {};

// Help is given only when asked for without error: an unknown option next
// to it still fails.
TEST_P(UnknownOptionEndToEnd, FailsWithTheUsageTextEvenNextToHelp) {
    TempProject project(false);
    WriteBrokenProject(project);
    std::string usage = UsageText(project);
    RunResult run = RunKivbuild(project.Path(), GetParam().args);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(GetParam().message + "\n" + usage, run.err);
    EXPECT_FALSE(WroteAnything(project));
}

INSTANTIATE_TEST_SUITE_P(
    UnknownOptions, UnknownOptionEndToEnd,
    testing::Values(UnknownCase{{"-hx"}, "Unrecognized parameter: -x"},
                    UnknownCase{{"--help", "-V"}, "Unrecognized parameter: -V"},
                    UnknownCase{{"--helpme"}, "Unrecognized parameter: --helpme"},
                    UnknownCase{{"--Version"}, "Unrecognized parameter: --Version"},
                    UnknownCase{{"--version=1"}, "Unrecognized parameter: --version=1"},
                    UnknownCase{{"--graph=app"}, "Unrecognized parameter: --graph=app"}));

}  // namespace
