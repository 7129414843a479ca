#include "kivbuild/Builder.h"

#include <algorithm>

#include "kivbuild/Filesystem.h"
#include "kivbuild/Process.h"
#include "kivbuild/RunContext.h"
#include "kivbuild/TerminalText.h"

namespace kivbuild {

Builder::Builder(const Plan& plan, BuildStates& states, Runner& runner,
                 Reporter& reporter, Options options)
    : mPlan(plan),
      mRunner(runner),
      mReporter(reporter),
      mOptions(options),
      mItems(plan.Items()),
      mStates(states),
      mNextId(0),
      mFailed(false),
      mStartFailed(false),
      mInterrupted(false) {}

bool Builder::Run() {
    mStates.Add(mPlan);
    TakeExpectedTimes();
    FindDependents();
    mReporter.Start(mPlan, mStates);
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
        FinishStep(*running.item, running.step, finished.status,
                   finished.output);
        Record(running.item->steps[running.step],
               mStates.StepOf(*running.item, running.step), &running.start,
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - running.started)
                   .count());
        KeepMessages(*running.item, running.step);
        mReporter.Update();
    }
    SkipUnfinished();
    mReporter.Finish();
    return !mInterrupted;
}

void Builder::RunOneAtATime(const Plan& plan) {
    Reporter::ConsoleOutput console;
    Reporter::Options options;
    options.logged = Filesystem::IsStderrRedirected();
    options.echo = Process::mEcho;
    Reporter reporter(console, options);
    RunContext& run = RunContext::Current();
    Builder(plan, run.States(), run.Commands(), reporter, Options()).Run();
}

// A tool that cannot be started would fail every step that needs it, so
// that stops the build whatever keepGoing says.
bool Builder::MayStart() const {
    return !mInterrupted && !mStartFailed && (mOptions.keepGoing || !mFailed);
}

// Every running child hears of each interrupt that arrives, the second
// one too, and the build still waits for all of them.
void Builder::PassOnInterrupt() {
    mInterrupted = true;
    mRunner.PassOn(mRunner.Interrupt());
}

void Builder::StartReadySteps() {
    while (MayStart() && static_cast<int>(mRunning.size()) < mOptions.jobs) {
        const Plan::Item* item = NextReady();
        if (!item) return;
        StartStep(*item);
    }
}

const Plan::Item* Builder::NextReady() {
    while (!mCandidates.empty()) {
        size_t index = mCandidates.begin()->second;
        mCandidates.erase(mCandidates.begin());
        if (IsReady(*mItems[index])) return mItems[index];
    }
    return nullptr;
}

void Builder::FindDependents() {
    mDependents.assign(mItems.size(), {});
    for (size_t i = 0; i < mItems.size(); ++i) mPlaces[mItems[i]] = i;
    for (size_t i = 0; i < mItems.size(); ++i) {
        std::vector<const Plan::Item*> awaited;
        for (const Plan::ItemPtr& prerequisite : mItems[i]->prerequisites)
            awaited.push_back(prerequisite.get());
        if (mItems[i]->after) awaited.push_back(mItems[i]->after.get());
        const Plan::ItemPtr& copies = mPlan.Copies();
        if (copies && copies.get() != mItems[i])
            awaited.push_back(copies.get());
        // Items of an earlier plan of the run have ended already.
        for (const Plan::Item* item : awaited) {
            auto place = mPlaces.find(item);
            if (place != mPlaces.end()) mDependents[place->second].push_back(i);
        }
        mCandidates.insert(Priority(i));
    }
}

void Builder::Reconsider(const Plan::Item& item) {
    auto place = mPlaces.find(&item);
    if (place != mPlaces.end()) mCandidates.insert(Priority(place->second));
}

void Builder::ReconsiderDependents(const Plan::Item& item) {
    auto place = mPlaces.find(&item);
    if (place == mPlaces.end()) return;
    for (size_t dependent : mDependents[place->second])
        mCandidates.insert(Priority(dependent));
}

std::pair<std::uint64_t, size_t> Builder::Priority(size_t index) const {
    const Plan::Item& item = *mItems[index];
    const BuildStates::Item& state = mStates.Of(item);
    if (mOptions.jobs == 1 || state.nextStep >= item.steps.size())
        return {0, index};
    return {UINT64_MAX - ExpectedMs(item), index};
}

std::uint64_t Builder::ExpectedMs(const Plan::Item& item) const {
    const BuildStates::Item& state = mStates.Of(item);
    return state.steps[state.nextStep].expectedMs;
}

void Builder::TakeExpectedTimes() {
    BuildRecord* record = mPlan.Record();
    if (!record) return;
    std::vector<std::uint64_t> known;
    std::vector<BuildStates::Step*> unknown;
    for (const Plan::Item* item : mItems)
        for (size_t i = 0; i < item->steps.size(); ++i) {
            // A copy is not a command; it takes no time worth ordering by.
            if (item->steps[i].role == Plan::Step::COPY) continue;
            BuildStates::Step& state = mStates.Of(*item).steps[i];
            if (const BuildRecord::Entry* entry =
                    record->Find(item->steps[i].recordedOutput)) {
                state.expectedMs = entry->durationMs;
                known.push_back(entry->durationMs);
            } else {
                unknown.push_back(&state);
            }
        }
    if (known.empty()) return;
    std::nth_element(known.begin(), known.begin() + known.size() / 2,
                     known.end());
    for (BuildStates::Step* state : unknown)
        state->expectedMs = known[known.size() / 2];
}

// What a step made goes into the record with its command, the hash of its
// bytes, the digest of what it was made from and how long the step took, and
// a compile's dependency list into the dependency log, both added to their
// files at once, so that a build killed later keeps what finished; what a
// failed step was making is known no more.
void Builder::Record(const Plan::Step& step, const BuildStates::Step& state,
                     const Plan::Start* started, std::uint64_t durationMs) {
    BuildRecord* record = mPlan.Record();
    if (!record || step.recordedOutput.empty()) return;
    if (state.status != 0) {
        for (const std::string& output : step.outputs) record->Forget(output);
        record->Flush();
        return;
    }
    HashStore& files = record->Files();
    BuildRecord::Entry made;
    made.commandText = BuildRecord::CommandText(step.recordedCommand);
    made.machine = Compiler::GetMachine();
    made.durationMs = durationMs;
    made.hash = files.Wrote(step.recordedOutput);
    // Every file the step wrote is listed, so that clean finds them all
    // even once no module names them.
    std::vector<std::string> written = step.outputs;
    if (!step.generatedFile.empty()) written.push_back(step.generatedFile);
    for (const std::string& file : written) {
        if (file == step.recordedOutput) continue;
        BuildRecord::Entry entry;
        auto link = std::find_if(step.links.begin(), step.links.end(),
                                 [&file](const Compiler::SymbolicLink& l) {
                                     return l.path == file;
                                 });
        if (link != step.links.end()) {
            // Known by where it points; what is read through it is the
            // library's bytes.
            entry.hash = ContentHash::Of(link->target);
            files.Wrote(file, made.hash);
        } else if (file == step.dependencyFile || file == step.generatedFile) {
            // Read by no later step: its hash is for clean alone.
            ContentHash::OfFile(file, entry.hash);
        } else {
            entry.hash = files.Wrote(file);
        }
        record->Set(file, entry);
    }
    // What a compile read is what its dependency file names now.
    std::vector<std::string> dependencies;
    bool listed = !step.dependencyFile.empty() &&
                  mPlan.GetDependencies(step.recordedOutput,
                                        step.dependencyFile, dependencies);
    made.inputs =
        mPlan.Digest(step, listed ? dependencies : step.inputs, started);
    record->Set(step.recordedOutput, made);
    record->Flush();
    if (DependencyLog* log = mPlan.Dependencies()) log->Flush();
}

// What a step said while it made its output stays with the output for as
// long as that is current; a failed step's output is not.
void Builder::KeepMessages(const Plan::Item& item, size_t index) {
    KeptDiagnostics* kept = mPlan.Diagnostics();
    const Plan::Step& step = item.steps[index];
    if (!kept || step.recordedOutput.empty()) return;
    const BuildStates::Step& state = mStates.StepOf(item, index);
    if (state.status != 0) {
        kept->Forget(step.recordedOutput);
        return;
    }
    KeptDiagnostics::Entry entry;
    entry.time = Filesystem::GetTimestamp(step.recordedOutput);
    entry.isLink = item.isLink;
    entry.progress = item.text;
    entry.messages = TerminalText::Plain(state.output);
    kept->Set(step.recordedOutput, entry);
}

bool Builder::IsReady(const Plan::Item& item) {
    const BuildStates::Item& state = mStates.Of(item);
    if (mStates.IsDone(item) || state.ending != BuildStates::RUNNING ||
        state.nextStep == item.steps.size() || WaitsForCopies(item))
        return false;
    if (state.stepsRunning > 0 && item.steps[state.nextStep].waitsForPrevious)
        return false;
    if (state.nextStep < item.freeSteps || state.nextStep > item.freeSteps)
        return true;
    for (const Plan::ItemPtr& prerequisite : item.prerequisites) {
        if (mStates.HasSucceeded(*prerequisite)) continue;
        if (mStates.IsDone(*prerequisite)) {
            EndItem(item, BuildStates::SKIPPED);
            mReporter.Update();
        }
        return false;
    }
    return !item.after || mStates.IsDone(*item.after);
}

bool Builder::WaitsForCopies(const Plan::Item& item) const {
    const Plan::ItemPtr& copies = mPlan.Copies();
    return copies && copies.get() != &item && !mStates.IsDone(*copies);
}

// A copy runs at once, in the program: its only failure is one that ends
// the run, whose exception goes on up.
void Builder::Copy(const Plan::Item& item, size_t index) {
    const Plan::Step& step = item.steps[index];
    const std::string& to = step.outputs.front();
    if (!Filesystem::SameContents(step.copyFrom, to)) {
        Filesystem::MakeContainingDirectory(to);
        Filesystem::Copy(step.copyFrom, to);
    }
    FinishStep(item, index, 0, "");
    Record(step, mStates.StepOf(item, index), nullptr, 0);
}

// An item decided at its start needs no step when what its prerequisites
// made is what it was made from last time: an object compiled again to the
// same bytes relinks nothing. A dry run ran nothing and so assumes a change.
bool Builder::IsCurrentNow(const Plan::Item& item) {
    BuildStates::Item& state = mStates.Of(item);
    if (!item.decidedAtStart || state.nextStep != 0 || mOptions.dryRun)
        return false;
    for (size_t i = 0; i < item.steps.size(); ++i) {
        if (item.steps[i].recordedOutput.empty()) continue;
        std::string change = mPlan.RecordedChange(item.steps[i]);
        if (change.empty()) continue;
        // The reason goes with the step that says why the item runs.
        state.steps.back().explanation = change;
        return false;
    }
    return true;
}

void Builder::StartStep(const Plan::Item& item) {
    BuildStates::Item& state = mStates.Of(item);
    if (IsCurrentNow(item)) {
        EndItem(item, BuildStates::UP_TO_DATE);
        mReporter.ItemEnded(item);
        mReporter.Update();
        return;
    }
    size_t index = state.nextStep++;
    const Plan::Step& step = item.steps[index];
    state.state = BuildStates::RUNNING;
    ++state.stepsRunning;
    // Its next step may need nothing of this one.
    Reconsider(item);
    mReporter.StepStarted(item);
    std::string error;
    if (mOptions.dryRun) {
        FinishStep(item, index, 0, "");
        mReporter.Update();
        return;
    }
    if (step.role == Plan::Step::COPY) {
        Copy(item, index);
        mReporter.Update();
        return;
    }
    Plan::Start start;
    start.moment = Filesystem::FileSystemTime();
    if (BuildRecord* record = mPlan.Record())
        start.lookups = record->Files().Lookups();
    for (const std::string& stale : step.staleOutputs)
        Filesystem::Remove(stale);
    if (!step.generatedFile.empty() &&
        !Filesystem::WriteFile(step.generatedFile, step.generatedText, error,
                               step.generatedMode)) {
        FinishStep(item, index, 1,
                   "Cannot write " + step.generatedFile + ": " + error + "\n");
    } else if (!mRunner.Start(mNextId, step.command, error)) {
        state.steps[index].startFailed = true;
        mStartFailed = true;
        FinishStep(item, index, 1, error);
    } else {
        mRunning[mNextId++] = {&item, index, std::chrono::steady_clock::now(),
                               start};
        return;
    }
    mReporter.Update();
}

void Builder::FinishStep(const Plan::Item& item, size_t index, int status,
                         const std::string& output) {
    const Plan::Step& step = item.steps[index];
    BuildStates::Item& state = mStates.Of(item);
    BuildStates::Step& ended = state.steps[index];
    --state.stepsRunning;
    ended.finished = true;
    // The child has written these behind the back of the stat cache.
    for (const std::string& written : step.outputs) Filesystem::Forget(written);
    ended.status = status;
    ended.output = output;
    for (const Compiler::SymbolicLink& link : step.links) {
        std::string reason;
        if (ended.status != 0 || mOptions.dryRun ||
            Filesystem::MakeSymbolicLink(link.target, link.path, reason))
            continue;
        ended.status = 1;
        ended.output += "Cannot make link " + link.path + ": " + reason + "\n";
    }
    mReporter.StepFinished(item);
    if (ended.status != 0) {
        for (const std::string& written : step.outputs)
            Filesystem::Remove(written);
        if (!mInterrupted) mFailed = true;
        // The first end that went wrong is the item's.
        if (state.ending == BuildStates::RUNNING)
            state.ending =
                mInterrupted ? BuildStates::INTERRUPTED : BuildStates::FAILED;
    }
    Reconsider(item);
    if (state.stepsRunning > 0) return;
    if (state.ending != BuildStates::RUNNING)
        EndItem(item, state.ending);
    else if (state.nextStep == item.steps.size())
        EndItem(item, BuildStates::SUCCEEDED);
}

void Builder::EndItem(const Plan::Item& item, BuildStates::State state) {
    mStates.Of(item).state = state;
    ReconsiderDependents(item);
    for (const std::string& temporary : item.temporaries)
        Filesystem::Remove(temporary);
}

void Builder::SkipUnfinished() {
    for (const Plan::Item* item : mItems)
        if (!mStates.IsDone(*item)) EndItem(*item, BuildStates::SKIPPED);
}

}  // namespace kivbuild
