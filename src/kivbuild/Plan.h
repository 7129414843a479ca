#ifndef KIVBUILD_PLAN_H
#define KIVBUILD_PLAN_H

#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivbuild/BuildRecord.h"
#include "kivbuild/CompilationDatabase.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/DependencyLog.h"
#include "kivbuild/KeptDiagnostics.h"

namespace kivbuild {

class BuildStates;

// What a build is going to do, made by walking the model in the order in
// which a one-at-a-time build works: items, each one progress line on the
// console ("Compiling a::b...", "Linking executable app...") and the
// children it runs in turn. The walk makes every up-to-date decision and
// runs nothing; the Builder then runs the children, as many at once as it
// may, and the Reporter prints the items in this order whatever the timing.
// Once made, a plan is only read: how far a run of it has come is kept in
// BuildStates.
class Plan {
public:
    // One child, described as data: what it runs and what it makes.
    struct Step {
        // A copy runs in the program itself, no command: it writes its
        // output from copyFrom unless the two hold the same bytes already,
        // so that an unchanged file keeps its time.
        enum Role { MODULE_COMPILE, GLUE_COMPILE, MAIN_COMPILE, LINK, COPY };

        Role role = MODULE_COMPILE;
        // False for a step that needs nothing of the one before it in its
        // item (a module's glue), which then may run beside it.
        bool waitsForPrevious = true;
        Compiler::Command command;
        // Removed when the step fails or is interrupted, so that no later
        // build takes a half-written file for a current one.
        std::vector<std::string> outputs;
        // Removed before the step starts.
        std::vector<std::string> staleOutputs;
        std::string copyFrom;
        // A generated source, written just before the step starts.
        std::string generatedFile;
        std::string generatedText;
        int generatedMode = 0666;
        // Why the step runs, for --explain.
        std::string explanation;
        // The dependency file a module's compile writes, whose list the
        // record keeps so that a later run need not read it again.
        std::string dependencyFile;
        // The files the output is made from, in order: for a compile with a
        // dependency file what that file named when the step was planned
        // (what it names once the step ran is recorded).
        std::vector<std::string> inputs;
        // The output the build record keeps, with the command that made it
        // (for a link of several tool runs, all of them).
        std::string recordedOutput;
        Compiler::Command recordedCommand;
        // The symbolic links made once the step succeeded (ELF libraries).
        std::vector<Compiler::SymbolicLink> links;
    };

    struct Item {
        bool isLink = false;
        std::string text;  // the progress line
        std::string name;  // what the status line calls it
        // Command lines echoed before the first step's own (the query for
        // the rule set), so that -v shows them where a one-at-a-time build
        // ran them.
        std::vector<std::string> echoesBefore;
        std::vector<Step> steps;
        // Intermediate files removed when the item ends, whichever way.
        std::vector<std::string> temporaries;
        // Items that must have succeeded before this one starts.
        std::vector<std::shared_ptr<Item>> prerequisites;
        // An item that must have ended, whichever way, before this one
        // starts: links keep the order of their targets.
        std::shared_ptr<Item> after;

        // Leading steps that wait for nothing: a generated main() needs no
        // object of its target and compiles while the target's modules do.
        size_t freeSteps = 0;
        // Planned because this run remakes what it reads, which may come
        // out with the bytes it had: the item runs only if, once its
        // prerequisites have succeeded, the Builder finds the recorded
        // output of one of its steps not current (RecordedChange).
        bool decidedAtStart = false;
    };
    typedef std::shared_ptr<Item> ItemPtr;

    // An object's share of the plan: whether it has anything to do, and the
    // items whose success it needs.
    struct Work {
        int result;  // BuildResult::NOTHING_TO_DO or BuildResult::BUILT
        std::vector<ItemPtr> items;

        Work();
        void Add(const Work& other);
        void Add(const ItemPtr& item);
        // Once the items have run: NOTHING_TO_DO, BUILT or FAILED.
        int Outcome(const BuildStates& states) const;
    };

    // An entry of the report: an item, or a line echoed on its own.
    struct Entry {
        ItemPtr item;
        std::string note;
    };

    Plan();

    // With a record, an output is current only while it is what the record
    // says the current command made; finished steps go into it.
    void UseRecord(BuildRecord* record);
    BuildRecord* Record() const;
    // The dependency lists kept from earlier runs.
    void UseDependencyLog(DependencyLog* log);
    DependencyLog* Dependencies() const;
    // The messages kept of what is current; finished steps go into it.
    void UseDiagnostics(KeptDiagnostics* diagnostics);
    KeptDiagnostics* Diagnostics() const;
    // Notes that step's recorded output belongs to the planned targets,
    // whether or not the step runs.
    void Consider(const Step& step);
    // The recorded outputs of the planned targets, in the order of a
    // one-at-a-time build.
    const std::vector<std::string>& Considered() const;
    // Plans the copy of from to to (a header published), in an item of
    // copies that runs before anything else of the plan starts, so that
    // no compile reads an old copy. Nothing is planned when to holds the
    // bytes of from already (so that it keeps its time); else the plan's
    // decisions read to as holding them. Once per destination.
    void Publish(const std::string& from, const std::string& to);
    // The item of copies, or null when there is none.
    const ItemPtr& Copies() const;
    // Why step's recorded output must be made again: it is missing, the
    // record does not know the command that made it or holds another, it
    // was made for another machine, it changed since, or what it was made
    // from (the step's inputs, their paths and bytes) is not what it was
    // then. "" when it is current.
    // digest: of the step's inputs, when the caller knows it already.
    std::string RecordedChange(const Step& step,
                               const ContentHash* digest = nullptr) const;
    // The digest (as Digest makes it) of the files that the dependency
    // file of step names, from the dependency log while the file is the one
    // logged, and in any case each read once per run; false when the file
    // is missing or not whole, or does not name source. Warns about the
    // files it names dated in the future.
    bool ListedDigest(const Step& step, const std::string& source,
                      ContentHash& digest);
    // When a step started: on the project's file-system clock, and by the
    // count of files looked up (HashStore::Lookups).
    struct Start {
        Timestamp moment = 0;
        std::uint64_t lookups = 0;
    };
    // The digest of inputs as the record keeps it for an output of step,
    // with the bytes kivbuild wrote itself in this run where it wrote them
    // (HashStore::Wrote). Once the step ran (started), none when an input
    // that was first looked up after the step started may have changed
    // since then, after the step read it: its times are not older than the
    // start.
    ContentHash Digest(const Step& step, const std::vector<std::string>& inputs,
                       const Start* started = nullptr) const;
    // The files named in object's dependency file, from the dependency log
    // while the file is the one logged, otherwise read (and then logged);
    // false when the file is missing or not whole.
    bool GetDependencies(const std::string& object,
                         const std::string& dependencyFile,
                         std::vector<std::string>& out) const;
    // Every compile of the planned targets, also those that need not run,
    // for the compilation database.
    void AddCompileCommand(const Step& step);
    const CompilationDatabase& CompileCommands() const;
    ItemPtr AddCompile(const std::string& name);
    // A link waits for every library link planned before it, since it may
    // link that library (through -lNAME or otherwise); nothing links an
    // executable, so no link waits for one.
    ItemPtr AddLink(const std::string& kindWord, const std::string& name,
                    bool isLibrary);
    // Asks for the rule set before the walk, so that the walk runs nothing;
    // with echo, the query's command line is shown before the first step
    // that needed the answer, where a one-at-a-time build ran it.
    void ResolveRuleSet(bool echo);
    // The rule set for a step of item (null when the step has none of its
    // own): the query's echo, if any, goes with the first of them. Without
    // ResolveRuleSet it is the one known already, if any.
    // Whether the library of that name is linked in this plan.
    bool LinksLibrary(const std::string& name) const;
    Compiler::Target NeedTarget(Item* item);
    // Warns on the console's standard error before the build starts, once
    // in the run however many modules meet the same warning.
    void WarnOncePerRun(const std::string& warning);
    const std::vector<std::string>& Warnings() const;

    const std::vector<Entry>& Entries() const;
    std::vector<const Item*> Items() const;
    // The steps of the items the report shows: the copies are not counted.
    size_t StepCount() const;

private:
    ItemPtr Add(ItemPtr item);
    std::string InputChange(const Step& step,
                            const std::vector<std::string>& inputs,
                            const BuildRecord::Entry& entry) const;
    // What is known of the file of a number of the dependency log, looked
    // up once per run (null when nothing readable is there).
    const HashStore::State* StateOf(std::size_t number) const;

    BuildRecord* mRecord;
    DependencyLog* mDependencies;
    KeptDiagnostics* mDiagnostics;
    std::vector<std::string> mConsidered;
    CompilationDatabase mCompileCommands;
    std::string mDirectory;  // of the compile commands, once known
    // By number of the dependency log: a system header stands in most
    // lists, and is looked up for the first of them only.
    mutable std::vector<const HashStore::State*> mStates;
    std::vector<Entry> mEntries;
    ItemPtr mLastLibraryLink;  // the next link waits for it
    ItemPtr mCopies;
    std::unordered_set<std::string> mCopied;  // destinations planned
    Compiler::Target mTarget;
    std::string mQueryEcho;  // shown with the first step that needs it
    std::vector<std::string> mWarnings;
    std::set<std::string> mLinkedLibraries;
};

}  // namespace kivbuild

#endif
