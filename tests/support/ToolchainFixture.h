#ifndef KIVBUILD_TESTS_TOOLCHAINFIXTURE_H
#define KIVBUILD_TESTS_TOOLCHAINFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kivbuild/Buildable.h"
#include "kivbuild/RunContext.h"

namespace kivbuild_test {

// Logging wrappers (ToolWrappers) first on PATH, over the real compiler or
// a fake one and fake DLL tools, in a fresh project with bin, lib and build
// as the working directory. The DLL tools are always fakes: the tests only
// look at their argument lists and outputs, and a Linux host rarely has them.
//
// The compiler's settings and PATH are process-wide, so every test starts
// from the ELF rules without debug or extra flags, no echo and standard error
// on the terminal, and leaves the target unknown and the settings cleared.
class ToolchainFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether c++ is a fake too, for tests that see nothing but its
    // argument lists and the files it names.
    virtual bool FakeCompiler() const { return false; }

    static void ResetCompilerSettings();
    // The directory of the fakes, behind the wrappers on PATH.
    std::string FakeToolDirectory() const { return mTools.Path() + "/real"; }
    // Makes a fake tool exit 1 when it reaches argument; the outputs named
    // before it are made.
    void FailAt(const std::string& tool, const std::string& argument) const;
    // What a fake c++ answers to -dumpmachine (x86_64-linux-gnu otherwise).
    void AnswerMachine(const std::string& machine) const;

    // Runs operation with both streams captured; returns what went to
    // standard output and keeps standard error in mStderr.
    template <typename Operation>
    std::string Quietly(Operation operation) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        operation();
        mStderr = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    // Builds item quietly; returns the console. Files the test wrote
    // before are older than the build (LetTheFileSystemClockMove), as a
    // user's edits are.
    std::string BuildQuietly(kivbuild::Buildable& item, int& result);
    // Builds with standard error going into kivbuild.log, as a logged run
    // does; returns the console.
    std::string BuildLogged(kivbuild::Buildable& item, int& result);

    std::vector<std::string> Calls() const { return mWrappers->Calls(); }

    // Each test is a run of its own.
    kivbuild::RunContext mRun;
    TempProject mTools{false};
    TempProject mProject;
    std::unique_ptr<ToolWrappers> mWrappers;
    std::string mStderr;

private:
    // Released in the reverse order, which gives PATH back as it was.
    std::unique_ptr<ScopedPathPrefix> mFakesFirst;
    std::unique_ptr<ScopedPathPrefix> mWrappersFirst;
};

}  // namespace kivbuild_test

#endif
