/*
 * Lays two directories over PATH for each test, logging wrappers in front of fake tools, and
 * resets the process-wide compiler settings before and after. A build's call reaches the wrapper,
 * is logged, and goes on to the fake or the real program behind it. Tests steer the fakes through
 * small files beside them, which the script reads on each call. SetUp has to put the fakes on PATH
 * before it makes the wrappers.
 */
#include "ToolchainFixture.h"

#include <sys/stat.h>

#include <fstream>

#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/Process.h"

namespace kivbuild_test {

namespace {

using kivbuild::Compiler;

// Stands in for c++, dllwrap, dlltool and ar: makes the files named after
// "-o", "--output-def" and "--output-lib" (and ar's archive, its second
// argument), answers "-dumpmachine" from the file "machine" beside it, and
// fails at the argument named in "<tool>.fail-at".
const char* const FAKE_TOOL =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\"); tool=$(basename \"$0\")\n"
    "if [ \"$tool\" = ar ]; then : > \"$2\" || exit 1; fi\n"
    "failAt=$(cat \"$dir/$tool.fail-at\" 2>/dev/null)\n"
    "if [ \"$1\" = -dumpmachine ]; then\n"
    "  if [ -e \"$dir/machine\" ]; then cat \"$dir/machine\"; "
    "else echo x86_64-linux-gnu; fi; exit 0\n"
    "fi\n"
    "while [ $# -gt 0 ]; do\n"
    "  if [ -n \"$failAt\" ] && [ \"$1\" = \"$failAt\" ]; then exit 1; fi\n"
    "  case \"$1\" in -o|--output-def|--output-lib) shift; : > \"$1\" || exit 1;; esac\n"
    "  shift\n"
    "done\n";

void WriteExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

}  // namespace

void ToolchainFixture::SetUp() {
    mTools.MakeDirectory("real");
    std::vector<std::string> fakes = {"dllwrap", "dlltool"};
    // Without a fake compiler, the wrappers of c++ and ar find the programs installed on the host.
    if (FakeCompiler()) {
        fakes.push_back("c++");
        fakes.push_back("ar");
    }
    for (const std::string& tool : fakes)
        WriteExecutable(FakeToolDirectory() + "/" + tool, FAKE_TOOL);
    // The wrappers find the program they run on PATH while they are made.
    mFakesFirst = std::make_unique<ScopedPathPrefix>(FakeToolDirectory());
    mWrappers = std::make_unique<ToolWrappers>(mTools.Path() + "/wrappers");
    mWrappersFirst = std::make_unique<ScopedPathPrefix>(mWrappers->Directory());

    kivbuild::Process::mEcho = false;
    Compiler::SetTarget(Compiler::TARGET_ELF);
    ResetCompilerSettings();
    for (const char* dir : {"bin", "lib", "build"}) mProject.MakeDirectory(dir);
}

void ToolchainFixture::TearDown() {
    kivbuild::Filesystem::RestoreStderr();
    // Each object restores the PATH it found, and this one found the fakes in front. Released the
    // other way round, the directory of the fakes would stay on PATH.
    mWrappersFirst.reset();
    mFakesFirst.reset();
    Compiler::SetTarget(Compiler::TARGET_UNKNOWN);
    ResetCompilerSettings();
}

void ToolchainFixture::ResetCompilerSettings() {
    Compiler::SetDebug(false);
    Compiler::ClearParameters();
    Compiler::ClearLibraries();
    Compiler::ClearLinkerParameters();
    Compiler::SetLauncher({});
    Compiler::SetProjectRoot("");
}

// The fake handles its arguments from left to right, so outputs named after the failing argument
// are not made. An empty argument switches the failure off.
void ToolchainFixture::FailAt(const std::string& tool, const std::string& argument) const {
    std::ofstream(FakeToolDirectory() + "/" + tool + ".fail-at") << argument;
}

void ToolchainFixture::AnswerMachine(const std::string& machine) const {
    std::ofstream(FakeToolDirectory() + "/machine") << machine << "\n";
}

std::string ToolchainFixture::BuildQuietly(kivbuild::Buildable& item, int& result) {
    LetTheFileSystemClockMove();
    // The lambda returns nothing to Quietly, so the build's result leaves through the reference.
    return Quietly([&] { result = item.Build(); });
}

std::string ToolchainFixture::BuildLogged(kivbuild::Buildable& item, int& result) {
    LetTheFileSystemClockMove();
    std::string reason;
    // The relative name puts the log into the project, which is the working directory. A failed
    // redirection is reported, but the build still runs.
    EXPECT_TRUE(kivbuild::Filesystem::RedirectStderrToFile("kivbuild.log", reason)) << reason;
    testing::internal::CaptureStdout();
    result = item.Build();
    std::string console = testing::internal::GetCapturedStdout();
    kivbuild::Filesystem::RestoreStderr();
    return console;
}

}  // namespace kivbuild_test
