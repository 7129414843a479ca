/*
 * Checks how launcher text is split into programs, how many jobs a launcher leads to by default,
 * and what message names a program that cannot start. The job cases run no real tools: a
 * ScriptedQuery supplies the callback, and each case compares both the resulting count and the
 * exact list of questions asked. The start-up cases use real files in a temporary directory
 * instead, because their outcome depends on PATH and on file permissions.
 */
#include "kivbuild/Launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using kivbuild::Compiler;
using kivbuild::Launcher;
using kivbuild_test::ScopedPathPrefix;
using kivbuild_test::TempProject;
using Strings = std::vector<std::string>;

// Passed in as the processor count, so expectations do not vary with the machine: 6 is the
// fallback, and icecc is expected to double it to 12.
const int CPUS = 6;

// Answers the launcher's questions from a table and notes each one asked;
// a question without an answer fails, as a program that cannot run does.
class ScriptedQuery {
public:
    explicit ScriptedQuery(std::map<std::string, std::string> answers) : mAnswers(answers) {}
    // The returned callback holds a pointer to this object, so the ScriptedQuery must outlive it;
    // what it notes can be read from Asked() afterwards.
    Launcher::Query Query() {
        return [this](const Compiler::Command& command, std::string& output) {
            std::string line = Compiler::CommandLine(command);
            // Noted before the lookup, so a question that fails is listed too: "distcc cannot
            // tell" has an empty table yet expects "distcc -j" here.
            mAsked.push_back(line);
            auto answer = mAnswers.find(line);
            // Failure leaves output untouched and differs from an empty answer, which returns
            // true, as for ccache in "ccache before distcc".
            if (answer == mAnswers.end()) return false;
            output = answer->second;
            return true;
        };
    }
    const Strings& Asked() const { return mAsked; }

private:
    std::map<std::string, std::string> mAnswers;
    Strings mAsked;
};

TEST(LauncherTest, TextIsSplitIntoPrograms) {
    EXPECT_EQ(Strings(), Launcher::Split(""));
    // Text of nothing but separators gives an empty list, not a list holding an empty name.
    EXPECT_EQ(Strings(), Launcher::Split(" \t\n"));
    EXPECT_EQ(Strings({"ccache"}), Launcher::Split("ccache"));
    EXPECT_EQ(Strings({"ccache", "/opt/distcc/bin/distcc"}),
              Launcher::Split("  ccache\t /opt/distcc/bin/distcc \n"));
}

TEST(LauncherTest, DefaultJobsFitTheCluster) {
    struct Case {
        const char* what;
        Strings launcher;
        std::map<std::string, std::string> answers;
        int jobs;
        // Compared as a whole, so order and repeats count: ccache handing on to itself must be
        // asked just once.
        Strings asked;
    } cases[] = {
        {"no launcher", {}, {}, CPUS, {}},
        {"a local cache",
         {"ccache"},
         {{"ccache -k prefix_command", "\n"}},
         CPUS,
         {"ccache -k prefix_command"}},
        {"distcc's hosts", {"distcc"}, {{"distcc -j", "26\n"}}, 26, {"distcc -j"}},
        {"distcc by its path",
         {"/opt/bin/distcc"},
         {{"/opt/bin/distcc -j", "3"}},
         3,
         {"/opt/bin/distcc -j"}},
        {"distcc cannot tell", {"distcc"}, {}, CPUS, {"distcc -j"}},
        {"distcc says nothing useful", {"distcc"}, {{"distcc -j", "many\n"}}, CPUS, {"distcc -j"}},
        {"distcc says zero", {"distcc"}, {{"distcc -j", "0\n"}}, CPUS, {"distcc -j"}},
        {"icecream", {"icecc"}, {}, 2 * CPUS, {}},
        {"ccache before distcc",
         {"ccache", "distcc"},
         {{"ccache -k prefix_command", ""}, {"distcc -j", "40\n"}},
         40,
         {"ccache -k prefix_command", "distcc -j"}},
        {"ccache handing on to distcc",
         {"ccache"},
         {{"ccache -k prefix_command", "distcc\n"}, {"distcc -j", "12\n"}},
         12,
         {"ccache -k prefix_command", "distcc -j"}},
        {"ccache handing on to icecream",
         {"ccache"},
         {{"ccache -k prefix_command", "icecc\n"}},
         2 * CPUS,
         {"ccache -k prefix_command"}},
        {"ccache handing on to itself",
         {"ccache"},
         {{"ccache -k prefix_command", "ccache\n"}},
         CPUS,
         {"ccache -k prefix_command"}},
        {"ccache cannot tell", {"ccache"}, {}, CPUS, {"ccache -k prefix_command"}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so questions from an earlier one cannot appear in its list.
        ScriptedQuery query(c.answers);
        EXPECT_EQ(c.jobs, Launcher::DefaultJobs(c.launcher, CPUS, query.Query())) << c.what;
        EXPECT_EQ(c.asked, query.Asked()) << c.what;
    }
}

TEST(LauncherTest, ProblemNamesTheFirstProgramThatCannotStart) {
    TempProject tools(false);
    for (const char* program : {"cache", "notes"}) tools.Write(program, "#!/bin/sh\n");
    // Only cache becomes executable. The plain file notes is expected to count as not found when
    // looked up by bare name, but to give "Permission denied" when named by its path.
    chmod((tools.Path() + "/cache").c_str(), 0755);
    ScopedPathPrefix toolsFirst(tools.Path());
    struct Case {
        Strings launcher;
        // Empty when every program can start; otherwise only the first failure is named, so notes
        // goes unmentioned after no-such-program.
        std::string problem;
    } cases[] = {
        {{}, ""},
        {{"cache"}, ""},
        {{tools.Path() + "/cache"}, ""},
        {{"cache", "no-such-program", "notes"},
         "kivbuild: cannot run no-such-program: No such file or directory "
         "(is no-such-program installed and on PATH?)"},
        {{"notes"},
         "kivbuild: cannot run notes: No such file or directory "
         "(is notes installed and on PATH?)"},
        {{tools.Path() + "/notes"},
         "kivbuild: cannot run " + tools.Path() +
             "/notes: Permission denied (is notes installed and on PATH?)"},
        {{tools.Path() + "/gone"},
         "kivbuild: cannot run " + tools.Path() +
             "/gone: No such file or directory (is gone installed and on PATH?)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.problem, Launcher::Problem(c.launcher)) << testing::PrintToString(c.launcher);
}

}  // namespace
