#include "kivbuild/Plan.h"

#include <algorithm>

#include "kivbuild/BuildResult.h"
#include "kivbuild/BuildStates.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/RunContext.h"

namespace kivbuild {

Plan::Work::Work() : result(BuildResult::NOTHING_TO_DO) {}

void Plan::Work::Add(const Work& other) {
    if (other.result == BuildResult::BUILT) result = BuildResult::BUILT;
    items.insert(items.end(), other.items.begin(), other.items.end());
}

void Plan::Work::Add(const ItemPtr& item) {
    result = BuildResult::BUILT;
    items.push_back(item);
}

int Plan::Work::Outcome(const BuildStates& states) const {
    if (result == BuildResult::NOTHING_TO_DO) return result;
    for (const ItemPtr& item : items)
        if (states.StateOf(*item) != BuildStates::SUCCEEDED)
            return BuildResult::FAILED;
    return BuildResult::BUILT;
}

Plan::Plan()
    : mRecord(nullptr),
      mDependencies(nullptr),
      mDiagnostics(nullptr),
      mTarget(Compiler::TARGET_UNKNOWN) {}

void Plan::UseDependencyLog(DependencyLog* log) { mDependencies = log; }

DependencyLog* Plan::Dependencies() const { return mDependencies; }

void Plan::UseDiagnostics(KeptDiagnostics* diagnostics) {
    mDiagnostics = diagnostics;
}

KeptDiagnostics* Plan::Diagnostics() const { return mDiagnostics; }

void Plan::Consider(const Step& step) {
    mConsidered.push_back(step.recordedOutput);
}

const std::vector<std::string>& Plan::Considered() const { return mConsidered; }

void Plan::UseRecord(BuildRecord* record) { mRecord = record; }

BuildRecord* Plan::Record() const { return mRecord; }

void Plan::Publish(const std::string& from, const std::string& to) {
    if (!mCopied.insert(Filesystem::PlainSpelling(to)).second ||
        MadeSince(to, from))
        return;
    if (!Filesystem::SameContents(from, to))
        mRemade.insert(Filesystem::PlainSpelling(to));
    if (!mCopies) mCopies = Add(std::make_shared<Item>());
    Step copy;
    copy.role = Step::COPY;
    copy.copyFrom = from;
    copy.outputs = {to};
    copy.recordedOutput = to;
    mCopies->steps.push_back(copy);
}

bool Plan::Remakes(const std::string& path) const {
    return !mRemade.empty() &&
           mRemade.count(Filesystem::PlainSpelling(path)) > 0;
}

const Plan::ItemPtr& Plan::Copies() const { return mCopies; }

bool Plan::MadeSince(const std::string& made, const std::string& from) const {
    const BuildRecord::Entry* entry = mRecord ? mRecord->Find(made) : nullptr;
    return entry && entry->time == Filesystem::GetTimestamp(made) &&
           Filesystem::GetTimestamp(from) <= entry->time;
}

std::string Plan::RecordedChange(const Step& step) const {
    const std::string& output = step.recordedOutput;
    if (!Filesystem::Exists(output)) return output + " is missing";
    if (!mRecord) return "";
    const BuildRecord::Entry* entry = mRecord->Find(output);
    if (!entry) return "the command that made " + output + " is not known";
    std::string change =
        BuildRecord::Difference(entry->command, step.recordedCommand);
    if (!change.empty())
        return "the command of " + output + " changed: " + change;
    // Only what kivbuild made itself is trusted: a file changed since, cut
    // short by a killed run or dated by another clock, is made again.
    if (entry->time != Filesystem::GetTimestamp(output))
        return output + " changed since kivbuild made it";
    return "";
}

bool Plan::GetDependencies(const std::string& object,
                           const std::string& dependencyFile,
                           std::vector<std::string>& out) const {
    Timestamp time = Filesystem::GetTimestamp(dependencyFile);
    if (mDependencies && mDependencies->Find(dependencyFile, time, out))
        return true;
    if (!Compiler::GetDependencies(out, object)) return false;
    if (mDependencies) mDependencies->Set(dependencyFile, time, out);
    return true;
}

void Plan::AddCompileCommand(const Step& step) {
    Consider(step);
    // The source is the argument after "-c". Only the recorded command
    // goes in: the launcher is no business of tools that read the file.
    const Compiler::Command& command = step.recordedCommand;
    auto source = std::find(command.begin(), command.end(), "-c");
    if (source == command.end() || source + 1 == command.end()) return;
    mCompileCommands.push_back(
        {"", command, *(source + 1), step.recordedOutput});
}

const std::vector<CompilationDatabase::Entry>& Plan::CompileCommands() const {
    return mCompileCommands;
}

Plan::ItemPtr Plan::Add(ItemPtr item) {
    mEntries.push_back({item, ""});
    return item;
}

Plan::ItemPtr Plan::AddCompile(const std::string& name) {
    ItemPtr item = std::make_shared<Item>();
    item->text = "Compiling " + name + "...";
    item->name = name;
    return Add(item);
}

Plan::ItemPtr Plan::AddLink(const std::string& kindWord,
                            const std::string& name, bool isLibrary) {
    ItemPtr item = std::make_shared<Item>();
    item->isLink = true;
    item->text = "Linking " + kindWord + name + "...";
    item->name = name;
    item->after = mLastLibraryLink;
    if (isLibrary) mLastLibraryLink = item;
    return Add(item);
}

void Plan::ResolveRuleSet(bool echo) {
    std::string query = Compiler::GetTargetQuietly();
    if (echo) mQueryEcho = query;
    mTarget = Compiler::GetTarget();
}

Compiler::Target Plan::NeedTarget(Item* item) {
    if (!mQueryEcho.empty()) {
        if (item)
            item->echoesBefore.push_back(mQueryEcho);
        else
            mEntries.push_back({nullptr, mQueryEcho});
        mQueryEcho.clear();
    }
    // Without ResolveRuleSet, the rule set known already, never a query.
    if (mTarget == Compiler::TARGET_UNKNOWN && Compiler::IsTargetKnown())
        mTarget = Compiler::GetTarget();
    return mTarget;
}

void Plan::WarnOncePerRun(const std::string& warning) {
    if (RunContext::Current().FirstTime(warning)) mWarnings.push_back(warning);
}

const std::vector<std::string>& Plan::Warnings() const { return mWarnings; }

const std::vector<Plan::Entry>& Plan::Entries() const { return mEntries; }

std::vector<const Plan::Item*> Plan::Items() const {
    std::vector<const Item*> items;
    for (const Entry& entry : mEntries)
        if (entry.item) items.push_back(entry.item.get());
    return items;
}

size_t Plan::StepCount() const {
    size_t count = 0;
    for (const Entry& entry : mEntries)
        if (entry.item && entry.item != mCopies)
            count += entry.item->steps.size();
    return count;
}

}  // namespace kivbuild
