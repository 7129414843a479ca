/*
 * Keeps the stack of run contexts. Constructing one makes it current and hands its file state and
 * rule set to Filesystem and Compiler; destroying it puts back what was there before, so contexts
 * must end in the reverse order of their construction.
 */
#include "kivbuild/RunContext.h"

namespace kivbuild {

namespace {

RunContext* gCurrent = nullptr;

}  // namespace

RunContext::RunContext()
    : mPrevious(gCurrent),
      mPreviousFiles(Filesystem::UseRunState(&mFiles)),
      mPreviousRules(Compiler::UseRuleSet(&mRules)),
      mRunner(&mProcesses) {
    gCurrent = this;
}

RunContext::RunContext(Standing)
    : mPrevious(nullptr),
      mPreviousFiles(nullptr),
      mPreviousRules(nullptr),
      mRunner(&mProcesses) {}

RunContext::~RunContext() {
    // The standing context never became current and took nothing over, so it has nothing to
    // restore.
    if (gCurrent != this) return;  // the one standing in
    gCurrent = mPrevious;
    Compiler::UseRuleSet(mPreviousRules);
    Filesystem::UseRunState(mPreviousFiles);
}

RunContext& RunContext::Current() {
    if (gCurrent) return *gCurrent;
    static RunContext standing{Standing()};
    return standing;
}

BuildStates& RunContext::States() { return mStates; }

BuildfileReader& RunContext::Buildfiles() { return mBuildfiles; }

BuildMemory& RunContext::LoadMemory() {
    // The old memory is destroyed before the new one is constructed, so references from an earlier
    // call end here.
    mMemory.reset();
    mMemory = std::make_unique<BuildMemory>();
    return *mMemory;
}

Runner& RunContext::Commands() { return *mRunner; }

void RunContext::UseRunner(Runner* runner) {
    mRunner = runner ? runner : &mProcesses;
}

bool RunContext::FirstTime(const std::string& text) {
    return mSaid.insert(text).second;
}

}  // namespace kivbuild
