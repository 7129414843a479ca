#ifndef KIVBUILD_RUNCONTEXT_H
#define KIVBUILD_RUNCONTEXT_H

#include <memory>
#include <set>
#include <string>

#include "kivbuild/BuildMemory.h"
#include "kivbuild/BuildStates.h"
#include "kivbuild/BuildfileReader.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/ProcessRunner.h"

namespace kivbuild {

// What one run of the program keeps while it lasts, in one object rather
// than in statics of every class: what the stat cache saw, the files no
// clean may delete and the refusals named, the rule set and the compiler
// driver's answer, the reader of the build files and its cache, how far
// the run's items have come, the record and dependency log of its build,
// the warnings given, and the runner of its commands (child processes, or
// a stand-in in a test). While an object of
// this class lives it is the run's (one at a time; a later one stands in
// for an earlier one until it goes), so that every test starts from
// nothing; without one, each class keeps its part in a state of its own.
class RunContext {
public:
    RunContext();
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    static RunContext& Current();

    BuildStates& States();
    BuildfileReader& Buildfiles();
    // What earlier builds left in build/, loaded anew for each build of the
    // run and kept until the run ends.
    BuildMemory& LoadMemory();
    Runner& Commands();
    // Runs the commands of the builds with runner (child processes for
    // null) from now on; the runner is not owned.
    void UseRunner(Runner* runner);
    // True the first time text is given in the run: a warning is given
    // once however many times it applies.
    bool FirstTime(const std::string& text);

private:
    // The context that stands in while none lives: it leaves every class
    // its own state.
    struct Standing {};
    explicit RunContext(Standing);

    RunContext* mPrevious;
    Filesystem::RunState mFiles;
    Filesystem::RunState* mPreviousFiles;
    Compiler::RuleSet mRules;
    Compiler::RuleSet* mPreviousRules;
    BuildStates mStates;
    BuildfileReader mBuildfiles;
    std::set<std::string> mSaid;
    ProcessRunner mProcesses;
    Runner* mRunner;
    std::unique_ptr<BuildMemory> mMemory;
};

}  // namespace kivbuild

#endif
