#ifndef KIVBUILD_TESTS_EXAMPLEPROJECT_H
#define KIVBUILD_TESTS_EXAMPLEPROJECT_H

#include <string>
#include <vector>

#include "InProcessProject.h"

namespace kivbuild_test {

// The example project of the README (examples/hello) in-process: the
// public framework module kiv::KProcess, the library greet of the public
// greet::Greeter, and the program hello of hello::App, executable and
// testable, which includes both headers and links greet. Its sources hold
// only their include lines, which is all the scripted toolchain reads.
class ExampleProject : public InProcessProject {
public:
    ExampleProject();

    // Replaces the first from in the build file by to.
    void EditBuildfile(const std::string& from, const std::string& to);
    // The progress lines of a logged build around lines.
    static std::vector<std::string> LoggedBuild(const std::vector<std::string>& lines);
    static const std::vector<std::string> NOTHING_TO_DO;
    // Every module compile, glue and main() compile and link of a full build.
    static const std::vector<std::string> EVERYTHING;

private:
    std::string mText;
};

}  // namespace kivbuild_test

#endif
