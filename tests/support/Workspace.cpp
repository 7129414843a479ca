/*
 * Sets up and drives end-to-end runs: a test writes project files, runs the binary, then inspects
 * the result, the log or the built program. Each run clears the wrappers' log first, so earlier
 * calls don't mix in. Environment changes last for a scope and are then undone.
 */
#include "Workspace.h"

#include <cstdlib>

namespace kivbuild_test {

// toolHome must stay declared before tools: members initialise in declaration order, and this
// reads its path.
Workspace::Workspace(const std::vector<std::string>& toolNames)
    : tools(toolHome.Path() + "/wrappers", toolNames) {}

void Workspace::Write(const Files& files) const {
    for (const auto& file : files) {
        project.Write(file.first, file.second);
        // Matches anywhere in the path, so sub/KivBuildfile is dated back too.
        if (file.first.find("KivBuildfile") != std::string::npos) project.Backdate(file.first);
    }
}

RunResult Workspace::Kivbuild(const std::vector<std::string>& args) {
    tools.ClearLog();
    return RunKivbuild(project.Path(), args, tools.PathValue());
}

RunResult Workspace::Run(const std::string& program) const {
    return RunShell(toolHome.Path(), ShellQuote(project.Path() + "/" + program));
}

std::string Workspace::Log() const {
    return project.Exists("kivbuild.log") ? project.Read("kivbuild.log") : "";
}

ScopedVariable::ScopedVariable(const std::string& name, const char* value) : mName(name) {
    const char* previous = std::getenv(name.c_str());
    mWasSet = previous != nullptr;
    // Copied before the change below, since setenv may invalidate getenv's pointer.
    if (previous) mPrevious = previous;
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

ScopedVariable::~ScopedVariable() {
    // An empty mPrevious alone could not tell a variable set to "" from an unset one.
    if (mWasSet)
        setenv(mName.c_str(), mPrevious.c_str(), 1);
    else
        unsetenv(mName.c_str());
}

}  // namespace kivbuild_test
