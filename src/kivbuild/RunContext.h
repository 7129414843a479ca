#ifndef KIVBUILD_RUNCONTEXT_H
#define KIVBUILD_RUNCONTEXT_H

#include <set>
#include <string>

#include "kivbuild/BuildStates.h"

namespace kivbuild {

// What one run of the program keeps while it lasts, in one object rather
// than in statics of its own in every class: how far the run's items have
// come, the warnings given. While an object of this class lives it is the run's (one at a
// time; a later one stands in for an earlier one until it goes), so that a
// test starts from nothing; without one, the program's own is used.
class RunContext {
public:
    RunContext();
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    static RunContext& Current();

    BuildStates& States();
    // True the first time text is given in the run: a warning is given
    // once however many times it applies.
    bool FirstTime(const std::string& text);

private:
    RunContext* mPrevious;
    BuildStates mStates;
    std::set<std::string> mSaid;
};

}  // namespace kivbuild

#endif
