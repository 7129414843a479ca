/*
 * Collects the work of a run as an ordered list of entries, each an item with steps or a line to
 * echo, and works out which outputs are out of date and why. Callers add compiles, links and
 * header copies, and ask RecordedChange about each step; it compares the output, command, machine
 * and input digest with the build record. ListedDigest and Digest make that input digest and must
 * feed it alike, or equal inputs would look changed. The record and the dependency log are
 * optional, and the lookups cached by StateOf are tied to both, so they must be set before the
 * first question and not replaced later.
 */
#include "kivbuild/Plan.h"

#include <algorithm>
#include <utility>

#include "kivbuild/BuildResult.h"
#include "kivbuild/BuildStates.h"
#include "kivbuild/Filesystem.h"
#include "kivbuild/RunContext.h"

namespace kivbuild {

namespace {

// An empty machine name stands for the machine the build runs on.
std::string MachineName(const std::string& machine) {
    return machine.empty() ? "the host" : machine;
}

}  // namespace

Plan::Work::Work() : result(BuildResult::NOTHING_TO_DO) {}

void Plan::Work::Add(const Work& other) {
    // BUILT stays once it is set: adding work with nothing to do does not take it back.
    if (other.result == BuildResult::BUILT) result = BuildResult::BUILT;
    items.insert(items.end(), other.items.begin(), other.items.end());
}

void Plan::Work::Add(const ItemPtr& item) {
    result = BuildResult::BUILT;
    items.push_back(item);
}

// Before the run, result only says that there is something to do; this gives the real outcome from
// the final states. One item that did not succeed makes the whole FAILED. If all succeeded but
// none has the state SUCCEEDED itself, nothing was built after all.
int Plan::Work::Outcome(const BuildStates& states) const {
    if (result == BuildResult::NOTHING_TO_DO) return result;
    bool built = false;
    for (const ItemPtr& item : items) {
        if (!states.HasSucceeded(*item)) return BuildResult::FAILED;
        built = built || states.StateOf(*item) == BuildStates::SUCCEEDED;
    }
    return built ? BuildResult::BUILT : BuildResult::NOTHING_TO_DO;
}

// Null pointers are valid here: without a record RecordedChange checks only that the outputs
// exist, and without a log dependency files are read each time.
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
    // Duplicates are not filtered out. AddCompileCommand calls this itself, so a compile step
    // passed to it must not be passed here as well.
    mConsidered.push_back(step.recordedOutput);
}

const std::vector<std::string>& Plan::Considered() const { return mConsidered; }

void Plan::UseRecord(BuildRecord* record) { mRecord = record; }

BuildRecord* Plan::Record() const { return mRecord; }

// The copy's and the original's bytes are compared by their hashes, read
// only where a fingerprint changed: an unchanged header is not copied again,
// and one restored to an older copy is.
void Plan::Publish(const std::string& from, const std::string& to) {
    // The first call for a destination wins; a later one is ignored, even with another source.
    if (!mCopied.insert(Filesystem::PlainSpelling(to)).second) return;
    ContentHash source, copied;
    if (mRecord) {
        mRecord->Files().Hash(from, source);
        if (mRecord->Files().Hash(to, copied) && copied == source) return;
    } else if (Filesystem::SameContents(from, to)) {
        return;
    }
    // All copies share one item, which enters the plan where the first copy is needed. If every
    // copy is up to date, there is no such item and Copies() is null.
    if (!mCopies) mCopies = Add(std::make_shared<Item>());
    Step copy;
    copy.role = Step::COPY;
    copy.copyFrom = from;
    copy.outputs = {to};
    copy.recordedOutput = to;
    copy.inputs = {from};
    mCopies->steps.push_back(std::move(copy));
    // What reads the copy reads the original's bytes, also under the name
    // an absolute -I gives it.
    if (!mRecord || source.IsNone()) return;
    // The hash is noted before the copy step has run, so that digests worked out while planning
    // already count the bytes the copy will have.
    mRecord->Files().Wrote(to, source);
    // A relative destination is noted under its absolute name too: with the working directory /w,
    // out/a.h is also /w/out/a.h.
    if (to[0] != '/')
        mRecord->Files().Wrote(
            Filesystem::GetCompilersWorkingDirectory() + "/" + to, source);
}

const Plan::ItemPtr& Plan::Copies() const { return mCopies; }

// Returns the reason to make the step again, or "" when its output is up to date. The first
// difference found is the one reported. A caller that already has the digest of the inputs, for
// example from ListedDigest, passes it in; with null it is made from step.inputs alone.
std::string Plan::RecordedChange(const Step& step,
                                 const ContentHash* digest) const {
    const std::string& output = step.recordedOutput;
    if (!Filesystem::Exists(output)) return output + " is missing";
    // Also what the step makes beside it: a library's link name, the
    // import library.
    for (const std::string& made : step.outputs)
        if (made != output && !Filesystem::Exists(made))
            return made + " is missing";
    // Nothing more can be compared without a record, so an existing output counts as up to date.
    if (!mRecord) return "";
    const BuildRecord::Entry* entry = mRecord->Find(output);
    if (!entry) return "the command that made " + output + " is not known";
    if (!LogFile::IsTailOf(entry->commandText, step.recordedCommand))
        return "the command of " + output + " changed: " +
               BuildRecord::Difference(entry->Command(), step.recordedCommand);
    // The same command line can give other code on another machine, so an equal command is not
    // enough.
    if (entry->machine != Compiler::GetMachine())
        return output + " was made for " + MachineName(entry->machine) +
               ", not for " + MachineName(Compiler::GetMachine());
    // Only what kivbuild made itself is trusted: a file changed since, cut
    // short by a killed run or written by another program, is made again.
    ContentHash hash;
    // An output that cannot be hashed is treated like a changed one.
    if (!mRecord->Files().Hash(output, hash) || hash != entry->hash)
        return output + " changed since kivbuild made it";
    if ((digest ? *digest : Digest(step, step.inputs)) == entry->inputs)
        return "";
    // The digests differ, but a digest does not tell which input is the cause. The full list is
    // fetched only now, to name one in the message; if it cannot be read, the step's own inputs
    // have to do.
    std::vector<std::string> inputs = step.inputs;
    if (!step.dependencyFile.empty())
        GetDependencies(step.recordedOutput, step.dependencyFile, inputs);
    return InputChange(step, inputs, *entry);
}

// The first input that is missing or whose bytes this run found changed;
// else, since its digest is another, what the output was made from.
std::string Plan::InputChange(const Step& step,
                              const std::vector<std::string>& inputs,
                              const BuildRecord::Entry& entry) const {
    const HashStore& files = mRecord->Files();
    for (const std::string& input : inputs) {
        // Its contents come from the step's text, so the file on disk says nothing about the
        // change.
        if (input == step.generatedFile) continue;
        // What this run made again, with other bytes than before.
        if (files.WroteInThisRun(input)) {
            // A file made again with the same bytes is no reason, and the search goes on with the
            // next input.
            if (files.Changed(input)) return input + " changed";
            continue;
        }
        // A file never seen (a system library named by -l) is no news.
        if (!Filesystem::Exists(input) && files.Find(input))
            return input + " is missing";
        if (files.Changed(input)) return input + " changed";
    }
    if (entry.inputs.IsNone())
        return "what " + step.recordedOutput + " was made from is not known";
    return "what " + step.recordedOutput +
           " is made from changed since it was made";
}

// Each input adds its path and then its hash, in list order, so a renamed, added or reordered
// input changes the result as well as changed bytes do. A file without a known state adds an empty
// hash and still counts by its name. Pass started when the digest is to describe what a command
// that has already begun has read.
ContentHash Plan::Digest(const Step& step,
                         const std::vector<std::string>& inputs,
                         const Start* started) const {
    ContentHash::Digest digest;
    for (const std::string& input : inputs) {
        digest.Add(input);
        ContentHash hash;
        if (input == step.generatedFile) {
            hash = ContentHash::Of(step.generatedText);
        } else if (const HashStore::State* state =
                       mRecord ? mRecord->Files().Look(input) : nullptr) {
            hash = state->Current();
            // This input was first looked at after the command started, and its time is too close
            // to that start to show whether it changed in between. The command may have read other
            // bytes than those hashed here, so no digest is given rather than a wrong one.
            if (started && !state->written && state->seen > started->lookups &&
                state->fingerprint.IsRacy(started->moment))
                return ContentHash();
        }
        digest.Add(hash);
    }
    return digest.Result();
}

// True only when the dependency list could be read and names source in exactly this spelling. On
// false the digest must not be used, although it may have been filled in.
bool Plan::ListedDigest(const Step& step, const std::string& source,
                        ContentHash& digest) {
    const std::string& object = step.recordedOutput;
    const std::string& dependencyFile = step.dependencyFile;
    Fingerprint fingerprint;
    if (!Filesystem::GetFingerprint(dependencyFile, fingerprint)) return false;
    // The log keeps each list as path numbers under the dependency file's fingerprint, so an
    // unchanged file need not be parsed again.
    const DependencyLog::Numbers* numbers =
        mDependencies ? mDependencies->FindNumbers(dependencyFile, fingerprint)
                      : nullptr;
    std::vector<std::string> inputs;
    if (!numbers) {
        if (!Compiler::GetDependencies(inputs, object)) return false;
        // Without a log there are no numbers for StateOf to work with, so the paths go through
        // Digest directly.
        if (!mDependencies) {
            digest = Digest(step, inputs);
            return std::find(inputs.begin(), inputs.end(), source) !=
                   inputs.end();
        }
        numbers = &mDependencies->Set(dependencyFile, fingerprint, inputs);
    }
    Timestamp now = Filesystem::Now();
    bool namesSource = false;
    // From here on the same parts are added in the same order as in Digest: the path, then the
    // hash, with an empty hash for a file without a state.
    ContentHash::Digest parts;
    // Each part with its length, and a path to every hash.
    const std::size_t PART_SIZE = 96;
    // A list of 200 inputs reserves 19200 up front.
    parts.Reserve(numbers->size() * PART_SIZE);
    for (std::uint32_t number : *numbers) {
        const std::string& input = mDependencies->Path(number);
        const HashStore::State* state = StateOf(number);
        namesSource = namesSource || input == source;
        // Such a file may be a sign of a clock gone wrong.
        if (state && state->fingerprint.modified > now)
            WarnOncePerRun("kivbuild: warning: " + input +
                           " has a modification time in the future");
        parts.Add(input);
        // A generated source is read as the step writes it.
        if (input == step.generatedFile)
            parts.Add(ContentHash::Of(step.generatedText));
        else
            parts.Add(state ? state->Current() : ContentHash());
    }
    digest = parts.Result();
    return namesSource;
}

const HashStore::State* Plan::StateOf(std::size_t number) const {
    // Not looked at yet: a state that no file has.
    static const HashStore::State UNKNOWN;
    // Slots are made as numbers turn up: number 7 in an empty list makes eight, all marked as not
    // looked at. A null slot is different: it was looked at and has no state. The mark is the
    // address of UNKNOWN, so its contents do not matter.
    if (number >= mStates.size()) mStates.resize(number + 1, &UNKNOWN);
    // A header shared by many sources is looked up once for the whole plan. The pointer is kept,
    // so the record's states must stay in place while the plan uses them.
    if (mStates[number] == &UNKNOWN)
        mStates[number] =
            mRecord ? mRecord->Files().Look(mDependencies->Path(number))
                    : nullptr;
    return mStates[number];
}

bool Plan::GetDependencies(const std::string& object,
                           const std::string& dependencyFile,
                           std::vector<std::string>& out) const {
    Fingerprint fingerprint;
    // The fingerprint is part of the question to the log, so a list stored for an earlier version
    // of the dependency file is not taken for this one.
    if (!Filesystem::GetFingerprint(dependencyFile, fingerprint)) return false;
    if (mDependencies && mDependencies->Find(dependencyFile, fingerprint, out))
        return true;
    if (!Compiler::GetDependencies(out, object)) return false;
    if (mDependencies) mDependencies->Set(dependencyFile, fingerprint, out);
    return true;
}

void Plan::AddCompileCommand(const Step& step) {
    // Done before the command is examined, so that a step without "-c" is still counted as
    // considered.
    Consider(step);
    // The source is the argument after "-c". Only the recorded command
    // goes in: the launcher is no business of tools that read the file.
    const Compiler::Command& command = step.recordedCommand;
    auto source = std::find(command.begin(), command.end(), "-c");
    // A command with no "-c", or with nothing after it, gets no entry. For g++ -c a.cpp -o a.o the
    // source is a.cpp.
    if (source == command.end() || source + 1 == command.end()) return;
    if (mDirectory.empty()) mDirectory = Filesystem::GetWorkingDirectory();
    mCompileCommands.Add(mDirectory, Compiler::WithoutDependencyOutput(command),
                         *(source + 1), step.recordedOutput);
}

const CompilationDatabase& Plan::CompileCommands() const {
    return mCompileCommands;
}

Plan::ItemPtr Plan::Add(ItemPtr item) {
    // The plan and the caller share the item, so steps added to it after this call are part of the
    // plan.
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
    // kindWord is joined to the name as it is, so it must bring its own trailing space.
    item->text = "Linking " + kindWord + name + "...";
    item->name = name;
    // Read before the library branch replaces it, or a library would wait for itself. Libraries
    // form a chain, while programs wait only for the last library before them: after libraries A
    // and B, programs P and Q both wait for B but not for each other.
    item->after = mLastLibraryLink;
    if (isLibrary) {
        mLastLibraryLink = item;
        mLinkedLibraries.insert(name);
    }
    return Add(item);
}

bool Plan::LinksLibrary(const std::string& name) const {
    // Knows only the libraries added so far, so the answer depends on the order of the AddLink
    // calls.
    return mLinkedLibraries.count(name) > 0;
}

void Plan::ResolveRuleSet(bool echo) {
    std::string query = Compiler::GetTargetQuietly();
    // The query is held back until NeedTarget finds the first place that depends on its result.
    // Without echo it is dropped.
    if (echo) mQueryEcho = query;
    mTarget = Compiler::GetTarget();
}

Compiler::Target Plan::NeedTarget(Item* item) {
    // Only the first caller gets the query: it goes before that item's own output, or becomes an
    // entry of its own when there is no item. Clearing it keeps it from being shown twice.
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
    // The run context remembers what was said, not this plan, so a warning already given elsewhere
    // in the run is not stored here.
    if (RunContext::Current().FirstTime(warning)) mWarnings.push_back(warning);
}

const std::vector<std::string>& Plan::Warnings() const { return mWarnings; }

const std::vector<Plan::Entry>& Plan::Entries() const { return mEntries; }

std::vector<const Plan::Item*> Plan::Items() const {
    std::vector<const Item*> items;
    for (const Entry& entry : mEntries)
        if (entry.item) items.push_back(entry.item.get());
    // Entries that only echo a line have no item and are left out. The pointers are plain ones and
    // last no longer than the items they point to.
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
