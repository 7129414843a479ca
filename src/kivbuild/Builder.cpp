#include "kivbuild/Builder.h"

#include <algorithm>

#include "kivbuild/Filesystem.h"
#include "kivbuild/Process.h"
#include "kivbuild/ProcessRunner.h"

namespace kivbuild {

Builder::Builder(Plan& plan, Runner& runner, Reporter& reporter,
                 Options options)
    : mPlan(plan),
      mRunner(runner),
      mReporter(reporter),
      mOptions(options),
      mItems(plan.Items()),
      mFirstOpen(0),
      mNextId(0),
      mFailed(false),
      mInterrupted(false) {}

bool Builder::Run() {
    TakeExpectedTimes();
    mReporter.Start(mPlan);
    for (;;) {
        if (!mInterrupted && mRunner.Interrupt() != 0) PassOnInterrupt();
        if (MayStart()) StartReadySteps();
        if (mRunning.empty()) break;
        Runner::Finished finished;
        if (!mRunner.WaitForOne(finished)) {
            PassOnInterrupt();
            continue;
        }
        Running running = mRunning[finished.id];
        mRunning.erase(finished.id);
        FinishStep(*running.item, running.step, finished.status, finished.output);
        Record(running.item->steps[running.step],
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - running.started)
                   .count());
        mReporter.Update(mPlan);
    }
    SkipUnfinished();
    mReporter.Finish(mPlan);
    return !mInterrupted;
}

void Builder::RunOneAtATime(Plan& plan) {
    ProcessRunner runner;
    Reporter::ConsoleOutput console;
    Reporter::Options options;
    options.logged = Filesystem::IsStderrRedirected();
    options.echo = Process::mEcho;
    Reporter reporter(console, options);
    Builder(plan, runner, reporter, Options()).Run();
}

bool Builder::MayStart() const {
    return !mInterrupted && (mOptions.keepGoing || !mFailed);
}

// Every running child hears of each interrupt that arrives, the second
// one too, and the build still waits for all of them.
void Builder::PassOnInterrupt() {
    mInterrupted = true;
    mRunner.PassOn(mRunner.Interrupt());
}

void Builder::StartReadySteps() {
    while (static_cast<int>(mRunning.size()) < mOptions.jobs) {
        Plan::Item* item = NextReady();
        if (!item) return;
        StartStep(*item);
    }
}

Plan::Item* Builder::NextReady() {
    while (mFirstOpen < mItems.size() && mItems[mFirstOpen]->IsDone())
        ++mFirstOpen;
    Plan::Item* chosen = nullptr;
    for (size_t i = mFirstOpen; i < mItems.size(); ++i) {
        if (!IsReady(*mItems[i])) continue;
        if (mOptions.jobs == 1) return mItems[i];
        if (!chosen || ExpectedMs(*mItems[i]) > ExpectedMs(*chosen))
            chosen = mItems[i];
    }
    return chosen;
}

std::uint64_t Builder::ExpectedMs(const Plan::Item& item) const {
    return item.steps[item.nextStep].expectedMs;
}

void Builder::TakeExpectedTimes() {
    BuildRecord* record = mPlan.Record();
    if (!record) return;
    std::vector<std::uint64_t> known;
    std::vector<Plan::Step*> unknown;
    for (Plan::Item* item : mItems)
        for (Plan::Step& step : item->steps)
            if (const BuildRecord::Entry* entry = record->Find(step.recordedOutput)) {
                step.expectedMs = entry->durationMs;
                known.push_back(entry->durationMs);
            } else {
                unknown.push_back(&step);
            }
    if (known.empty()) return;
    std::nth_element(known.begin(), known.begin() + known.size() / 2, known.end());
    for (Plan::Step* step : unknown) step->expectedMs = known[known.size() / 2];
}

// What a step made goes into the record with its command, its time now and
// how long the step took, and a compile's dependency list into the
// dependency log; what a failed step was making is known no more.
void Builder::Record(const Plan::Step& step, std::uint64_t durationMs) {
    BuildRecord* record = mPlan.Record();
    if (!record || step.recordedOutput.empty()) return;
    if (step.status != 0) {
        for (const std::string& output : step.outputs) record->Forget(output);
        return;
    }
    // Every file the step wrote is listed, so that clean finds them all
    // even once no module names them; only the main output is timed.
    std::vector<std::string> written = step.outputs;
    if (!step.generatedFile.empty()) written.push_back(step.generatedFile);
    for (const std::string& file : written)
        if (file != step.recordedOutput)
            record->Set(file, {}, Filesystem::GetTimestamp(file), 0);
    record->Set(step.recordedOutput, step.recordedCommand,
                Filesystem::GetTimestamp(step.recordedOutput), durationMs);
    // Read now, while the dependency file is fresh, so that the next run
    // need not.
    std::vector<std::string> dependencies;
    if (!step.dependencyFile.empty())
        mPlan.GetDependencies(step.recordedOutput, step.dependencyFile, dependencies);
}

bool Builder::IsReady(Plan::Item& item) {
    if (item.IsDone() || item.ending != Plan::Item::RUNNING ||
        item.nextStep == item.steps.size())
        return false;
    if (item.stepsRunning > 0 && item.steps[item.nextStep].waitsForPrevious)
        return false;
    if (item.nextStep < item.freeSteps || item.nextStep > item.freeSteps)
        return true;
    for (const Plan::ItemPtr& prerequisite : item.prerequisites) {
        if (prerequisite->state == Plan::Item::SUCCEEDED) continue;
        if (prerequisite->IsDone()) {
            EndItem(item, Plan::Item::SKIPPED);
            mReporter.Update(mPlan);
        }
        return false;
    }
    return !item.after || item.after->IsDone();
}

void Builder::StartStep(Plan::Item& item) {
    size_t index = item.nextStep++;
    Plan::Step& step = item.steps[index];
    item.state = Plan::Item::RUNNING;
    ++item.stepsRunning;
    mReporter.StepStarted(item);
    std::string error;
    if (mOptions.dryRun) {
        FinishStep(item, index, 0, "");
        mReporter.Update(mPlan);
        return;
    }
    for (const std::string& stale : step.staleOutputs) Filesystem::Remove(stale);
    if (!step.generatedFile.empty() &&
        !Filesystem::WriteFile(step.generatedFile, step.generatedText, error,
                               step.generatedMode)) {
        FinishStep(item, index, 1,
                   "Cannot write " + step.generatedFile + ": " + error + "\n");
    } else if (!mRunner.Start(mNextId, step.command, error)) {
        FinishStep(item, index, 1, error);
    } else {
        mRunning[mNextId++] = {&item, index, std::chrono::steady_clock::now()};
        return;
    }
    mReporter.Update(mPlan);
}

void Builder::FinishStep(Plan::Item& item, size_t index, int status,
                         const std::string& output) {
    Plan::Step& step = item.steps[index];
    --item.stepsRunning;
    step.finished = true;
    // The child has written these behind the back of the stat cache.
    for (const std::string& output : step.outputs) Filesystem::Forget(output);
    step.status = status;
    step.output = output;
    std::string reason;
    if (status == 0 && !mOptions.dryRun && !step.linkName.empty() &&
        !Filesystem::MakeSymbolicLink(step.linkTarget, step.linkName, reason)) {
        step.status = 1;
        step.output += "Cannot make link " + step.linkName + ": " + reason + "\n";
    }
    mReporter.StepFinished(item);
    if (step.status != 0) {
        for (const std::string& output : step.outputs) Filesystem::Remove(output);
        if (!mInterrupted) mFailed = true;
        // The first end that went wrong is the item's.
        if (item.ending == Plan::Item::RUNNING)
            item.ending = mInterrupted ? Plan::Item::INTERRUPTED
                                       : Plan::Item::FAILED;
    }
    if (item.stepsRunning > 0) return;
    if (item.ending != Plan::Item::RUNNING)
        EndItem(item, item.ending);
    else if (item.nextStep == item.steps.size())
        EndItem(item, Plan::Item::SUCCEEDED);
}

void Builder::EndItem(Plan::Item& item, Plan::Item::State state) {
    item.state = state;
    for (const std::string& temporary : item.temporaries)
        Filesystem::Remove(temporary);
}

void Builder::SkipUnfinished() {
    for (Plan::Item* item : mItems)
        if (!item->IsDone()) EndItem(*item, Plan::Item::SKIPPED);
}

}  // namespace kivbuild
