// What a build decides to run, in-process: the model's plan run by the
// engine on the file-system stand-in, with the scripted runner playing the
// toolchain. The clock moves only when a test ticks it, so "newer", "as old"
// and "in the future" are exact.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptedRunner.h"
#include "VirtualFileSystem.h"
#include "kivbuild/Binary.h"
#include "kivbuild/Builder.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Module.h"
#include "kivbuild/Package.h"

namespace {

using kivbuild::Binary;
using kivbuild::Builder;
using kivbuild::Compiler;
using kivbuild::Package;
using kivbuild::Plan;
using kivbuild::Reporter;
using kivbuild_test::ScriptedRunner;
using kivbuild_test::VirtualFileSystem;
using Strings = std::vector<std::string>;

class CaughtOutput : public Reporter::Output {
public:
    void Out(const std::string& text) override { out += text; }
    void Log(const std::string& text) override { log += text; }
    void Error(const std::string& text) override { err += text; }
    std::string out, log, err;
};

// The project of the README's example, reduced: a library greet of
// greet::Greeter and a program hello of hello::App, which includes the
// library's header.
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
    }
    void TearDown() override { Compiler::SetTarget(Compiler::TARGET_UNKNOWN); }

    // A fresh model, as each run reads the build files anew, planned and
    // run; what the commands that ran made.
    Strings Build() {
        Package root("", true, "", 0);
        Binary greet("greet", true, false, "src/KivBuildfile", 10);
        Binary hello("hello", false, true, "src/KivBuildfile", 20);
        greet.AddObject(root.AddModule("greet::Greeter", true, false, "src/KivBuildfile", 2), true);
        hello.AddObject(root.AddModule("hello::App", false, false, "src/KivBuildfile", 3), true);
        hello.AddLdFlag("-lgreet");
        Plan plan;
        for (Binary* target : {&greet, &hello}) target->AddToPlan(plan, Compiler::Settings());
        ScriptedRunner runner(kivbuild_test::Order::FIRST_STARTED, &disk);
        CaughtOutput output;
        Reporter reporter(output, Reporter::Options());
        Builder::Options options;
        options.jobs = 4;
        kivbuild::BuildStates states;
        EXPECT_TRUE(Builder(plan, states, runner, reporter, options).Run());
        return runner.Made();
    }

    VirtualFileSystem disk;
};

TEST_F(BuildDecisionTest, ChangedHeaderRebuildsExactlyWhatDependsOnIt) {
    EXPECT_EQ((Strings{"build/greet_Greeter.o", "build/hello_App.o", "bin/libgreet.so",
                       "bin/hello"}),
              Build());
    EXPECT_EQ(Strings{}, Build()) << "nothing changed";
    // Written in the same tick as the objects: not newer.
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\nint x;\n");
    EXPECT_EQ(Strings{}, Build());
    disk.Tick();
    disk.Create("src/hello/App.h", "#include \"greet/Greeter.h\"\nint y;\n");
    EXPECT_EQ((Strings{"build/hello_App.o", "bin/hello"}), Build());
    disk.Tick();
    disk.Create("src/greet/Greeter.h", "struct Greeter { int x; };\n");
    EXPECT_EQ((Strings{"build/greet_Greeter.o", "build/hello_App.o", "bin/libgreet.so",
                       "bin/hello"}),
              Build());
}

}  // namespace
