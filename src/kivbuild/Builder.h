#ifndef KIVBUILD_BUILDER_H
#define KIVBUILD_BUILDER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivbuild/BuildStates.h"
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
// on. A step that cannot be started stops the start of every other, also
// with keepGoing. After an interrupt nothing new starts and the running
// steps are sent the signal and waited for. The plan's copies (published
// headers) run first, in the program itself, before any command starts.
// The plan is only read; how far each item and step has come is kept in
// the Builder's BuildStates.
class Builder {
public:
    struct Options {
        int jobs = 1;
        bool keepGoing = false;
        // Every step is taken as done at once and succeeded, without running
        // anything or touching any file.
        bool dryRun = false;
    };

    // What happens to the items is kept in states, which may know items of
    // earlier plans of the run.
    Builder(const Plan& plan, BuildStates& states, Runner& runner,
            Reporter& reporter, Options options);

    // False when an interrupt stopped the build.
    bool Run();

    // Runs a plan one step at a time, reported on the console (into the log
    // while standard error is redirected), as a build of single items does;
    // its items' ends go into the states of the run.
    static void RunOneAtATime(const Plan& plan);

private:
    bool MayStart() const;
    void PassOnInterrupt();
    void StartReadySteps();
    // The next item that can start a step, of those that may have become
    // able to since they were last looked at; items that can never run are
    // marked skipped on the way.
    const Plan::Item* NextReady();
    bool IsReady(const Plan::Item& item);
    // Notes that item may be able to start a step now (its own step started
    // or ended), and with ends its dependents, which wait for it.
    void Reconsider(const Plan::Item& item);
    void ReconsiderDependents(const Plan::Item& item);
    // Which candidate goes first: the longest expected step, or with one
    // job plan order; among equals plan order.
    std::pair<std::uint64_t, size_t> Priority(size_t index) const;
    void FindDependents();
    // Nothing starts before the plan's copies have ended.
    bool WaitsForCopies(const Plan::Item& item) const;
    void Copy(const Plan::Item& item, size_t index);
    // How long the next step of item took last time.
    std::uint64_t ExpectedMs(const Plan::Item& item) const;
    void TakeExpectedTimes();
    void KeepMessages(const Plan::Item& item, size_t index);
    // started: when the step started, null for one that runs in kivbuild.
    void Record(const Plan::Step& step, const BuildStates::Step& state,
                const Plan::Start* started, std::uint64_t durationMs);
    bool IsCurrentNow(const Plan::Item& item);
    void StartStep(const Plan::Item& item);
    void FinishStep(const Plan::Item& item, size_t index, int status,
                    const std::string& output);
    void EndItem(const Plan::Item& item, BuildStates::State state);
    void SkipUnfinished();

    const Plan& mPlan;
    Runner& mRunner;
    Reporter& mReporter;
    Options mOptions;
    std::vector<const Plan::Item*> mItems;
    BuildStates& mStates;
    // Every item of the plan by its place, and the places of the items that
    // wait for it (as a prerequisite, the item it comes after, or the
    // copies that go before everything).
    std::unordered_map<const Plan::Item*, size_t> mPlaces;
    std::vector<std::vector<size_t>> mDependents;
    // The items that may be able to start a step, by priority: every other
    // is waiting for an event that reconsiders it. Looking at the few that
    // may have changed keeps a build of many items linear.
    std::set<std::pair<std::uint64_t, size_t>> mCandidates;
    struct Running {
        const Plan::Item* item;
        size_t step;
        std::chrono::steady_clock::time_point started;
        // Before the step wrote its generated source or started.
        Plan::Start start;
    };
    std::map<int, Running> mRunning;
    int mNextId;
    bool mFailed;
    bool mStartFailed;
    bool mInterrupted;
};

}  // namespace kivbuild

#endif
