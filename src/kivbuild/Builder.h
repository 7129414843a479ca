#ifndef KIVBUILD_BUILDER_H
#define KIVBUILD_BUILDER_H

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "kivbuild/Plan.h"
#include "kivbuild/Reporter.h"
#include "kivbuild/Runner.h"

namespace kivbuild {

// Runs a plan: starts every step whose item may run, up to the job limit,
// and hands each ended step to the reporter. Of the steps that may start,
// the one that took longest last time goes first (a step never timed counts
// as the median), so that a long compile does not start last and hold up
// the end; with one job, and among equals, plan order decides. A failed or
// interrupted step loses its outputs. After a failure nothing new starts,
// unless keepGoing, when everything that does not need the failed item goes
// on. After an interrupt nothing new starts and the running steps are sent
// the signal and waited for.
class Builder {
public:
    struct Options {
        int jobs = 1;
        bool keepGoing = false;
        // Every step is taken as done at once and succeeded, without running
        // anything or touching any file.
        bool dryRun = false;
    };

    Builder(Plan& plan, Runner& runner, Reporter& reporter, Options options);

    // False when an interrupt stopped the build.
    bool Run();

    // Runs a plan one step at a time, reported on the console (into the log
    // while standard error is redirected), as a build of single items does.
    static void RunOneAtATime(Plan& plan);

private:
    bool MayStart() const;
    void PassOnInterrupt();
    void StartReadySteps();
    // The next item that can start a step, in plan order; items that can
    // never run are marked skipped on the way.
    Plan::Item* NextReady();
    bool IsReady(Plan::Item& item);
    // How long the next step of item took last time.
    std::uint64_t ExpectedMs(const Plan::Item& item) const;
    void TakeExpectedTimes();
    void Record(const Plan::Step& step, std::uint64_t durationMs);
    void StartStep(Plan::Item& item);
    void FinishStep(Plan::Item& item, size_t index, int status,
                    const std::string& output);
    void EndItem(Plan::Item& item, Plan::Item::State state);
    void SkipUnfinished();

    Plan& mPlan;
    Runner& mRunner;
    Reporter& mReporter;
    Options mOptions;
    std::vector<Plan::Item*> mItems;
    size_t mFirstOpen;  // items before it have all ended
    struct Running {
        Plan::Item* item;
        size_t step;
        std::chrono::steady_clock::time_point started;
    };
    std::map<int, Running> mRunning;
    int mNextId;
    bool mFailed;
    bool mInterrupted;
};

}  // namespace kivbuild

#endif
