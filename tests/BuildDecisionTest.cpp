// What a build decides to run, in-process: the model's plan run by the
// engine on the file-system stand-in, with the scripted runner playing the
// toolchain and the record and dependency log kept on the stand-in as a run
// keeps them. The clock moves only when a test ticks it, one second at a
// time, as on a file system with whole-second times: two writes in one tick
// get the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CaughtOutput.h"
#include "ScriptedRunner.h"
#include "VirtualFileSystem.h"
#include "kivbuild/Binary.h"
#include "kivbuild/BuildMemory.h"
#include "kivbuild/Builder.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Module.h"
#include "kivbuild/ObjectVariants.h"
#include "kivbuild/Package.h"
#include "kivbuild/RunContext.h"

namespace {

using kivbuild::Binary;
using kivbuild::Builder;
using kivbuild::Compiler;
using kivbuild::Package;
using kivbuild::Plan;
using kivbuild::Reporter;
using kivbuild_test::CaughtOutput;
using kivbuild_test::ScriptedRunner;
using kivbuild_test::VirtualFileSystem;
using Strings = std::vector<std::string>;

// Runs plan on the stand-in with runner playing the toolchain, as a build
// of that many jobs does.
void RunOnStandIn(Plan& plan, ScriptedRunner& runner, CaughtOutput& output,
                  Reporter::Options reporting = Reporter::Options(), int jobs = 1) {
    Reporter reporter(output, reporting);
    Builder::Options options;
    options.jobs = jobs;
    kivbuild::BuildStates& states = kivbuild::RunContext::Current().States();
    EXPECT_TRUE(Builder(plan, states, runner, reporter, options).Run()) << output.err;
}

// Plans targets with what earlier runs kept in memory, as a build plans
// them: the rule set first, then every published header, then the targets
// in the order given.
void PlanAsABuildDoes(Plan& plan, kivbuild::BuildMemory& memory,
                      const std::vector<Binary*>& targets) {
    plan.UseRecord(&memory.record);
    plan.UseDependencyLog(&memory.dependencies);
    plan.ResolveRuleSet(false);
    for (Binary* target : targets) target->PlanPublishing(plan);
    for (Binary* target : targets) target->AddToPlan(plan, Compiler::Settings());
}

// The project of the README's example, reduced: a library greet of the
// public greet::Greeter and a program hello of hello::App, which includes
// the library's header; hello's cflags may make it read the published copy.
class BuildDecisionTest : public testing::Test {
protected:
    void SetUp() override {
        Compiler::SetTarget(Compiler::TARGET_ELF);
        disk.Create("src/greet/Greeter.h", "struct Greeter {};\n");
        disk.Create("src/greet/Greeter.cpp", "#include \"greet/Greeter.h\"\n");
        disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\n");
        disk.Create("src/hello/App.cpp", "#include \"hello/App.h\"\n");
        disk.MakeDirectories("build");
        disk.MakeDirectories("bin");
        disk.MakeDirectories("lib");
        // The sources are older than the first build.
        disk.Tick();
    }
    void TearDown() override { Compiler::SetTarget(Compiler::TARGET_UNKNOWN); }

    // A fresh model, as each run reads the build files anew, planned as a
    // build plans it (the published headers first, then the targets in the
    // order given) with what earlier runs kept, and run; what the commands
    // that ran made.
    Strings Build(bool helloFirst = false) {
        Package root("", true, "", 0);
        Binary greet("greet", true, false, "src/KivBuildfile", 10);
        Binary hello("hello", false, true, "src/KivBuildfile", 20);
        greet.AddObject(root.AddModule("greet::Greeter", true, false, "src/KivBuildfile", 2), true);
        hello.AddObject(root.AddModule("hello::App", false, false, "src/KivBuildfile", 3), true);
        for (const std::string& flag : helloFlags) hello.AddCFlag(flag);
        hello.AddLdFlag("-lgreet");
        std::vector<Binary*> targets = {&greet, &hello};
        if (helloFirst) std::swap(targets[0], targets[1]);
        std::size_t written = disk.mWritten.size();
        kivbuild::BuildMemory memory;
        Plan plan;
        PlanAsABuildDoes(plan, memory, targets);
        writtenWhilePlanning.assign(disk.mWritten.begin() + written, disk.mWritten.end());
        // The record and the dependency log are kivbuild's own.
        writtenWhilePlanning.erase(
            std::remove_if(writtenWhilePlanning.begin(), writtenWhilePlanning.end(),
                           [](const std::string& path) {
                               return path.find("/.kivbuild_") != std::string::npos;
                           }),
            writtenWhilePlanning.end());
        ScriptedRunner runner(kivbuild_test::Order::FIRST_STARTED, &disk);
        Reporter::Options options;
        options.explain = explain;
        RunOnStandIn(plan, runner, output, options, 4);
        return runner.Made();
    }

    const Strings ALL = {"build/greet_Greeter.o", "build/hello_App.o", "bin/libgreet.so",
                         "bin/hello"};
    const Strings HELLO = {"build/hello_App.o", "bin/hello"};

    VirtualFileSystem disk;
    kivbuild::RunContext run;
    Strings helloFlags;
    Strings writtenWhilePlanning;
    bool explain = false;
    CaughtOutput output;
};

// The plan only decides; the header is published by the build, before any
// compile starts, so that a compile that reads the copy reads the new one.
// A module that includes the copy recompiles when the build rewrites it,
// also when it is planned before the module that publishes it.
TEST_F(BuildDecisionTest, PublishedHeaderIsWrittenByTheBuildBeforeTheCompilesThatReadIt) {
    helloFlags = {"-I./include"};
    Build();
    EXPECT_EQ(Strings{}, writtenWhilePlanning) << "the walk writes nothing";
    EXPECT_NE(std::string::npos, disk.Contents("build/hello_App.d").find("include/greet/Greeter.h"))
        << "the first compile read the published copy";
    for (bool helloFirst : {false, true}) {
        SCOPED_TRACE(helloFirst);
        disk.Tick();
        disk.Create("src/greet/Greeter.h",
                    "struct Greeter { int v" + std::to_string(helloFirst) + "; };\n");
        Strings made = Build(helloFirst);
        EXPECT_EQ(Strings{}, writtenWhilePlanning);
        EXPECT_NE(made.end(), std::find(made.begin(), made.end(), "build/hello_App.o"));
        EXPECT_EQ(disk.Contents("src/greet/Greeter.h"), disk.Contents("include/greet/Greeter.h"));
        EXPECT_NE(std::string::npos, disk.Contents("build/hello_App.o").find("int v"))
            << "the compile read the new copy";
        // Up to date again; linked before the library it links, as the
        // order given here has it, the program is linked once more.
        EXPECT_EQ(helloFirst ? Strings{"bin/hello"} : Strings{}, Build(helloFirst));
        EXPECT_EQ(Strings{}, Build(helloFirst));
    }
}

// A source or header dated after the clock is named once in the run, on
// the console's standard error, before the build starts; since its bytes
// did not change, nothing is made again for it.
TEST_F(BuildDecisionTest, FileInTheFutureIsNamedOncePerRunBeforeTheBuild) {
    Build();
    disk.SetTime("src/greet/Greeter.h", disk.Time() + 3600000000000u);
    const std::string warning =
        "kivbuild: warning: src/greet/Greeter.h has a modification time in the future\n";
    EXPECT_EQ(Strings{}, Build());
    EXPECT_EQ(warning, output.err);
    Build();
    EXPECT_EQ(warning, output.err) << "once in the run";
    kivbuild::RunContext nextRun;
    output = CaughtOutput();
    Build();
    EXPECT_EQ(warning, output.err) << "again in the next run";
}

TEST_F(BuildDecisionTest, ChangedBytesRebuildExactlyWhatDependsOnThem) {
    EXPECT_EQ(ALL, Build());
    EXPECT_EQ(Strings{}, Build()) << "nothing changed";
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\nint x;\n");
    explain = true;
    output = CaughtOutput();
    EXPECT_EQ(HELLO, Build()) << "changed in the tick of the build before";
    // Named as the dependency file names it.
    EXPECT_EQ(
        "kivbuild explain: src/hello/App.h changed\n"
        "kivbuild explain: build/hello_App.o changed\n",
        output.err);
    disk.Tick();
    disk.Create("src/greet/Greeter.h", "struct Greeter { int x; };\n");
    output = CaughtOutput();
    EXPECT_EQ(ALL, Build());
    EXPECT_EQ(
        "kivbuild explain: src/greet/Greeter.h changed\n"
        "kivbuild explain: build/greet_Greeter.o changed\n"
        "kivbuild explain: src/greet/Greeter.h changed\n"
        "kivbuild explain: build/hello_App.o changed\n",
        output.err);
}

// What a step makes again with the bytes it had is no change for what reads
// it: a library linked again the same relinks no program; one linked to
// other bytes relinks it, and --explain names what changed.
TEST_F(BuildDecisionTest, WhatComesOutAsItWasRemakesNothingAfterIt) {
    EXPECT_EQ(ALL, Build());
    disk.Tick();
    disk.Remove("bin/libgreet.so");
    explain = true;
    output = CaughtOutput();
    EXPECT_EQ(Strings{"bin/libgreet.so"}, Build());
    EXPECT_EQ("kivbuild explain: bin/libgreet.so is missing\n", output.err);
    disk.Tick();
    disk.Create("src/greet/Greeter.cpp", "#include \"greet/Greeter.h\"\nint more;\n");
    output = CaughtOutput();
    EXPECT_EQ((Strings{"build/greet_Greeter.o", "bin/libgreet.so", "bin/hello"}), Build());
    EXPECT_EQ(
        "kivbuild explain: src/greet/Greeter.cpp changed\n"
        "kivbuild explain: build/greet_Greeter.o changed\n"
        "kivbuild explain: lib/libgreet.so changed\n",
        output.err);
    EXPECT_EQ(Strings{}, Build());
}

// Times say nothing by themselves: a touch without an edit builds nothing,
// and an older copy put back builds what it is part of.
TEST_F(BuildDecisionTest, TimesAloneDecideNothing) {
    const std::string older = disk.Contents("src/hello/App.h");
    EXPECT_EQ(ALL, Build());
    disk.Tick();
    disk.SetTime("src/hello/App.h", disk.Tick());
    disk.SetTime("src/greet/Greeter.cpp", 0);
    EXPECT_EQ(Strings{}, Build()) << "touched, and dated 0";
    disk.Create("src/hello/App.h", older + "int x;\n");
    EXPECT_EQ(HELLO, Build());
    disk.Tick();
    disk.Create("src/hello/App.h", older);
    disk.SetTime("src/hello/App.h", 1);
    EXPECT_EQ(HELLO, Build()) << "an older copy with an older time";
    EXPECT_EQ(Strings{}, Build());
}

// Two edits of the same size in one tick leave the same fingerprint: the
// one whose fingerprint was taken in the tick it was written in is read
// again at the next run, and the second edit is seen.
TEST_F(BuildDecisionTest, EditsInTheTickOfTheLastBuildAreSeen) {
    EXPECT_EQ(ALL, Build());
    disk.Tick();
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\nint x;\n");
    EXPECT_EQ(HELLO, Build());
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\nint y;\n");
    EXPECT_EQ(HELLO, Build()) << "same time, size and inode as the edit before";
    disk.Tick();
    EXPECT_EQ(Strings{}, Build()) << "read again once, the same bytes";
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\nint z;\n");
    EXPECT_EQ(HELLO, Build());
}

// Two compiles in one tick, the second with one more include: the list the
// dependency log keeps is the second one, so the new header counts.
TEST_F(BuildDecisionTest, AListRewrittenInOneTickIsReadAgain) {
    EXPECT_EQ(ALL, Build());
    disk.Create("src/hello/New.h", "int n;\n");
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\n#include \"hello/New.h\"\n");
    EXPECT_EQ(HELLO, Build());
    disk.Tick();
    disk.Create("src/hello/New.h", "int m;\n");
    EXPECT_EQ(HELLO, Build());
}

}  // namespace

namespace {

// Modules as C++ trees have them, decided on the stand-in: a header-only
// library module, a program's main file without a header, a C module, and
// a header-only kiv process whose glue is all there is to compile.
class ModuleKindsDecisionTest : public testing::Test {
protected:
    void SetUp() override {
        Compiler::SetTarget(Compiler::TARGET_ELF);
        disk.Create("src/lib/api.hpp", "struct Api {};\n");
        disk.Create("src/app/main.cc", "#include \"lib/api.hpp\"\n#include \"app/util.h\"\n");
        disk.Create("src/app/util.h", "int util(void);\n");
        disk.Create("src/app/util.c", "#include \"app/util.h\"\n");
        disk.Create("src/tool/Run.hpp", "struct Run {};\n");
        for (const char* directory : {"build", "bin", "lib"}) disk.MakeDirectories(directory);
        // The sources are older than the first build.
        disk.Tick();
    }
    void TearDown() override { Compiler::SetTarget(Compiler::TARGET_UNKNOWN); }

    // Plans and runs a fresh model, as each run reads the build files anew;
    // what the commands that ran made.
    Strings Build() {
        Package root("", true, "", 0);
        Binary app("app", false, true, "src/KivBuildfile", 10);
        app.AddObject(root.AddModule("app::main", false, false, "src/KivBuildfile", 2), true);
        app.AddObject(root.AddModule("app::util", false, false, "src/KivBuildfile", 3), false);
        app.AddObject(root.AddModule("lib::api", true, false, "src/KivBuildfile", 4), false);
        app.Flags().cflags = {"-DX"};
        app.Flags().cxxflags = {"-std=c++17"};
        Binary tool("tool", false, false, "src/KivBuildfile", 20);
        kivbuild::Module* run = root.AddModule("tool::Run", false, false, "src/KivBuildfile", 5);
        run->SetExecutable(true);
        tool.AddObject(run, true);
        kivbuild::BuildMemory memory;
        Plan plan;
        PlanAsABuildDoes(plan, memory, {&app, &tool});
        ScriptedRunner runner(kivbuild_test::Order::FIRST_STARTED, &disk);
        RunOnStandIn(plan, runner, output);
        commands = runner.mCommands;
        return runner.Made();
    }

    // The command that made output.
    std::string CommandFor(const std::string& output) const {
        for (const auto& command : commands) {
            auto o = std::find(command.begin(), command.end(), "-o");
            if (o != command.end() && o + 1 != command.end() && *(o + 1) == output)
                return Compiler::CommandLine(command);
        }
        return "";
    }

    VirtualFileSystem disk;
    kivbuild::RunContext context;
    CaughtOutput output;
    std::vector<Compiler::Command> commands;
};

TEST_F(ModuleKindsDecisionTest, EachModuleCompilesWhatItHasAndNothingElse) {
    EXPECT_EQ((Strings{"build/app_main.o", "build/app_util.o", "bin/app",
                       "build/tool_Run__autogen.o", "build/tool__main.o", "bin/tool"}),
              Build());
    EXPECT_EQ(
        "c++ -DX -std=c++17 -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/app_main.d -c "
        "src/app/main.cc -o build/app_main.o",
        CommandFor("build/app_main.o"));
    EXPECT_EQ(
        "cc -DX -O2 -DNDEBUG -fPIC -I./src -Wp,-MD,build/app_util.d -c src/app/util.c "
        "-o build/app_util.o",
        CommandFor("build/app_util.o"));
    EXPECT_EQ(
        "c++ -O2 -o bin/app build/app_main.o build/app_util.o -L./lib "
        "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib",
        CommandFor("bin/app"))
        << "a header-only module links nothing";
    EXPECT_EQ("struct Api {};\n", disk.Contents("include/lib/api.hpp"));
    EXPECT_NE(std::string::npos,
              CommandFor("build/tool_Run__autogen.o").find(" -Wp,-MD,build/tool_Run__autogen.d "));
    EXPECT_NE(std::string::npos,
              disk.Contents("build/tool_Run__autogen.cpp").find("#include <tool/Run.hpp>"));
    EXPECT_EQ(Strings{}, Build()) << "nothing changed";
}

TEST_F(ModuleKindsDecisionTest, HeadersOfModulesWithoutSourcesRebuildWhatReadsThem) {
    Build();
    disk.Tick();
    disk.Create("src/lib/api.hpp", "struct Api { int x; };\n");
    EXPECT_EQ((Strings{"build/app_main.o", "bin/app"}), Build());
    disk.Tick();
    disk.Create("src/tool/Run.hpp", "struct Run { int x; };\n");
    // The generated main() compiles with every link of its program.
    EXPECT_EQ((Strings{"build/tool_Run__autogen.o", "build/tool__main.o", "bin/tool"}), Build())
        << "the glue is all that reads the header";
    EXPECT_EQ(Strings{}, Build());
}

// The glue of an executable module reads its header and what that
// includes. Compiled again with its module, it is covered by the module's
// dependency list while the source reads the header; a source that does not
// (the code is all in the header) leaves the glue a list of its own.
TEST(GlueDependenciesDecisionTest, TheGlueKnowsWhatItsHeaderIncludes) {
    Compiler::SetTarget(Compiler::TARGET_ELF);
    VirtualFileSystem disk;
    kivbuild::RunContext context;
    CaughtOutput output;
    disk.Create("src/tool/Run.h", "#include \"tool/base.h\"\nstruct Run {};\n");
    disk.Create("src/tool/base.h", "struct Base {};\n");
    disk.Create("src/tool/Run.cpp", "int unrelated;\n");
    for (const char* directory : {"build", "bin", "lib"}) disk.MakeDirectories(directory);
    disk.Tick();
    std::vector<Compiler::Command> commands;
    auto build = [&] {
        Package root("", true, "", 0);
        Binary tool("tool", false, false, "src/KivBuildfile", 20);
        kivbuild::Module* run = root.AddModule("tool::Run", false, false, "src/KivBuildfile", 5);
        run->SetExecutable(true);
        tool.AddObject(run, true);
        kivbuild::BuildMemory memory;
        Plan plan;
        PlanAsABuildDoes(plan, memory, {&tool});
        ScriptedRunner runner(kivbuild_test::Order::FIRST_STARTED, &disk);
        RunOnStandIn(plan, runner, output);
        commands = runner.mCommands;
        return runner.Made();
    };
    const Strings all = {"build/tool_Run.o", "build/tool_Run__autogen.o", "build/tool__main.o",
                         "bin/tool"};
    EXPECT_EQ(all, build());
    // Now it is known that the source does not read the header: the glue's
    // command names a list of its own (and the stand-in's object, which
    // holds its command, changes with it).
    ASSERT_EQ((Strings{"build/tool_Run__autogen.o", "build/tool__main.o", "bin/tool"}), build());
    EXPECT_NE(std::string::npos,
              Compiler::CommandLine(commands.front()).find(" -Wp,-MD,build/tool_Run__autogen.d "));
    EXPECT_EQ(Strings{}, build());
    disk.Tick();
    disk.Create("src/tool/base.h", "struct Base { int x; };\n");
    EXPECT_EQ((Strings{"build/tool_Run__autogen.o", "build/tool__main.o", "bin/tool"}), build())
        << "the glue read the changed header, the module did not";
    EXPECT_EQ(Strings{}, build());

    // Once the source reads the header, the module's list covers the glue.
    disk.Tick();
    disk.Create("src/tool/Run.cpp", "#include \"tool/Run.h\"\nint unrelated;\n");
    build();
    build();
    EXPECT_EQ(Strings{}, build());
    disk.Tick();
    disk.Create("src/tool/base.h", "struct Base { int y; };\n");
    EXPECT_EQ(all, build());
    EXPECT_EQ(std::string::npos, Compiler::CommandLine(commands[1]).find("-Wp,-MD"))
        << Compiler::CommandLine(commands[1]);
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
}

}  // namespace

namespace {

// A module that programs compile with different flags: one object per
// distinct set of flags, so building one program never undoes another's; a
// module that all its programs compile alike keeps its usual object.
class ObjectVariantsDecisionTest : public testing::Test {
protected:
    void SetUp() override {
        Compiler::SetTarget(Compiler::TARGET_ELF);
        disk.Create("src/app/level.cpp", "int level = V;\n");
        disk.Create("src/app/common.cpp", "int common;\n");
        for (const char* program : {"p1", "p2", "p3"})
            disk.Create("src/" + std::string(program) + "/main.cpp", "int main() {}\n");
        for (const char* directory : {"build", "bin", "lib"}) disk.MakeDirectories(directory);
    }
    void TearDown() override { Compiler::SetTarget(Compiler::TARGET_UNKNOWN); }

    // Reads the model anew: p1 and p3 compile with -DV=1, p2 with -DV=2;
    // all link app::level, p1 and p3 also app::common. Gives the modules
    // their objects over all programs and builds those named.
    Strings Build(const Strings& names) {
        Package root("", true, "", 0);
        Binary p1("p1", false, true, "", 10), p2("p2", false, true, "", 20),
            p3("p3", false, true, "", 30);
        for (Binary* program : {&p1, &p2, &p3}) {
            std::string name = program->GetName();
            program->AddObject(root.AddModule(name + "::main", false, false, "", 1), true);
            program->AddObject(root.AddModule("app::level", false, false, "", 2), false);
            if (program != &p2)
                program->AddObject(root.AddModule("app::common", false, false, "", 3), false);
            program->Flags().cflags = {program == &p2 ? "-DV=2" : "-DV=1"};
        }
        kivbuild::ObjectVariants::Assign({&p1, &p2, &p3});
        Plan plan;
        plan.ResolveRuleSet(false);
        for (Binary* program : {&p1, &p2, &p3})
            if (std::find(names.begin(), names.end(), program->GetName()) != names.end())
                program->AddToPlan(plan, Compiler::Settings());
        ScriptedRunner runner(kivbuild_test::Order::FIRST_STARTED, &disk);
        output.out.clear();
        RunOnStandIn(plan, runner, output);
        links.clear();
        for (const auto& command : runner.mCommands)
            if (command.back() == "-Wl,-rpath,$ORIGIN:$ORIGIN/../lib")
                links.push_back(Compiler::CommandLine(command));
        return runner.Made();
    }

    VirtualFileSystem disk;
    kivbuild::RunContext context;
    CaughtOutput output;
    Strings links;
};

TEST_F(ObjectVariantsDecisionTest, EachProgramLinksTheObjectItsFlagsMake) {
    Strings made = Build({"p1", "p2", "p3"});
    ASSERT_EQ(9u, made.size()) << testing::PrintToString(made);
    std::string level1 = made[1], level2 = made[5];
    EXPECT_EQ(0u, level1.rfind("build/app_level-", 0)) << level1;
    EXPECT_EQ(0u, level2.rfind("build/app_level-", 0)) << level2;
    EXPECT_NE(level1, level2);
    EXPECT_EQ((Strings{"build/p1_main.o", level1, "build/app_common.o", "bin/p1", "build/p2_main.o",
                       level2, "bin/p2", "build/p3_main.o", "bin/p3"}),
              made);
    const std::string end = " -L./lib -Wl,-rpath,$ORIGIN:$ORIGIN/../lib";
    EXPECT_EQ(
        (Strings{"c++ -O2 -o bin/p1 build/p1_main.o " + level1 + " build/app_common.o" + end,
                 "c++ -O2 -o bin/p2 build/p2_main.o " + level2 + end,
                 "c++ -O2 -o bin/p3 build/p3_main.o " + level1 + " build/app_common.o" + end}),
        links);
    EXPECT_NE(std::string::npos, disk.Contents(level2).find("-DV=2"));
    EXPECT_NE(std::string::npos, output.out.find("Compiling app::level for p1...\n"));
    EXPECT_NE(std::string::npos, output.out.find("Compiling app::level for p2...\n"));
    EXPECT_NE(std::string::npos, output.out.find("Compiling app::common...\n"));
    // Building one and then another, in either order, undoes nothing.
    EXPECT_EQ(Strings{}, Build({"p2"}));
    EXPECT_EQ(Strings{}, Build({"p1"}));
    EXPECT_EQ(Strings{}, Build({"p3", "p2"}));
}

}  // namespace
