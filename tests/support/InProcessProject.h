#ifndef KIVBUILD_TESTS_INPROCESSPROJECT_H
#define KIVBUILD_TESTS_INPROCESSPROJECT_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScriptedRunner.h"
#include "TestSupport.h"
#include "VirtualFileSystem.h"
#include "kivbuild/BuildfileElement.h"

namespace kivbuild_test {

// The program's actions run in-process on the stand-ins, in milliseconds:
// the project on a VirtualFileSystem, its build file given as the text cpp
// would hand over (cpp does not run), the commands ended by a
// ScriptedRunner that writes what the toolchain would. Each Run is a run
// of its own, as a start of the program is: a fresh model read from the
// build file, a fresh RunContext, the ELF rules. The log goes into a real
// temporary directory, the working directory meanwhile, since it is a
// descriptor of the program's own.
class InProcessProject {
public:
    struct Result {
        bool succeeded = false;
        std::string out;  // the final line included, as the program prints it
        std::string err;
        std::string log;
        // What the commands that ran made, in the order they started.
        std::vector<std::string> made;
        std::vector<std::string> commands;
    };

    InProcessProject();
    ~InProcessProject();

    // The preprocessed text of src/KivBuildfile.
    void Buildfile(const std::string& text);
    // kivbuild with the arguments, one job unless they say otherwise, with
    // the runner's failures, messages and interrupt; the disk's clock moves
    // on a tick first, so that what the test wrote is older than the run.
    Result Run(std::vector<std::string> args = {});

    VirtualFileSystem disk;
    // Given to the runner of every later run.
    std::set<std::string> failing;
    std::map<std::string, int> killedBy;
    std::map<std::string, std::string> messages;
    int interruptAfter = -1;
    Order order = Order::FIRST_STARTED;

private:
    TempProject mLogDirectory;
    std::string mBuildfile;
    std::unique_ptr<kivbuild::BuildfileElement> mModel;
};

}  // namespace kivbuild_test

#endif
