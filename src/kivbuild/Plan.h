#ifndef KIVBUILD_PLAN_H
#define KIVBUILD_PLAN_H

#include <memory>
#include <string>
#include <vector>

#include "kivbuild/BuildRecord.h"
#include "kivbuild/CompilationDatabase.h"
#include "kivbuild/Compiler.h"
#include "kivbuild/DependencyLog.h"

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
        enum Role { MODULE_COMPILE, GLUE_COMPILE, MAIN_COMPILE, LINK };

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
        // A generated source, written just before the step starts.
        std::string generatedFile;
        std::string generatedText;
        int generatedMode = 0666;
        // Why the step runs, for --explain.
        std::string explanation;
        // The dependency file a module's compile writes, whose list the
        // record keeps so that a later run need not read it again.
        std::string dependencyFile;
        // The output the build record keeps, with the command that made it
        // (for a link of several tool runs, all of them).
        std::string recordedOutput;
        Compiler::Command recordedCommand;
        // The symbolic link made once the step succeeded (ELF libraries).
        std::string linkName;
        std::string linkTarget;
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
    };
    typedef std::shared_ptr<Item> ItemPtr;

    // An object's share of the plan: whether it has anything to do, and the
    // items whose success it needs.
    struct Work {
        int result;  // Buildable::NOTHING_TO_DO or Buildable::BUILT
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

    // A plan for a dry run is made without changing any file.
    explicit Plan(bool dryRun = false);

    bool ChangesFiles() const;
    // With a record, an output is current only while it is what the record
    // says the current command made; finished steps go into it.
    void UseRecord(BuildRecord* record);
    BuildRecord* Record() const;
    // The dependency lists kept from earlier runs.
    void UseDependencyLog(DependencyLog* log);
    DependencyLog* Dependencies() const;
    // Notes in the record a file made while planning (a published header),
    // so that clean finds it once no module names it.
    void NoteMade(const std::string& path);
    // Whether the record holds made with the time it still has, and from
    // is not newer: made was copied from from and neither changed since.
    bool MadeSince(const std::string& made, const std::string& from) const;
    // Why step's recorded output must be made again according to the
    // record, or because it is missing: "" when it is current.
    std::string RecordedChange(const Step& step) const;
    // The files named in object's dependency file, from the dependency log
    // while the file is the one logged, otherwise read (and then logged);
    // false when the file is missing or not whole.
    bool GetDependencies(const std::string& object,
                         const std::string& dependencyFile,
                         std::vector<std::string>& out) const;
    // Every compile of the planned targets, also those that need not run,
    // for the compilation database.
    void AddCompileCommand(const Step& step);
    const std::vector<CompilationDatabase::Entry>& CompileCommands() const;
    ItemPtr AddCompile(const std::string& name);
    // A link waits for every library link planned before it, since it may
    // link that library (through -lNAME or otherwise); nothing links an
    // executable, so no link waits for one.
    ItemPtr AddLink(const std::string& kindWord, const std::string& name,
                    bool isLibrary);
    // The rule set, asked for when first needed. With echo on, the query's
    // command line goes with item, or on its own line when there is none.
    Compiler::Target NeedTarget(Item* item);

    const std::vector<Entry>& Entries() const;
    std::vector<const Item*> Items() const;
    size_t StepCount() const;

private:
    ItemPtr Add(ItemPtr item);

    bool mDryRun;
    BuildRecord* mRecord;
    DependencyLog* mDependencies;
    std::vector<CompilationDatabase::Entry> mCompileCommands;
    std::vector<Entry> mEntries;
    ItemPtr mLastLibraryLink;  // the next link waits for it
};

}  // namespace kivbuild

#endif
