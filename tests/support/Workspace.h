#ifndef KIVBUILD_TESTS_WORKSPACE_H
#define KIVBUILD_TESTS_WORKSPACE_H

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace kivbuild_test {

// A project of its own for end-to-end runs of the real binary, with logging
// wrappers for the toolchain first on PATH and a directory of its own
// beside it (toolHome) for anything else a test needs there.
struct Workspace {
    typedef std::map<std::string, std::string> Files;

    explicit Workspace(const std::vector<std::string>& tools = {"c++", "cc", "cpp", "ar"});

    // Writes files below the project; build files are dated back, so that
    // a run soon after may keep what cpp made of them.
    void Write(const Files& files) const;
    // kivbuild in the project, the wrappers' log cleared first.
    RunResult Kivbuild(const std::vector<std::string>& args = {"-j1"});
    // A program of the project, started from toolHome.
    RunResult Run(const std::string& program) const;
    std::string Log() const;

    TempProject project{false};
    TempProject toolHome{false};
    ToolWrappers tools;
};

// Sets an environment variable for the object's lifetime (unset for
// nullptr), for the real binary and every tool it starts.
class ScopedVariable {
public:
    ScopedVariable(const std::string& name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string mName;
    bool mWasSet;
    std::string mPrevious;
};

}  // namespace kivbuild_test

#endif
