/*
 * Runs kivbuild command lines inside the test process, with a scripted runner in place of real
 * tools. Buildfile keeps the text; each Run parses it into a new model, resolves its names,
 * carries out the action and returns what was printed, logged and made. The switches are
 * process-wide, so runs must not overlap.
 */
#include "InProcessProject.h"

#include <gtest/gtest.h>

#include "kivbuild/Compiler.h"
#include "kivbuild/KivBuild.h"
#include "kivbuild/Parser.h"
#include "kivbuild/Process.h"
#include "kivbuild/RunContext.h"

namespace kivbuild_test {

namespace {

using kivbuild::Compiler;
using kivbuild::KivBuild;

// The switches a command line sets are process-wide: off before and after.
void ResetSwitches() {
    kivbuild::Process::mEcho = false;
    Compiler::SetDebug(false);
    KivBuild::mCommandParams.clear();
    KivBuild::mBuildfile = nullptr;
}

}  // namespace

InProcessProject::InProcessProject() {
    for (const char* directory : {"src", "bin", "lib", "build"}) disk.MakeDirectories(directory);
}

// This body runs before the members are destroyed, so KivBuild::mBuildfile is cleared while the
// model still exists.
InProcessProject::~InProcessProject() { ResetSwitches(); }

void InProcessProject::Buildfile(const std::string& text) {
    mBuildfile = "# 1 \"src/KivBuildfile\"\n" + text;
    disk.Create("src/KivBuildfile", text);
}

InProcessProject::Result InProcessProject::Run(std::vector<std::string> args) {
    // A run starts after whatever the test did before it, a tick later.
    disk.Tick();
    ResetSwitches();
    kivbuild::RunContext run;
    // A fixed target keeps output names such as bin/libgreet.so the same on every host.
    Compiler::SetTarget(Compiler::TARGET_ELF);
    ScriptedRunner runner(order, &disk);
    runner.mFailing = failing;
    runner.mKilledBy = killedBy;
    runner.mMessages = messages;
    runner.mInterruptAfter = interruptAfter;
    run.UseRunner(&runner);

    std::vector<char*> argv{const_cast<char*>("kivbuild")};
    bool jobsGiven = false;
    for (std::string& arg : args) {
        // The pointers lead into args, which therefore must stay unchanged until the command line
        // is read.
        argv.push_back(&arg[0]);
        // Matches by prefix, so "-j", "-j4" and "--jobs=4" all count as given.
        if (arg.compare(0, 2, "-j") == 0 || arg.compare(0, 6, "--jobs") == 0) jobsGiven = true;
    }
    KivBuild::CommandLine commandLine =
        KivBuild::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
    if (!jobsGiven) commandLine.jobs = 1;

    Result result;
    mModel = std::make_unique<kivbuild::BuildfileElement>();
    kivbuild::Parser parser;
    // Capturing starts before the parser does, so that errors in the build file end up in
    // result.err.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parser.Start(mModel.get());
    parser.Parse(mBuildfile.data(), static_cast<int>(mBuildfile.size()));
    parser.Finish();
    // Names are resolved even after parse errors; either kind of failure skips the action below,
    // but the final line is still printed.
    bool read = mModel->ResolveNames() && !parser.HadErrors();
    KivBuild::mBuildfile = mModel.get();
    result.succeeded = read && KivBuild::RunAction(commandLine);
    std::cout << KivBuild::FinalLine(commandLine, result.succeeded) << std::endl;
    result.err = testing::internal::GetCapturedStderr();
    result.out = testing::internal::GetCapturedStdout();
    result.log = mLogDirectory.Exists("kivbuild.log") ? mLogDirectory.Read("kivbuild.log") : "";
    result.made = runner.Made();
    for (const kivbuild::Compiler::Command& command : runner.mCommands)
        result.commands.push_back(Compiler::CommandLine(command));
    ResetSwitches();
    return result;
}

}  // namespace kivbuild_test
