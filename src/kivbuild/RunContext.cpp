#include "kivbuild/RunContext.h"

namespace kivbuild {

namespace {

RunContext* gCurrent = nullptr;

}  // namespace

RunContext::RunContext() : mPrevious(gCurrent) { gCurrent = this; }

RunContext::~RunContext() { gCurrent = mPrevious; }

RunContext& RunContext::Current() {
    if (gCurrent) return *gCurrent;
    static RunContext program;
    return program;
}

BuildStates& RunContext::States() { return mStates; }

bool RunContext::FirstTime(const std::string& text) { return mSaid.insert(text).second; }

}  // namespace kivbuild
