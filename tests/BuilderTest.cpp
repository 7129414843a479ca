// The build engine in-process: plans made by hand, a scripted runner in
// place of child processes, and the reports caught as text. What is checked
// is what a user relies on: how many children run at once, that links wait
// for their compiles and for the link before them, that nothing new starts
// after a failure (unless -k), that an interrupt stops everything and
// removes what was half made, and that the report never depends on timing.

#include "kivbuild/Builder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CaughtOutput.h"
#include "ScriptedRunner.h"
#include "VirtualFileSystem.h"
#include "kivbuild/Buildable.h"

namespace {

using kivbuild::Builder;
using kivbuild::Plan;
using kivbuild::Reporter;
using kivbuild::Runner;
using kivbuild_test::CaughtOutput;
using kivbuild_test::Order;
using kivbuild_test::ScriptedRunner;
using kivbuild_test::VirtualFileSystem;
using Strings = std::vector<std::string>;

Plan::Step Compile(const std::string& name, Plan::Step::Role role = Plan::Step::MODULE_COMPILE) {
    Plan::Step step;
    step.role = role;
    step.command = {"c++", "-c", name};
    return step;
}

// Two targets as the model plans them: the library app of a, b and c, then
// the program tool of d, each with a link that waits for its compiles;
// tool's link waits for app's, which it may link.
struct TwoTargets {
    Plan plan;
    Plan::ItemPtr a, b, c, appLink, d, toolLink;

    TwoTargets() {
        a = AddModule("a");
        b = AddModule("b");
        c = AddModule("c");
        appLink = AddLink("library ", "app", {a, b, c});
        d = AddModule("d");
        toolLink = AddLink("executable ", "tool", {d});
    }

    Plan::ItemPtr AddModule(const std::string& name) {
        Plan::ItemPtr item = plan.AddCompile(name);
        item->steps.push_back(Compile(name));
        return item;
    }

    Plan::ItemPtr AddLink(const std::string& kind, const std::string& name,
                          std::vector<Plan::ItemPtr> needs) {
        Plan::ItemPtr link = plan.AddLink(kind, name, kind == "library ");
        link->prerequisites = needs;
        Plan::Step step;
        step.role = Plan::Step::LINK;
        step.command = {"c++", "-o", name};
        link->steps.push_back(step);
        return link;
    }
};

struct Outcome {
    bool completed;
    CaughtOutput output;
    kivbuild::BuildStates states;
};

Outcome RunPlan(Plan& plan, Runner& runner, int jobs, bool keepGoing = false, bool logged = true) {
    Outcome run;
    Reporter::Options options;
    options.logged = logged;
    options.keepGoing = keepGoing;
    Reporter reporter(run.output, options);
    Builder::Options builderOptions;
    builderOptions.jobs = jobs;
    builderOptions.keepGoing = keepGoing;
    run.completed = Builder(plan, run.states, runner, reporter, builderOptions).Run();
    return run;
}

size_t Position(const Strings& started, const std::string& name) {
    return std::find(started.begin(), started.end(), name) - started.begin();
}

// ---------------------------------------------------------------- scheduling

TEST(BuilderTest, RunsAtMostTheJobLimitAtOnceAndEverythingOnce) {
    for (int jobs : {1, 2, 3, 8}) {
        SCOPED_TRACE(jobs);
        TwoTargets t;
        ScriptedRunner runner;
        EXPECT_TRUE(RunPlan(t.plan, runner, jobs).completed);
        EXPECT_EQ(std::min<size_t>(jobs, 4), runner.mMostAtOnce);  // four compiles can overlap
        Strings sorted = runner.mStarted;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ((Strings{"a", "app", "b", "c", "d", "tool"}), sorted);
    }
}

TEST(BuilderTest, OneJobRunsInPlanOrder) {
    TwoTargets t;
    ScriptedRunner runner(Order::LAST_STARTED);
    RunPlan(t.plan, runner, 1);
    EXPECT_EQ((Strings{"a", "b", "c", "app", "d", "tool"}), runner.mStarted);
}

TEST(BuilderTest, LinksWaitForTheirCompilesAndForTheLinkBefore) {
    for (Order order : {Order::FIRST_STARTED, Order::LAST_STARTED, Order::BY_NAME}) {
        TwoTargets t;
        ScriptedRunner runner(order);
        Outcome run = RunPlan(t.plan, runner, 8);
        const Strings& s = runner.mStarted;
        // All four compiles start at once, the later target's too.
        EXPECT_EQ((Strings{"a", "b", "c", "d"}), Strings(s.begin(), s.begin() + 4));
        EXPECT_LT(Position(s, "app"), Position(s, "tool"));
        EXPECT_EQ(kivbuild::BuildStates::SUCCEEDED, run.states.StateOf(*t.toolLink));
    }
}

// A module's glue needs nothing of its object: it compiles beside it, and
// the module is reported once both have ended, the compile's end first.
TEST(BuilderTest, StepThatWaitsForNothingRunsBesideTheOneBefore) {
    for (bool compileFails : {false, true}) {
        SCOPED_TRACE(compileFails);
        Plan plan;
        Plan::ItemPtr item = plan.AddCompile("m");
        item->steps.push_back(Compile("m"));
        item->steps.push_back(Compile("m-glue", Plan::Step::GLUE_COMPILE));
        item->steps.back().waitsForPrevious = false;
        ScriptedRunner runner(Order::LAST_STARTED);
        runner.mFailing = {compileFails ? "m" : "m-glue"};
        Outcome run = RunPlan(plan, runner, 4);
        EXPECT_EQ(2u, runner.mMostAtOnce);
        EXPECT_EQ(kivbuild::BuildStates::FAILED, run.states.StateOf(*item));
        EXPECT_TRUE(run.states.StepOf(*item, 0).finished && run.states.StepOf(*item, 1).finished);
        if (compileFails)
            EXPECT_EQ("Compiling m... (errors logged)\n\n", run.output.out);
        else
            EXPECT_EQ(0u, run.output.out.find("Compiling m...\n\nErrors occurred"));
    }
}

TEST(BuilderTest, ProgramsDoNotWaitForEachOther) {
    TwoTargets t;
    Plan::ItemPtr e = t.AddModule("e");
    Plan::ItemPtr other = t.AddLink("executable ", "other", {e});
    ScriptedRunner runner(Order::LAST_STARTED);
    RunPlan(t.plan, runner, 8);
    const Strings& s = runner.mStarted;
    // other needs only e and the library app: it need not wait for tool.
    EXPECT_LT(Position(s, "app"), Position(s, "other"));
    EXPECT_EQ(t.appLink, other->after);
    EXPECT_EQ(t.appLink, t.toolLink->after);
}

TEST(BuilderTest, StepsOfOneItemRunInTurn) {
    Plan plan;
    Plan::ItemPtr item = plan.AddCompile("m");
    item->steps.push_back(Compile("m"));
    item->steps.push_back(Compile("m-glue", Plan::Step::GLUE_COMPILE));
    Plan::ItemPtr other = plan.AddCompile("n");
    other->steps.push_back(Compile("n"));
    ScriptedRunner runner;
    RunPlan(plan, runner, 8);
    EXPECT_EQ((Strings{"m", "n", "m-glue"}), runner.mStarted);
    EXPECT_EQ(2u, runner.mMostAtOnce);
}

// Gives tool's link a generated main() to compile first, which waits for
// nothing.
void AddFreeMainStep(TwoTargets& t) {
    t.toolLink->steps.insert(t.toolLink->steps.begin(),
                             Compile("tool-main", Plan::Step::MAIN_COMPILE));
    t.toolLink->freeSteps = 1;
}

TEST(BuilderTest, FreeLeadingStepsRunBeforeTheItemsTheyWouldWaitFor) {
    TwoTargets t;
    AddFreeMainStep(t);
    ScriptedRunner runner;
    Outcome run = RunPlan(t.plan, runner, 8);
    EXPECT_EQ((Strings{"a", "b", "c", "d", "tool-main", "app", "tool"}), runner.mStarted);
    // With one job it keeps its place in the plan.
    TwoTargets serial;
    AddFreeMainStep(serial);
    ScriptedRunner one;
    EXPECT_EQ(run.output.out, RunPlan(serial.plan, one, 1).output.out);
    EXPECT_EQ((Strings{"a", "b", "c", "app", "d", "tool-main", "tool"}), one.mStarted);
}

TEST(BuilderTest, FreeStepDoneButPrerequisiteFailedSkipsTheRest) {
    TwoTargets t;
    AddFreeMainStep(t);
    ScriptedRunner runner;
    runner.mFailing = {"d"};
    Outcome run = RunPlan(t.plan, runner, 8, true);
    EXPECT_EQ(kivbuild::BuildStates::SKIPPED, run.states.StateOf(*t.toolLink));
    EXPECT_EQ(runner.mStarted.end(),
              std::find(runner.mStarted.begin(), runner.mStarted.end(), "tool"));
}

// What took longest last time starts first; a step never timed counts as
// the median. The report keeps plan order, and one job keeps plan order too.
TEST(BuilderTest, LongestStepsStartFirst) {
    auto startOrder = [](int jobs, std::string& report) {
        Plan plan;
        for (const char* name : {"a", "b", "c", "d"}) {
            Plan::ItemPtr item = plan.AddCompile(name);
            item->steps.push_back(Compile(name));
            item->steps.back().recordedOutput = std::string(name) + ".o";
        }
        VirtualFileSystem project;
        kivbuild::BuildRecord record;
        const std::pair<const char*, int> durations[] = {{"a.o", 10}, {"b.o", 500}, {"d.o", 100}};
        for (const auto& timed : durations) {
            kivbuild::BuildRecord::Entry entry;
            entry.durationMs = timed.second;
            record.Set(timed.first, entry);
        }
        plan.UseRecord(&record);
        ScriptedRunner runner;
        report = RunPlan(plan, runner, jobs).output.out;
        return runner.mStarted;
    };
    std::string parallel, serial;
    EXPECT_EQ((Strings{"b", "c", "d", "a"}), startOrder(2, parallel));
    EXPECT_EQ((Strings{"a", "b", "c", "d"}), startOrder(1, serial));
    EXPECT_EQ("Compiling a...\nCompiling b...\nCompiling c...\nCompiling d...\n", parallel);
    EXPECT_EQ(serial, parallel);
}

// A plan's copies (the published headers) run in the program before any
// command starts, whatever their place in the plan, and rewrite only a
// destination whose bytes differ, so that an unchanged copy keeps its time.
// They are not shown.
TEST(BuilderTest, CopiesRunBeforeAnyCommandAndRewriteOnlyWhatDiffers) {
    VirtualFileSystem disk;
    disk.Create("src/app/a.cpp", "#include \"a.h\"\n#include \"b.h\"\n");
    disk.Create("src/a.h", "new a");
    disk.Create("src/b.h", "same b");
    disk.Create("include/b.h", "same b");
    kivbuild::Timestamp copied = disk.Time();
    disk.Tick();
    Plan plan;
    Plan::ItemPtr a = plan.AddCompile("a");
    a->steps.push_back(Compile("a"));
    a->steps.back().command = {"c++", "-I./include", "-c", "src/app/a.cpp", "-o", "build/a.o"};
    plan.Publish("src/a.h", "include/a.h");
    plan.Publish("src/b.h", "include/b.h");
    plan.Publish("src/a.h", "include/a.h");
    ASSERT_TRUE(plan.Copies());
    ASSERT_EQ(1u, plan.Copies()->steps.size()) << "include/b.h holds the bytes already";
    EXPECT_EQ(Strings{"include/a.h"}, plan.Copies()->steps[0].outputs);
    EXPECT_EQ(1u, plan.StepCount()) << "copies are not counted";
    ScriptedRunner runner(Order::FIRST_STARTED, &disk);
    Outcome run = RunPlan(plan, runner, 4);
    EXPECT_EQ(kivbuild::BuildStates::SUCCEEDED, run.states.StateOf(*a))
        << "the compile found the copy: " << run.output.err;
    EXPECT_EQ("new a", disk.Contents("include/a.h"));
    EXPECT_EQ(copied, disk.Stat("include/b.h").modified);
    EXPECT_EQ("Compiling a...\n", run.output.out);
}

// ---------------------------------------------------------------- failures

TEST(BuilderTest, NothingNewStartsAfterAFailure) {
    TwoTargets t;
    ScriptedRunner runner;
    runner.mFailing = {"a"};
    Outcome run = RunPlan(t.plan, runner, 2);
    EXPECT_TRUE(run.completed);
    // b was running with a and finishes; nothing starts after a's failure.
    EXPECT_EQ((Strings{"a", "b"}), runner.mStarted);
    EXPECT_EQ(kivbuild::BuildStates::FAILED, run.states.StateOf(*t.a));
    EXPECT_EQ(kivbuild::BuildStates::SUCCEEDED, run.states.StateOf(*t.b));
    for (const Plan::ItemPtr& item : {t.c, t.appLink, t.d, t.toolLink})
        EXPECT_EQ(kivbuild::BuildStates::SKIPPED, run.states.StateOf(*item));
    // b succeeded after the failure: it keeps its object, silently.
    EXPECT_EQ("Compiling a... (errors logged)\n\n", run.output.out);
    EXPECT_EQ("a: error\n", run.output.err);
}

TEST(BuilderTest, EveryFailureIsReportedAfterTheFirstInPlanOrder) {
    TwoTargets t;
    ScriptedRunner runner(Order::LAST_STARTED);
    runner.mFailing = {"b", "c"};
    runner.mMessages = {{"a", "a: warning\n"}};
    Outcome run = RunPlan(t.plan, runner, 3);
    EXPECT_EQ(
        "Compiling a... (warnings logged)\n"
        "Compiling b... (errors logged)\n\n"
        "Compiling c... (errors logged)\n\n",
        run.output.out);
    EXPECT_EQ(
        "Compiling a...\na: warning\n\n"
        "Compiling b...\nb: error\n\n"
        "Compiling c...\nc: error\n\n",
        run.output.log);
    // Every item's messages after its line on the console, warnings too.
    EXPECT_EQ("a: warning\nb: error\nc: error\n", run.output.err);
}

TEST(BuilderTest, KeepGoingRunsEverythingThatDoesNotNeedTheFailure) {
    TwoTargets t;
    ScriptedRunner runner;
    runner.mFailing = {"a"};
    Outcome run = RunPlan(t.plan, runner, 2, true);
    EXPECT_EQ((Strings{"a", "b", "c", "d", "tool"}), runner.mStarted);
    EXPECT_EQ(kivbuild::BuildStates::SKIPPED, run.states.StateOf(*t.appLink));
    EXPECT_EQ(kivbuild::BuildStates::SUCCEEDED, run.states.StateOf(*t.toolLink));
    // It ends by naming what failed and what was not linked for it.
    EXPECT_EQ(
        "Compiling a... (errors logged)\n\n"
        "Compiling b...\nCompiling c...\nCompiling d...\n"
        "Linking executable tool...\n"
        "kivbuild: failed: a\n"
        "kivbuild: not linked because of errors: app\n",
        run.output.out);
}

// A tool that cannot be started would fail every step: nothing more
// starts, not even with -k, what runs is waited for, and the message comes
// once, without the messages of a failed compile.
TEST(BuilderTest, StepThatCannotStartStopsEveryOtherStart) {
    for (bool keepGoing : {false, true}) {
        for (bool logged : {true, false}) {
            SCOPED_TRACE(std::string(keepGoing ? "-k " : "") + (logged ? "logged" : "console"));
            TwoTargets t;
            ScriptedRunner runner;
            runner.mUnstartable = {{"b", "kivbuild: cannot run c++: gone\n"}};
            Outcome run = RunPlan(t.plan, runner, 3, keepGoing, logged);
            EXPECT_TRUE(run.completed);
            EXPECT_EQ((Strings{"a"}), runner.mStarted);
            EXPECT_EQ(kivbuild::BuildStates::SUCCEEDED, run.states.StateOf(*t.a));
            EXPECT_EQ(kivbuild::BuildStates::FAILED, run.states.StateOf(*t.b));
            for (const Plan::ItemPtr& item : {t.c, t.appLink, t.d, t.toolLink})
                EXPECT_EQ(kivbuild::BuildStates::SKIPPED, run.states.StateOf(*item));
            EXPECT_EQ(keepGoing ? "Compiling a...\nCompiling b...\n"
                                  "kivbuild: failed: b\n"
                                  "kivbuild: not built because of errors: c, d\n"
                                  "kivbuild: not linked because of errors: app, tool\n"
                                : "Compiling a...\nCompiling b...\n",
                      run.output.out);
            EXPECT_EQ("kivbuild: cannot run c++: gone\n", run.output.err);
            EXPECT_EQ(
                logged ? "Compiling a...\n\nCompiling b...\nkivbuild: cannot run c++: gone\n" : "",
                run.output.log);
        }
    }
}

// The generated main() that cannot be compiled because c++ cannot start is
// no fault of kivbuild's and gets no plea to report one.
TEST(BuilderTest, GeneratedMainThatCannotStartGetsOnlyItsMessage) {
    for (bool logged : {true, false}) {
        TwoTargets t;
        AddFreeMainStep(t);
        ScriptedRunner runner;
        runner.mUnstartable = {{"tool-main", "kivbuild: cannot run c++: gone\n"}};
        Outcome run = RunPlan(t.plan, runner, 1, false, logged);
        EXPECT_EQ(std::string::npos, run.output.out.find("Errors occurred"));
        EXPECT_EQ("kivbuild: cannot run c++: gone\n", run.output.err);
    }
}

TEST(BuilderTest, FailedStepLosesItsOutputsAndTheItemItsTemporaries) {
    VirtualFileSystem project;
    project.Create("build/a.o", "half");
    project.Create("build/a.d", "half");
    project.Create("build/b.o", "whole");
    project.Create("build/lib.def", "exports");
    Plan plan;
    Plan::ItemPtr a = plan.AddCompile("a");
    a->steps.push_back(Compile("a"));
    a->steps.back().outputs = {"build/a.o", "build/a.d"};
    a->temporaries = {"build/lib.def"};
    Plan::ItemPtr b = plan.AddCompile("b");
    b->steps.push_back(Compile("b"));
    b->steps.back().outputs = {"build/b.o"};
    ScriptedRunner runner;
    runner.mFailing = {"a"};
    RunPlan(plan, runner, 2);
    EXPECT_FALSE(project.Exists("build/a.o"));
    EXPECT_FALSE(project.Exists("build/a.d"));
    EXPECT_FALSE(project.Exists("build/lib.def"));
    EXPECT_TRUE(project.Exists("build/b.o"));
    EXPECT_TRUE(project.Exists("build")) << "the directory stays for later steps";
}

// ---------------------------------------------------------------- interrupts

TEST(BuilderTest, InterruptStopsNewStartsPassesTheSignalOnAndRemovesHalfOutputs) {
    VirtualFileSystem project;
    TwoTargets t;
    for (const Plan::ItemPtr& item : {t.a, t.b, t.c, t.d}) {
        std::string object = "build/" + item->name + ".o";
        project.Create(object, "");
        item->steps.back().outputs = {object};
    }
    ScriptedRunner runner;
    runner.mInterruptAfter = 1;  // a has ended; b and c are running
    Outcome run = RunPlan(t.plan, runner, 3);
    EXPECT_FALSE(run.completed);
    EXPECT_EQ((std::vector<int>{SIGINT}), runner.mPassedOn);
    EXPECT_EQ((Strings{"a", "b", "c", "d"}), runner.mStarted) << "d started when a ended";
    EXPECT_TRUE(project.Exists("build/a.o"));
    for (const char* killed : {"build/b.o", "build/c.o", "build/d.o"})
        EXPECT_FALSE(project.Exists(killed)) << killed;
    EXPECT_EQ(kivbuild::BuildStates::INTERRUPTED, run.states.StateOf(*t.b));
    // What ended well before the interrupt is reported; the killed are not
    // failures to report.
    EXPECT_EQ("Compiling a...\n", run.output.out);
    EXPECT_EQ("", run.output.err);
}

// ---------------------------------------------------------------- reports

// However the children's ends are ordered, and however many run at once, a
// build reports exactly what a one-at-a-time build does.
TEST(BuilderTest, ReportDoesNotDependOnTiming) {
    auto report = [](int jobs, Order order, bool logged) {
        TwoTargets t;
        Plan::ItemPtr glued = t.plan.AddCompile("p");
        glued->steps.push_back(Compile("p"));
        glued->steps.push_back(Compile("p-glue", Plan::Step::GLUE_COMPILE));
        glued->steps.back().waitsForPrevious = false;
        ScriptedRunner runner(order);
        runner.mMessages = {
            {"b", "b: warning\n"}, {"p-glue", "glue: note\n"}, {"tool", "ld: note\n"}};
        Outcome run = RunPlan(t.plan, runner, jobs, false, logged);
        return run.output.out + "|" + run.output.log + "|" + run.output.err;
    };
    for (bool logged : {true, false}) {
        std::string serial = report(1, Order::FIRST_STARTED, logged);
        for (int jobs : {2, 3, 8})
            for (Order order : {Order::FIRST_STARTED, Order::LAST_STARTED, Order::BY_NAME})
                EXPECT_EQ(serial, report(jobs, order, logged)) << jobs;
    }
    EXPECT_EQ(
        "Compiling a...\nCompiling b... (warnings logged)\nCompiling c...\n"
        "Linking library app...\nCompiling d...\nLinking executable tool...\n"
        "Compiling p...\n|"
        "Compiling a...\n\nCompiling b...\nb: warning\n\nCompiling c...\n\n"
        "Linking library app...\n\nCompiling d...\n\n"
        "Linking executable tool...\nld: note\n\nCompiling p...\nglue: note\n\n|"
        "b: warning\nld: note\nglue: note\n",
        report(1, Order::FIRST_STARTED, true));
}

// What a logged build of plan shows on a terminal of the width given (or
// on a pipe, without the status line).
CaughtOutput TerminalOutput(Plan& plan, int jobs, int width, ScriptedRunner& runner,
                            bool terminal = true, bool keepGoing = false) {
    CaughtOutput output;
    output.width = width;
    // A second passes each time the status line looks at the clock.
    output.msPerRead = 1000;
    Reporter::Options options;
    options.logged = true;
    options.statusLine = terminal;
    options.keepGoing = keepGoing;
    Reporter reporter(output, options);
    Builder::Options builderOptions;
    builderOptions.jobs = jobs;
    builderOptions.keepGoing = keepGoing;
    kivbuild::BuildStates states;
    Builder(plan, states, runner, reporter, builderOptions).Run();
    return output;
}

std::string TerminalOutput(Plan& plan, int jobs, int width) {
    ScriptedRunner runner;
    return TerminalOutput(plan, jobs, width, runner).out;
}

TEST(BuilderTest, StatusLineShowsProgressAndIsErasedBeforeEachLine) {
    TwoTargets t;
    std::string out = TerminalOutput(t.plan, 4, 40);
    EXPECT_TRUE(std::regex_search(out, std::regex("\r\\[0/6 [0-9]+s\\] a, b, c, d\x1b\\[K")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\r\\[4/6 [0-9]+s\\] app\x1b\\[K"))) << out;
    EXPECT_NE(std::string::npos, out.find("\r\x1b[KCompiling a...\n"));
    // The last thing on the terminal is the final line, not a status line.
    EXPECT_EQ("\r\x1b[KLinking executable tool...\n", out.substr(out.rfind('\r')));
    // Without the status lines, the lines are those of a build without a
    // terminal.
    std::string lines = std::regex_replace(out, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
    EXPECT_EQ(
        "Compiling a...\nCompiling b...\nCompiling c...\nLinking library app...\n"
        "Compiling d...\nLinking executable tool...\n",
        lines);
}

TEST(BuilderTest, StatusLineIsCutToTheTerminalWidth) {
    Plan plan;
    for (const char* name : {"package::first_module", "package::second_module"}) {
        Plan::ItemPtr item = plan.AddCompile(name);
        item->steps.push_back(Compile(name));
    }
    EXPECT_NE(std::string::npos,
              TerminalOutput(plan, 2, 30).find("\r[0/2 1s] package::first_mo...\x1b[K"));
}

// A module and its glue compile at once, yet the status line names the
// module once, and it counts items, one per progress line, not steps.
TEST(BuilderTest, StatusLineNamesEachItemOnceAndCountsItsLines) {
    Plan plan;
    Plan::ItemPtr glued = plan.AddCompile("app::core");
    glued->steps.push_back(Compile("core"));
    glued->steps.push_back(Compile("core-glue", Plan::Step::GLUE_COMPILE));
    glued->steps.back().waitsForPrevious = false;
    Plan::ItemPtr other = plan.AddCompile("app::other");
    other->steps.push_back(Compile("other"));
    std::string out = TerminalOutput(plan, 4, 80);
    EXPECT_NE(std::string::npos, out.find("\r[0/2 3s] app::core, app::other\x1b[K")) << out;
    EXPECT_EQ(std::string::npos, out.find("app::core, app::core")) << out;
    EXPECT_NE(std::string::npos, out.find("\r[1/2 ")) << out;
    EXPECT_EQ(std::string::npos, out.find("/3")) << out;
}

// On a terminal a failure shows the moment it ends, above the status line,
// though an item before it still runs; the log keeps the order of a
// one-at-a-time build, and so does a build on a pipe, console and all.
TEST(BuilderTest, FailureShowsAtOnceOnATerminalOnly) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        Plan plan;
        for (const char* name : {"slow", "bad"}) {
            Plan::ItemPtr item = plan.AddCompile(name);
            item->steps.push_back(Compile(name));
        }
        // The later one ends first and fails.
        ScriptedRunner runner(Order::LAST_STARTED);
        runner.mFailing = {"bad"};
        CaughtOutput output = TerminalOutput(plan, 2, 80, runner, terminal);
        std::string lines =
            std::regex_replace(output.out, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
        EXPECT_EQ(terminal ? "Compiling bad... (errors logged)\n\nCompiling slow...\n"
                           : "Compiling slow...\nCompiling bad... (errors logged)\n\n",
                  lines);
        EXPECT_EQ("Compiling slow...\n\nCompiling bad...\nbad: error\n\n", output.log);
        EXPECT_EQ("bad: error\n", output.err);
        EXPECT_EQ(terminal, output.out.find(", 1 failed] slow\x1b[K") != std::string::npos)
            << output.out;
    }
}

}  // namespace
