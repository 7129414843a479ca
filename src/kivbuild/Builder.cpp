#include "kivbuild/Builder.h"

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
        Plan::Item* item = mRunning[finished.id];
        mRunning.erase(finished.id);
        FinishStep(*item, finished.status, finished.output);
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
    for (size_t i = mFirstOpen; i < mItems.size(); ++i)
        if (IsReady(*mItems[i])) return mItems[i];
    return nullptr;
}

bool Builder::IsReady(Plan::Item& item) {
    if (item.IsDone() || item.stepRunning) return false;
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
    Plan::Step& step = item.steps[item.nextStep++];
    item.state = Plan::Item::RUNNING;
    item.stepRunning = true;
    mReporter.StepStarted(item);
    std::string error;
    if (mOptions.dryRun) {
        FinishStep(item, 0, "");
        mReporter.Update(mPlan);
        return;
    }
    for (const std::string& stale : step.staleOutputs) Filesystem::Remove(stale);
    if (!step.generatedFile.empty() &&
        !Filesystem::WriteFile(step.generatedFile, step.generatedText,
                               step.generatedMode)) {
        FinishStep(item, 1, "Cannot write " + step.generatedFile + "\n");
    } else if (!mRunner.Start(mNextId, step.command, error)) {
        FinishStep(item, 1, error);
    } else {
        mRunning[mNextId++] = &item;
        return;
    }
    mReporter.Update(mPlan);
}

void Builder::FinishStep(Plan::Item& item, int status,
                         const std::string& output) {
    Plan::Step& step = item.steps[item.nextStep - 1];
    item.stepRunning = false;
    step.finished = true;
    // The child has written these behind the back of the stat cache.
    for (const std::string& output : step.outputs) Filesystem::Forget(output);
    step.status = status;
    step.output = output;
    if (status == 0 && !mOptions.dryRun && !step.linkName.empty() &&
        !Filesystem::MakeSymbolicLink(step.linkTarget, step.linkName)) {
        step.status = 1;
        step.output += "Cannot make the link " + step.linkName + "\n";
    }
    mReporter.StepFinished(item);
    if (step.status != 0) {
        for (const std::string& output : step.outputs) Filesystem::Remove(output);
        if (!mInterrupted) mFailed = true;
        EndItem(item, mInterrupted ? Plan::Item::INTERRUPTED
                                   : Plan::Item::FAILED);
    } else if (item.nextStep == item.steps.size()) {
        EndItem(item, Plan::Item::SUCCEEDED);
    }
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
