#ifndef KIVBUILD_BUILDSTATES_H
#define KIVBUILD_BUILDSTATES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kivbuild/Plan.h"

namespace kivbuild {

// What happened in one run of the program to the items and steps of its
// plans: a plan says what to do and stays as it was made; the Builder keeps
// here how far each item has come, and the Reporter and the outcome of a
// target's work read it from here. An item planned in an earlier plan of
// the same run (a module built alone, then linked) keeps its end.
class BuildStates {
public:
    // UP_TO_DATE: an item decided once it could start (Plan::Item::
    // decidedAtStart) found nothing to do; none of its steps ran.
    enum State {
        WAITING,
        RUNNING,
        SUCCEEDED,
        UP_TO_DATE,
        FAILED,
        INTERRUPTED,
        SKIPPED
    };

    struct Step {
        bool finished = false;
        int status = -1;
        std::string output;
        // It could not be started at all; output says why.
        bool startFailed = false;
        // How long the step took last time, in milliseconds; 0 unknown.
        std::uint64_t expectedMs = 0;
        // Why it runs, when that was found only as it was to start.
        std::string explanation;
    };

    struct Item {
        State state = WAITING;
        std::size_t nextStep = 0;  // the step to start next
        int stepsRunning = 0;
        // A step failed or was interrupted: nothing more starts, and the
        // item ends so once its running steps have ended.
        State ending = RUNNING;
        std::vector<Step> steps;
    };

    // The items of plan not known yet, waiting, none of their steps run.
    void Add(const Plan& plan);
    // Adds item if it is not known yet.
    Item& Of(const Plan::ItemPtr& item);
    // Of items known only.
    Item& Of(const Plan::Item& item);
    const Item& Of(const Plan::Item& item) const;
    // WAITING for an item not known.
    State StateOf(const Plan::Item& item) const;
    bool IsDone(const Plan::Item& item) const;
    // Whether what item makes is there and current: it succeeded, or had
    // nothing to do.
    bool HasSucceeded(const Plan::Item& item) const;
    const Step& StepOf(const Plan::Item& item, std::size_t index) const;

private:
    std::map<const Plan::Item*, Item> mItems;
    // Every item known, kept so that no later item takes its address.
    std::vector<Plan::ItemPtr> mKept;
};

}  // namespace kivbuild

#endif
